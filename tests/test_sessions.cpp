// Playback sessions: the request, the answers it maps, the table and its
// accessors, and the cache by ids.
#include <gtest/gtest.h>

#include <string>

#include "test_transport.h"

using kftest::Reply;
using kftest::TestTransport;

namespace {

constexpr char kTwoRows[] = R"([{"id":"a1","created":"2024-01-01","value":"1010"},)"
                            R"({"id":"b2","created":"2024-01-02","value":"01"}])";

class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        kinofiles_set_host("http://backend.test");
        t.install();
    }
    void TearDown() override { kftest::reset_library(); }

    // Fills the table from kTwoRows under the ids "held".
    void hold_two_rows() {
        t.reply(200, kTwoRows);
        ASSERT_EQ(kinofiles_get_playback_sessions("held"), KINOFILES_OK);
        ASSERT_EQ(kinofiles_session_count(), 2);
        t.clear();
    }

    TestTransport t;
};

TEST_F(Sessions, PostsTheIdsTextAsItIs) {
    const char *ids_texts[] = {"a1", "a1,b2 c3", "x&y=z", "caf\xC3\xA9", "[\"quoted\"]"};
    for (const char *ids : ids_texts) {
        t.clear();
        t.reply(200, "[]");
        ASSERT_EQ(kinofiles_get_playback_sessions(ids), KINOFILES_OK) << ids;
        ASSERT_EQ(t.calls(), 1u);
        EXPECT_EQ(t.last().method, "POST");
        EXPECT_EQ(t.last().url, "http://backend.test/api/AAA/GetPlaybackSessions");
        EXPECT_EQ(t.last().headers, std::vector<std::string>{"Content-Type: text/plain"});
        EXPECT_EQ(t.last().body, ids);
    }
}

TEST_F(Sessions, FailedAnswersKeepTheHeldTable) {
    hold_two_rows();
    const time_t at = g_sf.sess.head.at;
    struct Case {
        Reply reply;
        int rc;
        const char *message;
        long code;
    };
    auto answer = [](long status, const char *body) {
        Reply r;
        r.status = status;
        r.body = body;
        return r;
    };
    Reply broken;
    broken.fail = true;
    broken.error = "link down";
    Reply huge;
    huge.body.assign(KINOFILES_BODY_MAX + 1, ' ');
    huge.chunk = 1 << 20;
    Reply relentless = huge;  // goes on calling back after being asked to stop
    relentless.honour_stop = false;
    Reply nul_inside;
    nul_inside.body.assign("[{\"id\":\"z\"}]\0", 13);
    Reply bytewise = answer(200, "{\"id\":\"z\"}");
    bytewise.chunk = 1;
    const Case cases[] = {
        {answer(405, "Method Not Allowed"), KINOFILES_ERR_HTTP,
         "sessions: HTTP 405 (GET is not allowed, POST-only)", 405},
        {answer(404, "[]"), KINOFILES_ERR_HTTP, "HTTP 404", 404},
        {answer(500, "[]"), KINOFILES_ERR_HTTP, "HTTP 500", 500},
        {answer(199, "[]"), KINOFILES_ERR_HTTP, "HTTP 199", 199},
        {answer(200, ""), KINOFILES_ERR_EMPTY, "empty body", 200},
        {answer(200, "[{\"id\":"), KINOFILES_ERR_PARSE, "sessions: invalid JSON", 200},
        {answer(200, "[1,]"), KINOFILES_ERR_PARSE, "sessions: invalid JSON", 200},
        {answer(200, "{\"id\":\"a\"}"), KINOFILES_ERR_PARSE, "sessions: root is not an array", 200},
        {answer(200, "null"), KINOFILES_ERR_PARSE, "sessions: root is not an array", 200},
        {broken, KINOFILES_ERR_TRANSPORT, "transport: transport: link down", 0},
        {huge, KINOFILES_ERR_TRANSPORT, "transport: body exceeds 32 MB bound", 200},
        {relentless, KINOFILES_ERR_TRANSPORT, "transport: body exceeds 32 MB bound", 200},
        {nul_inside, KINOFILES_ERR_PARSE, "sessions: invalid JSON", 200},
        {answer(200, "[{\"id\":\"\xF0\x28\x8C\x28\"}]"), KINOFILES_ERR_PARSE,
         "sessions: invalid JSON", 200},
        {bytewise, KINOFILES_ERR_PARSE, "sessions: root is not an array", 200},
    };
    for (const Case &c : cases) {
        t.clear();
        t.reply(c.reply);
        EXPECT_EQ(kinofiles_get_playback_sessions("other"), c.rc) << c.message;
        EXPECT_STREQ(kinofiles_last_error(), c.message);
        EXPECT_EQ(kinofiles_last_http_code(), c.code) << c.message;
        EXPECT_EQ(t.calls(), 1u);
        // The rows of "held" are still there, still valid, under their key.
        EXPECT_EQ(kinofiles_session_count(), 2) << c.message;
        EXPECT_STREQ(kinofiles_session_id(1), "b2");
        EXPECT_EQ(g_sf.sess.head.valid, 1);
        EXPECT_STREQ(g_sf.sess.key, "sess|held");
        EXPECT_EQ(g_sf.sess.head.at, at);
    }
}

// A table that would take more than four times the answer's size plus 1 MiB
// is refused before it is taken; the table held stays. (With 32-bit pointers
// a record of "{}" takes 12 bytes, no more than four times its 3: such an
// answer is then always within the limit.)
TEST_F(Sessions, AnswerOverTheMemoryLimit) {
    hold_two_rows();
    auto repeated = [](size_t n) {
        std::string out = "[";
        for (size_t i = 0; i < n; i++)
            out += i ? ",{}" : "{}";
        return out + "]";
    };
    constexpr size_t kMany = 200000;
    const std::string many = repeated(kMany);
    const size_t need = kMany * sizeof(kinofiles_session);
    const size_t limit = 4 * many.size() + (1u << 20);
    t.reply(200, many);
    if (need > limit) {
        EXPECT_EQ(kinofiles_get_playback_sessions("many"), KINOFILES_ERR_PARSE);
        EXPECT_EQ(kinofiles_last_error(), "sessions: answer too large: sessions: 200000, " +
                                              std::to_string(need) + " bytes needed, limit " +
                                              std::to_string(limit));
        ASSERT_EQ(kinofiles_session_count(), 2);
        EXPECT_STREQ(kinofiles_session_id(0), "a1");
        EXPECT_STREQ(g_sf.sess.key, "sess|held");
    } else {
        EXPECT_EQ(kinofiles_get_playback_sessions("many"), KINOFILES_OK);
        EXPECT_EQ(kinofiles_session_count(), static_cast<int>(kMany));
    }

    t.reply(200, repeated(80000));
    EXPECT_EQ(kinofiles_get_playback_sessions("more"), KINOFILES_OK);
    EXPECT_EQ(kinofiles_session_count(), 80000);
}

// The table may take exactly its limit: n records of "{}" whose answer is
// padded so that the limit is n records pass, one record more is refused
// with the full count. (Records of 16 bytes or less always fit.)
TEST_F(Sessions, TableUpToExactlyItsLimit) {
    constexpr size_t kRecord = sizeof(kinofiles_session);
    constexpr size_t kN = 90000;
    const size_t slack = 1u << 20;
    if (kRecord <= 16 || kRecord * kN <= 4 * (3 * kN + 1) + slack) GTEST_SKIP();
    // 4 * (3n + 1 + pad) + slack reaches n records and falls short of n + 1.
    const size_t pad = (kRecord * kN - slack + 3) / 4 - (3 * kN + 1);
    auto answer = [pad](size_t n) {
        std::string out = "[" + std::string(pad, ' ');
        for (size_t i = 0; i < n; i++)
            out += i ? ",{}" : "{}";
        return out + "]";
    };
    hold_two_rows();
    t.reply(200, answer(kN + 1));
    const size_t limit = 4 * (3 * (kN + 1) + 1 + pad) + slack;
    ASSERT_LT(limit / kRecord, kN + 1);
    EXPECT_EQ(kinofiles_get_playback_sessions("over"), KINOFILES_ERR_PARSE);
    EXPECT_EQ(kinofiles_last_error(),
              "sessions: answer too large: sessions: " + std::to_string(kN + 1) + ", " +
                  std::to_string((kN + 1) * kRecord) + " bytes needed, limit " +
                  std::to_string(limit));
    EXPECT_STREQ(kinofiles_session_id(1), "b2");

    t.reply(200, answer(kN));
    ASSERT_EQ(kinofiles_get_playback_sessions("exact"), KINOFILES_OK);
    EXPECT_EQ(kinofiles_session_count(), static_cast<int>(kN));
    EXPECT_EQ(kinofiles_session_id(static_cast<int>(kN) - 1), nullptr);
}

// Records of an answer read over many table growths keep their own texts,
// with other elements in between taking no index.
TEST_F(Sessions, ManyRecordsKeepTheirTexts) {
    constexpr int kN = 300;
    std::string body = "[";
    for (int i = 0; i < kN; i++) {
        if (i % 7 == 3) body += "[{\"id\":\"inner\"}],\"x\",";
        body += "{\"value\":\"" + std::string(i % 5 + 1, i % 2 ? '1' : '0') + "\",\"id\":\"s" +
                std::to_string(i) + "\",\"created\":\"c" + std::to_string(i) + "\"},";
    }
    body += "null]";
    t.reply(200, body);
    ASSERT_EQ(kinofiles_get_playback_sessions("many"), KINOFILES_OK);
    ASSERT_EQ(kinofiles_session_count(), kN);
    auto text = [](const char *s) { return std::string(s ? s : "(null)"); };
    for (int i = 0; i < kN; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text(kinofiles_session_id(i)), "s" + std::to_string(i));
        EXPECT_EQ(text(kinofiles_session_created(i)), "c" + std::to_string(i));
        EXPECT_EQ(text(kinofiles_session_value(i)), std::string(i % 5 + 1, i % 2 ? '1' : '0'));
    }
    EXPECT_EQ(kinofiles_session_id(kN), nullptr);
}

TEST_F(Sessions, ChecksComeBeforeAnyRequest) {
    hold_two_rows();
    kinofiles_set_io(nullptr);
    EXPECT_EQ(kinofiles_get_playback_sessions(nullptr), KINOFILES_ERR_NO_IO);
    EXPECT_STREQ(kinofiles_last_error(),
                 "no transport installed (kinofiles_use_curl / kinofiles_set_io)");
    // The cache test comes first: held ids still answer without a transport.
    EXPECT_EQ(kinofiles_get_playback_sessions("held"), KINOFILES_OK);

    t.install();
    for (const char *ids : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(kinofiles_get_playback_sessions(ids), KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(), "session ids required");
    }
    EXPECT_EQ(t.calls(), 0u);
    EXPECT_EQ(kinofiles_session_count(), 2);
}

TEST_F(Sessions, RecordsFromObjectElementsOnly) {
    t.reply(201, R"([{"id":"a","created":"c1","value":"1010","extra":[1]},)"
                 R"(7, "text", null,)"
                 R"({"Id":"b","Created":"c2","Value":"1x"},)"
                 R"({"ID":"c","VALUE":"0"},)"
                 R"({"id":5,"created":null,"value":{"v":"1"}}])");
    ASSERT_EQ(kinofiles_get_playback_sessions("ids"), KINOFILES_OK);
    EXPECT_STREQ(kinofiles_last_error(), "");
    EXPECT_EQ(kinofiles_last_http_code(), 201);
    ASSERT_EQ(kinofiles_session_count(), 4);
    struct Row {
        const char *id, *created, *value;
    } rows[] = {
        {"a", "c1", "1010"}, {"b", "c2", "1x"}, {"c", nullptr, "0"}, {nullptr, nullptr, nullptr}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        auto same = [](const char *got, const char *want) {
            if (!want) return got == nullptr;
            return got && std::string(got) == want;
        };
        EXPECT_TRUE(same(kinofiles_session_id(i), rows[i].id));
        EXPECT_TRUE(same(kinofiles_session_created(i), rows[i].created));
        EXPECT_TRUE(same(kinofiles_session_value(i), rows[i].value));
    }

    struct Bit {
        int i, k, want;
    } bits[] = {
        {0, 0, 1},   {0, 1, 0},   {0, 2, 1},          {0, 3, 0},          {0, 4, -1}, {0, -1, -1},
        {0, 99, -1}, {1, 0, 1},   {1, 1, -1},         {1, 2, -1},         {2, 0, 0},  {3, 0, -1},
        {4, 0, -1},  {-1, 0, -1}, {INT32_MAX, 0, -1}, {0, INT32_MAX, -1},
    };
    for (const Bit &b : bits)
        EXPECT_EQ(kinofiles_session_bit(b.i, b.k), b.want) << b.i << "," << b.k;
    for (int i : {-1, 4, 1000}) {
        EXPECT_EQ(kinofiles_session_id(i), nullptr);
        EXPECT_EQ(kinofiles_session_created(i), nullptr);
        EXPECT_EQ(kinofiles_session_value(i), nullptr);
    }
}

TEST_F(Sessions, NeutralValuesWithoutATable) {
    EXPECT_EQ(kinofiles_session_count(), 0);
    EXPECT_EQ(kinofiles_session_id(0), nullptr);
    EXPECT_EQ(kinofiles_session_bit(0, 0), -1);

    hold_two_rows();
    kinofiles_sessions_free();
    EXPECT_EQ(kinofiles_session_count(), 0);
    EXPECT_EQ(kinofiles_session_id(0), nullptr);
    EXPECT_EQ(kinofiles_session_value(0), nullptr);
    EXPECT_EQ(kinofiles_session_bit(0, 0), -1);
    // The key, time and time-to-live survive the free routine.
    EXPECT_STREQ(g_sf.sess.key, "sess|held");
    EXPECT_NE(g_sf.sess.head.at, 0);
    EXPECT_EQ(g_sf.sess.head.ttl, KINOFILES_SESS_TTL);
    // And the freed table is no longer an answer.
    t.reply(200, "[]");
    EXPECT_EQ(kinofiles_get_playback_sessions("held"), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 1u);
}

TEST_F(Sessions, SameIdsWithinTheTimeToLiveMakeOneRequest) {
    t.reply(200, "[]");  // an empty answer is cached like any other
    ASSERT_EQ(kinofiles_get_playback_sessions("a,b"), KINOFILES_OK);
    EXPECT_EQ(g_sf.sess.head.ttl, KINOFILES_SESS_TTL);
    EXPECT_EQ(kinofiles_last_http_code(), 200);

    kinofiles_set_err("earlier");
    ASSERT_EQ(kinofiles_get_playback_sessions("a,b"), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_STREQ(kinofiles_last_error(), "");
    EXPECT_EQ(kinofiles_last_http_code(), 0);

    // Other ids, even a prefix of the held ones, are fetched.
    for (const char *ids : {"a", "a,b,c", "A,B"})
        ASSERT_EQ(kinofiles_get_playback_sessions(ids), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 4u);
}

TEST_F(Sessions, ExpiredTableIsFetchedAgain) {
    g_sf.sess.head.ttl = 300;  // a time-to-live set before the first fill is kept
    t.reply(200, kTwoRows);
    ASSERT_EQ(kinofiles_get_playback_sessions("ids"), KINOFILES_OK);
    EXPECT_EQ(g_sf.sess.head.ttl, 300);

    g_sf.sess.head.at = time(nullptr) - 300;  // still fresh at the limit
    ASSERT_EQ(kinofiles_get_playback_sessions("ids"), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 1u);

    g_sf.sess.head.at = time(nullptr) - 302;
    t.clear();
    t.reply(500, "");
    EXPECT_EQ(kinofiles_get_playback_sessions("ids"), KINOFILES_ERR_HTTP);
    EXPECT_EQ(t.calls(), 1u);
    // The expired rows stay readable after the failed refetch.
    EXPECT_EQ(kinofiles_session_count(), 2);
}

TEST_F(Sessions, IdsTextsNeverShareAnAnswer) {
    // The key buffer holds "sess|" and 506 characters of ids.
    const std::string stem(506, 'k');
    const std::string fits = stem;
    const std::string long_a = stem + "-first";
    const std::string long_b = stem + "-second";
    auto answer_for = [](const std::string &tag) { return "[{\"id\":\"" + tag + "\"}]"; };

    struct Step {
        const std::string *ids;
        const char *answer;  // the row id answered, or NULL when no request must be made
    } steps[] = {
        {&long_a, "A"},    // too long for the key: fetched
        {&long_b, "B"},    // agrees with long_a in its key's first 506 characters: fetched
        {&long_b, "B2"},   // a text too long for the key never answers from the cache
        {&fits, "F"},      // equals the cut key of the long texts: fetched
        {&fits, nullptr},  // a text that just fits is cached as usual
        {&long_a, "A2"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.answer ? s.answer : "hit");
        t.clear();
        if (s.answer) t.reply(200, answer_for(s.answer));
        ASSERT_EQ(kinofiles_get_playback_sessions(s.ids->c_str()), KINOFILES_OK);
        EXPECT_EQ(t.calls(), s.answer ? 1u : 0u);
        if (s.answer) {
            EXPECT_EQ(t.last().body, *s.ids);  // the ids are sent whole
            EXPECT_STREQ(kinofiles_session_id(0), s.answer);
        } else {
            EXPECT_STREQ(kinofiles_session_id(0), "F");
        }
    }
}

TEST_F(Sessions, RowsFromTheCorpusBackend) {
    kinofiles_fake_corpus(KINOFILES_CORPUS_DIR);
    kinofiles_use_fake();
    ASSERT_EQ(kinofiles_get_playback_sessions("a3f1c9e27b5d4086"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_session_count(), 4);
    EXPECT_STREQ(kinofiles_session_id(0), "a3f1c9e27b5d4086");
    EXPECT_STREQ(kinofiles_session_created(2), "2024-12-03T22:18:40Z");
    EXPECT_EQ(kinofiles_session_bit(3, 21), 0);
    EXPECT_EQ(kinofiles_session_bit(3, 22), 1);
    EXPECT_EQ(kinofiles_session_bit(3, 24), -1);
    EXPECT_STREQ(kinofiles_fake_last_url(), "POST http://backend.test/api/AAA/GetPlaybackSessions");
    kinofiles_fake_reset();
}

}  // namespace
