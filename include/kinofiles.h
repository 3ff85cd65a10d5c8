/* kinofiles.h: the client library of the kinofiles media back end.
 *
 * A flat C interface over one library-wide state: the host installs a
 * transport once (an io built with quorvel_io_over_http, or the offline corpus
 * backend), then calls getters and reads their answers through index-based
 * accessors.
 *
 * Results: every operation that can fail returns a KINOFILES_* code, 0 on
 * success, and leaves one message that kinofiles_last_error() returns.
 *
 * Ownership: texts returned by accessors are borrowed from the library. They
 * stay valid until their family is fetched again, its cache is cleared or
 * invalidated, or the library is shut down; static buffers named below are
 * overwritten by their next call. The host never frees them.
 *
 * Threads: one thread at a time; the library starts no thread and takes no
 * lock.
 *
 * Accessors take an index counted from 0, have no side effects and never
 * fail: an index out of range, or no valid table, gives the neutral value that
 * each declaration names.
 */
#ifndef KINOFILES_H
#define KINOFILES_H

#include <stddef.h>

#include "quorvel-io.h"

#if defined(__GNUC__) || defined(__clang__)
#define KINOFILES_API __attribute__((visibility("default")))
#else
#define KINOFILES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes. */
enum {
    KINOFILES_OK = 0,
    KINOFILES_ERR_TRANSPORT = 1,   /* the request failed, or no transport to install */
    KINOFILES_ERR_HTTP = 2,        /* a status outside 200..299 without a closer code */
    KINOFILES_ERR_PARSE = 3,       /* the body is not JSON, or its root has the wrong kind */
    KINOFILES_ERR_EMPTY = 4,       /* empty body, or an answer without items */
    KINOFILES_ERR_NOT_FOUND = 5,   /* the server answered 404 */
    KINOFILES_ERR_INVALID_ARG = 6, /* an argument failed validation */
    KINOFILES_ERR_NO_IO = 7,       /* no transport installed */
    KINOFILES_ERR_OOM = 8,         /* memory ran out */
    KINOFILES_ERR_NOT_ARMED = 9    /* a write was called while writes are disarmed */
};

/* ---- frame and configuration ------------------------------------------- */

/** The static version text "1.0.0". */
KINOFILES_API const char *kinofiles_version(void);
/** Sets the base URL: a text starting with "http://" or "https://" is kept as
 * it is, any other gets "https://" in front; NULL or "" restores the built-in
 * default. At most 255 characters are kept. Cached tables stay valid. */
KINOFILES_API void kinofiles_set_host(const char *host);
/** Installs the transport carried by an io built with quorvel_io_over_http;
 * NULL uninstalls it. 0, or 1 when the io carries no transport (the previous
 * one stays). The host keeps the io and its transport alive while installed. */
KINOFILES_API int kinofiles_set_io(const quorvel_io *io);
/** Installs a built-in network transport; 0, or 1 when this build has none
 * (the previous transport stays). */
KINOFILES_API int kinofiles_use_curl(void);
/** The message of the last operation; never NULL, empty after a success.
 * Lives until the next call that sets a message. */
KINOFILES_API const char *kinofiles_last_error(void);
/** HTTP status of the last request that reached the transport; 0 after a
 * cache hit or before any request. */
KINOFILES_API long kinofiles_last_http_code(void);
/** Frees every table and uninstalls the transport; the base URL and the
 * times-to-live stay. The library can be used again at once. */
KINOFILES_API void kinofiles_shutdown(void);

/* ---- cache control ------------------------------------------------------ */

/* ---- stable hash -------------------------------------------------------- */

/* ---- files -------------------------------------------------------------- */

/* ---- playlists ---------------------------------------------------------- */

/* ---- watch progress ----------------------------------------------------- */

/* ---- external subtitles ------------------------------------------------- */

/* ---- playback session index --------------------------------------------- */

/* ---- storage accounts --------------------------------------------------- */

/* ---- playback sessions -------------------------------------------------- */

/* ---- writes: they change data on the back end and need arming ---------- */

/* ---- offline corpus backend --------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* KINOFILES_H */
