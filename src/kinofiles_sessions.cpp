// Playback sessions read by id.
#include <stdio.h>
#include <string.h>

#include "kinofiles_internal.h"

namespace {

using SessKey = char[sizeof g_sf.sess.key];

constexpr kinofiles_array_rules kRules = {
    nullptr,                                               // 404 is a plain "HTTP 404"
    "sessions: HTTP 405 (GET is not allowed, POST-only)",  // the endpoint only takes POST
    "sessions: invalid JSON",
    "sessions: root is not an array",
    nullptr,  // an empty array is a valid, empty table
};

// The members of a session row, read in one pass.
enum SessionMember { kId, kCreated, kValue, kSessionMembers };
constexpr kinofiles_spellings kSessionSpellings[kSessionMembers] = {
    {"id", "Id"}, {"created", "Created"}, {"value", "Value"}};
constexpr kinofiles_fields kSessionFields = kinofiles_fields_of(kSessionSpellings);

// The cache key of an ids text: "sess|" and the ids. False when it does not
// fit the key buffer whole: a cut key could equally belong to other ids, so
// such a key never answers from the cache.
bool session_key(const char *ids, SessKey &key) {
    return kinofiles_text(key, sizeof key).add("sess|").add(ids).whole();
}

}  // namespace

int kinofiles_sessions_get(const char *ids) {
    kinofiles_getter_begin();
    SessKey key;
    const bool whole = session_key(ids, key);
    if (whole && kinofiles_cache_hit(g_sf.sess.head, g_sf.sess.key, key)) {
        g_sf.err[0] = '\0';
        return KINOFILES_OK;
    }
    return kinofiles_sessions_fetch(ids);
}

int kinofiles_sessions_fetch(const char *ids) {
    if (const int rc = kinofiles_need_transport()) return rc;
    if (!ids || !ids[0]) return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "session ids required");
    kinofiles_heap<char> url(kinofiles_url("%s/api/AAA/GetPlaybackSessions", g_sf.host));
    if (!url) return kinofiles_oom(nullptr);
    // The ids travel as they are: the back end gives them their meaning.
    const kinofiles_call call{url.get(), true, ids, strlen(ids), "text/plain"};
    const unsigned changes = g_sf.sess.head.changes;
    kinofiles_doc_ptr doc;
    if (const int rc = kinofiles_fetch_array(&call, &kRules, &doc)) return rc;
    if (g_sf.sess.head.changes != changes) return kinofiles_reentered();

    yyjson_val *root = yyjson_doc_get_root(doc.get());
    // A record for every element, unless that would pass the limit of the
    // answer: then for every object element only (the others are no rows),
    // counted before the table is taken, and those must keep within it.
    size_t n = yyjson_arr_size(root);
    const size_t limit = kinofiles_table_limit(doc.get());
    if (n > limit / sizeof(kinofiles_session)) {
        n = 0;
        yyjson_arr_iter objects = yyjson_arr_iter_with(root);
        while (yyjson_val *v = yyjson_arr_iter_next(&objects))
            n += yyjson_is_obj(v);
        if ((n ? n : 1) > limit / sizeof(kinofiles_session))
            return kinofiles_over_limit("sessions", n, "sessions", n * sizeof(kinofiles_session),
                                        limit);
    }
    kinofiles_heap<kinofiles_session> table(
        static_cast<kinofiles_session *>(calloc(n ? n : 1, sizeof(kinofiles_session))));
    if (!table) return kinofiles_oom("sessions");
    size_t count = 0;
    kinofiles_member_memo memo{};
    yyjson_arr_iter it = yyjson_arr_iter_with(root);
    while (yyjson_val *v = yyjson_arr_iter_next(&it)) {
        if (!yyjson_is_obj(v)) continue;  // only objects are rows; others take no index
        kinofiles_session &s = table.get()[count++];
        yyjson_val *m[kSessionMembers];
        kinofiles_members_in(v, &kSessionFields, &memo, m);
        kinofiles_val_str(m[kId], &s.id);
        kinofiles_val_str(m[kCreated], &s.created);
        kinofiles_val_str(m[kValue], &s.value);
    }

    kinofiles_sessions_free();
    g_sf.sess.head.doc = doc.release();
    g_sf.sess.table = table.release();
    g_sf.sess.n = count;
    kinofiles_cache_filled(&g_sf.sess.head, KINOFILES_SESS_TTL);
    // An empty stored key matches no getter key: ids too long for the key
    // buffer are fetched anew every time.
    if (!session_key(ids, g_sf.sess.key)) g_sf.sess.key[0] = '\0';
    g_sf.err[0] = '\0';
    return KINOFILES_OK;
}

void kinofiles_sessions_free(void) {
    free(g_sf.sess.table);
    g_sf.sess.table = nullptr;
    g_sf.sess.n = 0;
    kinofiles_cache_release(&g_sf.sess.head);
}

const kinofiles_session *kinofiles_session_at(int i) {
    if (i < 0 || !g_sf.sess.head.valid || !g_sf.sess.table) return nullptr;
    if (static_cast<size_t>(i) >= g_sf.sess.n) return nullptr;
    return &g_sf.sess.table[i];
}

int kinofiles_session_bit_at(int i, int k) {
    const kinofiles_session *s = kinofiles_session_at(i);
    if (!s || !s->value || k < 0) return -1;
    const size_t at = static_cast<size_t>(k);
    if (strnlen(s->value, at + 1) <= at) return -1;
    switch (s->value[at]) {
        case '1':
            return 1;
        case '0':
            return 0;
        default:
            return -1;
    }
}
