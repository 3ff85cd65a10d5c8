/* kinofiles_text.h: how the library reads and writes bytes: base64, the comma
 * count of a text, decimals, the builder of cache keys, and real numbers in
 * the C locale. No state, no allocation but a result; C++ only, not
 * installed. */
#ifndef KINOFILES_TEXT_H
#define KINOFILES_TEXT_H

#include <float.h>
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

/* Standard base64 of the text up to its first NUL, trailing spaces, CRs and
 * LFs dropped; padding optional, nothing but "=" after a "=". Heap bytes with
 * their count in *out_len, or NULL when the text is not base64 or memory runs
 * out. */
unsigned char *b64decode(const char *in, size_t *out_len);
/* The same, telling in *out_oom (when not NULL) whether NULL came from
 * memory running out rather than from a text that is not base64. */
unsigned char *b64decode(const char *in, size_t *out_len, bool *out_oom);

/* The text up to its NUL is strict UTF-8, as JSON texts must be: no overlong
 * forms, no surrogates, nothing above U+10FFFF. */
bool kinofiles_utf8_valid(const char *s);

/* The number of ',' bytes among the len bytes of s (NULs counted as any other
 * byte). */
size_t kinofiles_count_commas(const char *s, size_t len);

/* Room for a long long in decimal with its sign and terminator. */
constexpr size_t KINOFILES_DECIMAL_MAX = 24;
/* Writes v in decimal at the end of buf, terminated, and returns where it
 * begins (no printf machinery). */
inline const char *kinofiles_decimal(long long v, char (&buf)[KINOFILES_DECIMAL_MAX]) {
    size_t i = sizeof buf - 1;
    buf[i] = '\0';
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) buf[--i] = '-';
    return buf + i;
}

/* Builds a cache key or key prefix into a fixed buffer, as snprintf would cut
 * it, without the printf machinery (a cache hit is little more than this and
 * one comparison). whole() tells whether everything fit. */
class kinofiles_text {
  public:
    kinofiles_text(char *buf, size_t cap) : p_(buf), cap_(cap) {
        if (cap_) p_[0] = '\0';
    }
    /* NULL adds nothing. Inline, so that a literal's length is known where the
     * key is built. */
    kinofiles_text &add(const char *s) { return s ? add(s, strlen(s)) : *this; }
    kinofiles_text &add(long long v) {
        char buf[KINOFILES_DECIMAL_MAX];
        const char *d = kinofiles_decimal(v, buf);
        return add(d, static_cast<size_t>(buf + sizeof buf - 1 - d));
    }
    /* The len bytes at s, none of them a NUL. */
    kinofiles_text &add(const char *s, size_t len) {
        if (cap_ == 0) {
            fits_ = fits_ && len == 0;
            return *this;
        }
        const size_t room = cap_ - 1 - n_;
        const size_t take = len < room ? len : room;
        memcpy(p_ + n_, s, take);
        n_ += take;
        p_[n_] = '\0';
        if (take < len) fits_ = false;
        return *this;
    }
    bool whole() const { return fits_; }

  private:
    char *p_;
    size_t cap_;
    size_t n_ = 0;
    bool fits_ = true;
};

/* The n bytes at a and at b are the same: memcmp(a, b, n) == 0 without a
 * call, in words that overlap at the end rather than reading past the bytes:
 * for the short keys a cache hit compares and the member names the member
 * reader matches. */
__attribute__((always_inline)) inline bool kinofiles_same_bytes(const char *a, const char *b,
                                                                size_t n) {
    if (n >= 8) {
        uint64_t x, y;
        for (; n > 8; n -= 8, a += 8, b += 8) {
            memcpy(&x, a, 8);
            memcpy(&y, b, 8);
            if (x != y) return false;
        }
        memcpy(&x, a + n - 8, 8);  // the last eight, overlapping those compared
        memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32_t x, y, u, v;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        memcpy(&u, a + n - 4, 4);
        memcpy(&v, b + n - 4, 4);
        return ((x ^ y) | (u ^ v)) == 0;
    }
    if (n >= 2) {
        uint16_t x, y, u, v;
        memcpy(&x, a, 2);
        memcpy(&y, b, 2);
        memcpy(&u, a + n - 2, 2);
        memcpy(&v, b + n - 2, 2);
        return ((x ^ y) | (u ^ v)) == 0;
    }
    return n == 0 || a[0] == b[0];
}

/* a and b hold the same text: strcmp(a, b) == 0 without a call, for the
 * short texts a cache hit compares. */
inline bool kinofiles_same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

/* Compares a cache key, given piece by piece as to kinofiles_text, with a
 * cached key in a fixed buffer without building it, and counts its length: a
 * cache hit is then no more than one comparison of the cached key's bytes.
 * Always inline, so that a literal piece is compared as a constant and a hit
 * makes no call. */
class kinofiles_kind_match {
  public:
    template <size_t N>
    explicit kinofiles_kind_match(const char (&cached)[N]) : cached_(cached), cap_(N) {}
    /* A text in an array, such as a literal: its length is known where the
     * key is built and its bytes are compared as a constant. */
    template <size_t M>
    __attribute__((always_inline)) kinofiles_kind_match &add(const char (&s)[M]) {
        return add(s, strlen(s));
    }
    /* Any other text (NULL adds nothing) is compared as it is walked, and
     * measured beyond the first byte that differs. */
    template <typename P, typename = std::enable_if_t<std::is_convertible<P, const char *>::value>>
    __attribute__((always_inline)) kinofiles_kind_match &add(P text) {
        const char *s = text;
        return s ? walk(s) : *this;
    }
    __attribute__((always_inline)) kinofiles_kind_match &add(long long v) {
        if (v >= 0 && v <= 9) {
            const char digit = static_cast<char>('0' + v);
            return add(&digit, 1);
        }
        char buf[KINOFILES_DECIMAL_MAX];
        const char *d = kinofiles_decimal(v, buf);
        return add(d, static_cast<size_t>(buf + sizeof buf - 1 - d));
    }
    /* The len bytes at s, none of them a NUL. While the pieces agree, the
     * cached text is longer than n_ bytes and ends within its buffer; a piece
     * that would reach past the buffer's last byte cannot agree, and neither
     * can one that reaches the cached NUL (the pieces hold none). */
    __attribute__((always_inline)) kinofiles_kind_match &add(const char *s, size_t len) {
        same_ = same_ && len < cap_ - n_ && kinofiles_same_bytes(cached_ + n_, s, len);
        n_ += len;
        return *this;
    }
    /* The key is exactly the cached text. */
    bool same() const { return same_ && cached_[n_] == '\0'; }
    size_t size() const { return n_; }

  private:
    // The same for a text of unknown length. Its first kWalk bytes are
    // compared as they are read (a short text then costs no call); a longer
    // one is measured from there and its rest compared as a whole. While the
    // pieces agree n_ < cap_, so at most cap_ - 1 - n_ bytes can agree, and no
    // byte past the cached buffer's last is read.
    static constexpr size_t kWalk = 16;
    __attribute__((always_inline)) kinofiles_kind_match &walk(const char *s) {
        if (!same_) {
            n_ += strlen(s);
            return *this;
        }
        const char *h = cached_ + n_;
        const size_t most = cap_ - 1 - n_;
        const size_t lim = most < kWalk ? most : kWalk;
        size_t i = 0;
        while (i < lim && s[i] != '\0' && s[i] == h[i])
            i++;
        n_ += i;
        if (s[i] == '\0') return *this;
        if (i == lim) return add(s + i, strlen(s + i));
        same_ = false;  // byte i differs
        n_ += strlen(s + i);
        return *this;
    }
    const char *cached_;
    size_t cap_;
    size_t n_ = 0;
    bool same_ = true;
};

/* ---- numbers ------------------------------------------------------------- */

/* v written as printf's "%.17g" writes it in the C locale, terminated, into
 * buf of cap bytes; the length, or -1 when it does not fit. */
int kinofiles_write_number(double v, char *buf, size_t cap);
/* It runs the C library's own snprintf with the calling thread alone
 * switched to the C locale by a kinofiles_c_numbers (newlocale and uselocale,
 * which Android's C library has from API level 21): the bytes are those of
 * the C locale on every target. Every real number the library writes as text
 * goes through it, and every one it reads through kinofiles_read_real below,
 * so that another way (such as std::from_chars where the C++ runtime has it)
 * needs changing only here. */

/* While it lives, the calling thread alone is in the C locale (the host's
 * locale, global or its thread's, is not consulted); it then gets back the
 * locale it had. Without memory for the locale object nothing changes. A
 * loop over many numbers holds one around its C library calls. */
class kinofiles_c_numbers {
  public:
    kinofiles_c_numbers();
    ~kinofiles_c_numbers();
    kinofiles_c_numbers(const kinofiles_c_numbers &) = delete;
    kinofiles_c_numbers &operator=(const kinofiles_c_numbers &) = delete;

  private:
    locale_t c_;
    locale_t before_;
};

/* A decimal integer as strtoll reads it in base 10 (0 for NULL). Numbers
 * mostly have a few digits (after at most a minus sign), which cannot overflow
 * and are read here directly, stopping at the first non-digit as the C library
 * does; anything else goes to the C library. Inline: the indexers run it for
 * several parts of every row. */
inline long long kinofiles_read_decimal(const char *s) {
    using T = long long;
    constexpr size_t kDigits = 18;  // always below the type's bound
    constexpr unsigned kZero = '0';
    if (!s) return 0;
    const char *d = s + (s[0] == '-');
    T v = 0;
    size_t n = 0;
    for (unsigned c; n < kDigits && (c = static_cast<unsigned char>(d[n]) - kZero) < 10u; n++)
        v = static_cast<T>(v * 10 + static_cast<T>(c));
    // No digit, or more digits than can be summed safely: the C library.
    if (n == 0 || static_cast<unsigned char>(d[n]) - kZero < 10u) return strtoll(s, nullptr, 10);
    return s[0] == '-' ? -v : v;
}

/* A real number as strtod reads it in the C locale (0 for NULL). Where doubles
 * are computed at their own width (FLT_EVAL_METHOD 0), a text that is nothing
 * but at most 15 digits with an optional minus sign and point ("0.4375", "-2",
 * "5.") is computed here: its digits and the power of ten are exact doubles,
 * and their quotient is rounded once, as strtod rounds the number it reads
 * (x87 arithmetic would round it twice). Anything else goes to the C library,
 * which the caller has put in the C locale (a kinofiles_c_numbers alive around
 * the loop). */
inline double kinofiles_read_real(const char *s) {
    if (!s) return 0.0;
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr int kDigits = 15;
    constexpr unsigned kZero = '0';
    const bool neg = s[0] == '-';
    const char *c = s + neg;
    uint64_t m = 0;
    int digits = 0;
    int frac = 0;  // digits after the point
    // The digits before the point, then those after it.
    for (unsigned d; (d = static_cast<unsigned char>(*c) - kZero) < 10u && digits < kDigits; c++) {
        m = m * 10 + d;
        digits++;
    }
    if (*c == '.') {
        const int before = digits;
        for (c++; (static_cast<unsigned char>(*c) - kZero) < 10u && digits < kDigits; c++) {
            m = m * 10 + (static_cast<unsigned char>(*c) - kZero);
            digits++;
        }
        frac = digits - before;
    }
    // Past kDigits digits *c is a digit still, and the C library reads it.
    if (*c == '\0' && digits > 0) {
        const double v = static_cast<double>(m) / kPow10[frac];
        return neg ? -v : v;
    }
#endif
    return strtod(s, nullptr);
}

#endif /* KINOFILES_TEXT_H */
