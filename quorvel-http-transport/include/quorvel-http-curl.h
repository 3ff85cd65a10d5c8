/* quorvel-http-curl.h: the libcurl transport with settings of its own.
 *
 * quorvel_http_curl() (quorvel-http-exports.h) is the transport with the
 * defaults below; quorvel_http_curl_build() builds one with the host's own
 * trust, proxy, time limits, retries and user agent. Both obey their caller
 * alone: no proxy, CA or key-log setting is read from the environment, only
 * http and https are spoken, redirects are answers (never followed), and a
 * status outside 100-599 is a transport failure.
 *
 * TLS: version 1.2 at least and OpenSSL security level 2 at least (RSA and DH
 * keys of 2048 bits, no SHA-1 signatures), whatever an OpenSSL configuration
 * file (OPENSSL_CONF) says; a configuration that asks for more keeps it.
 *
 * Time limits of a request: the tighter of its own timeout_ms,
 * connect_timeout_ms and stall_ms (when above 0) and the transport's (connect
 * 15 s, stall 30 s, whole exchange none, unless the options say otherwise).
 * The stall limit ends an exchange in which no byte went out or came in for
 * that long once the connection stood ("no data for 30 s"). The whole-exchange
 * limit covers every attempt of a retried request and the waits between them.
 *
 * Answers: the transport asks for gzip, br and zstd (those the linked libcurl
 * decodes) unless the request carries its own Accept-Encoding or a Range
 * header, and hands the receiver decoded bytes. Past the first MiB, an answer
 * that decodes to more than 200 times the bytes that came for it is refused
 * ("answer expands more than 200:1 when decoded: ..."). Trailers after a
 * chunked body may take 64 KiB ("trailers exceed 64 KiB").
 *
 * Retries (max_retries above 0): only GET and HEAD, and only when nothing of
 * the answer has reached the receiver yet: a failure to resolve or connect, a
 * connection closed or reset before the status, a stall before the status, or
 * a status 502, 503, 504 or 429. Such an answer is never delivered while an
 * attempt is left; the receiver sees the one answer that is kept. The wait
 * before attempt k+1 is a random time from 0 to retry_base_ms * 2^k (at most
 * 30 s), or what the answer's Retry-After asks (seconds or an HTTP date); an
 * answer that asks for more than 30 s, or whose wait would pass the
 * whole-exchange limit, is delivered instead. A failure after retries reads
 * "<text> (after N attempts)".
 *
 * Both builders return NULL in a build without libcurl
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
 * returns. The record grows at its end: a struct_size that ends at
 * timeout_ms (the first layout) is read without the retry fields (no
 * retries). */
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
    /* ---- since 1.1 (QUORVEL_HTTP_1.1) ---- */
    unsigned max_retries; /* further attempts of a GET or HEAD, 0 to 10; 0: none */
    long retry_base_ms;   /* first back-off, 0 to 60000; 0: 250 */
} quorvel_curl_options;

/** A libcurl transport with these settings, owned by the caller and released
 * with quorvel_http_curl_free once nothing uses it any more; safe to use from
 * several threads at once; its error texts go back to its free_buf (free()).
 *
 * NULL when the record cannot be honoured, and then, when why is not NULL, a
 * constant text in *why that names the field and the fault (it lives for
 * ever and is never freed; *why is NULL after a success):
 * - a NULL record, a struct_size below the first layout, flags other than 0;
 * - ca_file that is "", names nothing, a directory or anything but a
 *   readable file; both CA forms; ca_pem without bytes, or bytes without it;
 * - a pinned_key whose entries are not each "sha256//" followed by the
 *   base64 of 32 bytes (44 characters), joined by ';' with nothing else (no
 *   blank, no empty entry). A pin is the SHA-256 of the server certificate's
 *   public key (its DER SubjectPublicKeyInfo): it matches the leaf's key
 *   only, never an intermediate's or a root's;
 * - a proxy that is no URL (one without a host is none), or whose scheme is
 *   not http, https, socks4, socks4a, socks5 or socks5h (no scheme: http);
 * - a text holding a control character, a negative time, max_retries above
 *   10, retry_base_ms outside 0-60000; no memory; a build without libcurl. */
QUORVEL_API const quorvel_http *quorvel_http_curl_build(const quorvel_curl_options *opts,
                                                        const char **why);

/** quorvel_http_curl_build(opts, NULL): the same transport, without the
 * reason of a refusal. */
QUORVEL_API const quorvel_http *quorvel_http_curl_with(const quorvel_curl_options *opts);

/** Releases a transport from quorvel_http_curl_build (or _with) and its idle connections;
 * NULL and the constant quorvel_http_curl() record are ignored. */
QUORVEL_API void quorvel_http_curl_free(const quorvel_http *http);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_HTTP_CURL_H */
