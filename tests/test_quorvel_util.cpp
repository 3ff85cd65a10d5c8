// Buffers, string copies, token and header-line rules, header lookups and the
// response collector.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorvel-http-exports.h"
#include "quorvel-http-internal.h"

namespace {

// Checks the growing byte buffer first, then the string copies, the name and header-line rules,
// and last the collector that is built on the buffer. Buffer tests compare capacity, counted bytes
// and the terminator behind them, including after appends that must fail. Collector tests play the
// transport's part: they pass in headers and body chunks and read the return value, where 1 asks
// the transport to stop. A collector is set up with quorvel_collect_init before use and emptied
// with quorvel_collect_free.
struct BufHolder {
    // Zeroed, which is the valid empty state: the first append allocates.
    quorvel_buf b{};
    // Runs also when a fatal assertion leaves the test early, so the storage is still released.
    ~BufHolder() { quorvel_buf_free(&b); }
};

// Copies by counted length and not up to the first NUL, so NUL bytes inside the buffer stay
// visible to the comparison. A buffer without storage gives an empty string.
std::string content(const quorvel_buf &b) {
    return b.p != nullptr ? std::string(reinterpret_cast<const char *>(b.p), b.n) : std::string();
}

// Each case appends chunks of the given sizes in turn to an empty buffer.
struct GrowthCase {
    const char *name;
    std::vector<size_t> appends;
    // Capacity expected after the last append. It must hold the bytes and one terminator.
    size_t cap;
};

TEST(QuorvelBuf, CapacityStartsAt64DoublesThenGrowsByHalf) {
    const GrowthCase cases[] = {
        {"zero bytes allocate the first block", {0}, 64},
        {"63 bytes fit the first block", {63}, 64},
        {"64 bytes need the terminator's room", {64}, 128},
        {"100 bytes double once", {100}, 128},
        {"63 then 1 doubles to 128", {63, 1}, 128},
        {"300 bytes double three times", {300}, 512},
        {"growth keeps doubling across appends", {100, 100, 100}, 512},
        {"from 1 MiB on a block grows by half", {size_t{1} << 20}, size_t{3} << 19},
        {"and again by half", {size_t{1} << 20, size_t{1} << 20}, size_t{9} << 18},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.name);
        BufHolder h;
        std::string expect;
        char fill = 'a';
        for (size_t k : c.appends) {
            std::string chunk(k, fill++);
            ASSERT_EQ(quorvel_buf_add(&h.b, chunk.data(), k), 0);
            expect += chunk;
        }
        EXPECT_EQ(h.b.cap, c.cap);
        EXPECT_EQ(content(h.b), expect);
        ASSERT_NE(h.b.p, nullptr);
        EXPECT_EQ(h.b.p[h.b.n], 0);
    }
}

TEST(QuorvelBuf, AddcStoresCountedNulAndTerminator) {
    BufHolder h;
    ASSERT_EQ(quorvel_buf_adds(&h.b, "ab"), 0);
    ASSERT_EQ(quorvel_buf_addc(&h.b, 0), 0);
    ASSERT_EQ(quorvel_buf_addc(&h.b, 'z'), 0);
    // The NUL added by quorvel_buf_addc counts like any other byte: 'a', 'b', NUL and 'z' make 4.
    ASSERT_EQ(h.b.n, 4u);
    EXPECT_EQ(std::memcmp(h.b.p, "ab\0z", 5), 0);  // the fifth byte is the terminator
}

TEST(QuorvelBuf, FailedAppendLeavesBufferAsItWas) {
    BufHolder h;
    ASSERT_EQ(quorvel_buf_adds(&h.b, "keep"), 0);
    // Pointer and capacity are remembered because a failed append must neither move nor enlarge
    // the storage; callers may go on using what they had.
    const unsigned char *p = h.b.p;
    const size_t cap = h.b.cap;
    const char byte = 'x';
    // Sizes whose need overflows size_t, or whose doubling passes the top bit.
    const size_t huge[] = {SIZE_MAX, SIZE_MAX - 4, (SIZE_MAX >> 1) + 2};
    // With 4 bytes held, the need is 4 + n + 1. For SIZE_MAX - 4 that wraps to exactly 0, which
    // would look as if it fitted. The last size does not wrap, but no power of two in a size_t is
    // large enough for it. The source is a single byte, so the refusal has to come before any
    // copying.
    for (size_t n : huge) {
        SCOPED_TRACE(n);
        EXPECT_EQ(quorvel_buf_add(&h.b, &byte, n), -1);
        EXPECT_EQ(h.b.p, p);
        EXPECT_EQ(h.b.cap, cap);
        EXPECT_EQ(content(h.b), "keep");
    }
    EXPECT_EQ(quorvel_buf_add(nullptr, &byte, 1), -1);
    EXPECT_EQ(quorvel_buf_adds(&h.b, nullptr), -1);
    EXPECT_EQ(content(h.b), "keep");
}

// At every distance of the destination past the source modulo 4 KiB, for
// short and long lengths, the buffer must hold exactly the bytes appended and
// the terminator, with nothing written before or behind them. The source starts
// at the start or ends at the end of its allocation, so that a read outside
// it is one outside a heap block (seen by the sanitizer builds).
TEST(QuorvelBuf, AppendIsExactAtEveryDistanceAndLength) {
    // Only the distance modulo 4 KiB matters to the copy direction, so 4096 consecutive offsets
    // against a fixed source cover each distance once.
    constexpr size_t kPage = 4096;
    constexpr size_t kGuard = 64;
    // Lengths next to 16 and 64 and their multiples, where a copy changes from one lane or block
    // to the next and an off-by-one would show.
    const size_t short_lengths[] = {1,  15, 16,  17,  31,  63,  64,  65,
                                    79, 80, 127, 128, 129, 200, 1000};
    const size_t long_lengths[] = {kPage + 3, 65536 + 13};
    std::vector<unsigned char> src(65536 + 13);
    // Without the i / 251 term the bytes would repeat after 255, and a copy displaced by that much
    // would pass unnoticed.
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<unsigned char>(1 + (i * 131 + i / 251) % 255);  // never 0
    BufHolder h;
    // One block for every case, taken at the start and never moved.
    const std::vector<unsigned char> room(kPage + src.size() + 1 + kGuard, 'f');
    // The furthest byte touched later is at 4095 + 65549 + 64 = 69708, and 69710 bytes are stored
    // here. No later append has to grow the buffer, so p stays valid for the whole test.
    ASSERT_EQ(quorvel_buf_add(&h.b, room.data(), room.size()), 0);
    unsigned char *const p = h.b.p;
    const size_t cap = h.b.cap;

    // Appends len bytes at offset k of the buffer; false after reporting.
    auto append_at = [&](size_t k, bool at_end, size_t len) {
        // Rewinds or advances the buffer by hand to offset k and puts the terminator there, so the
        // record is consistent before the append.
        h.b.n = k;
        p[k] = 0;
        unsigned char before[kGuard];
        // Near the start there are fewer than 64 bytes in front of the destination: 10 at offset
        // 10 and none at offset 0.
        const size_t lead = k < kGuard ? k : kGuard;
        std::memcpy(before, p + k - lead, lead);
        std::memset(p + k, 0, len);  // no stale copy can hide a byte left out
        // The guard starts one byte after the end, since the byte at k + len belongs to the
        // terminator.
        std::memset(p + k + len + 1, 0xEE, kGuard);
        const unsigned char *s = at_end ? src.data() + src.size() - len : src.data();
        // Used in the failure message only. The subtraction may wrap when the destination lies
        // below the source, but 4096 divides the range of the type, so the remainder is still
        // right: 100 bytes below gives 3996.
        const size_t apart = static_cast<size_t>(reinterpret_cast<uintptr_t>(p + k) -
                                                 reinterpret_cast<uintptr_t>(s)) %
                             kPage;
        // The order matters: the append runs first, and the bytes are read through p only once the
        // storage is known not to have moved.
        bool ok = quorvel_buf_add(&h.b, s, len) == 0 && h.b.p == p && h.b.cap == cap &&
                  h.b.n == k + len && std::memcmp(p + k, s, len) == 0 && p[k + len] == 0 &&
                  std::memcmp(p + k - lead, before, lead) == 0;
        for (size_t i = 1; ok && i <= kGuard; i++)
            ok = p[k + len + i] == 0xEE;
        if (!ok)
            ADD_FAILURE() << "append of " << len << " bytes at offset " << k << ", " << apart
                          << " bytes past the source modulo 4 KiB";
        return ok;
    };
    // Stops at the first failing append, because a fault in the copy would otherwise be reported
    // for thousands of combinations.
    for (bool at_end : {false, true}) {
        for (size_t k = 0; k < kPage; k++) {
            for (size_t len : short_lengths)
                if (!append_at(k, at_end, len)) return;
        }
        // Long copies run only at offsets around the start, the middle and the end of a page,
        // which keeps the test short.
        for (size_t k : {0, 1, 16, 2047, 2048, 2049, 4080, 4095}) {
            for (size_t len : long_lengths)
                if (!append_at(k, at_end, len)) return;
        }
    }
}

// After a free the record is back in its zeroed state, so it can be filled again without any
// set-up and freed twice without harm.
TEST(QuorvelBuf, FreeEmptiesAndRecordIsReusable) {
    quorvel_buf b{};
    quorvel_buf_free(&b);  // harmless on an empty buffer
    quorvel_buf_free(nullptr);
    EXPECT_EQ(b.p, nullptr);
    ASSERT_EQ(quorvel_buf_adds(&b, "again"), 0);
    quorvel_buf_free(&b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(b.n, 0u);
    EXPECT_EQ(b.cap, 0u);
    ASSERT_EQ(quorvel_buf_adds(&b, "x"), 0);
    EXPECT_EQ(content(b), "x");
    quorvel_buf_free(&b);
}

// Unlike the POSIX strndup, the copy takes exactly the bytes asked for, even past a NUL, and adds
// a terminator. The caller releases the result with std::free.
TEST(QuorvelStr, CopiesExactlyNBytes) {
    char *two = quorvel_strndup("abc", 2);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two, "ab");
    std::free(two);
    char *past_nul = quorvel_strndup("a\0b", 3);  // does not stop at the inner NUL
    ASSERT_NE(past_nul, nullptr);
    EXPECT_EQ(std::memcmp(past_nul, "a\0b\0", 4), 0);
    std::free(past_nul);
    char *dup = quorvel_strdup("hello");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "hello");
    std::free(dup);
    EXPECT_EQ(quorvel_strdup(nullptr), nullptr);
}

// Null with length 0 is an empty text and gives an allocated "", while null with a length above 0
// has nothing to copy from and gives null. Callers can therefore tell an empty value from a
// failure.
TEST(QuorvelStr, NullCopiesOnlyNothing) {
    quorvel_heap<char> empty(quorvel_strndup(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
    EXPECT_EQ(quorvel_strndup(nullptr, 3), nullptr);
}

// The count is an upper limit, and the comparison also ends where both texts end, as with "ab" and
// "AB" under a limit of 9. The pairs '[' and '{', '@' and '`', and the bytes 0x84 and 0xA4 differ
// by 0x20 just as upper and lower case do, so folding by that bit alone would wrongly call them
// equal.
TEST(QuorvelFold, ComparesAsciiCaseOnly) {
    const struct {
        const char *a, *b;
        size_t n;
        bool same;
    } cases[] = {
        {"Content-Length", "content-length", 15, true},  // the terminators too
        {"Content-Length", "content-lengthX", 15, false},
        {"X-Id: 1", "x-id", 4, true},        // a prefix
        {"ab", "abc", 3, false},             // one text ends first
        {"ab", "AB", 9, true},               // both end together before n
        {"\xC3\x84", "\xC3\xA4", 2, false},  // bytes above 127 are not folded
        {"[", "{", 1, false},                // neighbours of the letters stay
        {"@", "`", 1, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quorvel_same_folded(c.a, c.b, c.n), c.same) << c.a << " / " << c.b;
}

// A method has 1 to 32 characters, all from the HTTP token set, and letters of either case pass.
// Blanks, control characters, separators such as ':' and '/', and bytes above 127 are refused.
TEST(QuorvelMethod, TokenRules) {
    const struct {
        const char *m;
        int ok;
    } cases[] = {
        {"GET", 1},
        {"get", 1},
        {"X-CUSTOM-METHOD", 1},
        {"!#$%&'*+-.^_`|~09azAZ", 1},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", 1},   // 32 characters
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG", 0},  // 33 characters
        {nullptr, 0},
        {"", 0},
        {"GE T", 0},
        {"GET\r", 0},
        {"GET(", 0},
        {"GET:", 0},
        {"GET/", 0},
        {"G\"T", 0},
        {"G\xc3\xa9T", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.m != nullptr ? c.m : "(null)");
        EXPECT_EQ(quorvel_method_ok(c.m), c.ok);
    }
}

TEST(QuorvelHeaderLine, ChecksAndFormatting) {
    const std::string long_value(250, 'v');
    // "Content-Type: " takes 14 characters, so the full line would have 264. In 256 bytes there is
    // room for 255 and the terminator.
    const std::string long_cut = ("Content-Type: " + long_value).substr(0, 255);
    // A return of -1 has two forms. Bad characters or a capacity below 4 leave the output
    // untouched; a line that is too long is cut to n - 1 characters and terminated. "Ab: cdef" has
    // 8 characters and fits 9 bytes, while "Ab: cdefg" has 9 and loses its last. Callers must
    // check the result and not just look at the text.
    const struct {
        const char *what;
        const char *name;
        const char *value;
        size_t n;
        int rc;
        const char *out;  // expected text; nullptr: out untouched
    } cases[] = {
        {"shortest line fits 4 bytes", "X", nullptr, 4, 0, "X: "},
        {"two-letter name in 4 bytes is cut", "XY", nullptr, 4, -1, "XY:"},
        {"capacity below 4", "X", nullptr, 3, -1, nullptr},
        {"ordinary line", "Content-Type", "text/plain", 256, 0, "Content-Type: text/plain"},
        {"line of exactly n-1 characters", "Ab", "cdef", 9, 0, "Ab: cdef"},
        {"line of exactly n characters", "Ab", "cdefg", 9, -1, "Ab: cdef"},
        {"UTF-8 value", "X-Title", "\xc3\xa9t\xc3\xa9", 64, 0, "X-Title: \xc3\xa9t\xc3\xa9"},
        {"value with TAB", "X", "a\tb", 64, -1, nullptr},
        {"value with CR", "X", "a\rb", 64, -1, nullptr},
        {"value with LF", "X", "a\nb", 64, -1, nullptr},
        {"value with DEL", "X", "a\x7f", 64, -1, nullptr},
        {"name with blank", "Content Type", "x", 64, -1, nullptr},
        {"name with colon", "Host:", "x", 64, -1, nullptr},
        {"empty name", "", "x", 64, -1, nullptr},
        {"NULL name", nullptr, "x", 64, -1, nullptr},
        {"line too long for 256 is cut", "Content-Type", long_value.c_str(), 256, -1,
         long_cut.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than the biggest capacity tested, 256, so that out[c.n] can be read as a guard
        // byte in each case.
        char out[300];
        std::memset(out, '#', sizeof out);
        // Keeps the string comparison inside the array even if the call wrote nothing.
        out[sizeof out - 1] = '\0';
        EXPECT_EQ(quorvel_header_line(c.name, c.value, out, c.n), c.rc);
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out);
        } else {
            EXPECT_EQ(out[0], '#') << "out was written";
        }
        EXPECT_EQ(out[c.n], '#') << "written past the capacity";
    }
    EXPECT_EQ(quorvel_header_line("X", "v", nullptr, 64), -1);
}

TEST(QuorvelHeaderGet, FindsFirstLineByFoldedName) {
    // The null entry must be skipped and not end the search. "Accept-Language " with its blank
    // before the colon does not count as that name, and neither that line nor "Content-Typer" may
    // answer for a shorter name.
    const char *lines[] = {
        nullptr,
        "Accept-Language : blank before colon",
        "content-type: \t text/plain  ",
        "Content-Type: application/json",
        "Content-Typer: longer name",
        "Accept:*/*",
    };
    quorvel_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.headers = lines;
    // Counts the null entry too; the count, not a null, marks the end of the list.
    rq.header_count = sizeof lines / sizeof lines[0];
    const struct {
        const char *name;
        const char *value;
    } cases[] = {
        {"CONTENT-TYPE", "text/plain  "},  // no trimming at the end
        {"Content-Typer", "longer name"},
        {"accept", "*/*"},
        {"Content", nullptr},  // first seven letters only
        {"Accept-Language", nullptr},
        {"Missing", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        const char *v = quorvel_header_get(&rq, c.name);
        if (c.value == nullptr) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, c.value);
        }
    }
    // The header pointer is still set here, so a lookup that ignored the count would find the
    // Accept line.
    rq.header_count = 0;
    EXPECT_EQ(quorvel_header_get(&rq, "Accept"), nullptr);
    EXPECT_EQ(quorvel_header_get(nullptr, "Accept"), nullptr);
}

TEST(QuorvelCollect, StatusIsParsedAndNeverStored) {
    // Leading blanks are skipped and text after the digits is ignored, so "  404 Not Found" gives
    // 404. Null, negative and non-numeric values give 0. The name is matched exactly: ":Status" is
    // stored like an ordinary header and leaves the code alone.
    const struct {
        const char *name;
        const char *value;
        long code;
        bool stored;
    } cases[] = {
        {":status", "206", 206, false}, {":status", "  404 Not Found", 404, false},
        {":status", "abc", 0, false},   {":status", nullptr, 0, false},
        {":status", "-5", 0, false},    {":Status", "206", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value != nullptr ? c.value : "(null)"));
        quorvel_collect col;
        quorvel_collect_init(&col, 0);
        // Even a status that cannot be parsed returns 0, so the transfer goes on.
        EXPECT_EQ(quorvel_collect_header(&col, c.name, c.value), 0);
        EXPECT_EQ(col.code, c.code);
        EXPECT_EQ(col.hdrs.n != 0, c.stored);
        if (c.stored) {
            const char *v = quorvel_hdrs_get(&col.hdrs, ":status");
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, c.value);
        }
        quorvel_collect_free(&col);
    }
}

// Headers are kept in one buffer as name, NUL, value, NUL, in order of arrival. Repeats are kept
// as well, and a null value is stored as an empty one.
TEST(QuorvelCollect, HeaderPairsAndLookup) {
    quorvel_collect c;
    quorvel_collect_init(&c, 0);
    EXPECT_EQ(quorvel_hdrs_get(&c.hdrs, "Content-Length"), nullptr);  // nothing yet
    ASSERT_EQ(quorvel_collect_header(&c, "Content-Length", "5"), 0);
    ASSERT_EQ(quorvel_collect_header(&c, "X-Empty", nullptr), 0);
    ASSERT_EQ(quorvel_collect_header(&c, "", "nameless"), 0);
    ASSERT_EQ(quorvel_collect_header(&c, "content-length", "7"), 0);  // a repeat
    // The literals are split after a NUL that is followed by a digit, because "\05" would be read
    // as one octal escape.
    const char expect[] =
        "Content-Length\0"
        "5\0"
        "X-Empty\0\0"
        "\0nameless\0"
        "content-length\0"
        "7";
    // sizeof includes the literal's own terminator, which stands for the NUL after the last "7";
    // together that is 53 bytes.
    ASSERT_EQ(c.hdrs.n, sizeof expect);
    EXPECT_EQ(std::memcmp(c.hdrs.p, expect, sizeof expect), 0);
    // A lookup must step over whole pairs: "nameless" occurs in the buffer, but as a value. The
    // empty name is a valid key, whereas a null name finds nothing.
    const struct {
        const char *name;
        const char *value;
    } cases[] = {
        {"content-length", "5"},  // the first of the two
        {"CONTENT-LENGTH", "5"},      {"x-empty", ""},       {"", "nameless"}, {"Content", nullptr},
        {"Content-Length2", nullptr}, {"nameless", nullptr},  // values are not names
        {nullptr, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name != nullptr ? k.name : "(null)");
        const char *v = quorvel_hdrs_get(&c.hdrs, k.name);
        if (k.value == nullptr) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, k.value);
        }
    }
    // Set by hand to show that freeing releases the storage but keeps the result fields, which may
    // still be read afterwards.
    c.code = 200;
    c.truncated = 1;
    quorvel_collect_free(&c);
    EXPECT_EQ(c.hdrs.p, nullptr);
    EXPECT_EQ(c.code, 200);  // kept
    EXPECT_EQ(c.truncated, 1);
    EXPECT_EQ(quorvel_hdrs_get(nullptr, "x"), nullptr);
}

// A chunk that crosses the bound is stored in part: with bound 10, the third chunk of 4 gives 2
// bytes, returns 1 and sets truncated. Reaching the bound exactly is not truncation; that takes at
// least one more byte, so an empty chunk at the bound still returns 0.
TEST(QuorvelCollect, BodyBound) {
    const struct {
        const char *what;
        size_t max;
        std::vector<size_t> chunks;
        std::vector<int> results;
        size_t kept;
        int truncated;
    } cases[] = {
        {"4+4+4 under 10", 10, {4, 4, 4}, {0, 0, 1}, 10, 1},
        {"5+5 is exactly the bound", 10, {5, 5}, {0, 0}, 10, 0},
        {"a chunk after the bound is full", 10, {10, 1}, {0, 1}, 10, 1},
        {"empty chunk at the bound still refused", 10, {10, 0, 1}, {0, 0, 1}, 10, 1},
        {"one chunk above the bound", 10, {25}, {1}, 10, 1},
        {"no bound", 0, {4096, 70000, 1}, {0, 0, 0}, 74097, 0},
        {"empty chunks change nothing", 0, {0, 0}, {0, 0}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_collect col;
        quorvel_collect_init(&col, c.max);
        std::string sent;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            std::string chunk(c.chunks[i], static_cast<char>('a' + i));
            EXPECT_EQ(quorvel_collect_body(&col, chunk.data(), chunk.size()), c.results[i]) << i;
            sent += chunk;
        }
        EXPECT_EQ(col.body.n, c.kept);
        EXPECT_EQ(content(col.body), sent.substr(0, c.kept));
        // A body that received nothing may have no storage, so the terminator is checked only
        // where there is some.
        if (col.body.p != nullptr) {
            EXPECT_EQ(col.body.p[col.body.n], 0);
        }
        EXPECT_EQ(col.truncated, c.truncated);
        quorvel_collect_free(&col);
    }
}

// The body block grows as a buffer does, but never past the bound and its
// terminator: a large answer does not end in a block far larger than it can be.
TEST(QuorvelCollect, BodyBlockStopsGrowingAtTheBound) {
    const size_t mib = size_t{1} << 20;
    const struct {
        size_t max;
        size_t cap;
    } cases[] = {{mib + mib / 5, mib + mib / 5 + 1}, {4 * mib, mib + mib / 2}, {0, mib + mib / 2}};
    const std::string chunk(mib, 'b');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.max);
        quorvel_collect col;
        quorvel_collect_init(&col, c.max);
        EXPECT_EQ(quorvel_collect_body(&col, chunk.data(), chunk.size()), 0);
        EXPECT_EQ(col.body.cap, c.cap);
        EXPECT_EQ(content(col.body), chunk);
        quorvel_collect_free(&col);
    }
}

// The return value 1 does not say why the transfer should stop; truncated separates a reached
// bound from a chunk that could not be stored.
TEST(QuorvelCollect, UnstorableChunkStopsWithoutTruncation) {
    quorvel_collect col;
    quorvel_collect_init(&col, 0);
    ASSERT_EQ(quorvel_collect_body(&col, "abc", 3), 0);
    // A chunk that cannot be stored (its size overflows the buffer) asks the
    // transport to stop; the bound is not the cause.
    EXPECT_EQ(quorvel_collect_body(&col, "x", SIZE_MAX), 1);
    EXPECT_EQ(col.truncated, 0);
    EXPECT_EQ(content(col.body), "abc");
    quorvel_collect_free(&col);
}

// A transport that calls back after being asked to stop: nothing more is
// taken, so the body kept is the start of the body sent, without a hole.
TEST(QuorvelCollect, NothingIsTakenAfterAStop) {
    // In the first case "def" would fit after the refused chunk, but taking it would give "abcdef"
    // and hide the gap between the two.
    struct Case {
        const char *name;
        size_t max;
        std::vector<std::pair<const char *, size_t>> chunks;
        std::string kept;
        int truncated;
    } cases[] = {
        {"unstorable chunk", 0, {{"abc", 3}, {"x", SIZE_MAX}, {"def", 3}}, "abc", 0},
        {"bound", 4, {{"abc", 3}, {"def", 3}, {"g", 1}}, "abcd", 1},
    };
    for (const Case &k : cases) {
        quorvel_collect col;
        quorvel_collect_init(&col, k.max);
        int last = 0;
        // Ignores the results on the way, as such a transport would; just the last one is checked.
        for (const auto &ch : k.chunks)
            last = quorvel_collect_body(&col, ch.first, ch.second);
        EXPECT_EQ(last, 1) << k.name;
        EXPECT_EQ(col.stopped, 1) << k.name;
        EXPECT_EQ(col.truncated, k.truncated) << k.name;
        EXPECT_EQ(content(col.body), k.kept) << k.name;
        // The stop covers headers as well, so a late one is refused and not stored.
        EXPECT_EQ(quorvel_collect_header(&col, "Late", "header"), 1) << k.name;
        EXPECT_EQ(quorvel_hdrs_get(&col.hdrs, "Late"), nullptr) << k.name;
        quorvel_collect_free(&col);
    }
}

TEST(QuorvelCollect, InitClearsEverything) {
    quorvel_collect c;
    // Fills the record with garbage, so a field that init skipped would show. Init cannot free
    // what it finds, since the pointers may be garbage like these; a collector in use has to be
    // freed first.
    std::memset(&c, 0x5a, sizeof c);
    quorvel_collect_init(&c, 42);
    EXPECT_EQ(c.body.p, nullptr);
    EXPECT_EQ(c.body.n, 0u);
    EXPECT_EQ(c.hdrs.p, nullptr);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.max, 42u);
    EXPECT_EQ(c.truncated, 0);
    EXPECT_EQ(c.stopped, 0);
}

}  // namespace
