// The libcurl transport. Built when the tree is configured with KINOFILES_WITH_CURL=ON
// (QUORVEL_HTTP_WITH_CURL defined); otherwise no libcurl-based transport exists and hosts
// supply their own, wrapped with quorvel_io_over_http.
//
// It obeys its caller alone: every setting libcurl would otherwise take from the
// environment (proxies, the TLS key log) is set or switched off on each request.

#include "quorvel-http-curl.h"
#include "quorvel-http-exports.h"

#ifndef QUORVEL_HTTP_WITH_CURL

extern "C" const quorvel_http *quorvel_http_curl(void) {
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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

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

pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
bool g_init_ok;
bool g_openssl;  // libcurl runs over OpenSSL: the key log can be switched off

void global_init() {
    g_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    const curl_version_info_data *v = g_init_ok ? curl_version_info(CURLVERSION_NOW) : nullptr;
    g_openssl = v && v->ssl_version && strncmp(v->ssl_version, "OpenSSL/", 8) == 0;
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
};

// A transport: its record (first, so that the record's address is the transport's), its
// settings and its idle connections.
struct Transport {
    quorvel_http http;
    Config cfg;
    Pool pool;
};

Transport g_default = {
    {},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, kDefaultConnectMs, kDefaultStallMs, 0},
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

// What one exchange has delivered so far. libcurl hands every header block it reads to the
// header function: interim 1xx answers, the final answer and, after the body, trailers.
// Only the final answer's status and headers reach the caller.
struct Exchange {
    const quorvel_http_request *rq;
    CURL *easy;
    long status;        // status of the final answer, once its status line arrived
    long bad_status;    // a status outside 100-599 that ended the exchange
    bool in_final;      // reading the header lines of the final answer
    bool body_started;  // a body byte arrived: later header lines are trailers
    bool stopped;       // a callback asked to stop, or a header could not be copied
    bool oom;
    bool sent;            // the connection stood and the request went out
    long long last_byte;  // when a byte last went out or came in (ms, monotonic)
    curl_off_t seen_down, seen_up;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

bool deliver_header(Exchange *x, const char *name, const char *value) {
    if (!x->rq->on_header) return true;
    if (x->rq->on_header(x->rq->user, name, value) != 0) x->stopped = true;
    return !x->stopped;
}

size_t on_curl_header(char *buf, size_t size, size_t nitems, void *ud) {
    Exchange *x = static_cast<Exchange *>(ud);
    const size_t n = size * nitems;
    if (x->stopped) return 0;
    if (x->body_started) return n;  // a trailer: the headers were delivered before the body

    x->last_byte = now_ms();
    if (n >= 5 && memcmp(buf, "HTTP/", 5) == 0) {
        // The status libcurl read from this line; it refuses lines it cannot read.
        long code = 0;
        curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code < 100 || code > 599) {
            x->bad_status = code;
            x->stopped = true;
            return 0;
        }
        // An interim answer (100 Continue, 103 Early Hints) is followed by the real one; a
        // second final answer on one exchange is not reported.
        x->in_final = code >= 200 && x->status == 0;
        if (!x->in_final) return n;
        x->status = code;
        char text[24];
        snprintf(text, sizeof text, "%ld", code);
        return deliver_header(x, ":status", text) ? n : 0;
    }
    if (!x->in_final) return n;

    size_t end = n;
    while (end > 0 && (is_line_end(buf[end - 1]) || is_blank(buf[end - 1])))
        end--;
    if (end == 0 || is_blank(buf[0])) return n;  // the blank line, or an obsolete folded line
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
    return deliver_header(x, line.get(), line.get() + v) ? n : 0;
}

size_t on_curl_body(char *data, size_t size, size_t nmemb, void *ud) {
    Exchange *x = static_cast<Exchange *>(ud);
    const size_t n = size * nmemb;
    if (x->stopped) return 0;
    if (n == 0) return 0;
    x->last_byte = now_ms();
    x->body_started = true;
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

// OpenSSL writes the session secrets to the file SSLKEYLOGFILE names when libcurl asks it
// to; every TLS context this transport makes is told not to.
CURLcode no_key_log(CURL *, void *ssl_ctx, void *) {
    SSL_CTX_set_keylog_callback(static_cast<SSL_CTX *>(ssl_ctx), nullptr);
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
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
            // After the request went out, this is an answer whose status line libcurl refused.
            if (x.sent) snprintf(out, cap, "bad status line: %s", curl_text);
            break;
        default:
            break;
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
    const bool head = strcmp(rq->method, "HEAD") == 0;
    const bool post = strcmp(rq->method, "POST") == 0;
    const bool sends_body = !head && (post || rq->body != nullptr);
    Slist headers;
    const char *herr = nullptr;
    if (add_headers(rq, sends_body, &headers, &herr) != 0) return fail(herr);
    bool has_agent = false;
    for (curl_slist *l = headers.get(); l; l = l->next)
        has_agent = has_agent || name_is(l->data, "User-Agent");

    const long timeout_ms = rq->timeout_ms > 0 ? rq->timeout_ms : cfg.timeout_ms;
    const long connect_ms =
        rq->connect_timeout_ms > 0 ? rq->connect_timeout_ms : cfg.connect_timeout_ms;
    const long stall_ms = rq->stall_ms > 0 ? rq->stall_ms : cfg.stall_ms;

    // Declared before the handle, so that they outlive its use and its return to the pool.
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    Exchange x{};
    x.rq = rq;

    Conn conn;
    if (!take_conn(&t->pool, &conn)) return fail("curl: libcurl could not be started");
    CURL *h = conn.easy;
    x.easy = h;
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
    if (g_openssl) curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, no_key_log);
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
    if (cfg.user_agent && !has_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, cfg.user_agent);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_curl_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_curl_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_curl_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_curl_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (connect_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    if (rq->username) curl_easy_setopt(h, CURLOPT_USERNAME, rq->username);
    if (rq->password) curl_easy_setopt(h, CURLOPT_PASSWORD, rq->password);

    if (head) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
        // The body is read in place during the transfer; the request record outlives it.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq->body_len));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, rq->body ? rq->body : "");
        if (!post) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, rq->method);
    } else if (strcmp(rq->method, "GET") == 0) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, rq->method);
    }

    // The transfer, driven here so that the stall limit can end it: libcurl's own limits
    // (connect, whole exchange) wake the wait as well.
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
        if (x.sent && stall_ms > 0) {
            const long long idle = now_ms() - x.last_byte;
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
    failure_text(rc, x, errbuf[0] ? errbuf : curl_easy_strerror(rc), reason_text,
                 sizeof reason_text);
    give_back(&t->pool, conn);

    // The status of an answer that arrived is kept even when the transfer failed later.
    *http_code = x.status;
    if (!driven) return fail("curl: the transfer could not be driven");
    if (stalled) {
        char limit[32];
        format_duration(limit, sizeof limit, stall_ms);
        char text[64];
        snprintf(text, sizeof text, "no data for %s", limit);
        return fail(text);
    }
    if (x.bad_status) {
        char text[64];
        snprintf(text, sizeof text, "status %ld is outside 100-599", x.bad_status);
        return fail(text);
    }
    if (rc == CURLE_OK && x.status != 0) return 0;

    if (x.oom) return fail("curl: out of memory for a response header");
    if (rc == CURLE_OK) return fail("curl: no HTTP status line in the answer");
    if (reason_text[0]) return fail(reason_text);
    return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc));
}

void curl_free_buf(void *, void *p) {
    free(p);
}

constexpr quorvel_http kCurlHttp = {
    sizeof(quorvel_http), QUORVEL_HTTP_ABI, nullptr, curl_request, curl_free_buf,
};

// A copy of an optional text that holds no control character; false when it holds one
// or memory is short.
bool copy_text(const char *in, char **out) {
    *out = nullptr;
    if (!in) return true;
    for (const char *p = in; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
    *out = quorvel_strdup(in);
    return *out != nullptr;
}

void free_config(Config *c) {
    free(c->ca_file);
    free(c->ca_pem);
    free(c->pinned_key);
    free(c->proxy);
    free(c->user_agent);
}

}  // namespace

extern "C" const quorvel_http *quorvel_http_curl(void) {
    return &kCurlHttp;
}

extern "C" const quorvel_http *quorvel_http_curl_with(const quorvel_curl_options *o) {
    if (!o || o->struct_size < sizeof(quorvel_curl_options) || o->flags != 0) return nullptr;
    if (o->ca_file && o->ca_pem) return nullptr;
    if (o->ca_pem ? o->ca_pem_len == 0 : o->ca_pem_len != 0) return nullptr;
    if (o->pinned_key && strncmp(o->pinned_key, "sha256//", 8) != 0) return nullptr;
    if (o->connect_timeout_ms < 0 || o->stall_ms < 0 || o->timeout_ms < 0) return nullptr;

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
    t->http = quorvel_http{sizeof(quorvel_http), QUORVEL_HTTP_ABI, t, curl_request, curl_free_buf};
    return &t->http;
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
