// The arming switch and the three writes: refusals, argument checks, the exact
// requests they send, how their answers map, and that they send nothing
// partial when memory runs out.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <string>

#include "test_transport.h"

using kftest::Reply;
using kftest::TestTransport;

// Allocation failures on demand: the nth malloc after arming returns NULL.
// Only without AddressSanitizer, which owns malloc in that build.
#if defined(__SANITIZE_ADDRESS__)
#define KFTEST_FAILING_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a preprocessor that lacks __has_feature could
// not parse it as part of the #elif condition.
#define KFTEST_FAILING_MALLOC 0
#endif
#endif
#ifndef KFTEST_FAILING_MALLOC
#define KFTEST_FAILING_MALLOC 1
#endif

namespace {
long g_fail_at = 0;  // 0: every allocation succeeds
long g_mallocs = 0;  // allocations counted while g_fail_at is set
}  // namespace

#if KFTEST_FAILING_MALLOC
// glibc's own entry to the allocator. The malloc below replaces the usual one for the whole
// program, so it has to forward under another name or it would call itself.
extern "C" void *__libc_malloc(size_t n);
extern "C" void *malloc(size_t n) noexcept {
    // The counter moves only while g_fail_at is set, and exactly one call fails: with g_fail_at at
    // 3, calls 1 and 2 succeed, call 3 returns NULL and call 4 succeeds again. calloc and realloc
    // are not replaced here.
    if (g_fail_at > 0 && ++g_mallocs == g_fail_at) return nullptr;
    return __libc_malloc(n);
}
#endif

namespace {

constexpr char kBase[] = "http://backend.test";
// The refusal texts are spelled out in full and compared whole, so rewording one in the library
// means changing it here too.
constexpr char kNotArmedSave[] =
    "NOT_ARMED: save_progress mutates a real user's watch position (kinofiles_arm_writes(1) to "
    "enable)";
constexpr char kNotArmedUpdate[] =
    "NOT_ARMED: update_playback_session overwrites a real session row (kinofiles_arm_writes(1) "
    "to enable)";
constexpr char kNotArmedMagnet[] =
    "NOT_ARMED: download_magnet queues a real download (kinofiles_arm_writes(1) to enable)";

// Runs each test on a library at its load state, disarmed, with a base URL and the scripted
// transport. A test that wants a write to go out has to arm it first.
class Writes : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset comes first because it zeroes the library's state, which would wipe out a host
        // or transport set before it.
        kftest::reset_library();
        kinofiles_set_host(kBase);
        t.install();
    }
    // Runs while t still exists, so the library has let go of the transport before the fixture
    // destroys it.
    void TearDown() override { kftest::reset_library(); }

    TestTransport t;
};

// One well-formed call of each write.
int save_ok() {
    // 600 of 2400 seconds is sent as the fraction 0.25, under the key
    // ORB_Position_u1_0_tt0944947_1_2_777.
    return kinofiles_save_progress("u1", 0, "tt0944947", 1, 2, 777, 600, 2400);
}
int update_ok() {
    // Position and duration are both present and not empty, which is the condition for the pair to
    // appear in the URL.
    return kinofiles_update_playback_session("k1", "QUJD", "12.5", "3600");
}
int magnet_ok() {
    // A magnet alone is enough as the source; the four NULL arguments are left out of the body.
    return kinofiles_download_magnet("u1", "magnet:?xt=urn:btih:abc", nullptr, nullptr, nullptr,
                                     nullptr);
}

TEST_F(Writes, ArmingTakesOnlyZeroOrOne) {
    EXPECT_EQ(kinofiles_writes_armed(), 0);
    // The steps run in order on one switch, so each starts from the state the previous one left. A
    // refused value changes nothing: -1 after arming leaves it at 1, and INT32_MIN after disarming
    // leaves it at 0.
    struct Step {
        int arm, rc;
        const char *message;
        int armed_after;
    } steps[] = {
        {2, KINOFILES_ERR_INVALID_ARG, "arm must be 0 or 1", 0},
        {1, KINOFILES_OK, "writes ARMED \xE2\x80\x94 production mutations possible", 1},
        {-1, KINOFILES_ERR_INVALID_ARG, "arm must be 0 or 1", 1},
        {2, KINOFILES_ERR_INVALID_ARG, "arm must be 0 or 1", 1},
        {1, KINOFILES_OK, "writes ARMED \xE2\x80\x94 production mutations possible", 1},
        {0, KINOFILES_OK, "writes disarmed", 0},
        {INT32_MIN, KINOFILES_ERR_INVALID_ARG, "arm must be 0 or 1", 0},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(kinofiles_arm_writes(s.arm), s.rc) << s.arm;
        EXPECT_STREQ(kinofiles_last_error(), s.message);
        EXPECT_EQ(kinofiles_writes_armed(), s.armed_after) << s.arm;
    }
    // Shutting down also disarms, so a later use of the library has to arm again.
    kinofiles_arm_writes(1);
    kinofiles_shutdown();
    EXPECT_EQ(kinofiles_writes_armed(), 0);
}

TEST_F(Writes, DisarmedWritesRefuseBeforeLookingAtArguments) {
    // A good answer is scripted on purpose: a write that slipped past the switch would succeed and
    // show up in the call count.
    t.reply(200, "");
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {"save, no arguments",
         [] { return kinofiles_save_progress(nullptr, 0, nullptr, 0, 0, 0, -1, 0); },
         kNotArmedSave},
        {"save", save_ok, kNotArmedSave},
        {"update, no arguments",
         [] { return kinofiles_update_playback_session(nullptr, nullptr, nullptr, nullptr); },
         kNotArmedUpdate},
        {"update", update_ok, kNotArmedUpdate},
        {"magnet, no arguments",
         [] {
             return kinofiles_download_magnet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         kNotArmedMagnet},
        {"magnet", magnet_ok, kNotArmedMagnet},
    };
    // The first pass uses the switch as it is at load, the second after it has been on and off
    // again. Both must refuse alike, with or without valid arguments.
    for (int armed_then_disarmed = 0; armed_then_disarmed < 2; armed_then_disarmed++) {
        if (armed_then_disarmed) {
            kinofiles_arm_writes(1);
            kinofiles_arm_writes(0);
        }
        for (const Case &c : cases) {
            // No request in this test can set 418, so finding it afterwards shows that the refusal
            // left the status alone.
            g_sf.http_code = 418;  // a write does not reset the last status on entry
            EXPECT_EQ(c.call(), KINOFILES_ERR_NOT_ARMED) << c.name;
            EXPECT_STREQ(kinofiles_last_error(), c.message) << c.name;
            EXPECT_EQ(kinofiles_last_http_code(), 418) << c.name;
        }
    }
    EXPECT_EQ(t.calls(), 0u);
}

TEST_F(Writes, ArgumentChecksComeBeforeTheTransportAndSendNothing) {
    // Without arming, each call below would stop at NOT_ARMED before its arguments were looked at.
    kinofiles_arm_writes(1);
    // "ORB_Position_" + 230 characters + "_0_tt1_1_1_1" is 255 characters: the
    // longest key that fits; a size of 10 makes it 256.
    const std::string user_230(230, 'u');
    // Gives a key of 13 + 250 + 12 = 275 characters, past the limit by the user id alone.
    const std::string user_250(250, 'u');
    const std::string huge(100000, 'h');
    constexpr char kSaveArgs[] = "userId and imdbId required";
    constexpr char kSaveRange[] = "duration must be > 0, position >= 0";
    constexpr char kUpdateArgs[] = "key and base64 required";
    constexpr char kMagnetArgs[] = "userId and (magnet or tkey) required";
    // NaN fails every ordered comparison, so it is refused only if the check asks for what is
    // valid instead of what is not. Infinity over infinity would be NaN and is refused as well,
    // while an infinite position with a finite duration is accepted and sent as 1.
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {"save userId NULL",
         [] { return kinofiles_save_progress(nullptr, 0, "tt1", 1, 1, 1, 1, 2); }, kSaveArgs},
        {"save userId empty", [] { return kinofiles_save_progress("", 0, "tt1", 1, 1, 1, 1, 2); },
         kSaveArgs},
        {"save imdbId NULL", [] { return kinofiles_save_progress("u", 0, nullptr, 1, 1, 1, 1, 2); },
         kSaveArgs},
        {"save imdbId empty", [] { return kinofiles_save_progress("u", 0, "", 1, 1, 1, 1, 2); },
         kSaveArgs},
        {"save duration 0", [] { return kinofiles_save_progress("u", 0, "tt1", 1, 1, 1, 1, 0); },
         kSaveRange},
        {"save duration negative",
         [] { return kinofiles_save_progress("u", 0, "tt1", 1, 1, 1, 1, -5); }, kSaveRange},
        {"save duration NaN",
         [] { return kinofiles_save_progress("u", 0, "tt1", 1, 1, 1, 1, NAN); }, kSaveRange},
        {"save position negative",
         [] { return kinofiles_save_progress("u", 0, "tt1", 1, 1, 1, -0.5, 10); }, kSaveRange},
        {"save position NaN",
         [] { return kinofiles_save_progress("u", 0, "tt1", 1, 1, 1, NAN, 10); }, kSaveRange},
        {"save position and duration infinite",
         [] { return kinofiles_save_progress("u", 0, "tt1", 1, 1, 1, INFINITY, INFINITY); },
         kSaveRange},
        {"save key over 255 characters",
         [&] { return kinofiles_save_progress(user_250.c_str(), 0, "tt1", 1, 1, 1, 1, 2); },
         "watch-position key longer than 255 characters"},
        {"save key of 256 characters",
         [&] { return kinofiles_save_progress(user_230.c_str(), 0, "tt1", 1, 1, 10, 1, 2); },
         "watch-position key longer than 255 characters"},
        {"save user of 100000 characters",
         [&] { return kinofiles_save_progress(huge.c_str(), 0, "tt1", 1, 1, 1, 1, 2); },
         "watch-position key longer than 255 characters"},
        {"save imdb id of 100000 characters",
         [&] { return kinofiles_save_progress("u", 0, huge.c_str(), 1, 1, 1, 1, 2); },
         "watch-position key longer than 255 characters"},
        {"update key NULL",
         [] { return kinofiles_update_playback_session(nullptr, "QUJD", nullptr, nullptr); },
         kUpdateArgs},
        {"update key empty",
         [] { return kinofiles_update_playback_session("", "QUJD", nullptr, nullptr); },
         kUpdateArgs},
        {"update base64 NULL",
         [] { return kinofiles_update_playback_session("k", nullptr, "1", "2"); }, kUpdateArgs},
        {"update base64 empty", [] { return kinofiles_update_playback_session("k", "", "1", "2"); },
         kUpdateArgs},
        {"magnet userId NULL",
         [] { return kinofiles_download_magnet(nullptr, "m", nullptr, nullptr, nullptr, "t"); },
         kMagnetArgs},
        {"magnet userId empty",
         [] { return kinofiles_download_magnet("", "m", nullptr, nullptr, nullptr, "t"); },
         kMagnetArgs},
        {"magnet neither source",
         [] { return kinofiles_download_magnet("u", nullptr, "s", "d", "e", nullptr); },
         kMagnetArgs},
        {"magnet empty magnet, tkey NULL",
         [] { return kinofiles_download_magnet("u", "", nullptr, nullptr, nullptr, nullptr); },
         kMagnetArgs},
        {"magnet both empty",
         [] { return kinofiles_download_magnet("u", "", nullptr, nullptr, nullptr, ""); },
         kMagnetArgs},
    };
    // The same refusals with a transport and without one: arguments come first.
    for (int with_transport = 1; with_transport >= 0; with_transport--) {
        // The transport stays off after this pass, which is why it is installed again before the
        // accepted call below.
        if (!with_transport) kinofiles_set_io(nullptr);
        for (const Case &c : cases) {
            EXPECT_EQ(c.call(), KINOFILES_ERR_INVALID_ARG) << c.name;
            EXPECT_STREQ(kinofiles_last_error(), c.message) << c.name;
        }
    }
    EXPECT_EQ(t.calls(), 0u);

    // The longest key that fits is accepted and sent whole.
    t.install();
    t.reply(200, "");
    // Differs from the refused 256-character case only in the size, 1 instead of 10, so the two
    // calls mark both sides of the limit. Position 1 of 2 gives the value 0.5.
    ASSERT_EQ(kinofiles_save_progress(user_230.c_str(), 0, "tt1", 1, 1, 1, 1, 2), KINOFILES_OK);
    EXPECT_EQ(t.last().url, std::string(kBase) + "/api/KeyValue?key=ORB_Position_" + user_230 +
                                "_0_tt1_1_1_1&value=0.5");
}

TEST_F(Writes, NoTransportIsReportedAfterTheArguments) {
    kinofiles_arm_writes(1);
    // The arguments of the three calls are valid, so the missing transport is the first thing left
    // to refuse. The checks run in the order switch, arguments, transport.
    kinofiles_set_io(nullptr);
    for (auto call : {save_ok, update_ok, magnet_ok}) {
        EXPECT_EQ(call(), KINOFILES_ERR_NO_IO);
        EXPECT_STREQ(kinofiles_last_error(), "no transport installed");
    }
}

TEST_F(Writes, SaveProgressSendsTheKeyAndValueEncodedInFull) {
    kinofiles_arm_writes(1);
    t.reply(200, "ignored answer");
    const std::string prefix = std::string(kBase) + "/api/KeyValue?key=";
    // The value is position over duration, held to at most 1: 20 of 10 and infinity of 10 both
    // send 1. It is printed with up to 17 significant digits, enough to read the same double back,
    // so 1 of 3 is 0.33333333333333331 and very small fractions use an exponent. Negative profile,
    // season, episode and size go into the key as they are, and the key is percent-encoded as a
    // whole.
    struct Case {
        const char *user;
        int profile;
        const char *imdb;
        int season, episode;
        long long size;
        double position, duration;
        const char *query;  // what follows "key="
    } cases[] = {
        {"u1", 0, "tt0944947", 1, 2, 777, 600, 2400,
         "ORB_Position_u1_0_tt0944947_1_2_777&value=0.25"},
        {"u1", 3, "tt0111161", -1, -1, 0, 30, 120,
         "ORB_Position_u1_3_tt0111161_-1_-1_0&value=0.25"},
        {"u1", 0, "tt1", 1, 1, 5, 0, 10, "ORB_Position_u1_0_tt1_1_1_5&value=0"},
        {"u1", 0, "tt1", 1, 1, 5, 20, 10, "ORB_Position_u1_0_tt1_1_1_5&value=1"},
        {"u1", 0, "tt1", 1, 1, 5, INFINITY, 10, "ORB_Position_u1_0_tt1_1_1_5&value=1"},
        {"u1", 0, "tt1", 1, 1, 5, 1, 3, "ORB_Position_u1_0_tt1_1_1_5&value=0.33333333333333331"},
        {"u1", 0, "tt1", 1, 1, 5, 1, 100000,
         "ORB_Position_u1_0_tt1_1_1_5&value=1.0000000000000001e-05"},
        {"u 1&x=y", -2, "tt/9", 0, 0, -7, 1, 4,
         "ORB_Position_u%201%26x%3Dy_-2_tt%2F9_0_0_-7&value=0.25"},
        {"caf\xC3\xA9", 0, "tt1", 1, 1, 9223372036854775807LL, 1, 2,
         "ORB_Position_caf%C3%A9_0_tt1_1_1_9223372036854775807&value=0.5"},
    };
    for (const Case &c : cases) {
        // Clearing per case makes the call count below speak for this case alone.
        t.clear();
        t.reply(200, "");
        ASSERT_EQ(kinofiles_save_progress(c.user, c.profile, c.imdb, c.season, c.episode, c.size,
                                          c.position, c.duration),
                  KINOFILES_OK)
            << c.query;
        ASSERT_EQ(t.calls(), 1u);
        EXPECT_EQ(t.last().method, "POST");
        EXPECT_EQ(t.last().url, prefix + c.query);
        EXPECT_EQ(t.last().headers, std::vector<std::string>{"Content-Type: text/plain"});
        // Key and value travel in the URL, so the POST has an empty body although it names a
        // content type.
        EXPECT_EQ(t.last().body, "");
        EXPECT_STREQ(kinofiles_last_error(), "");
    }
}

TEST_F(Writes, UpdateSendsTheKeyTheOptionalPairAndTheBodyAsGiven) {
    kinofiles_arm_writes(1);
    const std::string prefix = std::string(kBase) + "/api/AAA/UpdatePlaybackSession?key=";
    // Declared before the table because the last rows keep pointers into it. Unlike the
    // watch-position key, a session key of 100000 characters is sent without a length limit.
    const std::string huge(100000, 'k');
    // Position and duration go out together or not at all: if either is NULL or empty, neither is
    // sent. Their text is encoded but not checked as a number, so "1&key=evil" becomes
    // 1%26key%3Devil and cannot add a second key to the query. Bytes that are not UTF-8 are
    // escaped one by one.
    struct Case {
        const char *key, *base64, *position, *duration;
        const char *query;  // what follows "key="
    } cases[] = {
        {"a b", "QUJD", nullptr, nullptr, "a%20b"},
        {"k1", "QUJD", "120", "", "k1"},
        {"k1", "QUJD", "", "3600", "k1"},
        {"k1", "QUJD", nullptr, "3600", "k1"},
        {"k1", "QUJD", "120", nullptr, "k1"},
        {"k1", "QUJD", "12.5", "3600", "k1&position=12.5&duration=3600"},
        {"k1", "QUJD", "1&key=evil", "36 00", "k1&position=1%26key%3Devil&duration=36%2000"},
        {"s/\xC3\xBC=1", "not base64 at all!\n", "0", "1", "s%2F%C3%BC%3D1&position=0&duration=1"},
        {huge.c_str(), huge.c_str(), nullptr, nullptr, huge.c_str()},
        {"k\xFF\xC3", "QUJD", "\xFE", "1", "k%FF%C3&position=%FE&duration=1"},  // not UTF-8
    };
    for (const Case &c : cases) {
        t.clear();
        t.reply(204, "");
        ASSERT_EQ(kinofiles_update_playback_session(c.key, c.base64, c.position, c.duration),
                  KINOFILES_OK)
            << c.query;
        ASSERT_EQ(t.calls(), 1u);
        EXPECT_EQ(t.last().method, "POST");
        EXPECT_EQ(t.last().url, prefix + c.query);
        EXPECT_EQ(t.last().headers, std::vector<std::string>{"Content-Type: text/plain"});
        // The body is passed on byte for byte. The row that is not base64 at all shows that the
        // text is neither decoded nor checked.
        EXPECT_EQ(t.last().body, c.base64);
    }
}

TEST_F(Writes, MagnetBodyHoldsThePresentMembersInOrder) {
    kinofiles_arm_writes(1);
    // NULL leaves a member out, while an empty string is written as "". An empty magnet therefore
    // does not count as a source, yet appears in the body when a tkey is given. Quotes,
    // backslashes and control characters are escaped; the slash and the accented letter stay as
    // they are.
    struct Case {
        const char *user, *magnet, *storage, *downloader, *extension, *tkey;
        const char *body;
    } cases[] = {
        {"u1", "magnet:?xt=urn:btih:abc", nullptr, nullptr, nullptr, nullptr,
         R"({"userId":"u1","magnet":"magnet:?xt=urn:btih:abc"})"},
        {"u1", nullptr, nullptr, nullptr, "mkv", "tk9",
         R"({"userId":"u1","extension":"mkv","tkey":"tk9"})"},
        {"u1", "", "", nullptr, nullptr, "tk9",
         R"({"userId":"u1","magnet":"","storageId":"","tkey":"tk9"})"},
        {"u1", "m", "s", "d", "e", "t",
         R"({"userId":"u1","magnet":"m","storageId":"s","downloaderId":"d","extension":"e","tkey":"t"})"},
        {"u1", "a\"b\\c/d \xC3\xA9\n\x01", nullptr, nullptr, nullptr, nullptr,
         "{\"userId\":\"u1\",\"magnet\":\"a\\\"b\\\\c/d \xC3\xA9\\n\\u0001\"}"},
    };
    for (const Case &c : cases) {
        t.clear();
        t.reply(201, "{\"queued\":true}");
        ASSERT_EQ(kinofiles_download_magnet(c.user, c.magnet, c.storage, c.downloader, c.extension,
                                            c.tkey),
                  KINOFILES_OK)
            << c.body;
        ASSERT_EQ(t.calls(), 1u);
        EXPECT_EQ(t.last().method, "POST");
        EXPECT_EQ(t.last().url, std::string(kBase) + "/api/AAA/DownloadMagnet");
        EXPECT_EQ(t.last().headers, std::vector<std::string>{"Content-Type: application/json"});
        EXPECT_EQ(t.last().body, c.body);
    }
}

TEST_F(Writes, MagnetTextsThatAreNotUtf8AreRefused) {
    kinofiles_arm_writes(1);
    t.reply(200, "");
    // In order: a byte that never occurs in UTF-8, a sequence cut short, a lead byte followed by
    // an ordinary character, and an encoded surrogate.
    const char *bad[] = {"\xFF", "ab\xC3", "\xC3\x28", "\xED\xA0\x80"};
    for (const char *b : bad) {
        for (int member = 0; member < 6; member++) {
            // The bad text takes one place at a time, from userId at 0 to tkey at 5. The others
            // keep a valid call: with the bad text at 5, "u1" and "m" still pass the argument
            // check.
            const char *v[6] = {"u1", "m", nullptr, nullptr, nullptr, nullptr};
            v[member] = b;
            // The JSON document cannot be written with such text, and that failure is reported
            // with the same code and message as running out of memory while serializing. An update
            // accepts the same kind of bytes because it percent-encodes them.
            EXPECT_EQ(kinofiles_download_magnet(v[0], v[1], v[2], v[3], v[4], v[5]),
                      KINOFILES_ERR_OOM)
                << member;
            EXPECT_STREQ(kinofiles_last_error(), "oom: serializing request");
        }
    }
    EXPECT_EQ(t.calls(), 0u);
}

TEST_F(Writes, AnswersMapTheSameForEveryWrite) {
    kinofiles_arm_writes(1);
    struct Case {
        Reply reply;
        int rc;
        const char *message;
        long code;
    };
    auto status = [](long s) {
        Reply r;
        r.status = s;
        r.body = "some answer";
        return r;
    };
    // A failed request with an error text has that text carried into the message; the next one has
    // none and gets the general wording.
    Reply broken;
    broken.fail = true;
    broken.error = "refused";
    Reply silent;
    silent.fail = true;
    const Case cases[] = {
        {status(200), KINOFILES_OK, "", 200},
        {status(201), KINOFILES_OK, "", 201},
        {status(204), KINOFILES_OK, "", 204},
        {status(299), KINOFILES_OK, "", 299},
        {status(302), KINOFILES_ERR_HTTP, "HTTP 302", 302},
        {status(403), KINOFILES_ERR_HTTP, "HTTP 403", 403},
        {status(404), KINOFILES_ERR_HTTP, "HTTP 404", 404},
        {status(503), KINOFILES_ERR_HTTP, "HTTP 503", 503},
        {broken, KINOFILES_ERR_TRANSPORT, "transport: transport: refused", 0},
        {silent, KINOFILES_ERR_TRANSPORT, "transport: transport failure", 0},
    };
    for (auto call : {save_ok, update_ok, magnet_ok}) {
        for (const Case &c : cases) {
            t.clear();
            t.reply(c.reply);
            // Leaves an old message in place, so that the empty one expected after a success
            // proves that the write cleared it.
            kinofiles_set_err("earlier");
            EXPECT_EQ(call(), c.rc) << c.message;
            EXPECT_STREQ(kinofiles_last_error(), c.message);
            // A request that failed in the transport reports 0. The row before it ended with 503,
            // so the old status is not carried over.
            EXPECT_EQ(kinofiles_last_http_code(), c.code);
            EXPECT_EQ(t.calls(), 1u);
        }
    }
}

TEST_F(Writes, WritesChangeNothingButTheMessageAndTheStatus) {
    t.reply(200, R"([{"id":"s1","value":"1"}])");
    // Loads one row first, so that the state compared below has a cached table the writes could
    // disturb.
    ASSERT_EQ(kinofiles_get_playback_sessions("s1"), KINOFILES_OK);
    kinofiles_arm_writes(1);
    t.clear();
    t.reply(200, "[]");
    for (auto call : {save_ok, update_ok, magnet_ok}) {
        kinofiles_state before;
        // A byte copy and not an assignment, so that padding is copied too and the memcmp below
        // can compare the whole structure.
        memcpy(&before, &g_sf, sizeof before);
        ASSERT_EQ(call(), KINOFILES_OK);
        // The message and the status may change, so they are brought level before the comparison.
        // Any other byte that differs fails the test. The comparison covers pointers but not what
        // they point to; the session read after the loop looks at the row itself.
        memcpy(before.err, g_sf.err, sizeof before.err);
        before.http_code = g_sf.http_code;
        EXPECT_EQ(memcmp(&before, &g_sf, sizeof before), 0);
    }
    EXPECT_EQ(t.calls(), 3u);
    // The held rows still answer their ids from the cache.
    ASSERT_EQ(kinofiles_get_playback_sessions("s1"), KINOFILES_OK);
    // Still the three writes and no fourth request. A new fetch would also have met the scripted
    // empty list and lost "s1".
    EXPECT_EQ(t.calls(), 3u);
    EXPECT_STREQ(kinofiles_session_id(0), "s1");
}

TEST_F(Writes, TheCorpusBackendRefusesArmedWrites) {
    // The corpus backend takes the place of the scripted transport that SetUp installed.
    kinofiles_fake_corpus(KINOFILES_CORPUS_DIR);
    kinofiles_use_fake();
    kinofiles_arm_writes(1);
    for (auto call : {save_ok, update_ok, magnet_ok}) {
        EXPECT_EQ(call(), KINOFILES_ERR_TRANSPORT);
        EXPECT_STREQ(kinofiles_last_error(),
                     "transport: transport: fake: NO write routes \xE2\x80\x94 armed writes "
                     "cannot succeed offline");
    }
    kinofiles_fake_reset();
}

// A transport in front of the scripted one that stops failing allocations the
// moment a request reaches it, so that only the library's own allocations fail.
struct Gate {
    // The transport that does the work. It is called with its own context, never with the Gate.
    const quorvel_http *inner;
    // The record handed to the library: a copy of the inner one whose context and two callbacks
    // lead back to the Gate.
    quorvel_http rec;
};
int gate_request(void *ctx, const quorvel_http_request *rq, long *code, char **err) {
    // Has to come before the call is forwarded: the scripted transport allocates while it records
    // the request, and a failure there would be blamed on the library.
    g_fail_at = 0;
    const quorvel_http *inner = static_cast<Gate *>(ctx)->inner;
    return inner->request(inner->ctx, rq, code, err);
}
void gate_free(void *ctx, void *p) {
    const quorvel_http *inner = static_cast<Gate *>(ctx)->inner;
    // The buffer came from the inner transport, so it goes back to that transport's own release
    // function.
    inner->free_buf(inner->ctx, p);
}

TEST_F(Writes, RunningOutOfMemoryNeverSendsAPartialRequest) {
    // The macro is tested in code rather than by the preprocessor, so the test is compiled in both
    // kinds of build and reported as skipped where it cannot run.
    if (!KFTEST_FAILING_MALLOC) GTEST_SKIP() << "allocation failures need the plain allocator";
    Gate gate{t.http(), {}};
    // Copies the whole record first, so that whatever is not replaced below keeps the inner
    // transport's value.
    gate.rec = *t.http();
    gate.rec.ctx = &gate;
    gate.rec.request = gate_request;
    gate.rec.free_buf = gate_free;
    kinofiles_set_io(quorvel_io_over_http(&gate.rec, nullptr));
    kinofiles_arm_writes(1);
    t.reply(200, "");

    const std::string base = kBase;
    struct Case {
        const char *name;
        std::function<int()> call;
        std::string url, body;
        // NULL for the two writes that build no JSON document; for them "oom" is the one message
        // allowed with the out-of-memory code.
        const char *member_oom;  // the message when the body cannot be built
    } cases[] = {
        {"save", [] { return kinofiles_save_progress("u 1", 0, "tt1", 1, 2, 3, 1, 4); },
         base + "/api/KeyValue?key=ORB_Position_u%201_0_tt1_1_2_3&value=0.25", "", nullptr},
        {"update", [] { return kinofiles_update_playback_session("a b", "QUJD", "12.5", "3600"); },
         base + "/api/AAA/UpdatePlaybackSession?key=a%20b&position=12.5&duration=3600", "QUJD",
         nullptr},
        {"magnet", [] { return kinofiles_download_magnet("u1", "m", "s", "d", "e", "t"); },
         base + "/api/AAA/DownloadMagnet",
         R"({"userId":"u1","magnet":"m","storageId":"s","downloaderId":"d","extension":"e","tkey":"t"})",
         "oom: serializing request"},
    };
    for (const Case &c : cases) {
        int failures = 0;
        // Moves the failure one allocation further each round until the write gets through. If a
        // write makes 5 allocations before sending, rounds 1 to 5 fail and round 6 succeeds and
        // ends the loop; 1000 merely bounds the search.
        for (long n = 1; n < 1000; n++) {
            t.clear();
            t.reply(200, "");
            g_mallocs = 0;
            // Armed right before the call and switched off right after it, so that the test's own
            // strings and gtest's messages are not hit.
            g_fail_at = n;
            const int rc = c.call();
            // True if the nth allocation was reached. The gate stops the counting when a request
            // arrives, so in the round that succeeds the count stays below n.
            const bool injected = g_mallocs >= n;
            g_fail_at = 0;
            SCOPED_TRACE(std::string(c.name) + " failing allocation " + std::to_string(n));
            // Checked in both outcomes: a URL or body cut short by a failed allocation would be
            // caught here even if the write reported success.
            if (t.calls()) {
                // Whatever reached the transport is the whole request.
                EXPECT_EQ(t.last().url, c.url);
                EXPECT_EQ(t.last().body, c.body);
            }
            if (!injected) {
                EXPECT_EQ(rc, KINOFILES_OK);
                EXPECT_EQ(t.calls(), 1u);
                break;
            }
            failures++;
            // With an allocation failed, the write has to give up before the transport instead of
            // sending what it has.
            EXPECT_EQ(t.calls(), 0u);
            const std::string message = kinofiles_last_error();
            if (rc == KINOFILES_ERR_OOM) {
                EXPECT_TRUE(message == "oom" || (c.member_oom && message == c.member_oom))
                    << message;
            } else {
                // The request helper's own allocation, before the transport.
                EXPECT_EQ(rc, KINOFILES_ERR_TRANSPORT);
                // This failure is reported as a transport error because it happens in the layer
                // between the write and the gate; the message still names the memory.
                EXPECT_EQ(message, "transport: oom: content-type");
            }
        }
        // Each write allocates its encodings or its document, its URL and the
        // content-type line before it sends.
        EXPECT_GE(failures, 3) << c.name;
    }
}

}  // namespace
