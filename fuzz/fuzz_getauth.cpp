// GetAuth answers (base64 of a JSON record) into the storage getter, the
// account rows coming from the fixture corpus. A refused record sends no row
// request and leaves every table as it was.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_common.h"

namespace {

std::string rows() {
    std::string out;
    if (FILE *f = fopen(KINOFILES_CORPUS_DIR "/storages.onedrives.rows.json", "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

kffuzz::Digest digest() {
    kffuzz::Digest d;
    const int n = kinofiles_storage_count();
    d.add(n);
    for (int i = -1; i <= n; i++) {
        d.add(kinofiles_storage_email(i));
        d.add(kinofiles_storage_name(i));
        d.add(kinofiles_storage_id(i));
        d.add(kinofiles_storage_state(i));
        d.add(kinofiles_storage_type(i));
        d.add(kinofiles_storage_total(i));
        d.add(kinofiles_storage_used(i));
        d.add(kinofiles_storage_remaining(i));
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string kRows = rows();
    static bool ready = false;
    if (!ready) {
        kffuzz::install();
        ready = true;
    }
    kffuzz::shape(data, size);
    kffuzz::g_answer.fixed_url = "KeyValue";
    kffuzz::g_answer.fixed_body = kRows.c_str();

    static kffuzz::Digest held = digest();
    const int rc = kinofiles_get_storages();
    if (rc < 0 || rc > KINOFILES_ERR_NOT_ARMED) abort();
    if (rc != KINOFILES_OK) {
        if (kinofiles_last_error()[0] == '\0') abort();
        if (digest() != held) abort();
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
