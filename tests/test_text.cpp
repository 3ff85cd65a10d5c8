// The byte-level readers and writers: base64, the comma count, the key builder,
// decimal and real numbers and the UTF-8 check.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kinofiles_internal.h"

namespace {

TEST(Base64, Decoding) {
    struct Case {
        const char *in;
        bool ok;
        std::string out;
    } cases[] = {
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TWE", true, "Ma"},
        {"TQ==", true, "M"},
        {"TQ", true, "M"},
        {"TQ=====", true, "M"},
        {"T", true, ""},  // six bits make no byte
        {"", true, ""},
        {"TWFu \r\n \n", true, "Man"},
        {"+/+/", true, "\xFB\xFF\xBF"},
        {"AAA=", true, std::string("\0\0", 2)},
        {"TW\nFu", false, ""},
        {"TWFu\t", false, ""},
        {"\tTWFu", false, ""},
        {"TW=Fu", false, ""},
        {"=TWFu", false, ""},
        {"TWFu=\n=", false, ""},  // white space between the "=" is not skipped
        {"TW-_", false, ""},
        {"TW.u", false, ""},
        {"TW\xC3\xA9", false, ""},
    };
    for (const Case &c : cases) {
        size_t n = 12345;
        kinofiles_heap<unsigned char> out(b64decode(c.in, &n));
        if (!c.ok) {
            EXPECT_EQ(out, nullptr) << c.in;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.in;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.get()), n), c.out) << c.in;
    }
}

TEST(Base64, TellsMemoryFromBadText) {
    size_t n = 7;
    bool oom = true;
    kinofiles_heap<unsigned char> out(b64decode("TW.u", &n, &oom));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(oom);
    EXPECT_EQ(n, 0u);
    out.reset(b64decode(nullptr, &n, &oom));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(oom);
}

TEST(CommaCount, EveryPlaceInAWordAndTheTail) {
    // Lengths around the eight-byte steps, commas at every position, and
    // bytes that differ from ',' only in the top bit or are NUL.
    for (size_t len = 0; len <= 19; len++) {
        for (size_t at = 0; at < len; at++) {
            std::string s(len, 'a');
            s[at] = ',';
            if (len > 1) s[(at + 1) % len] = static_cast<char>(0xAC);
            if (len > 2) s[(at + 2) % len] = '\0';
            size_t want = 0;
            for (char c : s)
                want += c == ',';
            EXPECT_EQ(kinofiles_count_commas(s.data(), s.size()), want) << len << " " << at;
        }
    }
    const std::string all(24, ',');
    EXPECT_EQ(kinofiles_count_commas(all.data(), all.size()), 24u);
    EXPECT_EQ(kinofiles_count_commas(all.data(), 0), 0u);
    EXPECT_EQ(kinofiles_count_commas("tt1,tt2, tt3,", 13), 3u);
}

TEST(KeyText, BuildsAndCutsLikeSnprintf) {
    struct Case {
        size_t cap;
        const char *text;
        long long a, b;
    } cases[] = {
        {64, "tt0111161", 1, -1},
        {64, "", 0, LLONG_MIN},
        {64, nullptr, INT_MIN, LLONG_MAX},
        {12, "tt0111161", 12, 345},  // cut inside the numbers
        {4, "abcdef", 1, 2},         // cut inside the text
        {1, "x", 1, 2},
    };
    for (const Case &c : cases) {
        char want[64];
        const int n = snprintf(want, c.cap, "files|%s|%lld|%lld", c.text ? c.text : "", c.a, c.b);
        char got[65];
        memset(got, 'Z', sizeof got);
        const bool whole = kinofiles_text(got, c.cap)
                               .add("files|")
                               .add(c.text)
                               .add("|")
                               .add(c.a)
                               .add("|")
                               .add(c.b)
                               .whole();
        EXPECT_STREQ(got, want) << c.cap;
        EXPECT_EQ(whole, static_cast<size_t>(n) < c.cap) << c.cap;
        EXPECT_EQ(got[c.cap], 'Z') << c.cap;  // never writes past its capacity
    }
}

// The matcher agrees with building the key and comparing it: for held keys
// that the asked one begins or ends with, held bytes left behind the NUL by a
// longer key, and keys that fill the held buffer or pass its end.
TEST(KeyMatch, AgreesWithTheBuiltKey) {
    struct Case {
        const char *held;  // written into the buffer over a longer text
        const char *text;
        long long a;
    } cases[] = {
        {"files|tt1|1", "tt1", 1},   {"files|tt1|1", "tt1", 12},  {"files|tt1|12", "tt1", 1},
        {"files|tt1|1", "tt12", 1},  {"files|tt|1", "tt1", 1},    {"files|tt1|1", nullptr, 1},
        {"files||1", nullptr, 1},    {"files|tt1|-1", "tt1", -1}, {"", "", 0},
        {"files|tt1|1", "tt1|1", 1},
    };
    char held[16];
    for (const Case &c : cases) {
        memset(held, 'Z', sizeof held);
        memcpy(held, "files|tt1|12345", sizeof held);  // stale bytes behind the NUL
        snprintf(held, sizeof held, "%s", c.held);
        kinofiles_kind_match m(held);
        m.add("files|").add(c.text).add("|").add(c.a);
        char want[64];
        const int n = snprintf(want, sizeof want, "files|%s|%lld", c.text ? c.text : "", c.a);
        EXPECT_EQ(m.same(), strcmp(want, c.held) == 0) << c.held << " / " << want;
        EXPECT_EQ(m.size(), static_cast<size_t>(n)) << want;
    }
    // Keys of 15 characters fill the buffer; one of 16 or more passes it.
    for (const char *text : {"123456789", "1234567890", "12345678901"}) {
        char want[64];
        snprintf(want, sizeof want, "files|%s", text);
        memset(held, 'Z', sizeof held);
        memcpy(held, want, strlen(want) < sizeof held ? strlen(want) + 1 : sizeof held);
        kinofiles_kind_match m(held);
        m.add("files|").add(text);
        EXPECT_EQ(m.same(), strlen(want) < sizeof held) << want;
        EXPECT_EQ(m.size(), strlen(want)) << want;
    }
}

// Texts walked byte by byte, measured and compared whole past the walk, or
// cut by a held buffer of Cap bytes: for every length up to past the buffer
// and a held key that is the same, one byte shorter or longer, or differs at
// one byte. The held buffer is exactly Cap bytes, so that a read past it shows
// under the address sanitizer.
template <size_t Cap>
void long_texts_agree() {
    char text[48];
    for (size_t len = 0; len < sizeof text; len++) {
        for (size_t i = 0; i < len; i++)
            text[i] = static_cast<char>('a' + i % 26);
        text[len] = '\0';
        char want[64];
        snprintf(want, sizeof want, "k|%s|7", text);
        const size_t want_len = strlen(want);
        enum { same = -1, shorter = -2, longer = -3 };
        for (long change = longer; change < static_cast<long>(want_len); change++) {
            char held[Cap];
            memset(held, 'Z', sizeof held);
            snprintf(held, sizeof held, "%s", want);
            const size_t h = strlen(held);
            if (change == shorter && h > 0) held[h - 1] = '\0';
            if (change == longer && h + 1 < Cap) {
                held[h] = 'x';
                held[h + 1] = '\0';
            }
            if (change >= 0 && static_cast<size_t>(change) < h) held[change] ^= 1;
            kinofiles_kind_match m(held);
            const char *walked = text;  // a pointer, walked; an array is measured
            m.add("k|").add(walked).add("|").add(7);
            kinofiles_kind_match measured(held);
            measured.add("k|").add(text).add("|").add(7);
            EXPECT_EQ(measured.same(), m.same()) << want;
            EXPECT_EQ(measured.size(), m.size()) << want;
            EXPECT_EQ(m.same(), want_len < Cap && strcmp(held, want) == 0)
                << Cap << " " << want << " / " << held;
            EXPECT_EQ(m.size(), want_len) << want;
        }
    }
}

TEST(KeyMatch, LongTextsAgreeWithTheBuiltKey) {
    long_texts_agree<8>();
    long_texts_agree<20>();
    long_texts_agree<40>();
}

TEST(KeyMatch, SameBytesAgreesWithMemcmp) {
    char a[40], b[40];
    for (size_t i = 0; i < sizeof a; i++)
        a[i] = b[i] = static_cast<char>(i * 7 + 1);
    for (size_t n = 0; n <= 32; n++) {
        EXPECT_TRUE(kinofiles_same_bytes(a + 1, b + 1, n)) << n;
        for (size_t at = 0; at < n; at++) {
            b[1 + at] ^= 0x40;
            EXPECT_FALSE(kinofiles_same_bytes(a + 1, b + 1, n)) << n << " at " << at;
            b[1 + at] ^= 0x40;
        }
        b[1 + n] ^= 0x40;  // a byte just past the n compared
        EXPECT_TRUE(kinofiles_same_bytes(a + 1, b + 1, n)) << n;
        b[1 + n] ^= 0x40;
    }
}

TEST(Numbers, DecimalsReadAsStrtoll) {
    const char *cases[] = {"",
                           "0",
                           "-0",
                           "12",
                           "-12x",
                           "abc",
                           "+5",
                           " 7",
                           "--3",
                           "123456789012345678",
                           "1234567890123456789",
                           "99999999999999999999",
                           "-9223372036854775808",
                           "2147483648"};
    for (const char *c : cases)
        EXPECT_EQ(kinofiles_read_decimal(c), strtoll(c, nullptr, 10)) << '"' << c << '"';
    EXPECT_EQ(kinofiles_read_decimal(nullptr), 0);
}

TEST(Numbers, RealsReadAsStrtodInTheCLocale) {
    const char *cases[] = {"0.4375", "-2", "5.", ".5", "1e3", "0.1", "123456789012345.6", "-", ".",
                           "0.3", "1.5x", "", "nan", "99999999999999.99",
                           // the edges of the digits counted before and after the point
                           "1.2.3", "-.5", "..5", "5..", "123456789012345", "1234567890123456",
                           "12345678901234.5", "123456789012345.", "0.000000000000001",
                           "0.00000000000001", "-0", "-0.0", "00012.50", "\xD9\xA1", "1 "};
    const kinofiles_c_numbers c_numbers;
    for (const char *c : cases) {
        const double got = kinofiles_read_real(c);
        const double want = strtod(c, nullptr);
        if (want != want) {
            EXPECT_NE(got, got) << '"' << c << '"';  // NaN
        } else {
            EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << '"' << c << '"' << got << " " << want;
        }
    }
    EXPECT_EQ(kinofiles_read_real(nullptr), 0.0);
}

TEST(Utf8, StrictChecks) {
    const struct {
        const char *s;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // a lone continuation byte
        {"a\xFF"
         "b",
         false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kinofiles_utf8_valid(c.s), c.ok) << c.s;
}

}  // namespace
