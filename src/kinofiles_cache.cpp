// The cache controls (kinofiles_cache_*) over the table of the three cached
// families. A family joins the cache with its record in the state record, its
// free routine and a line in kFamilies.
#include <string.h>

#include "kinofiles_files.h"
#include "kinofiles_kv.h"
#include "kinofiles_sessions.h"

namespace {

// A cached family as the cache controls see it.
struct Family {
    const char *name; /* the selector of kinofiles_cache_invalidate and _has */
    kinofiles_cache_head *head;
    const char *key; /* the key the answer was filled under */
    void (*free)(void);
};

// The families, in the order kinofiles_cache_clear frees them.
const Family kFamilies[3] = {
    {"files", &g_sf.files.head, g_sf.files.key, [] { kinofiles_files_free(&g_sf.files); }},
    {"kv", &g_sf.kv.head, g_sf.kv.kind, [] { kinofiles_kv_free(&g_sf.kv); }},
    {"sessions", &g_sf.sess.head, g_sf.sess.key, [] { kinofiles_sessions_free(&g_sf.sess); }},
};

// The family a selector names (compared case-sensitively), or NULL.
const Family *family_of(const char *what) {
    for (const Family &f : kFamilies) {
        if (strcmp(what, f.name) == 0) return &f;
    }
    return nullptr;
}

bool is_all(const char *what) {
    return strcmp(what, "*") == 0;
}

}  // namespace

void kinofiles_cache_set_ttl(int files_s, int kv_s, int sessions_s) {
    const int ttl[3] = {files_s, kv_s, sessions_s};  // in the order of the families
    for (size_t i = 0; i < 3; i++) {
        if (ttl[i] > 0) kFamilies[i].head->ttl = ttl[i];
    }
}

void kinofiles_cache_clear(void) {
    for (const Family &f : kFamilies)
        f.free();
}

int kinofiles_cache_invalidate(const char *what, const char *key) {
    if (!what) return KINOFILES_ERR_INVALID_ARG;
    if (is_all(what)) {
        kinofiles_cache_clear();
        return KINOFILES_OK;
    }
    const Family *f = family_of(what);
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
        for (const Family &f : kFamilies)
            has = has || f.head->valid == 1;
    } else {
        const Family *f = family_of(what);
        if (!f) return KINOFILES_ERR_INVALID_ARG;
        has = kinofiles_cache_fresh(*f->head);
    }
    if (out_has) *out_has = has ? 1 : 0;
    return KINOFILES_OK;
}
