// Byte-range requests through a transport, and the Content-Range parser.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorvel-http-exports.h"

namespace {

// Requests byte ranges through the fake transport and checks what reaches the collector, then
// feeds header values straight to the Content-Range parser. The fixture registers one 1000-byte
// resource under two URLs, one answering 206 and one answering 200 with the whole body, and
// slice() cuts the expected bytes from the same data. The range tests read the collector together
// with the fake's record and count of requests. The parser tests use neither the fixture nor a
// transport.
constexpr size_t kLen = 1000;
constexpr char kCorrect[] = "http://ranges.test/correct";
constexpr char kWhole[] = "http://ranges.test/whole";  // ignores Range: always 200 and all bytes

// Neighbouring bytes differ, so a body cut one byte too early or too late fails the comparison.
// The letters step by 7 modulo 26: byte 0 is 'A', byte 1 is 'H', and byte 100 is 'Y' because 700 %
// 26 is 24.
std::vector<unsigned char> resource() {
    std::vector<unsigned char> d(kLen);
    for (size_t i = 0; i < kLen; ++i)
        d[i] = static_cast<unsigned char>('A' + (i * 7) % 26);
    return d;
}

class QuorvelRange : public ::testing::Test {
  protected:
    // The reset comes first, so files, failures and call counts left by an earlier test cannot
    // change this one. A failed registration is fatal and keeps the test body from running.
    void SetUp() override {
        quorvel_fake_reset();
        data_ = resource();
        ASSERT_EQ(quorvel_fake_file(kCorrect, data_.data(), data_.size(), 1), 0);
        ASSERT_EQ(quorvel_fake_file(kWhole, data_.data(), data_.size(), 0), 0);
    }
    void TearDown() override { quorvel_fake_reset(); }
    // Both ends are inclusive, as in a Range header: slice(100, 199) is 100 bytes and slice(7, 7)
    // is one. Nothing is checked here, so callers must keep from <= to_incl < kLen.
    std::string slice(size_t from, size_t to_incl) const {
        return std::string(reinterpret_cast<const char *>(data_.data()) + from, to_incl - from + 1);
    }
    std::vector<unsigned char> data_;
};

TEST_F(QuorvelRange, WholeResourceAnswersAreRepaired) {
    const struct {
        const char *what;
        const char *url;
        long long start, end;
        // Passed to quorvel_collect_init; 0 means no bound. It counts the skipped bytes as well:
        // with bound 150 and start 100, bytes 100 to 149 remain, which is 50 bytes and not 150.
        size_t bound;
        long status;
        size_t from, to;  // expected body: data[from..to]
        int truncated;
    } cases[] = {
        {"start 0 keeps everything", kWhole, 0, 99, 0, 200, 0, 999, 0},
        {"start 100 drops the first 100 bytes", kWhole, 100, 199, 0, 200, 100, 999, 0},
        {"start at the length leaves the body as received", kWhole, 1000, 1099, 0, 200, 0, 999, 0},
        {"start past the length leaves it too", kWhole, 5000, 5001, 0, 200, 0, 999, 0},
        {"the bound counts from the first byte", kWhole, 100, 199, 150, 200, 100, 149, 1},
        {"206 is left as sent", kCorrect, 100, 199, 0, 206, 100, 199, 0},
        {"one-byte range", kCorrect, 7, 7, 0, 206, 7, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_collect col;
        quorvel_collect_init(&col, c.bound);
        // A value that no case expects, so the call has to store the status itself.
        long status = -1;
        char *err = nullptr;
        EXPECT_EQ(
            quorvel_http_range(quorvel_http_fake(), c.url, c.start, c.end, &col, &status, &err), 0);
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(col.code, c.status);
        // Fatal, because the next checks read through this pointer.
        ASSERT_NE(col.body.p, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(col.body.p), col.body.n),
                  slice(c.from, c.to));
        // The terminator lies just behind the counted bytes and is not part of the body length.
        EXPECT_EQ(col.body.p[col.body.n], 0);
        EXPECT_EQ(col.truncated, c.truncated);
        quorvel_collect_free(&col);
    }
}

TEST_F(QuorvelRange, SendsOneRangeLineOnAPlainGet) {
    // The whole record is compared, so a second Range line, another header, a body or credentials
    // would fail the test. The second case ends at the largest long long, where computing end + 1
    // would overflow; both numbers must still be printed in full.
    const struct {
        long long start, end;
        const char *record;
    } cases[] = {
        {100, 199,
         "{\"method\":\"GET\",\"url\":\"http://ranges.test/correct\","
         "\"headers\":[\"Range: bytes=100-199\"],\"body_len\":0,\"credentials\":false}"},
        {9223372036854775806LL, 9223372036854775807LL,
         "{\"method\":\"GET\",\"url\":\"http://ranges.test/correct\","
         "\"headers\":[\"Range: bytes=9223372036854775806-9223372036854775807\"],"
         "\"body_len\":0,\"credentials\":false}"},
    };
    for (const auto &c : cases) {
        quorvel_collect col;
        quorvel_collect_init(&col, 0);
        long status = 0;
        char *err = nullptr;
        ASSERT_EQ(
            quorvel_http_range(quorvel_http_fake(), kCorrect, c.start, c.end, &col, &status, &err),
            0);
        ASSERT_NE(quorvel_fake_last_request(), nullptr);
        EXPECT_STREQ(quorvel_fake_last_request(), c.record);
        quorvel_collect_free(&col);
    }
    // One request for each case: even the range far beyond the 1000 bytes is asked for once and
    // not retried.
    EXPECT_EQ(quorvel_fake_calls("GET", kCorrect), 2u);
}

// Each case breaks one argument and leaves the others valid, so a refusal can be traced to that
// argument.
TEST_F(QuorvelRange, BadArgumentsNeverReachTheTransport) {
    quorvel_collect col;
    quorvel_collect_init(&col, 0);
    const quorvel_http *fake = quorvel_http_fake();
    const struct {
        const char *what;
        const quorvel_http *h;
        const char *url;
        long long start, end;
        quorvel_collect *c;
    } cases[] = {
        {"end below start", fake, kCorrect, 5, 4, &col},
        {"negative start", fake, kCorrect, -1, 10, &col},
        {"no transport", nullptr, kCorrect, 0, 10, &col},
        {"no url", fake, nullptr, 0, 10, &col},
        {"no collector", fake, kCorrect, 0, 10, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        long status = 77;
        char *err = nullptr;
        EXPECT_EQ(quorvel_http_range(c.h, c.url, c.start, c.end, c.c, &status, &err), -1);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err, "bad range args");
        // This message is released with std::free, while the transport's own message in the next
        // test goes back through free_buf. The case without a transport has no free_buf to call.
        std::free(err);
    }
    // The return value alone would not prove this, since a transport failure gives -1 as well.
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(col.body.n, 0u);
}

TEST_F(QuorvelRange, TransportFailurePassesThrough) {
    ASSERT_EQ(quorvel_fake_fail("GET", "http://ranges.test/down", "connection reset"), 0);
    quorvel_collect col;
    quorvel_collect_init(&col, 0);
    // Unlike a success, a failed transfer has no status to report, and the 77 must be replaced by
    // 0.
    long status = 77;
    char *err = nullptr;
    const quorvel_http *h = quorvel_http_fake();
    EXPECT_EQ(quorvel_http_range(h, "http://ranges.test/down", 10, 20, &col, &status, &err), -1);
    EXPECT_EQ(status, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "connection reset");
    h->free_buf(h->ctx, err);
    EXPECT_EQ(col.body.n, 0u);
}

TEST(QuorvelContentRange, AcceptedAndRefusedForms) {
    // Positions or totals given as '*' or left out come back as -1, and "bytes" alone succeeds
    // with all three unknown. A total is only refused when it lies below the first position:
    // 0-99/50 passes although the last position is beyond it, while 60-99/50 does not.
    const struct {
        const char *v;
        long long a, b, total;
        int rc;
    } cases[] = {
        {"bytes 0-99/1000", 0, 99, 1000, 0},
        {"bytes */1000", -1, -1, 1000, 0},
        {"bytes 0-99/*", 0, 99, -1, 0},
        {"bytes 0-99", 0, 99, -1, 0},
        {"bytes 5-*", 5, -1, -1, 0},
        {"bytes 5-*/100", 5, -1, 100, 0},
        {"bytes", -1, -1, -1, 0},
        {"bytes0-99/1000", 0, 99, 1000, 0},
        {"bytes 0-99/50", 0, 99, 50, 0},
        {"bytes 99-99/99", 99, 99, 99, 0},  // a total equal to the first position
        {"bytes   0-0/1", 0, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        // 7 is not expected anywhere in the table, so an output the parser forgot to write would
        // show.
        long long a = 7, b = 7, total = 7;
        EXPECT_EQ(quorvel_content_range(c.v, &a, &b, &total), c.rc);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(total, c.total);
    }
    const char *refused[] = {
        "bytes 60-99/50",
        "bytes 99-0/1000",
        "Bytes 0-99/1000",
        "bytes=0-99",
        "bytes 0-99/1000x",
        "bytes 0-99x/1000",
        "bytes 0-99/1000 ",
        "bytes -5-99/1000",
        "bytes 0-/1000",
        "bytes 0-99/-1",
        "bytes 0-99/",
        "bytes 0-99 /1000",
        "bytes x",
        "bytes 5",
        "bytes *-5/100",
        "",
        nullptr,
    };
    for (const char *v : refused) {
        SCOPED_TRACE(v != nullptr ? v : "(null)");
        // total starts at 0, so the -1 checked below must come from the call, even for a null
        // value. The two positions are not checked after a refusal and should not be relied on.
        long long a = 0, b = 0, total = 0;
        EXPECT_EQ(quorvel_content_range(v, &a, &b, &total), -1);
        EXPECT_EQ(total, -1);  // never stored on a refused value
    }
}

}  // namespace
