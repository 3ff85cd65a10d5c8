/* kinofiles_text.h: how the library reads and writes bytes: base64, the comma
 * count of a text, decimals, the builder of cache keys, and real numbers in
 * the C locale. No state, no allocation but a result; C++ only, not
 * installed. */
#ifndef KINOFILES_TEXT_H
#define KINOFILES_TEXT_H

#include <locale.h>
#include <stddef.h>
#include <string.h>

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
    bool whole() const { return fits_; }

  private:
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
    char *p_;
    size_t cap_;
    size_t n_ = 0;
    bool fits_ = true;
};

/* ---- numbers ------------------------------------------------------------- */

/* The number strtod reads from the beginning of s in the C locale, whatever
 * locale the host has set (0 for NULL or no number). */
double kinofiles_read_number(const char *s);
/* v written as printf's "%.17g" writes it in the C locale, terminated, into
 * buf of cap bytes; the length, or -1 when it does not fit. */
int kinofiles_write_number(double v, char *buf, size_t cap);
/* Both run the C library's own strtod and snprintf with the calling thread
 * alone switched to the C locale by a kinofiles_c_numbers (newlocale and
 * uselocale, which Android's C library has from API level 21): the bytes are
 * those of the C locale on every target, exact where the C library is. Every
 * real number the library reads or writes as text goes through these, so
 * that another way (such as std::from_chars where the C++ runtime has it and
 * the library may link it) needs changing only here. */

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

#endif /* KINOFILES_TEXT_H */
