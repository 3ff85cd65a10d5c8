// Playback sessions read by id.
#include <stdio.h>
#include <string.h>

#include "kinofiles_sessions.h"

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

// The sessions of an answer as they are read: a table of zeroed records
// grown by doubling within the limit of the answer (a record for every object
// element; the others are no rows), or, once the limit is passed or memory
// ran out, only the count of records it would have needed. The texts of a
// record point into the body the fetch keeps.
struct SessionsBuilt {
    kinofiles_heap<kinofiles_session> table;
    size_t n = 0;
    size_t cap = 0;
    size_t limit = 0;
    size_t objects = 0;          // object elements, kept or not
    bool over = false;           // the records passed the limit
    bool out_of_memory = false;  // the table could not grow
    kinofiles_member_memo memo{};

    int add(yyjson_val *el) {
        if (!yyjson_is_obj(el)) return KINOFILES_OK;  // only objects are rows
        objects++;
        if (over || out_of_memory) return KINOFILES_OK;
        if (n == cap && !grow()) return KINOFILES_OK;
        kinofiles_session &s = table.get()[n++];
        yyjson_val *m[kSessionMembers];
        kinofiles_members_in(el, &kSessionFields, &memo, m);
        kinofiles_val_str(m[kId], &s.id);
        kinofiles_val_str(m[kCreated], &s.created);
        kinofiles_val_str(m[kValue], &s.value);
        return KINOFILES_OK;
    }

    // Room for one more record; false (the table gone) when the limit is
    // passed or memory ran out. Only the count goes on: an answer too large
    // is refused as such even when memory is short.
    bool grow() {
        const size_t most = limit / sizeof(kinofiles_session);
        const size_t before = cap;
        if (cap >= most) {
            over = true;
        } else if (!kinofiles_grow(&table, &cap, 16, most)) {
            out_of_memory = true;
        } else {
            memset(static_cast<void *>(table.get() + before), 0,
                   (cap - before) * sizeof(kinofiles_session));
            return true;
        }
        table.reset();
        return false;
    }
};

}  // namespace

int kinofiles_get_playback_sessions(const char *ids) {
    kinofiles_getter_begin();
    // Compared piece by piece with the cached key: a key that would not fit
    // the buffer whole agrees with no cached key, as session_key refuses it.
    kinofiles_kind_match key(g_sf.sess.key);
    if (key.add("sess|").add(ids).same() && kinofiles_cache_fresh(g_sf.sess.head)) {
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
    kinofiles_doc_ptr texts;
    SessionsBuilt built;
    const int rc = kinofiles_fetch_each(
        &call, &kRules, [&built](yyjson_val *el, size_t) { return built.add(el); }, &texts,
        &built.limit);
    if (rc) return rc;
    if (g_sf.sess.head.changes != changes) return kinofiles_reentered();
    if (built.over) {
        return kinofiles_over_limit("sessions", built.objects, "sessions",
                                    built.objects * sizeof(kinofiles_session), built.limit);
    }
    // The table gives back what it did not use (and has a slot even when the
    // answer holds no session).
    if (!built.out_of_memory && !kinofiles_fit(&built.table, &built.cap, built.n))
        built.table.reset();
    if (!built.table) return kinofiles_oom("sessions");

    kinofiles_sessions_free();
    g_sf.sess.head.doc = texts.release();
    g_sf.sess.table = built.table.release();
    g_sf.sess.n = built.n;
    kinofiles_cache_filled(&g_sf.sess.head, KINOFILES_SESS_TTL);
    // An empty stored key matches no getter key: ids too long for the key
    // buffer are fetched anew every time.
    if (!session_key(ids, g_sf.sess.key)) g_sf.sess.key[0] = '\0';
    g_sf.err[0] = '\0';
    return KINOFILES_OK;
}

void kinofiles_sessions_free(kinofiles_sess_cache *c) {
    free(c->table);
    c->table = nullptr;
    c->n = 0;
    kinofiles_cache_release(&c->head);
}

// ---- records and their texts ----------------------------------------------

// Record i of the valid table, or NULL.
const kinofiles_session *kinofiles_session_at(int i) {
    if (i < 0 || !g_sf.sess.head.valid || !g_sf.sess.table) return nullptr;
    if (static_cast<size_t>(i) >= g_sf.sess.n) return nullptr;
    return &g_sf.sess.table[i];
}

int kinofiles_session_bit(int i, int k) {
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
