// The io adapter over a transport, the recognition test and the absent
// network backends.

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorvel-http-exports.h"
#include "quorvel-http-internal.h"

namespace {

// A transport written for these tests: it records what it was asked and
// answers with a scripted status, body chunks or a failure.
struct Recorder {
    // answer
    long status = 200;
    std::vector<std::string> chunks;
    int fail_rc = 0;  // non-zero: fail with this result and `fail_msg`
    const char *fail_msg = nullptr;
    bool oversized_chunk = false;  // report a chunk no buffer can hold
    // what was asked
    int calls = 0;
    std::string method, url;
    std::vector<std::string> headers;
    size_t header_count = 0;
    bool body_null = true;
    std::string body;
    size_t body_len = 0;
    bool on_header_set = false;
    long timeout_ms = -1;
    long connect_timeout_ms = -1;
    // Result of the latest on_body call only, so a refused chunk shows here if it was the last one
    // sent.
    int last_cb = 0;
    int freed = 0;
};

int rec_request(void *ctx, const quorvel_http_request *rq, long *http_code, char **out_err) {
    Recorder *r = static_cast<Recorder *>(ctx);
    *http_code = 0;
    *out_err = nullptr;
    ++r->calls;
    r->method = rq->method != nullptr ? rq->method : "(null)";
    r->url = rq->url != nullptr ? rq->url : "(null)";
    r->header_count = rq->header_count;
    r->headers.clear();
    for (size_t i = 0; i < rq->header_count; ++i)
        r->headers.push_back(rq->headers[i] != nullptr ? rq->headers[i] : "(null)");
    r->body_null = rq->body == nullptr;
    r->body_len = rq->body_len;
    r->body = rq->body != nullptr ? std::string(static_cast<const char *>(rq->body), rq->body_len)
                                  : std::string();
    r->on_header_set = rq->on_header != nullptr;
    r->timeout_ms = rq->timeout_ms;
    r->connect_timeout_ms = rq->connect_timeout_ms;
    if (r->fail_rc != 0) {
        if (r->fail_msg != nullptr) *out_err = quorvel_strdup(r->fail_msg);
        return r->fail_rc;
    }
    if (rq->on_header != nullptr) {
        const std::string s = std::to_string(r->status);
        rq->on_header(rq->user, ":status", s.c_str());
    }
    for (const std::string &c : r->chunks)
        if (rq->on_body != nullptr) r->last_cb = rq->on_body(rq->user, c.data(), c.size());
    if (r->oversized_chunk && rq->on_body != nullptr)
        r->last_cb = rq->on_body(rq->user, "x", SIZE_MAX / 2);
    *http_code = r->status;
    return 0;
}

// Counts the call even when the pointer is null, which std::free accepts.
void rec_free(void *ctx, void *p) {
    ++static_cast<Recorder *>(ctx)->freed;
    std::free(p);
}

// The transport keeps the bare Recorder pointer, so the Recorder must outlive every request. It
// also means a script changed after this call still takes effect.
quorvel_http make_http(Recorder *r) {
    quorvel_http h{};
    h.struct_size = sizeof h;
    h.abi = 1;
    h.ctx = r;
    h.request = rec_request;
    h.free_buf = rec_free;
    return h;
}

// Outputs of one io call, released with the io's free_buf.
struct Result {
    // Needed again in the destructor, so the transport bound to it should still exist then. The
    // tests declare the Result after the Recorder and the transport, and it is therefore destroyed
    // first.
    const quorvel_io *io;
    // Starts at a private address rather than null, so that "never written" can be told from "set
    // to null by the adapter".
    char *body = reinterpret_cast<char *>(&sentinel);
    char *err = nullptr;
    // Like 99 for `rc`, a starting value that no scripted answer uses, so an output left alone is
    // noticeable.
    long code = -7;
    int rc = 99;
    static char sentinel;
    explicit Result(const quorvel_io *i) : io(i) {}
    ~Result() {
        // The sentinel is a static char, not heap memory, and must never reach free_buf. A null
        // body does go there.
        if (body != &sentinel) io->free_buf(io->ctx, body);
        io->free_buf(io->ctx, err);
    }
    bool body_untouched() const { return body == &sentinel; }
    // Meant for one request per Result: a second one would overwrite the pointers from the first
    // and leak them.
    void get(const char *url) { rc = io->http_get(io->ctx, url, &body, &code, &err); }
    void post(const char *url, const char *b, const char *ctype) {
        rc = io->http_post(io->ctx, url, b, ctype, &body, &code, &err);
    }
};
char Result::sentinel = 0;

// Only its non-null address matters; the recognition test inspects records and sends nothing.
int noop_request(void *, const quorvel_http_request *, long *, char **) {
    return 0;
}

TEST(QuorvelHttpOf, RecognisesOnlyCompleteTaggedRecords) {
    quorvel_http good{};
    good.struct_size = sizeof good;
    good.abi = 1;
    good.request = noop_request;
    good.free_buf = nullptr;  // may be absent

    // The defaults describe a record that is accepted, so each row below changes just the one
    // property it tests.
    struct Case {
        const char *what;
        uint32_t magic = QUORVEL_IO_HTTP_MAGIC;
        uint32_t ctx_size = sizeof(quorvel_io_http_ctx);
        bool has_http = true;
        uint32_t http_size = sizeof(quorvel_http);
        uint32_t abi = 1;
        bool has_request = true;
        bool found = true;
    };
    std::vector<Case> cases(10);
    cases[0].what = "complete records, no free_buf";
    cases[1].what = "another magic", cases[1].magic = 0x484C5651u, cases[1].found = false;
    // One byte below the known size is refused, while the larger sizes in other rows are accepted:
    // struct_size acts as a minimum, which lets a record grow at its end.
    cases[2].what = "short context", cases[2].ctx_size = sizeof(quorvel_io_http_ctx) - 1,
    cases[2].found = false;
    cases[3].what = "larger context", cases[3].ctx_size = sizeof(quorvel_io_http_ctx) + 16;
    cases[4].what = "no transport", cases[4].has_http = false, cases[4].found = false;
    cases[5].what = "short transport", cases[5].http_size = sizeof(quorvel_http) - 1,
    cases[5].found = false;
    cases[6].what = "abi 0", cases[6].abi = 0, cases[6].found = false;
    cases[7].what = "abi 2", cases[7].abi = 2, cases[7].found = false;
    cases[8].what = "no request", cases[8].has_request = false, cases[8].found = false;
    cases[9].what = "larger transport", cases[9].http_size = sizeof(quorvel_http) + 8;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_http h = good;
        h.struct_size = c.http_size;
        h.abi = c.abi;
        if (!c.has_request) h.request = nullptr;
        quorvel_io_http_ctx ctx{};
        ctx.magic = c.magic;
        ctx.struct_size = c.ctx_size;
        ctx.http = c.has_http ? &h : nullptr;
        quorvel_io io{};
        io.ctx = &ctx;  // the io's own functions are not looked at
        // Pointer equality: the very transport stored in the context must come back, not a copy of
        // it.
        EXPECT_EQ(quorvel_http_of(&io), c.found ? &h : nullptr);
        // Both lookups have to agree on every row, whether they start from the io or from its
        // context.
        EXPECT_EQ(quorvel_http_from_ctx(&ctx), c.found ? &h : nullptr);
    }

    quorvel_io no_ctx{};
    EXPECT_EQ(quorvel_http_of(&no_ctx), nullptr);
    EXPECT_EQ(quorvel_http_of(nullptr), nullptr);
    EXPECT_EQ(quorvel_http_from_ctx(nullptr), nullptr);
    // A foreign context of a single word is read no further than that word.
    uint32_t *one_word = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
    ASSERT_NE(one_word, nullptr);
    *one_word = 0x12345678u;
    quorvel_io foreign{};
    foreign.ctx = one_word;
    EXPECT_EQ(quorvel_http_of(&foreign), nullptr);
    std::free(one_word);
}

TEST(QuorvelBackends, NoBuiltInNetworkTransport) {
#ifndef KINOFILES_WITH_CURL  // with the libcurl transport built in, tests/e2e covers it
    EXPECT_EQ(quorvel_http_curl(), nullptr);
    quorvel_curl_options o{};
    o.struct_size = sizeof o;
    EXPECT_EQ(quorvel_http_curl_with(&o), nullptr);
    quorvel_http_curl_free(nullptr);
#endif
    // Outside the conditional, so this holds with and without the libcurl transport.
    EXPECT_EQ(quorvel_http_winhttp(), nullptr);
}

// The adapter hands out one shared io, and binding again redirects it for everyone who already
// holds the pointer. Two transports therefore cannot be in use through it side by side.
TEST(QuorvelIoOverHttp, RebindingKeepsOnePointer) {
    Recorder r1, r2;
    quorvel_http h1 = make_http(&r1), h2 = make_http(&r2);
    int tag = 0;
    const quorvel_io *a = quorvel_io_over_http(&h1, nullptr);
    const quorvel_io *b = quorvel_io_over_http(&h2, &tag);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(quorvel_http_of(a), &h2);
    EXPECT_EQ(static_cast<const quorvel_io_http_ctx *>(a->ctx)->user, &tag);

    EXPECT_EQ(quorvel_io_over_http(nullptr, &tag), nullptr);  // binding stays
    EXPECT_EQ(quorvel_http_of(a), &h2);

    r2.chunks = {"second"};
    Result res(a);
    res.get("http://h/x");
    EXPECT_EQ(res.rc, 0);
    EXPECT_STREQ(res.body, "second");
    // The request was made through the pointer obtained for h1, yet only the second transport may
    // see it.
    EXPECT_EQ(r1.calls, 0);
    EXPECT_EQ(r2.calls, 1);
}

TEST(QuorvelIoOverHttp, UnusableTransportFailsEveryRequest) {
    Recorder r;
    quorvel_http h = make_http(&r);
    h.abi = 2;  // binding does not check it
    const quorvel_io *io = quorvel_io_over_http(&h, nullptr);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(quorvel_http_of(io), nullptr);
    // Pass 0 sends a GET and pass 1 a POST, since both entry points must refuse on their own.
    for (int post = 0; post < 2; ++post) {
        SCOPED_TRACE(post ? "POST" : "GET");
        Result res(io);
        if (post)
            res.post("http://h/x", "a=1", nullptr);
        else
            res.get("http://h/x");
        EXPECT_EQ(res.rc, -1);
        ASSERT_NE(res.err, nullptr);
        EXPECT_STREQ(res.err, "io_over_http: no transport installed");
        // Here the refusal comes before the outputs are prepared. Once a transport has been called
        // and fails, the body is null instead, as AnswersAndFailures shows.
        EXPECT_TRUE(res.body_untouched());
        EXPECT_EQ(res.code, -7);  // not touched either
    }
    EXPECT_EQ(r.calls, 0);
}

TEST(QuorvelIoOverHttp, RequestRecords) {
    const struct {
        const char *what;
        bool post;
        const char *body;
        const char *ctype;
        std::vector<std::string> headers;
        std::string sent;
    } cases[] = {
        {"GET sends no header and no body", false, nullptr, nullptr, {}, ""},
        {"POST without body",
         true,
         nullptr,
         nullptr,
         {"Content-Type: application/x-www-form-urlencoded"},
         ""},
        {"POST with its content type",
         true,
         "{\"a\":1}",
         "application/json",
         {"Content-Type: application/json"},
         "{\"a\":1}"},
        {"POST with an empty content type", true, "x", "", {"Content-Type: "}, "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        quorvel_http h = make_http(&r);
        const quorvel_io *io = quorvel_io_over_http(&h, nullptr);
        Result res(io);
        if (c.post)
            res.post("http://h/p?q=1", c.body, c.ctype);
        else
            res.get("http://h/p?q=1");
        ASSERT_EQ(res.rc, 0);
        ASSERT_EQ(r.calls, 1);
        EXPECT_EQ(r.method, c.post ? "POST" : "GET");
        EXPECT_EQ(r.url, "http://h/p?q=1");
        EXPECT_EQ(r.headers, c.headers);
        EXPECT_EQ(r.body_null, !c.post);
        EXPECT_EQ(r.body_len, c.sent.size());
        EXPECT_EQ(r.body, c.sent);
        // The adapter watches the headers only for the time; the status comes
        // back through http_code.
        EXPECT_TRUE(r.on_header_set);
        EXPECT_EQ(r.timeout_ms, QUORVEL_IO_EXCHANGE_MS);
        EXPECT_EQ(r.connect_timeout_ms, 15000);
    }
}

TEST(QuorvelIoOverHttp, BadContentTypeIsRefusedBeforeTheTransport) {
    // "Content-Type: " has 14 characters, so this is 242 letters for a line of 256, and the next
    // one 241 for a line of 255, the longest accepted.
    const std::string too_long(256 - std::strlen("Content-Type: "), 'a');  // line of 256
    const std::string just_fits(255 - std::strlen("Content-Type: "), 'a');
    // Carriage return, line feed, tab and DEL are each refused. A line feed let through would end
    // the header and start another, such as "X: y".
    const struct {
        std::string ctype;
        bool ok;
    } cases[] = {
        {"text/plain\r", false},   {"text/plain\nX: y", false}, {"text/\tplain", false},
        {"text/plain\x7f", false}, {too_long, false},           {just_fits, true},
    };
    for (const auto &c : cases) {
        // Traces the length, as the values hold control characters; three of the rows share length
        // 11.
        SCOPED_TRACE(c.ctype.size());
        Recorder r;
        quorvel_http h = make_http(&r);
        const quorvel_io *io = quorvel_io_over_http(&h, nullptr);
        Result res(io);
        res.post("http://h/p", "b", c.ctype.c_str());
        if (c.ok) {
            EXPECT_EQ(res.rc, 0);
            EXPECT_EQ(r.calls, 1);
            continue;
        }
        EXPECT_EQ(res.rc, -1);
        ASSERT_NE(res.err, nullptr);
        EXPECT_STREQ(res.err, "bad content type");
        EXPECT_TRUE(res.body_untouched());
        EXPECT_EQ(r.calls, 0);
    }
}

TEST(QuorvelIoOverHttp, AnswersAndFailures) {
    // A result of 0 means an answer arrived, whatever its status, so 404 and 500 count as
    // successes. The NUL row needs the explicit length 5, or the string would already end at "ab"
    // before reaching the adapter.
    const struct {
        const char *what;
        long status;
        std::vector<std::string> chunks;
        int fail_rc;
        const char *fail_msg;
        int rc;
        const char *body;  // nullptr: no body handed out
        const char *err;
    } cases[] = {
        {"404 with a body is a success", 404, {"not ", "here"}, 0, nullptr, 0, "not here", nullptr},
        {"500 without body gives an empty text", 500, {}, 0, nullptr, 0, "", nullptr},
        {"200 in three chunks", 200, {"a", "bc", "def"}, 0, nullptr, 0, "abcdef", nullptr},
        {"NUL in the body cuts the text",
         200,
         {std::string("ab\0cd", 5)},
         0,
         nullptr,
         0,
         "ab",
         nullptr},
        {"failure result and message pass through",
         0,
         {},
         7,
         "connect refused",
         7,
         nullptr,
         "connect refused"},
        {"failure without message", 0, {}, -3, nullptr, -3, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.status = c.status;
        r.chunks = c.chunks;
        r.fail_rc = c.fail_rc;
        r.fail_msg = c.fail_msg;
        quorvel_http h = make_http(&r);
        const quorvel_io *io = quorvel_io_over_http(&h, nullptr);
        Result res(io);
        res.get("http://h/a");
        // Transport results such as 7 and -3 must arrive unchanged, not folded into the adapter's
        // own -1.
        EXPECT_EQ(res.rc, c.rc);
        // The failure rows script status 0, which equals the code rec_request sets on entry, so
        // this also shows that -7 was overwritten.
        EXPECT_EQ(res.code, c.status);
        if (c.body != nullptr) {
            ASSERT_NE(res.body, nullptr);
            // Compares as C text, so for "ab\0cd" it sees only "ab" and says nothing about the
            // bytes behind the NUL.
            EXPECT_STREQ(res.body, c.body);
        } else {
            EXPECT_EQ(res.body, nullptr);  // cleared once the transport was called
        }
        if (c.err != nullptr) {
            ASSERT_NE(res.err, nullptr);
            EXPECT_STREQ(res.err, c.err);
        } else {
            EXPECT_EQ(res.err, nullptr);
        }
        // Checked while the Result is still alive, before its destructor releases anything.
        EXPECT_EQ(r.freed, 0);  // the message is handed over, not released here
    }
}

TEST(QuorvelIoOverHttp, BodyChunkThatCannotBeStoredIsNotASuccess) {
    Recorder r;
    r.chunks = {"partial"};
    r.oversized_chunk = true;  // this transport does not abort when asked to stop
    quorvel_http h = make_http(&r);
    const quorvel_io *io = quorvel_io_over_http(&h, nullptr);
    // Within the bound, the chunk fails for want of memory; with it, it is over
    // the bound before any memory is asked for.
    const quorvel_adapter::limits saved = quorvel_adapter::io_limits;
    for (size_t bound : {SIZE_MAX, saved.max_body}) {
        quorvel_adapter::io_limits.max_body = bound;
        Result res(io);
        res.get("http://h/a");
        EXPECT_EQ(r.last_cb, 1);  // the adapter asked the transport to stop
        EXPECT_EQ(res.rc, -1);
        EXPECT_EQ(res.body, nullptr);
        ASSERT_NE(res.err, nullptr);
        EXPECT_STREQ(res.err, bound == SIZE_MAX ? "oom" : "io_over_http: body exceeds 32 MB bound");
    }
    quorvel_adapter::io_limits = saved;
}

// A transport that never ends its answer by itself: body chunks (or header
// lines) every `pause_ns`, until a callback asks it to stop or, for a
// transport that does not listen, until `cap` bytes went out. It then fails
// with a text of its own, as a network transport that gave up does, unless
// `ends_normally`.
struct Endless {
    size_t chunk = 64 * 1024;
    size_t cap = 96u << 20;
    long pause_ns = 0;
    bool headers = false;  // header lines instead of body chunks
    bool honour_stop = true;
    bool ends_normally = false;
    // what happened
    size_t sent = 0;
    bool asked_to_stop = false;
    int freed = 0;
};

int endless_request(void *ctx, const quorvel_http_request *rq, long *http_code, char **out_err) {
    Endless *e = static_cast<Endless *>(ctx);
    *http_code = 200;
    *out_err = nullptr;
    const std::string bytes(e->chunk, 'x');
    while (e->sent < e->cap) {
        quorvel_on_header_fn on_header = rq->on_header;
        quorvel_on_body_fn on_body = rq->on_body;
        int stop = 0;
        if (e->headers && on_header) stop = on_header(rq->user, "X-Pad", bytes.c_str());
        if (!e->headers && on_body) stop = on_body(rq->user, bytes.data(), bytes.size());
        e->sent += e->chunk;
        if (stop) {
            e->asked_to_stop = true;
            if (e->honour_stop) break;
        }
        if (e->pause_ns) {
            struct timespec pause = {0, e->pause_ns};
            nanosleep(&pause, nullptr);
        }
    }
    if (e->ends_normally) return 0;
    *out_err = quorvel_strdup("Failure writing output to destination");
    return 23;
}

void endless_free(void *ctx, void *p) {
    ++static_cast<Endless *>(ctx)->freed;
    std::free(p);
}

quorvel_http endless_http(Endless *e) {
    quorvel_http h{};
    h.struct_size = sizeof h;
    h.abi = 1;
    h.ctx = e;
    h.request = endless_request;
    h.free_buf = endless_free;
    return h;
}

// An endless body is kept up to the bound and no further: the call fails
// with the adapter's text, whether the transport gives up when asked to stop,
// ends the answer normally, or goes on calling back; an answer of exactly the
// bound is whole.
TEST(QuorvelIoOverHttp, BodyBound) {
    const struct {
        const char *what;
        bool honour_stop;
        bool ends_normally;
        int rc;
    } cases[] = {
        {"gives up when asked to stop", true, false, 23},
        {"ends the answer when asked to stop", true, true, -1},
        {"goes on calling back", false, false, 23},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool post : {false, true}) {
            Endless e;
            e.honour_stop = c.honour_stop;
            e.ends_normally = c.ends_normally;
            quorvel_http h = endless_http(&e);
            Result res(quorvel_io_over_http(&h, nullptr));
            if (post)
                res.post("http://h/p", "b", "text/plain");
            else
                res.get("http://h/a");
            EXPECT_EQ(res.rc, c.rc);
            EXPECT_EQ(res.body, nullptr);
            ASSERT_NE(res.err, nullptr);
            EXPECT_STREQ(res.err, "io_over_http: body exceeds 32 MB bound");
            EXPECT_TRUE(e.asked_to_stop);
            EXPECT_EQ(e.freed, c.ends_normally ? 0 : 1);  // its own text went back to it
            if (c.honour_stop) {
                EXPECT_EQ(e.sent, QUORVEL_IO_BODY_MAX + e.chunk);
            }
        }
    }
    Endless whole;
    whole.cap = QUORVEL_IO_BODY_MAX;
    whole.ends_normally = true;
    quorvel_http h = endless_http(&whole);
    Result res(quorvel_io_over_http(&h, nullptr));
    res.get("http://h/a");
    ASSERT_EQ(res.rc, 0);
    ASSERT_NE(res.body, nullptr);
    EXPECT_EQ(std::strlen(res.body), QUORVEL_IO_BODY_MAX);
    EXPECT_FALSE(whole.asked_to_stop);
}

// A transport that dribbles (a byte of body, or a header line, every 2 ms)
// and heeds no time limit of its own is stopped by the adapter once the
// exchange's time is up.
TEST(QuorvelIoOverHttp, WholeExchangeLimit) {
    const quorvel_adapter::limits saved = quorvel_adapter::io_limits;
    quorvel_adapter::io_limits.exchange_ms = 200;
    for (bool headers : {false, true}) {
        SCOPED_TRACE(headers ? "header lines" : "body bytes");
        Endless e;
        e.chunk = 1;
        e.cap = 2500;  // 5 s at the most, should the adapter never stop it
        e.pause_ns = 2000000;
        e.headers = headers;
        quorvel_http h = endless_http(&e);
        Result res(quorvel_io_over_http(&h, nullptr));
        const auto start = std::chrono::steady_clock::now();
        res.get("http://h/a");
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        EXPECT_EQ(res.rc, 23);
        EXPECT_EQ(res.body, nullptr);
        ASSERT_NE(res.err, nullptr);
        EXPECT_STREQ(res.err, "io_over_http: exchange took longer than 200 ms");
        EXPECT_TRUE(e.asked_to_stop);
        EXPECT_EQ(e.freed, 1);
        EXPECT_GE(took, 200);
        EXPECT_LT(took, 2000);
    }
    quorvel_adapter::io_limits = saved;
}

}  // namespace
