// The libcurl transport. Built when the tree is configured with KINOFILES_WITH_CURL=ON
// (QUORVEL_HTTP_WITH_CURL defined); otherwise no libcurl-based transport exists and hosts
// supply their own, wrapped with quorvel_io_over_http.
//
// It obeys its caller alone: every setting libcurl would otherwise take from the
// environment (proxies, the TLS key log, a TLS floor lowered by an OpenSSL configuration
// file) is set or switched off on each request.

#include "quorvel-http-curl.h"
#include "quorvel-http-exports.h"

#ifndef QUORVEL_HTTP_WITH_CURL

extern "C" const quorvel_http *quorvel_http_curl(void) {
    return nullptr;
}

extern "C" const quorvel_http *quorvel_http_curl_build(const quorvel_curl_options *,
                                                       const char **why) {
    if (why) *why = "this build has no libcurl transport";
    return nullptr;
}

extern "C" const quorvel_http *quorvel_http_curl_with(const quorvel_curl_options *) {
    return nullptr;
}

extern "C" void quorvel_http_curl_free(const quorvel_http *) {}

#else

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "quorvel-http-internal.h"

namespace {

using HeapText = quorvel_heap<char>;

struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

constexpr long kDefaultConnectMs = 15000;
constexpr long kDefaultStallMs = 30000;

// Trailer lines after a chunked body, counted with their line ends: a server sends a few
// lines at most, and libcurl keeps every one it is handed.
constexpr size_t kTrailerMax = 64 * 1024;

// An answer may decode to this many bytes before its size is compared with the bytes that
// came for it; past them, decoding to more than kExpandMax times as much ends it. Answers of
// the back end shrink 2:1 to 29:1 with gzip -9 and up to 103:1 with zstd -19 (100 000
// subtitle rows of one series); a gzip bomb of zeros comes to 1032:1, zstd and brotli bombs
// to far more.
constexpr curl_off_t kExpandFree = 1024 * 1024;
constexpr curl_off_t kExpandMax = 200;

constexpr unsigned kRetriesMax = 10;
constexpr long kRetryBaseDefaultMs = 250;
constexpr long kRetryBaseMaxMs = 60000;
constexpr long kRetryWaitMaxMs = 30000;  // longest back-off, and longest Retry-After obeyed

// The TLS floor: no version below 1.2 and OpenSSL's security level 2 at least.
constexpr int kTlsSecurityLevel = 2;

pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
bool g_init_ok;
bool g_openssl;  // libcurl runs over OpenSSL: the key log can be switched off
// The encodings asked for: those of gzip, br and zstd the linked libcurl decodes.
char g_encodings[32];

void global_init() {
    g_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    const curl_version_info_data *v = g_init_ok ? curl_version_info(CURLVERSION_NOW) : nullptr;
    g_openssl = v && v->ssl_version && strncmp(v->ssl_version, "OpenSSL/", 8) == 0;
    const struct {
        int feature;
        const char *name;
    } codings[] = {
        {CURL_VERSION_LIBZ, "gzip"}, {CURL_VERSION_BROTLI, "br"}, {CURL_VERSION_ZSTD, "zstd"}};
    for (const auto &c : codings) {
        if (!v || !(v->features & c.feature)) continue;
        const size_t used = strlen(g_encodings);
        snprintf(g_encodings + used, sizeof g_encodings - used, "%s%s", used ? ", " : "", c.name);
    }
}

// One easy handle with the multi handle that drives it. The multi handle keeps the pool of
// live connections (and the easy handle its TLS session cache), so a request that takes
// the pair the previous one gave back talks to the same origin over the same connection.
struct Conn {
    CURL *easy;
    CURLM *multi;
};

void close_conn(Conn c) {
    if (c.multi) curl_multi_cleanup(c.multi);
    if (c.easy) curl_easy_cleanup(c.easy);
}

// Idle pairs kept for the next requests of one transport. Each transport has its own, so a
// connection made under one transport's trust and pin is never reused under another's. A
// pair is used by one request at a time: the stack is the only shared state, and it is
// touched only under the lock.
constexpr int kIdleMax = 8;
struct Pool {
    pthread_mutex_t lock;
    Conn idle[kIdleMax];
    int n_idle;
};

// The settings of one transport, owned copies. The constant default record has none.
struct Config {
    char *ca_file;
    unsigned char *ca_pem;
    size_t ca_pem_len;
    char *pinned_key;
    char *proxy;
    char *user_agent;
    long connect_timeout_ms;
    long stall_ms;
    long timeout_ms;
    unsigned max_retries;
    long retry_base_ms;
};

// A transport: its record (first, so that the record's address is the transport's), its
// settings and its idle connections.
struct Transport {
    quorvel_http http;
    Config cfg;
    Pool pool;
};

Transport g_default = {{},
                       {nullptr, nullptr, 0, nullptr, nullptr, nullptr, kDefaultConnectMs,
                        kDefaultStallMs, 0, 0, kRetryBaseDefaultMs},
                       {PTHREAD_MUTEX_INITIALIZER, {}, 0}};

Transport *transport_of(void *ctx) {
    return ctx ? static_cast<Transport *>(ctx) : &g_default;
}

bool take_conn(Pool *pool, Conn *out) {
    pthread_once(&g_init_once, global_init);
    if (!g_init_ok) return false;
    bool found = false;
    pthread_mutex_lock(&pool->lock);
    if (pool->n_idle > 0) {
        *out = pool->idle[--pool->n_idle];
        found = true;
    }
    pthread_mutex_unlock(&pool->lock);
    if (found) return true;
    Conn c{curl_easy_init(), curl_multi_init()};
    if (!c.easy || !c.multi) {
        close_conn(c);
        return false;
    }
    *out = c;
    return true;
}

// Clears the handle's options (its live connections, DNS and TLS session caches stay) and
// keeps the pair for the next request, or closes it when enough pairs are idle already.
void give_back(Pool *pool, Conn c) {
    curl_easy_reset(c.easy);
    pthread_mutex_lock(&pool->lock);
    const bool kept = pool->n_idle < kIdleMax;
    if (kept) pool->idle[pool->n_idle++] = c;
    pthread_mutex_unlock(&pool->lock);
    if (!kept) close_conn(c);
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A small random source for the back-off waits, one per request (no shared state).
struct Rng {
    uint64_t state;
    // A number from 0 to bound inclusive.
    long below(long bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return bound > 0 ? static_cast<long>(state % (static_cast<uint64_t>(bound) + 1)) : 0;
    }
};

// The back-off before attempt `done + 1`: full jitter over base * 2^done, at most the cap.
long backoff_ms(long base_ms, unsigned done, Rng *rng) {
    long top = base_ms;
    for (unsigned i = 0; i < done && top < kRetryWaitMaxMs; i++)
        top *= 2;
    return rng->below(top < kRetryWaitMaxMs ? top : kRetryWaitMaxMs);
}

// The wait a Retry-After value asks for (delay seconds or an HTTP date), in ms; -1 when the
// value is neither.
long long retry_after_ms(const char *v) {
    const char *p = v;
    long long secs = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (secs < 1000000000) secs = secs * 10 + (*p - '0');  // more is as long as "for ever"
    if (p != v && *p == '\0') return secs * 1000;
    const time_t when = curl_getdate(v, nullptr);
    if (when < 0) return -1;
    const time_t now = time(nullptr);
    return when > now ? static_cast<long long>(when - now) * 1000 : 0;
}

bool is_retry_status(long code) {
    return code == 502 || code == 503 || code == 504 || code == 429;
}

// What one exchange has delivered so far. libcurl hands every header block it reads to the
// header function: interim 1xx answers, the final answer and, after the body, trailers.
// Only the final answer's status and headers reach the caller.
struct Exchange {
    const quorvel_http_request *rq;
    CURL *easy;
    long status;        // status of the final answer, once its status line arrived
    long bad_status;    // a status outside 100-599 that ended the exchange
    long interim;       // the last interim (1xx) status read
    bool in_final;      // reading the header lines of the final answer
    bool headers_done;  // the final answer's header block ended: later lines are trailers
    bool body_started;  // a body byte arrived
    bool delivered;     // something reached the caller's callbacks
    bool stopped;       // a callback asked to stop, or a header could not be copied
    bool oom;
    bool sent;            // the connection stood and the request went out
    long long last_byte;  // when a byte last went out or came in (ms, monotonic)
    curl_off_t seen_down, seen_up;
    size_t trailer_bytes;
    bool trailers_over;  // the trailers passed kTrailerMax
    curl_off_t decoded;  // body bytes handed on, after decoding
    curl_off_t encoded;  // bytes that came for them, when the expansion ended it
    bool expands;        // the answer decoded to more than kExpandMax times its size
    // Retries: an answer with a status worth another attempt is held back (its status and
    // header lines kept here) until its header block ends, and then either delivered or
    // dropped for the next attempt.
    bool may_retry;      // another attempt is left
    long long deadline;  // end of the whole exchange (ms, monotonic), 0: none
    long retry_base_ms;
    unsigned done_attempts;  // attempts before this one
    Rng *rng;
    bool holding;           // the final answer is held back
    quorvel_buf held;       // its header lines as pairs: name, NUL, value, NUL
    long long retry_after;  // the wait its Retry-After asks for (ms), -1: none
    bool retry;             // the held answer is dropped: try again after wait_ms
    long wait_ms;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

bool deliver_header(Exchange *x, const char *name, const char *value) {
    x->delivered = true;
    if (!x->rq->on_header) return true;
    if (x->rq->on_header(x->rq->user, name, value) != 0) x->stopped = true;
    return !x->stopped;
}

bool deliver_status(Exchange *x) {
    char text[24];
    snprintf(text, sizeof text, "%ld", x->status);
    return deliver_header(x, ":status", text);
}

// The held answer's header block ended: it is dropped for another attempt when the wait
// for that fits the limits, else delivered as it came. False when the transfer must stop.
bool settle_held(Exchange *x) {
    x->holding = false;
    long long wait = x->retry_after >= 0 ? x->retry_after
                                         : backoff_ms(x->retry_base_ms, x->done_attempts, x->rng);
    const bool fits =
        wait <= kRetryWaitMaxMs && (x->deadline == 0 || now_ms() + wait < x->deadline);
    if (fits) {
        x->retry = true;
        x->wait_ms = static_cast<long>(wait);
        x->stopped = true;
        return false;
    }
    if (!deliver_status(x)) return false;
    for (size_t at = 0; at < x->held.n;) {
        const char *name = reinterpret_cast<const char *>(x->held.p) + at;
        const char *value = name + strlen(name) + 1;
        at = static_cast<size_t>(value + strlen(value) + 1 - reinterpret_cast<char *>(x->held.p));
        if (!deliver_header(x, name, value)) return false;
    }
    return true;
}

size_t on_curl_header(char *buf, size_t size, size_t nitems, void *ud) {
    Exchange *x = static_cast<Exchange *>(ud);
    const size_t n = size * nitems;
    if (x->stopped) return 0;
    x->last_byte = now_ms();
    if (x->headers_done || x->body_started) {
        // A trailer: counted, never delivered (the headers were, before the body).
        x->trailer_bytes += n;
        if (x->trailer_bytes > kTrailerMax) {
            x->trailers_over = x->stopped = true;
            return 0;
        }
        return n;
    }

    if (n >= 5 && memcmp(buf, "HTTP/", 5) == 0) {
        // The status libcurl read from this line; it refuses lines it cannot read.
        long code = 0;
        curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code < 100 || code > 599) {
            x->bad_status = code;
            x->stopped = true;
            return 0;
        }
        // An interim answer (100 Continue, 103 Early Hints) is followed by the real one.
        x->in_final = code >= 200;
        if (!x->in_final) {
            x->interim = code;
            return n;
        }
        x->status = code;
        if (x->may_retry && is_retry_status(code)) {
            x->holding = true;
            x->retry_after = -1;
            return n;
        }
        return deliver_status(x) ? n : 0;
    }
    if (!x->in_final) return n;

    size_t end = n;
    while (end > 0 && (is_line_end(buf[end - 1]) || is_blank(buf[end - 1])))
        end--;
    if (end == 0) {  // the blank line that ends the final answer's header block
        x->headers_done = true;
        return !x->holding || settle_held(x) ? n : 0;
    }
    if (is_blank(buf[0])) return n;  // an obsolete folded line
    const char *colon = static_cast<const char *>(memchr(buf, ':', end));
    if (!colon) return n;

    HeapText line(static_cast<char *>(malloc(end + 1)));
    if (!line) {
        x->oom = x->stopped = true;
        return 0;
    }
    memcpy(line.get(), buf, end);
    line.get()[end] = '\0';
    const size_t name_len = static_cast<size_t>(colon - buf);
    line.get()[name_len] = '\0';
    size_t v = name_len + 1;
    while (v < end && is_blank(line.get()[v]))
        v++;
    if (x->holding) {
        const char *value = line.get() + v;
        if (quorvel_same_folded(line.get(), "Retry-After", sizeof "Retry-After"))
            x->retry_after = retry_after_ms(value);
        if (quorvel_buf_add(&x->held, line.get(), name_len + 1) != 0 ||
            quorvel_buf_add(&x->held, value, strlen(value) + 1) != 0) {
            x->oom = x->stopped = true;
            return 0;
        }
        return n;
    }
    return deliver_header(x, line.get(), line.get() + v) ? n : 0;
}

size_t on_curl_body(char *data, size_t size, size_t nmemb, void *ud) {
    Exchange *x = static_cast<Exchange *>(ud);
    const size_t n = size * nmemb;
    if (x->stopped) return 0;
    if (n == 0) return 0;
    x->last_byte = now_ms();
    x->body_started = true;
    // libcurl counts the bytes that came for the body before it decodes them.
    x->decoded += static_cast<curl_off_t>(n);
    if (x->decoded > kExpandFree) {
        curl_off_t encoded = 0;
        curl_easy_getinfo(x->easy, CURLINFO_SIZE_DOWNLOAD_T, &encoded);
        if (x->decoded / kExpandMax > encoded) {
            x->encoded = encoded;
            x->expands = x->stopped = true;
            return 0;
        }
    }
    x->delivered = true;
    if (x->rq->on_body && x->rq->on_body(x->rq->user, data, n) != 0) {
        x->stopped = true;
        return 0;
    }
    return n;
}

bool name_is(const char *line, const char *name) {
    const size_t n = strlen(name);
    return quorvel_same_folded(line, name, n) && line[n] == ':';
}

// Adds the caller's header lines. A line whose value is empty ("Name: ") goes out as
// "Name;", libcurl's spelling of an empty header ("Name:" alone would remove one of its
// own). libcurl's own Content-Type for a body and its Expect: 100-continue are switched off
// unless the caller gave them: the request carries the caller's headers and no others that
// change its meaning. 0, or -1 with the message in *err.
int add_headers(const quorvel_http_request *rq, bool sends_body, Slist *out, const char **err) {
    bool has_type = false, has_expect = false;
    curl_slist *list = nullptr;
    auto append = [&](const char *line) {
        curl_slist *next = curl_slist_append(list, line);
        if (!next) return false;
        list = next;
        return true;
    };
    for (size_t i = 0; i < rq->header_count; i++) {
        const char *line = rq->headers ? rq->headers[i] : nullptr;
        if (!line) continue;
        if (strpbrk(line, "\r\n")) {
            out->reset(list);
            *err = "curl: header line holds CR or LF";
            return -1;
        }
        has_type = has_type || name_is(line, "Content-Type");
        has_expect = has_expect || name_is(line, "Expect");
        const char *colon = strchr(line, ':');
        const char *v = colon ? colon + 1 : nullptr;
        while (v && is_blank(*v))
            v++;
        bool ok;
        if (v && *v == '\0') {
            const size_t name_len = static_cast<size_t>(colon - line);
            HeapText empty(static_cast<char *>(malloc(name_len + 2)));
            if (empty) {
                memcpy(empty.get(), line, name_len);
                empty.get()[name_len] = ';';
                empty.get()[name_len + 1] = '\0';
            }
            ok = empty && append(empty.get());
        } else {
            ok = append(line);
        }
        if (!ok) {
            out->reset(list);
            *err = "curl: out of memory";
            return -1;
        }
    }
    if ((sends_body && !has_type && !append("Content-Type:")) ||
        (!has_expect && !append("Expect:"))) {
        out->reset(list);
        *err = "curl: out of memory";
        return -1;
    }
    out->reset(list);
    return 0;
}

// Arms the stall limit: the connection stands and the request is about to go out.
int on_curl_prereq(void *ud, char *, char *, int, int) {
    Exchange *x = static_cast<Exchange *>(ud);
    x->sent = true;
    x->last_byte = now_ms();
    return CURL_PREREQFUNC_OK;
}

// Counts bytes that move without reaching a callback (the request body going out, the
// framing of a chunked answer) as signs of life too.
int on_curl_progress(void *ud, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    Exchange *x = static_cast<Exchange *>(ud);
    if (down != x->seen_down || up != x->seen_up) {
        x->seen_down = down;
        x->seen_up = up;
        x->last_byte = now_ms();
    }
    return 0;
}

// Every TLS context this transport makes: OpenSSL writes the session secrets to the file
// SSLKEYLOGFILE names when libcurl asks it to, and takes its lowest version and security
// level from the configuration file OPENSSL_CONF names; the key log is switched off, and
// the version and level are raised to the floor (a configuration that asks for more keeps
// it).
CURLcode harden_tls(CURL *, void *ssl_ctx, void *) {
    SSL_CTX *ctx = static_cast<SSL_CTX *>(ssl_ctx);
    SSL_CTX_set_keylog_callback(ctx, nullptr);
    const long min = SSL_CTX_get_min_proto_version(ctx);  // 0: the lowest OpenSSL has
    if ((min == 0 || min < TLS1_2_VERSION) && !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION))
        return CURLE_SSL_CONNECT_ERROR;
    if (SSL_CTX_get_security_level(ctx) < kTlsSecurityLevel)
        SSL_CTX_set_security_level(ctx, kTlsSecurityLevel);
    return CURLE_OK;
}

// "30 s" for whole seconds, else "1500 ms".
void format_duration(char *out, size_t cap, long ms) {
    if (ms % 1000 == 0) {
        snprintf(out, cap, "%ld s", ms / 1000);
    } else {
        snprintf(out, cap, "%ld ms", ms);
    }
}

constexpr const char *kChainLead = "SSL certificate problem: ";

// libcurl's text without the wording it puts in front of the OpenSSL reason.
const char *reason(const char *text) {
    static constexpr const char *kLeads[] = {kChainLead, "SSL: "};
    for (const char *lead : kLeads)
        if (strncmp(text, lead, strlen(lead)) == 0) return text + strlen(lead);
    return text;
}

// The message for a failed transfer, in words a person can act on where libcurl's own are
// not; "" leaves libcurl's text.
void failure_text(CURLcode rc, const Exchange &x, const char *curl_text, char *out, size_t cap) {
    out[0] = '\0';
    switch (rc) {
        case CURLE_PEER_FAILED_VERIFICATION: {
            // OpenSSL's verdict on the chain comes as "SSL certificate problem: <reason>";
            // any other text is libcurl's own check of the name, made once the chain was
            // trusted.
            const bool chain = strncmp(curl_text, kChainLead, strlen(kChainLead)) == 0;
            snprintf(out, cap,
                     chain ? "certificate not trusted: %s"
                           : "host name does not match the certificate: %s",
                     reason(curl_text));
            break;
        }
        case CURLE_SSL_CACERT_BADFILE:
            snprintf(out, cap, "CA bundle could not be read: %s", reason(curl_text));
            break;
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            snprintf(out, cap, "pinned key does not match");
            break;
        case CURLE_SSL_CONNECT_ERROR:
            // OpenSSL's reasons, in the words of what the server did.
            if (strstr(curl_text, "unsupported protocol") ||
                strstr(curl_text, "alert protocol version")) {
                snprintf(out, cap, "TLS handshake failed: the server offers no TLS 1.2 or later");
            } else if (strstr(curl_text, "excessive message size")) {
                snprintf(out, cap,
                         "TLS handshake failed: the server's certificate chain is too large");
            } else {
                snprintf(out, cap, "TLS handshake failed: %s", reason(curl_text));
            }
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
            // After the request went out, this is an answer whose status line libcurl refused;
            // after an interim status, no final status line followed it.
            if (x.sent && x.interim && !x.status) {
                snprintf(out, cap, "interim status %ld was not followed by a final answer",
                         x.interim);
            } else if (x.sent) {
                snprintf(out, cap, "bad status line: %s", curl_text);
            }
            break;
        case CURLE_OUT_OF_MEMORY:
            // libcurl refuses a header line longer than it keeps (CURL_MAX_HTTP_HEADER) with
            // this code; its own allocations failing is far less likely while headers arrive.
            if (x.sent && !x.headers_done && !x.oom)
                snprintf(out, cap, "a response header line is longer than %d KiB",
                         CURL_MAX_HTTP_HEADER / 1024);
            break;
        default:
            break;
    }
}

// The tighter of two limits, where 0 is none.
long tighter(long a, long b) {
    if (a <= 0) return b;
    if (b <= 0) return a;
    return a < b ? a : b;
}

// What one attempt needs besides the request.
struct Plan {
    const Config *cfg;
    curl_slist *headers;
    bool head, sends_body, has_agent, encoded;
    long connect_ms, stall_ms;
    long long deadline;  // 0: none
};

// The failure of one attempt, and whether another may follow it.
struct Failure {
    char text[CURL_ERROR_SIZE + 96];
    bool retryable;  // nothing reached the caller and the cause may pass
    bool timed_out;  // the whole-exchange limit ended it
    long wait_ms;    // -1: the usual back-off
};

// One attempt of the exchange on a pooled connection: 0 when an answer was delivered,
// else -1 with *f filled. *x is the attempt's record, cleared by the caller.
int attempt(Transport *t, const Plan &p, Exchange *x, long *http_code, Failure *f) {
    const quorvel_http_request *rq = x->rq;
    const Config &cfg = *p.cfg;
    f->text[0] = '\0';
    f->retryable = f->timed_out = false;
    f->wait_ms = -1;
    long timeout_ms = 0;
    if (p.deadline) {
        const long long left = p.deadline - now_ms();
        if (left <= 0) {
            f->timed_out = true;
            return -1;
        }
        timeout_ms = static_cast<long>(left);
    }

    // Declared before the handle, so that they outlive its use and its return to the pool.
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';

    Conn conn;
    if (!take_conn(&t->pool, &conn)) {
        snprintf(f->text, sizeof f->text, "curl: libcurl could not be started");
        return -1;
    }
    CURL *h = conn.easy;
    x->easy = h;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, rq->url);
    // Only the two protocols of the web; an answer that points elsewhere is an answer.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, g_openssl ? "http,https" : "http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 0L);
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // "" is no proxy, whatever http_proxy, https_proxy or ALL_PROXY say; the empty exception
    // list keeps NO_PROXY from taking hosts away from a proxy the caller set.
    curl_easy_setopt(h, CURLOPT_PROXY, cfg.proxy ? cfg.proxy : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (g_openssl) curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, harden_tls);
    if (cfg.ca_file || cfg.ca_pem) {
        // The caller's CAs replace the system's, the directory of them included.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_CAINFO, cfg.ca_file);
        if (cfg.ca_pem) {
            curl_blob blob{cfg.ca_pem, cfg.ca_pem_len, CURL_BLOB_NOCOPY};
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }
    }
    if (cfg.pinned_key) curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, cfg.pinned_key);
    if (cfg.user_agent && !p.has_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, cfg.user_agent);
    // The receiver gets decoded bytes; libcurl decodes only what it asked for.
    if (p.encoded && g_encodings[0]) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, g_encodings);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_curl_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_curl_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, x);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_curl_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, x);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_curl_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, p.headers);
    if (timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (p.connect_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, p.connect_ms);
    if (rq->username) curl_easy_setopt(h, CURLOPT_USERNAME, rq->username);
    if (rq->password) curl_easy_setopt(h, CURLOPT_PASSWORD, rq->password);

    if (p.head) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (p.sends_body) {
        // The body is read in place during the transfer; the request record outlives it.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq->body_len));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, rq->body ? rq->body : "");
        if (strcmp(rq->method, "POST") != 0) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, rq->method);
    } else if (strcmp(rq->method, "GET") == 0) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, rq->method);
    }

    // The transfer, driven here so that the stall limit can end it: libcurl's own limits
    // (connect, whole exchange) wake the wait as well.
    const long stall_ms = p.stall_ms;
    CURLcode rc = CURLE_OK;
    bool stalled = false;
    bool driven = curl_multi_add_handle(conn.multi, h) == CURLM_OK;
    for (int running = 1; driven && running;) {
        if (curl_multi_perform(conn.multi, &running) != CURLM_OK) {
            driven = false;
            break;
        }
        if (!running) break;
        int wait_ms = 1000;
        if (x->sent && stall_ms > 0) {
            const long long idle = now_ms() - x->last_byte;
            if (idle >= stall_ms) {
                stalled = true;
                break;
            }
            if (stall_ms - idle < wait_ms) wait_ms = static_cast<int>(stall_ms - idle);
        }
        if (curl_multi_poll(conn.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) driven = false;
    }
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(conn.multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == h) rc = m->data.result;
    curl_multi_remove_handle(conn.multi, h);  // an unfinished transfer closes its connection
    char reason_text[CURL_ERROR_SIZE + 64];
    failure_text(rc, *x, errbuf[0] ? errbuf : curl_easy_strerror(rc), reason_text,
                 sizeof reason_text);
    give_back(&t->pool, conn);

    // The status of an answer that arrived is kept even when the transfer failed later.
    *http_code = x->delivered ? x->status : 0;
    if (x->retry) {
        char line[64];
        snprintf(line, sizeof line, "status %ld", x->status);
        snprintf(f->text, sizeof f->text, "%s", line);
        f->retryable = true;
        f->wait_ms = x->wait_ms;
        return -1;
    }
    const bool nothing_delivered = !x->delivered;
    if (!driven) {
        snprintf(f->text, sizeof f->text, "curl: the transfer could not be driven");
        return -1;
    }
    if (stalled) {
        char limit[32];
        format_duration(limit, sizeof limit, stall_ms);
        snprintf(f->text, sizeof f->text, "no data for %s", limit);
        f->retryable = nothing_delivered;
        return -1;
    }
    if (x->bad_status) {
        snprintf(f->text, sizeof f->text, "status %ld is outside 100-599", x->bad_status);
        return -1;
    }
    if (x->trailers_over) {
        snprintf(f->text, sizeof f->text, "trailers exceed %zu KiB", kTrailerMax / 1024);
        return -1;
    }
    if (x->expands) {
        snprintf(f->text, sizeof f->text,
                 "answer expands more than %d:1 when decoded: %lld bytes from %lld",
                 static_cast<int>(kExpandMax), static_cast<long long>(x->decoded),
                 static_cast<long long>(x->encoded));
        return -1;
    }
    if (rc == CURLE_OK && x->status != 0) return 0;

    if (x->oom) {
        snprintf(f->text, sizeof f->text, "curl: out of memory for a response header");
        return -1;
    }
    if (rc == CURLE_OK) {
        snprintf(f->text, sizeof f->text, "curl: no HTTP status line in the answer");
        return -1;
    }
    snprintf(f->text, sizeof f->text, "%s",
             reason_text[0] ? reason_text
             : errbuf[0]    ? errbuf
                            : curl_easy_strerror(rc));
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            // The connect limit may pass on the next attempt; the whole-exchange limit not.
            f->timed_out = p.deadline && now_ms() >= p.deadline;
            f->retryable = nothing_delivered && !f->timed_out;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            f->retryable = nothing_delivered && !x->stopped;
            break;
        default:
            break;
    }
    return -1;
}

void sleep_for_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int curl_request(void *ctx, const quorvel_http_request *rq, long *http_code, char **out_err) {
    long code_sink = 0;
    char *err_sink = nullptr;
    if (!http_code) http_code = &code_sink;
    if (!out_err) out_err = &err_sink;
    *http_code = 0;
    *out_err = nullptr;
    auto fail = [&](const char *text) {
        *out_err = quorvel_strdup(text);
        free(err_sink);
        return -1;
    };

    if (!rq || rq->struct_size < sizeof(quorvel_http_request) || !rq->method || !rq->url)
        return fail("curl: bad request");
    if (!quorvel_method_ok(rq->method)) return fail("curl: bad method");

    Transport *t = transport_of(ctx);
    const Config &cfg = t->cfg;
    Plan p{};
    p.cfg = &cfg;
    p.head = strcmp(rq->method, "HEAD") == 0;
    p.sends_body = !p.head && (strcmp(rq->method, "POST") == 0 || rq->body != nullptr);
    Slist headers;
    const char *herr = nullptr;
    if (add_headers(rq, p.sends_body, &headers, &herr) != 0) return fail(herr);
    p.headers = headers.get();
    for (curl_slist *l = headers.get(); l; l = l->next)
        p.has_agent = p.has_agent || name_is(l->data, "User-Agent");
    // A request that names its own encodings gets the bytes as they come; the bytes of a
    // range are those of the encoded answer, which cannot be decoded from the middle.
    p.encoded = !quorvel_header_get(rq, "Accept-Encoding") && !quorvel_header_get(rq, "Range");

    const long timeout_ms = tighter(rq->timeout_ms, cfg.timeout_ms);
    p.connect_ms = tighter(rq->connect_timeout_ms, cfg.connect_timeout_ms);
    p.stall_ms = tighter(rq->stall_ms, cfg.stall_ms);
    const long long start = now_ms();
    p.deadline = timeout_ms > 0 ? start + timeout_ms : 0;

    // Only requests that change nothing are sent again.
    const bool idempotent = (p.head || strcmp(rq->method, "GET") == 0) && !rq->body;
    const unsigned attempts = 1 + (idempotent ? cfg.max_retries : 0);
    Rng rng{((static_cast<uint64_t>(start) * 0x9E3779B97F4A7C15ull) ^
             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rq))) |
            1u};

    Failure f;
    for (unsigned done = 0;; done++) {
        Exchange x{};
        x.rq = rq;
        x.may_retry = done + 1 < attempts;
        x.deadline = p.deadline;
        x.retry_base_ms = cfg.retry_base_ms;
        x.done_attempts = done;
        x.rng = &rng;
        const int rc = attempt(t, p, &x, http_code, &f);
        quorvel_buf_free(&x.held);
        if (rc == 0) {
            free(err_sink);
            return 0;
        }
        if (f.timed_out && done > 0) {
            char limit[32];
            format_duration(limit, sizeof limit, timeout_ms);
            snprintf(f.text, sizeof f.text, "whole-exchange limit of %s reached", limit);
        }
        long wait = f.wait_ms >= 0 ? f.wait_ms : 0;
        if (f.retryable && x.may_retry && f.wait_ms < 0)
            wait = backoff_ms(cfg.retry_base_ms, done, &rng);
        // A held answer was dropped only once its wait was found to fit.
        const bool again = f.retryable && x.may_retry &&
                           (f.wait_ms >= 0 || p.deadline == 0 || now_ms() + wait < p.deadline);
        if (!again) {
            if (done == 0) return fail(f.text);
            char text[sizeof f.text + 32];
            snprintf(text, sizeof text, "%s (after %u attempts)", f.text, done + 1);
            return fail(text);
        }
        sleep_for_ms(wait);
    }
}

void curl_free_buf(void *, void *p) {
    free(p);
}

constexpr quorvel_http kCurlHttp = {
    sizeof(quorvel_http), QUORVEL_HTTP_ABI, nullptr, curl_request, curl_free_buf,
};

// A copy of an optional text; false when memory is short.
bool copy_text(const char *in, char **out) {
    *out = nullptr;
    if (!in) return true;
    *out = quorvel_strdup(in);
    return *out != nullptr;
}

bool has_control(const char *s) {
    for (const char *p = s; p && *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return true;
    return false;
}

void free_config(Config *c) {
    free(c->ca_file);
    free(c->ca_pem);
    free(c->pinned_key);
    free(c->proxy);
    free(c->user_agent);
}

// Why ca_file cannot be read at every request, or NULL.
const char *check_ca_file(const char *path) {
    if (!*path) return "ca_file is empty";
    struct stat st;
    if (stat(path, &st) != 0) return "ca_file names no file that can be reached";
    if (S_ISDIR(st.st_mode)) return "ca_file is a directory";
    if (!S_ISREG(st.st_mode)) return "ca_file is not a regular file";
    if (access(path, R_OK) != 0) return "ca_file cannot be read";
    return nullptr;
}

bool is_base64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The value of a base64 character (is_base64 holds).
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

// Each entry "sha256//" and the base64 of 32 bytes (43 characters, the last of which
// carries 2 bits and four zero bits, and one '='), entries joined by ';' alone. libcurl
// itself reads the list without trimming, so a blank or an empty entry would make a pin
// that never matches.
bool pins_ok(const char *pins) {
    constexpr size_t kLead = sizeof "sha256//" - 1, kB64 = 44;
    const char *p = pins;
    for (;;) {
        if (strncmp(p, "sha256//", kLead) != 0) return false;
        p += kLead;
        for (size_t i = 0; i < kB64 - 1; i++)
            if (!is_base64(p[i])) return false;
        if (p[kB64 - 1] != '=' || (base64_value(p[kB64 - 2]) & 3) != 0) return false;
        p += kB64;
        if (*p == '\0') return true;
        if (*p++ != ';') return false;
    }
}

// Why libcurl would refuse the proxy at every request, or NULL: it must read as a URL (one
// without a host does not; no scheme is http) and name one of the proxy kinds libcurl
// speaks.
const char *check_proxy(const char *proxy) {
    if (!*proxy) return nullptr;  // "" is no proxy
    CURLU *u = curl_url();
    if (!u) return "no memory";
    const char *why = nullptr;
    char *scheme = nullptr;
    if (curl_url_set(u, CURLUPART_URL, proxy, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        why = "proxy is not a URL";
    } else {
        static constexpr const char *kSchemes[] = {"http",    "https",  "socks4",
                                                   "socks4a", "socks5", "socks5h"};
        bool known = false;
        for (const char *k : kSchemes)
            known = known || quorvel_same_folded(scheme, k, strlen(k) + 1);
        if (!known) why = "proxy scheme is not http, https, socks4, socks4a, socks5 or socks5h";
    }
    curl_free(scheme);
    curl_url_cleanup(u);
    return why;
}

// Why the record cannot be honoured, or NULL.
const char *check_options(const quorvel_curl_options *o) {
    if (!o) return "no options record";
    if (o->struct_size < offsetof(quorvel_curl_options, max_retries))
        return "struct_size is below the first layout of the record";
    if (o->flags != 0) return "flags other than 0";
    if (o->ca_file && o->ca_pem) return "both ca_file and ca_pem";
    if (o->ca_pem ? o->ca_pem_len == 0 : o->ca_pem_len != 0)
        return "ca_pem and ca_pem_len do not go together";
    if (has_control(o->ca_file) || has_control(o->pinned_key) || has_control(o->proxy) ||
        has_control(o->user_agent))
        return "a text holds a control character";
    if (o->ca_file) {
        if (const char *why = check_ca_file(o->ca_file)) return why;
    }
    if (o->pinned_key && !pins_ok(o->pinned_key))
        return "pinned_key is not sha256//<base64 of 32 bytes>, several joined by ';'";
    if (o->proxy) {
        if (const char *why = check_proxy(o->proxy)) return why;
    }
    if (o->connect_timeout_ms < 0 || o->stall_ms < 0 || o->timeout_ms < 0)
        return "a negative time limit";
    if (o->struct_size >= offsetof(quorvel_curl_options, retry_base_ms) + sizeof(long)) {
        if (o->max_retries > kRetriesMax) return "max_retries above 10";
        if (o->retry_base_ms < 0 || o->retry_base_ms > kRetryBaseMaxMs)
            return "retry_base_ms outside 0-60000";
    }
    return nullptr;
}

}  // namespace

extern "C" const quorvel_http *quorvel_http_curl(void) {
    return &kCurlHttp;
}

extern "C" const quorvel_http *quorvel_http_curl_build(const quorvel_curl_options *o,
                                                       const char **why) {
    const char *sink = nullptr;
    if (!why) why = &sink;
    *why = check_options(o);
    if (*why) return nullptr;
    *why = "no memory";
    Transport *t = static_cast<Transport *>(calloc(1, sizeof(Transport)));
    if (!t) return nullptr;
    Config &c = t->cfg;
    bool ok = copy_text(o->ca_file, &c.ca_file) && copy_text(o->pinned_key, &c.pinned_key) &&
              copy_text(o->proxy, &c.proxy) && copy_text(o->user_agent, &c.user_agent);
    if (ok && o->ca_pem) {
        c.ca_pem = static_cast<unsigned char *>(malloc(o->ca_pem_len));
        ok = c.ca_pem != nullptr;
        if (ok) memcpy(c.ca_pem, o->ca_pem, o->ca_pem_len);
        c.ca_pem_len = o->ca_pem_len;
    }
    if (!ok || pthread_mutex_init(&t->pool.lock, nullptr) != 0) {
        free_config(&c);
        free(t);
        return nullptr;
    }
    c.connect_timeout_ms = o->connect_timeout_ms ? o->connect_timeout_ms : kDefaultConnectMs;
    c.stall_ms = o->stall_ms ? o->stall_ms : kDefaultStallMs;
    c.timeout_ms = o->timeout_ms;
    // A record of the first layout has no retry fields: no retries.
    const bool has_retries =
        o->struct_size >= offsetof(quorvel_curl_options, retry_base_ms) + sizeof(long);
    c.max_retries = has_retries ? o->max_retries : 0;
    c.retry_base_ms = has_retries && o->retry_base_ms > 0 ? o->retry_base_ms : kRetryBaseDefaultMs;
    t->http = quorvel_http{sizeof(quorvel_http), QUORVEL_HTTP_ABI, t, curl_request, curl_free_buf};
    *why = nullptr;
    return &t->http;
}

extern "C" const quorvel_http *quorvel_http_curl_with(const quorvel_curl_options *o) {
    return quorvel_http_curl_build(o, nullptr);
}

extern "C" void quorvel_http_curl_free(const quorvel_http *http) {
    if (!http || http == &kCurlHttp || http->request != curl_request) return;
    Transport *t = static_cast<Transport *>(http->ctx);
    for (int i = 0; i < t->pool.n_idle; i++)
        close_conn(t->pool.idle[i]);
    pthread_mutex_destroy(&t->pool.lock);
    free_config(&t->cfg);
    free(t);
}

#endif
