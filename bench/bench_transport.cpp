#include "bench_transport.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kinofiles.h"
#include "quorvel-http-exports.h"

namespace kfbench {

BenchTransport::BenchTransport() {
    rec_.struct_size = sizeof rec_;
    rec_.abi = QUORVEL_HTTP_ABI;
    rec_.ctx = this;
    rec_.request = &BenchTransport::request;
    rec_.free_buf = nullptr;
}

void BenchTransport::install() {
    kinofiles_set_host(kHost);
    kinofiles_set_io(quorvel_io_over_http(&rec_, nullptr));
}

void BenchTransport::route(const std::string &url, const std::string *body) {
    route(url, body->data(), body->size());
}

void BenchTransport::route(const std::string &url, const char *data, size_t len) {
    routes_[std::string(kHost) + url] = Body{data, len};
}

int BenchTransport::request(void *ctx, const quorvel_http_request *rq, long *code, char **err) {
    BenchTransport *t = static_cast<BenchTransport *>(ctx);
    *code = 0;
    *err = nullptr;
    const auto it = t->routes_.find(rq->url ? rq->url : "");
    if (it == t->routes_.end()) {
        *code = 404;
        if (rq->on_header) rq->on_header(rq->user, ":status", "404");
        return 0;
    }
    *code = 200;
    const Body body = it->second;
    // The back end announces the length of its answers, as any server of
    // whole bodies does.
    const std::string length = std::to_string(body.len);
    if (rq->on_header && (rq->on_header(rq->user, ":status", "200") ||
                          rq->on_header(rq->user, "Content-Length", length.c_str())))
        return 0;
    for (size_t off = 0; off < body.len; off += kChunk) {
        const size_t n = body.len - off < kChunk ? body.len - off : kChunk;
        if (rq->on_body && rq->on_body(rq->user, body.data + off, n)) break;
    }
    return 0;
}

PlacedBody::PlacedBody(const std::string &body, size_t shift) {
    constexpr size_t kPage = 4096;
    shift %= kPage;
    const size_t size = (shift + body.size() + kPage) / kPage * kPage;
    block_ = aligned_alloc(kPage, size);
    if (!block_) return;  // an empty body: the benchmark then reports the error
    char *p = static_cast<char *>(block_) + shift;
    memcpy(p, body.data(), body.size());
    data_ = p;
    len_ = body.size();
}

PlacedBody::~PlacedBody() {
    free(block_);
}

BenchTransport &transport() {
    static BenchTransport t;
    return t;
}

}  // namespace kfbench
