// The request helpers and the fetch road shared by the JSON-array endpoints.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "test_transport.h"

using kftest::Reply;
using kftest::TestTransport;

namespace {

// Runs the request helpers, the in-place JSON reader and the two array fetches against scripted
// replies, and checks result codes, message texts and the bytes handed over. Requests installs its
// transport t in a freshly reset library; a test scripts a reply, makes a call, then reads both
// the outputs and what t recorded. The last message and the last HTTP status belong to the library
// as a whole, so they must be read before the next call. Later tests move up in layers, from the
// helpers through the array fetches to the public getters and writers, whose messages carry the
// prefixes added below them.
class Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        t.install();
    }
    void TearDown() override { kftest::reset_library(); }

    // Frees the body of the previous call and clears code and err first, so a test may call it
    // repeatedly without checking a value left over from the call before.
    int get() {
        free(body);
        body = nullptr;
        code = 0;
        err[0] = '\0';
        return kinofiles_http_get("https://h/x", &body, &len, &code, err, sizeof err);
    }
    int post(const char *b, size_t n, const char *ctype) {
        free(body);
        body = nullptr;
        code = 0;
        err[0] = '\0';
        return kinofiles_http_post("https://h/p", b, n, ctype, &body, &len, &code, err, sizeof err);
    }
    // Releases the body of the last call; earlier ones went when get or post ran again. free
    // accepts the null left by an empty or failed answer.
    ~Requests() override { free(body); }

    // Outlives TearDown, so the library is reset while the transport it was given still exists.
    TestTransport t;
    // Owned by the fixture and released with free, so the helpers must hand over memory from
    // malloc or its kin.
    unsigned char *body = nullptr;
    size_t len = 0;
    long code = 0;
    // An array and not a pointer, so that sizeof err in get and post is the full 256 bytes.
    char err[256];
};

// A 404 is an answer and no failure at this level: the helper returns 0 with the status and the
// body, and turning statuses into errors is left to the fetch above it.
TEST_F(Requests, GetRecordAndAnswer) {
    t.reply(404, "not here");
    ASSERT_EQ(get(), 0);
    const kftest::Sent &s = t.last();
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.url, "https://h/x");
    EXPECT_TRUE(s.headers.empty());
    EXPECT_TRUE(s.body_null);
    EXPECT_EQ(s.timeout_ms, 120000);
    EXPECT_EQ(s.connect_timeout_ms, 15000);
    EXPECT_EQ(s.struct_size, sizeof(quorvel_http_request));
    EXPECT_EQ(code, 404);
    EXPECT_EQ(kinofiles_last_http_code(), 404);
    ASSERT_EQ(len, 8u);
    // Built from pointer and length, as the text compared is exactly the 8 bytes received.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(body), len), "not here");
}

// A return of 0 does not promise a body: an answer without bytes gives a null pointer and length
// 0, so callers must look at the length before reading.
TEST_F(Requests, EmptyAnswerGivesNoBody) {
    t.reply(200, "");
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(code, 200);
}

// A null or empty type sends no header at all. A long one is cut, not refused: the 14 characters
// of "Content-Type: " and 145 of the type make a line of 159, or 160 bytes with its NUL.
TEST_F(Requests, PostContentTypeLine) {
    const std::string long_type(200, 't');
    struct Case {
        const char *ctype;
        std::vector<std::string> headers;
    } cases[] = {
        {"text/plain", {"Content-Type: text/plain"}},
        {nullptr, {}},
        {"", {}},
        {long_type.c_str(), {"Content-Type: " + long_type.substr(0, 145)}},
    };
    // Scripted once, yet it answers all five posts below.
    t.reply(201, "");
    for (const Case &c : cases) {
        ASSERT_EQ(post("ids", 3, c.ctype), 0);
        EXPECT_EQ(t.last().method, "POST");
        EXPECT_EQ(t.last().headers, c.headers);
        EXPECT_EQ(t.last().body, "ids");
        EXPECT_EQ(t.last().timeout_ms, 120000);
    }
    // A POST of zero bytes still has a body, an empty one, where a GET has a null one.
    ASSERT_EQ(post("", 0, "text/plain"), 0);
    EXPECT_FALSE(t.last().body_null);
    EXPECT_EQ(t.last().body, "");
    EXPECT_EQ(code, 201);
}

// The helper puts "transport: " before the transport's own text and falls back to a fixed text
// when there is none. Both ways it returns -1 and hands over no body.
TEST_F(Requests, TransportFailureTexts) {
    t.fail("connection refused");
    EXPECT_EQ(get(), -1);
    EXPECT_STREQ(err, "transport: connection refused");
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(t.freed(), 1);  // the transport's text went back to its free_buf

    t.clear();
    t.fail(nullptr);
    EXPECT_EQ(post("b", 1, nullptr), -1);
    EXPECT_STREQ(err, "transport failure");
    // No status came with this failure, so the recorded one is 0.
    EXPECT_EQ(kinofiles_last_http_code(), 0);
}

// Without a free_buf the error text stays the transport's property: the helper may read it for its
// message but must not release it.
TEST_F(Requests, TransportWithoutFreeBufKeepsItsText) {
    TestTransport keeper;
    keeper.without_free_buf();
    // Takes the place of t, so the request below goes to keeper.
    keeper.install();
    keeper.fail("mine");
    EXPECT_EQ(get(), -1);
    EXPECT_STREQ(err, "transport: mine");
    EXPECT_EQ(keeper.freed(), 0);
}

// A transport that reports a status and then fails, as a dropped connection would.
TEST_F(Requests, StatusLeftByAFailingTransportIsRecorded) {
    Reply dropped;
    dropped.fail = true;
    dropped.fail_status = 502;
    t.reply(dropped);
    EXPECT_EQ(get(), -1);
    // The return value alone does not tell whether a status arrived: here -1 comes with 502, both
    // in the out parameter and in the library's record.
    EXPECT_EQ(code, 502);
    EXPECT_EQ(kinofiles_last_http_code(), 502);
}

// The bound is inclusive: a body of exactly KINOFILES_BODY_MAX bytes passes, and one byte more
// fails the whole request.
TEST_F(Requests, BodyBound) {
    const std::string exact(KINOFILES_BODY_MAX, 'x');
    Reply whole;
    whole.body = exact;
    // Delivers the body piecewise: 33554432 bytes in chunks of 65536 make 512 deliveries, so the
    // total must be tracked across them. In the second half the extra byte comes alone, as the
    // 513th.
    whole.chunk = 65536;
    t.reply(whole);
    ASSERT_EQ(get(), 0);
    EXPECT_EQ(len, KINOFILES_BODY_MAX);

    // One byte more: the collector stops the transfer, and a transport that
    // ends such a request normally must not turn it into a cut success.
    t.clear();
    Reply over = whole;
    over.body.push_back('y');
    t.reply(over);
    EXPECT_EQ(get(), -1);
    EXPECT_STREQ(err, "body exceeds 32 MB bound");
    // The bytes collected up to the bound are dropped and not handed over as a partial body.
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(kinofiles_last_http_code(), 200);
}

// A Content-Length gives the body its room at once; whatever it announces, the
// body handed over is the one received, followed by zero padding for the
// in-place JSON reader.
TEST_F(Requests, AnnouncedLengthNeverChangesTheBody) {
    // Against these 100000 bytes the table announces the right length, too few (10), too many
    // (999999), the bound itself and one past it, texts that are no plain number, and 21 digits,
    // which no 64-bit integer holds. None of them may fail the request.
    const std::string text(100000, 'b');
    struct Case {
        const char *announced;  // NULL: no Content-Length
        size_t chunk;
    } cases[] = {
        {nullptr, 0},
        {nullptr, 4096},
        {"100000", 4096},
        {"100000", 0},
        {" 100000 ", 7},
        {"10", 4096},
        {"999999", 512},
        {"33554432", 0},
        {"33554433", 0},
        {"-5", 0},
        {"12ab", 4096},
        {"", 0},
        {"184467440737095516150", 0},
    };
    for (const Case &c : cases) {
        t.clear();
        Reply r;
        r.body = text;
        r.chunk = c.chunk;
        // A null announces nothing, while the empty string sends the header with an empty value;
        // the table has both.
        if (c.announced) r.headers.emplace_back("Content-Length", c.announced);
        t.reply(r);
        ASSERT_EQ(get(), 0) << (c.announced ? c.announced : "none");
        ASSERT_EQ(len, text.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(body), len), text);
        // The loop includes its upper end: the byte right after the body is checked, and then
        // KINOFILES_BODY_PAD more, the same room that MatchesTheCopyingReader allocates by hand.
        for (size_t i = 0; i <= KINOFILES_BODY_PAD; i++)
            EXPECT_EQ(body[len + i], 0) << i;
    }

    // A length over the bound reserves nothing, and the bound still holds.
    t.clear();
    Reply over;
    over.body = std::string(KINOFILES_BODY_MAX + 1, 'o');
    over.chunk = 1 << 20;
    // HTTP header names ignore case, so this one is spelt in lower case.
    over.headers.emplace_back("content-length", "33554433");
    t.reply(over);
    EXPECT_EQ(get(), -1);
    EXPECT_STREQ(err, "body exceeds 32 MB bound");
}

// A body parsed in place gives the same document as a copy parsed with the
// strict reader, and the same refusals.
TEST(ParseBody, MatchesTheCopyingReader) {
    const char *texts[] = {
        "[1]",        "  [1,2,{\"a\":\"\\u00e9\\n\"}] \r\n\t",
        "[1] x",      "[1]\0",
        "[1],",       "{\"k\":[true,false,null,-1.5e3]}",
        "\"s\"",      "12",
        "",           "   ",
        "[",          "[1,]",
        "[\"\xff\"]", "[\"a\\\"b\"]  ",
        "[][]",       "/* c */ [1]",
    };
    // A beginning with few values gives little room to an answer that then
    // turns dense: the block must grow (and move) while it is read.
    std::string dense = "[\"" + std::string(20000, 's') + "\"";
    // Adds 99999 one-digit numbers. Each takes two bytes of text but a whole yyjson value when
    // read, so an estimate made from the long string at the start is far too low.
    for (int i = 1; i < 100000; i++)
        dense += "," + std::to_string(i % 10);
    dense += "]";
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    all.push_back(dense);
    for (const std::string &copy : all) {
        const char *text = copy.c_str();
        const size_t n = copy.size();
        // Both flags start as true, so the checks below show that each reader clears its flag even
        // when it refuses the text: a null document with the flag false means bad JSON, not lack
        // of memory.
        bool oom_copy = true;
        kinofiles_doc_ptr expect(kinofiles_parse(
            reinterpret_cast<const unsigned char *>(copy.data()), copy.size(), &oom_copy));

        // The layout the in-place reader needs: the n bytes of text, a NUL and the padding, all
        // zeroed by calloc.
        kinofiles_heap<unsigned char> body(
            static_cast<unsigned char *>(calloc(n + 1 + KINOFILES_BODY_PAD, 1)));
        ASSERT_TRUE(body);
        // The reader gets a copy because it works inside the block it is given, while the source
        // text is still needed for the messages.
        memcpy(body.get(), text, n);
        bool oom = true;
        // Hands the block over to the reader; body must not be used after this.
        kinofiles_doc_ptr doc(kinofiles_parse_body(std::move(body), n, &oom));
        EXPECT_FALSE(oom_copy);
        EXPECT_FALSE(oom);
        ASSERT_EQ(doc != nullptr, expect != nullptr) << copy.substr(0, 40);
        if (!doc) continue;
        // Compares the documents by their minified text, which covers values, nesting and order at
        // once. yyjson allocates both strings with malloc here, so free releases them.
        char *a = yyjson_write(expect.get(), 0, nullptr);
        char *b = yyjson_write(doc.get(), 0, nullptr);
        ASSERT_TRUE(a && b);
        EXPECT_STREQ(a, b) << copy.substr(0, 40);
        free(a);
        free(b);
    }

    // The NUL inside "[1]\0" is part of the text and not a blank.
    kinofiles_heap<unsigned char> body(static_cast<unsigned char *>(calloc(8, 1)));
    // The table's texts end at their first NUL, so this case is built by hand: three bytes are
    // copied and a length of 4 takes in the zero after them.
    memcpy(body.get(), "[1]", 3);
    EXPECT_EQ(kinofiles_parse_body(std::move(body), 4, nullptr), nullptr);
}

// The road of a JSON-array fetch: status, body, parse and root rules.
TEST_F(Requests, FetchArrayMapping) {
    // Texts for 404, 405, broken JSON, a root that is no array and an empty array, in that order.
    const kinofiles_array_rules rules = {"none here (HTTP 404)", "no POST (HTTP 405)",
                                         "fam: invalid JSON", "fam: root is not an array",
                                         "fam: no items"};
    // A null text switches its rule off: 404 becomes a plain KINOFILES_ERR_HTTP with "HTTP 404",
    // 405 gets the generic text, and an empty array counts as success.
    const kinofiles_array_rules lenient = {nullptr, nullptr, "fam: invalid JSON",
                                           "fam: root is not an array", nullptr};
    // The rows also fix the order of the checks. The status comes first, so a 404 or 500 with a
    // good "[1]" still fails; 199 is outside the accepted range and 299 inside; an empty body is
    // reported before parsing is tried.
    struct Case {
        const kinofiles_array_rules *rules;
        long status;
        const char *body;
        int rc;
        const char *msg;
    } cases[] = {
        {&rules, 200, "[1]", KINOFILES_OK, ""},
        {&rules, 299, "[{}]", KINOFILES_OK, ""},
        {&rules, 404, "[1]", KINOFILES_ERR_NOT_FOUND, "none here (HTTP 404)"},
        {&lenient, 404, "[1]", KINOFILES_ERR_HTTP, "HTTP 404"},
        {&rules, 405, "", KINOFILES_ERR_HTTP, "no POST (HTTP 405)"},
        {&lenient, 405, "", KINOFILES_ERR_HTTP, "HTTP 405"},
        {&rules, 500, "[1]", KINOFILES_ERR_HTTP, "HTTP 500"},
        {&rules, 199, "[1]", KINOFILES_ERR_HTTP, "HTTP 199"},
        {&rules, 204, "", KINOFILES_ERR_EMPTY, "empty body"},
        {&rules, 200, "[1,", KINOFILES_ERR_PARSE, "fam: invalid JSON"},
        {&rules, 200, "[1] x", KINOFILES_ERR_PARSE, "fam: invalid JSON"},
        {&rules, 200, "{}", KINOFILES_ERR_PARSE, "fam: root is not an array"},
        {&rules, 200, "null", KINOFILES_ERR_PARSE, "fam: root is not an array"},
        {&rules, 200, "[]", KINOFILES_ERR_EMPTY, "fam: no items"},
        {&lenient, 200, "[]", KINOFILES_OK, ""},
    };
    for (const Case &c : cases) {
        t.clear();
        t.reply(c.status, c.body);
        // Empties the message, so that a success cannot show the text of the case before it.
        kinofiles_set_err("%s", "");
        kinofiles_call call{"https://h/a", false, nullptr, 0, nullptr};
        kinofiles_doc_ptr doc;
        EXPECT_EQ(kinofiles_fetch_array(&call, c.rules, &doc), c.rc) << c.status << c.body;
        EXPECT_STREQ(kinofiles_last_error(), c.msg) << c.status << c.body;
        // The document is set on success alone, even where the body was valid JSON but its root or
        // status was refused.
        EXPECT_EQ(doc != nullptr, c.rc == KINOFILES_OK);
        EXPECT_EQ(kinofiles_last_http_code(), c.status);
    }

    t.clear();
    t.fail("reset by peer");
    // The second member chooses POST; body, length and content type follow it.
    kinofiles_call call{"https://h/a", true, "[]", 2, "application/json"};
    kinofiles_doc_ptr doc;
    EXPECT_EQ(kinofiles_fetch_array(&call, &rules, &doc), KINOFILES_ERR_TRANSPORT);
    EXPECT_STREQ(kinofiles_last_error(), "transport: transport: reset by peer");
    EXPECT_EQ(t.last().method, "POST");
    EXPECT_EQ(t.last().headers, std::vector<std::string>{"Content-Type: application/json"});
}

// Reading an answer element by element agrees with reading it whole: the
// same results and messages for every text, and the same elements, in order,
// for an array.
TEST_F(Requests, ElementsAgreeWithTheWholeReading) {
    const kinofiles_array_rules rules = {nullptr, nullptr, "fam: invalid JSON",
                                         "fam: root is not an array", "fam: no items"};
    std::vector<std::string> texts = {
        "[1]",
        " [ 1 ,\t2\r\n] ",
        "[]",
        " [ ] \n",
        "[[]]",
        "[{}]",
        "[{\"a\":[1,{\"b\":\"\\u00e9\"}]},\"x\\\"y\",-0.5e3,true,null,[]]",
        "[1,]",
        "[,1]",
        "[1 2]",
        "[1]]",
        "[1] x",
        "[1] []",
        "[1,",
        "[",
        "[[",
        "[1",
        "[\"a",
        "[true1]",
        "[01]",
        "[1.]",
        "[-]",
        "[tru]",
        "[\"a\"\"b\"]",
        "[1e400]",
        "[\"\xff\"]",
        "[/*c*/1]",
        "/* c */ [1]",
        "{}",
        "null",
        "  \"s\"",
        "12",
        "   ",
        "[1]\f",
        std::string("[1]\0", 4),
        std::string("[\0]", 3)};
    // An element past the first block, and one nested deeper than it.
    std::string wide = "[0,{";
    // Builds one object of 5000 members, such as "m12":[12], so a single element is much larger
    // than its neighbours 0 and 1.
    for (int i = 0; i < 5000; i++)
        wide += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    texts.push_back(wide + "},1]");
    texts.push_back("[" + std::string(20000, '[') + std::string(20000, ']') + ",2]");
    // Each text is fetched twice, first whole and then by element, and the first outcome is the
    // standard for the second.
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        kinofiles_call call{"https://h/a", false, nullptr, 0, nullptr};
        t.clear();
        t.reply(200, text);
        kinofiles_set_err("%s", "");
        kinofiles_doc_ptr whole;
        const int expect_rc = kinofiles_fetch_array(&call, &rules, &whole);
        // Copied into a string, because the second fetch overwrites the library's message.
        const std::string expect_msg = kinofiles_last_error();

        t.clear();
        t.reply(200, text);
        kinofiles_set_err("%s", "");
        std::string seen = "[";
        kinofiles_doc_ptr texts_doc;
        size_t limit = 0;
        const int rc = kinofiles_fetch_each(
            &call, &rules,
            [&seen](yyjson_val *el, size_t) {
                // Written out at once, as the document returned at the end keeps no values.
                char *one = yyjson_val_write(el, 0, nullptr);
                if (!one) return -1;
                // seen starts as "[", so a size above 1 means an element is already there and a
                // comma is due: 1 and 2 give "[1,2", closed only in the comparison.
                seen += (seen.size() > 1 ? "," : "") + std::string(one);
                free(one);
                return 0;
            },
            &texts_doc, &limit);
        EXPECT_EQ(rc, expect_rc);
        EXPECT_EQ(kinofiles_last_error(), expect_msg);
        // Four times the body plus 1 MiB, so "[1]" gives 12 + 1048576 = 1048588. It is set for
        // refused texts too.
        EXPECT_EQ(limit, 4 * text.size() + (1u << 20));
        ASSERT_EQ(texts_doc != nullptr, rc == KINOFILES_OK);
        // Steps may have run before the bad byte was met, so after a failure the collected
        // elements mean nothing.
        if (rc != KINOFILES_OK) continue;
        char *a = yyjson_write(whole.get(), 0, nullptr);
        ASSERT_TRUE(a);
        EXPECT_EQ(seen + "]", a);
        free(a);
        EXPECT_TRUE(yyjson_is_null(yyjson_doc_get_root(texts_doc.get())));  // no values kept
        // The whole text counts as read, with any blanks after the closing bracket.
        EXPECT_EQ(yyjson_doc_get_read_size(texts_doc.get()), text.size());
    }
}

// An element step that fails ends the handing out with its result, unless
// the rest of the body is no JSON: that is still answered as such.
TEST_F(Requests, ElementStepFailure) {
    const kinofiles_array_rules rules = {nullptr, nullptr, "fam: invalid JSON",
                                         "fam: root is not an array", "fam: no items"};
    struct Case {
        const char *body;
        int rc;
        const char *msg;
    } cases[] = {
        {"[1,2,3,4]", KINOFILES_ERR_NOT_FOUND, "step: 2"},
        {"[1,2,3,4", KINOFILES_ERR_PARSE, "fam: invalid JSON"},
        {"[1,2,3,4]]", KINOFILES_ERR_PARSE, "fam: invalid JSON"},
    };
    for (const Case &c : cases) {
        t.clear();
        t.reply(200, c.body);
        int calls = 0;
        std::vector<size_t> expected;
        kinofiles_call call{"https://h/a", false, nullptr, 0, nullptr};
        kinofiles_doc_ptr texts_doc;
        size_t limit = 0;
        const int rc = kinofiles_fetch_each(
            &call, &rules,
            [&calls, &expected](yyjson_val *el, size_t guess) {
                calls++;
                expected.push_back(guess);
                if (yyjson_get_int(el) != 2) return 0;
                // Sets the message and returns the code, which the fetch passes on when the rest
                // of the body is good JSON.
                return kinofiles_fail(KINOFILES_ERR_NOT_FOUND, "step: %d", 2);
            },
            &texts_doc, &limit);
        EXPECT_EQ(rc, c.rc) << c.body;
        EXPECT_STREQ(kinofiles_last_error(), c.msg) << c.body;
        // No element follows the failed one; the rest of the body is only checked for syntax.
        EXPECT_EQ(calls, 2) << c.body;
        // Four elements of two bytes with their commas: the guess from the
        // first element holds for all.
        if (c.rc == KINOFILES_ERR_NOT_FOUND) {
            EXPECT_EQ(expected, (std::vector<size_t>{4, 4}));
        }
        EXPECT_EQ(texts_doc, nullptr);
    }
}

// Every transport failure a host can see, and a call that gives it. A
// transport's own text comes through the request helper ("transport: <text>")
// and its caller, which wraps the helper's text once more; the helper's own
// texts (no text from the transport, a body over the bound) are wrapped once.
TEST(MessageChain, EveryTransportFailureText) {
    const std::string refused = "transport: transport: refused";
    const std::string silent = "transport: transport failure";
    const std::string bound = "transport: body exceeds 32 MB bound";
    const std::string injected = "transport: transport: fake: injected transport failure";
    const std::string writes =
        "transport: transport: fake: NO write routes \xE2\x80\x94 armed writes cannot succeed "
        "offline";
    // Lambdas without captures convert to plain function pointers. rc has a default, which
    // is_playable replaces with -1.
    const struct Call {
        const char *name;
        int (*call)();
        int rc = KINOFILES_ERR_TRANSPORT;  // what the call returns on a transport failure
    } calls[] = {
        {"get_by_imdb", [] { return kinofiles_get_by_imdb("tt0111161", -1, -1); }},
        {"is_playable", [] { return kinofiles_is_playable("tt0111161"); }, -1},
        {"get_by_keys",
         [] {
             static const char *k[] = {"k1"};
             return kinofiles_get_by_keys(k, 1);
         }},
        {"get_playlists", [] { return kinofiles_get_playlists("u1", 0, "Movies"); }},
        {"get_progress", [] { return kinofiles_get_progress("u1", 0, "tt1"); }},
        {"get_external_subtitles", [] { return kinofiles_get_external_subtitles("tt1", 1, 1); }},
        {"get_session_index", [] { return kinofiles_get_session_index("u1"); }},
        {"get_storages", [] { return kinofiles_get_storages(); }},
        {"get_playback_sessions", [] { return kinofiles_get_playback_sessions("a,b"); }},
        {"save_progress",
         [] { return kinofiles_save_progress("u1", 0, "tt1", 1, 2, 777, 600, 2400); }},
        {"update_playback_session",
         [] { return kinofiles_update_playback_session("k1", "QUJD", "12.5", "3600"); }},
        {"download_magnet",
         [] {
             return kinofiles_download_magnet("u1", "magnet:?xt=urn:btih:abc", nullptr, nullptr,
                                              nullptr, nullptr);
         }},
    };
    // Relies on the order of the table: a new reading call must go before save_progress, and a new
    // writing call must raise this number.
    constexpr size_t kWrites = 3;  // the last three calls write
    constexpr size_t kCalls = sizeof calls / sizeof calls[0];

    Reply with_text;
    with_text.fail = true;
    with_text.error = "refused";
    Reply without_text;
    without_text.fail = true;
    Reply huge;
    huge.body.assign(KINOFILES_BODY_MAX + 1, ' ');
    huge.chunk = 1 << 20;
    const struct Scripted {
        const char *what;
        Reply reply;
        std::string text;
    } scripted[] = {
        {"a transport's own text", with_text, refused},
        {"a transport failure without text", without_text, silent},
        {"a body over the bound", huge, bound},
    };
    for (const Scripted &s : scripted) {
        for (const Call &c : calls) {
            SCOPED_TRACE(std::string(c.name) + ": " + s.what);
            kftest::reset_library();
            TestTransport t;
            t.install();
            // Armed for every call, so reads and writes can share one loop body.
            kinofiles_arm_writes(1);
            t.reply(s.reply);
            EXPECT_EQ(c.call(), c.rc);
            EXPECT_EQ(kinofiles_last_error(), s.text);
        }
    }

    // The corpus backend's failures: its injected one for every call (the
    // writes have none of their own), a missing fixture for each family.
    char dir[] = "/tmp/kinofiles-chain-XXXXXX";
    // mkdtemp writes the final name over the X's, so dir must be a writable array. The directory
    // stays empty, which is what makes each fixture missing.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const struct Corpus {
        const char *name;
        int mode;
        bool empty_corpus;
        std::string text;
    } corpus[] = {
        {"get_by_imdb", 0, true, "transport: transport: fake: getfiles fixture missing"},
        {"get_progress", 0, true, "transport: transport: fake: kv fixture missing"},
        {"get_playback_sessions", 0, true, "transport: transport: fake: sessions fixture missing"},
        {"save_progress", 0, false, writes},
        {"update_playback_session", 0, false, writes},
        {"download_magnet", 0, false, writes},
    };
    // Runs one call on the corpus backend from a fresh reset. The backend is chosen first, then
    // its corpus and mode, all before the call.
    auto run_corpus = [&](const Call &c, int mode, bool empty_corpus, const std::string &text) {
        SCOPED_TRACE(std::string("corpus backend, ") + c.name + ", mode " + std::to_string(mode));
        kftest::reset_library();
        ASSERT_EQ(kinofiles_use_fake(), KINOFILES_OK);
        if (empty_corpus) {
            ASSERT_EQ(kinofiles_fake_corpus(dir), KINOFILES_OK);
        }
        ASSERT_EQ(kinofiles_fake_mode(mode), KINOFILES_OK);
        kinofiles_arm_writes(1);
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_EQ(kinofiles_last_error(), text);
        kinofiles_fake_reset();
    };
    // Covers the first 9 of the 12 calls. Adding on the left keeps the unsigned arithmetic from
    // wrapping below zero.
    for (size_t i = 0; i + kWrites < kCalls; i++)
        run_corpus(calls[i], 1, false, injected);
    for (const Corpus &k : corpus) {
        for (const Call &c : calls) {
            // Joined by name, so a name here must match one in calls exactly, or its case never
            // runs.
            if (strcmp(c.name, k.name) == 0) run_corpus(c, k.mode, k.empty_corpus, k.text);
        }
    }
    rmdir(dir);
    kftest::reset_library();
}

// The host has 258 characters and the full URL 285, so a 256-byte buffer could not hold it. The
// result is a heap block that kinofiles_heap releases.
TEST(Url, FormatsInFull) {
    const std::string host = "https://" + std::string(250, 'h');
    kinofiles_heap<char> url(kinofiles_url("%s/api/finder/getfiles?id=%s", host.c_str(), "tt1"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::string(url.get()), host + "/api/finder/getfiles?id=tt1");
}

}  // namespace
