// The benchmarks' use of the in-memory transport of the tests: a request whose
// URL it knows gets status 200, a Content-Length header (unless the route is
// chunked) and the body in 64 KiB chunks; any other gets a bare 404. It records nothing, so that
// its own cost stays small and constant.
#ifndef KINOFILES_BENCH_TRANSPORT_H
#define KINOFILES_BENCH_TRANSPORT_H

#include <stddef.h>

#include <string>

#include "../tests/support/memory_transport.h"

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
    // outlive the transport's use. A chunked route sends no Content-Length,
    // as a server that streams its answer does.
    void route(const std::string &url, const std::string *body);
    void route(const std::string &url, const char *data, size_t len, bool chunked = false);
    void clear();

  private:
    kfsupport::MemoryTransport t_{false};
};

// A copy of a body that begins `shift` bytes past a 4 KiB boundary. Every
// chunk the transport delivers from it then has that placement modulo 4 KiB,
// whatever the allocator did with the original.
class PlacedBody {
  public:
    PlacedBody(const std::string &body, size_t shift);
    ~PlacedBody();
    PlacedBody(const PlacedBody &) = delete;
    PlacedBody &operator=(const PlacedBody &) = delete;
    const char *data() const { return data_; }
    size_t size() const { return len_; }

  private:
    void *block_ = nullptr;
    const char *data_ = "";
    size_t len_ = 0;
};

// The transport every benchmark shares.
BenchTransport &transport();

}  // namespace kfbench

#endif  // KINOFILES_BENCH_TRANSPORT_H
