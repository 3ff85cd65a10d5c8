// The request helpers (the only road to the transport) and the fetch road
// that every JSON-array endpoint shares.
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

// Gives an empty body room for the length the answer announces (never more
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
            // The caller puts "transport: " in front of every failure of the helper.
            snprintf(errbuf, errcap, "%s", terr);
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

// ---- the fetch road ---------------------------------------------------------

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

namespace {

// The bytes of an answer's beginning that tell how densely it holds values.
constexpr size_t kSampleBytes = 16384;

// The most values the reader keeps room for in a JSON text of len bytes:
// every value but the root takes a byte and follows one ("[0,0]", "[[]]"),
// and the reader wants a few spare ones behind the last.
size_t max_values(size_t len) {
    return len / 2 + 8;
}

// About how many values a JSON text holds. Every value but the root follows a
// comma, a colon or an opening bracket outside a string (an empty "{}" or "[]"
// has none after its bracket), so those marks in the first kSampleBytes,
// scaled to the whole length, count the values of an answer made of like
// items; a sixty-fourth more covers items a little denser than the first
// ones (the block it sizes is rounded up to the reader's own steps, see
// value_room), never past what the text can hold.
size_t estimated_values(const char *text, size_t len) {
    const size_t sample = len < kSampleBytes ? len : kSampleBytes;
    size_t marks = 1;
    bool quoted = false;
    for (size_t i = 0; i < sample; i++) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else {
            const bool empty = (c == '[' && text[i + 1] == ']') || (c == '{' && text[i + 1] == '}');
            marks += c == ',' || c == ':' || ((c == '[' || c == '{') && !empty);
        }
    }
    const size_t values = sample ? marks * (len / sample) + marks * (len % sample) / sample : 1;
    const size_t padded = values + values / 64;
    return padded < max_values(len) ? padded : max_values(len);
}

// The allocator of a document read in place. The reader is told to stop after
// the root value (so that it starts from a small block of values and grows it
// as it finds them, instead of reserving one value for every six bytes of
// text), and the first block it asks for, its values, gets room for the
// estimated number at once, rounded up to a size the reader would grow to
// (it grows by halves from that first block: room between two of its steps
// would be outgrown at the next one all the same); growing within that room
// keeps the block where it is, so that the values of a usual answer are
// never moved, and the reader's last step is what the block holds at most
// (what it leaves unused is given back once the text is read). A text denser
// than the reader's own first guess (a value for every six bytes of compact
// text) is read without stopping after the root instead: the reader then
// starts from that guess, and its growth by halves ends within 9/16 of a
// value per byte (9 times the text) for any valid compact text (a text that
// begins with two blanks gets the reader's guess for spaced-out text, one
// value per 16 bytes, and can end at 0.71 of a value per byte). Values past
// what a valid text can hold are refused: only a broken text ("[[[[..."
// without its end) asks for them, and it is then refused as not JSON rather
// than costing many times its size.
struct value_room {
    size_t hint;   // bytes of the first block; 0 once it is handed out
    void *block;   // that block while the reader grows it
    size_t cap;    // its size
    size_t most;   // the bytes of every value the text can hold
    bool refused;  // a growth past `most` was refused
};

void *room_malloc(void *ctx, size_t size) {
    value_room *r = static_cast<value_room *>(ctx);
    size_t want = size;
    if (size && size < r->hint) {
        // The reader's steps in values, from the first one it asks for.
        size_t step = size / sizeof(yyjson_val);
        while (step * sizeof(yyjson_val) < r->hint && step < r->most / sizeof(yyjson_val))
            step += step > 1 ? step / 2 : 1;
        want = step * sizeof(yyjson_val) <= r->most ? step * sizeof(yyjson_val) : r->hint;
    }
    r->hint = 0;
    void *p = malloc(want);
    if (p && !r->block) {
        r->block = p;
        r->cap = want;
    }
    return p;
}

void *room_realloc(void *ctx, void *ptr, size_t old_size, size_t size) {
    value_room *r = static_cast<value_room *>(ctx);
    if (ptr && ptr == r->block && size <= r->cap) return ptr;
    if (ptr && ptr == r->block && old_size >= r->most) {
        r->refused = true;
        return nullptr;
    }
    void *p = realloc(ptr, size);
    if (p && ptr && ptr == r->block) {
        r->block = p;
        r->cap = size;
    }
    return p;
}

void room_free(void *ctx, void *ptr) {
    value_room *r = static_cast<value_room *>(ctx);
    if (ptr && ptr == r->block) r->block = nullptr;
    free(ptr);
}

// What a document uses once it is read: nothing but the C allocator's free.
void *plain_malloc(void *, size_t size) {
    return malloc(size);
}
void *plain_realloc(void *, void *ptr, size_t, size_t size) {
    return realloc(ptr, size);
}
void plain_free(void *, void *ptr) {
    free(ptr);
}
constexpr yyjson_alc kPlainAlc = {plain_malloc, plain_realloc, plain_free, nullptr};

bool only_blanks(const char *p, const char *end) {
    for (; p < end; p++) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    }
    return true;
}

}  // namespace

yyjson_doc *kinofiles_parse(const unsigned char *data, size_t len, bool *out_oom) {
    yyjson_read_err err{};
    yyjson_doc *doc = yyjson_read_opts(reinterpret_cast<char *>(const_cast<unsigned char *>(data)),
                                       len, 0, nullptr, &err);
    if (out_oom) *out_oom = !doc && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
    return doc;
}

yyjson_doc *kinofiles_parse(const unsigned char *data, size_t len) {
    return kinofiles_parse(data, len, nullptr);
}

yyjson_doc *kinofiles_parse_body(kinofiles_heap<unsigned char> body, size_t len, bool *out_oom) {
    char *text = reinterpret_cast<char *>(body.get());
    const size_t header = (sizeof(yyjson_doc) + sizeof(yyjson_val) - 1) / sizeof(yyjson_val);
    const size_t values = estimated_values(text, len);
    value_room room{(header + values) * sizeof(yyjson_val), nullptr, 0,
                    (header + max_values(len)) * sizeof(yyjson_val), false};
    const yyjson_alc alc = {room_malloc, room_realloc, room_free, &room};
    const yyjson_read_flag flags =
        YYJSON_READ_INSITU | (values > len / 6 ? 0 : YYJSON_READ_STOP_WHEN_DONE);
    yyjson_read_err err{};
    yyjson_doc *doc = yyjson_read_opts(text, len, flags, &alc, &err);
    if (out_oom)
        *out_oom = !doc && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION && !room.refused;
    if (!doc) return nullptr;
    // The strict reading allows nothing but blanks behind the root value.
    if (!only_blanks(text + yyjson_doc_get_read_size(doc), text + len)) {
        yyjson_doc_free(doc);
        return nullptr;
    }
    // The reader grows its block by halves, so its last step can leave up to a
    // third of it unused: that is given back. Nothing points into the block
    // but the document's own root (a container reaches its members by
    // offsets, and texts point into the body), so should the allocator move
    // the block, the root follows it.
    const size_t used = (header + yyjson_doc_get_val_count(doc)) * sizeof(yyjson_val);
    if (room.block == doc && room.cap - used > used / 64 + 4096) {
        const size_t root = reinterpret_cast<char *>(doc->root) - reinterpret_cast<char *>(doc);
        if (void *p = realloc(doc, used)) {
            doc = static_cast<yyjson_doc *>(p);
            doc->root = reinterpret_cast<yyjson_val *>(static_cast<char *>(p) + root);
        }
    }
    // A document read in place has no string pool of its own: the body becomes
    // it, so that yyjson_doc_free releases both.
    doc->alc = kPlainAlc;
    doc->str_pool = reinterpret_cast<char *>(body.release());
    return doc;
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

namespace {

// The one block every element of an answer is read in. The reader asks for
// a block at the start of each element and grows it; the block stays from
// element to element (the reader's free keeps it) and goes once the answer
// is read. Like value_room it refuses to grow past what the rest of the text
// can hold.
struct element_room {
    void *block;
    size_t cap;
    size_t most;  // the bytes of every value the rest of the text can hold
    bool refused;
};

constexpr size_t kElementBlock = 4096;  // room for the usual item at once

void *element_grow(element_room *r, size_t size) {
    size_t want = r->cap + r->cap / 2;
    if (want < size) want = size;
    if (want < kElementBlock) want = kElementBlock;
    if (want > r->most && size <= r->most) want = r->most;
    void *p = realloc(r->block, want);
    if (!p) return nullptr;
    r->block = p;
    r->cap = want;
    return p;
}

void *element_malloc(void *ctx, size_t size) {
    element_room *r = static_cast<element_room *>(ctx);
    return size <= r->cap ? r->block : element_grow(r, size);
}

void *element_realloc(void *ctx, void *, size_t old_size, size_t size) {
    element_room *r = static_cast<element_room *>(ctx);
    if (size <= r->cap) return r->block;
    if (old_size >= r->most) {
        r->refused = true;
        return nullptr;
    }
    return element_grow(r, size);
}

void element_free(void *, void *) {}

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    return p;
}

enum class array_read { ok, not_json, not_array, oom };

// Reads the text (len bytes, read in place, padded behind) as strict JSON
// whose root is an array, element by element. The brackets and commas of the
// root are read here, every element by the reader on its own, and the blanks
// between them are those JSON allows; so a text passes exactly when it is one
// JSON array with nothing but blanks around it. A root that is not an array
// is read whole, once, to tell a text that is not JSON from one that is.
array_read read_elements(kinofiles_heap<unsigned char> *body, size_t len, kinofiles_element_fn each,
                         void *ctx, int *each_rc, size_t *count) {
    char *text = reinterpret_cast<char *>(body->get());
    const char *end = text + len;
    const char *p = skip_blanks(text);
    if (*p != '[') {
        bool oom = false;
        kinofiles_doc_ptr whole(kinofiles_parse_body(std::move(*body), len, &oom));
        if (oom) return array_read::oom;
        return whole ? array_read::not_array : array_read::not_json;
    }
    p = skip_blanks(p + 1);
    element_room room{nullptr, 0, 0, false};
    struct block_guard {  // frees the block however the reading ends
        element_room *r;
        ~block_guard() { free(r->block); }
    } guard{&room};
    const yyjson_alc alc = {element_malloc, element_realloc, element_free, &room};
    const size_t header = (sizeof(yyjson_doc) + sizeof(yyjson_val) - 1) / sizeof(yyjson_val);
    array_read result = array_read::ok;
    size_t expected = 1;
    if (*p == ']') {
        p++;
    } else {
        for (;;) {
            const size_t rest = static_cast<size_t>(end - p);
            room.most = (header + max_values(rest)) * sizeof(yyjson_val);
            yyjson_read_err err{};
            yyjson_doc *el =
                yyjson_read_opts(const_cast<char *>(p), rest,
                                 YYJSON_READ_INSITU | YYJSON_READ_STOP_WHEN_DONE, &alc, &err);
            if (!el) {
                result = err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION && !room.refused
                             ? array_read::oom
                             : array_read::not_json;
                break;
            }
            const size_t bytes = yyjson_doc_get_read_size(el);
            if (++*count == 1) expected = 1 + (rest - bytes) / (bytes + 1);
            if (*each_rc == 0) *each_rc = each(yyjson_doc_get_root(el), expected, ctx);
            p = skip_blanks(p + bytes);
            if (*p == ',') {
                p++;
                continue;
            }
            if (*p == ']')
                p++;
            else
                result = array_read::not_json;
            break;
        }
    }
    if (result == array_read::ok && !only_blanks(p, end)) result = array_read::not_json;
    return result;
}

}  // namespace

int kinofiles_fetch_elements(const kinofiles_call *call, const kinofiles_array_rules *rules,
                             kinofiles_element_fn each, void *ctx, kinofiles_doc_ptr *out_texts,
                             size_t *out_limit) {
    kinofiles_reply reply;
    if (const int rc = kinofiles_send(call, &reply)) return rc;
    if (const int rc = status_result(reply, rules)) return rc;
    *out_limit = kinofiles_table_limit(reply.len);
    kinofiles_heap<yyjson_doc> texts(static_cast<yyjson_doc *>(calloc(1, sizeof(yyjson_doc))));
    if (!texts) return kinofiles_oom("parsing JSON");
    size_t count = 0;
    int each_rc = 0;
    array_read read;
    {
        const kinofiles_c_numbers c_numbers;  // the steps read numbers as in the C locale
        read = read_elements(&reply.body, reply.len, each, ctx, &each_rc, &count);
    }
    if (read == array_read::oom) return kinofiles_oom("parsing JSON");
    if (read == array_read::not_json)
        return kinofiles_fail(KINOFILES_ERR_PARSE, "%s", rules->bad_json);
    if (read == array_read::not_array)
        return kinofiles_fail(KINOFILES_ERR_PARSE, "%s", rules->not_array);
    if (rules->no_items && count == 0)
        return kinofiles_fail(KINOFILES_ERR_EMPTY, "%s", rules->no_items);
    if (each_rc) return each_rc;
    // The document that keeps the body: yyjson_doc_free releases both.
    texts->alc = kPlainAlc;
    texts->dat_read = reply.len;
    texts->val_read = count;
    texts->str_pool = reinterpret_cast<char *>(reply.body.release());
    out_texts->reset(texts.release());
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
