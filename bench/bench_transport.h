// An in-memory transport for the benchmarks: it answers a request whose URL
// it knows with status 200 and the body in 64 KiB chunks, and records nothing,
// so that its own cost stays small and constant.
#ifndef KINOFILES_BENCH_TRANSPORT_H
#define KINOFILES_BENCH_TRANSPORT_H

#include <stddef.h>

#include <map>
#include <string>

#include "quorvel-http.h"

namespace kfbench {

constexpr size_t kChunk = 64 * 1024;
constexpr const char *kHost = "https://bench.kinofiles.invalid";

class BenchTransport {
  public:
    BenchTransport();
    BenchTransport(const BenchTransport &) = delete;
    BenchTransport &operator=(const BenchTransport &) = delete;

    // Installs the transport into the library, through the io adapter as a
    // host does, and sets the base URL the routes are written for.
    void install();
    // Answers `url` (written after the base URL) with `body`, which must
    // outlive the transport's use.
    void route(const std::string &url, const std::string *body);
    void clear() { routes_.clear(); }

  private:
    static int request(void *ctx, const quorvel_http_request *rq, long *code, char **err);
    quorvel_http rec_{};
    std::map<std::string, const std::string *> routes_;
};

// The transport every benchmark shares.
BenchTransport &transport();

}  // namespace kfbench

#endif  // KINOFILES_BENCH_TRANSPORT_H
