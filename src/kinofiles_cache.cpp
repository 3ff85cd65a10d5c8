// What the three cached families share: the fill, the part of every free
// routine that is the same, the table of families that the cache controls
// (exported here) walk, and the controls themselves. A family joins the cache
// with its record in the state record, its free routine and a line in
// kinofiles_cache_families.
#include <string.h>

#include "kinofiles_internal.h"

const kinofiles_cache_family kinofiles_cache_families[3] = {
    {"files", &g_sf.files.head, g_sf.files.key, kinofiles_files_free},
    {"kv", &g_sf.kv.head, g_sf.kv.kind, kinofiles_kv_free},
    {"sessions", &g_sf.sess.head, g_sf.sess.key, kinofiles_sessions_free},
};

const kinofiles_cache_family *kinofiles_cache_family_of(const char *what) {
    for (const kinofiles_cache_family &f : kinofiles_cache_families) {
        if (strcmp(what, f.name) == 0) return &f;
    }
    return nullptr;
}

void kinofiles_cache_filled(kinofiles_cache_head *h, int default_ttl) {
    h->valid = 1;
    if (h->ttl <= 0) h->ttl = default_ttl;
    h->at = time(nullptr);
}

void kinofiles_cache_release(kinofiles_cache_head *h) {
    h->changes++;
    yyjson_doc_free(h->doc);
    h->doc = nullptr;
    h->valid = 0;
}

// ---- the controls -----------------------------------------------------------

namespace {

bool is_all(const char *what) {
    return strcmp(what, "*") == 0;
}

}  // namespace

void kinofiles_cache_set_ttl(int files_s, int kv_s, int sessions_s) {
    const int ttl[3] = {files_s, kv_s, sessions_s};  // in the order of the families
    for (size_t i = 0; i < 3; i++) {
        if (ttl[i] > 0) kinofiles_cache_families[i].head->ttl = ttl[i];
    }
}

void kinofiles_cache_clear(void) {
    for (const kinofiles_cache_family &f : kinofiles_cache_families)
        f.free();
}

int kinofiles_cache_invalidate(const char *what, const char *key) {
    if (!what) return KINOFILES_ERR_INVALID_ARG;
    if (is_all(what)) {
        kinofiles_cache_clear();
        return KINOFILES_OK;
    }
    const kinofiles_cache_family *f = kinofiles_cache_family_of(what);
    if (!f) return KINOFILES_ERR_INVALID_ARG;
    // No key selects whatever the family holds; a key only the answer filled under it.
    if (!key || !key[0] || strcmp(key, f->key) == 0) f->free();
    return KINOFILES_OK;
}

int kinofiles_cache_has(const char *what, const char *key, int *out_has) {
    (void)key;  // accepted for symmetry with kinofiles_cache_invalidate
    if (out_has) *out_has = 0;
    if (!what) return KINOFILES_ERR_INVALID_ARG;
    bool has = false;
    if (is_all(what)) {
        // Any valid answer, fresh or not.
        for (const kinofiles_cache_family &f : kinofiles_cache_families)
            has = has || f.head->valid == 1;
    } else {
        const kinofiles_cache_family *f = kinofiles_cache_family_of(what);
        if (!f) return KINOFILES_ERR_INVALID_ARG;
        has = kinofiles_cache_fresh(*f->head);
    }
    if (out_has) *out_has = has ? 1 : 0;
    return KINOFILES_OK;
}
