// Configuration, transport selection, the message and shutdown.
#include <gtest/gtest.h>

#include <string>

#include "test_transport.h"

using kftest::TestTransport;

namespace {

// The library keeps its state in the process-wide g_sf, so each test is bracketed by resets and
// can't inherit a host, transport or message from another. Tests here count on a reset leaving an
// empty message, HTTP code 0 and an empty g_sf.host. A test's local TestTransport is destroyed
// before TearDown runs.
class Frame : public ::testing::Test {
  protected:
    void SetUp() override { kftest::reset_library(); }
    void TearDown() override { kftest::reset_library(); }
};

TEST_F(Frame, FreshStateReportsNothing) {
    EXPECT_STREQ(kinofiles_last_error(), "");
    EXPECT_EQ(kinofiles_last_http_code(), 0);
    EXPECT_STREQ(kinofiles_version(), "1.0.0");
}

TEST_F(Frame, VersionTextMatchesTheHeaderMacros) {
    EXPECT_STREQ(kinofiles_version(), KINOFILES_VERSION_STRING);
    const std::string parts = std::to_string(KINOFILES_VERSION_MAJOR) + "." +
                              std::to_string(KINOFILES_VERSION_MINOR) + "." +
                              std::to_string(KINOFILES_VERSION_PATCH);
    EXPECT_EQ(parts, KINOFILES_VERSION_STRING);
    EXPECT_EQ(KINOFILES_VERSION_NUMBER, 0x010000);
    EXPECT_STREQ(QUORVEL_HTTP_VERSION_STRING, "1.0.0");
    EXPECT_EQ(QUORVEL_HTTP_VERSION_NUMBER, 0x010000);
}

TEST_F(Frame, SetHostForms) {
    const std::string long_name(300, 'h');
    struct Case {
        const char *given;
        std::string stored;
    } cases[] = {
        {"api.example.org", "https://api.example.org"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://api.example.org/", "https://api.example.org/"},
        {"HTTPS://api.example.org", "https://HTTPS://api.example.org"},
        {"", KINOFILES_DEFAULT_BASE_URL},
        {nullptr, KINOFILES_DEFAULT_BASE_URL},
        {long_name.c_str(), ("https://" + long_name).substr(0, 255)},
    };
    for (const Case &c : cases) {
        // Starting from a different host makes a call that leaves the old value in place fail the
        // comparison.
        kinofiles_set_host("https://before.example");
        kinofiles_set_host(c.given);
        EXPECT_EQ(std::string(g_sf.host), c.stored) << (c.given ? c.given : "(null)");
    }
}

// The host stays empty until a configuration call, and even one that installs no transport fills
// in the default.
TEST_F(Frame, DefaultBaseUrlAppearsOnFirstConfiguration) {
    EXPECT_STREQ(g_sf.host, "");
    EXPECT_EQ(kinofiles_set_io(nullptr), KINOFILES_OK);
    EXPECT_STREQ(g_sf.host, KINOFILES_DEFAULT_BASE_URL);
}

TEST_F(Frame, SetIoInstallsTheTransportBehindTheAdapter) {
    TestTransport t;
    // A stale message is planted to show that a successful install clears it.
    kinofiles_set_err("something earlier");
    ASSERT_EQ(kinofiles_set_io(quorvel_io_over_http(t.http(), nullptr)), KINOFILES_OK);
    // The library holds the transport itself, not the io wrapped around it.
    EXPECT_EQ(g_sf.http, t.http());
    EXPECT_EQ(g_sf.have_http, 1);
    EXPECT_STREQ(kinofiles_last_error(), "");
}

// A refusal sets the message and leaves the installed transport in use.
TEST_F(Frame, SetIoRefusesAnIoWithoutTransportAndKeepsThePrevious) {
    TestTransport t;
    t.install();
    quorvel_io foreign{};  // a host's own io, not built over a transport
    EXPECT_EQ(kinofiles_set_io(&foreign), KINOFILES_ERR_TRANSPORT);
    EXPECT_STREQ(kinofiles_last_error(),
                 "io carries no fleet transport (need quorvel_http: use kinofiles_use_curl / "
                 "kinofiles_use_fake, or an io built with quorvel_io_over_http)");
    EXPECT_EQ(g_sf.http, t.http());
    EXPECT_EQ(g_sf.have_http, 1);
}

// Uninstalling succeeds yet keeps the message, unlike a successful install.
TEST_F(Frame, SetIoNullUninstallsWithoutTouchingTheMessage) {
    TestTransport t;
    t.install();
    kinofiles_set_err("kept");
    EXPECT_EQ(kinofiles_set_io(nullptr), KINOFILES_OK);
    EXPECT_EQ(g_sf.http, nullptr);
    EXPECT_EQ(g_sf.have_http, 0);
    EXPECT_STREQ(kinofiles_last_error(), "kept");
}

#ifndef KINOFILES_WITH_CURL  // with the libcurl transport built in, tests/e2e covers it
TEST_F(Frame, UseCurlFindsNoBackendAndKeepsThePrevious) {
    TestTransport t;
    t.install();
    EXPECT_EQ(kinofiles_use_curl(), KINOFILES_ERR_TRANSPORT);
    EXPECT_STREQ(kinofiles_last_error(), "no real transport available in this build");
    EXPECT_EQ(g_sf.http, t.http());
}
#endif

TEST_F(Frame, ShutdownKeepsBaseUrlAndTimesToLive) {
    TestTransport t;
    t.install();
    kinofiles_set_host("https://kept.example");
    // Three different values, so that a mix-up between the caches would show.
    g_sf.files.head.ttl = 5;
    g_sf.kv.head.ttl = 6;
    g_sf.sess.head.ttl = 7;
    g_sf.writes_armed = 1;
    g_sf.http_code = 404;
    kinofiles_set_err("x");
    kinofiles_shutdown();
    EXPECT_EQ(g_sf.http, nullptr);
    EXPECT_EQ(g_sf.have_http, 0);
    EXPECT_EQ(g_sf.writes_armed, 0);
    EXPECT_EQ(kinofiles_last_http_code(), 0);
    EXPECT_STREQ(kinofiles_last_error(), "");
    EXPECT_STREQ(g_sf.host, "https://kept.example");
    EXPECT_EQ(g_sf.files.head.ttl, 5);
    EXPECT_EQ(g_sf.kv.head.ttl, 6);
    EXPECT_EQ(g_sf.sess.head.ttl, 7);
}

// An empty formatted text clears the message.
TEST_F(Frame, MessagesAreCutAt255Characters) {
    const std::string text(400, 'm');
    kinofiles_set_err("%s", text.c_str());
    EXPECT_EQ(std::string(kinofiles_last_error()), text.substr(0, 255));
    kinofiles_set_err("%s", "");
    EXPECT_STREQ(kinofiles_last_error(), "");
}

TEST(CacheRule, Freshness) {
    const time_t now = time(nullptr);
    // Ages 299 and 302 fall either side of the 300-second limit; the exact boundary is not pinned.
    EXPECT_EQ(kinofiles_cache_expired(now - 299, 300), 0);
    EXPECT_EQ(kinofiles_cache_expired(now - 302, 300), 1);
    // A limit of zero or below means no expiry, even for a timestamp of 0.
    EXPECT_EQ(kinofiles_cache_expired(0, 0), 0);
    EXPECT_EQ(kinofiles_cache_expired(now - 100000, -1), 0);
    EXPECT_EQ(kinofiles_cache_expired(0, 300), 1);
    EXPECT_EQ(kinofiles_cache_expired(now + 3600, 1), 0);  // clock set back

    kinofiles_cache_head h{};
    // A zero ttl counts as unset here and takes the default, although the expiry check reads zero
    // as no limit.
    kinofiles_cache_filled(&h, KINOFILES_FILES_TTL);
    EXPECT_EQ(h.ttl, 300);
    // The clock may have ticked since now was read, so equality would be flaky.
    EXPECT_GE(h.at, now);
    EXPECT_EQ(h.valid, 1);
    // A ttl already set survives a refill.
    h.ttl = 5;
    kinofiles_cache_filled(&h, KINOFILES_FILES_TTL);
    EXPECT_EQ(h.ttl, 5);
}

}  // namespace
