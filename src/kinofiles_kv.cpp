// Key-value rows fetched by prefix into the one key-value cache, and three of
// the families indexed from them: watch progress, external subtitles and the
// playback-session index (playlists and storage accounts have files of their
// own).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "kinofiles_kv.h"

namespace {

constexpr size_t kPrefixCap = 256;     // progress and session-index prefixes
constexpr size_t kSubPrefixCap = 128;  // subtitle fetch and episode prefixes
constexpr size_t kSubKindCap = 160;
constexpr size_t kParts = 10;

// The members of a row, read in one pass: key, value, then p0..p9.
constexpr size_t kRowMembers = 2 + kParts;
constexpr kinofiles_spellings kRowSpellings[kRowMembers] = {
    {"key", "Key"}, {"value", "Value"}, {"p0", "P0"}, {"p1", "P1"}, {"p2", "P2"}, {"p3", "P3"},
    {"p4", "P4"},   {"p5", "P5"},       {"p6", "P6"}, {"p7", "P7"}, {"p8", "P8"}, {"p9", "P9"}};
constexpr kinofiles_fields kRowFields = kinofiles_fields_of(kRowSpellings);

constexpr char kSessionPrefix[] = "QUORVEL_PlaybackSession";
constexpr char kProgressTag[] = "prog|";
constexpr char kSessionIndexTag[] = "sessix|";
constexpr char kSubtitlePrefix[] = "ORB_ExternalSubtitle_";
constexpr char kSubsTag[] = "subs|";

// The pieces of each family's kind, for a builder or a kinofiles_kind_match. The
// progress and session-index kinds are their fetch prefix behind a tag.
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
    return t.add(kSubsTag).add(imdb).add("|").add(season).add("|").add(episode);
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

// The back end matches a plain prefix, so "..._u1" also brings "..._u12_...":
// a row belongs to the prefix asked for only when an underscore follows it.
// The key's length comes first: most keys that differ are told apart by it.
bool key_under(const char *key, size_t key_len, const char *prefix, size_t prefix_len) {
    if (!prefix) return true;
    return key_len > prefix_len && key[prefix_len] == '_' && memcmp(key, prefix, prefix_len) == 0;
}

// Read as 64 bits and cut to the low 32 (as the conversion to int does), so
// that a target whose long has 32 bits gives the answer of one with 64.
int part_int(const char *s) {
    return static_cast<int>(kinofiles_read_decimal(s));
}

long long part_ll(const char *s) {
    return kinofiles_read_decimal(s);
}

void read_row(yyjson_val *obj, kinofiles_kvrow *row, kinofiles_kv_lens *lens,
              kinofiles_member_memo *memo) {
    yyjson_val *m[kRowMembers];
    kinofiles_members_in(obj, &kRowFields, memo, m);
    lens->key = kinofiles_val_str(m[0], &row->key) ? kinofiles_text_len(m[0]) : 0;
    lens->value = kinofiles_val_str(m[1], &row->value) ? kinofiles_text_len(m[1]) : 0;
    for (size_t n = 0; n < kParts; n++)
        kinofiles_val_str(m[2 + n], &row->p[n]);
}

// The records of the families, each from a row it keeps (numbers read in the
// C locale, which the caller holds).
void fill_progress(const kinofiles_kvrow &row, kinofiles_progress *pr) {
    pr->key = row.key;
    pr->value = kinofiles_read_real(row.value);
    pr->season = part_int(row.p[5]);
    pr->episode = part_int(row.p[6]);
    pr->size = part_ll(row.p[7]);
}

void fill_sub(const kinofiles_kvrow &row, size_t key_len, size_t ep_len, kinofiles_sub *s) {
    s->key = row.key;
    s->uri = row.value;
    s->label = row.key + ep_len;
    s->filename = row.p[5];
    s->id = kinofiles_stable_hash_bytes(row.key, key_len);
}

void fill_sessionix(const kinofiles_kvrow &row, kinofiles_sessionix *s) {
    s->key = row.key;
    s->user = row.p[2];
    s->imdb = row.p[4];
    s->sessionkey = row.p[8];
    s->profile = part_int(row.p[3]);
    s->season = part_int(row.p[5]);
    s->episode = part_int(row.p[6]);
    s->size = part_ll(row.p[7]);
}

// The last part of a subtitle's location (the whole location without a
// slash).
const char *last_part(const char *uri) {
    const char *slash = strrchr(uri, '/');
    return slash ? slash + 1 : uri;
}

// The subtitles whose locations end in one last part, as the link needs
// them: `last` is the last one in table order, `other` the last one whose
// location differs from that of `last` (kNone when there is none).
struct SubGroup {
    const char *part;
    size_t last;
    size_t other;
};
constexpr size_t kNone = SIZE_MAX;

// A table of groups by last part, open addressing with linear probing, at
// least twice as many slots as locations so that no probe runs long.
class SubGroups {
  public:
    bool init(size_t locations) {
        size_t cap = 16;
        while (cap < 2 * locations) {
            if (cap > SIZE_MAX / 2 / sizeof(SubGroup)) return false;
            cap *= 2;
        }
        slots_.reset(static_cast<SubGroup *>(calloc(cap, sizeof(SubGroup))));
        mask_ = cap - 1;
        return slots_ != nullptr;
    }
    // The group of `part`, added empty (part set, last kNone) when new.
    SubGroup *at(const char *part) {
        size_t i = slot_of(part);
        SubGroup *s = slots_.get();
        while (s[i].part && strcmp(s[i].part, part) != 0)
            i = (i + 1) & mask_;
        if (!s[i].part) s[i] = SubGroup{part, kNone, kNone};
        return &s[i];
    }
    // The group of `part`, or NULL when no location ends in it.
    const SubGroup *find(const char *part) const {
        size_t i = slot_of(part);
        const SubGroup *s = slots_.get();
        while (s[i].part) {
            if (strcmp(s[i].part, part) == 0) return &s[i];
            i = (i + 1) & mask_;
        }
        return nullptr;
    }

  private:
    size_t slot_of(const char *part) const {
        // FNV-1a over the bytes of the part.
        uint64_t h = 14695981039346656037ull;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(part); *p; p++)
            h = (h ^ *p) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 32)) & mask_;
    }
    kinofiles_heap<SubGroup> slots_;
    size_t mask_ = 0;
};

// A subtitle is the child of another whose location ends in its file name
// (the part after the last slash, or the whole location without one) and
// differs from its own location; with several such, the last one in table
// order is the parent. The subtitles are grouped by the last part of their
// location first, so that each child finds its parent in its group: the last
// of the group, or when that one has the child's own location, the last with
// another. False (nothing linked) when memory runs out.
bool link_subs(kinofiles_sub *table, size_t n) {
    size_t locations = 0;
    for (size_t i = 0; i < n; i++)
        locations += table[i].uri != nullptr;
    if (locations == 0) return true;
    SubGroups groups;
    if (!groups.init(locations)) return false;
    for (size_t b = 0; b < n; b++) {
        if (!table[b].uri) continue;
        SubGroup *g = groups.at(last_part(table[b].uri));
        if (g->last != kNone && strcmp(table[g->last].uri, table[b].uri) != 0) g->other = g->last;
        g->last = b;
    }
    for (size_t a = 0; a < n; a++) {
        kinofiles_sub &child = table[a];
        if (!child.filename || !child.uri) continue;
        const SubGroup *g = groups.find(child.filename);
        if (!g) continue;
        size_t parent = g->last;
        if (strcmp(table[parent].uri, child.uri) == 0) parent = g->other;
        if (parent == kNone) continue;
        child.is_child = 1;
        child.parent_id = table[parent].id;
    }
    return true;
}

// The tables of the three families whose records copy nothing, built row by
// row: row(r, lens, limit) takes a row (0, or KINOFILES_ERR_OOM when memory
// runs out) for a table of at most `limit` bytes, install(what) puts the table
// in its place (see kinofiles_kv_grown::install). The getters feed them the
// rows as the answer is read, the index routines the row table in the cache.

// Watch positions: the rows under `prefix` (every row without one).
struct ProgressTable {
    explicit ProgressTable(const char *p) : prefix(p), prefix_len(p ? strlen(p) : 0) {}
    int row(const kinofiles_kvrow *r, const kinofiles_kv_lens *lens, size_t limit) {
        if (!key_under(r->key, lens->key, prefix, prefix_len)) return 0;
        return table.add(limit, [r](kinofiles_progress *pr) { fill_progress(*r, pr); });
    }
    int install(const char *what) { return table.install(&g_sf.kv.progs, &g_sf.kv.n_progs, what); }

    const char *prefix;
    size_t prefix_len;
    kinofiles_kv_grown<kinofiles_progress> table;
};

// External subtitles: the rows of one episode (none when its prefix does not
// fit whole).
struct SubsTable {
    SubsTable(const char *imdb, int season, int episode) {
        kinofiles_text built(ep, sizeof ep);
        whole = episode_prefix(built, imdb, season, episode).whole();
        ep_len = strlen(ep);
    }
    int row(const kinofiles_kvrow *r, const kinofiles_kv_lens *lens, size_t limit) {
        if (!whole || lens->key < ep_len || memcmp(r->key, ep, ep_len) != 0) return 0;
        return table.add(
            limit, [this, r, lens](kinofiles_sub *sub) { fill_sub(*r, lens->key, ep_len, sub); });
    }
    int install(const char *what) {
        if (!link_subs(table.records(), table.count())) return kinofiles_oom(what);
        return table.install(&g_sf.kv.subs, &g_sf.kv.n_subs, what);
    }

    char ep[kSubPrefixCap];
    bool whole;
    size_t ep_len;
    kinofiles_kv_grown<kinofiles_sub> table;
};

// The playback-session index: the rows under `user_prefix` (every row
// without one).
struct SessionixTable {
    explicit SessionixTable(const char *p) : prefix(p), prefix_len(p ? strlen(p) : 0) {}
    int row(const kinofiles_kvrow *r, const kinofiles_kv_lens *lens, size_t limit) {
        if (!key_under(r->key, lens->key, prefix, prefix_len)) return 0;
        return table.add(limit, [r](kinofiles_sessionix *six) { fill_sessionix(*r, six); });
    }
    int install(const char *what) {
        return table.install(&g_sf.kv.sessix, &g_sf.kv.n_sessix, what);
    }

    const char *prefix;
    size_t prefix_len;
    kinofiles_kv_grown<kinofiles_sessionix> table;
};

// A family table's fetch: the rows handed to it as the answer is read.
template <typename Table>
int fetch_table(const char *kind, const char *prefix, Table *t, const char *what) {
    return kinofiles_kv_fetch_built(
        kind, prefix,
        [t](const kinofiles_kvrow *r, const kinofiles_kv_lens *lens, size_t limit) {
            return t->row(r, lens, limit);
        },
        [t, what] { return t->install(what); }, what);
}

// A family table built from the row table in the cache.
template <typename Table>
int index_held(Table *t, const char *what) {
    const kinofiles_c_numbers c_numbers;  // the values are read as in the C locale
    if (kinofiles_kv_each_held([t](const kinofiles_kvrow *r, const kinofiles_kv_lens *lens,
                                   size_t limit) { return t->row(r, lens, limit); }))
        return kinofiles_oom(what);
    return t->install(what);
}

// ---- rows --------------------------------------------------------------------

// The rows of one answer, built but not yet installed.
struct Rows {
    kinofiles_doc_ptr doc;
    kinofiles_heap<kinofiles_kvrow> rows;
    size_t n = 0;
};

// The rows of an answer as they are read: a table grown by doubling within
// the limit of the answer (a row for every object element; the others are
// no rows), or, once the limit is passed, only the count of rows it would
// have needed. With a step, no row is kept: each is handed to the step,
// whose table is charged what it keeps.
struct RowsBuilt {
    Rows *out;
    const kinofiles_kv_step *step;  // NULL: the rows are kept in the table
    size_t limit = 0;
    size_t cap = 0;
    size_t objects = 0;          // object elements, kept or not
    bool over = false;           // the rows passed the limit
    bool out_of_memory = false;  // the table (or the step's) could not grow
    kinofiles_member_memo memo{};
    kinofiles_kvrow row{};
    kinofiles_kv_lens lens{};

    // Only the count goes on once the rows are gone: an answer too large is
    // refused as such even when memory is short.
    void add(yyjson_val *el, size_t expected) {
        if (!yyjson_is_obj(el)) return;
        objects++;
        if (over || out_of_memory) return;
        if (step) {
            read_row(el, &row, &lens, &memo);
            out_of_memory = step->row(&row, &lens, limit, step->ctx) != 0;
            return;
        }
        if (out->n == cap && !grow(expected)) {
            out->rows.reset();
            return;
        }
        read_row(el, &out->rows.get()[out->n++], &lens, &memo);
    }
    // Room for more rows: at first for the elements expected and an eighth
    // more, then twice as many, never past the limit.
    bool grow(size_t expected) {
        const size_t most = limit / sizeof(kinofiles_kvrow);
        if (cap >= most) {
            over = true;
            return false;
        }
        if (!kinofiles_grow(&out->rows, &cap, expected + expected / 8 + 16, most)) {
            out_of_memory = true;
            return false;
        }
        return true;
    }
};

// Steps up to the built rows: validation, request, status, body, rows read
// element by element, into the row table or, with a step, handed to it (out
// then holds no table). A failure changes nothing but the
// message (and the last status).
int fetch_rows(const char *prefix, const kinofiles_kv_step *step, const char *what, Rows *out) {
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
    const unsigned changes = g_sf.kv.head.changes;
    RowsBuilt built{out, step};
    const int rc = kinofiles_fetch_each(
        &call, &kRules,
        [&built](yyjson_val *el, size_t expected) {
            built.add(el, expected);
            return KINOFILES_OK;
        },
        &out->doc, &built.limit);
    if (rc) return rc;
    if (g_sf.kv.head.changes != changes) return kinofiles_reentered();
    // A row table that would pass the limit is refused (a family's step
    // charges only what its table keeps, and its index step refuses that).
    if (built.over) {
        return kinofiles_over_limit("keyvalue", built.objects, "rows",
                                    built.objects * sizeof(kinofiles_kvrow), built.limit);
    }
    if (built.out_of_memory) return kinofiles_oom(step ? what : "kv rows");
    if (step) return KINOFILES_OK;
    // The table gives back what it did not use (and has a slot even when the
    // answer holds no row).
    if (!kinofiles_fit(&out->rows, &built.cap, out->n)) return kinofiles_oom("kv rows");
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

}  // namespace

// The new rows are installed and indexed in the cache's place while the
// cached answer is moved out of it, so a failed getter leaves every table as
// it was.
int kinofiles_kv_fetch_with(const char *kind, const char *prefix, int (*index)(const void *),
                            const void *ctx, const char *what, const kinofiles_kv_step *step) {
    Rows r;
    if (const int rc = fetch_rows(prefix, step, what, &r)) return rc;
    kinofiles_kv_cache old{};
    kinofiles_cache_exchange(&old, &g_sf.kv);  // the cached answer moves out
    install_rows(&r, kind, prefix);
    if (const int rc = index ? index(ctx) : 0) {  // its message is set
        kinofiles_kv_free();
        kinofiles_cache_exchange(&old, &g_sf.kv);  // and the cached answer comes back whole
        return rc;
    }
    // A family reads its rows once: it keeps only its table and the texts.
    if (index) kinofiles_kv_replace(&g_sf.kv.rows, &g_sf.kv.n_rows, nullptr, 0);
    // The answer cached before goes, through the one free routine of the family.
    kinofiles_kv_free(&old);
    g_sf.err[0] = '\0';
    return KINOFILES_OK;
}

int kinofiles_kv_fetch(const char *kind, const char *prefix) {
    return kinofiles_kv_fetch_with(kind, prefix, nullptr, nullptr, nullptr);
}

void kinofiles_kv_free(kinofiles_kv_cache *c) {
    kinofiles_kv_replace(&c->plays, &c->n_plays, nullptr, 0);
    kinofiles_kv_replace(&c->progs, &c->n_progs, nullptr, 0);
    kinofiles_kv_replace(&c->subs, &c->n_subs, nullptr, 0);
    kinofiles_kv_replace(&c->sessix, &c->n_sessix, nullptr, 0);
    kinofiles_kv_replace(&c->stores, &c->n_stores, nullptr, 0);
    kinofiles_kv_replace(&c->rows, &c->n_rows, nullptr, 0);
    kinofiles_cache_release(&c->head);
}

// ---- watch progress ----------------------------------------------------------

int kinofiles_get_progress(const char *user, int profile, const char *imdb) {
    kinofiles_getter_begin();
    if (!imdb || !imdb[0]) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "imdbId required");
    kinofiles_kind_match cached(g_sf.kv.kind);
    progress_kind(cached, user, profile, imdb);
    if (cached.size() - strlen(kProgressTag) >= kPrefixCap)
        return kinofiles_fail(
            KINOFILES_ERR_INVALID_ARG,
            "progress: user id and imdb id make a key prefix longer than %zu characters",
            kPrefixCap - 1);
    if (kinofiles_kv_hit(cached.same(), g_sf.kv.n_progs)) {
        g_sf.err[0] = '\0';
        return KINOFILES_OK;
    }
    char kind[KINOFILES_KIND_CAP];  // the prefix fits, and so does the kind
    kinofiles_text k(kind, sizeof kind);
    progress_kind(k, user, profile, imdb);
    const char *prefix = kind + strlen(kProgressTag);
    ProgressTable table(prefix);
    return fetch_table(kind, prefix, &table, "progress");
}

int kinofiles_index_progress(const char *prefix) {
    ProgressTable table(prefix);
    return index_held(&table, "progress");
}

// ---- external subtitles ------------------------------------------------------

int kinofiles_get_external_subtitles(const char *imdb, int season, int episode) {
    kinofiles_getter_begin();
    if (!imdb || !imdb[0]) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "imdb id required");
    // The episode prefix is the longest of the three texts: when it fits,
    // the fetch prefix and the kind do as well. It has the pieces of the kind
    // with the subtitle prefix in the place of the kind's tag, and a trailing
    // underscore.
    kinofiles_kind_match cached(g_sf.kv.kind);
    const bool same = subs_kind(cached, imdb, season, episode).same();
    if (cached.size() - strlen(kSubsTag) + strlen(kSubtitlePrefix) + 1 >= kSubPrefixCap)
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG,
                              "subtitles: imdb id makes a key prefix longer than %zu characters",
                              kSubPrefixCap - 1);
    if (kinofiles_kv_hit(same, g_sf.kv.n_subs)) {
        g_sf.err[0] = '\0';
        return KINOFILES_OK;
    }
    char kind[kSubKindCap];
    kinofiles_text k(kind, sizeof kind);
    subs_kind(k, imdb, season, episode);
    char prefix[kSubPrefixCap];
    kinofiles_text(prefix, sizeof prefix).add(kSubtitlePrefix).add(imdb);
    SubsTable table(imdb, season, episode);
    return fetch_table(kind, prefix, &table, "subtitles");
}

int kinofiles_index_subs(const char *imdb, int season, int episode) {
    SubsTable table(imdb, season, episode);
    return index_held(&table, "subtitles");
}

// ---- playback session index --------------------------------------------------

int kinofiles_get_session_index(const char *user) {
    kinofiles_getter_begin();
    const bool for_user = user && user[0];
    kinofiles_kind_match cached(g_sf.kv.kind);
    sessionix_kind(cached, user);
    if (cached.size() - strlen(kSessionIndexTag) >= kPrefixCap)
        return kinofiles_fail(
            KINOFILES_ERR_INVALID_ARG,
            "session index: user id makes a key prefix longer than %zu characters", kPrefixCap - 1);
    if (kinofiles_kv_hit(cached.same(), g_sf.kv.n_sessix)) {
        g_sf.err[0] = '\0';
        return KINOFILES_OK;
    }
    char kind[KINOFILES_KIND_CAP];  // the prefix fits, and so does the kind
    kinofiles_text k(kind, sizeof kind);
    sessionix_kind(k, user);
    const char *prefix = kind + strlen(kSessionIndexTag);
    SessionixTable table(for_user ? prefix : nullptr);
    return fetch_table(kind, prefix, &table, "session index");
}

int kinofiles_index_sessionix(const char *user_prefix) {
    SessionixTable table(user_prefix);
    return index_held(&table, "session index");
}
