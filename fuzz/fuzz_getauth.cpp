// GetAuth answers (base64 of a JSON record) into the storage getter, the
// account rows coming from the fixture corpus. A refused record sends no row
// request and leaves every table as it was.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../tests/test_fixture.h"
#include "fuzz_common.h"

namespace {

kffuzz::Digest digest() {
    kffuzz::Digest d;
    kffuzz::add_storages(d);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string kRows = kftest::fixture("storages.onedrives.rows.json");
    kffuzz::begin(data, size);
    kffuzz::answer_also("KeyValue", kRows.c_str());

    static kffuzz::Digest held = digest();
    const int rc = kinofiles_get_storages();
    if (kffuzz::failed(rc)) {
        kffuzz::kept(held, digest);
    } else {
        if (kinofiles_storage_count() <= 0) abort();
        held = digest();
    }
    // The decoder on its own, on the same text.
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t n = 0;
    unsigned char *out = b64decode(text.c_str(), &n);
    if (out && n > text.size()) abort();
    free(out);
    return 0;
}
