// The file catalogue: file records, the lookup by IMDb id (cached) and by
// keys, the record at an index, a file's JSON text and the playability test.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "kinofiles_files.h"

namespace {

constexpr size_t kMinIdLen = 7;   // "tt" and 5 digits
constexpr size_t kMaxIdLen = 12;  // "tt" and 10 digits
constexpr size_t kMaxKeys = 4096;
constexpr size_t kTailCap = 96;
constexpr size_t kJsonCap = 16384;

// The text kinofiles_file_json hands out; every call overwrites it.
char s_json[kJsonCap];

constexpr kinofiles_array_rules kByIdRules = {
    "no files for this id (HTTP 404)", nullptr, "getfiles: invalid JSON",
    "getfiles: root is not an array", "getfiles: no files (empty array)"};

constexpr kinofiles_array_rules kByKeysRules = {
    "no files for these keys (HTTP 404)", "getfiles POST: HTTP 405 (server is GET-only, SPEC D3)",
    "getfiles: invalid JSON", "getfiles: root is not an array", "getfiles: no files (empty array)"};

// The entry arrays of every record of a table share one heap block, which
// begins with those of the first record that has any (a record without
// entries has none there and NULL arrays).
void free_table(kinofiles_file *files, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (files[i].n_entries) {
            free(files[i].e_uri);
            break;
        }
    }
    free(files);
}

// A table being built: its records, and the block of entry arrays as it
// grows. The arrays of the records lie in the block one after the other, in
// the order of the records; a record's pointers hold only while it is read
// (the block may move as it grows) and are set anew once the block stops
// moving. Unless it is released into the state record, it all goes away
// whole.
struct Building {
    kinofiles_file *files = nullptr;
    char *entries = nullptr;
    size_t slots = 0;  // taken in the block
    size_t room = 0;   // the block's size, in slots

    Building() = default;
    Building(const Building &) = delete;
    Building &operator=(const Building &) = delete;
    ~Building() {
        free(entries);
        free(files);
    }
};

bool is_t(char c) {
    return c == 't' || c == 'T';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "tt" (either letter in either case) followed by 5 to 10 digits.
int check_id(const char *imdb) {
    if (!imdb || !imdb[0]) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "imdb id required");
    const size_t len = strlen(imdb);
    if (len < kMinIdLen || len > kMaxIdLen || !is_t(imdb[0]))
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "imdb id must look like tt… (got '%s')",
                              imdb);
    bool digits = is_t(imdb[1]);
    for (size_t i = 2; digits && i < len; i++)
        digits = is_digit(imdb[i]);
    if (!digits) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "imdb id must be tt+digits");
    return KINOFILES_OK;
}

// The members of a file object and of a streaming entry, each with its two
// spellings in the order tried; read in one pass per object.
enum FileMember {
    kKey,
    kImdb,
    kParent,
    kFileName,
    kPath,
    kExtension,
    kSubLangs,
    kSubLangTitles,
    kCreated,
    kUpdated,
    kSize,
    kDuration,
    kSeason,
    kEpisode,
    kHdr,
    kHevc,
    kDolby,
    kSubCount,
    kAudio,
    kWidth,
    kHeight,
    kEntries,
    kFileMembers
};
constexpr kinofiles_spellings kFileSpellings[kFileMembers] = {
    {"key", "Key"},
    {"imDbID", "imdbID"},
    {"parentKey", "ParentKey"},
    {"fileName", "FileName"},
    {"path", "Path"},
    {"extension", "Extension"},
    {"subtitleLanguages", "SubtitleLanguages"},
    {"subtitleLanguageTitles", "SubtitleLanguageTitles"},
    {"created", "Created"},
    {"recordUpdated", "RecordUpdated"},
    {"size", "Size"},
    {"durationSeconds", "DurationSeconds"},
    {"season", "Season"},
    {"episode", "Episode"},
    {"isHDR", "IsHDR"},
    {"isHEVC", "IsHEVC"},
    {"isDolbyAtmos", "IsDolbyAtmos"},
    {"subtitleCount", "SubtitleCount"},
    {"audioChannelCount", "AudioChannelCount"},
    {"videoWidth", "VideoWidth"},
    {"videoHeight", "VideoHeight"},
    {"entries", "Entries"},
};
constexpr kinofiles_fields kFileFields = kinofiles_fields_of(kFileSpellings);

enum EntryMember { kUri, kUrl, kActive, kAccess, kEntryMembers };
constexpr kinofiles_spellings kEntrySpellings[kEntryMembers] = {
    {"uri", "Uri"}, {"url", "Url"}, {"isActive", "IsActive"}, {"accessSource", "AccessSource"}};
constexpr kinofiles_fields kEntryFields = kinofiles_fields_of(kEntrySpellings);

constexpr kinofiles_spellings kSourceSpellings[] = {{"contentSource", "ContentSource"}};
constexpr kinofiles_fields kSourceFields = kinofiles_fields_of(kSourceSpellings);

// A boolean flag: 1 or 0, or -1 when the answer does not report it.
int read_flag(yyjson_val *v) {
    int b = 0;
    return kinofiles_val_bool(v, &b) ? b : -1;
}

// A season or episode number: -1 when absent or below -1.
int read_number(yyjson_val *v) {
    int n = 0;
    return kinofiles_val_int(v, &n) && n >= -1 ? n : -1;
}

// The memos carry what the previous file, entry and access-source objects of
// the same answer looked like.
struct Memos {
    kinofiles_member_memo file;
    kinofiles_member_memo entry;
    kinofiles_member_memo source;
};

// The content source of an entry: an integer of either kind inside the
// "accessSource" object, cut to its low 32 bits; -1 for anything else.
int read_content_source(yyjson_val *src, kinofiles_member_memo *memo) {
    if (!yyjson_is_obj(src)) return -1;
    yyjson_val *v = nullptr;
    kinofiles_members_in(src, &kSourceFields, memo, &v);
    if (yyjson_is_uint(v)) return static_cast<int>(static_cast<uint32_t>(yyjson_get_uint(v)));
    if (yyjson_is_sint(v)) return static_cast<int>(static_cast<uint32_t>(yyjson_get_sint(v)));
    return -1;
}

// The object elements of an array (0 for anything but an array).
size_t count_objects(yyjson_val *arr) {
    size_t n = 0;
    yyjson_arr_iter it = yyjson_arr_iter_with(arr);
    while (yyjson_val *v = yyjson_arr_iter_next(&it))
        n += yyjson_is_obj(v);
    return n;
}

// What the records and entry arrays of the table being built take, and how
// much they may. The records are first charged for every element of the
// answer's array, which in the usual answer are all objects; only when the
// entries would pass the budget are the object elements counted (a pass of
// its own over the array, whose loads wait on memory the reading has not
// reached yet) and the charge settled to those alone.
struct Budget {
    size_t used;
    size_t limit;
    size_t entries;     // read so far
    yyjson_val *files;  // the array whose records are still charged per element, or NULL
};

// Charges the records for the object elements alone, once.
void settle(Budget *budget) {
    if (!budget->files) return;
    const size_t elements = yyjson_arr_size(budget->files);
    budget->used -= (elements - count_objects(budget->files)) * sizeof(kinofiles_file);
    budget->files = nullptr;
}

// The entry arrays of one record take, per slot, two texts and two ints.
constexpr size_t kSlot = 2 * sizeof(const char *) + 2 * sizeof(int);

// Room for `want` more slots in the block of entry arrays; false when memory
// runs out.
bool entry_room(Building *t, size_t want) {
    if (want <= t->room - t->slots) return true;
    if (want > SIZE_MAX / kSlot - t->slots) return false;
    size_t room = t->room ? t->room + t->room / 2 : 256;
    if (room - t->slots < want || room > SIZE_MAX / kSlot) room = t->slots + want;
    void *p = realloc(t->entries, room * kSlot);
    if (!p) return false;
    t->entries = static_cast<char *>(p);
    t->room = room;
    return true;
}

// The arrays of a record whose entries sit `at` slots into the block.
void place_entries(kinofiles_file *f, char *block, size_t at) {
    const size_t n = f->n_entries;
    f->e_uri = reinterpret_cast<const char **>(block + at * kSlot);
    f->e_url = f->e_uri + n;
    f->e_active = reinterpret_cast<int *>(f->e_url + n);
    f->e_src = f->e_active + n;
}

// The object elements of the file's entries array, in order, put in the
// table's block behind those of the records before (their pointers are set
// once the table is complete). The budget counts a slot for every element,
// unless that would pass it: then for every object element only, which must
// keep within it; either way it keeps the charge of the object elements
// alone once they are read. 0, or the result code with the message set:
// memory ran out or the budget would be passed.
int read_entries(kinofiles_file *f, yyjson_val *entries, Memos *memos, Budget *budget,
                 Building *t) {
    f->e_uri = f->e_url = nullptr;
    f->e_active = f->e_src = nullptr;
    f->n_entries = 0;
    const size_t elements = yyjson_arr_size(entries);  // 0 for anything but an array
    if (elements == 0) return 0;
    size_t room = (budget->limit - budget->used) / kSlot;
    size_t cap = elements;
    if (cap > room && budget->files) {
        settle(budget);
        room = (budget->limit - budget->used) / kSlot;
    }
    if (cap > room) {
        cap = count_objects(entries);
        if (cap > room) {
            return kinofiles_over_limit("getfiles", budget->entries + cap, "entries",
                                        budget->used + cap * kSlot, budget->limit);
        }
    }
    budget->used += cap * kSlot;
    // Laid out as if every element were an object (as in the usual answer),
    // then fitted to those that are.
    if (!entry_room(t, cap)) return kinofiles_oom("indexing files");
    f->n_entries = cap;
    place_entries(f, t->entries, t->slots);
    size_t n = 0;
    yyjson_arr_iter it = yyjson_arr_iter_with(entries);
    while (yyjson_val *e = yyjson_arr_iter_next(&it)) {
        if (!yyjson_is_obj(e)) continue;
        yyjson_val *m[kEntryMembers];
        kinofiles_members_in(e, &kEntryFields, &memos->entry, m);
        kinofiles_val_str(m[kUri], &f->e_uri[n]);
        kinofiles_val_str(m[kUrl], &f->e_url[n]);
        kinofiles_val_bool(m[kActive], &f->e_active[n]);
        f->e_src[n] = read_content_source(m[kAccess], &memos->source);
        n++;
    }
    if (n < cap) {
        const char **url = f->e_url;
        const int *active = f->e_active;
        const int *src = f->e_src;
        f->n_entries = n;
        if (n == 0) {
            f->e_uri = f->e_url = nullptr;
            f->e_active = f->e_src = nullptr;
        } else {
            // Each array moves down over parts of those before it, which
            // have moved already.
            place_entries(f, t->entries, t->slots);
            memmove(f->e_url, url, n * sizeof *url);
            memmove(f->e_active, active, n * sizeof *active);
            memmove(f->e_src, src, n * sizeof *src);
        }
    }
    t->slots += n;
    budget->entries += n;
    budget->used -= (cap - n) * kSlot;  // the block keeps the object entries alone
    return 0;
}

int read_file(kinofiles_file *f, yyjson_val *obj, Memos *memos, Budget *budget, Building *t) {
    yyjson_val *m[kFileMembers];
    kinofiles_members_in(obj, &kFileFields, &memos->file, m);
    kinofiles_val_str(m[kKey], &f->key);
    kinofiles_val_str(m[kImdb], &f->imdb);
    kinofiles_val_str(m[kParent], &f->parent);
    kinofiles_val_str(m[kFileName], &f->filename);
    kinofiles_val_str(m[kPath], &f->path);
    kinofiles_val_str(m[kExtension], &f->extension);
    kinofiles_val_str(m[kSubLangs], &f->sub_langs);
    kinofiles_val_str(m[kSubLangTitles], &f->sub_lang_titles);
    kinofiles_val_str(m[kCreated], &f->created);
    kinofiles_val_str(m[kUpdated], &f->updated);
    kinofiles_val_ll(m[kSize], &f->size);
    kinofiles_val_ll(m[kDuration], &f->duration);
    f->season = read_number(m[kSeason]);
    f->episode = read_number(m[kEpisode]);
    f->is_hdr = read_flag(m[kHdr]);
    f->is_hevc = read_flag(m[kHevc]);
    f->is_dolby = read_flag(m[kDolby]);
    // The conversions store 0 when a count is absent.
    kinofiles_val_int(m[kSubCount], &f->sub_count);
    kinofiles_val_int(m[kAudio], &f->audio);
    kinofiles_val_int(m[kWidth], &f->w);
    kinofiles_val_int(m[kHeight], &f->h);
    f->obj = obj;
    return read_entries(f, m[kEntries], memos, budget, t);
}

// Indexes the array of a fetched document and installs table, document and
// key, unless the table changed since `changes` was noted; on failure the
// cached table stays and the document is dropped.
int install(kinofiles_doc_ptr doc, const char *key, unsigned changes) {
    if (g_sf.files.head.changes != changes) return kinofiles_reentered();
    if (const int rc =
            kinofiles_files_index(yyjson_doc_get_root(doc.get()), kinofiles_table_limit(doc.get())))
        return rc;
    g_sf.files.head.doc = doc.release();
    snprintf(g_sf.files.key, sizeof g_sf.files.key, "%s", key);
    g_sf.err[0] = '\0';
    return KINOFILES_OK;
}

}  // namespace

const kinofiles_fields &kinofiles_file_fields(void) {
    return kFileFields;
}

// ---- table ------------------------------------------------------------------

int kinofiles_files_index(yyjson_val *arr, size_t limit) {
    const size_t elements = yyjson_arr_size(arr);  // 0 for NULL or a non-array
    if (elements == 0) return 0;
    // The table is charged for its object elements alone (the others never
    // become records). While a record for every element fits, it gets those
    // and the charge is settled only if the entries need it (see Budget);
    // otherwise the object elements are counted before anything is
    // allocated.
    size_t cap = elements;
    Budget budget = {0, limit, 0, arr};
    if (elements > limit / sizeof(kinofiles_file)) {
        const size_t objects = count_objects(arr);
        cap = objects ? objects : 1;
        if (cap > limit / sizeof(kinofiles_file)) {
            return kinofiles_over_limit("getfiles", objects, "files",
                                        objects * sizeof(kinofiles_file), limit);
        }
        budget.files = nullptr;
    }
    budget.used = cap * sizeof(kinofiles_file);
    Building t;
    // Every field of a record is set as it is read.
    t.files = static_cast<kinofiles_file *>(malloc(cap * sizeof(kinofiles_file)));
    if (!t.files) return kinofiles_oom("indexing files");

    size_t n = 0;
    Memos memos{};
    yyjson_arr_iter it = yyjson_arr_iter_with(arr);
    while (yyjson_val *el = yyjson_arr_iter_next(&it)) {
        if (!yyjson_is_obj(el)) continue;
        if (const int rc = read_file(&t.files[n], el, &memos, &budget, &t)) return rc;
        n++;
    }
    // Records laid out for elements that were not objects are given back.
    const size_t kept = n ? n : 1;
    if (kept < cap) {
        if (void *p = realloc(t.files, kept * sizeof(kinofiles_file)))
            t.files = static_cast<kinofiles_file *>(p);
    }
    // The block gives back what it did not use (all of it when no entry
    // array had an object) and stops moving: the records get their arrays'
    // places in it.
    if (t.slots == 0) {
        free(t.entries);
        t.entries = nullptr;
    } else if (t.slots < t.room) {
        if (void *p = realloc(t.entries, t.slots * kSlot)) t.entries = static_cast<char *>(p);
    }
    if (t.entries) {
        size_t at = 0;
        for (size_t i = 0; i < n; i++) {
            if (t.files[i].n_entries == 0) continue;
            place_entries(&t.files[i], t.entries, at);
            at += t.files[i].n_entries;
        }
    }

    kinofiles_files_free();
    g_sf.files.table = std::exchange(t.files, nullptr);
    t.entries = nullptr;
    g_sf.files.n = n;
    kinofiles_cache_filled(&g_sf.files.head, KINOFILES_FILES_TTL);
    return 0;
}

void kinofiles_files_free(kinofiles_files_cache *c) {
    if (c->table) free_table(c->table, c->n);
    c->table = nullptr;
    c->n = 0;
    kinofiles_cache_release(&c->head);
}

// ---- lookups ----------------------------------------------------------------

int kinofiles_files_fetch(const char *imdb, int season, int episode) {
    if (const int rc = kinofiles_need_transport()) return rc;
    if (const int rc = check_id(imdb)) return rc;

    kinofiles_heap<char> id(kinofiles_url_encode(imdb));
    if (!id) return kinofiles_oom(nullptr);
    // A season or episode below 0 is sent as an empty value, and only when
    // the other one is given.
    char tail[kTailCap] = "";
    if (season >= 0 || episode >= 0) {
        char s[32] = "";
        char e[32] = "";
        if (season >= 0) snprintf(s, sizeof s, "%d", season);
        if (episode >= 0) snprintf(e, sizeof e, "%d", episode);
        const int n = snprintf(tail, sizeof tail, "&s=%s&e=%s", s, e);
        if (n < 0 || static_cast<size_t>(n) >= sizeof tail) return kinofiles_oom(nullptr);
    }
    kinofiles_heap<char> url(
        kinofiles_url("%s/api/finder/getfiles?id=%s%s", g_sf.host, id.get(), tail));
    if (!url) return kinofiles_oom(nullptr);
    char key[sizeof g_sf.files.key];
    const bool whole_title = season < 0 && episode < 0;
    const int kn = whole_title ? snprintf(key, sizeof key, "files|%s|-1|-1", imdb)
                               : snprintf(key, sizeof key, "files|%s|%d|%d", imdb, season, episode);
    if (kn < 0 || static_cast<size_t>(kn) >= sizeof key) {  // an id of 12 characters always fits
        return kinofiles_oom(nullptr);
    }

    const kinofiles_call call{url.get(), false, nullptr, 0, nullptr};
    const unsigned changes = g_sf.files.head.changes;
    kinofiles_doc_ptr doc;
    if (const int rc = kinofiles_fetch_array(&call, &kByIdRules, &doc)) return rc;
    return install(std::move(doc), key, changes);
}

int kinofiles_get_by_keys(const char **keys, size_t n) {
    kinofiles_getter_begin();
    if (const int rc = kinofiles_need_transport()) return rc;
    if (!keys || n == 0) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "keys required");
    // Every key is looked at before the count, so an empty one is named even
    // in a list that is too long.
    for (size_t i = 0; i < n; i++) {
        if (!keys[i] || !keys[i][0])
            return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "keys[%zu] empty", i);
        if (!kinofiles_utf8_valid(keys[i]))
            return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "keys[%zu] is not valid UTF-8", i);
    }
    if (n > kMaxKeys) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "too many keys (max 4096)");

    kinofiles_heap<char> body;
    size_t body_len = 0;
    {
        kinofiles_mut_doc_ptr mdoc(yyjson_mut_doc_new(nullptr));
        yyjson_mut_val *arr = mdoc ? yyjson_mut_arr(mdoc.get()) : nullptr;
        if (!arr) return kinofiles_oom(nullptr);
        yyjson_mut_doc_set_root(mdoc.get(), arr);
        for (size_t i = 0; i < n; i++) {
            if (!yyjson_mut_arr_add_strcpy(mdoc.get(), arr, keys[i])) return kinofiles_oom(nullptr);
        }
        body.reset(yyjson_mut_write_opts(mdoc.get(), 0, nullptr, &body_len, nullptr));
    }
    if (!body) return kinofiles_oom("serializing keys");
    kinofiles_heap<char> url(kinofiles_url("%s/api/finder/getfiles", g_sf.host));
    if (!url) return kinofiles_oom(nullptr);

    const kinofiles_call call{url.get(), true, body.get(), body_len, "application/json"};
    const unsigned changes = g_sf.files.head.changes;
    kinofiles_doc_ptr doc;
    if (const int rc = kinofiles_fetch_array(&call, &kByKeysRules, &doc)) return rc;
    char key[sizeof g_sf.files.key];
    snprintf(key, sizeof key, "keys|%zu", n);  // at most "keys|4096"
    return install(std::move(doc), key, changes);
}

int kinofiles_get_by_imdb(const char *imdb_id, int season, int episode) {
    kinofiles_getter_begin();
    // A key too long for the cached key's buffer is never the key of a cached table.
    kinofiles_kind_match key(g_sf.files.key);
    key.add("files|").add(imdb_id).add("|").add(season).add("|").add(episode);
    if (key.same() && kinofiles_cache_fresh(g_sf.files.head)) {
        g_sf.err[0] = '\0';
        return KINOFILES_OK;
    }
    return kinofiles_files_fetch(imdb_id, season, episode);
}

// ---- records and their texts ----------------------------------------------

// The record at index i, or NULL when i or the table is not valid.
const kinofiles_file *kinofiles_file_at(int i) {
    if (i < 0 || !g_sf.files.head.valid || !g_sf.files.table ||
        static_cast<size_t>(i) >= g_sf.files.n)
        return nullptr;
    return &g_sf.files.table[i];
}

namespace {

// Looks up a title and tells whether any file has a streaming entry: 1 yes,
// 0 no (or 404, or no files), -1 after a transport failure, any other failing
// result code unchanged.
int playable(const char *imdb, int season, int episode) {
    const int rc = kinofiles_get_by_imdb(imdb, season, episode);
    // 1 means playable, so a failed request must not come back as its own code.
    if (rc == KINOFILES_ERR_TRANSPORT) return -1;
    if (rc == KINOFILES_ERR_EMPTY || rc == KINOFILES_ERR_NOT_FOUND) return 0;
    if (rc != KINOFILES_OK) return rc;
    const int n = kinofiles_count();
    for (int i = 0; i < n; i++) {
        if (g_sf.files.table[i].n_entries > 0) return 1;
    }
    return 0;
}

}  // namespace

const char *kinofiles_file_json(int i) {
    const kinofiles_file *f = kinofiles_file_at(i);
    if (!f || !f->obj) return nullptr;
    kinofiles_mut_doc_ptr mdoc(yyjson_mut_doc_new(nullptr));
    if (!mdoc) return nullptr;
    yyjson_mut_val *copy = yyjson_val_mut_copy(mdoc.get(), f->obj);
    if (!copy) return nullptr;
    yyjson_mut_doc_set_root(mdoc.get(), copy);
    size_t len = 0;
    kinofiles_heap<char> text(yyjson_mut_write_opts(mdoc.get(), 0, nullptr, &len, nullptr));
    // A text cut to fit would no longer be JSON: one that does not fit whole
    // is not handed out at all.
    if (!text || len >= sizeof s_json) return nullptr;
    memcpy(s_json, text.get(), len);
    s_json[len] = '\0';
    return s_json;
}

int kinofiles_is_playable(const char *imdb_id) {
    return playable(imdb_id, -1, -1);
}

int kinofiles_is_playable_se(const char *imdb_id, int season, int episode) {
    return playable(imdb_id, season, episode);
}
