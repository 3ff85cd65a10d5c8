// Playlists: the rows of one playlist prefix, each value either a JSON object
// that describes the playlist or a comma-separated list of IMDb ids.
#include <stdio.h>
#include <string.h>

#include "kinofiles_playlists.h"

namespace {

constexpr size_t kIdsMax = 8190;  // characters of the joined IMDb ids

// The members of a playlist value.
enum PlaylistMember { kPlId, kPlName, kPlLogo, kPlOrigin, kPlIds, kPlaylistMembers };
constexpr kinofiles_spellings kPlaylistSpellings[kPlaylistMembers] = {
    {"Id", "id"},
    {"Name", "name"},
    {"LogoPath", "logoPath"},
    {"OriginCountry", "originCountry"},
    {"IMDbIds", "imdbIds"}};
constexpr kinofiles_fields kPlaylistFields = kinofiles_fields_of(kPlaylistSpellings);

// The bytes of a text with its terminator.
constexpr size_t text_size(const char *s) {
    size_t n = 1;
    while (*s++ != '\0')
        n++;
    return n;
}

struct PlaylistType {
    const char *type;
    const char *prefix;
    size_t type_len = text_size(type) - 1;
    size_t prefix_size = text_size(prefix);  // compared whole with the cached prefix on a hit
};
constexpr PlaylistType kPlaylistTypes[] = {
    {"Production", "ORB_ProductionPlaylist"},
    {"Movies", "ORB_MoviesPlaylist"},
    {"Series", "ORB_SeriesPlaylist"},
};

constexpr bool prefixes_fit() {
    for (const PlaylistType &t : kPlaylistTypes) {
        if (t.prefix_size > sizeof g_sf.kv.prefix) return false;
    }
    return true;
}
static_assert(prefixes_fit(), "the cached prefix has room for every playlist prefix");

// The kind of a playlist type, for a builder or a kinofiles_kind_match.
template <typename T>
T &playlists_kind(T &t, const PlaylistType &type) {
    return t.add("plays|").add(type.type, type.type_len);
}

// The joined ids of kinofiles_playlist_imdbids; overwritten by every call.
char s_ids[kIdsMax + 2];

// The string elements of a JSON array, in order; other elements are skipped.
bool copy_id_array(kinofiles_playlist *pl, yyjson_val *arr, kinofiles_kv_copies *c) {
    char **ids = c->slot;
    size_t n = 0;
    size_t idx, max;
    yyjson_val *v;
    yyjson_arr_foreach(arr, idx, max, v) {
        if (!yyjson_is_str(v)) continue;
        if (c->slot == c->slot_end) return false;
        *c->slot = c->copy(yyjson_get_str(v), yyjson_get_len(v));
        if (!*c->slot++) return false;
        n++;
    }
    pl->imdb = n ? ids : nullptr;
    pl->n_imdb = n;
    return true;
}

// A value "{...}" describes the playlist; one that does not parse as an
// object contributes nothing (and is not split at its commas either). False
// when memory runs out: a playlist that lost a field would pass for complete.
bool read_playlist_object(kinofiles_playlist *pl, size_t len, kinofiles_value_parser *parser,
                          kinofiles_member_memo *memo, kinofiles_kv_copies *c) {
    bool oom = false;
    yyjson_val *root = yyjson_doc_get_root(parser->parse(pl->value, len, &oom));
    if (oom) return false;
    if (!yyjson_is_obj(root)) return true;
    yyjson_val *m[kPlaylistMembers];
    kinofiles_members_in(root, &kPlaylistFields, memo, m);
    kinofiles_val_ll(m[kPlId], &pl->id);
    if (!c->copy_text(&pl->name, m[kPlName]) || !c->copy_text(&pl->logo, m[kPlLogo]) ||
        !c->copy_text(&pl->origin, m[kPlOrigin]))
        return false;
    return yyjson_is_arr(m[kPlIds]) ? copy_id_array(pl, m[kPlIds], c) : true;
}

// A plain value is a comma-separated list: spaces at the start of a piece are
// dropped, empty pieces stay as empty ids, a trailing comma adds nothing.
bool split_playlist_list(kinofiles_playlist *pl, kinofiles_kv_copies *c) {
    char **ids = c->slot;
    size_t n = 0;
    const char *at = pl->value;
    while (*at) {
        const char *comma = strchr(at, ',');
        const char *piece = at;
        size_t len = comma ? static_cast<size_t>(comma - at) : strlen(at);
        while (len && *piece == ' ') {
            piece++;
            len--;
        }
        if (c->slot == c->slot_end) return false;
        *c->slot = c->copy(piece, len);
        if (!*c->slot++) return false;
        n++;
        if (!comma) break;
        at = comma + 1;
    }
    pl->imdb = ids;
    pl->n_imdb = n;
    return true;
}

// The run of decimal digits at the end of a key, as a number (0 when none).
long long trailing_number(const char *key) {
    if (!key) return 0;
    const char *end = key + strlen(key);
    const char *d = end;
    while (d > key && d[-1] >= '0' && d[-1] <= '9')
        d--;
    return kinofiles_read_decimal(d);  // 0 for no digits
}

// Orders playlists by the trailing number of their key, largest first.
int cmp_playlist_p3_desc(const void *a, const void *b) {
    const long long x = trailing_number(static_cast<const kinofiles_playlist *>(a)->key);
    const long long y = trailing_number(static_cast<const kinofiles_playlist *>(b)->key);
    return x > y ? -1 : (x < y ? 1 : 0);
}

// What every row of a playlist answer is charged: the playlist it becomes.
constexpr size_t kPlaylistRecord = sizeof(kinofiles_playlist);

// The rows of a playlist answer as they are read: their keys and values, and
// the space their copies take.
struct PlaylistRows {
    kinofiles_kv_pairs pairs;
    kinofiles_kv_room room;
    size_t limit = 0;      // what the table may take
    bool objects = false;  // some value is an object

    int add(const kinofiles_kvrow *row, const kinofiles_kv_lens *lens, size_t table_limit) {
        limit = table_limit;
        if (!pairs.add(*row, *lens, kPlaylistRecord, limit)) return KINOFILES_ERR_OOM;
        if (row->value && row->value[0]) {
            room.count(row->value, lens->value);
            objects = objects || row->value[0] == '{';
        }
        return 0;
    }
};

// The playlist table built over the rows (see kinofiles_kv_build).
int index_playlists(const PlaylistRows &rows);

}  // namespace

int kinofiles_get_playlists(const char *userId, int profileId, const char *type) {
    (void)userId;  // the playlists are the same for every user and profile
    (void)profileId;
    kinofiles_getter_begin();
    if (!type || !type[0])
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG,
                              "type required (Production | Movies | Series)");
    const PlaylistType *found = nullptr;
    for (const PlaylistType &t : kPlaylistTypes) {
        if (kinofiles_same_text(type, t.type)) {
            found = &t;
            break;
        }
    }
    if (!found)
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG,
                              "type must be Production, Movies or Series (got '%s')", type);
    const char *prefix = found->prefix;
    kinofiles_kind_match cached(g_sf.kv.kind);
    if (kinofiles_kv_hit(playlists_kind(cached, *found).same(), g_sf.kv.n_plays) &&
        kinofiles_same_bytes(g_sf.kv.prefix, prefix, found->prefix_size)) {
        g_sf.err[0] = '\0';
        return KINOFILES_OK;
    }
    char kind[KINOFILES_KIND_CAP];
    kinofiles_text k(kind, sizeof kind);
    playlists_kind(k, *found);
    // Only keys and values are kept while the table is built; every row
    // becomes a playlist, and is charged one as it comes.
    PlaylistRows rows;
    if (const int rc = kinofiles_kv_fetch_built(
            type, prefix,
            [&rows](const kinofiles_kvrow *row, const kinofiles_kv_lens *lens, size_t limit) {
                return rows.add(row, lens, limit);
            },
            [&rows] {
                if (const int over = rows.pairs.refuse_over(kPlaylistRecord, rows.limit))
                    return over;
                return index_playlists(rows);
            },
            "playlists"))
        return rc;
    snprintf(g_sf.kv.kind, sizeof g_sf.kv.kind, "%s", kind);
    return KINOFILES_OK;
}

int kinofiles_index_playlists(void) {
    // The rows of the table in the cache are taken whole: the table built from them is charged
    // beside them once it is built (see kinofiles_kv_build).
    PlaylistRows rows;
    if (kinofiles_kv_each_held([&rows](const kinofiles_kvrow *row, const kinofiles_kv_lens *lens,
                                       size_t) { return rows.add(row, lens, SIZE_MAX); }))
        return kinofiles_oom("playlists");
    return index_playlists(rows);
}

namespace {

int index_playlists(const PlaylistRows &rows) {
    kinofiles_value_parser parser;
    if (rows.objects && !parser.init(rows.room.longest)) return kinofiles_oom("playlists");
    // Each value's document goes before the next is parsed: the memo keeps
    // copies of the names it remembers.
    kinofiles_member_memo memo{};
    memo.copies = true;
    kinofiles_playlist *table = nullptr;
    size_t n = 0;
    const int rc = kinofiles_kv_build<kinofiles_playlist>(
        rows.pairs.rows(), rows.room,
        [&](const kinofiles_kvrow &row, size_t value_len, kinofiles_playlist *pl,
            kinofiles_kv_copies *c) {
            pl->key = row.key;
            pl->value = row.value;
            pl->id = -1;
            bool ok = true;
            if (pl->value && pl->value[0] == '{') {
                ok = read_playlist_object(pl, value_len, &parser, &memo, c);
            } else if (pl->value && pl->value[0]) {
                ok = split_playlist_list(pl, c);
            }
            return ok ? kinofiles_kv_fill::keep : kinofiles_kv_fill::fail;
        },
        "playlists", &table, &n);
    if (rc) return rc;
    // Only rows fetched under a kind beginning with 'p' ("production" among
    // them) are ordered; the getter's kinds are capitalised, so its tables
    // keep the order of the answer.
    if (g_sf.kv.kind[0] == 'p' && n > 1) qsort(table, n, sizeof *table, cmp_playlist_p3_desc);
    kinofiles_kv_replace(&g_sf.kv.plays, &g_sf.kv.n_plays, table, n);
    return 0;
}

}  // namespace

const char *kinofiles_playlist_imdbids(int i) {
    if (!g_sf.kv.plays || i < 0 || static_cast<size_t>(i) >= g_sf.kv.n_plays) return nullptr;
    const kinofiles_playlist &pl = g_sf.kv.plays[i];
    if (pl.n_imdb == 0) return nullptr;
    // The whole list or nothing: a list that would not fit is never shortened.
    size_t total = strlen(pl.imdb[0]);
    if (total >= kIdsMax) return nullptr;
    for (size_t k = 1; k < pl.n_imdb; k++) {
        const size_t len = strlen(pl.imdb[k]);
        if (total + len >= kIdsMax) return nullptr;
        total += 1 + len;
    }
    size_t at = 0;
    for (size_t k = 0; k < pl.n_imdb; k++) {
        if (k) s_ids[at++] = ',';
        const size_t len = strlen(pl.imdb[k]);
        memcpy(s_ids + at, pl.imdb[k], len);
        at += len;
    }
    s_ids[at] = '\0';
    return s_ids;
}
