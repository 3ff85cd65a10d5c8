// Byte-level readers: base64 and the comma count of a text, each a single
// pass over the bytes with no allocation beyond its result; real numbers read
// and written in the C locale.
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kinofiles_text.h"

namespace {

constexpr unsigned char kNotB64 = 0xFF;

struct B64Table {
    unsigned char v[256];
};

constexpr B64Table make_b64_table() {
    B64Table t{};
    for (unsigned char &e : t.v)
        e = kNotB64;
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; i++)
        t.v[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}

constexpr B64Table kB64 = make_b64_table();

}  // namespace

size_t kinofiles_count_commas(const char *s, size_t len) {
    size_t commas = 0;
    size_t i = 0;
    // Eight bytes at a time: a byte of x is zero where the text has a comma,
    // and z has the top bit of exactly those bytes set.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, sizeof w);
        const uint64_t x = w ^ (kOnes * ',');
        const uint64_t z = ~(((x & (kOnes * 0x7F)) + kOnes * 0x7F) | x) & (kOnes * 0x80);
        // One bit per comma byte: moved to the bottom of its byte, the
        // multiplication sums the eight bytes into the top one (no popcount
        // instruction is assumed).
        commas += static_cast<size_t>(((z >> 7) * kOnes) >> 56);
    }
    for (; i < len; i++)
        commas += s[i] == ',';
    return commas;
}

unsigned char *b64decode(const char *in, size_t *out_len) {
    return b64decode(in, out_len, nullptr);
}

unsigned char *b64decode(const char *in, size_t *out_len, bool *out_oom) {
    *out_len = 0;
    if (out_oom) *out_oom = false;
    if (!in) return nullptr;
    size_t len = strlen(in);
    while (len && (in[len - 1] == ' ' || in[len - 1] == '\r' || in[len - 1] == '\n'))
        len--;
    unsigned char *out = static_cast<unsigned char *>(malloc(len / 4 * 3 + 3));
    if (!out) {
        if (out_oom) *out_oom = true;
        return nullptr;
    }
    uint32_t acc = 0;
    int bits = 0;
    size_t pads = 0;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '=') {
            pads++;
            continue;
        }
        const unsigned char v = kB64.v[c];
        if (v == kNotB64 || pads) {  // "=" is padding only: nothing may follow it
            free(out);
            return nullptr;
        }
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    *out_len = n;
    return out;
}

// Strict UTF-8, as JSON texts must be: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool kinofiles_utf8_valid(const char *s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        size_t more = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the byte after the first
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        for (size_t k = 0; k < more; k++, p++) {
            if (*p < lo || *p > hi) return false;
            lo = 0x80;
            hi = 0xBF;
        }
    }
    return true;
}

// ---- numbers ----------------------------------------------------------------

kinofiles_c_numbers::kinofiles_c_numbers()
    : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))),
      before_(c_ ? uselocale(c_) : static_cast<locale_t>(0)) {}

kinofiles_c_numbers::~kinofiles_c_numbers() {
    if (!c_) return;
    uselocale(before_);
    freelocale(c_);
}

int kinofiles_write_number(double v, char *buf, size_t cap) {
    int n = -1;
    {
        const kinofiles_c_numbers c_numbers;
        n = snprintf(buf, cap, "%.17g", v);
    }
    return n < 0 || static_cast<size_t>(n) >= cap ? -1 : n;
}
