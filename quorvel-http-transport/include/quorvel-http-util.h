/* quorvel-http-util.h: byte buffers, header utilities and the response
 * collector.
 *
 * None of these functions keeps state or takes a lock; each works only on the
 * records it is given, one thread at a time. Failures are reported by the
 * result alone. Allocations use the C library's allocator: whoever takes over
 * an allocated result releases it with free().
 */
#ifndef QUORVEL_HTTP_UTIL_H
#define QUORVEL_HTTP_UTIL_H

#include <stddef.h>

#include "quorvel-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Growable byte buffer. All fields zero is a valid empty buffer. Whenever `p`
 * is not NULL, `cap >= n + 1` and `p[n] == 0`, so the content reads as a C
 * string. Whoever takes `p` over frees it and zeroes the three fields. */
typedef struct quorvel_buf {
    unsigned char *p; /* the bytes (malloc'd); NULL while nothing was added */
    size_t n;         /* bytes in use */
    size_t cap;       /* bytes allocated */
} quorvel_buf;

/** Response collector for one request: plug `quorvel_collect_header` and
 * `quorvel_collect_body` into a request with `user` = the collector. */
typedef struct quorvel_collect {
    quorvel_buf body; /* body bytes received so far */
    quorvel_buf hdrs; /* headers as pairs: name, NUL, value, NUL (":status" never stored) */
    long code;        /* status from ":status"; 0 until one arrives */
    size_t max;       /* body bound in bytes; 0: no bound */
    int truncated;    /* 1 when the body reached the bound and bytes were refused */
    int stopped;      /* 1 once a callback asked the transport to stop (bound or memory);
                         every later callback is then refused */
} quorvel_collect;

/* ---- buffers ---------------------------------------------------------- */

/** Appends n bytes of d (none when n is 0) and keeps the terminator; 0, or -1
 * with the buffer unchanged when memory runs out or the size overflows. */
QUORVEL_API int quorvel_buf_add(quorvel_buf *b, const void *d, size_t n);

/** Appends the one byte c (0 allowed, and counted) plus a terminator; 0 or -1,
 * the buffer unchanged on failure. */
QUORVEL_API int quorvel_buf_addc(quorvel_buf *b, unsigned char c);

/** Appends the characters of the C string s without its NUL; 0 or -1, the
 * buffer unchanged on failure. */
QUORVEL_API int quorvel_buf_adds(quorvel_buf *b, const char *s);

/** Frees the bytes and zeroes p, n and cap; harmless on an empty buffer, and
 * the record may be used again. */
QUORVEL_API void quorvel_buf_free(quorvel_buf *b);

/* ---- string copies ------------------------------------------------------ */

/** Allocated copy of exactly n bytes of s (earlier NULs included) plus a NUL;
 * the caller frees it; an empty text for (NULL, 0); NULL for a NULL s with n
 * above 0, or when memory runs out. */
QUORVEL_API char *quorvel_strndup(const char *s, size_t n);

/** Allocated copy of the C string s; the caller frees it; NULL for a NULL s or
 * when memory runs out. */
QUORVEL_API char *quorvel_strdup(const char *s);

/* ---- tokens and header lines -------------------------------------------- */

/** 1 when m is a method token: 1 to 32 token characters, any case; else 0
 * (also for NULL). */
QUORVEL_API int quorvel_method_ok(const char *m);

/** Writes the request-header line "name: value" into out (capacity n bytes,
 * never written past). 0; -1 for a NULL name or out, n below 4, a name that is
 * empty or not a token, a value (NULL counts as empty) holding a byte below
 * 0x20 or 0x7F (out untouched), or a line that does not fit (out then holds
 * the line cut to fit). */
QUORVEL_API int quorvel_header_line(const char *name, const char *value, char *out, size_t n);

/** Value of the first request-header line of rq named `name` (ASCII case
 * folded, colon right after the name), past the blanks and TABs after the
 * colon; points into the request's header text and lives as long as it; NULL
 * when there is none. */
QUORVEL_API const char *quorvel_header_get(const quorvel_http_request *rq, const char *name);

/** Value of the first collected header named `name` (same length, ASCII case
 * folded); points into hdrs and lives until hdrs changes or is freed; NULL
 * when there is none. */
QUORVEL_API const char *quorvel_hdrs_get(const quorvel_buf *hdrs, const char *name);

/* ---- response collector ------------------------------------------------- */

/** Clears every field of c and sets the body bound max (0: no bound). */
QUORVEL_API void quorvel_collect_init(quorvel_collect *c, size_t max);

/** on_header callback (user = the collector): ":status" sets code, any other
 * header is appended to hdrs; 0 to go on, 1 when memory runs out (the pair is
 * then not stored at all) or the collector has stopped. */
QUORVEL_API int quorvel_collect_header(void *user, const char *name, const char *value);

/** on_body callback (user = the collector): appends the chunk, keeping at most
 * max bytes; 0 to go on, 1 when the bound is reached (truncated set), memory
 * runs out or the collector has stopped: the body kept is always the start of
 * the body sent. */
QUORVEL_API int quorvel_collect_body(void *user, const void *data, size_t n);

/** Frees body and hdrs (both back to empty); code, max, truncated and stopped
 * stay as they are. */
QUORVEL_API void quorvel_collect_free(quorvel_collect *c);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_HTTP_UTIL_H */
