// The request helpers (the only way to the transport), the fetch that every
// JSON-array endpoint shares, and the memory bound of a table built from an
// answer.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "kinofiles_http.h"
#include "quorvel-http-internal.h"

namespace {

constexpr long kTimeoutMs = 120000;
constexpr long kConnectTimeoutMs = 15000;
constexpr size_t kContentTypeLine = 160;

// The collector of one request, plus what it cannot tell by itself: that a
// header or a body chunk was refused for want of memory rather than by the
// bound.
struct Sink {
    quorvel_collect c;
    bool lost_header;
    bool lost_chunk;
};

// The length a Content-Length value announces; 0 when it is not a plain
// decimal number.
size_t announced_length(const char *value) {
    size_t n = 0;
    const char *p = value;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (n > (SIZE_MAX - 9) / 10) return 0;
        n = n * 10 + static_cast<size_t>(*p - '0');
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return *p ? 0 : n;
}

// Gives an empty body space for the length the answer announces (never more
// than the bound), so that it arrives without being moved by a doubling.
// Nothing is reserved when memory is short: the body then grows as usual.
void reserve_announced(quorvel_collect *c, size_t announced) {
    if (announced == 0 || c->body.p || (c->max && announced > c->max)) return;
    const size_t cap = announced + 1 + KINOFILES_BODY_PAD;
    unsigned char *p = static_cast<unsigned char *>(malloc(cap));
    if (!p) return;
    p[0] = 0;
    c->body = quorvel_buf{p, 0, cap};
}

// A header the collector could not store stops the transport as well; the
// answer is then incomplete (its body never arrives) and must not pass for
// an answer without body.
int sink_header(void *user, const char *name, const char *value) {
    Sink *s = static_cast<Sink *>(user);
    const int stop = quorvel_collect_header(&s->c, name, value);
    if (stop) {
        s->lost_header = true;
    } else if (name && value &&
               quorvel_same_folded(name, "Content-Length", sizeof "Content-Length")) {
        reserve_announced(&s->c, announced_length(value));
    }
    return stop;
}

// Fits the collected body to its length plus KINOFILES_BODY_PAD zero bytes:
// the padding lets the JSON reader work in place, and the trim gives back
// what the doublings (or a length announced too high) left unused. Only a
// body that must grow can fail, and it stays as it was then.
bool fit_body(quorvel_buf *b) {
    const size_t need = b->n + 1 + KINOFILES_BODY_PAD;
    if (b->cap < need || b->cap - need > b->n / 8 + 4096) {
        unsigned char *p = static_cast<unsigned char *>(realloc(b->p, need));
        if (!p) {
            if (b->cap < need) return false;
        } else {
            b->p = p;
            b->cap = need;
        }
    }
    memset(b->p + b->n, 0, 1 + KINOFILES_BODY_PAD);
    return true;
}

int sink_body(void *user, const void *data, size_t n) {
    Sink *s = static_cast<Sink *>(user);
    const int stop = quorvel_collect_body(&s->c, data, n);
    if (stop && !s->c.truncated) s->lost_chunk = true;
    return stop;
}

// Hands a transport's own error text back to it; without free_buf the
// transport keeps it.
void give_back(const quorvel_http *h, char *text) {
    if (text && h->free_buf) h->free_buf(h->ctx, text);
}

// Runs one prepared request and turns its outcome into the helpers' results.
int run(quorvel_http_request *rq, Sink *sink, unsigned char **out_body, size_t *out_len,
        long *out_code, char *errbuf, size_t errcap) {
    const quorvel_http *h = g_sf.http;
    rq->struct_size = sizeof *rq;
    rq->timeout_ms = kTimeoutMs;
    rq->connect_timeout_ms = kConnectTimeoutMs;
    rq->on_header = sink_header;
    rq->on_body = sink_body;
    rq->user = sink;

    char *terr = nullptr;
    const int rc = h->request(h->ctx, rq, out_code, &terr);
    g_sf.http_code = *out_code;

    // A body the collector could not keep whole is never handed over.
    if (rc != 0 || sink->c.truncated || sink->lost_chunk || sink->lost_header) {
        if (sink->c.truncated) {
            snprintf(errbuf, errcap, "body exceeds %u MB bound",
                     static_cast<unsigned>(KINOFILES_BODY_MAX >> 20));
        } else if (sink->lost_chunk) {
            snprintf(errbuf, errcap, "oom: response body");
        } else if (sink->lost_header) {
            snprintf(errbuf, errcap, "oom: response headers");
        } else if (terr) {
            // The callers wrap this again, so that a transport's own text
            // reaches the host as "transport: transport: <text>".
            snprintf(errbuf, errcap, "transport: %s", terr);
        } else {
            snprintf(errbuf, errcap, "transport failure");
        }
        give_back(h, terr);
        quorvel_collect_free(&sink->c);
        return -1;
    }
    give_back(h, terr);
    if (sink->c.body.n && !fit_body(&sink->c.body)) {
        snprintf(errbuf, errcap, "oom: response body");
        quorvel_collect_free(&sink->c);
        return -1;
    }
    if (sink->c.body.n) {
        *out_body = sink->c.body.p;
        *out_len = sink->c.body.n;
        sink->c.body = quorvel_buf{};
    }
    quorvel_collect_free(&sink->c);
    return 0;
}

}  // namespace

int kinofiles_http_get(const char *url, unsigned char **out_body, size_t *out_len, long *out_code,
                       char *errbuf, size_t errcap) {
    *out_body = nullptr;
    *out_len = 0;
    Sink sink{};
    quorvel_collect_init(&sink.c, KINOFILES_BODY_MAX);

    quorvel_http_request rq{};
    rq.method = "GET";
    rq.url = url;
    return run(&rq, &sink, out_body, out_len, out_code, errbuf, errcap);
}

int kinofiles_http_post(const char *url, const char *body, size_t body_len,
                        const char *content_type, unsigned char **out_body, size_t *out_len,
                        long *out_code, char *errbuf, size_t errcap) {
    *out_body = nullptr;
    *out_len = 0;
    Sink sink{};
    quorvel_collect_init(&sink.c, KINOFILES_BODY_MAX);

    quorvel_http_request rq{};
    rq.method = "POST";
    rq.url = url;
    rq.body = body;
    rq.body_len = body_len;
    kinofiles_heap<char> line;
    const char *lines[1];
    if (content_type && content_type[0]) {
        char buf[kContentTypeLine];
        snprintf(buf, sizeof buf, "Content-Type: %s", content_type);
        line.reset(kinofiles_strdup(buf));
        if (!line) {
            snprintf(errbuf, errcap, "oom: content-type");
            quorvel_collect_free(&sink.c);
            return -1;
        }
        lines[0] = line.get();
        rq.headers = lines;
        rq.header_count = 1;
    }
    return run(&rq, &sink, out_body, out_len, out_code, errbuf, errcap);
}

// ---- the fetch of an array answer --------------------------------------------

int kinofiles_send(const kinofiles_call *call, kinofiles_reply *reply) {
    char errbuf[256];
    unsigned char *body = nullptr;
    size_t len = 0;
    long code = 0;
    const int rc =
        call->post ? kinofiles_http_post(call->url, call->body, call->body_len, call->content_type,
                                         &body, &len, &code, errbuf, sizeof errbuf)
                   : kinofiles_http_get(call->url, &body, &len, &code, errbuf, sizeof errbuf);
    reply->code = code;
    if (rc != 0) return kinofiles_fail(KINOFILES_ERR_TRANSPORT, "transport: %s", errbuf);
    reply->body.reset(body);
    reply->len = len;
    return KINOFILES_OK;
}

size_t kinofiles_table_limit(yyjson_doc *doc) {
    return kinofiles_table_limit(yyjson_doc_get_read_size(doc));
}

size_t kinofiles_table_limit(size_t len) {
    if (len > (SIZE_MAX - KINOFILES_TABLE_SLACK) / KINOFILES_TABLE_PER_BYTE) return SIZE_MAX;
    return len * KINOFILES_TABLE_PER_BYTE + KINOFILES_TABLE_SLACK;
}

int kinofiles_over_limit(const char *what, size_t count, const char *items, size_t need,
                         size_t limit) {
    kinofiles_set_err("%s: answer too large: %s: %zu, %zu bytes needed, limit %zu", what, items,
                      count, need, limit);
    return KINOFILES_ERR_PARSE;
}

namespace {

// The status and body checks of an array answer: 0 when it is one to read.
int status_result(const kinofiles_reply &reply, const kinofiles_array_rules *rules) {
    if (reply.code == 404 && rules->not_found)
        return kinofiles_fail(KINOFILES_ERR_NOT_FOUND, "%s", rules->not_found);
    if (reply.code == 405 && rules->not_allowed)
        return kinofiles_fail(KINOFILES_ERR_HTTP, "%s", rules->not_allowed);
    if (reply.code < 200 || reply.code > 299)
        return kinofiles_fail(KINOFILES_ERR_HTTP, "HTTP %ld", reply.code);
    if (!reply.body || reply.len == 0) return kinofiles_fail(KINOFILES_ERR_EMPTY, "empty body");
    return KINOFILES_OK;
}

}  // namespace

int kinofiles_fetch_array(const kinofiles_call *call, const kinofiles_array_rules *rules,
                          kinofiles_doc_ptr *out_doc) {
    kinofiles_reply reply;
    if (const int rc = kinofiles_send(call, &reply)) return rc;
    if (const int rc = status_result(reply, rules)) return rc;
    bool oom = false;
    kinofiles_doc_ptr doc(kinofiles_parse_body(std::move(reply.body), reply.len, &oom));
    // A body that could not be parsed for want of memory is no bad answer.
    if (oom) return kinofiles_oom("parsing JSON");
    if (!doc) return kinofiles_fail(KINOFILES_ERR_PARSE, "%s", rules->bad_json);
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_arr(root)) return kinofiles_fail(KINOFILES_ERR_PARSE, "%s", rules->not_array);
    if (rules->no_items && yyjson_arr_size(root) == 0)
        return kinofiles_fail(KINOFILES_ERR_EMPTY, "%s", rules->no_items);
    *out_doc = std::move(doc);
    return KINOFILES_OK;
}

int kinofiles_fetch_elements(const kinofiles_call *call, const kinofiles_array_rules *rules,
                             kinofiles_element_fn each, void *ctx, kinofiles_doc_ptr *out_texts,
                             size_t *out_limit) {
    kinofiles_reply reply;
    if (const int rc = kinofiles_send(call, &reply)) return rc;
    if (const int rc = status_result(reply, rules)) return rc;
    *out_limit = kinofiles_table_limit(reply.len);
    kinofiles_doc_ptr texts;
    size_t count = 0;
    int rc;
    {
        const kinofiles_c_numbers c_numbers;  // the steps read numbers as in the C locale
        rc = kinofiles_json_each(std::move(reply.body), reply.len, each, ctx, rules->bad_json,
                                 rules->not_array, &texts, &count);
    }
    if (rc) return rc;
    if (rules->no_items && count == 0)
        return kinofiles_fail(KINOFILES_ERR_EMPTY, "%s", rules->no_items);
    *out_texts = std::move(texts);
    return KINOFILES_OK;
}

char *kinofiles_url(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    char *url = n < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (url) vsnprintf(url, static_cast<size_t>(n) + 1, fmt, again);
    va_end(again);
    return url;
}
