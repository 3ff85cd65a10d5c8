// Route scripts and request records into the scripted fake transport: the
// input is a little program of control calls and requests, whose answers must
// keep the fake's own promises (file ranges inside the file, a record that is
// JSON, 404 for an unrouted request).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quorvel-http-exports.h"
#include "yyjson.h"

namespace {

// Cursor over the fuzz input, which it borrows. Reads past the end give 0 or an empty text, so an
// input of any length can be run.
struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    // A text of up to 255 bytes, its length first.
    std::string text() {
        // The length byte is already consumed when the clamp applies: with 03 41 42 left, len 3 is
        // cut to 2 and the text is AB.
        size_t len = byte();
        if (len > n) len = n;
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

// Filled by both callbacks of one request. They share calls, which counts only while stop_after is
// 0 or more; -1 means never stop.
struct Got {
    std::string body;
    size_t headers = 0;
    int stop_after = -1;
    int calls = 0;
};

int on_header(void *user, const char *name, const char *value) {
    Got *g = static_cast<Got *>(user);
    if (!name || !value) abort();
    g->headers++;
    // Returns 1 from call stop_after + 1 onward: a limit of 0 acts on the first callback, 2 on the
    // third.
    return g->stop_after >= 0 && ++g->calls > g->stop_after;
}

int on_body(void *user, const void *data, size_t n) {
    Got *g = static_cast<Got *>(user);
    if (n == 0) abort();
    g->body.append(static_cast<const char *>(data), n);
    return g->stop_after >= 0 && ++g->calls > g->stop_after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quorvel_fake_reset();
    Reader r{data, size};
    const quorvel_http *h = quorvel_http_fake();
    static const char *kMethods[] = {"GET", "POST", "HEAD", "PUT", "get", "BAD METHOD"};
    for (int step = 0; step < 32 && r.n; step++) {
        // The low three bits choose the operation, the upper ones the method, and some bits also
        // serve as options. 0x35 is a request (5) with method PUT (3), and its bit 0x20 sets a
        // stop limit as well.
        const uint8_t op = r.byte();
        const std::string method = (op & 0x80) ? r.text() : kMethods[(op >> 4) % 6];
        const std::string url = r.text();
        switch (op & 0x07) {
            case 0: {
                const std::string hdrs = r.text();
                const std::string body = r.text();
                // The texts are read into locals first because C++ does not fix the order in which
                // arguments are evaluated. The status runs from 100 to 355.
                quorvel_fake_set(method.c_str(), url.c_str(), 100 + r.byte(), hdrs.c_str(),
                                 reinterpret_cast<const unsigned char *>(body.data()), body.size());
                break;
            }
            case 1: {
                const std::string body = r.text();
                quorvel_fake_file(url.c_str(), reinterpret_cast<const unsigned char *>(body.data()),
                                  body.size(), r.byte() % 3);
                break;
            }
            case 2:
                quorvel_fake_fail(method.c_str(), url.c_str(), (op & 0x08) ? nullptr : "boom");
                break;
            case 3: {
                const std::string body = r.text();
                // drop_after >= 1 keeps the pauses short
                quorvel_fake_drip(url.c_str(), 200,
                                  reinterpret_cast<const unsigned char *>(body.data()),
                                  body.size() > 128 ? 128 : body.size(), 1);
                break;
            }
            // Values 4 to 7 all land here, so half of the operation codes send a request.
            default: {
                std::vector<std::string> lines;
                const int nl = r.byte() % 4;
                for (int i = 0; i < nl; i++)
                    lines.push_back(r.text());
                std::vector<const char *> ptrs;
                // Pointers are taken only once lines is full, since growing the vector may move
                // its strings. With 0x08 the first entry alone becomes null, and it still counts
                // in header_count.
                for (const std::string &l : lines)
                    ptrs.push_back((op & 0x08) && ptrs.empty() ? nullptr : l.c_str());
                const std::string body = r.text();
                quorvel_http_request rq{};
                rq.struct_size = sizeof rq;
                rq.method = method.c_str();
                rq.url = url.c_str();
                rq.headers = ptrs.empty() ? nullptr : ptrs.data();
                rq.header_count = ptrs.size();
                rq.body = body.data();
                rq.body_len = body.size();
                rq.username = (op & 0x40) ? "u" : nullptr;
                Got got;
                got.stop_after = (op & 0x20) ? r.byte() % 4 : -1;
                rq.on_header = on_header;
                rq.on_body = on_body;
                rq.user = &got;
                // Starts at -1 so that the checks below catch a code left unset: success needs 0
                // or more, failure exactly 0.
                long code = -1;
                char *err = nullptr;
                const int rc = h->request(h->ctx, &rq, &code, &err);
                if (rc == 0) {
                    if (err) abort();
                    if (code < 0) abort();
                } else {
                    if (code != 0) abort();
                }
                // A failure may come without a message; one that exists goes back through the
                // transport's own free_buf.
                if (err) h->free_buf(h->ctx, err);
                if (const char *rec = quorvel_fake_last_request()) {
                    // Request texts are raw input bytes, so invalid UTF-8 in the record is
                    // accepted and only its JSON form is checked.
                    yyjson_doc *d =
                        yyjson_read(rec, strlen(rec), YYJSON_READ_ALLOW_INVALID_UNICODE);
                    if (!d) abort();
                    yyjson_doc_free(d);
                }
                break;
            }
        }
    }
    // These two run once against whatever state the steps built; their results are not used.
    quorvel_fake_calls(nullptr, nullptr);
    quorvel_fake_writes_sent();
    quorvel_fake_reset();
    return 0;
}
