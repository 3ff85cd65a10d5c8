// Text copies, percent-encoding and the JSON member readers.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "kinofiles_internal.h"
#include "support/lookup_rule.h"

namespace {

// A member found by the lookup rule, read by the library's conversions.
int js(const char **out, yyjson_val *obj, const char *first, const char *second) {
    // Gives 1 when the member exists and has a type the reader accepts, else 0. The output is
    // written either way: a miss leaves NULL here, and zero in the number and boolean readers
    // below.
    return kinofiles_val_str(kftest::lookup(obj, first, second), out);
}
int ji(int *out, yyjson_val *obj, const char *first, const char *second) {
    return kinofiles_val_int(kftest::lookup(obj, first, second), out);
}
int jll(long long *out, yyjson_val *obj, const char *first, const char *second) {
    return kinofiles_val_ll(kftest::lookup(obj, first, second), out);
}
int jd(double *out, yyjson_val *obj, const char *first, const char *second) {
    return kinofiles_val_real(kftest::lookup(obj, first, second), out);
}
int jb(int *out, yyjson_val *obj, const char *first, const char *second) {
    return kinofiles_val_bool(kftest::lookup(obj, first, second), out);
}

// Holds a parsed document together with its root. yyjson keeps the values in the document's
// memory, so root is valid only while doc lives. Text that does not parse leaves both NULL, which
// is why the table tests assert on doc before reading.
struct Doc {
    explicit Doc(const std::string &json)
        : doc(yyjson_read(json.data(), json.size(), 0)), root(yyjson_doc_get_root(doc.get())) {}
    // Must stay declared above root: members are initialised in declaration order, and root is
    // computed from doc.
    kinofiles_doc_ptr doc;
    yyjson_val *root;
};

TEST(Text, Copies) {
    kinofiles_heap<char> a(kinofiles_strdup("abc"));
    EXPECT_STREQ(a.get(), "abc");
    EXPECT_EQ(kinofiles_strdup(nullptr), nullptr);

    // The length decides, not the first NUL: of the bytes a, NUL, b, c the first three are copied,
    // and a terminator is added at index 3.
    kinofiles_heap<char> b(kinofiles_strndup("a\0bc", 3));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b.get(), 3), std::string("a\0b", 3));
    EXPECT_EQ(b.get()[3], '\0');

    // NULL with length 0 gives an allocated empty string, while NULL with length 3 gives NULL, as
    // there is nothing to copy the three bytes from.
    kinofiles_heap<char> empty(kinofiles_strndup(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
    EXPECT_EQ(kinofiles_strndup(nullptr, 3), nullptr);
}

TEST(Text, PercentEncoding) {
    // NULL encodes to an empty string, so the result can be used without a check for a missing
    // input. A space becomes %20 and not "+", and a literal "+" becomes %2B. Bytes are encoded one
    // at a time, so a two-byte character gives two escapes.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c", "a%20b%2Fc"},
        {"k=v&x+y", "k%3Dv%26x%2By"},
        {"\xC3\xA9", "%C3%A9"},
        {"\x7F\x01:", "%7F%01%3A"},
    };
    for (const Case &c : cases) {
        kinofiles_heap<char> e(kinofiles_url_encode(c.in));
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e.get(), c.out) << (c.in ? c.in : "(null)");
    }
}

TEST(Readers, LookupSteps) {
    // The order the rows pin down: the first spelling exactly, over the whole object; then the
    // second exactly; then a pass that ignores case and takes the earliest member that matches. A
    // NULL spelling is skipped.
    struct Case {
        const char *json;
        const char *first;
        const char *second;
        const char *want;  // the string found, or NULL
    } cases[] = {
        {R"({"Key":"pascal"})", "key", "Key", "pascal"},  // second spelling
        {R"({"KEY":"upper"})", "key", "Key", "upper"},    // only case-insensitively
        {R"({"Key":"b","key":"a"})", "key", "Key", "a"},  // first spelling wins anywhere
        {R"({"kEy":"c","Key":"b"})", "key", "Key", "b"},  // exact beats folded
        {R"({"KEY":"1","kEY":"2"})", "key", "Key", "1"},  // first folded in order
        {R"({"key":"x"})", nullptr, nullptr, nullptr},    // no spelling
        {R"({"KEY":"only"})", nullptr, "key", "only"},    // the second alone folds
        {R"({"KeyX":"no"})", "key", "Key", nullptr},      // length must match
        {R"({"Ke":"no"})", "key", "Key", nullptr},
        {R"(["key"])", "key", "Key", nullptr},              // not an object
        {R"({"other":"x","Key":"y"})", "Key", "Key", "y"},  // same spelling twice
    };
    for (const Case &c : cases) {
        Doc d(c.json);
        ASSERT_NE(d.doc, nullptr) << c.json;
        const char *s = nullptr;
        const int found = js(&s, d.root, c.first, c.second);
        if (c.want) {
            EXPECT_EQ(found, 1) << c.json;
            EXPECT_STREQ(s, c.want) << c.json;
        } else {
            EXPECT_EQ(found, 0) << c.json;
            EXPECT_EQ(s, nullptr) << c.json;
        }
    }
    // A NULL object is a miss like any other.
    EXPECT_EQ(kftest::lookup(nullptr, "a", "b"), nullptr);
}

TEST(Readers, FoldedStepStopsAtAnEmbeddedNul) {
    // The doubled backslash leaves the escape to the JSON parser, so the key is 8 bytes long:
    // "key", a NUL and "tail". Ignoring case, it counts as "KEY" because that comparison ends at
    // the NUL.
    Doc d("{\"key\\u0000tail\":\"v\"}");
    const char *s = nullptr;
    EXPECT_EQ(js(&s, d.root, "KEY", nullptr), 1);
    EXPECT_STREQ(s, "v");
    Doc two("{\"key\\u0000tail\":\"folded\",\"Key\":\"exact\"}");
    EXPECT_EQ(js(&s, two.root, "key", "Key"), 1);
    EXPECT_STREQ(s, "exact");  // exact steps compare the whole key, NUL and tail included
}

TEST(Readers, ConversionTable) {
    // Integers and reals narrow differently. A positive integer or a real beyond int saturates, so
    // 3000000000 gives INT_MAX, but a negative integer keeps its low 32 bits: -4294967297 is
    // -(2^32 + 1) and gives -1. The largest unsigned 64-bit value reads as -1 in a long long.
    // Reals drop their fraction toward zero. Numbers are not booleans, nor booleans numbers.
    struct Case {
        const char *value;  // JSON text of the member "v"
        int i_found, i;
        int ll_found;
        long long ll;
        int d_found;
        double d;
        int b_found, b;
    } cases[] = {
        {"5", 1, 5, 1, 5, 1, 5.0, 0, 0},
        {"3000000000", 1, INT_MAX, 1, 3000000000LL, 1, 3e9, 0, 0},
        {"-5", 1, -5, 1, -5, 1, -5.0, 0, 0},
        {"-4294967297", 1, -1, 1, -4294967297LL, 1, -4294967297.0, 0, 0},  // low 32 bits
        {"18446744073709551615", 1, INT_MAX, 1, -1, 1, 18446744073709551615.0, 0, 0},
        {"2.9", 1, 2, 1, 2, 1, 2.9, 0, 0},
        {"-2.9", 1, -2, 1, -2, 1, -2.9, 0, 0},
        {"2.2e9", 1, INT_MAX, 1, 2200000000LL, 1, 2.2e9, 0, 0},
        {"-3e9", 1, INT_MIN, 1, -3000000000LL, 1, -3e9, 0, 0},
        {"1e19", 1, INT_MAX, 1, LLONG_MAX, 1, 1e19, 0, 0},
        {"-1e19", 1, INT_MIN, 1, LLONG_MIN, 1, -1e19, 0, 0},
        {"\"7\"", 0, 0, 0, 0, 0, 0.0, 0, 0},
        {"null", 0, 0, 0, 0, 0, 0.0, 0, 0},
        {"true", 0, 0, 0, 0, 0, 0.0, 1, 1},
        {"false", 0, 0, 0, 0, 0, 0.0, 1, 0},
        {"1", 1, 1, 1, 1, 1, 1.0, 0, 0},
        {"[1]", 0, 0, 0, 0, 0, 0.0, 0, 0},
        {"{}", 0, 0, 0, 0, 0, 0.0, 0, 0},
    };
    for (const Case &c : cases) {
        Doc d(std::string("{\"v\":") + c.value + "}");
        ASSERT_NE(d.doc, nullptr) << c.value;
        // 99 is no row's expected value, so a reader that returned 0 without writing its output
        // would be caught.
        int i = 99, b = 99;
        long long ll = 99;
        double dv = 99;
        EXPECT_EQ(ji(&i, d.root, "v", nullptr), c.i_found) << c.value;
        EXPECT_EQ(i, c.i) << c.value;
        EXPECT_EQ(jll(&ll, d.root, "v", nullptr), c.ll_found) << c.value;
        EXPECT_EQ(ll, c.ll) << c.value;
        EXPECT_EQ(jd(&dv, d.root, "v", nullptr), c.d_found) << c.value;
        EXPECT_DOUBLE_EQ(dv, c.d) << c.value;
        EXPECT_EQ(jb(&b, d.root, "v", nullptr), c.b_found) << c.value;
        EXPECT_EQ(b, c.b) << c.value;
    }
}

TEST(Readers, AbsentMemberGivesNeutralValues) {
    Doc d(R"({"other":1})");
    // Each output starts with a value other than its neutral one, to show that a miss overwrites
    // what the caller had there.
    const char *s = "x";
    int i = 9, b = 9;
    long long ll = 9;
    double dv = 9;
    EXPECT_EQ(js(&s, d.root, "v", "V"), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(ji(&i, d.root, "v", "V"), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(jll(&ll, d.root, "v", "V"), 0);
    EXPECT_EQ(ll, 0);
    EXPECT_EQ(jd(&dv, d.root, "v", "V"), 0);
    EXPECT_EQ(dv, 0.0);
    EXPECT_EQ(jb(&b, d.root, "v", "V"), 0);
    EXPECT_EQ(b, 0);
}

}  // namespace
