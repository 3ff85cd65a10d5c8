// What the libcurl transport makes of answers that try to cost it: trailers without end,
// compressed answers (decoded for the receiver, and refused once they expand beyond any
// real answer), and answers whose failure libcurl itself words misleadingly.

#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "kinofiles_internal.h"
#include "test_transport.h"

namespace {

using e2e::answer;
using e2e::perform;
using e2e::Request;
using e2e::Seen;
using e2e::WireReply;
using e2e::WireRequest;
using e2e::WireServer;

WireServer::Script always(const WireReply &reply) {
    return [reply](const WireRequest &) { return reply; };
}

// The data run through a compressing command (gzip or zstd and their flags), or "" when it
// failed.
std::string compressed(const std::string &data, const std::string &command) {
    e2e::TempDir dir;
    const std::string in = dir.at("in"), out = dir.at("out");
    if (!e2e::write_file(in, data)) return std::string();
    e2e::Child c;
    if (!c.spawn({"/bin/sh", "-c", command + " -c < " + in + " > " + out}, dir.at("log"), false) ||
        c.wait_exit() != 0)
        return std::string();
    return e2e::read_file(out);
}

std::string chunked_head() {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// Trailers after a chunked body are counted: a few pass unseen, a flood of them ends the
// exchange with a message that says so, soon and whatever the body was.
TEST(CurlAnswers, TrailersPastTheirLimitEndTheExchange) {
    const std::string line = "X-T: " + std::string(1000, 'a') + "\r\n";
    std::string lines;
    for (int i = 0; i < 60; i++)
        lines += line;  // 60 060 bytes: within the limit
    const struct {
        const char *what;
        WireReply reply;
        const char *error;  // nullptr: the answer arrives
    } cases[] = {
        {"a few trailers", {chunked_head() + "2\r\n[]\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n"}, nullptr},
        {"60 KB of trailers", {chunked_head() + "2\r\n[]\r\n0\r\n" + lines + "\r\n"}, nullptr},
        {"trailers without end", {chunked_head() + "2\r\n[]\r\n0\r\n"}, "trailers exceed 64 KiB"},
        {"trailers without end after an empty body",
         {chunked_head() + "0\r\n"},
         "trailers exceed 64 KiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WireReply reply = c.reply;
        if (c.error) reply.flood = line;
        WireServer server(always(reply));
        ASSERT_TRUE(server.ok());
        const long long t0 = e2e::now_ms();
        const Seen s = e2e::get(server.url("/t"));
        EXPECT_LT(e2e::now_ms() - t0, 5000);
        EXPECT_EQ(s.code, 200);
        EXPECT_FALSE(s.header_after_body);
        EXPECT_EQ(s.header("X-T"), nullptr);
        if (!c.error) {
            EXPECT_EQ(s.rc, 0) << s.err;
            continue;
        }
        EXPECT_NE(s.rc, 0);
        EXPECT_EQ(s.err, c.error);
    }
}

// Through a getter the flood is the same failure, behind the library's prefixes.
TEST(CurlAnswers, ATrailerFloodFailsAGetterWithItsOwnMessage) {
    WireReply reply{chunked_head() + "2\r\n[]\r\n0\r\n"};
    reply.flood = "X-T: " + std::string(1000, 'a') + "\r\n";
    WireServer server(always(reply));
    ASSERT_TRUE(server.ok());
    kftest::reset_library();
    ASSERT_EQ(kinofiles_use_curl(), KINOFILES_OK);
    kinofiles_set_host(server.url("").c_str());
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_ERR_TRANSPORT);
    EXPECT_NE(std::string(kinofiles_last_error()).find("trailers exceed 64 KiB"), std::string::npos)
        << kinofiles_last_error();
    kftest::reset_library();
}

// The transport asks for every encoding its libcurl decodes and hands the receiver the
// decoded bytes; a request that names its own encodings, or asks for a range, gets the
// bytes as they come.
TEST(CurlAnswers, CompressedAnswersReachTheReceiverDecoded) {
    std::string json = "[";
    for (int i = 0; i < 20000; i++)
        json += "{\"key\":\"k" + std::to_string(i) +
                "\",\"imDbID\":\"tt0111161\",\"filename\":\"a.mkv\",\"size\":1},";
    json.back() = ']';
    const std::string gz = compressed(json, KINOFILES_GZIP " -9"),
                      zst = compressed(json, KINOFILES_ZSTD " -19 -q");
    ASSERT_FALSE(gz.empty());
    ASSERT_FALSE(zst.empty());
    ASSERT_LT(gz.size() * 4, json.size());
    WireServer server([&](const WireRequest &w) {
        const bool zstd = w.request_line().find("/zstd") != std::string::npos;
        return WireReply{
            answer(200, zstd ? zst : gz,
                   zstd ? "Content-Encoding: zstd\r\n" : "Content-Encoding: gzip\r\n")};
    });
    ASSERT_TRUE(server.ok());

    for (const char *path : {"/gzip", "/zstd"}) {
        SCOPED_TRACE(path);
        const Seen s = e2e::get(server.url(path));
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.code, 200);
        EXPECT_EQ(s.body, json);
    }
    const std::vector<WireRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].has_line("Accept-Encoding: gzip, br, zstd")) << seen[0].head;

    for (const char *own : {"Accept-Encoding: identity", "Range: bytes=0-"}) {
        SCOPED_TRACE(own);
        Request r;
        r.url = server.url("/gzip");
        r.headers = {own};
        const Seen s = perform(r);
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.body, gz);
    }
    const std::vector<WireRequest> later = server.requests();
    ASSERT_EQ(later.size(), 4u);
    EXPECT_TRUE(later[2].has_line("Accept-Encoding: identity")) << later[2].head;
    EXPECT_FALSE(later[3].has_header("Accept-Encoding")) << later[3].head;

    // Through a getter, the library reads the decoded answer.
    kftest::reset_library();
    ASSERT_EQ(kinofiles_use_curl(), KINOFILES_OK);
    kinofiles_set_host(server.url("").c_str());
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    EXPECT_EQ(kinofiles_count(), 20000);
    kftest::reset_library();
}

// An answer that decodes to more than 200 times its size past the first MiB is refused
// early, by Content-Encoding and by Transfer-Encoding alike; one that expands less passes.
TEST(CurlAnswers, AnAnswerThatExpandsBeyondAnyRealOneIsRefused) {
    const std::string zeros(64u << 20, '\0');  // 64 MiB, about 1000:1 with gzip
    const std::string bomb = compressed(zeros, KINOFILES_GZIP " -9");
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size() * 500, zeros.size());
    std::string text;  // 8 MiB that shrink about 115:1 with gzip -9
    for (size_t i = 0; text.size() < (8u << 20); i++)
        text +=
            "{\"row\":" + std::to_string(i % 100) + ",\"pad\":\"" + std::string(200, 'x') + "\"},";
    const std::string mild = compressed(text, KINOFILES_GZIP " -9");
    ASSERT_FALSE(mild.empty());
    ASSERT_LT(mild.size() * 100, text.size());
    ASSERT_GT(mild.size() * 200, text.size());

    const struct {
        const char *what;
        std::string raw;
        bool refused;
    } cases[] = {
        {"Content-Encoding: gzip", answer(200, bomb, "Content-Encoding: gzip\r\n"), true},
        {"Transfer-Encoding: gzip",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + bomb, true},
        {"an answer that shrank 115:1", answer(200, mild, "Content-Encoding: gzip\r\n"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WireReply reply{c.raw};
        reply.close_after = true;
        WireServer server(always(reply));
        ASSERT_TRUE(server.ok());
        const long long t0 = e2e::now_ms();
        const Seen s = e2e::get(server.url("/z"));
        const long long took = e2e::now_ms() - t0;
        if (!c.refused) {
            EXPECT_EQ(s.rc, 0) << s.err;
            EXPECT_EQ(s.body, text);
            continue;
        }
        EXPECT_NE(s.rc, 0);
        EXPECT_EQ(s.code, 200);
        EXPECT_EQ(s.err.rfind("answer expands more than 200:1 when decoded: ", 0), 0u) << s.err;
        // Stopped within the first read of the wire after the free MiB.
        EXPECT_LT(s.body.size(), 20u << 20);
        EXPECT_GE(s.body.size(), 1u << 20);
        EXPECT_LT(took, 2000);
    }
}

// Answers libcurl refuses in words that name something else get words for what happened.
TEST(CurlAnswers, MisleadingFailuresAreNamedForWhatHappened) {
    const struct {
        const char *what;
        std::string raw;
        const char *error;
    } cases[] = {
        {"status 199 and no final answer", "HTTP/1.1 199 Odd\r\nContent-Length: 2\r\n\r\nhi",
         "interim status 199 was not followed by a final answer"},
        {"a header line of 1 MiB",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1u << 20, 'a') +
             "\r\nContent-Length: 2\r\n\r\nhi",
         "a response header line is longer than 100 KiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WireReply reply{c.raw};
        reply.close_after = true;
        WireServer server(always(reply));
        ASSERT_TRUE(server.ok());
        const Seen s = e2e::get(server.url("/m"));
        EXPECT_NE(s.rc, 0);
        EXPECT_TRUE(s.body.empty());
        EXPECT_EQ(s.err, c.error);
    }
}

}  // namespace
