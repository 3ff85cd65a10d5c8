// Header lines and collected headers: quorvel_header_line, quorvel_header_get,
// the collector's callbacks and quorvel_hdrs_get over whatever names, values
// and body chunks the input holds.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quorvel-http-exports.h"

namespace {

constexpr size_t kMaxTexts = 48;

// Splits the input at NUL bytes into texts.
std::vector<std::string> split(const uint8_t *data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            out.emplace_back();
        } else {
            out.back().push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t cap = data[0];       // output capacity 0..255
    const size_t max = data[0] % 64;  // body bound of the collector
    std::vector<std::string> t = split(data + 1, size - 1);
    if (t.size() > kMaxTexts) t.resize(kMaxTexts);  // the lookups below are quadratic

    // Header lines: the output is never written past its capacity.
    std::vector<char> out(cap + 16, '\x7f');
    std::vector<const char *> lines;
    std::vector<std::string> built;
    for (size_t i = 0; i + 1 < t.size(); i += 2) {
        const int rc = quorvel_header_line(t[i].c_str(), t[i + 1].c_str(), out.data(), cap);
        for (size_t k = cap; k < out.size(); k++)
            if (out[k] != '\x7f') abort();
        if (rc == 0) {
            if (cap == 0 || strnlen(out.data(), cap) >= cap) abort();
            built.emplace_back(out.data());
        } else if (rc != -1) {
            abort();
        }
    }
    for (const std::string &s : built)
        lines.push_back(s.c_str());
    for (const std::string &s : t)
        lines.push_back(s.c_str());

    quorvel_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.headers = lines.data();
    rq.header_count = lines.size();
    for (const std::string &name : t) {
        const char *v = quorvel_header_get(&rq, name.c_str());
        if (v && strlen(v) > size) abort();
    }

    // The collector: every text goes in as a header pair and as a body chunk.
    quorvel_collect c;
    quorvel_collect_init(&c, max);
    for (size_t i = 0; i + 1 < t.size(); i += 2)
        quorvel_collect_header(&c, t[i].c_str(), t[i + 1].c_str());
    quorvel_collect_header(&c, ":status", t[0].c_str());
    for (const std::string &s : t) {
        quorvel_collect_body(&c, s.data(), s.size());
        if (max != 0 && c.body.n > max) abort();
        if (c.body.p && c.body.p[c.body.n] != 0) abort();
    }
    // Lookups walk the pairs without reading past the buffer.
    for (const std::string &name : t) {
        const char *v = quorvel_hdrs_get(&c.hdrs, name.c_str());
        if (v && (reinterpret_cast<const unsigned char *>(v) < c.hdrs.p ||
                  reinterpret_cast<const unsigned char *>(v) > c.hdrs.p + c.hdrs.n))
            abort();
    }
    // A raw pair block taken from the input itself, without a closing NUL pair.
    quorvel_buf raw{};
    quorvel_buf_add(&raw, data + 1, size - 1);
    for (const std::string &name : t)
        (void)quorvel_hdrs_get(&raw, name.c_str());
    quorvel_buf_free(&raw);
    quorvel_collect_free(&c);
    return 0;
}
