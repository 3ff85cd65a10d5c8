// The stable string hash: fixed values, the UTF-8 reading and the exported entry point.
#include <gtest/gtest.h>

#include <string>

#include "kinofiles.h"
#include "kinofiles_internal.h"

namespace {

struct HashCase {
    const char *name;
    std::string bytes;
    long long hash;
};

const HashCase kCases[] = {
    {"empty", "", 371857150},
    {"a", "a", 372029373},
    {"abc", "abc", 1099313834},
    {"e-acute", "\xC3\xA9", 372029253},
    {"emoji U+1F600 as a surrogate pair", "\xF0\x9F\x98\x80", 1126268081},
    // The overlong NUL gives a unit 0, which ends the hash: as for no text.
    {"overlong NUL then abc",
     std::string("\xC0\x80"
                 "abc"),
     371857150},
    // A NUL byte inside the range is a unit 0 too: what follows does not count.
    {"embedded NUL", std::string("a\0b", 3), 372029373},
    // Encoded surrogates and code points up to 0x1FFFFF are accepted.
    {"encoded surrogate", "\xED\xA0\x80", 372010910},
    {"code point 0x1FFFFF", "\xF7\xBF\xBF\xBF", 1851441764},
    {"lone 0xFF", "\xFF", 0},
    {"lead byte 0xF8", "\xF8\x88\x80\x80\x80", 0},
    {"sequence runs past the end", "ab\xC3", 0},
    {"three-byte sequence cut short", "\xE2\x82", 0},
    {"continuation byte as lead",
     "\x80"
     "abc",
     0},
    {"bad continuation byte",
     "\xC3"
     "A",
     0},
};

TEST(StableHash, KnownValues) {
    for (const HashCase &c : kCases) {
        EXPECT_EQ(kinofiles_stable_hash_bytes(c.bytes.data(), c.bytes.size()), c.hash) << c.name;
    }
}

TEST(StableHash, ExportedHashesTheTextUpToItsNul) {
    EXPECT_EQ(kinofiles_stable_hash(nullptr), 0);
    EXPECT_EQ(kinofiles_stable_hash(""), 371857150);
    for (const HashCase &c : kCases) {
        if (c.bytes.find('\0') != std::string::npos) continue;
        EXPECT_EQ(kinofiles_stable_hash(c.bytes.c_str()), c.hash) << c.name;
    }
    EXPECT_EQ(kinofiles_stable_hash_bytes(nullptr, 3), 0);
}

TEST(StableHash, OnlyTheGivenBytesCount) {
    // The impl reads exactly len bytes: a prefix of a longer text hashes as that prefix.
    EXPECT_EQ(kinofiles_stable_hash_bytes("abcdef", 3), 1099313834);
    EXPECT_EQ(kinofiles_stable_hash_bytes("abc", 0), 371857150);
    EXPECT_EQ(kinofiles_stable_hash_bytes("ab\xC3\xA9", 3), 0);  // the cut leaves a lone lead byte
}

TEST(StableHash, ValuesStayInThe31BitRange) {
    std::string text;
    for (int i = 0; i < 2000; i++) {
        text += static_cast<char>('A' + i % 58);
        const long long h = kinofiles_stable_hash(text.c_str());
        ASSERT_GE(h, 0);
        ASSERT_LE(h, 2147483647);
    }
}

}  // namespace
