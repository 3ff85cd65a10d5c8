/* kinofiles_sessions.h: playback sessions read by id: the record, the fetch and
 * the free routine. Not installed; C++ only. */
#ifndef KINOFILES_SESSIONS_H
#define KINOFILES_SESSIONS_H

#include "kinofiles_http.h"

/* One playback-session row; every text points into g_sf.sess.head.doc and is NULL
 * when the object lacks the member or it is not a string. */
struct kinofiles_session {
    const char *id;
    const char *created;
    const char *value;
};

/* Posts ids to GetPlaybackSessions and replaces the table on success; a
 * failure leaves the table, its key, time and validity as they were. */
int kinofiles_sessions_fetch(const char *ids);
/* Frees the table of c and its document; the key, time and ttl stay. */
void kinofiles_sessions_free(kinofiles_sess_cache *c = &g_sf.sess);
/* Record i of the valid table, or NULL. */
const kinofiles_session *kinofiles_session_at(int i);

#endif /* KINOFILES_SESSIONS_H */
