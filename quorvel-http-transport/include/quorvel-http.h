/* quorvel-http.h: the transport contract.
 *
 * A transport (`quorvel_http`) performs one HTTP exchange described by a
 * `quorvel_http_request` and reports the status, the response headers and the
 * body back through the request's callbacks.
 *
 * Versioning: every record that carries `struct_size` is filled by its builder
 * with sizeof the record as the builder compiled it; a reader refuses a record
 * whose `struct_size` is below the complete layout declared here. Builders
 * clear a record completely before filling it.
 *
 * Ownership: a request record and everything it points to live only for the
 * `request` call. Names, values and body chunks handed to the callbacks live
 * only for that callback. An error text stored through `out_err` belongs to
 * the transport and goes back to its `free_buf` (when present).
 */
#ifndef QUORVEL_HTTP_H
#define QUORVEL_HTTP_H

#include <stddef.h>
#include <stdint.h>

/* Marks the functions the transport library exports; every public header
 * of the library includes this one. */
#ifndef QUORVEL_API
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Tag in the first word of a `quorvel_io_http_ctx`. */
#define QUORVEL_IO_HTTP_MAGIC 0x51564C48u

/** Contract version a transport stores in `abi`. */
#define QUORVEL_HTTP_ABI 1u

/** Header callback: the status first as ":status" ("%ld"), then each response
 * header. Texts live only during the call. Return 0 to go on, non-zero to ask
 * the transport to stop. */
typedef int (*quorvel_on_header_fn)(void *user, const char *name, const char *value);

/** Body callback: the body bytes in order, n > 0. Bytes live only during the
 * call. Return 0 to go on, non-zero to ask the transport to stop. */
typedef int (*quorvel_on_body_fn)(void *user, const void *data, size_t n);

/** One request; owned by the caller and valid only during `request`. */
typedef struct quorvel_http_request {
    uint32_t struct_size;           /* sizeof(quorvel_http_request) as built */
    const char *method;             /* method token ("GET", "POST"); required */
    const char *url;                /* absolute URL; required */
    const char **headers;           /* "Name: value" lines without CR/LF; NULL entries skipped */
    size_t header_count;            /* entries in headers; 0: none (headers may be NULL) */
    const void *body;               /* request body bytes, or NULL */
    size_t body_len;                /* number of body bytes */
    const char *username;           /* server authentication user, or NULL */
    const char *password;           /* server authentication password, or NULL */
    long timeout_ms;                /* limit for the whole exchange; 0: the transport's */
    long connect_timeout_ms;        /* limit for connecting; 0: the transport's */
    uint32_t flags;                 /* transport option bits; callers pass 0 */
    long stall_ms;                  /* limit without a byte moving; 0: the transport's */
    quorvel_on_header_fn on_header; /* status and header callback, or NULL */
    quorvel_on_body_fn on_body;     /* body callback, or NULL */
    void *user;                     /* first argument of both callbacks */
} quorvel_http_request;

/** One transport; owned by its supplier and kept alive while installed. */
typedef struct quorvel_http {
    uint32_t struct_size; /* sizeof(quorvel_http) as built */
    uint32_t abi;         /* contract version; must be QUORVEL_HTTP_ABI (1) */
    void *ctx;            /* the transport's own context; may be NULL */
    /* Performs one exchange. Stores 0 in *http_code and NULL in *out_err on
     * entry; 0 means an HTTP answer was delivered (any status), non-zero a
     * transport failure with an optional message in *out_err. */
    int (*request)(void *ctx, const quorvel_http_request *rq, long *http_code, char **out_err);
    /* Releases a buffer this transport handed out (its error texts); may be
     * NULL, and callers then release nothing. */
    void (*free_buf)(void *ctx, void *p);
} quorvel_http;

/** Context of an io built over a transport; that io's `ctx` points here. */
typedef struct quorvel_io_http_ctx {
    uint32_t magic;           /* QUORVEL_IO_HTTP_MAGIC */
    uint32_t struct_size;     /* sizeof(quorvel_io_http_ctx) as built */
    const quorvel_http *http; /* the transport the io runs on */
    void *user;               /* the builder's value; never read by the adapter */
} quorvel_io_http_ctx;

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_HTTP_H */
