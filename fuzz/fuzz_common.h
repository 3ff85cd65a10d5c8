// What the fuzz targets share: the in-memory transport of the tests, answering
// every request with one status and body that the input shapes, delivered in
// chunks of a chosen size, optionally ignoring a callback's request to stop;
// the opening that installs it; a digest of what accessors tell and the
// checks of a getter's result against it.
#ifndef KINOFILES_FUZZ_COMMON_H
#define KINOFILES_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "../tests/support/memory_transport.h"
#include "kinofiles.h"
#include "kinofiles_internal.h"
#include "quorvel-http-exports.h"

namespace kffuzz {

// The one transport of every target: nothing recorded, so that a long run
// keeps a constant size.
inline kfsupport::MemoryTransport &transport() {
    static kfsupport::MemoryTransport t(false);
    return t;
}

// Installs the in-memory transport through the io adapter, as a host does.
inline void install() {
    transport().install();
}

// Reads the first bytes of the input as the answer's shape: a status class,
// a chunk size and the stop rule. The rest of the input is the body, which
// answers every request.
inline void shape(const uint8_t *&data, size_t &size) {
    kfsupport::MemoryTransport &t = transport();
    t.clear();
    if (size < 2) {
        t.reply(kfsupport::borrowed_reply(200, data, size));
        return;
    }
    static constexpr long kStatus[] = {200, 200, 200, 200, 200, 204, 404, 405, 500, 302};
    const uint8_t a = data[0];
    const uint8_t b = data[1];
    kfsupport::Reply r = kfsupport::borrowed_reply(kStatus[a % 10], data + 2, size - 2);
    r.fail = (a & 0x80) && (b & 0x80);
    r.honour_stop = (a & 0x40) == 0;
    r.chunk = (b & 0x0F) == 0 ? 0 : (b & 0x0F) == 1 ? 1 : (b & 0x7F);
    data += 2;
    size -= 2;
    t.reply(std::move(r));
}

// A request whose URL holds `url` gets `body` (borrowed) with status 200
// instead of the input's answer.
inline void answer_also(const char *url, const char *body) {
    transport().route(url, kfsupport::borrowed_reply(200, body, strlen(body)),
                      kfsupport::Match::contains);
}

// The opening of every body-driven target: the transport is installed on the
// first input, then the input's first bytes shape the answer.
inline void begin(const uint8_t *&data, size_t &size) {
    static bool ready = false;
    if (!ready) {
        install();
        ready = true;
    }
    shape(data, size);
}

// A 64-bit FNV-1a digest of what accessors tell.
struct Digest {
    uint64_t h = 14695981039346656037ull;
    void mix(const void *p, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; i++)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    void add(const char *t) {
        if (t) {
            mix(t, strlen(t) + 1);
        } else {
            mix("\xff", 1);
        }
    }
    void add(long long v) { mix(&v, sizeof v); }
    void add(int v) { add(static_cast<long long>(v)); }
    void add(double v) { mix(&v, sizeof v); }
    bool operator==(const Digest &o) const { return h == o.h; }
    bool operator!=(const Digest &o) const { return h != o.h; }
};

// Aborts on a result code the library does not have; tells whether the call
// failed.
inline bool failed(int rc) {
    if (rc < 0 || rc > KINOFILES_ERR_NOT_ARMED) abort();
    return rc != KINOFILES_OK;
}

// After a failed call: a message says why, and `read` tells the tables as
// they were held before it.
inline void kept(const Digest &held, Digest (*read)()) {
    if (kinofiles_last_error()[0] == '\0') abort();
    if (read() != held) abort();
}

// What the storage accessors tell, one index past each end too.
inline void add_storages(Digest &d) {
    const int n = kinofiles_storage_count();
    d.add(n);
    for (int i = -1; i <= n; i++) {
        d.add(kinofiles_storage_email(i));
        d.add(kinofiles_storage_name(i));
        d.add(kinofiles_storage_id(i));
        d.add(kinofiles_storage_state(i));
        d.add(kinofiles_storage_type(i));
        d.add(kinofiles_storage_files_count(i));
        d.add(kinofiles_storage_total(i));
        d.add(kinofiles_storage_used(i));
        d.add(kinofiles_storage_remaining(i));
    }
}

// Folds every byte of a text into a sink so that reads of borrowed texts are
// real reads (AddressSanitizer checks them).
inline volatile unsigned g_sink;
inline void touch(const char *s) {
    if (!s) return;
    unsigned h = 0;
    for (const char *p = s; *p; p++)
        h = h * 31 + static_cast<unsigned char>(*p);
    g_sink = g_sink + h;
}

}  // namespace kffuzz

#endif  // KINOFILES_FUZZ_COMMON_H
