// The libcurl transport over the loopback: what it sends, what it reports back and in which
// order, how it stops, fails and times out, that it reuses connections, and byte ranges
// against nginx.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "kinofiles_http.h"
#include "test_transport.h"

namespace {

using e2e::answer;
using e2e::perform;
using e2e::Request;
using e2e::Seen;
using e2e::WireReply;
using e2e::WireRequest;
using e2e::WireServer;

// The lambda holds its own copy of raw, so the script stays usable after the argument is gone. The
// request is ignored: HEAD, GET or POST to whatever path gets the same bytes.
WireServer::Script always(std::string raw) {
    return [raw](const WireRequest &) { return WireReply{raw}; };
}

// Sets stall and leaves the rest of the reply at its defaults, so the client is left waiting and
// one of its own limits has to end the exchange.
WireServer::Script silent() {
    return [](const WireRequest &) {
        WireReply w;
        w.stall = true;
        return w;
    };
}

// Runs one request on a thread of its own. One that has not ended after limit_ms is a
// failure of the test; the server is then stopped so that the request can end at all.
Seen perform_within(const Request &r, long limit_ms, WireServer *server, long long *took,
                    const quorvel_http *h = quorvel_http_curl()) {
    // The clock starts before the thread does, so the measured time includes starting it. Callers
    // therefore compare it with loose bounds.
    const long long t0 = e2e::now_ms();
    // std::launch::async forces a real thread. A deferred task would not run during wait_for,
    // which would then report it as not ready. Capturing r by reference holds because f.get()
    // below waits for the thread before this function returns.
    std::future<Seen> f = std::async(std::launch::async, [&] { return perform(r, h); });
    if (f.wait_for(std::chrono::milliseconds(limit_ms)) != std::future_status::ready) {
        ADD_FAILURE() << "the request was still running after " << limit_ms << " ms";
        // ADD_FAILURE does not leave the function, so control goes on to f.get(). Without the
        // stop, that call could block for good on a request that has no working limit.
        server->stop();
    }
    // After a stop this yields the broken exchange, so the caller's checks still run and show how
    // it ended.
    Seen s = f.get();
    *took = e2e::now_ms() - t0;
    return s;
}

TEST(CurlTransport, IsOneConstantRecordThatUseCurlInstalls) {
    kftest::reset_library();
    const quorvel_http *h = quorvel_http_curl();
    ASSERT_NE(h, nullptr);
    // A second call must give the same address, because the checks below and the library compare
    // the record by pointer.
    EXPECT_EQ(quorvel_http_curl(), h);
    EXPECT_EQ(h->struct_size, sizeof(quorvel_http));
    EXPECT_EQ(h->abi, QUORVEL_HTTP_ABI);
    EXPECT_NE(h->request, nullptr);
    EXPECT_NE(h->free_buf, nullptr);

    // An old error is planted first, so the empty text checked below proves that a successful
    // install clears it.
    kinofiles_set_err("stale");
    EXPECT_EQ(kinofiles_use_curl(), KINOFILES_OK);
    EXPECT_EQ(g_sf.http, h);
    EXPECT_EQ(g_sf.have_http, 1);
    EXPECT_STREQ(kinofiles_last_error(), "");
    // The record also passes the io adapter's recognition test, as a host would wrap it.
    EXPECT_EQ(quorvel_http_of(quorvel_io_over_http(h, nullptr)), h);
    // The library state is global. Resetting it keeps the installed transport from leaking into
    // the tests that follow.
    kftest::reset_library();
}

TEST(CurlTransport, RefusesMalformedRequestsWithoutConnecting) {
    // The server is live and would answer 200, so a request that got past the checks would succeed
    // and show up in the connection count at the end.
    WireServer server(always(answer(200, "x")));
    ASSERT_TRUE(server.ok());
    const std::string url = server.url("/r");
    const quorvel_http *h = quorvel_http_curl();
    // The first line is valid and the second is not, so the check has to look beyond the first
    // header.
    const char *crlf[] = {"X-Ok: 1", "X-Evil: a\r\nInjected: yes"};
    // Each row breaks one thing and keeps the other fields valid, so the message tells which check
    // refused it. The url pointers point into the string above, which outlives the table.
    const struct {
        const char *what;
        uint32_t struct_size;
        const char *method;
        const char *url;
        const char **headers;
        size_t header_count;
        const char *message;
    } cases[] = {
        {"record too small", sizeof(quorvel_http_request) - 1, "GET", url.c_str(), nullptr, 0,
         "curl: bad request"},
        {"no method", sizeof(quorvel_http_request), nullptr, url.c_str(), nullptr, 0,
         "curl: bad request"},
        {"no url", sizeof(quorvel_http_request), "GET", nullptr, nullptr, 0, "curl: bad request"},
        {"method with a blank", sizeof(quorvel_http_request), "GE T", url.c_str(), nullptr, 0,
         "curl: bad method"},
        {"header line with CR LF", sizeof(quorvel_http_request), "GET", url.c_str(), crlf, 2,
         "curl: header line holds CR or LF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Value initialisation leaves the callbacks null, so a refusal is reported through the
        // return value, code and err alone.
        quorvel_http_request rq{};
        rq.struct_size = c.struct_size;
        rq.method = c.method;
        rq.url = c.url;
        rq.headers = c.headers;
        rq.header_count = c.header_count;
        // 77 is a marker: reading 0 afterwards shows that the transport wrote the status even
        // though it refused the request.
        long code = 77;
        char *err = reinterpret_cast<char *>(&code);  // overwritten on entry
        EXPECT_NE(h->request(h->ctx, &rq, &code, &err), 0);
        EXPECT_EQ(code, 0);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err, c.message);
        // The message was allocated by the transport, so it goes back through the record's own
        // free_buf, not through free().
        h->free_buf(h->ctx, err);
    }
    long code = 77;
    char *err = nullptr;
    // With no request record at all, both out parameters must still be written.
    EXPECT_NE(h->request(h->ctx, nullptr, &code, &err), 0);
    EXPECT_EQ(code, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "curl: bad request");
    h->free_buf(h->ctx, err);
    // Six refused calls, five from the table and one with a null record, must leave the count at
    // zero.
    EXPECT_EQ(server.connections(), 0);
}

TEST(CurlTransport, SendsMethodUrlHeadersBodyAndCredentials) {
    WireServer server(always(answer(200, "ok")));
    ASSERT_TRUE(server.ok());
    // The explicit length keeps the bytes after the NUL: a, NUL, b, CR, LF, c make 6. Built from
    // the literal alone, the string would end after "a".
    const std::string binary("a\0b\r\nc", 6);
    const struct {
        const char *what;
        const char *method;
        std::vector<const char *> headers;
        const void *body;
        size_t body_len;
        const char *user;
        const char *password;
        std::vector<std::string> want_lines;  // header lines the server must see
        std::vector<const char *> absent;     // header names it must not see
        std::string want_body;
    } cases[] = {
        {"GET with headers; a NULL entry is skipped, an empty value is sent",
         "GET",
         {"X-One: 1", nullptr, "X-Empty: ", "Accept: application/json"},
         nullptr,
         0,
         nullptr,
         nullptr,
         {"X-One: 1", "X-Empty:", "Accept: application/json"},
         {"Content-Type", "Content-Length", "Authorization", "Expect"},
         ""},
        {"POST of binary bytes with its content type",
         "POST",
         {"Content-Type: application/octet-stream"},
         binary.data(),
         binary.size(),
         nullptr,
         nullptr,
         {"Content-Type: application/octet-stream", "Content-Length: 6"},
         {"Expect"},
         binary},
        {"POST without body or content type adds neither",
         "POST",
         {},
         nullptr,
         0,
         nullptr,
         nullptr,
         {"Content-Length: 0"},
         {"Content-Type", "Expect"},
         ""},
        {"PUT with a body keeps its method",
         "PUT",
         {"Content-Type: text/plain"},
         "hello",
         5,
         nullptr,
         nullptr,
         {"Content-Type: text/plain", "Content-Length: 5"},
         {},
         "hello"},
        {"DELETE without body",
         "DELETE",
         {},
         nullptr,
         0,
         nullptr,
         nullptr,
         {},
         {"Content-Length", "Content-Type"},
         ""},
        {"user name and password go out as basic authentication",
         "GET",
         {},
         nullptr,
         0,
         "user",
         "pa:ss",
         {"Authorization: Basic dXNlcjpwYTpzcw=="},
         {},
         ""},
    };
    // The server keeps its request log across the cases, so n tracks how long that log should be
    // by now.
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        r.method = c.method;
        // The query and the %20 must reach the server as written. The request line check below
        // would catch decoding or a second round of escaping.
        r.url = server.url("/path/x?q=1&r=%20");
        r.headers = c.headers;
        r.body = c.body;
        r.body_len = c.body_len;
        r.username = c.user;
        // The password in the last case has a colon of its own. Basic authentication splits at the
        // first colon, so the user name may not contain one but the password may.
        r.password = c.password;
        const Seen s = perform(r);
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.code, 200);
        const std::vector<WireRequest> got = server.requests();
        // Exactly one more request than before: a retry or a missing request fails here. Being an
        // ASSERT, it also guards the back() below against an empty log.
        ASSERT_EQ(got.size(), ++n);
        const WireRequest &w = got.back();
        EXPECT_EQ(w.request_line(), std::string(c.method) + " /path/x?q=1&r=%20 HTTP/1.1");
        // Wanted entries are compared as whole lines, value included, while absent ones are looked
        // up by name, so no value can hide an unwanted header.
        for (const auto &line : c.want_lines)
            EXPECT_TRUE(w.has_line(line)) << line << " in\n" << w.head;
        for (const char *name : c.absent)
            EXPECT_FALSE(w.has_header(name)) << name << " in\n" << w.head;
        EXPECT_EQ(w.body, c.want_body);
    }
}

TEST(CurlTransport, ReportsStatusFirstThenTrimmedHeadersThenTheBody) {
    // 300000 bytes are far more than libcurl hands to one write callback by default (16 KB), so
    // the body has to be put together from many chunks.
    const std::string big = e2e::pattern(0, 300000);
    const struct {
        const char *what;
        std::string raw;
        long status;
        std::vector<std::pair<std::string, std::string>> headers;  // after ":status"
        std::string body;
    } cases[] = {
        {"blanks around values and CR are trimmed, names keep their spelling",
         "HTTP/1.1 203 Odd\r\nX-Spaced:   some value  \r\nx-lower:\tv\r\nX-Empty:\r\n"
         "Content-Length: 4\r\n\r\nbody",
         203,
         {{"X-Spaced", "some value"}, {"x-lower", "v"}, {"X-Empty", ""}, {"Content-Length", "4"}},
         "body"},
        {"an error status is an answer like any other",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
         404,
         {{"Content-Length", "9"}},
         "not found"},
        {"interim 100 answers are not reported",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 500 Boom\r\nContent-Length: 2\r\n"
         "\r\nno",
         500,
         {{"Content-Length", "2"}},
         "no"},
        {"a chunked body is decoded; its trailers are not headers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n"
         "0\r\nX-Trailer: late\r\n\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "hello world"},
        {"a large body arrives whole, in order",
         answer(200, big),
         200,
         {{"Content-Length", std::to_string(big.size())}},
         big},
        {"no body at all", "HTTP/1.1 204 No Content\r\n\r\n", 204, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WireServer server(always(c.raw));
        ASSERT_TRUE(server.ok());
        const Seen s = e2e::get(server.url("/"));
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_FALSE(s.has_err);
        EXPECT_EQ(s.code, c.status);
        // Has to stop the test here, since headers[0] and begin() + 1 below are undefined on an
        // empty list.
        ASSERT_FALSE(s.headers.empty());
        EXPECT_EQ(s.headers[0].first, ":status");
        EXPECT_EQ(s.headers[0].second, std::to_string(c.status));
        // The remainder is compared as a whole and in order. An interim header, a trailer or a
        // duplicate that slipped through would make the lists differ, without a separate check for
        // each.
        std::vector<std::pair<std::string, std::string>> rest(s.headers.begin() + 1,
                                                              s.headers.end());
        EXPECT_EQ(rest, c.headers);
        EXPECT_EQ(s.body, c.body);
        EXPECT_FALSE(s.header_after_body);
        // An empty chunk must not reach the callback, or a receiver might take it for the end of
        // the body.
        for (size_t n : s.chunks)
            EXPECT_GT(n, 0u);
    }
}

TEST(CurlTransport, HeadGetsStatusAndHeadersWithoutBodyAndKeepsTheConnection) {
    WireServer server([](const WireRequest &w) {
        // rfind with position 0 tests for a prefix: it can match only at the start of the request
        // line.
        if (w.request_line().rfind("HEAD ", 0) == 0)
            return WireReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
        return WireReply{answer(200, "after")};
    });
    ASSERT_TRUE(server.ok());
    Request r;
    r.method = "HEAD";
    r.url = server.url("/file");
    // The reply announces 1000 bytes that never follow. The transport has to know that an answer
    // to HEAD has no body, or it would wait for them.
    const Seen s = perform(r);
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.code, 200);
    ASSERT_NE(s.header("Content-Length"), nullptr);
    EXPECT_STREQ(s.header("Content-Length"), "1000");
    EXPECT_TRUE(s.chunks.empty());

    // A follow-up request shows the connection was left in a usable state. Had the transport still
    // expected the 1000 bytes, it would have to drop the connection or would read this answer as
    // the missing body.
    const Seen next = e2e::get(server.url("/next"));
    EXPECT_EQ(next.body, "after");
    EXPECT_EQ(server.connections(), 1);
}

TEST(CurlTransport, ACallbackThatAsksToStopAbortsTheTransfer) {
    // Two million bytes make sure much of the answer is still to come when the callback stops, so
    // the transfer is really cut short.
    const std::string body = e2e::pattern(0, 2000000);
    WireServer server(always(answer(200, body, "X-A: 1\r\n")));
    ASSERT_TRUE(server.ok());
    const struct {
        const char *what;
        // Zero-based index of the callback that asks to stop; -1 stands for not stopping there.
        int stop_at_header, stop_at_body;
        // The count includes the header at which the stop was asked. Stopping at index 1 leaves 2,
        // and stopping in the body leaves all three: ":status", Content-Length and X-A.
        size_t headers_seen;
    } cases[] = {
        {"at the status", 0, -1, 1},
        {"at the first real header", 1, -1, 2},
        {"at the first body chunk", -1, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Request r;
        r.url = server.url("/big");
        r.stop_at_header = c.stop_at_header;
        r.stop_at_body = c.stop_at_body;
        const Seen s = perform(r);
        EXPECT_NE(s.rc, 0);
        EXPECT_TRUE(s.has_err);
        EXPECT_FALSE(s.err.empty());
        EXPECT_EQ(s.code, 200);  // the status had arrived
        // Once a callback has asked to stop, no further callback may run, because the receiver may
        // already have given up its state.
        EXPECT_EQ(s.calls_after_stop, 0);
        EXPECT_EQ(s.headers.size(), c.headers_seen);
        // A stop among the headers must leave no body at all; a stop at chunk 0 leaves at most
        // that one chunk.
        EXPECT_LE(s.chunks.size(), c.stop_at_body < 0 ? 0u : 1u);
    }
}

TEST(CurlTransport, ReusesTheConnectionForRequestsToTheSameOrigin) {
    WireServer a(always(answer(200, "a")));
    WireServer b(always(answer(200, "b")));
    WireServer closing(always(answer(200, "c", "Connection: close\r\n")));
    ASSERT_TRUE(a.ok() && b.ok() && closing.ok());
    // The three servers take turns, so a connection has to survive requests to other origins in
    // between, not just back-to-back ones.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e2e::get(a.url("/one")).body, "a");
        EXPECT_EQ(e2e::get(b.url("/two")).body, "b");
        EXPECT_EQ(e2e::get(closing.url("/three")).body, "c");
    }
    // Three requests over one connection: without this count, a single connection could also mean
    // that requests were lost.
    EXPECT_EQ(a.requests().size(), 3u);
    EXPECT_EQ(a.connections(), 1);
    EXPECT_EQ(b.connections(), 1);
    // A server that closes after every answer gets a new connection each time: the count
    // above is the transport's reuse, not the test server's habit.
    EXPECT_EQ(closing.connections(), 3);
}

TEST(CurlTransport, FailuresCarryLibcurlsMessage) {
    // The port was just found free, so nothing is expected to listen on it and connecting is
    // refused at once instead of timing out.
    const int closed_port = e2e::free_port();
    ASSERT_GT(closed_port, 0);

    Request r;
    r.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    Seen s = perform(r);
    EXPECT_NE(s.rc, 0);
    // No answer arrived, so the status stays 0. That is how a caller tells this case from the cut
    // transfer below.
    EXPECT_EQ(s.code, 0);
    EXPECT_NE(s.err.find("Couldn't connect to server"), std::string::npos) << s.err;
    EXPECT_TRUE(s.headers.empty());

    // The server closes the connection after 100 of the 1000 bytes it announced.
    WireServer closer([](const WireRequest &) {
        WireReply w{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + e2e::pattern(0, 100)};
        w.close_after = true;
        return w;
    });
    ASSERT_TRUE(closer.ok());
    r.url = closer.url("/cut");
    s = perform(r);
    EXPECT_NE(s.rc, 0);
    // The status line had arrived, so code is 200 although the request failed. A caller must look
    // at rc first; a 200 alone does not mean the body is complete.
    EXPECT_EQ(s.code, 200);
    EXPECT_NE(s.err.find("transfer closed with 900 bytes remaining to read"), std::string::npos)
        << s.err;
    // Bytes received before the break were already passed on, so a receiver has to discard or mark
    // a partial body itself when rc is not 0.
    EXPECT_EQ(s.body, e2e::pattern(0, 100));

    r.url = "ftp://127.0.0.1:" + std::to_string(closed_port) + "/";
    s = perform(r);
    EXPECT_NE(s.rc, 0);
    EXPECT_FALSE(s.err.empty());
}

// Only http and https are spoken, and a redirect is an answer, never followed.
TEST(CurlTransport, SpeaksOnlyHttpAndHttpsAndFollowsNoRedirect) {
    for (const char *url :
         {"file:///etc/hostname", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/",
          "dict://127.0.0.1:1/d", "telnet://127.0.0.1:1", "ldap://127.0.0.1:1/"}) {
        // The file URL needs no server at all and would return data if the scheme were allowed, so
        // empty headers and an empty body are checked besides rc.
        SCOPED_TRACE(url);
        const Seen s = e2e::get(url);
        EXPECT_NE(s.rc, 0);
        EXPECT_TRUE(s.headers.empty());
        EXPECT_TRUE(s.body.empty());
        EXPECT_FALSE(s.err.empty());
    }
    // The target is a file URL on purpose: following it would leave http as well as fetch a second
    // resource.
    WireServer server(always(answer(302, "moved", "Location: file:///etc/hostname\r\n")));
    ASSERT_TRUE(server.ok());
    const Seen s = e2e::get(server.url("/moved"));
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.code, 302);
    EXPECT_EQ(s.body, "moved");
    // A followed redirect to the same server would show here as a second request.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlTransport, TimeLimitsEndAStalledExchange) {
    WireServer silent([](const WireRequest &) {
        WireReply w;
        w.stall = true;
        return w;
    });
    ASSERT_TRUE(silent.ok());
    Request r;
    r.url = silent.url("/slow");
    r.timeout_ms = 300;
    long long t0 = e2e::now_ms();
    Seen s = perform(r);
    long long took = e2e::now_ms() - t0;
    EXPECT_NE(s.rc, 0);
    EXPECT_NE(s.err.find("timed out"), std::string::npos) << s.err;
    // The lower bound sits 50 ms under the limit to allow for timer rounding, and the upper one is
    // wide enough for a busy machine.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 5000);

    // A listener whose accept queue is full drops new connection attempts: only the connect
    // limit ends the wait.
    sockaddr_in a;
    // Port 0 lets the system choose. The real port is known only after bind, which is why
    // getsockname fills the address in again before it is used.
    const int fd = e2e::loopback_socket(0, &a);
    socklen_t len = sizeof a;
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::vector<int> fillers;
    // The sockets are non-blocking, so connect returns at once, usually with the attempt still in
    // progress. Its result is not checked because these sockets only have to occupy the queue.
    for (int i = 0; i < 4; i++) {
        const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(f);
    }
    // Gives the handshakes time to fill the queue before the measured request tries to get in.
    e2e::sleep_ms(50);
    r.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    // The overall limit is set well above the 5000 ms accepted below, so an end within that bound
    // has to come from the connect limit.
    r.timeout_ms = 20000;
    r.connect_timeout_ms = 300;
    t0 = e2e::now_ms();
    s = perform(r);
    took = e2e::now_ms() - t0;
    EXPECT_NE(s.rc, 0);
    EXPECT_NE(s.err.find("Failed to connect"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("Timeout was reached"), std::string::npos) << s.err;
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 5000);
    // The fillers are kept open until the request has ended; closing them earlier could make room
    // in the queue.
    for (int f : fillers)
        close(f);
    close(fd);
}

// A peer that accepts and then sends nothing ends the exchange after stall_ms without a
// byte, also when the request sets no other limit; the stall limit counts from the last
// byte, so a slow but steady answer is not cut.
TEST(CurlTransport, NoByteForTheStallLimitEndsTheExchange) {
    WireServer server(silent());
    ASSERT_TRUE(server.ok());
    Request r;
    r.url = server.url("/silent");
    r.timeout_ms = 0;
    r.connect_timeout_ms = 0;
    r.stall_ms = 400;
    long long took = 0;
    // The 5000 ms guard is far above the 400 ms stall limit. It matters if that limit fails, since
    // both other limits are 0 here.
    const Seen s = perform_within(r, 5000, &server, &took);
    EXPECT_NE(s.rc, 0);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.err, "no data for 400 ms");
    EXPECT_GE(took, 350);
    EXPECT_LT(took, 3000);

    // An answer whose parts come 150 ms apart, 1.2 s in all, is never 400 ms without a byte.
    WireServer steady([](const WireRequest &) {
        WireReply w;
        // The head goes out at once and announces 8 bytes; they then follow one part at a time
        // from drip.
        w.raw = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n";
        w.drip_ms = 150;
        w.drip = "abcdefgh";
        return w;
    });
    ASSERT_TRUE(steady.ok());
    r.url = steady.url("/steady");
    // r still carries stall_ms = 400 and no other limit, so this run differs from the first in the
    // server alone.
    const Seen d = perform_within(r, 10000, &steady, &took);
    EXPECT_EQ(d.rc, 0) << d.err;
    EXPECT_EQ(d.body, "abcdefgh");
    // Eight parts 150 ms apart take about 1200 ms. The lower bound proves the answer was really
    // slow, three times the stall limit, and did not pass by arriving at once.
    EXPECT_GE(took, 1100);
}

// The status is the one libcurl read; one outside 100-599 is no usable answer, and no
// status reaches the caller.
TEST(CurlTransport, AStatusOutside100To599IsATransportFailure) {
    // The four-digit rows catch a parser that stops after three digits: it would take 4040 for 404
    // and 2000 for 200. The 600, 099 and 599 rows test the edges of the range.
    const struct {
        const char *line;
        long want;  // 0: refused
    } cases[] = {
        {"HTTP/1.1 4040 Not Found", 0},
        {"HTTP/2 4040 Not Found", 0},
        {"HTTP/1.1 2000 OK", 0},
        {"HTTP/1.1 600 Beyond", 0},
        {"HTTP/1.1 099 Below", 0},
        {"HTTP/1.1 599 Last", 599},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Fine", 202},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // In the last row the text holds a complete interim answer, so the Content-Length added
        // here belongs to the final 202.
        WireServer server(always(std::string(c.line) + "\r\nContent-Length: 2\r\n\r\nhi"));
        ASSERT_TRUE(server.ok());
        const Seen s = e2e::get(server.url("/status"));
        if (c.want) {
            EXPECT_EQ(s.rc, 0) << s.err;
            EXPECT_EQ(s.code, c.want);
            continue;
        }
        EXPECT_NE(s.rc, 0);
        EXPECT_EQ(s.code, 0);
        // The failure must also be silent towards the header callback, or a receiver would act on
        // a status that the return value then disowns.
        EXPECT_EQ(s.header(":status"), nullptr);
        EXPECT_TRUE(s.body.empty());
        EXPECT_NE(s.err.find("status"), std::string::npos) << s.err;
    }
}

// The request helpers over libcurl: the collector's bound aborts the transfer and is
// reported as such; libcurl's own failures come through as the transport's text behind
// "transport: ".
TEST(CurlTransport, RequestHelpersReportTheBoundAndLibcurlFailures) {
    // One byte above the bound and exactly at it, which fixes the bound as inclusive. Both strings
    // are declared before the server, whose script refers to them without copying.
    const std::string over(KINOFILES_BODY_MAX + 1, ' ');
    const std::string exact(KINOFILES_BODY_MAX, ' ');
    WireServer server([&](const WireRequest &w) {
        return WireReply{
            answer(200, w.request_line().find("/over") != std::string::npos ? over : exact)};
    });
    ASSERT_TRUE(server.ok());
    kftest::reset_library();
    ASSERT_EQ(kinofiles_use_curl(), KINOFILES_OK);

    unsigned char *body = nullptr;
    size_t len = 0;
    long code = 0;
    char errbuf[256] = "";
    EXPECT_EQ(
        kinofiles_http_get(server.url("/exact").c_str(), &body, &len, &code, errbuf, sizeof errbuf),
        0)
        << errbuf;
    // A body of exactly the maximum size is accepted whole.
    EXPECT_EQ(len, KINOFILES_BODY_MAX);
    // On success the buffer belongs to the caller and is released with free().
    free(body);

    EXPECT_EQ(
        kinofiles_http_get(server.url("/over").c_str(), &body, &len, &code, errbuf, sizeof errbuf),
        -1);
    EXPECT_STREQ(errbuf, "body exceeds 32 MB bound");
    // body still held the freed pointer from the first call, so null here shows that the helper
    // resets it on failure and a caller cannot free it twice.
    EXPECT_EQ(body, nullptr);

    const std::string closed = "http://127.0.0.1:" + std::to_string(e2e::free_port()) + "/";
    EXPECT_EQ(kinofiles_http_post(closed.c_str(), "x", 1, "text/plain", &body, &len, &code, errbuf,
                                  sizeof errbuf),
              -1);
    // The helper puts "transport: " in front of libcurl's text (its caller then once more).
    EXPECT_EQ(std::string(errbuf).rfind("transport: Failed to connect to 127.0.0.1 port ", 0), 0u)
        << errbuf;
    EXPECT_EQ(kinofiles_last_http_code(), 0);
    kftest::reset_library();
}

// ---- against the substitute back end and nginx -------------------------------------------

class CurlAgainstServers : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share one back end. The start error is kept in a
    // static and reported from SetUp, which runs before each test.
    static void SetUpTestSuite() {
        backend_ = new e2e::Backend;
        backend_error_ = backend_->start();
    }
    static void TearDownTestSuite() {
        delete backend_;
        backend_ = nullptr;
    }
    // An empty text means the back end started. A fatal failure in SetUp makes GoogleTest skip the
    // test body, so no test goes on without its back end.
    void SetUp() override { ASSERT_EQ(backend_error_, "") << backend_error_; }

    static e2e::Backend *backend_;
    static std::string backend_error_;
};
e2e::Backend *CurlAgainstServers::backend_ = nullptr;
std::string CurlAgainstServers::backend_error_;

TEST_F(CurlAgainstServers, RequestsFromManyThreadsAtOnceEachGetTheirOwnAnswer) {
    constexpr int kThreads = 8;
    constexpr int kEach = 12;
    // One counter per thread. The vector never changes size while they run and each thread writes
    // just its own element, so no lock is needed.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them thanks to the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                // Each request asks for a different size, since the step of 7919 between threads
                // is larger than kEach. Thread 1 in round 2 asks for 1000 + 7919 + 2 = 8921 bytes,
                // so an answer delivered to the wrong thread has the wrong length.
                const size_t n = 1000 + static_cast<size_t>(t) * 7919 + static_cast<size_t>(i);
                const Seen s = e2e::get(backend_->url("/_backend/blob?bytes=" + std::to_string(n)));
                if (s.rc == 0 && s.code == 200 && s.body == e2e::pattern(0, n)) good[t]++;
            }
        });
    }
    // All threads are joined before the counters are read.
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(good[t], kEach) << "thread " << t;
}

TEST_F(CurlAgainstServers, ByteRangesFromNginxAndFromAServerThatIgnoresThem) {
    e2e::Nginx nginx;
    const std::string why = nginx.start();
    ASSERT_EQ(why, "") << why;
    const long long total = static_cast<long long>(e2e::Nginx::kSize);
    // end is inclusive: 1000 to 1999 is 1000 bytes. When the server ignores the range, the part
    // before start is dropped but nothing after end is: from 5000 bytes, 4000 to 4099 yields the
    // last 1000, not 100. The status stays 200, which tells the caller that the body may run past
    // end.
    const struct {
        const char *what;
        std::string url;
        long long start, end;
        long status;
        std::string body;
        // -1 marks the rows without a Content-Range; those are not compared.
        long long a, b;  // Content-Range of a 206
    } cases[] = {
        {"nginx answers 206 with the exact bytes", nginx.url("/resource.bin"), 1000, 1999, 206,
         e2e::pattern(1000, 1000), 1000, 1999},
        {"a range past the end is cut to the resource", nginx.url("/resource.bin"), 99990, 200000,
         206, e2e::pattern(99990, 10), 99990, 99999},
        {"one byte", nginx.url("/resource.bin"), 0, 0, 206, e2e::pattern(0, 1), 0, 0},
        {"without ranges nginx sends everything; the front is cut off",
         nginx.url("/norange/"
                   "resource.bin"),
         1000, 1999, 200, e2e::pattern(1000, e2e::Nginx::kSize - 1000), -1, -1},
        {"the back end ignores Range too", backend_->url("/_backend/blob?bytes=5000"), 4000, 4099,
         200, e2e::pattern(4000, 1000), -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_collect col;
        quorvel_collect_init(&col, 0);
        long status = 0;
        char *err = nullptr;
        ASSERT_EQ(quorvel_http_range(quorvel_http_curl(), c.url.c_str(), c.start, c.end, &col,
                                     &status, &err),
                  0)
            << (err ? err : "");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(col.code, c.status);
        // Built from pointer and length, because the body is binary and may hold NUL bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(col.body.p), col.body.n), c.body);
        if (c.status == 206) {
            long long a = 0, b = 0, t = 0;
            EXPECT_EQ(
                quorvel_content_range(quorvel_hdrs_get(&col.hdrs, "Content-Range"), &a, &b, &t), 0);
            EXPECT_EQ(a, c.a);
            EXPECT_EQ(b, c.b);
            EXPECT_EQ(t, total);
        } else {
            // With a full answer there must be no Content-Range, so a caller cannot mistake it for
            // a partial one.
            EXPECT_EQ(quorvel_hdrs_get(&col.hdrs, "Content-Range"), nullptr);
        }
        quorvel_collect_free(&col);
    }

    // A range that starts past the end is refused by nginx: 416 with the total.
    quorvel_collect col;
    quorvel_collect_init(&col, 0);
    long status = 0;
    char *err = nullptr;
    // The last valid offset is total - 1, so total is the first one outside. The call still
    // returns 0: a 416 is an answer from the server, not a transport failure.
    ASSERT_EQ(quorvel_http_range(quorvel_http_curl(), nginx.url("/resource.bin").c_str(), total,
                                 total + 10, &col, &status, &err),
              0);
    EXPECT_EQ(status, 416);
    long long a = 0, b = 0, t = 0;
    // A 416 names the total but no range, so parsing has to succeed without one. That is why a and
    // b are not checked.
    EXPECT_EQ(quorvel_content_range(quorvel_hdrs_get(&col.hdrs, "Content-Range"), &a, &b, &t), 0);
    EXPECT_EQ(t, total);
    quorvel_collect_free(&col);
}

}  // namespace
