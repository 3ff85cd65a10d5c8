// The file catalogue: file records, lookup by IMDb id and by keys, the cached
// lookup, the reads behind the accessors, a file's JSON text and the
// playability test.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "kinofiles_internal.h"

namespace {

constexpr size_t kMinIdLen = 7;   // "tt" and 5 digits
constexpr size_t kMaxIdLen = 12;  // "tt" and 10 digits
constexpr size_t kMaxKeys = 4096;
constexpr size_t kTailCap = 96;
constexpr size_t kJsonCap = 16384;

// The text kinofiles_files_json hands out; every call overwrites it.
char s_json[kJsonCap];

constexpr kinofiles_array_rules kByIdRules = {
    "no files for this id (HTTP 404)", nullptr, "getfiles: invalid JSON",
    "getfiles: root is not an array", "getfiles: no files (empty array)"};

constexpr kinofiles_array_rules kByKeysRules = {
    "no files for these keys (HTTP 404)", "getfiles POST: HTTP 405 (server is GET-only, SPEC D3)",
    "getfiles: invalid JSON", "getfiles: root is not an array", "getfiles: no files (empty array)"};

// A record's values and entry arrays share one heap block, which begins with
// the copy of its file object (`obj`).
void free_record(kinofiles_file *f) {
    free(f->obj);
    f->obj = nullptr;
    f->e_uri = nullptr;
    f->e_url = nullptr;
    f->e_active = nullptr;
    f->e_src = nullptr;
    f->n_entries = 0;
}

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

// The entry arrays of a record take, per slot, two texts and two ints.
constexpr size_t kSlot = 2 * sizeof(const char *) + 2 * sizeof(int);

// Fills f from the file object obj (its members in m, `entries` object
// entries among them) in one block: a copy of the object's values, so that
// they outlive the memory they were read in (the values of a container
// reach their children by offsets, and texts point into the body, so a
// value and everything in it move as one run of bytes), then the four entry
// arrays. False when memory runs out (nothing then allocated).
bool keep_file(kinofiles_file *f, yyjson_val *obj, yyjson_val *const *m, size_t entries,
               Memos *memos) {
    const size_t span = static_cast<size_t>(reinterpret_cast<char *>(unsafe_yyjson_get_next(obj)) -
                                            reinterpret_cast<char *>(obj));
    char *block = static_cast<char *>(malloc(span + entries * kSlot));
    if (!block) return false;
    memcpy(block, obj, span);
    f->obj = reinterpret_cast<yyjson_val *>(block);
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
    f->n_entries = entries;
    if (entries == 0) return true;
    f->e_uri = reinterpret_cast<const char **>(block + span);
    f->e_url = f->e_uri + entries;
    f->e_active = reinterpret_cast<int *>(f->e_url + entries);
    f->e_src = f->e_active + entries;
    size_t n = 0;
    yyjson_arr_iter it = yyjson_arr_iter_with(m[kEntries]);
    while (yyjson_val *e = yyjson_arr_iter_next(&it)) {
        if (!yyjson_is_obj(e)) continue;
        yyjson_val *em[kEntryMembers];
        kinofiles_members_in(e, &kEntryFields, &memos->entry, em);
        kinofiles_val_str(em[kUri], &f->e_uri[n]);
        kinofiles_val_str(em[kUrl], &f->e_url[n]);
        kinofiles_val_bool(em[kActive], &f->e_active[n]);
        f->e_src[n] = read_content_source(em[kAccess], &memos->source);
        n++;
    }
    return true;
}

// The files of an answer as its elements come: a record for every object
// element, grown by doubling. What the table may take is decided once the
// count of elements is known, as if every record and entry array had been
// counted first: a record for every element, unless that would pass the
// limit, then for every object element only, which must keep within it;
// then, file by file in order, a slot for every element of its entries
// array, unless that would pass what is left, then for every object element
// only, which must keep within it. While the elements come, a file whose
// records and entry arrays would pass the limit even counted at their
// fewest stops the building (the answer is then refused in any case), and so
// does a want of memory; only the counts go on, so that the refusal names
// them.
struct FilesBuilt {
    kinofiles_file *files = nullptr;
    size_t n = 0;
    size_t cap = 0;
    size_t limit = SIZE_MAX;
    size_t elements = 0;
    size_t objects = 0;        // object elements, kept or not
    size_t entry_objects = 0;  // object entries of the records kept
    size_t entry_slots = 0;    // elements of their entries arrays
    bool stopped = false;
    bool table_oom = false;  // the records could not grow
    bool block_oom = false;  // the block of the file it stopped at could not be had
    size_t stop_slots = 0;   // that file's entries elements, and its object entries
    size_t stop_objects = 0;
    Memos memos{};

    FilesBuilt() = default;
    FilesBuilt(const FilesBuilt &) = delete;
    FilesBuilt &operator=(const FilesBuilt &) = delete;
    ~FilesBuilt() {
        if (!files) return;
        for (size_t i = 0; i < n; i++)
            free_record(&files[i]);
        free(files);
    }

    int add(yyjson_val *el, size_t expected) {
        elements++;
        if (!yyjson_is_obj(el)) return 0;
        objects++;
        if (stopped) return 0;
        yyjson_val *m[kFileMembers];
        kinofiles_members_in(el, &kFileFields, &memos.file, m);
        const size_t slots = yyjson_arr_size(m[kEntries]);  // 0 for anything but an array
        const size_t entries = slots ? count_objects(m[kEntries]) : 0;
        if (!within_fewest(entries)) return stop(slots, entries, false);
        if (n == cap && !grow(expected)) {
            table_oom = true;
            return stop(0, 0, false);
        }
        kinofiles_file *f = &files[n];
        memset(f, 0, sizeof *f);
        if (!keep_file(f, el, m, entries, &memos)) return stop(slots, entries, true);
        n++;
        entry_objects += entries;
        entry_slots += slots;
        return 0;
    }

    // Whether the records of the objects so far and the object entries of
    // the files kept and of one more with `entries` keep within the limit.
    bool within_fewest(size_t entries) const {
        if (objects > limit / sizeof(kinofiles_file)) return false;
        const size_t rest = limit - objects * sizeof(kinofiles_file);
        return entry_objects + entries <= rest / kSlot;
    }

    int stop(size_t slots, size_t entries, bool oom) {
        stopped = true;
        block_oom = oom;
        stop_slots = slots;
        stop_objects = entries;
        return 0;
    }

    bool grow(size_t expected) {
        const size_t most = limit / sizeof(kinofiles_file);
        size_t want = cap ? 2 * cap : (expected ? expected : 16);
        if (want > most) want = most;
        if (want <= cap) want = cap + 1;
        void *p = realloc(files, want * sizeof(kinofiles_file));
        if (!p) return false;
        files = static_cast<kinofiles_file *>(p);
        cap = want;
        return true;
    }

    // Takes a slot of `slots` elements (`entries` objects) from what is left
    // of the limit, as described above; false, the message set, when even
    // the objects do not fit.
    bool take(size_t slots, size_t entries, size_t *used, size_t *before) const {
        size_t want = slots;
        if (want > (limit - *used) / kSlot) {
            want = entries;
            if (want > (limit - *used) / kSlot) {
                kinofiles_over_limit("getfiles", *before + want, "entries", *used + want * kSlot,
                                     limit);
                return false;
            }
        }
        *used += want * kSlot;
        *before += entries;
        return true;
    }

    // 0 when the table is complete; -1 when memory ran out, or
    // KINOFILES_OVER_LIMIT (message set) when it would pass the limit.
    int finish() {
        size_t records = elements;
        if (records > limit / sizeof(kinofiles_file)) {
            records = objects ? objects : 1;
            if (records > limit / sizeof(kinofiles_file)) {
                kinofiles_over_limit("getfiles", objects, "files", objects * sizeof(kinofiles_file),
                                     limit);
                return KINOFILES_OVER_LIMIT;
            }
        }
        if (table_oom) return -1;
        size_t used = records * sizeof(kinofiles_file);
        if (stopped || entry_slots > (limit - used) / kSlot) {
            // Some file may have been held to its object entries: each is
            // counted again in order.
            size_t before = 0;
            kinofiles_member_memo memo{};
            for (size_t i = 0; i < n; i++) {
                yyjson_val *m[kFileMembers];
                kinofiles_members_in(files[i].obj, &kFileFields, &memo, m);
                if (!take(yyjson_arr_size(m[kEntries]), files[i].n_entries, &used, &before))
                    return KINOFILES_OVER_LIMIT;
            }
            if (stopped && !take(stop_slots, stop_objects, &used, &before))
                return KINOFILES_OVER_LIMIT;
            if (stopped) return -1;  // a want of memory: a file past the limit fails above
        }
        // The table gives back what it did not use, and has a slot even when
        // no element was an object.
        const size_t keep = n ? n : 1;
        if (keep != cap) {
            void *p = realloc(files, keep * sizeof(kinofiles_file));
            if (p) {
                files = static_cast<kinofiles_file *>(p);
                if (keep > cap) memset(files + cap, 0, (keep - cap) * sizeof(kinofiles_file));
                cap = keep;
            } else if (keep > cap) {
                return -1;
            }
        }
        return 0;
    }

    // Installs the table in place of the one held (the caller installs the
    // texts right after).
    void install() {
        kinofiles_files_free();
        g_sf.files.table = std::exchange(files, nullptr);
        g_sf.files.n = n;
        kinofiles_cache_filled(&g_sf.files.head, KINOFILES_FILES_TTL);
    }
};

// Fetches an answer, reading its files as its elements come, and installs
// table, texts and key, unless the table changed meanwhile; on failure the
// table held stays.
int fetch_files(const kinofiles_call *call, const kinofiles_array_rules *rules, const char *key) {
    const unsigned changes = g_sf.files.head.changes;
    kinofiles_doc_ptr texts;
    FilesBuilt built;
    const int rc = kinofiles_fetch_each(
        call, rules, [&built](yyjson_val *el, size_t expected) { return built.add(el, expected); },
        &texts, &built.limit);
    if (rc) return rc;
    if (g_sf.files.head.changes != changes) return kinofiles_reentered();
    const int built_rc = built.finish();
    if (built_rc == KINOFILES_OVER_LIMIT) return KINOFILES_ERR_PARSE;
    if (built_rc != 0) return kinofiles_oom("indexing files");
    built.install();
    g_sf.files.head.doc = texts.release();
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
    if (yyjson_arr_size(arr) == 0) return 0;  // 0 for NULL or a non-array
    FilesBuilt built;
    built.limit = limit;
    const size_t expected = yyjson_arr_size(arr);
    yyjson_arr_iter it = yyjson_arr_iter_with(arr);
    while (yyjson_val *el = yyjson_arr_iter_next(&it))
        built.add(el, expected);
    if (const int rc = built.finish()) return rc;
    built.install();
    return 0;
}

void kinofiles_files_free(void) {
    if (g_sf.files.table) {
        for (size_t i = 0; i < g_sf.files.n; i++)
            free_record(&g_sf.files.table[i]);
        free(g_sf.files.table);
    }
    g_sf.files.table = nullptr;
    g_sf.files.n = 0;
    kinofiles_cache_release(&g_sf.files.head);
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
    return fetch_files(&call, &kByIdRules, key);
}

int kinofiles_files_fetch_keys(const char **keys, size_t n) {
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
    char key[sizeof g_sf.files.key];
    snprintf(key, sizeof key, "keys|%zu", n);  // at most "keys|4096"
    return fetch_files(&call, &kByKeysRules, key);
}

int kinofiles_files_get(const char *imdb, int season, int episode) {
    kinofiles_getter_begin();
    // A key too long for the held key's buffer is never the key of a table held.
    kinofiles_kind_match key(g_sf.files.key);
    key.add("files|").add(imdb).add("|").add(season).add("|").add(episode);
    if (key.same() && kinofiles_cache_fresh(g_sf.files.head)) {
        g_sf.err[0] = '\0';
        return KINOFILES_OK;
    }
    return kinofiles_files_fetch(imdb, season, episode);
}

// ---- reads ------------------------------------------------------------------

int kinofiles_files_count(void) {
    if (!g_sf.files.head.valid || !g_sf.files.table) return 0;
    return g_sf.files.n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(g_sf.files.n);
}

const kinofiles_file *kinofiles_files_at(int i) {
    if (i < 0 || !g_sf.files.head.valid || !g_sf.files.table ||
        static_cast<size_t>(i) >= g_sf.files.n)
        return nullptr;
    return &g_sf.files.table[i];
}

const kinofiles_file *kinofiles_files_entry_at(int i, int e) {
    const kinofiles_file *f = kinofiles_files_at(i);
    if (!f || e < 0 || static_cast<size_t>(e) >= f->n_entries) return nullptr;
    return f;
}

const char *kinofiles_files_json(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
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

int kinofiles_files_playable(const char *imdb, int season, int episode) {
    const int rc = kinofiles_files_get(imdb, season, episode);
    // 1 means playable, so a failed request must not come back as its own code.
    if (rc == KINOFILES_ERR_TRANSPORT) return -1;
    if (rc == KINOFILES_ERR_EMPTY || rc == KINOFILES_ERR_NOT_FOUND) return 0;
    if (rc != KINOFILES_OK) return rc;
    const int n = kinofiles_files_count();
    for (int i = 0; i < n; i++) {
        if (g_sf.files.table[i].n_entries > 0) return 1;
    }
    return 0;
}
