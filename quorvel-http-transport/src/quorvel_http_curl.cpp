// The libcurl transport. Built when the tree is configured with KINOFILES_WITH_CURL=ON
// (QUORVEL_HTTP_WITH_CURL defined); otherwise no libcurl-based transport exists and hosts
// supply their own, wrapped with quorvel_io_over_http.

#include "quorvel-http-exports.h"

#ifndef QUORVEL_HTTP_WITH_CURL

extern "C" const quorvel_http *quorvel_http_curl(void) {
    return nullptr;
}

#else

#include <curl/curl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "quorvel-http-internal.h"

namespace {

using HeapText = quorvel_heap<char>;

struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Idle easy handles kept for the next requests. An easy handle keeps its own pool of live
// connections, so a request that takes the handle the previous one gave back talks to the
// same origin over the same connection. A handle is used by one request at a time: the
// stack is the only shared state, and it is touched only under g_pool_lock.
constexpr int kIdleMax = 8;
pthread_mutex_t g_pool_lock = PTHREAD_MUTEX_INITIALIZER;
CURL *g_idle[kIdleMax];
int g_n_idle;

pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
bool g_init_ok;

void global_init() {
    g_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

CURL *take_handle() {
    pthread_once(&g_init_once, global_init);
    if (!g_init_ok) return nullptr;
    CURL *e = nullptr;
    pthread_mutex_lock(&g_pool_lock);
    if (g_n_idle > 0) e = g_idle[--g_n_idle];
    pthread_mutex_unlock(&g_pool_lock);
    return e ? e : curl_easy_init();
}

// Clears the handle's options (its live connections, DNS and TLS session caches stay) and
// keeps it for the next request, or closes it when enough handles are idle already.
void give_back(CURL *e) {
    curl_easy_reset(e);
    pthread_mutex_lock(&g_pool_lock);
    const bool kept = g_n_idle < kIdleMax;
    if (kept) g_idle[g_n_idle++] = e;
    pthread_mutex_unlock(&g_pool_lock);
    if (!kept) curl_easy_cleanup(e);
}

struct HandleDeleter {
    void operator()(CURL *e) const { give_back(e); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

// What one exchange has delivered so far. libcurl hands every header block it reads to the
// header function: interim 1xx answers, the final answer and, after the body, trailers.
// Only the final answer's status and headers reach the caller.
struct Exchange {
    const quorvel_http_request *rq;
    long status;        // status of the final answer, once its status line arrived
    bool in_final;      // reading the header lines of the final answer
    bool body_started;  // a body byte arrived: later header lines are trailers
    bool stopped;       // a callback asked to stop, or a header could not be copied
    bool oom;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// "HTTP/1.1 204 No Content", "HTTP/2 200": the number after the protocol word, or -1.
long status_of(const char *line, size_t n) {
    size_t i = 5;  // behind "HTTP/"
    while (i < n && !is_blank(line[i]))
        i++;
    while (i < n && is_blank(line[i]))
        i++;
    long code = 0;
    size_t digits = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9' && digits < 3) {
        code = code * 10 + (line[i] - '0');
        i++;
        digits++;
    }
    return digits == 3 ? code : -1;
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

    if (n >= 5 && memcmp(buf, "HTTP/", 5) == 0) {
        const long code = status_of(buf, n);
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

int curl_request(void *, const quorvel_http_request *rq, long *http_code, char **out_err) {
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

    const bool head = strcmp(rq->method, "HEAD") == 0;
    const bool post = strcmp(rq->method, "POST") == 0;
    const bool sends_body = !head && (post || rq->body != nullptr);
    Slist headers;
    const char *herr = nullptr;
    if (add_headers(rq, sends_body, &headers, &herr) != 0) return fail(herr);

    // Declared before the handle, so that they outlive its use and its return to the pool.
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    Exchange x{};
    x.rq = rq;

    Handle e(take_handle());
    if (!e) return fail("curl: libcurl could not be started");

    CURL *h = e.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, rq->url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_curl_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_curl_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (rq->timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, rq->timeout_ms);
    if (rq->connect_timeout_ms > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, rq->connect_timeout_ms);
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

    const CURLcode rc = curl_easy_perform(h);
    // The status of an answer that arrived is kept even when the transfer failed later.
    *http_code = x.status;
    if (rc == CURLE_OK && x.status != 0) return 0;

    if (x.oom) return fail("curl: out of memory for a response header");
    if (rc == CURLE_OK) return fail("curl: no HTTP status line in the answer");
    return fail(errbuf[0] ? errbuf : curl_easy_strerror(rc));
}

void curl_free_buf(void *, void *p) {
    free(p);
}

constexpr quorvel_http kCurlHttp = {
    sizeof(quorvel_http), QUORVEL_HTTP_ABI, nullptr, curl_request, curl_free_buf,
};

}  // namespace

extern "C" const quorvel_http *quorvel_http_curl(void) {
    return &kCurlHttp;
}

#endif
