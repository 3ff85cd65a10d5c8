// The allocation-failure sweep: every scenario runs once to count the
// allocations of one successful call (N), then N more times, failing
// allocation 1, 2, ... N in turn. Each run must end without a crash, with
// success or a documented failure, with nothing leaked (LeakSanitizer, in the
// sanitizer build), and with the table that an earlier successful call of the
// same family left still readable with the same values.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alloc/snapshot.h"
#include "test_fixture.h"
#include "test_transport.h"

#include "alloc/sweep.h"

namespace {

using kfsweep::Counter;
using kfsweep::g_alloc;
using kfsweep::Scenario;
using kfsweep::starts_with;
using kfsweep::sweep;
using kftest::fixture;
using kftest::kBase;
using kftest::TestTransport;

// ---- the library's getters --------------------------------------------------

// A getter over a transport, with a table filled before it. A run ends in
// success with the table of a clean run, or in 8 ("oom...") or 1 (the request
// helper's memory rule) with the earlier table as it was.
class Getter {
  public:
    Getter(std::function<void()> fill, std::function<int()> call, std::function<std::string()> snap)
        : fill_(std::move(fill)), call_(std::move(call)), snap_(std::move(snap)) {}

    Scenario scenario() {
        Scenario s;
        s.setup = [this] {
            kftest::reset_library();
            kinofiles_set_host(kBase);
            fill_();
            before_ = snap_();
        };
        s.call = call_;
        s.check = [this](int rc, bool hit, const std::string &why) {
            const std::string now = snap_();
            if (!hit) {
                ASSERT_EQ(rc, KINOFILES_OK) << why << ": " << kinofiles_last_error();
                answer_ = now;
                return;
            }
            if (rc == KINOFILES_OK) {
                EXPECT_STREQ(kinofiles_last_error(), "") << why;
                EXPECT_EQ(now, answer_) << why << ": a success with another answer";
                return;
            }
            if (rc == KINOFILES_ERR_OOM) {
                EXPECT_TRUE(starts_with(kinofiles_last_error(), "oom"))
                    << why << ": " << kinofiles_last_error();
            } else {
                EXPECT_EQ(rc, KINOFILES_ERR_TRANSPORT) << why << ": " << kinofiles_last_error();
                EXPECT_TRUE(starts_with(kinofiles_last_error(), transport_msg))
                    << why << ": " << kinofiles_last_error();
            }
            EXPECT_EQ(now, before_) << why << ": the earlier table changed";
        };
        s.teardown = [] { kftest::reset_library(); };
        return s;
    }

    // What a request failure says: the request helper's memory rule over the
    // test transport; the corpus backend also reports a fixture it could not
    // read into memory, as missing.
    const char *transport_msg = "transport: oom";

  private:
    std::function<void()> fill_;
    std::function<int()> call_;
    std::function<std::string()> snap_;
    std::string before_;
    std::string answer_;
};

class Sweep : public ::testing::Test {
  protected:
    void SetUp() override { kftest::reset_library(); }
    void TearDown() override {
        kftest::reset_library();
        quorvel_fake_reset();
    }

    // The test transport answers the earlier call with `first`, then every
    // later one with `then`: in chunks of 700 bytes after two header lines, so
    // that headers and body grow their buffers more than once.
    void script(const std::string &first, const std::string &then) { script({first, then}); }
    // The same for a list of answers, in order (the last one repeats).
    void script(const std::vector<std::string> &bodies) {
        t.clear();
        for (const std::string &b : bodies) {
            kftest::Reply r;
            r.status = 200;
            r.body = b;
            r.chunk = 700;
            r.headers = {{"Content-Type", "application/json; charset=utf-8"},
                         {"X-Request-Id", std::string(100, 'r')}};
            t.reply(r);
        }
        t.install();
    }

    TestTransport t;
};

TEST_F(Sweep, FilesByImdb) {
    const std::string single = fixture("getfiles.movie-single.json");
    const std::string episode = fixture("getfiles.tv-s1e1.json");
    Getter g(
        [&] {
            script(single, episode);
            ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
        },
        [] { return kinofiles_get_by_imdb("tt0944947", 1, 1); }, kfsnap::files);
    sweep("files: kinofiles_get_by_imdb", g.scenario());
}

TEST_F(Sweep, FilesByKeys) {
    const std::string single = fixture("getfiles.movie-single.json");
    const std::string multi = fixture("getfiles.movie-multi.json");
    Getter g(
        [&] {
            script(single, multi);
            ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
        },
        [] {
            const char *keys[] = {"key-1", "key \"2\"", "key-3"};
            return kinofiles_get_by_keys(keys, 3);
        },
        kfsnap::files);
    sweep("files: kinofiles_get_by_keys", g.scenario());
}

TEST_F(Sweep, FilesThroughTheCorpusBackend) {
    Getter g(
        [] {
            kinofiles_fake_corpus(KINOFILES_CORPUS_DIR);
            kinofiles_fake_mode(0);
            kinofiles_use_fake();
            ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
        },
        [] { return kinofiles_get_by_imdb("tt0944947", -1, -1); }, kfsnap::files);
    g.transport_msg = "transport: ";
    sweep("corpus backend: kinofiles_get_by_imdb", g.scenario());
}

TEST_F(Sweep, IsPlayable) {
    const std::string single = fixture("getfiles.movie-single.json");
    const std::string episode = fixture("getfiles.tv-s1e1.json");
    std::string before;
    Scenario s;
    s.setup = [&] {
        kinofiles_set_host(kBase);
        script(single, episode);
        ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
        before = kfsnap::files();
    };
    s.call = [] { return kinofiles_is_playable_se("tt0944947", 1, 1); };
    s.check = [&](int rc, bool hit, const std::string &why) {
        if (!hit || rc == 1) {
            EXPECT_EQ(rc, 1) << why << ": " << kinofiles_last_error();
            return;
        }
        // -1 stands for a failed request, 8 for memory; the table stays.
        EXPECT_TRUE(rc == -1 || rc == KINOFILES_ERR_OOM) << why << ": " << rc;
        EXPECT_NE(kinofiles_last_error()[0], '\0') << why;
        EXPECT_EQ(kfsnap::files(), before) << why;
    };
    s.teardown = [] { kftest::reset_library(); };
    sweep("files: kinofiles_is_playable_se", s);
}

TEST_F(Sweep, FileJson) {
    const std::string multi = fixture("getfiles.movie-multi.json");
    std::string before;
    std::vector<std::string> texts;
    Scenario s;
    s.setup = [&] {
        kinofiles_set_host(kBase);
        script(multi, multi);
        ASSERT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_OK);
        before = kfsnap::files();
        texts.clear();
    };
    // Every file's text, in turn: 0 when all came back, 8 when one was NULL.
    s.call = [&] {
        int rc = KINOFILES_OK;
        for (int i = 0; i < kinofiles_count(); i++) {
            const char *j = kinofiles_file_json(i);
            texts.push_back(j ? j : "");
            if (!j) rc = KINOFILES_ERR_OOM;
        }
        return rc;
    };
    s.check = [&](int rc, bool hit, const std::string &why) {
        EXPECT_EQ(kfsnap::files(), before) << why;
        ASSERT_EQ(static_cast<int>(texts.size()), kinofiles_count()) << why;
        for (size_t i = 0; i < texts.size(); i++) {
            // Each text is either whole or absent.
            if (!texts[i].empty()) {
                EXPECT_EQ(texts[i], kinofiles_file_json(static_cast<int>(i)));
            }
        }
        if (!hit) {
            EXPECT_EQ(rc, KINOFILES_OK) << why;
        }
    };
    s.teardown = [] { kftest::reset_library(); };
    sweep("files: kinofiles_file_json", s);
}

// The request helpers on their own: a GET, and a POST with a content type.
TEST_F(Sweep, RequestHelpers) {
    const std::string body = fixture("getfiles.movie-multi.json");
    for (const bool post : {false, true}) {
        unsigned char *out = nullptr;
        size_t len = 0;
        long code = 0;
        char err[256];
        Scenario s;
        s.setup = [&] {
            script({body});
            out = nullptr;
            err[0] = '\0';
        };
        s.call = [&] {
            return post
                       ? kinofiles_http_post("https://h.test/p", "[1]", 3, "application/json", &out,
                                             &len, &code, err, sizeof err)
                       : kinofiles_http_get("https://h.test/g", &out, &len, &code, err, sizeof err);
        };
        s.check = [&](int rc, bool hit, const std::string &why) {
            if (rc == 0) {
                ASSERT_NE(out, nullptr) << why;
                EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), body) << why;
                EXPECT_EQ(code, 200) << why;
                return;
            }
            EXPECT_TRUE(hit) << why;
            EXPECT_EQ(rc, -1) << why;
            EXPECT_EQ(out, nullptr) << why;
            EXPECT_EQ(strncmp(err, "oom: ", 5), 0) << why << ": " << err;
        };
        s.teardown = [&] { free(out); };
        sweep(post ? "request helpers: kinofiles_http_post" : "request helpers: kinofiles_http_get",
              s);
    }
}

// A byte range through the scripted fake: a refused allocation leaves the
// range failed, or answered (possibly without body, as the fake answers when
// it cannot copy its file), never a crash or a leak.
TEST_F(Sweep, ByteRange) {
    const std::string file(4000, 'f');
    quorvel_collect c;
    long status = 0;
    char *err = nullptr;
    Scenario s;
    s.setup = [&] {
        quorvel_fake_reset();
        ASSERT_EQ(
            quorvel_fake_file("http://f/file", reinterpret_cast<const unsigned char *>(file.data()),
                              file.size(), 1),
            0);
        quorvel_collect_init(&c, 0);
        err = nullptr;
    };
    s.call = [&] {
        return quorvel_http_range(quorvel_http_fake(), "http://f/file", 1000, 2999, &c, &status,
                                  &err);
    };
    s.check = [&](int rc, bool hit, const std::string &why) {
        EXPECT_EQ(rc, 0) << why;
        EXPECT_EQ(status, 206) << why;
        const std::string got(c.body.p ? reinterpret_cast<char *>(c.body.p) : "", c.body.n);
        if (!hit) {
            EXPECT_EQ(got, file.substr(1000, 2000)) << why;
            EXPECT_STREQ(quorvel_hdrs_get(&c.hdrs, "Content-Range"), "bytes 1000-2999/4000") << why;
        }
        EXPECT_EQ(file.compare(1000, got.size(), got), 0) << why;
    };
    s.teardown = [&] {
        quorvel_collect_free(&c);
        free(err);
        quorvel_fake_reset();
    };
    sweep("byte range: quorvel_http_range", s);
}

// A header the collector cannot store for want of memory makes the transport
// stop before the body: the request fails instead of passing for an answer
// without body.
TEST_F(Sweep, HeaderLostForMemoryFailsTheRequest) {
    kftest::Reply r;
    r.body = "[{}]";
    r.headers = {{"Content-Type", "application/json"}};
    t.reply(r);
    t.install();
    unsigned char *body = nullptr;
    size_t len = 0;
    long code = 0;
    char err[256] = "";
    g_alloc = Counter{};
    g_alloc.fail_at = 1;  // the first allocation is the header buffer's
    g_alloc.armed = true;
    const int rc = kinofiles_http_get("https://h.test/x", &body, &len, &code, err, sizeof err);
    g_alloc.armed = false;
    ASSERT_TRUE(g_alloc.failed);
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(err, "oom: response headers");
    EXPECT_EQ(body, nullptr);
    free(body);
}

// A parse that runs out of memory is told apart from a text that is not JSON.
TEST_F(Sweep, ParseOutOfMemoryIsNoBadAnswer) {
    const unsigned char text[] = "[{\"key\":\"a\"}]";
    bool oom = true;
    yyjson_doc *bad = kinofiles_parse(text, 3, &oom);
    EXPECT_EQ(bad, nullptr);
    EXPECT_FALSE(oom);
    g_alloc = Counter{};
    g_alloc.fail_at = 1;
    g_alloc.armed = true;
    yyjson_doc *doc = kinofiles_parse(text, sizeof text - 1, &oom);
    g_alloc.armed = false;
    ASSERT_TRUE(g_alloc.failed);
    EXPECT_EQ(doc, nullptr);
    EXPECT_TRUE(oom);
    yyjson_doc_free(doc);
}

// ---- key-value families, playback sessions ----------------------------------

// Each getter fills its family's table, then asks for something else; the
// snapshot holds every family, so that a failure that disturbed any table
// (or a success that left an old one) shows.
struct FamilyCase {
    const char *name;
    std::vector<std::string> fill_bodies;  // the earlier call's answers
    std::function<int()> fill;
    std::vector<std::string> call_bodies;  // the swept call's answers
    std::function<int()> call;
};

TEST_F(Sweep, KeyValueFamiliesAndSessions) {
    const std::string movies = fixture("playlists.movies.json");
    const std::string series = fixture("playlists.series.json");
    const std::string production = fixture("playlists.production.json");
    const std::string positions = fixture("position.rows.json");
    const std::string subs_got = fixture("externalsubs.tt0944947.json");
    const std::string subs_movie = fixture("externalsubs.tt0111161.json");
    const std::string index = fixture("playbacksessions.rows.json");
    const std::string auth = fixture("storages.getauth.b64.txt");
    const std::string drives = fixture("storages.onedrives.rows.json");
    const std::string items = fixture("storages.onedrivesitems.rows.json");
    const std::string sessions = fixture("playbacksessions.result.json");
    const FamilyCase cases[] = {
        {"playlists: kinofiles_get_playlists",
         {movies},
         [] { return kinofiles_get_playlists("u", 0, "Movies"); },
         {series},
         [] { return kinofiles_get_playlists("u", 0, "Series"); }},
        {"playlists: kinofiles_get_playlists (production)",
         {movies},
         [] { return kinofiles_get_playlists("u", 0, "Movies"); },
         {production},
         [] { return kinofiles_get_playlists("u", 0, "Production"); }},
        {"progress: kinofiles_get_progress",
         {positions},
         [] { return kinofiles_get_progress("u1001", 0, "tt0111161"); },
         {positions},
         [] { return kinofiles_get_progress("u1001", 0, "tt0944947"); }},
        {"subtitles: kinofiles_get_external_subtitles",
         {subs_movie},
         [] { return kinofiles_get_external_subtitles("tt0111161", -1, -1); },
         {subs_got},
         [] { return kinofiles_get_external_subtitles("tt0944947", 1, 1); }},
        {"session index: kinofiles_get_session_index",
         {index},
         [] { return kinofiles_get_session_index("u1002"); },
         {index},
         [] { return kinofiles_get_session_index("u1001"); }},
        {"storages: kinofiles_get_storages",
         {auth, items},
         [] { return kinofiles_get_storages(); },
         {auth, drives},
         [] { return kinofiles_get_storages(); }},
        {"sessions: kinofiles_get_playback_sessions",
         {sessions},
         [] { return kinofiles_get_playback_sessions("a3f1c9e27b5d4086"); },
         {sessions},
         [] { return kinofiles_get_playback_sessions("a3f1c9e27b5d4086,5d0e8b4c1f7a2936"); }},
    };
    for (const FamilyCase &c : cases) {
        std::vector<std::string> bodies = c.fill_bodies;
        bodies.insert(bodies.end(), c.call_bodies.begin(), c.call_bodies.end());
        Getter g(
            [&] {
                script(bodies);
                ASSERT_EQ(c.fill(), KINOFILES_OK) << c.name << ": " << kinofiles_last_error();
            },
            c.call, kfsnap::all);
        sweep(c.name, g.scenario());
    }
}

// The same getters answered by the corpus backend from its fixture files.
TEST_F(Sweep, CorpusBackendGetters) {
    struct Case {
        const char *name;
        std::function<int()> fill;
        std::function<int()> call;
    } cases[] = {
        {"corpus backend: kinofiles_get_playlists",
         [] { return kinofiles_get_playlists("u", 0, "Movies"); },
         [] { return kinofiles_get_playlists("u", 0, "Series"); }},
        {"corpus backend: kinofiles_get_progress",
         [] { return kinofiles_get_progress("u1001", 0, "tt0111161"); },
         [] { return kinofiles_get_progress("u1001", 0, "tt0944947"); }},
        {"corpus backend: kinofiles_get_external_subtitles",
         [] { return kinofiles_get_external_subtitles("tt0111161", -1, -1); },
         [] { return kinofiles_get_external_subtitles("tt0944947", 1, 1); }},
        {"corpus backend: kinofiles_get_session_index",
         [] { return kinofiles_get_session_index("u1002"); },
         [] { return kinofiles_get_session_index(nullptr); }},
        {"corpus backend: kinofiles_get_storages", [] { return kinofiles_get_storages(); },
         [] { return kinofiles_get_storages(); }},
        {"corpus backend: kinofiles_get_playback_sessions",
         [] { return kinofiles_get_playback_sessions("a"); },
         [] { return kinofiles_get_playback_sessions("b"); }},
    };
    for (const Case &c : cases) {
        Getter g(
            [&] {
                kinofiles_fake_corpus(KINOFILES_CORPUS_DIR);
                kinofiles_fake_mode(0);
                kinofiles_use_fake();
                ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
                ASSERT_EQ(c.fill(), KINOFILES_OK) << c.name << ": " << kinofiles_last_error();
            },
            c.call, kfsnap::all);
        g.transport_msg = "transport: ";
        sweep(c.name, g.scenario());
    }
}

// A write never touches a table, and what reaches the transport is always the
// whole request. Memory that runs out while the answer comes back fails the
// call at transport level (the write may have been done).
TEST_F(Sweep, Writes) {
    const std::string single = fixture("getfiles.movie-single.json");
    const std::string movies = fixture("playlists.movies.json");
    const std::string sessions = fixture("playbacksessions.result.json");
    struct Case {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"writes: kinofiles_save_progress",
         [] { return kinofiles_save_progress("u 1", 0, "tt1", 1, 2, 3, 1, 4); }},
        {"writes: kinofiles_update_playback_session",
         [] { return kinofiles_update_playback_session("a b", "QUJD", "12.5", "3600"); }},
        {"writes: kinofiles_download_magnet",
         [] { return kinofiles_download_magnet("u1", "magnet:?xt=1", "s", "d", "e", "t"); }},
    };
    for (const Case &c : cases) {
        std::string before, url, body;
        size_t calls = 0;
        Scenario s;
        s.setup = [&] {
            kftest::reset_library();
            kinofiles_set_host(kBase);
            script({single, movies, sessions, ""});
            ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
            ASSERT_EQ(kinofiles_get_playlists("u", 0, "Movies"), KINOFILES_OK);
            ASSERT_EQ(kinofiles_get_playback_sessions("a"), KINOFILES_OK);
            kinofiles_arm_writes(1);
            before = kfsnap::all();
            calls = t.calls();
        };
        s.call = c.call;
        s.check = [&](int rc, bool hit, const std::string &why) {
            EXPECT_EQ(kfsnap::all(), before) << why;
            const bool sent = t.calls() > calls;
            if (!hit) {
                ASSERT_EQ(rc, KINOFILES_OK) << why << ": " << kinofiles_last_error();
                ASSERT_TRUE(sent) << why;
                url = t.last().url;
                body = t.last().body;
                return;
            }
            if (sent) {
                EXPECT_EQ(t.last().url, url) << why;
                EXPECT_EQ(t.last().body, body) << why;
            }
            if (rc == KINOFILES_OK) return;
            if (rc == KINOFILES_ERR_OOM) {
                EXPECT_FALSE(sent) << why;
                EXPECT_TRUE(starts_with(kinofiles_last_error(), "oom")) << why;
            } else {
                EXPECT_EQ(rc, KINOFILES_ERR_TRANSPORT) << why << ": " << kinofiles_last_error();
                EXPECT_TRUE(starts_with(kinofiles_last_error(), "transport: oom"))
                    << why << ": " << kinofiles_last_error();
            }
        };
        s.teardown = [] { kftest::reset_library(); };
        sweep(c.name, s);
    }
}

// The cache controls and the stable hash allocate nothing: they cannot run out
// of memory, and the sweep says so with N = 0.
TEST_F(Sweep, CacheControlsAndHash) {
    const std::string single = fixture("getfiles.movie-single.json");
    const std::string movies = fixture("playlists.movies.json");
    std::string before;
    struct Case {
        const char *name;
        std::function<int()> call;
        bool clears;
    } cases[] = {
        {"cache: kinofiles_cache_set_ttl",
         [] {
             kinofiles_cache_set_ttl(10, 20, 30);
             return 0;
         },
         false},
        {"cache: kinofiles_cache_has",
         [] {
             int has = 0;
             return kinofiles_cache_has("files", nullptr, &has) + (has == 1 ? 0 : 100);
         },
         false},
        {"cache: kinofiles_cache_invalidate",
         [] { return kinofiles_cache_invalidate("*", nullptr); }, true},
        {"cache: kinofiles_cache_clear",
         [] {
             kinofiles_cache_clear();
             return 0;
         },
         true},
        {"hash: kinofiles_stable_hash",
         [] { return kinofiles_stable_hash("Game.of.Thrones.\xF0\x9F\x98\x80.srt") > 0 ? 0 : 1; },
         false},
    };
    for (const Case &c : cases) {
        Scenario s;
        s.setup = [&] {
            kftest::reset_library();
            kinofiles_set_host(kBase);
            script({single, movies});
            ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
            ASSERT_EQ(kinofiles_get_playlists("u", 0, "Movies"), KINOFILES_OK);
            before = kfsnap::all();
        };
        s.call = c.call;
        s.check = [&](int rc, bool, const std::string &why) {
            EXPECT_EQ(rc, 0) << why;
            if (!c.clears) {
                EXPECT_EQ(kfsnap::all(), before) << why;
            }
        };
        s.teardown = [] { kftest::reset_library(); };
        sweep(c.name, s, false);
    }
}

// ---- the transport library --------------------------------------------------

TEST_F(Sweep, IoAdapter) {
    const std::string body = fixture("getfiles.tv-all.json");
    for (const bool post : {false, true}) {
        Scenario s;
        const quorvel_io *io = nullptr;
        char *out = nullptr;
        char *err = nullptr;
        long code = 0;
        s.setup = [&] {
            t.clear();
            kftest::Reply r;
            r.body = body;
            r.chunk = 1000;
            t.reply(r);
            io = quorvel_io_over_http(t.http(), nullptr);
            out = err = nullptr;
        };
        s.call = [&] {
            return post ? io->http_post(io->ctx, "https://h.test/p", "a=1", nullptr, &out, &code,
                                        &err)
                        : io->http_get(io->ctx, "https://h.test/g", &out, &code, &err);
        };
        s.check = [&](int rc, bool hit, const std::string &why) {
            if (rc == 0) {
                ASSERT_NE(out, nullptr) << why;
                EXPECT_EQ(std::string(out), body) << why;
                EXPECT_EQ(code, 200) << why;
            } else {
                EXPECT_TRUE(hit) << why;
                EXPECT_EQ(rc, -1) << why;
                EXPECT_EQ(out, nullptr) << why;
                // "oom", or no message when its own copy failed as well.
                if (err) {
                    EXPECT_STREQ(err, "oom") << why;
                }
            }
        };
        s.teardown = [&] {
            io->free_buf(io->ctx, out);
            io->free_buf(io->ctx, err);
        };
        sweep(post ? "io adapter: http_post" : "io adapter: http_get", s);
    }
}

TEST_F(Sweep, Collector) {
    constexpr size_t kinofiles_body_max = KINOFILES_BODY_MAX;
    const std::string body = fixture("getfiles.tv-all.json");
    quorvel_collect c;
    std::vector<int> stops;
    Scenario s;
    s.setup = [&] {
        quorvel_collect_init(&c, kinofiles_body_max);
        stops.clear();
    };
    s.call = [&] {
        stops.push_back(quorvel_collect_header(&c, ":status", "200"));
        stops.push_back(quorvel_collect_header(&c, "Content-Type", "application/json"));
        stops.push_back(quorvel_collect_header(&c, "X-Long", std::string(300, 'x').c_str()));
        for (size_t off = 0; off < body.size(); off += 1000) {
            const quorvel_buf was = c.body;
            const std::string kept(
                reinterpret_cast<const char *>(
                    c.body.p ? c.body.p : reinterpret_cast<const unsigned char *>("")),
                c.body.n);
            const int stop = quorvel_collect_body(&c, body.data() + off,
                                                  std::min<size_t>(1000, body.size() - off));
            stops.push_back(stop);
            // A chunk refused for want of memory leaves the body as it was.
            if (stop && !c.truncated) {
                EXPECT_EQ(c.body.n, was.n);
                EXPECT_EQ(c.body.cap, was.cap);
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(
                                          c.body.p ? c.body.p
                                                   : reinterpret_cast<const unsigned char *>("")),
                                      c.body.n),
                          kept);
            }
        }
        for (int stop : stops)
            if (stop) return 1;
        return 0;
    };
    s.check = [&](int rc, bool hit, const std::string &why) {
        EXPECT_EQ(c.code, 200) << why;
        if (!hit) {
            EXPECT_EQ(rc, 0) << why;
        }
        // The bound holds and the text stays terminated, whatever was refused.
        EXPECT_LE(c.body.n, kinofiles_body_max) << why;
        if (c.body.p) {
            EXPECT_EQ(c.body.p[c.body.n], 0) << why;
        }
        if (rc == 0) {
            EXPECT_STREQ(quorvel_hdrs_get(&c.hdrs, "content-type"), "application/json") << why;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(c.body.p), c.body.n), body) << why;
        }
        // Every chunk is offered, as by a transport that goes on calling back
        // after being asked to stop: what was kept is still the start of the
        // body, never a body with a piece missing, and a header is found with
        // its own value or not at all.
        const std::string kept(c.body.p ? reinterpret_cast<const char *>(c.body.p) : "", c.body.n);
        EXPECT_EQ(body.compare(0, kept.size(), kept), 0) << why << ": kept " << kept.size();
        const char *ct = quorvel_hdrs_get(&c.hdrs, "content-type");
        if (ct) {
            EXPECT_STREQ(ct, "application/json") << why;
        }
        const char *xl = quorvel_hdrs_get(&c.hdrs, "x-long");
        if (xl) {
            EXPECT_EQ(std::string(xl), std::string(300, 'x')) << why;
        }
    };
    s.teardown = [&] { quorvel_collect_free(&c); };
    sweep("collector: headers and body", s);
}

// The scripted fake: control calls that cannot copy what they need leave every
// route as it was; a request whose answer cannot be copied goes out with an
// empty body or without its header lines.
TEST_F(Sweep, ScriptedFake) {
    const quorvel_http *h = quorvel_http_fake();
    const std::string big(5000, 'b');
    struct Got {
        int rc = -1;
        long code = 0;
        std::string body;
        std::vector<std::string> headers;
    };
    auto ask = [h](const char *method, const char *url, const char *range) {
        Got g;
        quorvel_http_request rq{};
        rq.struct_size = sizeof rq;
        rq.method = method;
        rq.url = url;
        const char *lines[1] = {range};
        if (range) {
            rq.headers = lines;
            rq.header_count = 1;
        }
        rq.on_header = [](void *u, const char *n, const char *v) {
            static_cast<Got *>(u)->headers.push_back(std::string(n) + ": " + v);
            return 0;
        };
        rq.on_body = [](void *u, const void *d, size_t n) {
            static_cast<Got *>(u)->body.append(static_cast<const char *>(d), n);
            return 0;
        };
        rq.user = &g;
        char *err = nullptr;
        g.rc = h->request(h->ctx, &rq, &g.code, &err);
        if (err) h->free_buf(h->ctx, err);
        return g;
    };
    std::vector<int> rcs;
    Got canned, file, failed;
    Scenario s;
    s.setup = [&] {
        quorvel_fake_reset();
        ASSERT_EQ(quorvel_fake_set("GET", "http://f/a", 201, "X-A: 1\n",
                                   reinterpret_cast<const unsigned char *>("old"), 3),
                  0);
        rcs.clear();
    };
    s.call = [&] {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(big.data());
        rcs.push_back(quorvel_fake_set("GET", "http://f/a", 202, "X-A: 2\nX-B: 3\n", b, 10));
        rcs.push_back(quorvel_fake_file("http://f/file", b, big.size(), 1));
        rcs.push_back(quorvel_fake_fail("GET", "http://f/fail", "down"));
        for (int i = 0; i < 20; i++) {  // past the first growth of the table
            const std::string url = "http://f/n" + std::to_string(i);
            rcs.push_back(quorvel_fake_set("GET", url.c_str(), 200, nullptr, b, 1));
        }
        canned = ask("GET", "http://f/a", nullptr);
        file = ask("GET", "http://f/file", "Range: bytes=100-199");
        failed = ask("GET", "http://f/fail", nullptr);
        for (int rc : rcs)
            if (rc != 0) return -1;
        return 0;
    };
    s.check = [&](int rc, bool hit, const std::string &why) {
        if (!hit) {
            ASSERT_EQ(rc, 0) << why;
        }
        for (int r : rcs)
            EXPECT_TRUE(r == 0 || r == -1) << why;
        // The route of /a has either its new answer or, when scripting it
        // again failed, its old one.
        ASSERT_EQ(canned.rc, 0) << why;
        if (rcs[0] == 0) {
            EXPECT_EQ(canned.code, 202) << why;
            EXPECT_TRUE(canned.body == big.substr(0, 10) || canned.body.empty()) << why;
        } else {
            EXPECT_EQ(canned.code, 201) << why;
            EXPECT_TRUE(canned.body == "old" || canned.body.empty()) << why;
        }
        ASSERT_EQ(file.rc, 0) << why;
        if (rcs[1] == 0) {
            EXPECT_EQ(file.code, 206) << why;
            EXPECT_TRUE(file.body == big.substr(100, 100) || file.body.empty()) << why;
        } else {
            EXPECT_EQ(file.code, 404) << why;
        }
        if (rcs[2] == 0) {
            EXPECT_EQ(failed.rc, -1) << why;
        } else {
            EXPECT_EQ(failed.rc, 0) << why;
            EXPECT_EQ(failed.code, 404) << why;
        }
        EXPECT_EQ(quorvel_fake_calls("GET", "http://f/a"), 1u) << why;
    };
    s.teardown = [] { quorvel_fake_reset(); };
    sweep("scripted fake: control calls and requests", s);
}

// The corpus backend on its own: a fixture that cannot be read into memory is
// refused at transport level, counted, with its message when that can be
// copied.
TEST_F(Sweep, CorpusBackend) {
    const quorvel_http *h = kinofiles_fake_backend(KINOFILES_CORPUS_DIR);
    kinofiles_fake_mode(0);
    const std::string want = fixture("getfiles.tv-all.json");
    std::string body;
    char *err = nullptr;
    long code = 0;
    long long fails = 0;
    Scenario s;
    s.setup = [&] {
        body.clear();
        err = nullptr;
        fails = kinofiles_fake_fail_count();
    };
    s.call = [&] {
        quorvel_http_request rq{};
        rq.struct_size = sizeof rq;
        rq.method = "GET";
        rq.url = "https://h.test/api/finder/getfiles?id=tt0944947";
        rq.on_body = [](void *u, const void *d, size_t n) {
            static_cast<std::string *>(u)->append(static_cast<const char *>(d), n);
            return 0;
        };
        rq.user = &body;
        return h->request(h->ctx, &rq, &code, &err);
    };
    s.check = [&](int rc, bool hit, const std::string &why) {
        if (rc == 0) {
            EXPECT_EQ(code, 200) << why;
            EXPECT_EQ(body, want) << why;
            EXPECT_EQ(kinofiles_fake_fail_count(), fails) << why;
        } else {
            EXPECT_TRUE(hit) << why;
            EXPECT_EQ(rc, -1) << why;
            EXPECT_EQ(kinofiles_fake_fail_count(), fails + 1) << why;
            if (err) {
                EXPECT_STREQ(err, "fake: getfiles fixture missing") << why;
            }
        }
    };
    s.teardown = [&] {
        if (err) h->free_buf(h->ctx, err);
        err = nullptr;
    };
    sweep("corpus backend: request", s);
}

}  // namespace
