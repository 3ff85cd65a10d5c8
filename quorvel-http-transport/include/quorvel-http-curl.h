/* quorvel-http-curl.h: the libcurl transport with settings of its own.
 *
 * quorvel_http_curl() (quorvel-http-exports.h) is the transport with the
 * defaults below; quorvel_http_curl_with() builds one with the host's own
 * trust, proxy, time limits and user agent. Both obey their caller alone: no
 * proxy, CA or key-log setting is read from the environment, only http and
 * https are spoken, redirects are answers (never followed), and a status
 * outside 100-599 is a transport failure.
 *
 * Time limits of a request: its timeout_ms, connect_timeout_ms and stall_ms
 * when above 0, else the transport's (connect 15 s, stall 30 s, whole exchange
 * none, unless the options say otherwise). The stall limit ends an exchange
 * in which no byte went out or came in for that long once the connection
 * stood ("no data for 30 s").
 *
 * Both functions return NULL in a build without libcurl
 * (KINOFILES_WITH_CURL=OFF).
 */
#ifndef QUORVEL_HTTP_CURL_H
#define QUORVEL_HTTP_CURL_H

#include <stddef.h>
#include <stdint.h>

#include "quorvel-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Settings of a libcurl transport; cleared by the builder, then filled. Every
 * text and the PEM bytes are copied: the record may go once the constructor
 * returns. */
typedef struct quorvel_curl_options {
    uint32_t struct_size;    /* sizeof(quorvel_curl_options) as built */
    uint32_t flags;          /* reserved; must be 0 */
    const char *ca_file;     /* PEM file of the CAs to trust instead of the system's, or NULL */
    const void *ca_pem;      /* the same as PEM bytes in memory, or NULL (not both) */
    size_t ca_pem_len;       /* number of bytes at ca_pem */
    const char *pinned_key;  /* "sha256//<base64>", several joined by ';', or NULL */
    const char *proxy;       /* proxy URL ("http://host:port"), or NULL: no proxy */
    const char *user_agent;  /* User-Agent of requests that carry none, or NULL: none */
    long connect_timeout_ms; /* connect limit of requests that set none; 0: 15000 */
    long stall_ms;           /* no-byte limit of requests that set none; 0: 30000 */
    long timeout_ms;         /* whole-exchange limit of requests that set none; 0: none */
} quorvel_curl_options;

/** A libcurl transport with these settings, owned by the caller and released
 * with quorvel_http_curl_free once nothing uses it any more; safe to use from
 * several threads at once; its error texts go back to its free_buf (free()).
 * NULL for a NULL record, a struct_size below this layout, flags other than
 * 0, both CA forms or an empty ca_pem, a pinned key not in the sha256// form,
 * a text holding a control character, a negative time, no memory, or a build
 * without libcurl. */
QUORVEL_API const quorvel_http *quorvel_http_curl_with(const quorvel_curl_options *opts);

/** Releases a transport from quorvel_http_curl_with and its idle connections;
 * NULL and the constant quorvel_http_curl() record are ignored. */
QUORVEL_API void quorvel_http_curl_free(const quorvel_http *http);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_HTTP_CURL_H */
