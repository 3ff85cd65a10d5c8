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

/* A transport that answers the library's endpoints from the fixture files of
 * a corpus directory, refuses every write endpoint, and can fail on purpose. */

/** Installs the offline backend as the transport, with the corpus directory
 * last given to kinofiles_fake_corpus; cached tables stay valid. Always 0. */
KINOFILES_API int kinofiles_use_fake(void);
/** Points the backend at the fixture directory dir (at most 511 characters
 * kept); "" keeps the directory held. 0, or 6 for NULL (no message set).
 * Does not install the backend; mode and counters stay. */
KINOFILES_API int kinofiles_fake_corpus(const char *dir);
/** Answer mode for every request: 0 routes by URL; 1 fails at transport
 * level; 2 status 500; 3 status 404; 4 status 200 with a body that is not
 * JSON; 5 status 200 without body; 6 status 200 with the body "null".
 * 0, or 6 for a mode outside 0..6 (mode unchanged, no message set). */
KINOFILES_API int kinofiles_fake_mode(int mode);
/** Requests the backend received since load or the last reset. */
KINOFILES_API long long kinofiles_fake_calls(void);
/** Requests it refused at transport level (missing fixture, unrouted URL,
 * write route) since load or the last reset; mode 1 failures are not counted. */
KINOFILES_API long long kinofiles_fake_fail_count(void);
/** "GET " or "POST " followed by the URL of the last request, cut to 1023
 * characters; "" before any. Never NULL; overwritten by the next request. */
KINOFILES_API const char *kinofiles_fake_last_url(void);
/** Zeroes the counters and empties the last URL; mode and corpus stay. */
KINOFILES_API void kinofiles_fake_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KINOFILES_H */
