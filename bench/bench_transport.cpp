#include "bench_transport.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kinofiles.h"

namespace kfbench {

BenchTransport::BenchTransport() {
    clear();
}

void BenchTransport::install() {
    kinofiles_set_host(kHost);
    t_.install();
}

void BenchTransport::route(const std::string &url, const std::string *body) {
    route(url, body->data(), body->size());
}

void BenchTransport::route(const std::string &url, const char *data, size_t len, bool chunked) {
    kfsupport::Reply r = kfsupport::borrowed_reply(200, data, len);
    // Otherwise the back end announces the length of its answers, as any
    // server of whole bodies does.
    if (!chunked) r.headers.emplace_back("Content-Length", std::to_string(len));
    r.chunk = kChunk;
    t_.route(std::string(kHost) + url, std::move(r));
}

void BenchTransport::clear() {
    t_.clear();
    t_.reply(404, "");  // what no route answers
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
