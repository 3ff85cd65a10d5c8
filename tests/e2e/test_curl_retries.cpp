// Retries of the libcurl transport (max_retries in its options): which requests and which
// failures are tried again, that the receiver sees only the answer that is kept, the waits
// (back-off, Retry-After) and what ends a run of attempts.

#include <gtest/gtest.h>

#include <stddef.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "kinofiles_internal.h"
#include "test_transport.h"

namespace {

using e2e::answer;
using e2e::Request;
using e2e::Seen;
using e2e::WireReply;
using e2e::WireRequest;
using e2e::WireServer;

// A transport with retries, released when the holder goes away.
class Retrying {
  public:
    explicit Retrying(unsigned max_retries, long base_ms = 10, long timeout_ms = 0) {
        quorvel_curl_options o{};
        o.struct_size = sizeof o;
        o.max_retries = max_retries;
        o.retry_base_ms = base_ms;
        o.timeout_ms = timeout_ms;
        h_ = quorvel_http_curl_build(&o, nullptr);
    }
    ~Retrying() { quorvel_http_curl_free(h_); }
    Retrying(const Retrying &) = delete;
    Retrying &operator=(const Retrying &) = delete;
    const quorvel_http *get() const { return h_; }

  private:
    const quorvel_http *h_ = nullptr;
};

// Answers the n-th request (from 0) with replies[n], the last one for every later request.
WireServer::Script in_turn(std::vector<WireReply> replies) {
    auto n = std::make_shared<std::atomic<size_t>>(0);
    return [replies, n](const WireRequest &) {
        const size_t i = (*n)++;
        return replies[i < replies.size() ? i : replies.size() - 1];
    };
}

WireReply closing(const std::string &raw) {
    WireReply w{raw};
    w.close_after = true;
    return w;
}

WireReply reset_after(const std::string &raw) {
    WireReply w{raw};
    w.reset = true;
    return w;
}

WireReply stalling() {
    WireReply w;
    w.stall = true;
    return w;
}

int statuses(const Seen &s) {
    int n = 0;
    for (const auto &h : s.headers)
        n += h.first == ":status";
    return n;
}

// Which answers are tried again, and that only the kept one reaches the receiver.
TEST(CurlRetries, FailuresBeforeTheAnswerAndBusyStatusesAreTriedAgain) {
    const std::string ok = answer(200, "fine", "X-Kept: yes\r\n");
    const struct {
        const char *what;
        std::vector<WireReply> replies;
        const char *method;
        unsigned retries;
        size_t requests;   // that the server saw
        long code;         // that the receiver saw; 0: a failure
        const char *body;  // that the receiver saw
    } cases[] = {
        {"503, 503, 200",
         {closing(answer(503, "busy", "X-Busy: 1\r\n")), closing(answer(503, "busy")), ok},
         "GET",
         3,
         3,
         200,
         "fine"},
        {"502, 504, 429, 200",
         {answer(502, "a"), answer(504, "b"), answer(429, "c"), ok},
         "GET",
         3,
         4,
         200,
         "fine"},
        {"HEAD after 503",
         {answer(503, ""), answer(200, "", "X-Kept: yes\r\n")},
         "HEAD",
         1,
         2,
         200,
         ""},
        {"a POST is sent once", {answer(503, "busy"), ok}, "POST", 3, 1, 503, "busy"},
        {"500 is an answer", {answer(500, "broken"), ok}, "GET", 3, 1, 500, "broken"},
        {"the last attempt's 503 is delivered", {answer(503, "busy")}, "GET", 2, 3, 503, "busy"},
        {"a reset before the status", {reset_after(""), ok}, "GET", 1, 2, 200, "fine"},
        {"a reset after the status line",
         {reset_after("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"), ok},
         "GET",
         3,
         1,
         0,
         ""},
        {"a reset after the first body byte",
         {reset_after("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nf"), ok},
         "GET",
         3,
         1,
         0,
         "f"},
        {"a closed connection before the status", {closing(""), ok}, "GET", 2, 2, 200, "fine"},
        {"a Retry-After beyond 30 s delivers the answer",
         {answer(503, "later", "Retry-After: 3600\r\n"), ok},
         "GET",
         3,
         1,
         503,
         "later"},
        {"a Retry-After past any clock delivers the answer",
         {answer(503, "later", "Retry-After: 99999999999999999999\r\n"), ok},
         "GET",
         3,
         1,
         503,
         "later"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WireServer server(in_turn(c.replies));
        ASSERT_TRUE(server.ok());
        Retrying t(c.retries);
        ASSERT_NE(t.get(), nullptr);
        Request r;
        r.method = c.method;
        r.url = server.url("/r");
        const std::string body = "{}";
        if (strcmp(c.method, "POST") == 0) {
            r.body = body.data();
            r.body_len = body.size();
        }
        const Seen s = e2e::perform(r, t.get());
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(s.body, c.body);
        if (c.code == 0) {
            EXPECT_NE(s.rc, 0);
            EXPECT_EQ(s.err.find("attempts"), std::string::npos) << s.err;
            continue;
        }
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(statuses(s), 1);  // the receiver saw one answer
        EXPECT_EQ(s.header("X-Busy"), nullptr);
        if (c.code == 200) {
            EXPECT_STREQ(s.header("X-Kept"), "yes");
        }
    }
}

// Connect failures and a stall before the status are tried again; the message of a run
// that ends in failure says how many attempts it made.
TEST(CurlRetries, ConnectFailuresAndStallsBeforeTheStatus) {
    Retrying t(2);
    ASSERT_NE(t.get(), nullptr);
    const Seen refused =
        e2e::get("http://127.0.0.1:" + std::to_string(e2e::free_port()) + "/", t.get());
    EXPECT_NE(refused.rc, 0);
    EXPECT_EQ(refused.err.rfind("Failed to connect to 127.0.0.1 port ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(" (after 3 attempts)"), std::string::npos) << refused.err;

    WireServer server(in_turn({stalling(), answer(200, "late")}));
    ASSERT_TRUE(server.ok());
    Request r;
    r.url = server.url("/s");
    r.stall_ms = 200;
    const Seen s = e2e::perform(r, t.get());
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.body, "late");
    EXPECT_EQ(server.requests().size(), 2u);
}

// Retry-After in seconds is obeyed; in the HTTP-date form it is read too.
TEST(CurlRetries, RetryAfterIsWaitedFor) {
    WireServer server(in_turn({answer(503, "", "Retry-After: 1\r\n"), answer(200, "after")}));
    ASSERT_TRUE(server.ok());
    Retrying t(1);
    const long long t0 = e2e::now_ms();
    const Seen s = e2e::get(server.url("/a"), t.get());
    const long long took = e2e::now_ms() - t0;
    EXPECT_EQ(s.body, "after");
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 3000);

    // A date two hours on asks for more than the 30 s obeyed: that answer is delivered.
    char date[64];
    const time_t later = time(nullptr) + 7200;
    tm parts;
    gmtime_r(&later, &parts);
    strftime(date, sizeof date, "Retry-After: %a, %d %b %Y %H:%M:%S GMT\r\n", &parts);
    WireServer dated(in_turn({answer(503, "later", date), answer(200, "after")}));
    ASSERT_TRUE(dated.ok());
    const Seen d = e2e::get(dated.url("/d"), t.get());
    EXPECT_EQ(d.code, 503);
    EXPECT_EQ(dated.requests().size(), 1u);
}

// The whole-exchange limit covers every attempt and wait; the receiver's stop ends the run.
TEST(CurlRetries, TheWholeLimitAndTheReceiversStopEndTheRun) {
    WireServer resetting(in_turn({reset_after("")}));
    ASSERT_TRUE(resetting.ok());
    Retrying limited(10, 100, 600);
    const long long t0 = e2e::now_ms();
    const Seen s = e2e::get(resetting.url("/w"), limited.get());
    const long long took = e2e::now_ms() - t0;
    EXPECT_NE(s.rc, 0);
    EXPECT_LT(took, 1500);
    EXPECT_LT(resetting.requests().size(), 11u);
    EXPECT_GE(resetting.requests().size(), 2u);
    EXPECT_NE(s.err.find(" attempts)"), std::string::npos) << s.err;

    // A request's own whole limit counts the same way.
    WireServer busy(in_turn({answer(503, "busy")}));
    ASSERT_TRUE(busy.ok());
    Retrying t(10, 200);
    Request r;
    r.url = busy.url("/b");
    r.timeout_ms = 500;
    const long long t1 = e2e::now_ms();
    const Seen b = e2e::perform(r, t.get());
    EXPECT_LT(e2e::now_ms() - t1, 1500);
    EXPECT_EQ(b.code, 503);  // the answer whose wait would pass the limit is delivered
    EXPECT_LT(busy.requests().size(), 11u);

    // Stopping at the status of the delivered answer, or in its body, ends everything.
    WireServer stopped(in_turn({answer(503, "busy")}));
    ASSERT_TRUE(stopped.ok());
    Retrying one(1);
    Request at_status;
    at_status.url = stopped.url("/x");
    at_status.stop_at_header = 0;
    const Seen x = e2e::perform(at_status, one.get());
    EXPECT_NE(x.rc, 0);
    EXPECT_EQ(x.calls_after_stop, 0);
    EXPECT_EQ(stopped.requests().size(), 2u);

    WireServer body(in_turn({answer(200, "stop here")}));
    ASSERT_TRUE(body.ok());
    Request in_body;
    in_body.url = body.url("/y");
    in_body.stop_at_body = 0;
    const Seen y = e2e::perform(in_body, one.get());
    EXPECT_NE(y.rc, 0);
    EXPECT_EQ(body.requests().size(), 1u);
}

// A record of the first layout (without the retry fields) keeps the behaviour it had: one
// attempt, whatever lies where the new fields would be.
TEST(CurlRetries, ARecordOfTheFirstLayoutMakesOneAttempt) {
    quorvel_curl_options o{};
    o.struct_size = offsetof(quorvel_curl_options, max_retries);
    o.max_retries = 99;  // beyond the record's size: not read
    o.retry_base_ms = -7;
    const quorvel_http *h = quorvel_http_curl_build(&o, nullptr);
    ASSERT_NE(h, nullptr);
    WireServer server(in_turn({answer(503, "busy"), answer(200, "fine")}));
    ASSERT_TRUE(server.ok());
    const Seen s = e2e::get(server.url("/o"), h);
    EXPECT_EQ(s.code, 503);
    EXPECT_EQ(server.requests().size(), 1u);
    quorvel_http_curl_free(h);
}

// Through a getter: the library sees the one answer that is kept.
TEST(CurlRetries, AGetterReadsTheAnswerAfterTheRetries) {
    const std::string files =
        "[{\"key\":\"k1\",\"imDbID\":\"tt0111161\",\"filename\":\"a.mkv\",\"size\":1}]";
    WireServer server(
        in_turn({answer(503, "[{\"key\":\"wrong\"}]"), reset_after(""), answer(200, files)}));
    ASSERT_TRUE(server.ok());
    Retrying t(2);
    kftest::reset_library();
    ASSERT_EQ(kinofiles_set_io(quorvel_io_over_http(t.get(), nullptr)), KINOFILES_OK);
    kinofiles_set_host(server.url("").c_str());
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    EXPECT_EQ(kinofiles_count(), 1);
    EXPECT_STREQ(kinofiles_filename(0), "a.mkv");
    EXPECT_EQ(kinofiles_last_http_code(), 200);
    EXPECT_EQ(server.requests().size(), 3u);
    kftest::reset_library();
}

}  // namespace
