// Content-Range values into quorvel_content_range: never a read past the text,
// and an accepted value obeys the parser's own rules.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "quorvel-http-exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string v(reinterpret_cast<const char *>(data), size);
    long long a = 0, b = 0, total = 0;
    const int rc = quorvel_content_range(v.c_str(), &a, &b, &total);
    if (rc == 0) {
        if (a < -1 || b < -1 || total < -1) abort();
        if (a != -1 && b != -1 && b < a) abort();
        if (a != -1 && b != -1 && total != -1 && a > total) abort();
        if (strncmp(v.c_str(), "bytes", 5) != 0) abort();
    } else if (rc != -1) {
        abort();
    }
    // NULL out-values are allowed.
    if (quorvel_content_range(v.c_str(), nullptr, nullptr, nullptr) != rc) abort();
    return 0;
}
