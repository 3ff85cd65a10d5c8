/* quorvel-http-internal.h: the house helpers that the sources of the transport
 * library and of the library above it share: the owning holder of blocks from
 * the C allocator, the hand-out of an error text through a char** argument,
 * and ASCII case folding. Not installed; C++ only. */
#ifndef QUORVEL_HTTP_INTERNAL_H
#define QUORVEL_HTTP_INTERNAL_H

#include <stddef.h>

#include <cstdlib>
#include <memory>

#include "quorvel-http-exports.h"

/* Owns a block from malloc/calloc/realloc and frees it with free(). */
struct quorvel_free_deleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using quorvel_heap = std::unique_ptr<T, quorvel_free_deleter>;

/* Hands an allocated copy of msg out through out_err (for the receiver to free);
 * nothing when out_err is NULL, NULL stored when memory runs out. */
inline void quorvel_set_err(char **out_err, const char *msg) {
    if (out_err != nullptr) *out_err = quorvel_strdup(msg);
}

/* The io adapter's limits (quorvel_io_over_http): the most body bytes it
 * keeps, and the time an exchange may take from the request's start to its
 * last callback. QUORVEL_IO_BODY_MAX and QUORVEL_IO_EXCHANGE_MS unless a test
 * sets them shorter. Read at the start of every exchange. */
namespace quorvel_adapter {
struct limits {
    size_t max_body;
    long exchange_ms;
};
extern limits io_limits;
}  // namespace quorvel_adapter

/* ASCII case folding: A..Z become a..z, every other byte stays (no locale). */
constexpr unsigned char quorvel_fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

/* True when the first n bytes of a and b are equal once folded; a NUL that
 * both reach at the same place ends the comparison as equal, so either text
 * may be shorter than n. */
inline bool quorvel_same_folded(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = quorvel_fold(static_cast<unsigned char>(a[i]));
        if (x != quorvel_fold(static_cast<unsigned char>(b[i]))) return false;
        if (x == 0) return true;
    }
    return true;
}

#endif /* QUORVEL_HTTP_INTERNAL_H */
