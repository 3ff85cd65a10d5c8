// Playback-session answers into the session getter and its accessors, the
// value bits included. A failed fetch leaves the rows held as they were.
#include <stdlib.h>
#include <string.h>

#include "fuzz_common.h"
#include "kinofiles_sessions.h"

namespace {

kffuzz::Digest digest() {
    kffuzz::Digest d;
    const int n = kinofiles_session_count();
    d.add(n);
    for (int i = -1; i <= n; i++) {
        d.add(kinofiles_session_id(i));
        d.add(kinofiles_session_created(i));
        const char *v = kinofiles_session_value(i);
        d.add(v);
        const int len = v ? static_cast<int>(strlen(v)) : 0;
        for (int k = -1; k <= len + 1; k++) {
            const int bit = kinofiles_session_bit(i, k);
            if (bit < -1 || bit > 1) abort();
            d.add(bit);
        }
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kffuzz::begin(data, size);
    static kffuzz::Digest held = digest();
    const int rc = kinofiles_sessions_fetch("a3f1c9e27b5d4086,5d0e8b4c1f7a2936");
    if (kffuzz::failed(rc)) kffuzz::kept(held, digest);
    held = digest();
    return 0;
}
