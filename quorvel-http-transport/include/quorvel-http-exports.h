/* quorvel-http-exports.h: the functions of the transport library.
 *
 * Includes the records (quorvel-http.h, quorvel-io.h), the buffer, header
 * and collector utilities (quorvel-http-util.h) and the library's version
 * (quorvel-http-version.h, written by the build).
 *
 * Threads: the io adapter binds one process-wide io and takes no lock (bind it
 * once, from one thread, before requests run through it). The scripted fake
 * transport guards all its state with one mutex and may be scripted and used
 * from several threads at once; its callbacks run without that lock held.
 */
#ifndef QUORVEL_HTTP_EXPORTS_H
#define QUORVEL_HTTP_EXPORTS_H

#include <stddef.h>

#include "quorvel-http-curl.h"
#include "quorvel-http-util.h"
#include "quorvel-http-version.h"
#include "quorvel-http.h"
#include "quorvel-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- transports and the io adapter -------------------------------------- */

/** The transport inside an io built over a transport (by quorvel_io_over_http
 * or the same layout), else NULL; borrowed, lives as long as the io's
 * binding. io->ctx must be NULL or point to at least one readable 32-bit
 * word. */
QUORVEL_API const quorvel_http *quorvel_http_of(const quorvel_io *io);

/** The same recognition test applied to an io context pointer; borrowed, or
 * NULL. */
QUORVEL_API const quorvel_http *quorvel_http_from_ctx(const void *ctx);

/** The most body bytes the io of quorvel_io_over_http keeps of one answer
 * (32 MB), and the longest one exchange through it may take (120 s). */
#define QUORVEL_IO_BODY_MAX 33554432u
#define QUORVEL_IO_EXCHANGE_MS 120000L

/** Binds the one process-wide io to http and user and returns it (the same
 * pointer on every call, never freed); NULL for a NULL http, leaving an
 * earlier binding in force. Not thread-safe: bind before use.
 *
 * Limits of its GET and POST, fixed (the context record has no room to say
 * otherwise without changing its layout): a body is kept up to
 * QUORVEL_IO_BODY_MAX bytes; a chunk that would take it past asks the
 * transport to stop, and the call fails with the transport's non-zero result
 * (or -1) and "io_over_http: body exceeds 32 MB bound". The request asks the
 * transport for a whole-exchange limit of QUORVEL_IO_EXCHANGE_MS and a connect
 * limit of 15 s (timeout_ms, connect_timeout_ms); besides, the adapter itself
 * asks the transport to stop at the first header or body callback past that
 * time, and the call then fails with "io_over_http: exchange took longer than
 * 120000 ms". In both cases no body is handed out, and the transport's own
 * error text goes back to its free_buf. */
QUORVEL_API const quorvel_io *quorvel_io_over_http(const quorvel_http *http, void *user);

/** The built-in libcurl transport with its default settings (quorvel-http-curl.h): a
 * constant record, the same pointer on every call, safe to use from several threads at
 * once; its error texts are released with its free_buf (free()). NULL unless the library
 * was built with KINOFILES_WITH_CURL=ON. */
QUORVEL_API const quorvel_http *quorvel_http_curl(void);

/** The built-in WinHTTP transport; always NULL in this build. */
QUORVEL_API const quorvel_http *quorvel_http_winhttp(void);

/* ---- byte ranges -------------------------------------------------------- */

/** GETs bytes start..end (inclusive) of url through h into the collector c
 * (initialised and freed by the caller), the status in *status. A 200 answer
 * to start > 0 has its first start bytes removed. The transport's result; -1
 * with an allocated "bad range args" in *out_err (free()) for end < start,
 * start < 0 or a NULL h, url or c. A transport's message goes back to its
 * free_buf. */
QUORVEL_API int quorvel_http_range(const quorvel_http *h, const char *url, long long start,
                                   long long end, quorvel_collect *c, long *status, char **out_err);

/** Parses a Content-Range value ("bytes a-b/total" and its forms with an
 * asterisk or without a total) into *a, *b and *total, -1 for each part the
 * value does not give; 0 when accepted, -1 otherwise (parts read before the
 * failure stay stored). */
QUORVEL_API int quorvel_content_range(const char *v, long long *a, long long *b, long long *total);

/* ---- scripted fake transport -------------------------------------------- */

/** The fake's constant transport record; the same pointer on every call. Its
 * error texts are released with its free_buf (free()). */
QUORVEL_API const quorvel_http *quorvel_http_fake(void);

/** Drops every route, zeroes the counters and frees the last-request record. */
QUORVEL_API void quorvel_fake_reset(void);

/** Scripts a canned answer for method and url: status, header block ("Name:
 * value" lines ended by LF; NULL for none) and body (copied; may be NULL when
 * body_len is 0). Scripting the same pair again replaces the answer and keeps
 * its call count. 0, or -1 (bad arguments, 256 routes, no memory). */
QUORVEL_API int quorvel_fake_set(const char *method, const char *url, long http_code,
                                 const char *headers, const unsigned char *body, size_t body_len);

/** Scripts "GET" url as a file of n bytes (copied), served with 200, or 206 /
 * 416 for Range requests when range_support is not 0 (2: strict). 0 or -1. */
QUORVEL_API int quorvel_fake_file(const char *url, const unsigned char *data, size_t n,
                                  int range_support);

/** Scripts "GET" url as a slow body: 64-byte chunks with 10 ms pauses,
 * breaking off after drop_after chunks when it is above 0. 0 or -1. */
QUORVEL_API int quorvel_fake_drip(const char *url, long http_code, const unsigned char *data,
                                  size_t n, int drop_after);

/** Scripts a transport failure for method and url with the message
 * transport_error (NULL: "fake: transport failure"). 0 or -1. */
QUORVEL_API int quorvel_fake_fail(const char *method, const char *url, const char *transport_error);

/** Requests answered by the route for method and url (0 when none); the number
 * of all accepted requests when method or url is NULL. */
QUORVEL_API unsigned long quorvel_fake_calls(const char *method, const char *url);

/** Requests answered by every route of that method (compared with case, so
 * "get" is not "GET"), summed; the number of all accepted requests when
 * method is NULL. A HEAD answered by a GET route counts for "GET". */
QUORVEL_API unsigned long quorvel_fake_calls_method(const char *method);

/** Accepted requests with a write method (PUT, MKCOL, DELETE, MOVE, COPY,
 * PROPPATCH, LOCK, UNLOCK, POST). */
QUORVEL_API unsigned long quorvel_fake_writes_sent(void);

/** JSON record of the last accepted request, or NULL; owned by the fake and
 * freed by the next accepted request or reset, so copy it before another
 * request can run. */
QUORVEL_API const char *quorvel_fake_last_request(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_HTTP_EXPORTS_H */
