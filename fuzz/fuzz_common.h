// What the fuzz targets share: an in-memory transport that answers every
// request with one scripted status and body, delivered in chunks of a chosen
// size, optionally ignoring a callback's request to stop.
#ifndef KINOFILES_FUZZ_COMMON_H
#define KINOFILES_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kinofiles.h"
#include "kinofiles_internal.h"
#include "quorvel-http-exports.h"

namespace kffuzz {

struct Answer {
    long status = 200;
    const uint8_t *body = nullptr;
    size_t len = 0;
    size_t chunk = 0;          // 0: the whole body at once
    bool ignore_stop = false;  // go on calling back after being asked to stop
    bool fail = false;         // a transport failure instead of an answer
};

inline Answer g_answer;

inline int answer_request(void *, const quorvel_http_request *rq, long *code, char **err) {
    *code = 0;
    *err = nullptr;
    const Answer &a = g_answer;
    if (a.fail) return -1;
    *code = a.status;
    char status[24];
    snprintf(status, sizeof status, "%ld", a.status);
    bool stopped = rq->on_header && rq->on_header(rq->user, ":status", status);
    const size_t chunk = a.chunk ? a.chunk : (a.len ? a.len : 1);
    for (size_t off = 0; off < a.len; off += chunk) {
        if (stopped && !a.ignore_stop) break;
        const size_t n = a.len - off < chunk ? a.len - off : chunk;
        if (rq->on_body && rq->on_body(rq->user, a.body + off, n)) stopped = true;
    }
    return 0;
}

inline const quorvel_http g_http = {sizeof(quorvel_http), QUORVEL_HTTP_ABI, nullptr, answer_request,
                                    nullptr};

// Installs the in-memory transport through the io adapter, as a host does.
inline void install() {
    kinofiles_set_io(quorvel_io_over_http(&g_http, nullptr));
}

// Reads the first bytes of the input as the answer's shape: a status class,
// a chunk size and the stop rule. The rest of the input is the body.
inline void shape(const uint8_t *&data, size_t &size) {
    g_answer = Answer{};
    if (size < 2) {
        g_answer.body = data;
        g_answer.len = size;
        return;
    }
    static constexpr long kStatus[] = {200, 200, 200, 200, 200, 204, 404, 405, 500, 302};
    const uint8_t a = data[0];
    const uint8_t b = data[1];
    g_answer.status = kStatus[a % 10];
    g_answer.fail = (a & 0x80) && (b & 0x80);
    g_answer.ignore_stop = (a & 0x40) != 0;
    g_answer.chunk = (b & 0x0F) == 0 ? 0 : (b & 0x0F) == 1 ? 1 : (b & 0x7F);
    data += 2;
    size -= 2;
    g_answer.body = data;
    g_answer.len = size;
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
