// The scripted fake transport: routes, file ranges, drips, header blocks,
// counters, the request record, and use from several threads at once.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel-http-exports.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds what one request reported through its callbacks and return values. The starting values 99
// for rc and -1 for code are ones no test expects, so an output that was never written fails a
// comparison instead of passing by chance.
struct Reply {
    int rc = 99;
    long code = -1;
    bool has_err = false;
    std::string err;
    Headers headers;  // ":status" included, in order
    std::string body;
    // One entry per body call. An empty vector proves that the body callback was not called at
    // all, which an empty body string could not tell from a call with zero bytes.
    std::vector<size_t> chunks;
    double ms = 0;
    // stop rules: index of the header / body call that answers 1 (-1: never)
    int stop_header_at = -1;
    int stop_body_at = -1;
    void (*during_header)() = nullptr;
};

// Records the pair before deciding whether to stop, so the call that answers 1 is itself in the
// list: stop_header_at 0 leaves one header, 1 leaves two. The strings are copied, so the pointers
// need not outlive the call.
int on_header(void *user, const char *name, const char *value) {
    Reply *r = static_cast<Reply *>(user);
    r->headers.emplace_back(name, value);
    if (r->during_header != nullptr) r->during_header();
    return static_cast<int>(r->headers.size()) - 1 == r->stop_header_at ? 1 : 0;
}

// Works as on_header does, with the number of the chunk as the index: stop_body_at 0 takes the
// first chunk and stops there. Data is appended by length, so NUL bytes in it would be kept.
int on_body(void *user, const void *data, size_t n) {
    Reply *r = static_cast<Reply *>(user);
    r->body.append(static_cast<const char *>(data), n);
    r->chunks.push_back(n);
    return static_cast<int>(r->chunks.size()) - 1 == r->stop_body_at ? 1 : 0;
}

// An aggregate whose defaults describe a plain GET. RequestRecord fills it by position, so
// reordering the fields or putting a new one in the middle changes what those initialisers mean.
struct Req {
    const char *method = "GET";
    const char *url = "http://fake.test/";
    std::vector<const char *> headers;
    const char *body = nullptr;
    size_t body_len = 0;
    const char *username = nullptr;
    bool callbacks = true;
};

// Turns a Req into the C request record, sends it through the fake and stores the outcome in the
// Reply. The Reply is also the callbacks' user pointer, so it must stay in place until the request
// returns.
void run(const Req &q, Reply &r) {
    quorvel_http_request rq{};
    // The fake compares this size with its own record and refuses a shorter one, so it must be set
    // on every request.
    rq.struct_size = sizeof rq;
    rq.method = q.method;
    rq.url = q.url;
    // An empty list goes out as a null pointer with a count of 0. The cast is needed because the
    // record's field is not const, while q is.
    rq.headers = q.headers.empty() ? nullptr : const_cast<const char **>(q.headers.data());
    rq.header_count = q.headers.size();
    rq.body = q.body;
    rq.body_len = q.body_len;
    rq.username = q.username;
    // Without callbacks both pointers stay null from the value initialisation above, which is how
    // a test runs a request with nobody listening.
    if (q.callbacks) {
        rq.on_header = on_header;
        rq.on_body = on_body;
    }
    rq.user = &r;
    const quorvel_http *h = quorvel_http_fake();
    char *err = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    r.rc = h->request(h->ctx, &rq, &r.code, &err);
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Noted apart from the text, so that an empty message can still be told from none. The buffer
    // belongs to the transport: it is copied first and then given back through free_buf, not free.
    r.has_err = err != nullptr;
    if (err != nullptr) {
        r.err = err;
        h->free_buf(h->ctx, err);
    }
}

// Shorthand for a request with no body or credentials. The header lines are raw pointers, so the
// caller's strings must live until the call returns; the string literals passed here do.
Reply get(const char *url, std::vector<const char *> headers = {}, const char *method = "GET") {
    Req q;
    q.method = method;
    q.url = url;
    q.headers = std::move(headers);
    Reply r;
    run(q, r);
    return r;
}

const unsigned char *bytes(const char *s) {
    return reinterpret_cast<const unsigned char *>(s);
}

// A repeating alphabet, so that a slice taken from a wrong offset shows unless it is off by a
// multiple of 26. Byte 990, for example, is 'c', since 990 is 38 * 26 + 2.
std::string file_bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// The fake is one object for the whole process, so routes and counters would carry over between
// tests. Resetting before and after keeps each test independent of the order they run in.
class QuorvelFake : public ::testing::Test {
  protected:
    void SetUp() override { quorvel_fake_reset(); }
    void TearDown() override { quorvel_fake_reset(); }
};

TEST_F(QuorvelFake, UnscriptedRequestIs404AndRecorded) {
    EXPECT_EQ(quorvel_http_fake(), quorvel_http_fake());
    EXPECT_EQ(quorvel_fake_last_request(), nullptr);
    Reply r = get("http://fake.test/none");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(r.headers, (Headers{{":status", "404"}}));
    EXPECT_TRUE(r.chunks.empty());
    // The total takes in requests that met no route. With a method and a null URL the unrouted GET
    // is counted too, while quorvel_fake_calls_method counts by route.
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), 1u);
    EXPECT_EQ(quorvel_fake_calls("GET", nullptr), 1u);
    ASSERT_NE(quorvel_fake_last_request(), nullptr);
    EXPECT_STREQ(quorvel_fake_last_request(),
                 "{\"method\":\"GET\",\"url\":\"http://fake.test/none\",\"headers\":[],"
                 "\"body_len\":0,\"credentials\":false}");
}

TEST_F(QuorvelFake, RoutesMatchMethodAndUrlExactly) {
    ASSERT_EQ(quorvel_fake_set("GET", "http://fake.test/a?x=1", 200, nullptr, bytes("hit"), 3), 0);
    const struct {
        const char *method;
        const char *url;
        long code;
        const char *body;
    } cases[] = {
        {"GET", "http://fake.test/a?x=1", 200, "hit"},
        {"get", "http://fake.test/a?x=1", 404, ""},
        {"POST", "http://fake.test/a?x=1", 404, ""},
        {"GET", "http://fake.test/a?x=2", 404, ""},
        {"GET", "http://fake.test/a", 404, ""},
        {"HEAD", "http://fake.test/a?x=1", 200, "hit"},  // canned fallback keeps the body
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.url);
        Reply r = get(c.url, {}, c.method);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, c.body);
    }
    // The HEAD found no route of its own and was answered by the GET route, so it raises that
    // route's count to 2 and leaves none under HEAD. The total of 6 below includes the four
    // requests answered with 404.
    EXPECT_EQ(quorvel_fake_calls("GET", "http://fake.test/a?x=1"), 2u);  // with the HEAD
    EXPECT_EQ(quorvel_fake_calls("HEAD", "http://fake.test/a?x=1"), 0u);
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), 6u);
}

TEST_F(QuorvelFake, FileRoutesServeRanges) {
    const std::string data = file_bytes(1000);
    constexpr char kUrl[] = "http://fake.test/file";
    const Headers whole = {
        {":status", "200"}, {"Content-Length", "1000"}, {"Accept-Ranges", "bytes"}};
    const Headers unsat = {{":status", "416"}, {"Content-Range", "bytes */1000"}};
    // Builds the header list of a 206 in the order of delivery. The comparison is of whole
    // vectors, so a change of order or an extra header fails as surely as a wrong value.
    auto partial = [](const char *range, const char *len) {
        return Headers{{":status", "206"}, {"Content-Range", range}, {"Content-Length", len}};
    };
    // The support value decides what a range past the end means. For bytes=990-2000 on 1000 bytes,
    // support 1 lowers the last byte to 999 and sends 999 - 990 + 1 = 10 bytes, support 2 answers
    // 416, and support 0 sends the whole file with 200.
    const struct {
        const char *what;
        int support;
        std::vector<const char *> lines;
        const char *method;
        long code;
        Headers headers;
        size_t from, len;  // expected body: data.substr(from, len)
    } cases[] = {
        {"0-99", 1, {"Range: bytes=0-99"}, "GET", 206, partial("bytes 0-99/1000", "100"), 0, 100},
        {"last lowered",
         1,
         {"Range: bytes=990-2000"},
         "GET",
         206,
         partial("bytes 990-999/1000", "10"),
         990,
         10},
        {"first at the length", 1, {"Range: bytes=1000-1001"}, "GET", 416, unsat, 0, 0},
        {"open end",
         1,
         {"Range: bytes=500-"},
         "GET",
         206,
         partial("bytes 500-999/1000", "500"),
         500,
         500},
        {"no hyphen",
         1,
         {"Range: bytes=995"},
         "GET",
         206,
         partial("bytes 995-999/1000", "5"),
         995,
         5},
        {"second range ignored",
         1,
         {"Range: bytes=0-1,5-9"},
         "GET",
         206,
         partial("bytes 0-1/1000", "2"),
         0,
         2},
        {"suffix form", 1, {"Range: bytes=-100"}, "GET", 416, unsat, 0, 0},
        {"reversed", 1, {"Range: bytes=50-10"}, "GET", 416, unsat, 0, 0},
        {"strict past the end", 2, {"Range: bytes=990-2000"}, "GET", 416, unsat, 0, 0},
        {"strict inside",
         2,
         {"Range: bytes=0-999"},
         "GET",
         206,
         partial("bytes 0-999/1000", "1000"),
         0,
         1000},
        {"other values honour",
         7,
         {"Range: bytes=1-2"},
         "GET",
         206,
         partial("bytes 1-2/1000", "2"),
         1,
         2},
        {"ignored by support 0", 0, {"Range: bytes=0-99"}, "GET", 200, whole, 0, 1000},
        {"no Range line", 1, {}, "GET", 200, whole, 0, 1000},
        {"not bytes=", 1, {"Range: items=0-9"}, "GET", 200, whole, 0, 1000},
        {"lower-case name, blanks",
         1,
         {nullptr, "X-A: 1", "range:   bytes=3-4"},
         "GET",
         206,
         partial("bytes 3-4/1000", "2"),
         3,
         2},
        {"blank before the colon", 1, {"Range : bytes=3-4"}, "GET", 200, whole, 0, 1000},
        {"TAB is not skipped", 1, {"Range:\tbytes=3-4"}, "GET", 200, whole, 0, 1000},
        {"HEAD whole", 1, {}, "HEAD", 200, whole, 0, 0},
        {"HEAD range",
         1,
         {"Range: bytes=0-99"},
         "HEAD",
         206,
         partial("bytes 0-99/1000", "100"),
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Scripts the same URL again for every case to change only the support value. The route's
        // call count survives this, which the total after the loop relies on.
        ASSERT_EQ(quorvel_fake_file(kUrl, bytes(data.c_str()), data.size(), c.support), 0);
        Reply r = get(kUrl, c.lines, c.method);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.headers, c.headers);
        // A length of 0 expects an empty body. That covers the 416 answers and also the HEAD
        // cases, whose headers still announce the 1000 or 100 bytes a GET would have brought.
        EXPECT_EQ(r.body, data.substr(c.from, c.len));
    }
    EXPECT_EQ(quorvel_fake_calls("GET", kUrl), sizeof cases / sizeof cases[0]);
    EXPECT_EQ(quorvel_fake_calls("HEAD", kUrl), 0u);
}

// A null pointer is accepted as data because the length is 0. Byte 0 already lies at the end of an
// empty file, so no range can be satisfied, and even the unreadable one gets 416 instead of the
// whole file.
TEST_F(QuorvelFake, EmptyFile) {
    ASSERT_EQ(quorvel_fake_file("http://fake.test/empty", nullptr, 0, 1), 0);
    Reply r = get("http://fake.test/empty");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.headers,
              (Headers{{":status", "200"}, {"Content-Length", "0"}, {"Accept-Ranges", "bytes"}}));
    EXPECT_TRUE(r.chunks.empty());
    for (const char *line : {"Range: bytes=0-0", "Range: bytes=0-", "Range: bytes=junk"}) {
        SCOPED_TRACE(line);
        Reply q = get("http://fake.test/empty", {line});
        EXPECT_EQ(q.code, 416);
        EXPECT_EQ(q.headers, (Headers{{":status", "416"}, {"Content-Range", "bytes */0"}}));
        EXPECT_TRUE(q.chunks.empty());
    }
}

TEST_F(QuorvelFake, DripRoutes) {
    const std::string data = file_bytes(130);
    // The 130 bytes go out as 64 + 64 + 2. min_ms is only a lower bound on the time taken, so a
    // slow machine cannot fail the test, while a drip without its pauses would.
    const struct {
        const char *what;
        int drop_after;
        int stop_header_at;
        int stop_body_at;
        std::vector<size_t> chunks;
        double min_ms;
        size_t headers_seen;
    } cases[] = {
        {"whole drip", 0, -1, -1, {64, 64, 2}, 30, 2},
        {"negative never drops", -1, -1, -1, {64, 64, 2}, 30, 2},
        {"drops after two chunks", 2, -1, -1, {64, 64}, 10, 2},
        {"body callback stops at once", 0, -1, 0, {64}, 0, 2},
        {"header stop does not stop the chunks", 0, 0, -1, {64, 64, 2}, 30, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(quorvel_fake_drip("http://fake.test/drip", 203, bytes(data.c_str()), data.size(),
                                    c.drop_after),
                  0);
        Req q;
        q.url = "http://fake.test/drip";
        Reply r;
        r.stop_header_at = c.stop_header_at;
        r.stop_body_at = c.stop_body_at;
        run(q, r);
        // A drip that is dropped or stopped early still returns 0 with its status. The caller can
        // notice the loss only from the missing bytes.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 203);
        EXPECT_EQ(r.chunks, c.chunks);
        // The expected body is the prefix as long as the expected chunks together: {64, 64} asks
        // for the first 128 of the 130 bytes.
        size_t total = 0;
        for (size_t k : c.chunks)
            total += k;
        EXPECT_EQ(r.body, data.substr(0, total));
        EXPECT_GE(r.ms, c.min_ms);
        const Headers expect = {{":status", "203"}, {"Content-Type", "application/octet-stream"}};
        // Only the first headers_seen entries are expected. A header callback that stops at index
        // 0 has seen just the status, yet on a drip route the chunks still follow, unlike on the
        // canned route in HeaderBlockLines.
        EXPECT_EQ(r.headers, Headers(expect.begin(), expect.begin() + c.headers_seen));
    }
    // Without a body callback the pauses still take place.
    Req q;
    q.url = "http://fake.test/drip";
    q.callbacks = false;
    ASSERT_EQ(quorvel_fake_drip(q.url, 200, bytes(data.c_str()), data.size(), 0), 0);
    Reply r;
    run(q, r);
    EXPECT_EQ(r.rc, 0);
    EXPECT_GE(r.ms, 30);
}

TEST_F(QuorvelFake, HeaderBlockLines) {
    // These lengths sit on both sides of the limits: a value of 511 and a name of 127 characters
    // are delivered, while one character more drops the whole line instead of cutting it.
    const std::string v511(511, 'v'), v512(512, 'w');
    const std::string n127(127, 'n'), n128(128, 'm');
    const std::string block = "X-One: a\r\nX-Two:   b  \nno colon here\n\nX-Fit: " + v511 +
                              "\nX-Long: " + v512 + "\n" + n127 + ": ok\n" + n128 +
                              ": too long\n: nameless\nX-Empty:\r\nX-Last:z";
    ASSERT_EQ(quorvel_fake_set("GET", "http://fake.test/h", 201, block.c_str(), bytes("B"), 1), 0);
    Reply r = get("http://fake.test/h");
    EXPECT_EQ(r.code, 201);
    // Lines may end in LF or CRLF, and the last needs no ending. Blanks before a value are skipped
    // but those after it stay, as in "b  ". A line without a colon vanishes, while one with an
    // empty name or an empty value is delivered.
    EXPECT_EQ(r.headers, (Headers{{":status", "201"},
                                  {"X-One", "a"},
                                  {"X-Two", "b  "},
                                  {"X-Fit", v511},
                                  {n127, "ok"},
                                  {"", "nameless"},
                                  {"X-Empty", ""},
                                  {"X-Last", "z"}}));
    EXPECT_EQ(r.body, "B");

    // A header callback that stops ends the delivery: no further line, no body.
    for (int stop : {0, 1}) {
        SCOPED_TRACE(stop);
        Req q;
        q.url = "http://fake.test/h";
        Reply s;
        s.stop_header_at = stop;
        run(q, s);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.code, 201);
        // The stopping call is recorded as well, hence the + 1: stop 0 leaves only the status,
        // stop 1 also X-One.
        EXPECT_EQ(s.headers.size(), static_cast<size_t>(stop + 1));
        EXPECT_TRUE(s.chunks.empty());
    }
}

// A canned body is cut into pieces of 65536 bytes with the rest last: 150000 - 2 * 65536 = 18928.
// Stopping at the first piece ends the delivery but is no transport error, so the result stays 0.
TEST_F(QuorvelFake, LargeBodiesGoOutIn64KiBChunks) {
    const std::string big = file_bytes(150000);
    ASSERT_EQ(quorvel_fake_set("POST", "http://fake.test/big", 200, nullptr, bytes(big.c_str()),
                               big.size()),
              0);
    Reply r = get("http://fake.test/big", {}, "POST");
    EXPECT_EQ(r.chunks, (std::vector<size_t>{65536, 65536, 18928}));
    EXPECT_EQ(r.body, big);
    Req q;
    q.method = "POST";
    q.url = "http://fake.test/big";
    Reply s;
    s.stop_body_at = 0;
    run(q, s);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.chunks, (std::vector<size_t>{65536}));
}

TEST_F(QuorvelFake, RescriptingKeepsTheRouteAndItsCalls) {
    constexpr char kUrl[] = "http://fake.test/r";
    ASSERT_EQ(quorvel_fake_set("GET", kUrl, 200, "X-V: 1\n", bytes("one"), 3), 0);
    EXPECT_EQ(get(kUrl).body, "one");
    // Null headers and a null body must clear what the route held before; otherwise X-V or "one"
    // would show up in the 202 answer below.
    ASSERT_EQ(quorvel_fake_set("GET", kUrl, 202, nullptr, nullptr, 0), 0);
    EXPECT_EQ(quorvel_fake_calls("GET", kUrl), 1u);
    Reply r = get(kUrl);
    EXPECT_EQ(r.code, 202);
    EXPECT_EQ(r.headers, (Headers{{":status", "202"}}));
    EXPECT_EQ(r.body, "");
    // Another kind on the same method and URL replaces the answer too.
    ASSERT_EQ(quorvel_fake_fail("GET", kUrl, nullptr), 0);
    Reply f = get(kUrl);
    EXPECT_EQ(f.rc, -1);
    // The three calls are the 200, the 202 and the failed one. The count belongs to the method and
    // URL, not to the answer, and a scripted failure counts like any other request.
    EXPECT_EQ(quorvel_fake_calls("GET", kUrl), 3u);
}

TEST_F(QuorvelFake, CallsPerMethodSumTheRoutesOfThatMethod) {
    ASSERT_EQ(quorvel_fake_set("GET", "http://fake.test/a", 200, nullptr, bytes("a"), 1), 0);
    ASSERT_EQ(quorvel_fake_file("http://fake.test/b", bytes("bb"), 2, 1), 0);
    ASSERT_EQ(quorvel_fake_set("POST", "http://fake.test/a", 201, nullptr, nullptr, 0), 0);
    ASSERT_EQ(quorvel_fake_fail("DELETE", "http://fake.test/a", nullptr), 0);
    const struct {
        const char *method;
        const char *url;
        long code;
    } requests[] = {
        {"GET", "http://fake.test/a", 200},    {"GET", "http://fake.test/a", 200},
        {"GET", "http://fake.test/b", 200},    {"HEAD", "http://fake.test/b", 200},  // GET route
        {"POST", "http://fake.test/a", 201},   {"DELETE", "http://fake.test/a", 0},  // fails
        {"get", "http://fake.test/a", 404},    {"PATCH", "http://fake.test/a", 404},
        {"GET", "http://fake.test/none", 404},
    };
    for (const auto &q : requests) {
        SCOPED_TRACE(std::string(q.method) + " " + q.url);
        EXPECT_EQ(get(q.url, {}, q.method).code, q.code);
    }
    // Methods are compared whole and by case, which "GETS", "GE" and "get" check. The 4 for GET
    // are two requests for /a, one for /b and the HEAD for /b.
    const struct {
        const char *method;
        unsigned long calls;
    } cases[] = {
        {"GET", 4},  // two routes; the HEAD counts for the GET route it reached
        {"POST", 1}, {"DELETE", 1}, {"HEAD", 0}, {"PATCH", 0},
        {"get", 0},  {"GETS", 0},   {"GE", 0},   {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quorvel_fake_calls_method(c.method), c.calls) << '"' << c.method << '"';
    // A null method gives the total, unrouted requests included: six that reached a route and
    // three that got 404.
    EXPECT_EQ(quorvel_fake_calls_method(nullptr), 9u);
    EXPECT_EQ(quorvel_fake_calls_method(nullptr), quorvel_fake_calls(nullptr, nullptr));

    // A route of its own for the lower-case spelling counts apart from "GET".
    ASSERT_EQ(quorvel_fake_set("get", "http://fake.test/a", 203, nullptr, nullptr, 0), 0);
    EXPECT_EQ(get("http://fake.test/a", {}, "get").code, 203);
    // The earlier "get" request was answered 404 before this route existed and is not credited to
    // it afterwards, so the count is 1 and not 2.
    EXPECT_EQ(quorvel_fake_calls_method("get"), 1u);
    EXPECT_EQ(quorvel_fake_calls_method("GET"), 4u);
    quorvel_fake_reset();
    EXPECT_EQ(quorvel_fake_calls_method("GET"), 0u);
    EXPECT_EQ(quorvel_fake_calls_method(nullptr), 0u);
}

// Fills the table with URLs 0 to 255 and checks that every kind of route is then refused with -1.
// A refused route leaves nothing behind: its URL is answered with 404, as if it had never been
// scripted.
TEST_F(QuorvelFake, TableHoldsAt256Routes) {
    char url[64];
    for (int i = 0; i < 256; ++i) {
        std::snprintf(url, sizeof url, "http://fake.test/%d", i);
        ASSERT_EQ(quorvel_fake_set("GET", url, 200, nullptr, bytes("x"), 1), 0) << i;
    }
    EXPECT_EQ(quorvel_fake_set("GET", "http://fake.test/256", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(quorvel_fake_file("http://fake.test/256", bytes("x"), 1, 1), -1);
    EXPECT_EQ(quorvel_fake_drip("http://fake.test/256", 200, bytes("x"), 1, 0), -1);
    // The URL is already in the table, but a route is the pair of method and URL, so POST would
    // need a new entry.
    EXPECT_EQ(quorvel_fake_fail("POST", "http://fake.test/0", nullptr), -1);  // another method
    EXPECT_EQ(get("http://fake.test/256").code, 404);
    // Existing routes can still be scripted again, of any kind.
    EXPECT_EQ(quorvel_fake_set("GET", "http://fake.test/0", 201, nullptr, bytes("y"), 1), 0);
    // A file route is stored under GET, so it takes over the canned GET route of this URL and
    // needs no new entry in the full table.
    EXPECT_EQ(quorvel_fake_file("http://fake.test/1", bytes("zz"), 2, 1), 0);
    EXPECT_EQ(get("http://fake.test/0").code, 201);
    EXPECT_EQ(get("http://fake.test/1").body, "zz");
    EXPECT_EQ(get("http://fake.test/255").body, "x");
}

TEST_F(QuorvelFake, ControlArgumentChecks) {
    EXPECT_EQ(quorvel_fake_set("GE T", "http://fake.test/m", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(quorvel_fake_set("", "http://fake.test/m", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(quorvel_fake_set(nullptr, "http://fake.test/m", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(quorvel_fake_set("GET", nullptr, 200, nullptr, nullptr, 0), -1);
    // A null body is accepted only with length 0. With a length of 3 there would be nothing to
    // copy from, so the call is refused.
    EXPECT_EQ(quorvel_fake_set("GET", "http://fake.test/m", 200, nullptr, nullptr, 3), -1);
    EXPECT_EQ(quorvel_fake_file(nullptr, bytes("x"), 1, 1), -1);
    EXPECT_EQ(quorvel_fake_drip(nullptr, 200, bytes("x"), 1, 0), -1);
    EXPECT_EQ(quorvel_fake_fail(nullptr, "http://fake.test/m", nullptr), -1);
    EXPECT_EQ(quorvel_fake_fail("GET", nullptr, nullptr), -1);
    // The fail route takes any method text, but such a request is refused.
    EXPECT_EQ(quorvel_fake_fail("GE T", "http://fake.test/m", "never"), 0);
    // The answer is the method error and not the scripted "never", which shows that the method is
    // checked before any route is looked up. The request is not counted either, in the total or on
    // the route.
    Reply r = get("http://fake.test/m", {}, "GE T");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "fake: bad method");
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(quorvel_fake_calls("GE T", "http://fake.test/m"), 0u);
}

// A route must change completely or not at all. Each failing call names the existing route with a
// new answer, and afterwards the old status, header and body must all still be there.
TEST_F(QuorvelFake, CopyThatCannotBeMadeLeavesTheRouteAsItWas) {
    constexpr char kUrl[] = "http://fake.test/keep";
    ASSERT_EQ(quorvel_fake_set("GET", kUrl, 200, "X-K: 1\n", bytes("old"), 3), 0);
    // No copy of this size can be allocated; the bytes are never read.
    const size_t huge = static_cast<size_t>(PTRDIFF_MAX) + 1;
    EXPECT_EQ(quorvel_fake_set("GET", kUrl, 500, nullptr, bytes("x"), huge), -1);
    EXPECT_EQ(quorvel_fake_file(kUrl, bytes("x"), huge, 1), -1);
    EXPECT_EQ(quorvel_fake_drip(kUrl, 200, bytes("x"), huge, 0), -1);
    // The same failure on an unknown URL must not leave a half-made route, so the request for it
    // below gets the plain 404.
    EXPECT_EQ(quorvel_fake_set("GET", "http://fake.test/new", 200, nullptr, bytes("x"), huge), -1);
    Reply r = get(kUrl);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.headers, (Headers{{":status", "200"}, {"X-K", "1"}}));
    EXPECT_EQ(r.body, "old");
    EXPECT_EQ(get("http://fake.test/new").code, 404);
}

// Each case spoils one thing in a copy of a valid record, so the error can come only from that.
// Refused requests touch neither the counters nor the record of the last request.
TEST_F(QuorvelFake, MalformedRequestsAreRefusedUncounted) {
    const quorvel_http *h = quorvel_http_fake();
    quorvel_http_request good{};
    good.struct_size = sizeof good;
    good.method = "GET";
    good.url = "http://fake.test/x";
    struct Case {
        const char *what;
        quorvel_http_request rq;
        bool null_rq;
        const char *err;
    };
    std::vector<Case> cases;
    cases.push_back({"no record", good, true, "fake: bad request"});
    Case small{"short record", good, false, "fake: bad request"};
    // One byte short is enough to be refused, so this case follows the size of the record if
    // fields are added.
    small.rq.struct_size = sizeof good - 1;
    cases.push_back(small);
    Case no_method{"no method", good, false, "fake: bad request"};
    no_method.rq.method = nullptr;
    cases.push_back(no_method);
    Case no_url{"no url", good, false, "fake: bad request"};
    no_url.rq.url = nullptr;
    cases.push_back(no_url);
    Case bad_method{"method ending in CR", good, false, "fake: bad method"};
    bad_method.rq.method = "GET\r";
    cases.push_back(bad_method);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value other than 0, so that the check below proves the fake wrote the code
        // and did not merely leave it alone.
        long code = 77;
        char *err = nullptr;
        EXPECT_EQ(h->request(h->ctx, c.null_rq ? nullptr : &c.rq, &code, &err), -1);
        EXPECT_EQ(code, 0);
        ASSERT_NE(err, nullptr);
        EXPECT_STREQ(err, c.err);
        h->free_buf(h->ctx, err);
    }
    EXPECT_EQ(h->request(h->ctx, nullptr, nullptr, nullptr), -1);  // NULL outputs tolerated
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(quorvel_fake_last_request(), nullptr);
}

TEST_F(QuorvelFake, FailRoutes) {
    ASSERT_EQ(quorvel_fake_fail("POST", "http://fake.test/f", "connection refused"), 0);
    ASSERT_EQ(quorvel_fake_fail("GET", "http://fake.test/f", nullptr), 0);
    Req q;
    q.method = "POST";
    q.url = "http://fake.test/f";
    Reply r;
    run(q, r);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "connection refused");
    EXPECT_TRUE(r.headers.empty());  // no callback at all
    Reply d = get("http://fake.test/f");
    EXPECT_EQ(d.rc, -1);
    EXPECT_EQ(d.err, "fake: transport failure");
    EXPECT_EQ(quorvel_fake_calls("POST", "http://fake.test/f"), 1u);
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), 2u);
    // A write counts as sent even though its route fails. The GET that failed as well is no write,
    // so the number stays at 1.
    EXPECT_EQ(quorvel_fake_writes_sent(), 1u);
    ASSERT_NE(quorvel_fake_last_request(), nullptr);
    // The failed GET was the last request made, so failures are recorded just like answered
    // requests.
    EXPECT_NE(std::strstr(quorvel_fake_last_request(), "\"method\":\"GET\""), nullptr);
}

// The set of counted methods is fixed and compared by case: "post" and PATCH add nothing. No route
// is scripted, so the count depends on the method alone and not on how the request is answered.
TEST_F(QuorvelFake, WriteMethodsAreCounted) {
    const struct {
        const char *method;
        unsigned long writes;
    } cases[] = {
        {"PROPPATCH", 1}, {"PATCH", 0}, {"POST", 1}, {"PUT", 1},     {"DELETE", 1},
        {"MKCOL", 1},     {"MOVE", 1},  {"COPY", 1}, {"LOCK", 1},    {"UNLOCK", 1},
        {"GET", 0},       {"HEAD", 0},  {"post", 0}, {"OPTIONS", 0},
    };
    // The counter only grows within a test, so each case looks at the difference from the previous
    // reading.
    unsigned long before = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(get("http://fake.test/unrouted", {}, c.method).code, 404);
        EXPECT_EQ(quorvel_fake_writes_sent() - before, c.writes);
        before = quorvel_fake_writes_sent();
    }
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), sizeof cases / sizeof cases[0]);
}

TEST_F(QuorvelFake, RequestRecord) {
    const struct {
        const char *what;
        Req q;
        const char *record;
    } cases[] = {
        {"escaped url, NULL header, body length, credentials",
         {"POST", "http://fake.test/q?\"x\"", {"X-A: 1", nullptr}, "hello", 5, "user", true},
         "{\"method\":\"POST\",\"url\":\"http://fake.test/q?\\\"x\\\"\","
         "\"headers\":[\"X-A: 1\",\"\"],\"body_len\":5,\"credentials\":true}"},
        {"control bytes, backslash, DEL and UTF-8",
         {"GET",
          "http://fake.test/\\\n\x01\x7f\xc3\xa9",
          {"X-B: \"q\"\t"},
          nullptr,
          0,
          nullptr,
          true},
         "{\"method\":\"GET\",\"url\":\"http://fake.test/\\\\\\u000a\\u0001\x7f\xc3\xa9\","
         "\"headers\":[\"X-B: \\\"q\\\"\\u0009\"],\"body_len\":0,\"credentials\":false}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Reply r;
        run(c.q, r);
        EXPECT_EQ(r.code, 404);
        ASSERT_NE(quorvel_fake_last_request(), nullptr);
        EXPECT_STREQ(quorvel_fake_last_request(), c.record);
        EXPECT_EQ(std::strstr(quorvel_fake_last_request(), "hello"), nullptr);  // no body
    }
}

// Reset removes the routes as well as the counters, which the 404 for a POST that was answered 200
// before it shows.
TEST_F(QuorvelFake, ResetReturnsToTheStart) {
    ASSERT_EQ(quorvel_fake_set("POST", "http://fake.test/p", 200, nullptr, bytes("ok"), 2), 0);
    EXPECT_EQ(get("http://fake.test/p", {}, "POST").code, 200);
    ASSERT_NE(quorvel_fake_last_request(), nullptr);
    quorvel_fake_reset();
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(quorvel_fake_writes_sent(), 0u);
    EXPECT_EQ(quorvel_fake_last_request(), nullptr);
    EXPECT_EQ(quorvel_fake_calls("POST", "http://fake.test/p"), 0u);
    EXPECT_EQ(get("http://fake.test/p", {}, "POST").code, 404);
    quorvel_fake_reset();
    quorvel_fake_reset();  // twice in a row is harmless
    EXPECT_EQ(quorvel_fake_set("GET", "http://fake.test/p", 200, nullptr, nullptr, 0), 0);
}

// Calls one function that reads the fake's state and one that changes it, since either could block
// on a lock. It runs once for the status and once for X-A, so the second run scripts an existing
// route again.
void script_from_callback() {
    // Runs while the fake delivers an answer: the lock must not be held.
    (void)quorvel_fake_calls(nullptr, nullptr);
    (void)quorvel_fake_set("GET", "http://fake.test/from-callback", 204, nullptr, nullptr, 0);
}

TEST_F(QuorvelFake, CallbacksMayScriptTheFake) {
    ASSERT_EQ(quorvel_fake_set("GET", "http://fake.test/cb", 200, "X-A: 1\n", bytes("b"), 1), 0);
    Req q;
    q.url = "http://fake.test/cb";
    Reply r;
    r.during_header = script_from_callback;
    run(q, r);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, "b");
    EXPECT_EQ(get("http://fake.test/from-callback").code, 204);
}

// Each thread works on URLs of its own, so nobody else can replace an answer between its set and
// its get, and the reply must match exactly. What the threads share is the route table, the totals
// and the last request.
TEST_F(QuorvelFake, ManyThreadsScriptAndRequestAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRoutes = 12;  // per thread: 96 routes in all
    constexpr int kRounds = 20;
    // Each thread writes only its own element, so no lock is needed, and the main thread reads
    // them after the joins. The elements are int because those of a vector of bool share storage
    // and would race.
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes it while the threads
        // run. The vector is captured by reference and outlives them, as all are joined before the
        // test ends.
        threads.emplace_back([t, &bad] {
            char url[64], body[64];
            unsigned long seen = 0;
            for (int round = 0; round < kRounds; ++round) {
                // Read while other threads grow the table: the sum only ever rises.
                const unsigned long now = quorvel_fake_calls_method("GET");
                if (now < seen) ++bad[t];
                seen = now;
                for (int i = 0; i < kRoutes; ++i) {
                    std::snprintf(url, sizeof url, "http://fake.test/t%d/r%d", t, i);
                    const int n = std::snprintf(body, sizeof body, "t%d r%d round%d", t, i, round);
                    // Scripted again every round: the call count must survive.
                    if (quorvel_fake_set("GET", url, 200 + i, nullptr, bytes(body),
                                         static_cast<size_t>(n)) != 0)
                        ++bad[t];
                    Reply r = get(url);
                    if (r.rc != 0 || r.code != 200 + i || r.body != body) ++bad[t];
                    Reply p = get(url, {"Content-Type: text/plain"}, "POST");  // unrouted write
                    if (p.rc != 0 || p.code != 404) ++bad[t];
                }
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(bad[t], 0) << "thread " << t;
    // 8 threads * 12 routes * 20 rounds make 1920 GETs and as many POSTs, 3840 in all. A lost
    // update in any counter makes one of these sums too small.
    EXPECT_EQ(quorvel_fake_calls(nullptr, nullptr),
              static_cast<unsigned long>(kThreads * kRoutes * kRounds * 2));
    EXPECT_EQ(quorvel_fake_writes_sent(), static_cast<unsigned long>(kThreads * kRoutes * kRounds));
    EXPECT_EQ(quorvel_fake_calls_method("GET"),
              static_cast<unsigned long>(kThreads * kRoutes * kRounds));
    EXPECT_EQ(quorvel_fake_calls_method("POST"), 0u);  // unrouted
    char url[64];
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRoutes; ++i) {
            std::snprintf(url, sizeof url, "http://fake.test/t%d/r%d", t, i);
            // Every route was scripted 20 times and requested once after each, so it must stand at
            // exactly 20. This would catch calls credited to the wrong route, which the sums above
            // could not show.
            EXPECT_EQ(quorvel_fake_calls("GET", url), static_cast<unsigned long>(kRounds)) << url;
        }
    }
}

}  // namespace
