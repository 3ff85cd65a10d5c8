// Byte buffers, string copies, token and header-line rules, header lookups,
// the response collector and the recognition of an io built over a transport.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorvel-http-exports.h"
#include "quorvel-http-internal.h"

namespace {

constexpr size_t kFirstCap = 64;
constexpr size_t kTopBit = ~(SIZE_MAX >> 1);
constexpr size_t kMethodMax = 32;
constexpr size_t kHeaderLineMin = 4;  // "X: " and its NUL
constexpr char kStatus[] = ":status";
constexpr size_t kRangeLineCap = 128;  // "Range: bytes=" and two 20-digit numbers fit
constexpr char kBadRangeArgs[] = "bad range args";
constexpr long kWholeResource = 200;

// Blocks double up to this size and grow by half beyond it.
constexpr size_t kHalfStepFrom = size_t{1} << 20;

// Makes room for `need` bytes (content plus terminator), never growing past
// `limit` when that is not 0 (and at least `need`). A small block doubles; from
// 1 MiB on it grows by half, so that the last step overshoots the body by at
// most half of it: a large body that doubled would end in a block up to twice
// its size, which the C library serves with a fresh mapping on every call
// (glibc on 64-bit systems maps any block above 32 MiB), where a block near
// the body's size is taken from the memory the previous answer gave back. The
// buffer is left exactly as it was when the room cannot be made.
int reserve(quorvel_buf *b, size_t need, size_t limit) {
    if (need <= b->cap) return 0;
    size_t cap = b->cap != 0 ? b->cap : kFirstCap;
    while (cap < need) {
        if ((cap & kTopBit) != 0) return -1;
        cap = cap < kHalfStepFrom ? cap * 2 : cap + cap / 2;
    }
    if (limit != 0 && cap > limit) cap = limit > need ? limit : need;
    // No block of half the address space or more is ever asked for.
    if ((cap & kTopBit) != 0) return -1;
    void *p = std::realloc(b->p, cap);
    if (p == nullptr) return -1;
    b->p = static_cast<unsigned char *>(p);
    b->cap = cap;
    return 0;
}

// Appends n bytes and the terminator, the block growing at most to `limit`
// bytes (0: no limit).
int append(quorvel_buf *b, const void *d, size_t n, size_t limit) {
    if (b == nullptr || (d == nullptr && n != 0)) return -1;
    if (n > SIZE_MAX - b->n - 1) return -1;
    if (reserve(b, b->n + n + 1, limit) != 0) return -1;
    if (n != 0) std::memcpy(b->p + b->n, d, n);
    b->n += n;
    b->p[b->n] = 0;
    return 0;
}

// The most a collector's body block needs: its bound and the terminator.
size_t body_limit(const quorvel_collect *c) {
    return c->max != 0 && c->max < SIZE_MAX ? c->max + 1 : 0;
}

bool tchar_ok(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Leading white space skipped, then decimal digits up to the first non-digit;
// no digits gives 0. A value too large for a long stops growing at LONG_MAX.
long leading_number(const char *s) {
    if (s == nullptr) return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const int d = *s - '0';
        if (v > (LONG_MAX - d) / 10) return LONG_MAX;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

extern "C" {

int quorvel_buf_add(quorvel_buf *b, const void *d, size_t n) {
    return append(b, d, n, 0);
}

int quorvel_buf_addc(quorvel_buf *b, unsigned char c) {
    if (b == nullptr || b->n > SIZE_MAX - 2) return -1;
    if (reserve(b, b->n + 2, 0) != 0) return -1;
    b->p[b->n++] = c;
    b->p[b->n] = 0;
    return 0;
}

int quorvel_buf_adds(quorvel_buf *b, const char *s) {
    if (s == nullptr) return -1;
    return quorvel_buf_add(b, s, std::strlen(s));
}

void quorvel_buf_free(quorvel_buf *b) {
    if (b == nullptr) return;
    std::free(b->p);
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

char *quorvel_strndup(const char *s, size_t n) {
    if ((s == nullptr && n != 0) || n == SIZE_MAX) return nullptr;
    char *p = static_cast<char *>(std::malloc(n + 1));
    if (p == nullptr) return nullptr;
    if (n != 0) std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char *quorvel_strdup(const char *s) {
    if (s == nullptr) return nullptr;
    return quorvel_strndup(s, std::strlen(s));
}

int quorvel_method_ok(const char *m) {
    if (m == nullptr || *m == '\0') return 0;
    size_t len = 0;
    for (const char *q = m; *q != '\0'; ++q) {
        if (!tchar_ok(static_cast<unsigned char>(*q))) return 0;
        if (++len > kMethodMax) return 0;
    }
    return 1;
}

int quorvel_header_line(const char *name, const char *value, char *out, size_t n) {
    if (name == nullptr || n < kHeaderLineMin || out == nullptr) return -1;
    if (*name == '\0') return -1;
    for (const char *q = name; *q != '\0'; ++q)
        if (!tchar_ok(static_cast<unsigned char>(*q))) return -1;
    if (value == nullptr) value = "";
    for (const char *q = value; *q != '\0'; ++q) {
        const unsigned char c = static_cast<unsigned char>(*q);
        if (c < 0x20 || c == 0x7F) return -1;
    }
    const int w = std::snprintf(out, n, "%s: %s", name, value);
    if (w < 0 || static_cast<size_t>(w) >= n) return -1;
    return 0;
}

const char *quorvel_header_get(const quorvel_http_request *rq, const char *name) {
    if (rq == nullptr || name == nullptr || *name == '\0' || rq->header_count == 0 ||
        rq->headers == nullptr)
        return nullptr;
    const size_t len = std::strlen(name);
    for (size_t i = 0; i < rq->header_count; ++i) {
        const char *line = rq->headers[i];
        if (line == nullptr) continue;
        if (!quorvel_same_folded(line, name, len) || line[len] != ':') continue;
        const char *v = line + len + 1;
        while (*v == ' ' || *v == '\t')
            ++v;
        return v;
    }
    return nullptr;
}

const char *quorvel_hdrs_get(const quorvel_buf *hdrs, const char *name) {
    if (hdrs == nullptr || name == nullptr || hdrs->p == nullptr || hdrs->n == 0) return nullptr;
    const size_t len = std::strlen(name);
    const unsigned char *p = hdrs->p;
    const size_t n = hdrs->n;
    size_t pos = 0;
    while (pos < n) {
        // p[n] is always 0, so every name and value found here ends inside
        // the buffer's allocation.
        const size_t nlen = std::strlen(reinterpret_cast<const char *>(p + pos));
        const size_t vpos = pos + nlen + 1;
        if (vpos > n) break;  // a name without its value: nothing more to read
        const size_t vlen = std::strlen(reinterpret_cast<const char *>(p + vpos));
        if (nlen == len && quorvel_same_folded(reinterpret_cast<const char *>(p + pos), name, len))
            return reinterpret_cast<const char *>(p + vpos);
        pos = vpos + vlen + 1;
    }
    return nullptr;
}

void quorvel_collect_init(quorvel_collect *c, size_t max) {
    if (c == nullptr) return;
    std::memset(c, 0, sizeof *c);
    c->max = max;
}

// Once the collector has asked the transport to stop (the bound, or memory
// that ran out), it takes nothing more: a transport that goes on calling back
// can then neither leave a hole in the body nor pair a name with the value of
// another header.
int quorvel_collect_header(void *user, const char *name, const char *value) {
    quorvel_collect *c = static_cast<quorvel_collect *>(user);
    if (c == nullptr) return 1;
    if (c->stopped) return 1;
    if (name != nullptr && std::strcmp(name, kStatus) == 0) {
        c->code = leading_number(value);
        return 0;
    }
    const size_t start = c->hdrs.n;
    if (quorvel_buf_adds(&c->hdrs, name != nullptr ? name : "") != 0 ||
        quorvel_buf_addc(&c->hdrs, 0) != 0 ||
        quorvel_buf_adds(&c->hdrs, value != nullptr ? value : "") != 0 ||
        quorvel_buf_addc(&c->hdrs, 0) != 0) {
        // A pair stored in part would read as a header without its value.
        c->hdrs.n = start;
        if (c->hdrs.p != nullptr) c->hdrs.p[start] = 0;
        c->stopped = 1;
        return 1;
    }
    return 0;
}

int quorvel_collect_body(void *user, const void *data, size_t n) {
    quorvel_collect *c = static_cast<quorvel_collect *>(user);
    if (c == nullptr || (data == nullptr && n != 0)) return 1;
    if (c->stopped) return 1;
    if (c->max != 0 && (c->body.n > c->max || n > c->max - c->body.n)) {
        const size_t room = c->body.n < c->max ? c->max - c->body.n : 0;
        if (room != 0) (void)append(&c->body, data, room, body_limit(c));
        c->truncated = 1;
        c->stopped = 1;
        return 1;
    }
    if (n == 0) return 0;
    if (append(&c->body, data, n, body_limit(c)) != 0) {
        c->stopped = 1;
        return 1;
    }
    return 0;
}

void quorvel_collect_free(quorvel_collect *c) {
    if (c == nullptr) return;
    quorvel_buf_free(&c->body);
    quorvel_buf_free(&c->hdrs);
}

const quorvel_http *quorvel_http_from_ctx(const void *ctx) {
    if (ctx == nullptr) return nullptr;
    // Only the first word is read before the tag is known to match, so a
    // foreign context needs to hold no more than that.
    uint32_t word = 0;
    std::memcpy(&word, ctx, sizeof word);
    if (word != QUORVEL_IO_HTTP_MAGIC) return nullptr;
    std::memcpy(&word, static_cast<const unsigned char *>(ctx) + sizeof word, sizeof word);
    if (word < sizeof(quorvel_io_http_ctx)) return nullptr;
    const quorvel_http *h = static_cast<const quorvel_io_http_ctx *>(ctx)->http;
    if (h == nullptr) return nullptr;
    if (h->struct_size < sizeof(quorvel_http)) return nullptr;
    if (h->abi != QUORVEL_HTTP_ABI) return nullptr;
    if (h->request == nullptr) return nullptr;
    return h;
}

const quorvel_http *quorvel_http_of(const quorvel_io *io) {
    if (io == nullptr) return nullptr;
    return quorvel_http_from_ctx(io->ctx);
}

int quorvel_http_range(const quorvel_http *h, const char *url, long long start, long long end,
                       quorvel_collect *c, long *status, char **out_err) {
    if (end < start || start < 0 || h == nullptr || h->request == nullptr || url == nullptr ||
        c == nullptr) {
        quorvel_set_err(out_err, kBadRangeArgs);
        return -1;
    }
    char line[kRangeLineCap];
    const int w = std::snprintf(line, sizeof line, "Range: bytes=%lld-%lld", start, end);
    if (w < 0 || static_cast<size_t>(w) >= sizeof line) {
        quorvel_set_err(out_err, kBadRangeArgs);
        return -1;
    }
    const char *lines[1] = {line};
    quorvel_http_request rq;
    std::memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url;
    rq.headers = lines;
    rq.header_count = 1;
    rq.on_header = quorvel_collect_header;
    rq.on_body = quorvel_collect_body;
    rq.user = c;

    long status_store = 0;
    char *err_store = nullptr;
    long *st = status != nullptr ? status : &status_store;
    const int rc = h->request(h->ctx, &rq, st, out_err != nullptr ? out_err : &err_store);
    if (err_store != nullptr && h->free_buf != nullptr) h->free_buf(h->ctx, err_store);

    // A server that ignores the range sends the whole resource: drop the bytes
    // before `start` so the body begins where the caller asked.
    const size_t skip = static_cast<size_t>(start);
    if (rc == 0 && start > 0 && *st == kWholeResource && c->body.n > skip) {
        std::memmove(c->body.p, c->body.p + skip, c->body.n - skip);
        c->body.n -= skip;
        c->body.p[c->body.n] = 0;
    }
    return rc;
}

int quorvel_content_range(const char *v, long long *a, long long *b, long long *total) {
    long long a_store, b_store, t_store;
    if (a == nullptr) a = &a_store;
    if (b == nullptr) b = &b_store;
    if (total == nullptr) total = &t_store;
    *a = -1;
    *b = -1;
    *total = -1;
    if (v == nullptr || std::strncmp(v, "bytes", 5) != 0) return -1;
    const char *p = v + 5;
    while (*p == ' ')
        ++p;
    if (*p == '\0') return 0;

    char *e = nullptr;
    if (*p == '*') {
        ++p;
    } else {
        const long long first = std::strtoll(p, &e, 10);
        if (e == p || first < 0 || *e != '-') return -1;
        *a = first;
        p = e + 1;
        if (*p == '*') {
            ++p;
        } else {
            const long long last = std::strtoll(p, &e, 10);
            if (e == p || last < 0) return -1;
            if (*e != '\0' && *e != '/') return -1;
            *b = last;
            if (last < first) return -1;
            p = e;
        }
    }

    if (*p == '\0') return 0;
    if (*p != '/') return -1;
    ++p;
    if (*p == '*') return 0;
    const long long t = std::strtoll(p, &e, 10);
    if (e == p || t < 0 || *e != '\0') return -1;
    if (*a != -1 && *b != -1 && *a > t) return -1;
    *total = t;
    return 0;
}

}  // extern "C"
