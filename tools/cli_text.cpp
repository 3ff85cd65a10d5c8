// How the command-line host shows texts it did not write itself (the back end's
// names, the library's messages, the user's arguments): UTF-8 decoding that
// names ill-formed bytes, escapes for what a terminal would act on, terminal
// widths for the tables, and U+FFFD repair for the JSON answer.
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "cli.h"

namespace kfcli {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes the character at p[0..n): true with its code point and length, or
// false when the bytes there are not UTF-8, with *len the length of the longest
// start of a well-formed sequence (at least 1), which stands for one ill-formed
// character. Overlong forms, surrogates and values above U+10FFFF are ill-formed.
bool decode(const unsigned char *p, size_t n, uint32_t *cp, size_t *len) {
    const unsigned char c = p[0];
    *len = 1;
    if (c < 0x80) {
        *cp = c;
        return true;
    }
    size_t more;
    uint32_t v;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;  // no overlong form
        if (c == 0xED) hi = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        v = c & 0x07;
        if (c == 0xF0) lo = 0x90;  // no overlong form
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return false;
    }
    for (size_t k = 1; k <= more; k++) {
        if (k >= n || p[k] < lo || p[k] > hi) {
            *len = k;
            return false;
        }
        v = (v << 6) | (p[k] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    *cp = v;
    *len = more + 1;
    return true;
}

void append_utf8(std::string *out, uint32_t cp) {
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append_escape(std::string *out, const char *fmt, unsigned value) {
    char buf[16];
    const int n = snprintf(buf, sizeof buf, fmt, value);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) out->append(buf, static_cast<size_t>(n));
}

bool is_control(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Terminal columns of a code point by the C library's character tables of the
// C.UTF-8 locale, whatever locale the user runs in; -1 for one that cannot be
// printed. Without that locale every character counts 1.
int char_width(uint32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (is_control(cp)) return -1;
    if (!utf8) return 1;
    const locale_t previous = uselocale(utf8);
    const int w = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return w;
}

}  // namespace

std::string escaped(const char *s) {
    std::string out;
    if (!s) return out;
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    size_t n = strlen(s);
    while (n > 0) {
        uint32_t cp = 0;
        size_t len = 0;
        if (!decode(p, n, &cp, &len)) {
            for (size_t k = 0; k < len; k++)
                append_escape(&out, "\\x%02x", p[k]);
        } else if (cp < 0x80 && !is_control(cp)) {
            out += static_cast<char>(cp);
        } else if (cp < 0x80) {
            append_escape(&out, "\\x%02x", cp);  // C0 (ESC among them) and DEL
        } else if (char_width(cp) < 0) {
            append_escape(&out, cp < 0x10000 ? "\\u%04x" : "\\U%08x", cp);  // C1 and the like
        } else {
            out.append(reinterpret_cast<const char *>(p), len);
        }
        p += len;
        n -= len;
    }
    return out;
}

size_t display_width(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size(), width = 0;
    while (n > 0) {
        uint32_t cp = 0;
        size_t len = 0;
        const int w = decode(p, n, &cp, &len) ? char_width(cp) : 1;
        width += w > 0 ? static_cast<size_t>(w) : 0;
        p += len;
        n -= len;
    }
    return width;
}

std::string utf8_repaired(const char *s, size_t n) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    while (n > 0) {
        uint32_t cp = 0;
        size_t len = 0;
        if (decode(p, n, &cp, &len))
            out.append(reinterpret_cast<const char *>(p), len);
        else
            append_utf8(&out, kReplacement);
        p += len;
        n -= len;
    }
    return out;
}

std::string json_for_terminal(const char *s, size_t n) {
    const std::string valid = utf8_repaired(s, n);
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(valid.data());
    size_t left = valid.size();
    while (left > 0) {
        uint32_t cp = 0;
        size_t len = 0;
        decode(p, left, &cp, &len);
        // Outside its strings JSON holds ASCII only, so these stand inside one.
        if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
            append_escape(&out, "\\u%04x", cp);
        else
            out.append(reinterpret_cast<const char *>(p), len);
        p += len;
        left -= len;
    }
    return out;
}

}  // namespace kfcli
