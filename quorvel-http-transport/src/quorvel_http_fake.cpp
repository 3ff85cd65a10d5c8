// The scripted fake transport: an in-memory table of routes keyed by method
// and URL, answering with canned answers, files with byte ranges, transport
// failures or slow bodies, and recording what it was sent.
//
// One mutex guards the table, the counters and the last-request record. A
// request copies its answer out under the lock and makes every callback after
// releasing it, so callbacks may script routes or read counters.

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "quorvel-http-exports.h"
#include "quorvel-http-internal.h"

namespace {

// What a route answers with: a canned answer, a file with byte ranges, a
// transport failure, or a slow body.
enum class route_kind { canned, file, fail, drip };

constexpr int kMaxRoutes = 256;
// Doubling from 16 gives 32, 64, 128 and 256, so the capacity lands exactly on kMaxRoutes. Change
// the two constants together or the table may allocate slots it can't use.
constexpr int kFirstRoutes = 16;
constexpr size_t kDeliverChunk = 65536;
constexpr size_t kDripChunk = 64;
constexpr long kDripPauseNs = 10000000;  // 10 ms
// Both limits leave out the terminating NUL. deliver skips a header that exceeds either one; it
// does not shorten it.
constexpr size_t kNameMax = 127;
constexpr size_t kValueMax = 511;
// The 206 block in answer_file needs at most 119 bytes with its NUL, even with every number at
// full 64-bit width.
constexpr size_t kHeaderBlockCap = 160;  // the longest block the fake formats itself

constexpr char kBadRequest[] = "fake: bad request";
constexpr char kBadMethod[] = "fake: bad method";
constexpr char kTransportFailure[] = "fake: transport failure";
constexpr char kDripHeaders[] = "Content-Type: application/octet-stream\n";

// Compared with exact case, so only these spellings add to g_writes.
static constexpr const char *kWriteMethods[] = {"PUT",       "MKCOL", "DELETE", "MOVE", "COPY",
                                                "PROPPATCH", "LOCK",  "UNLOCK", "POST"};

using CharPtr = quorvel_heap<char>;
using BytePtr = quorvel_heap<unsigned char>;

// A route owns its five heap pointers. The method and url are its key and last until a reset;
// headers, body and err belong to the answer and are replaced when the route is scripted again.
struct route {
    char *method;
    char *url;
    route_kind kind;
    long code;
    char *headers;
    unsigned char *body;
    size_t body_len;
    // 0 ignores Range headers, 2 refuses a range that ends past the body, and any other value cuts
    // such a range to the body's end.
    int range_support;
    // Number of drip chunks to send before stopping; 0 or less sends the whole body.
    int drop_after;
    char *err;
    // Survives a new answer for the same key, so the count runs from the first scripting to the
    // next reset.
    unsigned long calls;
};

// Growing the table can move it, so a route pointer must not be kept once the lock is released.
route *g_routes = nullptr;
int g_n = 0;
int g_cap = 0;
// Counts each request that passes validation, whether it matched a route, fell through to 404 or
// hit a scripted failure.
unsigned long g_total = 0;
unsigned long g_writes = 0;
char *g_last_req = nullptr;
pthread_mutex_t g_l = PTHREAD_MUTEX_INITIALIZER;

// Holds g_l for one scope, so early returns unlock as well. The mutex is not recursive: code that
// already holds a Guard must not call a function that takes one. find, upsert and
// route_clear_answer take no lock and rely on their caller for it.
class Guard {
  public:
    Guard() { pthread_mutex_lock(&g_l); }
    ~Guard() { pthread_mutex_unlock(&g_l); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
};

// A copy of n bytes, or NULL when it cannot be made (no object can be larger
// than PTRDIFF_MAX, so such a size is refused before asking the allocator).
unsigned char *copy_bytes(const unsigned char *d, size_t n) {
    if (n == 0 || n > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
    unsigned char *p = static_cast<unsigned char *>(std::malloc(n));
    if (p != nullptr) std::memcpy(p, d, n);
    return p;
}

bool is_write(const char *m) {
    for (const char *w : kWriteMethods)
        if (std::strcmp(m, w) == 0) return true;
    return false;
}

// Leaves the key and the call count alone. The pointers are nulled so that a second clear, or a
// reset, frees nothing twice.
void route_clear_answer(route *r) {
    std::free(r->headers);
    std::free(r->body);
    std::free(r->err);
    r->headers = nullptr;
    r->body = nullptr;
    r->body_len = 0;
    r->err = nullptr;
}

// Both strings must match byte for byte. upsert looks here before adding, so a key appears at most
// once and the first match is the only one.
route *find(const char *method, const char *url) {
    for (int i = 0; i < g_n; ++i)
        if (std::strcmp(g_routes[i].url, url) == 0 && std::strcmp(g_routes[i].method, method) == 0)
            return &g_routes[i];
    return nullptr;
}

// Under the lock: the route for method and url, its answer released, or a new
// counted route; NULL when the table cannot take another one.
route *upsert(const char *method, const char *url) {
    if (route *r = find(method, url)) {
        route_clear_answer(r);
        return r;
    }
    if (g_n >= kMaxRoutes) return nullptr;
    if (g_n == g_cap) {
        const int cap = g_cap == 0 ? kFirstRoutes : g_cap * 2;
        // The result goes into p first, because a failed realloc leaves the old table allocated
        // and g_routes must still point to it.
        void *p = std::realloc(g_routes, sizeof(route) * static_cast<size_t>(cap));
        if (p == nullptr) return nullptr;
        g_routes = static_cast<route *>(p);
        g_cap = cap;
    }
    route *r = &g_routes[g_n];
    // realloc does not clear the new slots. Zeroing makes the answer pointers null and starts the
    // call count at 0.
    std::memset(r, 0, sizeof *r);
    r->method = quorvel_strdup(method);
    r->url = quorvel_strdup(url);
    // Either copy may have failed. g_n has not moved yet, so the half-made slot is never visible
    // to a search.
    if (r->method == nullptr || r->url == nullptr) {
        std::free(r->method);
        std::free(r->url);
        std::memset(r, 0, sizeof *r);
        return nullptr;
    }
    ++g_n;
    return r;
}

// The copies a route needs, made before the table is touched so that a copy
// that cannot be made leaves every route as it was.
struct RouteTexts {
    CharPtr headers;
    BytePtr body;
    CharPtr err;
};

// Moves the prepared copies into the route. upsert can fail only for a new key, so an existing
// route never loses its old answer to a -1, and after a failure the copies still belong to t.
int store(const char *method, const char *url, route_kind kind, long code, RouteTexts &t,
          size_t body_len, int range_support, int drop_after) {
    Guard g;
    route *r = upsert(method, url);
    if (r == nullptr) return -1;
    r->kind = kind;
    r->code = code;
    r->headers = t.headers.release();
    r->body = t.body.release();
    r->body_len = r->body != nullptr ? body_len : 0;
    r->err = t.err.release();
    r->range_support = range_support;
    r->drop_after = drop_after;
    return 0;
}

// ---- the JSON record of a request -----------------------------------------

int json_escape(quorvel_buf *b, const char *s) {
    // Read as unsigned so that bytes from 0x80 up are not taken for control characters; they are
    // copied through unchanged.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; ++p) {
        int rc;
        if (*p == '"' || *p == '\\') {
            const unsigned char pair[2] = {'\\', *p};
            rc = quorvel_buf_add(b, pair, 2);
        } else if (*p < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(*p));
            rc = quorvel_buf_adds(b, u);
        } else {
            rc = quorvel_buf_addc(b, *p);
        }
        if (rc != 0) return -1;
    }
    return 0;
}

int json_string(quorvel_buf *b, const char *s) {
    if (quorvel_buf_addc(b, '"') != 0 || json_escape(b, s) != 0 || quorvel_buf_addc(b, '"') != 0)
        return -1;
    return 0;
}

// {"method":"M","url":"U","headers":[...],"body_len":N,"credentials":C}, or
// NULL when memory runs out.
char *record_request(const quorvel_http_request *rq) {
    quorvel_buf b{};
    bool ok = quorvel_buf_adds(&b, "{\"method\":") == 0 && json_string(&b, rq->method) == 0 &&
              quorvel_buf_adds(&b, ",\"url\":") == 0 && json_string(&b, rq->url) == 0 &&
              quorvel_buf_adds(&b, ",\"headers\":[") == 0;
    for (size_t i = 0; ok && i < rq->header_count; ++i) {
        // A missing line is recorded as an empty string, so the array still has header_count
        // entries.
        const char *line = rq->headers != nullptr ? rq->headers[i] : nullptr;
        ok = (i == 0 || quorvel_buf_addc(&b, ',') == 0) &&
             json_string(&b, line != nullptr ? line : "") == 0;
    }
    // The longest tail is 54 characters, with a 20-digit length. Only the presence of a username
    // is recorded, not its text.
    char tail[80];
    const int w = std::snprintf(tail, sizeof tail, "],\"body_len\":%lu,\"credentials\":%s}",
                                static_cast<unsigned long>(rq->body_len),
                                rq->username != nullptr ? "true" : "false");
    ok = ok && w > 0 && static_cast<size_t>(w) < sizeof tail && quorvel_buf_adds(&b, tail) == 0;
    if (!ok) {
        quorvel_buf_free(&b);
        return nullptr;
    }
    // Ownership passes to the caller. The buffer's memory comes from realloc and ends in a NUL, so
    // it serves as a C string that std::free can release.
    return reinterpret_cast<char *>(b.p);
}

// ---- answering --------------------------------------------------------------

// Everything needed to deliver one answer once the lock is released.
struct Answer {
    // Stays 404 when no route matches: the request then succeeds as a transport call, with no
    // headers and no body.
    long code = 404;
    CharPtr headers;
    BytePtr body;
    size_t body_len = 0;
    bool drip = false;
    int drop_after = 0;
};

// Runs under the lock, since the route's own strings may be freed as soon as another thread
// scripts it again.
void answer_copy(Answer &a, const char *headers, const unsigned char *body, size_t n) {
    if (headers != nullptr) a.headers.reset(quorvel_strdup(headers));
    a.body.reset(copy_bytes(body, n));
    a.body_len = a.body != nullptr ? n : 0;
}

void answer_file(Answer &a, const route &r, const quorvel_http_request *rq) {
    const unsigned long len = static_cast<unsigned long>(r.body_len);
    const long long L = static_cast<long long>(r.body_len);
    long long first = 0;
    long long last = L - 1;
    char block[kHeaderBlockCap];
    int code = 200;

    const char *v = quorvel_header_get(rq, "Range");
    // The fake reads a range only after spaces: a tab after the colon leaves
    // the line without one, and the whole body is sent.
    for (const char *q = v; q != nullptr && q[-1] != ':'; --q)
        if (q[-1] == '\t') v = nullptr;
    if (v != nullptr && r.range_support != 0 && std::strncmp(v, "bytes=", 6) == 0) {
        char *e = nullptr;
        first = std::strtoll(v + 6, &e, 10);
        if (*e == '-' && e[1] != '\0') last = std::strtoll(e + 1, nullptr, 10);
        // A first position past the end, a strict route's last position past
        // the end, a negative (suffix) first position or a reversed range are
        // all unsatisfiable here.
        if (first >= L || (r.range_support == 2 && last >= L) || first < 0 || first > last) {
            a.code = 416;
            std::snprintf(block, sizeof block, "Content-Range: bytes */%lu\n", len);
            a.headers.reset(quorvel_strdup(block));
            return;
        }
        if (last >= L) last = L - 1;
        code = 206;
        std::snprintf(block, sizeof block,
                      "Content-Range: bytes %lld-%lld/%lu\nContent-Length: %lld\n", first, last,
                      len, last - first + 1);
    } else {
        std::snprintf(block, sizeof block, "Content-Length: %lu\nAccept-Ranges: bytes\n", len);
    }
    a.code = code;
    a.headers.reset(quorvel_strdup(block));
    if (std::strcmp(rq->method, "HEAD") == 0 || last < first) return;
    const size_t n = static_cast<size_t>(last - first + 1);
    a.body.reset(copy_bytes(r.body + first, n));
    a.body_len = a.body != nullptr ? n : 0;
}

// The status, then the header block's lines, then the body in chunks; each
// step only while every earlier callback returned 0.
void deliver(const quorvel_http_request *rq, long code, const char *headers,
             const unsigned char *body, size_t n) {
    if (rq->on_header != nullptr) {
        char num[32];
        std::snprintf(num, sizeof num, "%ld", code);
        if (rq->on_header(rq->user, ":status", num) != 0) return;
    }
    if (rq->on_header != nullptr && headers != nullptr) {
        const char *line = headers;
        while (*line != '\0') {
            const char *lf = std::strchr(line, '\n');
            // The last line may lack its line feed. The colon search stops at end, so a line
            // without a colon is skipped and never borrows one from the next.
            const char *end = lf != nullptr ? lf : line + std::strlen(line);
            const char *next = lf != nullptr ? lf + 1 : end;
            const char *colon =
                static_cast<const char *>(std::memchr(line, ':', static_cast<size_t>(end - line)));
            if (colon != nullptr) {
                const char *vb = colon + 1;
                while (vb < end && *vb == ' ')
                    ++vb;
                const char *ve = end;
                // Drops one carriage return, so blocks with CRLF line ends work too. The
                // comparison keeps an empty value from moving ve before vb.
                if (ve > vb && ve[-1] == '\r') --ve;
                const size_t nl = static_cast<size_t>(colon - line);
                const size_t vl = static_cast<size_t>(ve - vb);
                if (nl <= kNameMax && vl <= kValueMax) {
                    // These copies live on the stack, so the strings are valid only during the
                    // callback.
                    char name[kNameMax + 1];
                    char value[kValueMax + 1];
                    std::memcpy(name, line, nl);
                    name[nl] = '\0';
                    std::memcpy(value, vb, vl);
                    value[vl] = '\0';
                    if (rq->on_header(rq->user, name, value) != 0) return;
                }
            }
            line = next;
        }
    }
    if (rq->on_body == nullptr) return;
    for (size_t off = 0; off < n;) {
        // A body of 150000 bytes arrives as 65536, 65536 and 18928. An empty body causes no
        // callback.
        const size_t k = n - off < kDeliverChunk ? n - off : kDeliverChunk;
        if (rq->on_body(rq->user, body + off, k) != 0) return;
        off += k;
    }
}

void drip(const quorvel_http_request *rq, const Answer &a) {
    deliver(rq, a.code, a.headers.get(), nullptr, 0);
    int chunk = 0;
    for (size_t off = 0; off < a.body_len; off += kDripChunk) {
        const size_t k = a.body_len - off < kDripChunk ? a.body_len - off : kDripChunk;
        ++chunk;
        if (rq->on_body != nullptr && rq->on_body(rq->user, a.body.get() + off, k) != 0) return;
        // With drop_after 3 the receiver gets 192 bytes of a longer body, and fake_request still
        // returns 0 with the route's code.
        if (a.drop_after > 0 && chunk >= a.drop_after) return;
        struct timespec pause = {0, kDripPauseNs};
        // Follows each chunk that does not end the loop early, the last one included: 1000 bytes
        // make 16 chunks and take at least 160 ms. The lock is not held here, so other requests go
        // on.
        nanosleep(&pause, nullptr);
    }
}

int fake_request(void *ctx, const quorvel_http_request *rq, long *http_code, char **out_err) {
    (void)ctx;
    // Cleared before any check, so a failing call leaves a code of 0.
    if (http_code != nullptr) *http_code = 0;
    if (out_err != nullptr) *out_err = nullptr;
    if (rq == nullptr || rq->struct_size < sizeof(quorvel_http_request) || rq->method == nullptr ||
        rq->url == nullptr) {
        quorvel_set_err(out_err, kBadRequest);
        return -1;
    }
    if (!quorvel_method_ok(rq->method)) {
        quorvel_set_err(out_err, kBadMethod);
        return -1;
    }
    // Built before locking, since it reads only the caller's request. It may be null when memory
    // runs out, and then replaces the previous record all the same.
    char *record = record_request(rq);

    Answer a;
    {
        Guard g;
        ++g_total;
        if (is_write(rq->method)) ++g_writes;
        std::free(g_last_req);
        g_last_req = record;

        route *r = find(rq->method, rq->url);
        // A HEAD without its own route uses the GET route for the URL, and the call is counted
        // there.
        if (r == nullptr && std::strcmp(rq->method, "HEAD") == 0) r = find("GET", rq->url);
        if (r != nullptr) {
            ++r->calls;
            switch (r->kind) {
                case route_kind::file:
                    answer_file(a, *r, rq);
                    break;
                case route_kind::fail:
                    // Read while the lock is held, because r->err belongs to the route. No
                    // callback is made on this path, and the Guard unlocks on return.
                    quorvel_set_err(out_err, r->err != nullptr ? r->err : kTransportFailure);
                    return -1;
                case route_kind::drip:
                    a.drip = true;
                    a.drop_after = r->drop_after;
                    a.code = r->code;
                    answer_copy(a, r->headers, r->body, r->body_len);
                    break;
                case route_kind::canned:
                    a.code = r->code;
                    answer_copy(a, r->headers, r->body, r->body_len);
                    break;
            }
        }
    }

    if (a.drip)
        drip(rq, a);
    else
        deliver(rq, a.code, a.headers.get(), a.body.get(), a.body_len);
    if (http_code != nullptr) *http_code = a.code;
    return 0;
}

void fake_free(void *ctx, void *p) {
    (void)ctx;
    std::free(p);
}

// The context is null because the state lives in this file's globals, so every user of the fake
// shares one table. The values are positional and must follow the field order of quorvel_http.
constexpr quorvel_http g_fake_http = {sizeof(quorvel_http), QUORVEL_HTTP_ABI, nullptr, fake_request,
                                      fake_free};

}  // namespace

extern "C" {

const quorvel_http *quorvel_http_fake(void) {
    return &g_fake_http;
}

// Drops the table itself as well as its routes; the next upsert starts again from kFirstRoutes, as
// realloc of a null pointer allocates.
void quorvel_fake_reset(void) {
    Guard g;
    for (int i = 0; i < g_n; ++i) {
        route_clear_answer(&g_routes[i]);
        std::free(g_routes[i].method);
        std::free(g_routes[i].url);
    }
    std::free(g_routes);
    g_routes = nullptr;
    g_n = 0;
    g_cap = 0;
    g_total = 0;
    g_writes = 0;
    std::free(g_last_req);
    g_last_req = nullptr;
}

int quorvel_fake_set(const char *method, const char *url, long http_code, const char *headers,
                     const unsigned char *body, size_t body_len) {
    if (method == nullptr || url == nullptr || !quorvel_method_ok(method)) return -1;
    if (body == nullptr && body_len != 0) return -1;
    RouteTexts t;
    t.headers.reset(quorvel_strdup(headers != nullptr ? headers : ""));
    if (t.headers == nullptr) return -1;
    // copy_bytes returns null for zero bytes, which would look like a failed copy, so an empty
    // body is left null without calling it.
    if (body_len != 0) {
        t.body.reset(copy_bytes(body, body_len));
        if (t.body == nullptr) return -1;
    }
    return store(method, url, route_kind::canned, http_code, t, body_len, 0, 0);
}

// Registers a GET route only; HEAD reaches it through the fallback in fake_request.
int quorvel_fake_file(const char *url, const unsigned char *data, size_t n, int range_support) {
    if (url == nullptr || (data == nullptr && n != 0)) return -1;
    RouteTexts t;
    if (n != 0) {
        t.body.reset(copy_bytes(data, n));
        if (t.body == nullptr) return -1;
    }
    return store("GET", url, route_kind::file, 200, t, n, range_support, 0);
}

int quorvel_fake_drip(const char *url, long http_code, const unsigned char *data, size_t n,
                      int drop_after) {
    if (url == nullptr || (data == nullptr && n != 0)) return -1;
    RouteTexts t;
    t.headers.reset(quorvel_strdup(kDripHeaders));
    if (t.headers == nullptr) return -1;
    if (n != 0) {
        t.body.reset(copy_bytes(data, n));
        if (t.body == nullptr) return -1;
    }
    return store("GET", url, route_kind::drip, http_code, t, n, 0, drop_after);
}

int quorvel_fake_fail(const char *method, const char *url, const char *transport_error) {
    if (method == nullptr || url == nullptr) return -1;
    RouteTexts t;
    // Without a text err stays null, and fake_request reports kTransportFailure instead.
    if (transport_error != nullptr) {
        t.err.reset(quorvel_strdup(transport_error));
        if (t.err == nullptr) return -1;
    }
    return store(method, url, route_kind::fail, 0, t, 0, 0, 0);
}

// A null argument asks for the total over all requests. A key that was never scripted gives 0 even
// if requests were sent to it, as those appear only in the total.
unsigned long quorvel_fake_calls(const char *method, const char *url) {
    Guard g;
    if (method == nullptr || url == nullptr) return g_total;
    const route *r = find(method, url);
    return r != nullptr ? r->calls : 0;
}

// Sums scripted routes only, so requests that matched no route are missing here, though the total
// returned for a null method includes them.
unsigned long quorvel_fake_calls_method(const char *method) {
    Guard g;
    if (method == nullptr) return g_total;
    unsigned long sum = 0;
    for (int i = 0; i < g_n; ++i)
        if (std::strcmp(g_routes[i].method, method) == 0) sum += g_routes[i].calls;
    return sum;
}

// Counts write requests that passed validation, even those answered with 404 or a scripted
// failure.
unsigned long quorvel_fake_writes_sent(void) {
    Guard g;
    return g_writes;
}

const char *quorvel_fake_last_request(void) {
    return g_last_req;
}

}  // extern "C"
