// Key-value rows fetched by prefix and the five families indexed from them:
// playlists, watch progress, external subtitles, the playback-session index
// and storage accounts.
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "kinofiles_internal.h"

namespace {

constexpr size_t kPrefixCap = 256;     // progress and session-index prefixes
constexpr size_t kSubPrefixCap = 128;  // subtitle fetch and episode prefixes
constexpr size_t kSubKindCap = 160;
constexpr size_t kKindCap = sizeof g_sf.kv.kind;
constexpr size_t kIdsMax = 8190;  // characters of the joined IMDb ids
constexpr size_t kParts = 10;

// The members of a row, read in one pass: key, value, then p0..p9.
constexpr size_t kRowMembers = 2 + kParts;
constexpr kinofiles_spellings kRowSpellings[kRowMembers] = {
    {"key", "Key"}, {"value", "Value"}, {"p0", "P0"}, {"p1", "P1"}, {"p2", "P2"}, {"p3", "P3"},
    {"p4", "P4"},   {"p5", "P5"},       {"p6", "P6"}, {"p7", "P7"}, {"p8", "P8"}, {"p9", "P9"}};
constexpr kinofiles_fields kRowFields = kinofiles_fields_of(kRowSpellings);

// The members of a playlist value and of a drive description.
enum PlaylistMember { kPlId, kPlName, kPlLogo, kPlOrigin, kPlIds, kPlaylistMembers };
constexpr kinofiles_spellings kPlaylistSpellings[kPlaylistMembers] = {
    {"Id", "id"},
    {"Name", "name"},
    {"LogoPath", "logoPath"},
    {"OriginCountry", "originCountry"},
    {"IMDbIds", "imdbIds"}};
constexpr kinofiles_fields kPlaylistFields = kinofiles_fields_of(kPlaylistSpellings);

enum DriveMember { kDrId, kDrType, kDrQuota, kDrOwner, kDriveMembers };
constexpr kinofiles_spellings kDriveSpellings[kDriveMembers] = {
    {"id", "Id"}, {"driveType", "DriveType"}, {"quota", "Quota"}, {"owner", "Owner"}};
constexpr kinofiles_fields kDriveFields = kinofiles_fields_of(kDriveSpellings);

enum QuotaMember { kQTotal, kQUsed, kQRemaining, kQState, kQuotaMembers };
constexpr kinofiles_spellings kQuotaSpellings[kQuotaMembers] = {
    {"total", "Total"}, {"used", "Used"}, {"remaining", "Remaining"}, {"state", "State"}};
constexpr kinofiles_fields kQuotaFields = kinofiles_fields_of(kQuotaSpellings);

enum UserMember { kUEmail, kUName, kUserMembers };
constexpr kinofiles_spellings kUserSpellings[kUserMembers] = {{"email", "Email"},
                                                              {"displayName", "DisplayName"}};
constexpr kinofiles_fields kUserFields = kinofiles_fields_of(kUserSpellings);

constexpr char kSessionPrefix[] = "QUORVEL_PlaybackSession";
constexpr char kStoragesKind[] = "storages";
constexpr char kStoragesPrefix[] = "ORB_ONEDRIVES";

struct PlaylistType {
    const char *type;
    const char *prefix;
};
constexpr PlaylistType kPlaylistTypes[] = {
    {"Production", "ORB_ProductionPlaylist"},
    {"Movies", "ORB_MoviesPlaylist"},
    {"Series", "ORB_SeriesPlaylist"},
};

// The joined ids of kinofiles_playlists_join; overwritten by every call.
char s_ids[kIdsMax + 2];

constexpr char kProgressTag[] = "prog|";
constexpr char kSessionIndexTag[] = "sessix|";
constexpr char kSubtitlePrefix[] = "ORB_ExternalSubtitle_";

// Compares a kind, given piece by piece as to kinofiles_text, with a held
// text without building it, and counts its length: a cache hit is then no
// more than one walk over the held kind.
class KindMatch {
  public:
    explicit KindMatch(const char *held) : held_(held) {}
    KindMatch &add(const char *s) {
        if (!s) return *this;
        size_t i = 0;
        if (same_) {
            // While the pieces agree, held_[n_ + i] is at most the held NUL.
            const char *h = held_ + n_;
            while (s[i] && s[i] == h[i])
                i++;
            same_ = s[i] == '\0';
        }
        n_ += same_ ? i : i + strlen(s + i);
        return *this;
    }
    KindMatch &add(long long v) {
        char buf[KINOFILES_DECIMAL_MAX];
        return add(kinofiles_decimal(v, buf));
    }
    // The kind is exactly the held text.
    bool same() const { return same_ && held_[n_] == '\0'; }
    size_t size() const { return n_; }

  private:
    const char *held_;
    size_t n_ = 0;
    bool same_ = true;
};

// The pieces of each family's kind, for a builder or a KindMatch. The
// progress and session-index kinds are their fetch prefix behind a tag.
template <typename T>
T &playlists_kind(T &t, const char *type) {
    return t.add("plays|").add(type);
}
template <typename T>
T &progress_kind(T &t, const char *user, int profile, const char *imdb) {
    return t.add(kProgressTag)
        .add("ORB_Position_")
        .add(user)
        .add("_")
        .add(profile)
        .add("_")
        .add(imdb);
}
template <typename T>
T &subs_kind(T &t, const char *imdb, int season, int episode) {
    return t.add("subs|").add(imdb).add("|").add(season).add("|").add(episode);
}
// The prefix of one episode's subtitles (the trailing underscore keeps
// episode 10 out of episode 1).
template <typename T>
T &episode_prefix(T &t, const char *imdb, int season, int episode) {
    return t.add(kSubtitlePrefix).add(imdb).add("_").add(season).add("_").add(episode).add("_");
}
template <typename T>
T &sessionix_kind(T &t, const char *user) {
    t.add(kSessionIndexTag).add(kSessionPrefix);
    return user && user[0] ? t.add("_").add(user) : t;
}

// Every success ends with an empty message.
void clear_err() {
    g_sf.err[0] = '\0';
}

// The rows of an answer of n elements (at least one slot). read_row writes
// every member of the rows it reads, so nothing is zeroed.
kinofiles_kvrow *alloc_rows(size_t n) {
    if (n > SIZE_MAX / sizeof(kinofiles_kvrow)) return nullptr;
    return static_cast<kinofiles_kvrow *>(malloc((n ? n : 1) * sizeof(kinofiles_kvrow)));
}

// The cache test of the key-value getters: the rows are valid and fresh, were
// fetched under the asking kind (`same_kind`), and the asking family's table
// is not empty.
bool kv_hit(bool same_kind, size_t n_family) {
    return same_kind && n_family != 0 && kinofiles_cache_fresh(g_sf.kv.head);
}

// The back end matches a plain prefix, so "..._u1" also brings "..._u12_...":
// a row belongs to the prefix asked for only when an underscore follows it.
bool key_under(const char *key, const char *prefix, size_t prefix_len) {
    if (!prefix) return true;
    return key && strncmp(key, prefix, prefix_len) == 0 && key[prefix_len] == '_';
}

// A key part as strtol (or strtoll) reads it in base 10. Parts mostly begin
// with a number of a few digits (after at most a minus sign), which cannot
// overflow and is read here directly, stopping at the first non-digit as the
// C library does; anything else goes to the C library.
template <typename T, T (*kLibrary)(const char *, char **, int)>
T part_number(const char *s) {
    constexpr size_t kDigits = sizeof(T) >= 8 ? 18 : 9;  // always below the type's bound
    if (!s) return 0;
    const char *d = s + (s[0] == '-');
    T v = 0;
    size_t n = 0;
    for (; n < kDigits && d[n] >= '0' && d[n] <= '9'; n++)
        v = static_cast<T>(v * 10 + (d[n] - '0'));
    // No digit, or more digits than can be summed safely: the C library.
    if (n == 0 || (d[n] >= '0' && d[n] <= '9')) return kLibrary(s, nullptr, 10);
    return s[0] == '-' ? -v : v;
}

int part_int(const char *s) {
    return static_cast<int>(part_number<long, strtol>(s));
}

long long part_ll(const char *s) {
    return part_number<long long, strtoll>(s);
}

// True when strtod reads "." as the decimal point (the C locale's, and that
// of most others): only then may value_number skip it.
bool dot_is_decimal_point() {
    const lconv *lc = localeconv();
    return lc && lc->decimal_point && strcmp(lc->decimal_point, ".") == 0;
}

// A saved position as strtod reads it. A value that is nothing but at most
// 15 digits with an optional minus sign and point ("0.4375", "-2", "5.") is
// computed here: its digits and the power of ten are exact doubles, and
// their quotient is rounded once, as strtod rounds the number it reads.
// Anything else goes to the C library.
double value_number(const char *s, bool dot_point) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr int kDigits = 15;
    if (!s) return 0.0;
    if (dot_point) {
        const bool neg = s[0] == '-';
        const char *c = s + neg;
        uint64_t m = 0;
        int digits = 0;
        int frac = -1;  // digits after the point; -1 before it
        for (;; c++) {
            if (*c >= '0' && *c <= '9') {
                if (++digits > kDigits) break;
                m = m * 10 + static_cast<uint64_t>(*c - '0');
                if (frac >= 0) frac++;
            } else if (*c == '.' && frac < 0) {
                frac = 0;
            } else {
                break;
            }
        }
        if (*c == '\0' && digits > 0) {
            const double v = static_cast<double>(m) / kPow10[frac > 0 ? frac : 0];
            return neg ? -v : v;
        }
    }
    return strtod(s, nullptr);
}

void read_row(yyjson_val *obj, kinofiles_kvrow *row, kinofiles_member_memo *memo) {
    yyjson_val *m[kRowMembers];
    kinofiles_members_in(obj, &kRowFields, memo, m);
    kinofiles_val_str(m[0], &row->key);
    kinofiles_val_str(m[1], &row->value);
    for (size_t n = 0; n < kParts; n++)
        kinofiles_val_str(m[2 + n], &row->p[n]);
}

// ---- playlists ---------------------------------------------------------------

void free_playlists() {
    free(g_sf.kv.plays);
    g_sf.kv.plays = nullptr;
    g_sf.kv.n_plays = 0;
}

// Where a table's copies go: the id lists and texts of its records live in
// the table's own block, behind the records, so that a table is one
// allocation. The room is counted before the rows are read and bounds every
// copy (a row's copies never take more than its value's length plus one
// byte and one id slot per comma plus one).
struct Copies {
    char **slot;
    char **slot_end;
    char *text;
    char *text_end;

    // A copy of len bytes of s and a NUL; NULL when the room is used up.
    char *copy(const char *s, size_t len) {
        if (static_cast<size_t>(text_end - text) < len + 1) return nullptr;
        char *out = text;
        memcpy(out, s, len);
        out[len] = '\0';
        text += len + 1;
        return out;
    }
    // A copy of a member's text into *out: false only when the member is a
    // text and it found no room (an absent member leaves *out NULL).
    bool copy_text(char **out, yyjson_val *v) {
        *out = yyjson_is_str(v) ? copy(yyjson_get_str(v), yyjson_get_len(v)) : nullptr;
        return *out || !yyjson_is_str(v);
    }
};

// The room the copies of one row's value may take.
struct Room {
    size_t slots = 0;
    size_t text = 0;
    size_t longest = 0;  // the longest value counted

    void count(const char *value) {
        const size_t len = strlen(value);
        slots += kinofiles_count_commas(value, len) + 1;
        text += len + 1;
        if (len > longest) longest = len;
    }
};

// Parses row values one after the other in one block of memory, taken once
// for the longest of them (what yyjson may need for it at most); each parse
// ends the document of the one before. Parses as kinofiles_parse does.
class ValueParser {
  public:
    bool init(size_t longest) {
        size_ = yyjson_read_max_memory_usage(longest, 0);
        buf_.reset(size_ ? malloc(size_) : nullptr);
        return buf_ != nullptr;
    }
    // The value's document (NULL when it is not JSON, with *oom telling
    // whether memory ran out instead), valid until the next parse.
    yyjson_doc *parse(const char *value, bool *oom) {
        const size_t len = strlen(value);
        *oom = false;
        yyjson_alc alc;
        if (yyjson_alc_pool_init(&alc, buf_.get(), size_)) {
            yyjson_read_err err{};
            yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(value), len, 0, &alc, &err);
            if (doc || err.code != YYJSON_READ_ERROR_MEMORY_ALLOCATION) return doc;
        }
        // The block did not suffice after all: the value gets memory of its own.
        own_.reset(kinofiles_parse(reinterpret_cast<const unsigned char *>(value), len, oom));
        return own_.get();
    }

  private:
    kinofiles_heap<void> buf_;
    size_t size_ = 0;
    kinofiles_doc_ptr own_;
};

// The string elements of a JSON array, in order; other elements are skipped.
bool copy_id_array(kinofiles_playlist *pl, yyjson_val *arr, Copies *c) {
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
bool read_playlist_object(kinofiles_playlist *pl, ValueParser *parser, Copies *c) {
    bool oom = false;
    yyjson_val *root = yyjson_doc_get_root(parser->parse(pl->value, &oom));
    if (oom) return false;
    if (!yyjson_is_obj(root)) return true;
    yyjson_val *m[kPlaylistMembers];
    kinofiles_members(root, &kPlaylistFields, m);
    kinofiles_val_ll(m[kPlId], &pl->id);
    if (!c->copy_text(&pl->name, m[kPlName]) || !c->copy_text(&pl->logo, m[kPlLogo]) ||
        !c->copy_text(&pl->origin, m[kPlOrigin]))
        return false;
    return yyjson_is_arr(m[kPlIds]) ? copy_id_array(pl, m[kPlIds], c) : true;
}

// A plain value is a comma-separated list: spaces at the start of a piece are
// dropped, empty pieces stay as empty ids, a trailing comma adds nothing.
bool split_playlist_list(kinofiles_playlist *pl, Copies *c) {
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
    return d == end ? 0 : strtoll(d, nullptr, 10);
}

// Orders playlists by the trailing number of their key, largest first.
int cmp_playlist_p3_desc(const void *a, const void *b) {
    const long long x = trailing_number(static_cast<const kinofiles_playlist *>(a)->key);
    const long long y = trailing_number(static_cast<const kinofiles_playlist *>(b)->key);
    return x > y ? -1 : (x < y ? 1 : 0);
}

// ---- storage accounts --------------------------------------------------------

void free_storages() {
    free(g_sf.kv.stores);
    g_sf.kv.stores = nullptr;
    g_sf.kv.n_stores = 0;
}

// False when memory runs out: an account that lost a text would pass for
// complete.
bool read_drive(yyjson_val *drive, kinofiles_storage *s, Copies *c) {
    yyjson_val *d[kDriveMembers];
    kinofiles_members(drive, &kDriveFields, d);
    if (!c->copy_text(&s->id, d[kDrId]) || !c->copy_text(&s->type, d[kDrType])) return false;
    if (yyjson_is_obj(d[kDrQuota])) {
        yyjson_val *q[kQuotaMembers];
        kinofiles_members(d[kDrQuota], &kQuotaFields, q);
        kinofiles_val_ll(q[kQTotal], &s->total);
        kinofiles_val_ll(q[kQUsed], &s->used);
        kinofiles_val_ll(q[kQRemaining], &s->remaining);
        if (!c->copy_text(&s->state, q[kQState])) return false;
    }
    yyjson_val *user = kinofiles_geti(d[kDrOwner], "user", "User");
    if (yyjson_is_obj(user)) {
        yyjson_val *u[kUserMembers];
        kinofiles_members(user, &kUserFields, u);
        if (!c->copy_text(&s->email, u[kUEmail]) || !c->copy_text(&s->name, u[kUName]))
            return false;
    }
    return true;
}

// What a family's filler made of one row.
enum class Fill { keep, skip, fail };

// Builds a family's table over the rows held. fill(row, record, copies)
// fills the next record, zeroed, from a row it keeps, and writes it only
// then or when it fails; the copies it makes go to the table's block, which
// has `room` for them behind the records. The family tables are never
// allocated empty: an answer without matching rows still gets a table, with
// a count of 0. The table with its count in *out_n, or NULL when memory
// runs out or a fill fails (nothing is then kept).
template <typename T, typename F>
T *build_table(const Room &room, F fill, size_t *out_n) {
    static_assert(sizeof(T) % alignof(char *) == 0, "id slots follow the records");
    const size_t rows = g_sf.kv.n_rows ? g_sf.kv.n_rows : 1;
    if (rows > SIZE_MAX / sizeof(T) || room.slots > SIZE_MAX / sizeof(char *)) return nullptr;
    const size_t records = rows * sizeof(T);
    const size_t slots = room.slots * sizeof(char *);
    if (slots > SIZE_MAX - records || room.text > SIZE_MAX - records - slots) return nullptr;
    kinofiles_heap<char> block(static_cast<char *>(malloc(records + slots + room.text)));
    if (!block) return nullptr;
    memset(block.get(), 0, records);
    T *table = static_cast<T *>(static_cast<void *>(block.get()));
    char **slot = static_cast<char **>(static_cast<void *>(block.get() + records));
    Copies copies = {slot, slot + room.slots, block.get() + records + slots,
                     block.get() + records + slots + room.text};
    size_t n = 0;
    for (size_t i = 0; i < g_sf.kv.n_rows; i++) {
        const Fill made = fill(g_sf.kv.rows[i], &table[n], &copies);
        if (made == Fill::fail) return nullptr;
        if (made == Fill::keep) n++;
    }
    block.release();
    *out_n = n;
    return table;
}

}  // namespace

// ---- rows --------------------------------------------------------------------

namespace {

// The rows of one answer, built but not yet installed.
struct Rows {
    kinofiles_doc_ptr doc;
    kinofiles_heap<kinofiles_kvrow> rows;
    size_t n = 0;
};

// Steps up to the built rows: validation, request, status, body, parse, rows.
// A failure changes nothing but the message (and the last status).
int fetch_rows(const char *prefix, Rows *out) {
    if (const int rc = kinofiles_need_transport()) return rc;
    if (!prefix || !prefix[0])
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "key prefix required");
    kinofiles_heap<char> url;
    {
        kinofiles_heap<char> enc(kinofiles_url_encode(prefix));
        if (enc) url.reset(kinofiles_url("%s/api/KeyValue/StartsWith?k=%s", g_sf.host, enc.get()));
    }
    if (!url) return kinofiles_oom(nullptr);

    static constexpr kinofiles_array_rules kRules = {
        "no rows for prefix (HTTP 404)", nullptr, "keyvalue: invalid JSON",
        "keyvalue: root is not an array", "keyvalue: no rows"};
    const kinofiles_call call = {url.get(), false, nullptr, 0, nullptr};
    if (const int rc = kinofiles_fetch_array(&call, &kRules, &out->doc)) return rc;
    url.reset();

    yyjson_val *root = yyjson_doc_get_root(out->doc.get());
    out->rows.reset(alloc_rows(yyjson_arr_size(root)));
    if (!out->rows) return kinofiles_oom("kv rows");
    size_t idx, max;
    yyjson_val *el;
    kinofiles_member_memo memo{};
    yyjson_arr_foreach(root, idx, max, el) {
        if (yyjson_is_obj(el)) read_row(el, &out->rows.get()[out->n++], &memo);
    }
    return KINOFILES_OK;
}

// Installs built rows into an empty cache.
void install_rows(Rows *r, const char *kind, const char *prefix) {
    g_sf.kv.head.doc = r->doc.release();
    g_sf.kv.rows = r->rows.release();
    g_sf.kv.n_rows = r->n;
    snprintf(g_sf.kv.kind, sizeof g_sf.kv.kind, "%s", kind ? kind : "");
    snprintf(g_sf.kv.prefix, sizeof g_sf.kv.prefix, "%s", prefix);
    kinofiles_cache_filled(&g_sf.kv.head, KINOFILES_KV_TTL);
}

// The fetch of one family: the new rows are installed and indexed while the
// cache held before is kept aside. Indexing that runs out of memory ("oom: "
// and `what`) puts the old cache back whole, so a failed getter leaves every
// table as it was.
template <typename Index>
int fetch_indexed(const char *kind, const char *prefix, Index index, const char *what) {
    Rows r;
    if (const int rc = fetch_rows(prefix, &r)) return rc;
    kinofiles_kv_cache old{};
    kinofiles_cache_exchange(&old, &g_sf.kv);  // the cache held is kept aside
    install_rows(&r, kind, prefix);
    if (index() != 0) {
        kinofiles_kv_free();
        kinofiles_cache_exchange(&old, &g_sf.kv);  // and comes back whole
        return kinofiles_oom(what);
    }
    // or goes, through the one free routine of the family
    kinofiles_cache_exchange(&old, &g_sf.kv);
    kinofiles_kv_free();
    kinofiles_cache_exchange(&old, &g_sf.kv);
    clear_err();
    return KINOFILES_OK;
}

}  // namespace

int kinofiles_kv_fetch(const char *kind, const char *prefix) {
    return fetch_indexed(
        kind, prefix, [] { return 0; }, nullptr);
}

void kinofiles_kv_free(void) {
    free_playlists();
    free(g_sf.kv.progs);
    g_sf.kv.progs = nullptr;
    g_sf.kv.n_progs = 0;
    free(g_sf.kv.subs);
    g_sf.kv.subs = nullptr;
    g_sf.kv.n_subs = 0;
    free(g_sf.kv.sessix);
    g_sf.kv.sessix = nullptr;
    g_sf.kv.n_sessix = 0;
    free_storages();
    free(g_sf.kv.rows);
    g_sf.kv.rows = nullptr;
    g_sf.kv.n_rows = 0;
    kinofiles_cache_release(&g_sf.kv.head);
}

// ---- playlists ---------------------------------------------------------------

int kinofiles_playlists_fetch(const char *type) {
    if (!type || !type[0])
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG,
                              "type required (Production | Movies | Series)");
    const char *prefix = nullptr;
    for (const PlaylistType &t : kPlaylistTypes) {
        if (strcmp(type, t.type) == 0) prefix = t.prefix;
    }
    if (!prefix)
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG,
                              "type must be Production, Movies or Series (got '%s')", type);
    KindMatch held(g_sf.kv.kind);
    if (kv_hit(playlists_kind(held, type).same(), g_sf.kv.n_plays) &&
        strcmp(prefix, g_sf.kv.prefix) == 0) {
        clear_err();
        return KINOFILES_OK;
    }
    char kind[kKindCap];
    kinofiles_text k(kind, sizeof kind);
    playlists_kind(k, type);
    if (const int rc = fetch_indexed(type, prefix, kinofiles_index_playlists, "playlists"))
        return rc;
    snprintf(g_sf.kv.kind, sizeof g_sf.kv.kind, "%s", kind);
    return KINOFILES_OK;
}

int kinofiles_index_playlists(void) {
    Room room;
    bool objects = false;
    for (size_t i = 0; i < g_sf.kv.n_rows; i++) {
        const char *v = g_sf.kv.rows[i].value;
        if (!v || !v[0]) continue;
        room.count(v);
        objects = objects || v[0] == '{';
    }
    ValueParser parser;
    if (objects && !parser.init(room.longest)) return -1;
    size_t n = 0;
    kinofiles_playlist *table = build_table<kinofiles_playlist>(
        room,
        [&parser](const kinofiles_kvrow &row, kinofiles_playlist *pl, Copies *c) {
            pl->key = row.key;
            pl->value = row.value;
            pl->id = -1;
            bool ok = true;
            if (pl->value && pl->value[0] == '{') {
                ok = read_playlist_object(pl, &parser, c);
            } else if (pl->value && pl->value[0]) {
                ok = split_playlist_list(pl, c);
            }
            return ok ? Fill::keep : Fill::fail;
        },
        &n);
    if (!table) return -1;
    // Only rows fetched under a kind beginning with 'p' ("production" among
    // them) are ordered; the getter's kinds are capitalised, so its tables
    // keep the order of the answer.
    if (g_sf.kv.kind[0] == 'p' && n > 1) qsort(table, n, sizeof *table, cmp_playlist_p3_desc);
    free_playlists();
    g_sf.kv.plays = table;
    g_sf.kv.n_plays = n;
    return 0;
}

const char *kinofiles_playlists_join(int i) {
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

// ---- watch progress ----------------------------------------------------------

int kinofiles_progress_fetch(const char *user, int profile, const char *imdb) {
    if (!imdb || !imdb[0]) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "imdbId required");
    KindMatch held(g_sf.kv.kind);
    progress_kind(held, user, profile, imdb);
    if (held.size() - strlen(kProgressTag) >= kPrefixCap)
        return kinofiles_fail(
            KINOFILES_ERR_INVALID_ARG,
            "progress: user id and imdb id make a key prefix longer than %zu characters",
            kPrefixCap - 1);
    if (kv_hit(held.same(), g_sf.kv.n_progs)) {
        clear_err();
        return KINOFILES_OK;
    }
    char kind[kKindCap];  // the prefix fits, and so does the kind
    kinofiles_text k(kind, sizeof kind);
    progress_kind(k, user, profile, imdb);
    const char *prefix = kind + strlen(kProgressTag);
    return fetch_indexed(
        kind, prefix, [&prefix] { return kinofiles_index_progress(prefix); }, "progress");
}

int kinofiles_index_progress(const char *prefix) {
    const size_t prefix_len = prefix ? strlen(prefix) : 0;
    const bool dot_point = dot_is_decimal_point();
    size_t n = 0;
    kinofiles_progress *table = build_table<kinofiles_progress>(
        Room{},
        [&](const kinofiles_kvrow &row, kinofiles_progress *pr, Copies *) {
            if (!key_under(row.key, prefix, prefix_len)) return Fill::skip;
            pr->key = row.key;
            pr->value = value_number(row.value, dot_point);
            pr->season = part_int(row.p[5]);
            pr->episode = part_int(row.p[6]);
            pr->size = part_ll(row.p[7]);
            return Fill::keep;
        },
        &n);
    if (!table) return -1;
    free(g_sf.kv.progs);
    g_sf.kv.progs = table;
    g_sf.kv.n_progs = n;
    return 0;
}

// ---- external subtitles ------------------------------------------------------

int kinofiles_subs_fetch(const char *imdb, int season, int episode) {
    if (!imdb || !imdb[0]) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "imdb id required");
    // The episode prefix is the longest of the three texts: when it fits,
    // the fetch prefix and the kind do as well.
    KindMatch measure("");
    if (episode_prefix(measure, imdb, season, episode).size() >= kSubPrefixCap)
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG,
                              "subtitles: imdb id makes a key prefix longer than %zu characters",
                              kSubPrefixCap - 1);
    KindMatch held(g_sf.kv.kind);
    if (kv_hit(subs_kind(held, imdb, season, episode).same(), g_sf.kv.n_subs)) {
        clear_err();
        return KINOFILES_OK;
    }
    char kind[kSubKindCap];
    kinofiles_text k(kind, sizeof kind);
    subs_kind(k, imdb, season, episode);
    char prefix[kSubPrefixCap];
    kinofiles_text(prefix, sizeof prefix).add(kSubtitlePrefix).add(imdb);
    return fetch_indexed(
        kind, prefix, [&] { return kinofiles_index_subs(imdb, season, episode); }, "subtitles");
}

int kinofiles_index_subs(const char *imdb, int season, int episode) {
    // An episode prefix that does not fit whole matches no row.
    char ep[kSubPrefixCap];
    kinofiles_text built(ep, sizeof ep);
    const bool whole = episode_prefix(built, imdb, season, episode).whole();
    const size_t ep_len = strlen(ep);
    size_t n = 0;
    kinofiles_sub *table = build_table<kinofiles_sub>(
        Room{},
        [&](const kinofiles_kvrow &row, kinofiles_sub *s, Copies *) {
            if (!whole || !row.key || strncmp(row.key, ep, ep_len) != 0) return Fill::skip;
            s->key = row.key;
            s->uri = row.value;
            s->label = row.key + ep_len;
            s->filename = row.p[5];
            s->id = kinofiles_stable_hash_impl(row.key, strlen(row.key));
            return Fill::keep;
        },
        &n);
    if (!table) return -1;
    // A subtitle is the child of another whose location ends in its file
    // name; with several such, the last one in table order is the parent.
    for (size_t a = 0; a < n; a++) {
        kinofiles_sub &child = table[a];
        if (!child.filename || !child.uri) continue;
        for (size_t b = 0; b < n; b++) {
            const kinofiles_sub &parent = table[b];
            if (b == a || !parent.uri || strcmp(parent.uri, child.uri) == 0) continue;
            const char *slash = strrchr(parent.uri, '/');
            const char *base = slash ? slash + 1 : parent.uri;
            if (strcmp(base, child.filename) == 0) {
                child.is_child = 1;
                child.parent_id = parent.id;
            }
        }
    }
    free(g_sf.kv.subs);
    g_sf.kv.subs = table;
    g_sf.kv.n_subs = n;
    return 0;
}

// ---- playback session index --------------------------------------------------

int kinofiles_sessionix_fetch(const char *user) {
    const bool for_user = user && user[0];
    KindMatch held(g_sf.kv.kind);
    sessionix_kind(held, user);
    if (held.size() - strlen(kSessionIndexTag) >= kPrefixCap)
        return kinofiles_fail(
            KINOFILES_ERR_INVALID_ARG,
            "session index: user id makes a key prefix longer than %zu characters", kPrefixCap - 1);
    if (kv_hit(held.same(), g_sf.kv.n_sessix)) {
        clear_err();
        return KINOFILES_OK;
    }
    char kind[kKindCap];  // the prefix fits, and so does the kind
    kinofiles_text k(kind, sizeof kind);
    sessionix_kind(k, user);
    const char *prefix = kind + strlen(kSessionIndexTag);
    return fetch_indexed(
        kind, prefix, [&] { return kinofiles_index_sessionix(for_user ? prefix : nullptr); },
        "session index");
}

int kinofiles_index_sessionix(const char *user_prefix) {
    const size_t prefix_len = user_prefix ? strlen(user_prefix) : 0;
    size_t n = 0;
    kinofiles_sessionix *table = build_table<kinofiles_sessionix>(
        Room{},
        [&](const kinofiles_kvrow &row, kinofiles_sessionix *s, Copies *) {
            if (!key_under(row.key, user_prefix, prefix_len)) return Fill::skip;
            s->key = row.key;
            s->user = row.p[2];
            s->imdb = row.p[4];
            s->sessionkey = row.p[8];
            s->profile = part_int(row.p[3]);
            s->season = part_int(row.p[5]);
            s->episode = part_int(row.p[6]);
            s->size = part_ll(row.p[7]);
            return Fill::keep;
        },
        &n);
    if (!table) return -1;
    free(g_sf.kv.sessix);
    g_sf.kv.sessix = table;
    g_sf.kv.n_sessix = n;
    return 0;
}

// ---- storage accounts --------------------------------------------------------

namespace {

// The back end's authorisation record (GetAuth) must be there and readable
// before the accounts are listed: 0 when it is, else the result code with
// the message set. Nothing of it is kept.
int check_getauth() {
    kinofiles_heap<char> url(kinofiles_url("%s/api/APIFunction?name=GetAuth", g_sf.host));
    if (!url) return kinofiles_oom(nullptr);
    const kinofiles_call call = {url.get(), false, nullptr, 0, nullptr};
    kinofiles_reply reply;
    if (const int rc = kinofiles_send(&call, &reply)) return rc;
    if (reply.code != 200) {
        return kinofiles_fail(reply.code == 404 ? KINOFILES_ERR_NOT_FOUND : KINOFILES_ERR_HTTP,
                              "storages: GetAuth HTTP %ld (measured 500 on gcp \xE2\x80\x94 "
                              "fixture-only)",
                              reply.code);
    }
    kinofiles_heap<char> text(
        kinofiles_strndup(reinterpret_cast<const char *>(reply.body.get()), reply.len));
    reply.body.reset();
    if (!text) return kinofiles_oom(nullptr);
    size_t n = 0;
    bool oom = false;
    kinofiles_heap<unsigned char> record(b64decode(text.get(), &n, &oom));
    if (oom) return kinofiles_oom(nullptr);
    if (!record) return kinofiles_fail(KINOFILES_ERR_PARSE, "storages: GetAuth body is not base64");
    kinofiles_doc_ptr doc(kinofiles_parse(record.get(), n, &oom));
    if (oom) return kinofiles_oom(nullptr);
    if (!doc) return kinofiles_fail(KINOFILES_ERR_PARSE, "storages: GetAuth JSON invalid");
    return KINOFILES_OK;
}

}  // namespace

int kinofiles_storages_fetch(void) {
    if (const int rc = kinofiles_need_transport()) return rc;
    if (const int rc = check_getauth()) return rc;
    return fetch_indexed(kStoragesKind, kStoragesPrefix, kinofiles_storages_project, "storages");
}

int kinofiles_storages_project(void) {
    Room room;
    for (size_t i = 0; i < g_sf.kv.n_rows; i++) {
        const char *v = g_sf.kv.rows[i].value;
        if (v && v[0] == '{') room.count(v);
    }
    room.slots = 0;  // accounts keep no lists
    ValueParser parser;
    if (room.text && !parser.init(room.longest)) return -1;
    size_t n = 0;
    kinofiles_storage *table = build_table<kinofiles_storage>(
        room,
        [&parser](const kinofiles_kvrow &row, kinofiles_storage *s, Copies *c) {
            if (!row.value || row.value[0] != '{') return Fill::skip;
            bool oom = false;
            yyjson_val *root = yyjson_doc_get_root(parser.parse(row.value, &oom));
            // A value that could not be parsed for want of memory is no value
            // that is not an object: the account would go missing.
            if (oom) return Fill::fail;
            if (!yyjson_is_obj(root)) return Fill::skip;
            return read_drive(root, s, c) ? Fill::keep : Fill::fail;
        },
        &n);
    if (!table) return -1;
    free_storages();
    g_sf.kv.stores = table;
    g_sf.kv.n_stores = n;
    return 0;
}
