#include "bench_transport.h"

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
    kfsupport::Reply r = kfsupport::borrowed_reply(200, body->data(), body->size());
    // The back end announces the length of its answers, as any server of
    // whole bodies does.
    r.headers.emplace_back("Content-Length", std::to_string(body->size()));
    r.chunk = kChunk;
    t_.route(std::string(kHost) + url, std::move(r));
}

void BenchTransport::clear() {
    t_.clear();
    t_.reply(404, "");  // what no route answers
}

BenchTransport &transport() {
    static BenchTransport t;
    return t;
}

}  // namespace kfbench
