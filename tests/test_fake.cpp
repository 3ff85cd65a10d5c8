// The offline corpus backend: its routing table, failure modes, counters and
// controls, driven through its transport record and through the library.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kinofiles_fake.h"
#include "kinofiles_http.h"

namespace {

// Exercises the offline backend in two ways: most tests call its request record directly through
// ask, and the last two install it behind the library's HTTP helpers. A test builds a URL from a
// base, sends it, and compares the Exchange that comes back with the routing table, with a canned
// failure answer, or with corpus bytes read from disk independently of the backend. Failure mode,
// counters, last URL and corpus directory are state shared by all calls, so the fixture class
// restores them around each test. Scratch directories replace the corpus where a file has to be
// absent, empty or recognisably different.
const std::string kCorpus = KINOFILES_CORPUS_DIR;
const std::string kBase = "https://api.kinofiles.invalid";

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened yields an
// empty string, the same as a file of no bytes, so a caller that needs the file to exist has to
// check for emptiness itself, as the routing test does.
std::string fixture_bytes(const std::string &dir, const char *name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What came back through the request's callbacks.
struct Got {
    // Kept in order of arrival. Comparing the list with the single name ":status" therefore proves
    // that the status line came exactly once and that no other header was sent.
    std::vector<std::string> header_names;
    std::string status_text;
    // Counted apart from the text, because an empty body alone would not tell "callback not
    // called" from "called with zero bytes". It also shows whether a body came in one piece.
    int body_calls = 0;
    std::string body;
    int answer = 0;  // what both callbacks return
};

int got_header(void *user, const char *name, const char *value) {
    Got *g = static_cast<Got *>(user);
    g->header_names.push_back(name);
    if (strcmp(name, ":status") == 0) g->status_text = value;
    return g->answer;
}

// Appends by length and not as a C string, so bytes after a NUL would be kept in the comparison
// too.
int got_body(void *user, const void *data, size_t n) {
    Got *g = static_cast<Got *>(user);
    g->body_calls++;
    g->body.append(static_cast<const char *>(data), n);
    return g->answer;
}

struct Exchange {
    // The start values 99 and -7 are results no test expects. A transport failure must write code
    // 0, so an output the backend left alone shows up as -7 and fails the comparison.
    int rc = 99;
    long code = -7;
    std::string err;
    // Set when the backend handed back a message pointer, which keeps a null message distinct from
    // an empty one.
    bool err_set = false;
    Got got;
};

// One request straight through the backend's transport record.
Exchange ask(const char *method, const char *url, int answer = 0) {
    // A null directory returns the same transport record and leaves the corpus directory as it is.
    // The tests with a scratch directory depend on this, since they choose the directory first and
    // then call ask.
    const quorvel_http *h = kinofiles_fake_backend(nullptr);
    Exchange x;
    // Has to be set before the request, because both callbacks read it while the request is
    // running.
    x.got.answer = answer;
    // Value initialisation makes every member not assigned below null or zero, so the backend sees
    // no body and no headers by accident.
    quorvel_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url;
    rq.on_header = got_header;
    rq.on_body = got_body;
    rq.user = &x.got;
    char *err = nullptr;
    x.rc = h->request(h->ctx, &rq, &x.code, &err);
    if (err) {
        x.err_set = true;
        x.err = err;
        // The message belongs to the backend and goes back through its own free_buf with the same
        // ctx. It is copied into x.err first, as the pointer must not be used after this call.
        h->free_buf(h->ctx, err);
    }
    return x;
}

// A scratch corpus directory, removed with everything written into it.
struct ScratchDir {
    std::string path;
    std::vector<std::string> files;
    ScratchDir() {
        // mkdtemp writes the chosen name over the six X characters, so the template must be a
        // writable array and not a string literal. On failure the path stays empty, and each test
        // asserts that it is not before going on.
        char tmpl[] = "/tmp/kinofiles-corpus-XXXXXX";
        const char *p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~ScratchDir() {
        // rmdir removes only an empty directory, so the files recorded by write are unlinked
        // first. A file put there by other means would keep the directory alive.
        for (const std::string &f : files)
            unlink((path + "/" + f).c_str());
        if (!path.empty()) rmdir(path.c_str());
    }
    // A failed assertion returns from this function only and not from the calling test; gtest's
    // fatal assertions also require the function to return void. The name is recorded last, once
    // the file has been written and closed.
    void write(const char *name, const std::string &bytes) {
        FILE *f = fopen((path + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Opening with "wb" has already created the file, so empty bytes leave a file of length
        // zero, which EmptyFixtureIsStatus200WithoutBody needs.
        if (!bytes.empty()) {
            ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        fclose(f);
        files.push_back(name);
    }
};

class Fake : public ::testing::Test {
  protected:
    void SetUp() override {
        // The mode has its own call because kinofiles_fake_reset clears the counters and the last
        // URL but leaves mode and corpus alone. Without it, a mode set by an earlier test would
        // answer every request here.
        kinofiles_fake_mode(0);
        kinofiles_fake_reset();
        kinofiles_fake_backend(kCorpus.c_str());
    }
    void TearDown() override {
        // Takes out the transport that the installing tests put into the library. The other tests
        // install nothing and only need the backend calls that follow.
        kinofiles_shutdown();
        kinofiles_fake_mode(0);
        kinofiles_fake_reset();
        // A test's scratch directory is already gone here, as its destructor ran when the test
        // body returned. This points the backend back at the real corpus; the directory held on
        // the library side is a separate value and is not changed by it.
        kinofiles_fake_backend(kCorpus.c_str());
    }
};

// ---- the routing table ------------------------------------------------------

constexpr char kNotFound[] = "{\"type\":\"x\",\"title\":\"Not Found\",\"status\":404}";
// The escapes are the three UTF-8 bytes of a dash. The space after the last one ends the hex
// escape, which would otherwise take in a following letter such as the "a" of "armed".
constexpr char kWrites[] = "fake: NO write routes \xE2\x80\x94 armed writes cannot succeed offline";

// One row is one request. Status 0 makes the test ignore fixture and literal and compare the
// message, so err must not be null in such a row. Otherwise a fixture wins over a literal, and a
// row with neither expects no body callback at all.
struct Route {
    const char *method;
    const char *path;     // behind the base URL
    long status;          // 0: a transport failure
    const char *fixture;  // body: this corpus file, or
    const char *literal;  // this text (NULL with no fixture: no body)
    const char *err;      // message of a failure
};

// Rows show the order of the rules as well as their results. Season "01" and episode "1abc" both
// read as 1 and select the S1E1 file, while "x" reads as 0 and falls back to the whole series.
// ORB_ONEDRIVESITEMS has to be tested before ORB_ONEDRIVES, which is a prefix of it; without its
// last S the longer name gets the shorter one's file. A POST to KeyValue/StartsWith is refused as
// a write although the same GET is served, and a PUT there is merely unrouted.
const Route kRoutes[] = {
    // file catalogue: ids, then the season and episode rule of the series
    {"GET", "/api/finder/getfiles?id=tt0111161", 200, "getfiles.movie-single.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0111161&s=&e=", 200, "getfiles.movie-single.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt4154796", 200, "getfiles.movie-multi.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947", 200, "getfiles.tv-all.json", nullptr, nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=1&e=1", 200, "getfiles.tv-s1e1.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=99", 200, "getfiles.tv-nomatch.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=99&e=1", 200, "getfiles.tv-nomatch.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=2&e=5", 200, "getfiles.tv-all.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=&e=1", 200, "getfiles.tv-all.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=1&e=", 200, "getfiles.tv-all.json", nullptr,
     nullptr},
    // season and episode are read as atoi reads them
    {"GET", "/api/finder/getfiles?id=tt0944947&s=01&e=1abc", 200, "getfiles.tv-s1e1.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=99x", 200, "getfiles.tv-nomatch.json", nullptr,
     nullptr},
    {"GET", "/api/finder/getfiles?id=tt0944947&s=x&e=1", 200, "getfiles.tv-all.json", nullptr,
     nullptr},
    // "s=" is found anywhere, also at the end of a longer parameter name
    {"GET", "/api/finder/getfiles?id=tt0944947&seasons=1&e=1", 200, "getfiles.tv-s1e1.json",
     nullptr, nullptr},
    // other ids, exactly compared, answer the catalogue's 404 fixture with 404
    {"GET", "/api/finder/getfiles?id=tt1234567", 404, "getfiles.404.json", nullptr, nullptr},
    {"GET", "/api/finder/getfiles?id=TT0111161", 404, "getfiles.404.json", nullptr, nullptr},
    {"GET", "/api/finder/getfiles?id=", 404, nullptr, kNotFound, nullptr},
    {"GET", "/api/finder/getfiles?s=1&e=1", 404, nullptr, kNotFound, nullptr},

    // key-value prefixes, in the order they are tested
    {"GET", "/api/KeyValue/StartsWith?k=ORB_MoviesPlaylist", 200, "playlists.movies.json", nullptr,
     nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_SeriesPlaylist", 200, "playlists.series.json", nullptr,
     nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ProductionPlaylist", 200, "playlists.production.json",
     nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ExternalSubtitle_tt0111161", 200,
     "externalsubs.tt0111161.json", nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ExternalSubtitle_tt0944947", 200,
     "externalsubs.tt0944947.json", nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ExternalSubtitle_tt7654321", 404, nullptr, kNotFound,
     nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_Position_u1001_0_tt0111161", 200, "position.rows.json",
     nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_Position", 404, nullptr, kNotFound, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=QUORVEL_PlaybackSession", 200, "playbacksessions.rows.json",
     nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=QUORVEL_PlaybackSession_u1001", 200,
     "playbacksessions.rows.json", nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ONEDRIVESITEMS", 200,
     "storages.onedrivesitems.rows.json", nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ONEDRIVESITEMS_01", 200,
     "storages.onedrivesitems.rows.json", nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ONEDRIVES", 200, "storages.onedrives.rows.json",
     nullptr, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=ORB_ONEDRIVESITEM", 200, "storages.onedrives.rows.json",
     nullptr, nullptr},
    // the prefix is compared in its URL form, not decoded
    {"GET", "/api/KeyValue/StartsWith?k=ORB%5FMoviesPlaylist", 404, nullptr, kNotFound, nullptr},
    {"GET", "/api/KeyValue/StartsWith?k=", 500, nullptr, "error", nullptr},
    {"GET", "/api/KeyValue/StartsWith?q=ORB_MoviesPlaylist", 500, nullptr, "error", nullptr},

    {"GET", "/api/APIFunction?name=GetAuth", 200, "storages.getauth.b64.txt", nullptr, nullptr},

    // POST rules come first for a POST; the rest falls through to the GET rules
    {"POST", "/api/AAA/GetPlaybackSessions", 200, "playbacksessions.result.json", nullptr, nullptr},
    {"GET", "/api/AAA/GetPlaybackSessions", 0, nullptr, nullptr, "fake: unrouted URL"},
    {"POST", "/api/finder/getfiles", 405, nullptr, nullptr, nullptr},
    {"POST", "/api/finder/getfiles?id=tt0111161", 405, nullptr, nullptr, nullptr},
    {"POST", "/api/AAA/UpdatePlaybackSession?key=a%20b", 0, nullptr, nullptr, kWrites},
    {"POST", "/api/AAA/DownloadMagnet", 0, nullptr, nullptr, kWrites},
    {"POST", "/api/KeyValue?key=ORB_Position_u1001_0_tt0944947_1_2_777&value=0.25", 0, nullptr,
     nullptr, kWrites},
    {"POST", "/api/KeyValue/StartsWith?k=ORB_MoviesPlaylist", 0, nullptr, nullptr, kWrites},
    {"POST", "/api/APIFunction?name=GetAuth", 200, "storages.getauth.b64.txt", nullptr, nullptr},
    {"POST", "/api/AAA/Other", 0, nullptr, nullptr, "fake: unrouted URL"},
    // only "POST" itself is a POST
    {"post", "/api/finder/getfiles?id=tt0111161", 200, "getfiles.movie-single.json", nullptr,
     nullptr},
    {nullptr, "/api/finder/getfiles?id=tt4154796", 200, "getfiles.movie-multi.json", nullptr,
     nullptr},
    {"PUT", "/api/KeyValue?key=x&value=1", 0, nullptr, nullptr, "fake: unrouted URL"},

    {"GET", "/api/nothing/here", 0, nullptr, nullptr, "fake: unrouted URL"},
};

TEST_F(Fake, RoutesEveryUrlOfTheTable) {
    for (const Route &r : kRoutes) {
        const std::string url = kBase + r.path;
        SCOPED_TRACE(std::string(r.method ? r.method : "(null)") + " " + url);
        // The counters run on through the whole table, so each row compares differences and not
        // absolute values. This lets rows be added or moved freely.
        const long long calls = kinofiles_fake_calls();
        const long long fails = kinofiles_fake_fail_count();
        const Exchange x = ask(r.method, url.c_str());

        // The recorded label follows the same exact comparison as the routing: "post", "PUT" and a
        // null method are all logged with "GET " in front.
        const bool post = r.method && strcmp(r.method, "POST") == 0;
        EXPECT_EQ(kinofiles_fake_last_url(), (post ? "POST " : "GET ") + url);
        EXPECT_EQ(kinofiles_fake_calls(), calls + 1);
        // A transport failure must deliver nothing through the callbacks and raise the failure
        // count by one. The remaining checks are about an answer and are skipped.
        if (r.status == 0) {
            EXPECT_EQ(x.rc, -1);
            EXPECT_EQ(x.code, 0);
            EXPECT_EQ(x.err, r.err);
            EXPECT_TRUE(x.got.header_names.empty());
            EXPECT_EQ(x.got.body_calls, 0);
            EXPECT_EQ(kinofiles_fake_fail_count(), fails + 1);
            continue;
        }
        EXPECT_EQ(x.rc, 0);
        EXPECT_FALSE(x.err_set);
        EXPECT_EQ(x.code, r.status);
        ASSERT_EQ(x.got.header_names, std::vector<std::string>{":status"});
        EXPECT_EQ(x.got.status_text, std::to_string(r.status));
        const std::string want =
            r.fixture ? fixture_bytes(kCorpus, r.fixture) : (r.literal ? r.literal : "");
        if (r.fixture) {
            // fixture_bytes returns an empty string for an absent file, which would turn the row
            // into a check for an empty body. The assertion stops that from passing unnoticed.
            ASSERT_FALSE(want.empty()) << "fixture " << r.fixture << " is missing";
        }
        EXPECT_EQ(x.got.body, want);
        // The body arrives in one call, or in none when it is empty, as for the rows with status
        // 405.
        EXPECT_EQ(x.got.body_calls, want.empty() ? 0 : 1);
        EXPECT_EQ(kinofiles_fake_fail_count(), fails);
    }
}

TEST_F(Fake, NullUrlIsUnroutedAndRecordedAsBareGet) {
    const Exchange x = ask("GET", nullptr);
    EXPECT_EQ(x.rc, -1);
    EXPECT_EQ(x.err, "fake: unrouted URL");
    EXPECT_STREQ(kinofiles_fake_last_url(), "GET ");
    EXPECT_EQ(kinofiles_fake_fail_count(), 1);

    // A missing record or status pointer is taken the same way, without a crash.
    const quorvel_http *h = kinofiles_fake_backend(nullptr);
    // Starts at -7 so that the 0 expected below must have been written by the backend, even though
    // it was given no request record.
    long code = -7;
    char *err = nullptr;
    EXPECT_EQ(h->request(h->ctx, nullptr, &code, &err), -1);
    EXPECT_EQ(code, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "fake: unrouted URL");
    h->free_buf(h->ctx, err);
    const std::string url = kBase + "/api/finder/getfiles?id=tt0111161";
    quorvel_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url.c_str();
    // This request has neither callbacks nor places for status and message, and it still succeeds.
    // It is the third call but not a failure, hence 3 calls and 2 failures below: the null URL and
    // the null record.
    EXPECT_EQ(h->request(h->ctx, &rq, nullptr, nullptr), 0);
    EXPECT_EQ(kinofiles_fake_calls(), 3);
    EXPECT_EQ(kinofiles_fake_fail_count(), 2);
}

// Both callbacks return 1 here. The backend disregards that answer: the body still follows the
// status, arrives whole in one call, and the request returns 0.
TEST_F(Fake, CallbacksAskingToStopStillGetStatusAndWholeBody) {
    const std::string url = kBase + "/api/finder/getfiles?id=tt0944947";
    const Exchange x = ask("GET", url.c_str(), 1);
    EXPECT_EQ(x.rc, 0);
    EXPECT_EQ(x.got.header_names.size(), 1u);
    EXPECT_EQ(x.got.body_calls, 1);
    EXPECT_EQ(x.got.body, fixture_bytes(kCorpus, "getfiles.tv-all.json"));
}

// ---- failure modes ------------------------------------------------------------

TEST_F(Fake, FailureModesAnswerEveryRequestWithTheirCannedAnswer) {
    struct Mode {
        int mode;
        int rc;
        long status;
        const char *body;
    };
    // Covers each non-zero mode. Mode 5 has an empty body and so expects a status but no body
    // callback; mode 1 alone fails at transport level and delivers no status either.
    const Mode modes[] = {
        {1, -1, 0, ""},
        {2, 0, 500, "{\"error\":\"fake 500\"}"},
        {3, 0, 404, "{\"status\":404}"},
        {4, 0, 200, "{ this is not json"},
        {5, 0, 200, ""},
        {6, 0, 200, "null"},
    };
    // A routed read, a write route and an unrouted URL all get the mode's answer.
    const std::string urls[] = {kBase + "/api/finder/getfiles?id=tt0111161",
                                kBase + "/api/AAA/DownloadMagnet", kBase + "/nowhere"};
    // Paired with urls by index: a GET that would be served, a POST that would be refused as a
    // write, and a GET that would be unrouted.
    const char *methods[] = {"GET", "POST", "GET"};
    for (const Mode &m : modes) {
        ASSERT_EQ(kinofiles_fake_mode(m.mode), KINOFILES_OK);
        // Three requests in each of six modes make the 18 calls counted at the end.
        for (int u = 0; u < 3; u++) {
            SCOPED_TRACE("mode " + std::to_string(m.mode) + " " + urls[u]);
            const Exchange x = ask(methods[u], urls[u].c_str());
            EXPECT_EQ(x.rc, m.rc);
            EXPECT_EQ(x.code, m.status);
            EXPECT_EQ(x.got.body, m.body);
            EXPECT_EQ(x.got.body_calls, m.body[0] ? 1 : 0);
            if (m.rc == 0) {
                EXPECT_EQ(x.got.status_text, std::to_string(m.status));
                EXPECT_FALSE(x.err_set);
            } else {
                EXPECT_TRUE(x.got.header_names.empty());
                EXPECT_EQ(x.err, "fake: injected transport failure");
            }
        }
    }
    // Mode 1 failures are not refusals of the router: nothing was counted as failed.
    EXPECT_EQ(kinofiles_fake_calls(), 18);
    EXPECT_EQ(kinofiles_fake_fail_count(), 0);
}

TEST_F(Fake, ModeOutsideItsRangeIsRefusedAndKept) {
    // A marker text: a refused mode returns its code but must not replace the last error already
    // recorded.
    kinofiles_set_err("earlier");
    ASSERT_EQ(kinofiles_fake_mode(3), KINOFILES_OK);
    EXPECT_EQ(kinofiles_fake_mode(7), KINOFILES_ERR_INVALID_ARG);
    EXPECT_EQ(kinofiles_fake_mode(-1), KINOFILES_ERR_INVALID_ARG);
    EXPECT_STREQ(kinofiles_last_error(), "earlier");
    const std::string url = kBase + "/api/finder/getfiles?id=tt0111161";
    // Status 404 for a URL that is normally served proves that mode 3 is still in force after both
    // refusals.
    EXPECT_EQ(ask("GET", url.c_str()).code, 404);
    ASSERT_EQ(kinofiles_fake_mode(0), KINOFILES_OK);
    EXPECT_EQ(ask("GET", url.c_str()).code, 200);
}

// ---- counters, reset and the corpus directory ---------------------------------

TEST_F(Fake, CountersLastUrlAndReset) {
    EXPECT_EQ(kinofiles_fake_calls(), 0);
    EXPECT_EQ(kinofiles_fake_fail_count(), 0);
    EXPECT_STREQ(kinofiles_fake_last_url(), "");

    ask("GET", (kBase + "/api/finder/getfiles?id=tt0111161").c_str());
    ask("POST", (kBase + "/api/KeyValue?key=k&value=1").c_str());
    ask("GET", (kBase + "/unrouted").c_str());
    ask("GET", (kBase + "/api/KeyValue/StartsWith?k=").c_str());  // a 500 is an answer
    // Of the four requests, the refused write and the unrouted URL count as failures.
    EXPECT_EQ(kinofiles_fake_calls(), 4);
    EXPECT_EQ(kinofiles_fake_fail_count(), 2);
    EXPECT_EQ(std::string(kinofiles_fake_last_url()),
              "GET " + kBase + "/api/KeyValue/StartsWith?k=");

    // The last URL keeps at most 1023 characters.
    const std::string long_url =
        kBase + "/api/finder/getfiles?id=tt0111161&pad=" + std::string(2000, 'x');
    EXPECT_EQ(ask("GET", long_url.c_str()).code, 200);
    // The limit includes the "GET " label, so 1019 characters of the URL itself remain. The route
    // above was still found, so only the record is shortened and not the URL that is matched.
    EXPECT_EQ(std::string(kinofiles_fake_last_url()), ("GET " + long_url).substr(0, 1023));

    // Set before the reset on purpose: the 500 further down can only come from a mode that
    // outlived it.
    ASSERT_EQ(kinofiles_fake_mode(2), KINOFILES_OK);
    kinofiles_fake_reset();
    EXPECT_EQ(kinofiles_fake_calls(), 0);
    EXPECT_EQ(kinofiles_fake_fail_count(), 0);
    EXPECT_STREQ(kinofiles_fake_last_url(), "");
    // The mode and the corpus survive the reset.
    EXPECT_EQ(ask("GET", (kBase + "/api/finder/getfiles?id=tt0111161").c_str()).code, 500);
    ASSERT_EQ(kinofiles_fake_mode(0), KINOFILES_OK);
    EXPECT_EQ(ask("GET", (kBase + "/api/finder/getfiles?id=tt0111161").c_str()).got.body,
              fixture_bytes(kCorpus, "getfiles.movie-single.json"));
}

TEST_F(Fake, MissingFixturesAreTransportFailuresOfTheirFamily) {
    ScratchDir empty;
    ASSERT_FALSE(empty.path.empty());
    // Takes effect on the backend at once, although nothing is installed in the library during
    // this test.
    ASSERT_EQ(kinofiles_fake_corpus(empty.path.c_str()), KINOFILES_OK);
    const struct {
        const char *method;
        const char *path;
        const char *err;
    } cases[] = {
        {"GET", "/api/finder/getfiles?id=tt0111161", "fake: getfiles fixture missing"},
        {"GET", "/api/finder/getfiles?id=tt7777777", "fake: getfiles fixture missing"},
        {"GET", "/api/KeyValue/StartsWith?k=ORB_ONEDRIVES", "fake: kv fixture missing"},
        {"POST", "/api/AAA/GetPlaybackSessions", "fake: sessions fixture missing"},
        {"GET", "/api/APIFunction?name=GetAuth", "fake: storages fixture missing"},
    };
    long long n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Exchange x = ask(c.method, (kBase + c.path).c_str());
        EXPECT_EQ(x.rc, -1);
        EXPECT_EQ(x.err, c.err);
        EXPECT_TRUE(x.got.header_names.empty());
        EXPECT_EQ(kinofiles_fake_fail_count(), ++n);
    }
    // Routes that need no fixture still answer.
    EXPECT_EQ(ask("GET", (kBase + "/api/finder/getfiles?id=").c_str()).code, 404);
}

// A file of no bytes exists and can be read, so it is not treated as a missing fixture: the status
// is delivered, the body callback is not called, and no failure is counted.
TEST_F(Fake, EmptyFixtureIsStatus200WithoutBody) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    dir.write("getfiles.movie-single.json", "");
    ASSERT_EQ(kinofiles_fake_corpus(dir.path.c_str()), KINOFILES_OK);
    const Exchange x = ask("GET", (kBase + "/api/finder/getfiles?id=tt0111161").c_str());
    EXPECT_EQ(x.rc, 0);
    EXPECT_EQ(x.code, 200);
    EXPECT_EQ(x.got.status_text, "200");
    EXPECT_EQ(x.got.body_calls, 0);
    EXPECT_EQ(kinofiles_fake_fail_count(), 0);
}

TEST_F(Fake, CorpusControlKeepsTheDirectoryForNullAndEmpty) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The text differs from the real corpus file of the same name, so the body alone tells which
    // directory was read.
    dir.write("getfiles.movie-single.json", "[{\"key\":\"scratch\"}]");
    const std::string url = kBase + "/api/finder/getfiles?id=tt0111161";

    kinofiles_set_err("earlier");
    EXPECT_EQ(kinofiles_fake_corpus(nullptr), KINOFILES_ERR_INVALID_ARG);
    EXPECT_STREQ(kinofiles_last_error(), "earlier");
    ASSERT_EQ(kinofiles_fake_corpus(dir.path.c_str()), KINOFILES_OK);
    EXPECT_EQ(ask("GET", url.c_str()).got.body, "[{\"key\":\"scratch\"}]");
    // Unlike null, an empty path is accepted with KINOFILES_OK, yet it keeps the directory in the
    // same way.
    ASSERT_EQ(kinofiles_fake_corpus(""), KINOFILES_OK);
    EXPECT_EQ(ask("GET", url.c_str()).got.body, "[{\"key\":\"scratch\"}]");
    ASSERT_EQ(kinofiles_fake_corpus(kCorpus.c_str()), KINOFILES_OK);
    EXPECT_EQ(ask("GET", url.c_str()).got.body,
              fixture_bytes(kCorpus, "getfiles.movie-single.json"));
}

// ---- installed as the library's transport ------------------------------------

TEST_F(Fake, UseFakeInstallsTheBackendBehindTheRequestHelpers) {
    kinofiles_set_err("earlier");
    // Given before installing, because an install passes on the directory held on the library
    // side. An earlier test may have left that pointing at a scratch directory that no longer
    // exists.
    ASSERT_EQ(kinofiles_fake_corpus(kCorpus.c_str()), KINOFILES_OK);
    ASSERT_EQ(kinofiles_use_fake(), KINOFILES_OK);
    // A successful install clears the earlier message.
    EXPECT_STREQ(kinofiles_last_error(), "");
    EXPECT_EQ(g_sf.have_http, 1);
    EXPECT_EQ(g_sf.http, kinofiles_fake_backend(nullptr));
    EXPECT_STRNE(g_sf.host, "");

    const std::string url = std::string(g_sf.host) + "/api/finder/getfiles?id=tt0944947&s=1&e=1";
    unsigned char *body = nullptr;
    size_t len = 0;
    long code = 0;
    char errbuf[256] = "";
    ASSERT_EQ(kinofiles_http_get(url.c_str(), &body, &len, &code, errbuf, sizeof errbuf), 0)
        << errbuf;
    // Takes over the block the helper allocated, so it is freed on every way out of the test. It
    // is made only after the assertion that the request succeeded.
    kinofiles_heap<unsigned char> owned(body);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(kinofiles_last_http_code(), 200);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(body), len),
              fixture_bytes(kCorpus, "getfiles.tv-s1e1.json"));
    EXPECT_EQ(std::string(kinofiles_fake_last_url()), "GET " + url);

    // A refused write reaches the host as the helper's transport failure.
    const std::string write = std::string(g_sf.host) + "/api/AAA/DownloadMagnet";
    // The pointer still names the block that owned will free. Clearing it keeps the next call from
    // starting with a second reference to that block.
    body = nullptr;
    EXPECT_EQ(kinofiles_http_post(write.c_str(), "{}", 2, "application/json", &body, &len, &code,
                                  errbuf, sizeof errbuf),
              -1);
    // The helper puts "transport: " in front of the backend's own message.
    EXPECT_EQ(std::string(errbuf), std::string("transport: ") + kWrites);
    EXPECT_EQ(kinofiles_fake_fail_count(), 1);
    EXPECT_EQ(std::string(kinofiles_fake_last_url()), "POST " + write);
}

TEST_F(Fake, CorpusGivenAfterInstallingIsTheOneUsed) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    dir.write("storages.getauth.b64.txt", "e30=\n");
    ASSERT_EQ(kinofiles_use_fake(), KINOFILES_OK);
    ASSERT_EQ(kinofiles_fake_corpus(dir.path.c_str()), KINOFILES_OK);
    // A copy of the host taken while the library is set up, so the URL stays usable after the
    // shutdown below.
    const std::string url = std::string(g_sf.host) + "/api/APIFunction?name=GetAuth";
    unsigned char *body = nullptr;
    size_t len = 0;
    long code = 0;
    char errbuf[256] = "";
    ASSERT_EQ(kinofiles_http_get(url.c_str(), &body, &len, &code, errbuf, sizeof errbuf), 0)
        << errbuf;
    kinofiles_heap<unsigned char> owned(body);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(body), len), "e30=\n");

    // A later install passes the directory held on the library side, even when
    // the backend was pointed elsewhere in between.
    kinofiles_shutdown();
    kinofiles_fake_backend(kCorpus.c_str());
    ASSERT_EQ(kinofiles_use_fake(), KINOFILES_OK);
    // ask goes straight to the backend with a null directory, so the scratch text can only come
    // from the directory that the second install handed over.
    EXPECT_EQ(ask("GET", url.c_str()).got.body, "e30=\n");
}

}  // namespace
