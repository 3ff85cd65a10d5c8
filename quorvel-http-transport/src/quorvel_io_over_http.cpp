// The io adapter: one process-wide quorvel_io whose whole-body GET and POST run
// through a transport bound with quorvel_io_over_http.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorvel-http-exports.h"
#include "quorvel-http-internal.h"

namespace {

constexpr size_t kCtypeLineCap = 256;
constexpr char kNoTransport[] = "io_over_http: no transport installed";
constexpr char kBadCtype[] = "bad content type";
constexpr char kOom[] = "oom";
constexpr char kDefaultCtype[] = "application/x-www-form-urlencoded";
constexpr long kConnectMs = 15000;

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Receives the body of one request within the adapter's limits. `failed`
// remembers a chunk that could not be stored, `over` one that would have
// taken the body past its bound, `late` a callback past the end of the
// exchange's time: a body missing bytes is never handed out as complete.
// Once one of them is set, nothing more is stored and every callback asks
// the transport to stop again.
struct strsink {
    quorvel_buf b;
    size_t max;
    long long deadline_ms;
    int failed;
    int over;
    int late;

    bool stopped() const { return failed || over || late; }
    // Marks the exchange late once its time is up.
    bool past_deadline() {
        if (now_ms() > deadline_ms) late = 1;
        return late != 0;
    }
};

int str_header(void *user, const char *name, const char *value) {
    (void)name;
    (void)value;
    strsink *s = static_cast<strsink *>(user);
    return s->stopped() || s->past_deadline() ? 1 : 0;
}

int str_body(void *user, const void *data, size_t n) {
    strsink *s = static_cast<strsink *>(user);
    if (s->stopped() || s->past_deadline()) return 1;
    if (n > s->max - s->b.n) {
        s->over = 1;
        return 1;
    }
    if (quorvel_buf_add(&s->b, data, n) != 0) {
        s->failed = 1;
        return 1;
    }
    return 0;
}

// The text of a body over the bound or an exchange over its time.
void limit_err(const strsink &s, char **out_err) {
    if (out_err == nullptr) return;
    char msg[96];
    if (s.over) {
        std::snprintf(msg, sizeof msg, "io_over_http: body exceeds %zu MB bound", s.max >> 20);
    } else {
        std::snprintf(msg, sizeof msg, "io_over_http: exchange took longer than %ld ms",
                      quorvel_adapter::io_limits.exchange_ms);
    }
    quorvel_set_err(out_err, msg);
}

int io_do(const char *method, const char *url, const char *body, const char *ctype,
          const quorvel_http *h, char **out_body, long *http_code, char **out_err) {
    if (h == nullptr) {
        quorvel_set_err(out_err, kNoTransport);
        return -1;
    }
    quorvel_http_request rq;
    std::memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url;

    char line[kCtypeLineCap];
    const char *lines[1] = {line};
    if (body != nullptr) {
        if (quorvel_header_line("Content-Type", ctype != nullptr ? ctype : kDefaultCtype, line,
                                sizeof line) != 0) {
            quorvel_set_err(out_err, kBadCtype);
            return -1;
        }
        rq.headers = lines;
        rq.header_count = 1;
        rq.body = body;
        rq.body_len = std::strlen(body);
    }

    const quorvel_adapter::limits &lim = quorvel_adapter::io_limits;
    strsink sink{};
    sink.max = lim.max_body;
    sink.deadline_ms = now_ms() + lim.exchange_ms;
    rq.timeout_ms = lim.exchange_ms;
    rq.connect_timeout_ms = kConnectMs < lim.exchange_ms ? kConnectMs : lim.exchange_ms;
    rq.on_header = str_header;
    rq.on_body = str_body;
    rq.user = &sink;

    long code_store = 0;
    char *err_store = nullptr;
    long *code = http_code != nullptr ? http_code : &code_store;
    char **err = out_err != nullptr ? out_err : &err_store;

    if (out_body != nullptr) *out_body = nullptr;
    const int rc = h->request(h->ctx, &rq, code, err);
    // A body over the bound or an exchange over its time fails with the
    // adapter's text, whether the transport then gave up (its own text goes
    // back to it) or stopped delivering and ended normally.
    if (sink.over || sink.late) {
        if (*err != nullptr && h->free_buf != nullptr) h->free_buf(h->ctx, *err);
        *err = nullptr;
        quorvel_buf_free(&sink.b);
        limit_err(sink, out_err);
        return rc != 0 ? rc : -1;
    }
    if (err == &err_store && err_store != nullptr && h->free_buf != nullptr)
        h->free_buf(h->ctx, err_store);
    if (rc != 0) {
        quorvel_buf_free(&sink.b);
        return rc;
    }
    if (sink.failed || quorvel_buf_addc(&sink.b, 0) != 0) {
        quorvel_buf_free(&sink.b);
        quorvel_set_err(out_err, kOom);
        return -1;
    }
    if (out_body == nullptr) {
        quorvel_buf_free(&sink.b);
        return 0;
    }
    *out_body = reinterpret_cast<char *>(sink.b.p);
    return 0;
}

int io_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err) {
    return io_do("GET", url, nullptr, nullptr, quorvel_http_from_ctx(ctx), out_body, http_code,
                 out_err);
}

int io_post(void *ctx, const char *url, const char *body, const char *content_type, char **out_body,
            long *http_code, char **out_err) {
    // A null body becomes "" because io_do takes null to mean a request without body and content
    // type.
    return io_do("POST", url, body != nullptr ? body : "", content_type, quorvel_http_from_ctx(ctx),
                 out_body, http_code, out_err);
}

void io_free_buf(void *ctx, void *p) {
    (void)ctx;
    std::free(p);
}

constexpr quorvel_io g_over_io_template = {nullptr, io_get, io_post, io_free_buf};

quorvel_io_http_ctx g_over_ctx;
quorvel_io g_over_io;
unsigned char g_over_ready;

}  // namespace

quorvel_adapter::limits quorvel_adapter::io_limits = {QUORVEL_IO_BODY_MAX, QUORVEL_IO_EXCHANGE_MS};

extern "C" const quorvel_io *quorvel_io_over_http(const quorvel_http *http, void *user) {
    if (http == nullptr) return nullptr;
    if (!g_over_ready) {
        g_over_ctx.magic = QUORVEL_IO_HTTP_MAGIC;
        g_over_ctx.struct_size = sizeof g_over_ctx;
        g_over_io = g_over_io_template;
        g_over_io.ctx = &g_over_ctx;
        g_over_ready = 1;
    }
    g_over_ctx.http = http;
    g_over_ctx.user = user;
    return &g_over_io;
}
