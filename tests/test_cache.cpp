// The cache controls: times-to-live, clearing, invalidation by selector and
// key, and the freshness query, over answers of all three cached families.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <functional>
#include <string>

#include "test_transport.h"

using kftest::TestTransport;

namespace {

constexpr char kFilesKey[] = "files|tt0944947|-1|-1";
constexpr char kKvKind[] = "prog|ORB_Position_u1_0_tt0944947";
constexpr char kSessKey[] = "sess|s1";

constexpr char kFileAnswer[] = R"([{"key":"f1","imdbId":"tt0944947"}])";
constexpr char kProgressAnswer[] =
    R"([{"key":"ORB_Position_u1_0_tt0944947_1_2_777","value":"0.25","p0":"ORB",)"
    R"("p1":"Position","p2":"u1","p3":"0","p4":"tt0944947","p5":"1","p6":"2","p7":"777"}])";
constexpr char kSessionAnswer[] = R"([{"id":"s1","value":"1"}])";

int get_files() {
    return kinofiles_get_by_imdb("tt0944947", -1, -1);
}
int get_progress() {
    return kinofiles_get_progress("u1", 0, "tt0944947");
}
int get_sessions() {
    return kinofiles_get_playback_sessions("s1");
}

class Cache : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        t.install();
    }
    void TearDown() override { kftest::reset_library(); }

    // One answer held by each family.
    void fill_all() {
        t.clear();
        t.reply(200, kFileAnswer);
        t.reply(200, kProgressAnswer);
        t.reply(200, kSessionAnswer);
        ASSERT_EQ(get_files(), KINOFILES_OK) << kinofiles_last_error();
        ASSERT_EQ(get_progress(), KINOFILES_OK) << kinofiles_last_error();
        ASSERT_EQ(get_sessions(), KINOFILES_OK) << kinofiles_last_error();
        ASSERT_STREQ(g_sf.files.key, kFilesKey);
        ASSERT_STREQ(g_sf.kv.kind, kKvKind);
        ASSERT_STREQ(g_sf.sess.key, kSessKey);
        t.clear();
    }

    // Which families hold a table, as their count accessors tell.
    static std::string held() {
        std::string out;
        if (kinofiles_count() > 0) out += "files ";
        if (kinofiles_progress_count() > 0) out += "kv ";
        if (kinofiles_session_count() > 0) out += "sessions ";
        return out;
    }

    static int has(const char *what, const char *key = nullptr) {
        int h = -1;
        EXPECT_EQ(kinofiles_cache_has(what, key, &h), KINOFILES_OK) << what;
        return h;
    }

    TestTransport t;
};

TEST_F(Cache, SetTtlTakesOnlyPositiveValues) {
    struct Step {
        int files, kv, sessions;
        int want_files, want_kv, want_sessions;
    } steps[] = {
        {0, 0, 0, 0, 0, 0},       {10, -1, 0, 10, 0, 0},
        {-5, 20, 30, 10, 20, 30}, {INT_MAX, 1, INT_MIN, INT_MAX, 1, 30},
        {5, 7, 9, 5, 7, 9},
    };
    for (const Step &s : steps) {
        kinofiles_cache_set_ttl(s.files, s.kv, s.sessions);
        EXPECT_EQ(g_sf.files.head.ttl, s.want_files);
        EXPECT_EQ(g_sf.kv.head.ttl, s.want_kv);
        EXPECT_EQ(g_sf.sess.head.ttl, s.want_sessions);
    }
    // Values set before the first fill are kept by it instead of the defaults.
    fill_all();
    EXPECT_EQ(g_sf.files.head.ttl, 5);
    EXPECT_EQ(g_sf.kv.head.ttl, 7);
    EXPECT_EQ(g_sf.sess.head.ttl, 9);
}

TEST_F(Cache, DefaultTtlsWithoutSetting) {
    fill_all();
    EXPECT_EQ(g_sf.files.head.ttl, KINOFILES_FILES_TTL);
    EXPECT_EQ(g_sf.kv.head.ttl, KINOFILES_KV_TTL);
    EXPECT_EQ(g_sf.sess.head.ttl, KINOFILES_SESS_TTL);
}

TEST_F(Cache, NewTtlAppliesToHeldAnswersAtTheirNextTest) {
    fill_all();
    const time_t ten_ago = time(nullptr) - 10;
    g_sf.files.head.at = g_sf.kv.head.at = g_sf.sess.head.at = ten_ago;
    EXPECT_EQ(has("files"), 1);
    EXPECT_EQ(has("kv"), 1);
    EXPECT_EQ(has("sessions"), 1);

    kinofiles_cache_set_ttl(5, 0, 5);
    // Nothing freed, nothing refilled...
    EXPECT_EQ(held(), "files kv sessions ");
    EXPECT_EQ(g_sf.files.head.at, ten_ago);
    // ...but the files and sessions are stale now, and the getters fetch again.
    EXPECT_EQ(has("files"), 0);
    EXPECT_EQ(has("kv"), 1);
    EXPECT_EQ(has("sessions"), 0);
    t.reply(200, kFileAnswer);
    ASSERT_EQ(get_files(), KINOFILES_OK);
    ASSERT_EQ(get_progress(), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_EQ(g_sf.files.head.ttl, 5);
}

TEST_F(Cache, SelectorsAreExactAndCaseSensitive) {
    fill_all();
    const char *unknown[] = {nullptr, "",        "FILES",    "Files", "files ", " kv",   "KV",
                             "kv*",   "session", "Sessions", "all",   "**",     "files|"};
    for (const char *what : unknown) {
        SCOPED_TRACE(what ? what : "(null)");
        kinofiles_set_err("kept");
        g_sf.http_code = 418;
        int h = 7;
        EXPECT_EQ(kinofiles_cache_has(what, nullptr, &h), KINOFILES_ERR_INVALID_ARG);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(kinofiles_cache_has(what, "any", nullptr), KINOFILES_ERR_INVALID_ARG);
        EXPECT_EQ(kinofiles_cache_invalidate(what, nullptr), KINOFILES_ERR_INVALID_ARG);
        EXPECT_EQ(kinofiles_cache_invalidate(what, kFilesKey), KINOFILES_ERR_INVALID_ARG);
        // No message, no status, and every table held as it was.
        EXPECT_STREQ(kinofiles_last_error(), "kept");
        EXPECT_EQ(kinofiles_last_http_code(), 418);
        EXPECT_EQ(held(), "files kv sessions ");
    }

    const char *known[] = {"files", "kv", "sessions", "*"};
    for (const char *what : known) {
        kinofiles_set_err("kept");
        g_sf.http_code = 418;
        int h = 7;
        EXPECT_EQ(kinofiles_cache_has(what, nullptr, &h), KINOFILES_OK) << what;
        EXPECT_EQ(h, 1) << what;
        EXPECT_EQ(kinofiles_cache_has(what, nullptr, nullptr), KINOFILES_OK) << what;
        EXPECT_EQ(kinofiles_cache_invalidate(what, "matches nothing"), KINOFILES_OK) << what;
        EXPECT_STREQ(kinofiles_last_error(), "kept");
        EXPECT_EQ(kinofiles_last_http_code(), 418);
    }
}

TEST_F(Cache, HasTellsFreshnessPerFamilyAndAnyAnswerForAll) {
    for (const char *what : {"files", "kv", "sessions", "*"})
        EXPECT_EQ(has(what), 0) << what;

    fill_all();
    // The key is accepted and plays no part.
    for (const char *key : {static_cast<const char *>(nullptr), "", kFilesKey, "other"}) {
        EXPECT_EQ(has("files", key), 1);
        EXPECT_EQ(has("kv", key), 1);
        EXPECT_EQ(has("sessions", key), 1);
        EXPECT_EQ(has("*", key), 1);
    }

    struct Step {
        time_t *at;
        const int *ttl;
        const char *what;
    } steps[] = {
        {&g_sf.files.head.at, &g_sf.files.head.ttl, "files"},
        {&g_sf.kv.head.at, &g_sf.kv.head.ttl, "kv"},
        {&g_sf.sess.head.at, &g_sf.sess.head.ttl, "sessions"},
    };
    for (const Step &s : steps) {
        *s.at = time(nullptr) - *s.ttl;  // fresh at the limit
        EXPECT_EQ(has(s.what), 1) << s.what;
        *s.at = time(nullptr) - *s.ttl - 2;
        EXPECT_EQ(has(s.what), 0) << s.what;
        // Expired but still held: "*" does not test freshness.
        EXPECT_EQ(has("*"), 1) << s.what;
    }
    EXPECT_EQ(held(), "files kv sessions ");

    kinofiles_cache_invalidate("files", nullptr);
    kinofiles_cache_invalidate("kv", nullptr);
    EXPECT_EQ(has("*"), 1);
    kinofiles_cache_invalidate("sessions", nullptr);
    EXPECT_EQ(has("*"), 0);
}

TEST_F(Cache, InvalidationFreesOneFamilyWhenItsKeyMatches) {
    struct Family {
        const char *what;
        const char *held_key;
        const char *freed;  // what held() reports once it is freed
        std::function<int()> refetch;
        const char *answer;
    } families[] = {
        {"files", kFilesKey, "kv sessions ", get_files, kFileAnswer},
        {"kv", kKvKind, "files sessions ", get_progress, kProgressAnswer},
        {"sessions", kSessKey, "files kv ", get_sessions, kSessionAnswer},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.what);
        for (const char *key : {f.held_key, "", static_cast<const char *>(nullptr)}) {
            fill_all();
            // Keys that are not the held one, including the other families',
            // free nothing.
            for (const char *other :
                 {"nothing", kFilesKey, kKvKind, kSessKey, "files|tt0944947|-1|-"}) {
                if (strcmp(other, f.held_key) == 0) continue;
                EXPECT_EQ(kinofiles_cache_invalidate(f.what, other), KINOFILES_OK);
                EXPECT_EQ(held(), "files kv sessions ") << other;
            }
            EXPECT_EQ(kinofiles_cache_invalidate(f.what, key), KINOFILES_OK);
            EXPECT_EQ(held(), f.freed);
            EXPECT_EQ(has(f.what), 0);
            // The stored keys stay, so the same invalidation again is harmless.
            EXPECT_STREQ(g_sf.files.key, kFilesKey);
            EXPECT_STREQ(g_sf.kv.kind, kKvKind);
            EXPECT_STREQ(g_sf.sess.key, kSessKey);
            EXPECT_EQ(kinofiles_cache_invalidate(f.what, f.held_key), KINOFILES_OK);
            EXPECT_EQ(held(), f.freed);

            // The next getter of the freed family asks the back end again.
            t.clear();
            t.reply(200, f.answer);
            ASSERT_EQ(f.refetch(), KINOFILES_OK);
            EXPECT_EQ(t.calls(), 1u);
            EXPECT_EQ(held(), "files kv sessions ");
        }
    }
}

TEST_F(Cache, InvalidatingKvEmptiesEveryKeyValueTable) {
    fill_all();
    ASSERT_EQ(kinofiles_cache_invalidate("kv", nullptr), KINOFILES_OK);
    EXPECT_EQ(g_sf.kv.head.valid, 0);
    EXPECT_EQ(g_sf.kv.n_rows, 0u);
    EXPECT_EQ(kinofiles_playlist_count(), 0);
    EXPECT_EQ(kinofiles_progress_count(), 0);
    EXPECT_EQ(kinofiles_sub_count(), 0);
    EXPECT_EQ(kinofiles_sessionix_count(), 0);
    EXPECT_EQ(kinofiles_storage_count(), 0);
    EXPECT_EQ(kinofiles_progress_key(0), nullptr);
    EXPECT_EQ(held(), "files sessions ");
}

TEST_F(Cache, KeysLookupIsInvalidatedByItsCountKey) {
    fill_all();
    const char *keys[] = {"k1", "k2", "k3"};
    t.reply(200, R"([{"key":"k1"},{"key":"k2"},{"key":"k3"}])");
    ASSERT_EQ(kinofiles_get_by_keys(keys, 3), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_STREQ(g_sf.files.key, "keys|3");

    EXPECT_EQ(kinofiles_cache_invalidate("files", "keys|2"), KINOFILES_OK);
    EXPECT_EQ(kinofiles_count(), 3);
    EXPECT_EQ(kinofiles_cache_invalidate("files", "keys|3"), KINOFILES_OK);
    EXPECT_EQ(held(), "kv sessions ");
}

TEST_F(Cache, ClearAndStarFreeEverything) {
    const std::function<void()> ways[] = {
        [] { kinofiles_cache_clear(); },
        [] { EXPECT_EQ(kinofiles_cache_invalidate("*", nullptr), KINOFILES_OK); },
        [] { EXPECT_EQ(kinofiles_cache_invalidate("*", "ignored"), KINOFILES_OK); },
    };
    for (const auto &free_everything : ways) {
        fill_all();
        kinofiles_set_err("kept");
        free_everything();
        EXPECT_STREQ(kinofiles_last_error(), "kept");
        EXPECT_EQ(held(), "");
        EXPECT_EQ(kinofiles_count(), 0);
        EXPECT_EQ(kinofiles_progress_count(), 0);
        EXPECT_EQ(kinofiles_session_count(), 0);
        EXPECT_EQ(kinofiles_session_id(0), nullptr);
        EXPECT_EQ(has("*"), 0);

        // Each family's next getter sends a request, even for the keys held before.
        t.reply(200, kFileAnswer);
        t.reply(200, kProgressAnswer);
        t.reply(200, kSessionAnswer);
        ASSERT_EQ(get_files(), KINOFILES_OK);
        ASSERT_EQ(get_progress(), KINOFILES_OK);
        ASSERT_EQ(get_sessions(), KINOFILES_OK);
        EXPECT_EQ(t.calls(), 3u);
    }
    // Freeing what is already free is harmless.
    kinofiles_cache_clear();
    kinofiles_cache_clear();
    EXPECT_EQ(held(), "");
}

TEST_F(Cache, SessionsHeldForIdsTooLongForTheKeyAreFreedOnlyWithoutAKey) {
    const std::string ids(600, 'i');
    t.reply(200, kSessionAnswer);
    ASSERT_EQ(kinofiles_get_playback_sessions(ids.c_str()), KINOFILES_OK);
    // The whole key is not stored, so no key text can name that answer.
    EXPECT_EQ(kinofiles_cache_invalidate("sessions", ("sess|" + ids).c_str()), KINOFILES_OK);
    EXPECT_EQ(kinofiles_cache_invalidate("sessions", ("sess|" + ids.substr(0, 506)).c_str()),
              KINOFILES_OK);
    EXPECT_EQ(kinofiles_session_count(), 1);
    EXPECT_EQ(kinofiles_cache_invalidate("sessions", nullptr), KINOFILES_OK);
    EXPECT_EQ(kinofiles_session_count(), 0);
}

// The keys the public header names for kinofiles_cache_invalidate, each
// filled through the corpus backend: a key one character longer selects
// nothing, the key itself frees the answer.
TEST_F(Cache, EveryDocumentedKeySelectsItsAnswer) {
    const struct {
        const char *what;
        const char *key;
        std::function<int()> fill;
    } cases[] = {
        {"files", "files|tt0944947|1|1", [] { return kinofiles_get_by_imdb("tt0944947", 1, 1); }},
        {"files", "files|tt0111161|-1|-1",
         [] { return kinofiles_get_by_imdb("tt0111161", -1, -7); }},
        {"files", "keys|2",
         [] {
             const char *keys[] = {"k1", "k2"};
             return kinofiles_get_by_keys(keys, 2);
         }},
        {"kv", "plays|Series", [] { return kinofiles_get_playlists("u1001", 0, "Series"); }},
        {"kv", "prog|ORB_Position_u1001_0_tt0944947",
         [] { return kinofiles_get_progress("u1001", 0, "tt0944947"); }},
        {"kv", "subs|tt0944947|1|1",
         [] { return kinofiles_get_external_subtitles("tt0944947", 1, 1); }},
        {"kv", "sessix|QUORVEL_PlaybackSession",
         [] { return kinofiles_get_session_index(nullptr); }},
        {"kv", "sessix|QUORVEL_PlaybackSession_u1001",
         [] { return kinofiles_get_session_index("u1001"); }},
        {"kv", "storages", [] { return kinofiles_get_storages(); }},
        {"sessions", "sess|a,b", [] { return kinofiles_get_playback_sessions("a,b"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        kftest::reset_library();
        kinofiles_fake_corpus(KINOFILES_CORPUS_DIR);
        kinofiles_use_fake();
        const int rc = c.fill();
        // The corpus answers a lookup by keys with 405; the key is then set by hand
        // below, through a transport of the tests.
        if (strcmp(c.key, "keys|2") == 0) {
            ASSERT_NE(rc, KINOFILES_OK);
            t.clear();
            t.reply(200, R"([{"key":"k1"},{"key":"k2"}])");
            t.install();
            ASSERT_EQ(c.fill(), KINOFILES_OK) << kinofiles_last_error();
        } else {
            ASSERT_EQ(rc, KINOFILES_OK) << kinofiles_last_error();
        }
        ASSERT_EQ(has(c.what), 1);
        const std::string longer = std::string(c.key) + "x";
        EXPECT_EQ(kinofiles_cache_invalidate(c.what, longer.c_str()), KINOFILES_OK);
        EXPECT_EQ(has(c.what), 1);
        EXPECT_EQ(kinofiles_cache_invalidate(c.what, c.key), KINOFILES_OK);
        EXPECT_EQ(has(c.what), 0);
    }
}

// A transport whose callback calls back into the library once, in the middle
// of the request, before the scripted transport answers it.
class Reentering {
  public:
    explicit Reentering(TestTransport *inner) : inner_(inner) {
        rec_ = *inner->http();
        rec_.ctx = this;
        rec_.request = &Reentering::request;
        rec_.free_buf = &Reentering::free_buf;
    }
    void install(std::function<void()> during) {
        during_ = std::move(during);
        kinofiles_set_io(quorvel_io_over_http(&rec_, nullptr));
    }

  private:
    static int request(void *ctx, const quorvel_http_request *rq, long *code, char **err) {
        Reentering *r = static_cast<Reentering *>(ctx);
        if (std::function<void()> during = std::move(r->during_)) {
            r->during_ = nullptr;
            during();
        }
        const quorvel_http *h = r->inner_->http();
        return h->request(h->ctx, rq, code, err);
    }
    static void free_buf(void *ctx, void *p) {
        const quorvel_http *h = static_cast<Reentering *>(ctx)->inner_->http();
        h->free_buf(h->ctx, p);
    }
    TestTransport *inner_;
    quorvel_http rec_{};
    std::function<void()> during_;
};

// A callback that shuts the library down, or runs a getter of the same family,
// while a getter waits for its answer: that getter installs nothing once its
// request returns, and says why.
TEST_F(Cache, GetterReenteredDuringItsRequestInstallsNothing) {
    // The first key (or id) of the table a family holds, "none" without one.
    auto first = [](const char *text) { return std::string(text ? text : "none"); };
    struct Reentered {
        const char *name;
        std::function<int()> get;
        const char *answer;  // the one the outer call receives
        const char *inner;   // the one a getter run by the callback installs
        const char *inner_key;
        std::function<std::string()> held;
    } families[] = {
        {"files", get_files, R"([{"key":"outer"}])", R"([{"key":"inner"}])", "inner",
         [&] { return first(kinofiles_key(0)); }},
        {"kv", get_progress, R"([{"key":"ORB_Position_u1_0_tt0944947_1_1_1","value":"0.5"}])",
         R"([{"key":"ORB_Position_u1_0_tt0944947_2_2_2","value":"0.5"}])",
         "ORB_Position_u1_0_tt0944947_2_2_2", [&] { return first(kinofiles_progress_key(0)); }},
        {"sessions", get_sessions, R"([{"id":"outer"}])", R"([{"id":"inner"}])", "inner",
         [&] { return first(kinofiles_session_id(0)); }},
    };
    constexpr char kMessage[] =
        "transport: the library was shut down or re-entered during the request";
    for (const Reentered &f : families) {
        SCOPED_TRACE(f.name);
        Reentering r(&t);

        // Shut down while the request runs: the tables stay freed.
        kftest::reset_library();
        t.clear();
        t.reply(200, f.answer);
        r.install([] { kinofiles_shutdown(); });
        EXPECT_EQ(f.get(), KINOFILES_ERR_TRANSPORT);
        EXPECT_STREQ(kinofiles_last_error(), kMessage);
        EXPECT_EQ(held(), "");
        EXPECT_EQ(g_sf.have_http, 0);

        // The same getter run by the callback: its table stays.
        kftest::reset_library();
        t.clear();
        t.reply(200, f.inner);
        t.reply(200, f.answer);
        int inner_rc = -1;
        r.install([&] { inner_rc = f.get(); });
        EXPECT_EQ(f.get(), KINOFILES_ERR_TRANSPORT);
        EXPECT_STREQ(kinofiles_last_error(), kMessage);
        EXPECT_EQ(inner_rc, KINOFILES_OK);
        EXPECT_EQ(t.calls(), 2u);
        EXPECT_EQ(f.held(), f.inner_key);

        // Without re-entry the same answer is installed.
        t.clear();
        t.reply(200, f.answer);
        r.install(nullptr);
        kinofiles_cache_clear();
        EXPECT_EQ(f.get(), KINOFILES_OK);
        EXPECT_NE(f.held(), "none");
        EXPECT_NE(f.held(), f.inner_key);
    }
}

}  // namespace
