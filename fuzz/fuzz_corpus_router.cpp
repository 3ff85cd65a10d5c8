// URLs into the offline corpus backend's router: any URL, method and mode is
// answered or refused without harm, and every error text goes back to the
// backend's free_buf.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kinofiles.h"
#include "kinofiles_fake.h"

namespace {

int on_header(void *, const char *name, const char *value) {
    if (!name || !value) abort();
    return 0;
}

// Collects the body in the string that rq.user points to, so each chunk's bytes really are read
// over their stated length.
int on_body(void *user, const void *data, size_t n) {
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const quorvel_http *h = kinofiles_fake_backend(KINOFILES_CORPUS_DIR);
    if (size == 0) return 0;
    const uint8_t how = data[0];
    const std::string url(reinterpret_cast<const char *>(data + 1), size - 1);
    kinofiles_fake_mode((how & 0x0F) < 9 ? 0 : ((how & 0x0F) - 8) % 7);  // mostly routed

    quorvel_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = (how & 0x10) ? "POST" : "GET";
    rq.url = (how & 0x20) ? nullptr : url.c_str();
    std::string body;
    if (!(how & 0x40)) {
        rq.on_header = on_header;
        rq.on_body = on_body;
    }
    rq.user = &body;
    long code = -1;
    char *err = nullptr;
    const long long calls = kinofiles_fake_calls();
    const int rc = h->request(h->ctx, (how & 0x80) && (how & 0x20) ? nullptr : &rq,
                              (how & 0x08) ? nullptr : &code, &err);
    if (kinofiles_fake_calls() != calls + 1) abort();
    if (rc == 0 && err) abort();
    if (err) h->free_buf(h->ctx, err);
    const char *last = kinofiles_fake_last_url();
    if (strlen(last) > 1023) abort();
    return 0;
}
