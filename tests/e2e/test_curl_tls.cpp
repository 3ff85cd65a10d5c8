// The libcurl transport's settings: the host's own trust (a CA file or PEM bytes), a pinned
// key, host names, an explicit proxy, default time limits and a user agent, and a transport
// with such settings installed in the library through the io adapter.

#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "kinofiles_internal.h"
#include "test_transport.h"

namespace {

using e2e::answer;
using e2e::Seen;
using e2e::WireReply;
using e2e::WireRequest;
using e2e::WireServer;

// Zero-initialising first leaves the text pointers null and the limits at 0, so a test states just
// the settings it is about. struct_size has to be filled in afterwards, because
// quorvel_http_curl_with refuses a record that claims to be smaller than the layout.
quorvel_curl_options options() {
    quorvel_curl_options o{};
    o.struct_size = sizeof o;
    return o;
}

// A transport built from options, released when the holder goes away.
class Built {
  public:
    // A refused record leaves h_ null, so the tests check get() before they use it. The destructor
    // may still run then: quorvel_http_curl_free takes a null pointer.
    explicit Built(const quorvel_curl_options &o) : h_(quorvel_http_curl_with(&o)) {}
    ~Built() { quorvel_http_curl_free(h_); }
    // A copy would hold the same pointer, and the transport would be released twice.
    Built(const Built &) = delete;
    Built &operator=(const Built &) = delete;
    const quorvel_http *get() const { return h_; }

  private:
    const quorvel_http *h_;
};

// One nginx serves all tests of this suite. A failed start is kept as text in nginx_error_ and
// reported by SetUp, so each test fails with the reason instead of running against a server that
// is not there.
class CurlTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        nginx_ = new e2e::Nginx;
        // start() returns an empty text on success and the reason otherwise.
        nginx_error_ = nginx_->start();
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }
    // A fatal failure in SetUp keeps googletest from running the test body.
    void SetUp() override { ASSERT_EQ(nginx_error_, "") << nginx_error_; }

    // Static, because googletest makes a new fixture object for each test while the suite-wide
    // functions run without one.
    static e2e::Nginx *nginx_;
    static std::string nginx_error_;
};
e2e::Nginx *CurlTls::nginx_ = nullptr;
std::string CurlTls::nginx_error_;

// Each row builds a transport with its own trust and pin and does one GET. A row without an error
// expects the whole resource; the others expect a failure whose message starts with the given
// words.
TEST_F(CurlTls, TrustPinsAndHostNames) {
    const std::string ca = e2e::read_file(nginx_->ca_file());
    const std::string other_ca = e2e::read_file(nginx_->other_ca_file());
    // Proves that real PEM text was read before the rows rely on it.
    ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
    // The table keeps bare pointers into these strings, so they are named here and live until the
    // loop is done.
    const std::string ca_file = nginx_->ca_file();
    const std::string pin = nginx_->pin(), other_pin = nginx_->other_pin();
    // The matching pin stands second, so the row passes only when the transport looks beyond the
    // first entry of the list.
    const std::string both_pins = other_pin + ";" + pin;
    const std::string good = nginx_->tls_url("/resource.bin");
    const struct {
        const char *what;
        const char *ca_file;
        const std::string *ca_pem;
        const char *pin;
        std::string url;
        const char *error;  // start of the message; nullptr: the answer arrives
    } cases[] = {
        {"trusted by PEM bytes", nullptr, &ca, nullptr, good, nullptr},
        {"trusted by file", ca_file.c_str(), nullptr, nullptr, good, nullptr},
        {"trusted by file, by host name", ca_file.c_str(), nullptr, nullptr,
         nginx_->tls_url("/resource.bin", "localhost"), nullptr},
        {"the system's trust knows nothing of the test CA", nullptr, nullptr, nullptr, good,
         "certificate not trusted: "},
        {"trust in another CA only", nullptr, &other_ca, nullptr, good,
         "certificate not trusted: "},
        {"pinned key that matches", ca_file.c_str(), nullptr, pin.c_str(), good, nullptr},
        {"pinned key that matches, several given", nullptr, &ca, both_pins.c_str(), good, nullptr},
        {"pinned key of another server", ca_file.c_str(), nullptr, other_pin.c_str(), good,
         "pinned key does not match"},
        {"certificate for another name", ca_file.c_str(), nullptr, nullptr,
         nginx_->wrong_name_url("/resource.bin"), "host name does not match the certificate: "},
        {"a CA file that does not exist", "/nonexistent/ca.pem", nullptr, nullptr, good,
         "CA bundle could not be read: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_curl_options o = options();
        o.ca_file = c.ca_file;
        // The PEM goes in as pointer and length. No row sets both CA forms, since such a record
        // would be refused when the transport is built.
        if (c.ca_pem) {
            o.ca_pem = c.ca_pem->data();
            o.ca_pem_len = c.ca_pem->size();
        }
        o.pinned_key = c.pin;
        // True for the one row that gives neither a CA nor a pin. That row runs over the default
        // transport, which shows that the default does not accept the test CA either.
        const bool system_trust = !c.ca_file && !c.ca_pem && !c.pin;
        Built t(o);
        // Even the row with a missing CA file gets a transport: the file's absence shows up as an
        // error of the request, not of the build.
        ASSERT_NE(t.get(), nullptr);
        const Seen s = e2e::get(c.url, system_trust ? quorvel_http_curl() : t.get());
        if (!c.error) {
            EXPECT_EQ(s.rc, 0) << s.err;
            EXPECT_EQ(s.code, 200);
            EXPECT_EQ(s.body, e2e::pattern(0, e2e::Nginx::kSize));
            continue;
        }
        // The connection is refused before any HTTP answer, so there is neither a status nor a
        // body.
        EXPECT_NE(s.rc, 0);
        EXPECT_EQ(s.code, 0);
        EXPECT_TRUE(s.body.empty());
        // rfind with position 0 can match at the very start only, which makes this a prefix test.
        EXPECT_EQ(s.err.rfind(c.error, 0), 0u) << s.err;
        // Expected words that end in a blank announce a reason. "certificate not trusted: " must
        // therefore be followed by more text, while "pinned key does not match" is complete as it
        // stands.
        if (c.error[strlen(c.error) - 1] == ' ') {
            EXPECT_GT(s.err.size(), strlen(c.error)) << "no reason after the words";
        }
    }
}

// A connection made under one transport's trust is not reused by another that would have
// refused it.
TEST_F(CurlTls, EachTransportKeepsItsOwnConnections) {
    quorvel_curl_options o = options();
    o.ca_file = nginx_->ca_file().c_str();
    const std::string ca_file = nginx_->ca_file();
    o.ca_file = ca_file.c_str();
    Built trusting(o);
    const std::string other_pin = nginx_->other_pin();
    // The same record is used again with the CA unchanged, so the pin is the sole difference
    // between the two transports.
    o.pinned_key = other_pin.c_str();
    Built pinned(o);
    ASSERT_TRUE(trusting.get() && pinned.get());
    const std::string url = nginx_->tls_url("/resource.bin");
    // This request has to come first: it leaves a connection to the same origin that the pinned
    // transport could wrongly pick up.
    EXPECT_EQ(e2e::get(url, trusting.get()).code, 200);
    const Seen s = e2e::get(url, pinned.get());
    EXPECT_NE(s.rc, 0);
    EXPECT_EQ(s.err, "pinned key does not match");
    // The refusal under the other transport has not disturbed this one.
    EXPECT_EQ(e2e::get(url, trusting.get()).code, 200);
}

// Each row takes a valid record and spoils one thing, so a refusal can be put down to that edit.
// The second half checks that a good record is copied and what the release function accepts.
TEST(CurlOptions, RefusesRecordsItCannotHonour) {
    const char pem[] = "-----BEGIN CERTIFICATE-----";
    EXPECT_EQ(quorvel_http_curl_with(nullptr), nullptr);
    const struct {
        const char *what;
        // A plain function pointer cannot carry captures, so the PEM text is handed to each edit
        // as an argument.
        void (*edit)(quorvel_curl_options *, const char *pem);
    } cases[] = {
        {"struct_size below the layout",
         [](quorvel_curl_options *o, const char *) { o->struct_size--; }},
        {"unknown flags", [](quorvel_curl_options *o, const char *) { o->flags = 1; }},
        {"both CA forms",
         [](quorvel_curl_options *o, const char *p) {
             o->ca_file = "/etc/ssl/certs/ca-certificates.crt";
             o->ca_pem = p;
             o->ca_pem_len = strlen(p);
         }},
        {"empty PEM bytes",
         [](quorvel_curl_options *o, const char *p) {
             // Bytes with length 0 are refused here, and the next row tries the reverse, a length
             // with a null pointer.
             o->ca_pem = p;
             o->ca_pem_len = 0;
         }},
        {"a length without bytes",
         [](quorvel_curl_options *o, const char *) { o->ca_pem_len = 4; }},
        {"a pin not in the sha256// form",
         [](quorvel_curl_options *o, const char *) { o->pinned_key = "/path/key.pem"; }},
        {"a user agent with CR LF",
         [](quorvel_curl_options *o, const char *) { o->user_agent = "app\r\nX-Evil: 1"; }},
        {"a proxy with a control character",
         [](quorvel_curl_options *o, const char *) { o->proxy = "http://p\t:8080"; }},
        {"a negative stall limit", [](quorvel_curl_options *o, const char *) { o->stall_ms = -1; }},
        {"a negative connect limit",
         [](quorvel_curl_options *o, const char *) { o->connect_timeout_ms = -5; }},
        {"a negative whole limit",
         [](quorvel_curl_options *o, const char *) { o->timeout_ms = -5; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_curl_options o = options();
        c.edit(&o, pem);
        const quorvel_http *h = quorvel_http_curl_with(&o);
        EXPECT_EQ(h, nullptr);
        // Null is expected here; if a record was accepted after all, this releases the transport.
        quorvel_http_curl_free(h);
    }
    // The record is the transport's own copy: the texts may go once it is built.
    quorvel_curl_options o = options();
    std::string agent = "kinofiles-test/1";
    o.user_agent = agent.c_str();
    const quorvel_http *h = quorvel_http_curl_with(&o);
    ASSERT_NE(h, nullptr);
    // Overwrites the text in place with the same length. A transport that had kept the pointer
    // would now send a row of x and fail the User-Agent check below.
    agent.assign(agent.size(), 'x');
    EXPECT_EQ(h->struct_size, sizeof(quorvel_http));
    EXPECT_EQ(h->abi, QUORVEL_HTTP_ABI);
    // A built transport is a record of its own, not the shared constant one.
    EXPECT_NE(h, quorvel_http_curl());
    WireServer server([](const WireRequest &) { return WireReply{answer(200, "ok")}; });
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(e2e::get(server.url("/ua"), h).code, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].has_line("User-Agent: kinofiles-test/1"))
        << server.requests()[0].head;
    quorvel_http_curl_free(h);
    quorvel_http_curl_free(nullptr);
    quorvel_http_curl_free(quorvel_http_curl());  // the constant record stays
    // Reads the constant record after the release call to show that it is still intact.
    EXPECT_NE(quorvel_http_curl()->request, nullptr);
}

// The two servers answer with different bodies, so the body tells which of them handled the
// request.
TEST(CurlOptions, UserAgentAndProxyAreTheCallersAlone) {
    WireServer target([](const WireRequest &) { return WireReply{answer(200, "direct")}; });
    WireServer proxy([](const WireRequest &) { return WireReply{answer(200, "proxied")}; });
    ASSERT_TRUE(target.ok() && proxy.ok());
    const std::string proxy_url = proxy.url("");
    quorvel_curl_options o = options();
    o.proxy = proxy_url.c_str();
    o.user_agent = "kinofiles-test/1";
    Built t(o);
    ASSERT_NE(t.get(), nullptr);

    // NO_PROXY in the environment takes no host away from the caller's proxy.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    e2e::Request r;
    r.url = target.url("/via");
    r.headers = {"User-Agent: own/2"};
    const Seen s = e2e::perform(r, t.get());
    // Removed before the first check that can end the test early, so that the variable does not
    // linger for later tests.
    unsetenv("NO_PROXY");
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.body, "proxied");
    EXPECT_EQ(target.connections(), 0);
    ASSERT_EQ(proxy.requests().size(), 1u);
    const WireRequest w = proxy.requests()[0];
    // A request sent through an HTTP proxy names the absolute URL in its first line, where a
    // direct one would name just "/via".
    EXPECT_EQ(w.request_line(), "GET " + target.url("/via") + " HTTP/1.1");
    EXPECT_TRUE(w.has_line("User-Agent: own/2")) << w.head;  // the request's own wins
    EXPECT_FALSE(w.has_line("User-Agent: kinofiles-test/1")) << w.head;

    // The default transport sends no User-Agent and goes direct.
    EXPECT_EQ(e2e::get(target.url("/direct")).body, "direct");
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_FALSE(target.requests()[0].has_header("User-Agent")) << target.requests()[0].head;
}

// The transport's limits apply to requests that set none: a short stall limit from the
// options ends a silent exchange.
TEST(CurlOptions, DefaultLimitsApplyToRequestsThatSetNone) {
    WireServer silent([](const WireRequest &) {
        WireReply w;
        w.stall = true;
        return w;
    });
    ASSERT_TRUE(silent.ok());
    quorvel_curl_options o = options();
    o.stall_ms = 300;
    Built t(o);
    ASSERT_NE(t.get(), nullptr);
    e2e::Request r;
    r.url = silent.url("/quiet");
    // Zero means that the request sets no limit of its own, which leaves the 300 ms from the
    // options to end the wait.
    r.timeout_ms = 0;
    r.connect_timeout_ms = 0;
    const long long t0 = e2e::now_ms();
    const Seen s = e2e::perform(r, t.get());
    const long long took = e2e::now_ms() - t0;
    EXPECT_NE(s.rc, 0);
    EXPECT_EQ(s.err, "no data for 300 ms");
    // The lower bound sits a little under 300 ms to allow for timer granularity; the upper one
    // lies far below the default of 30 s, so the option was what took effect.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000);
}

// The io adapter sets no time limit at all: over the default transport a silent peer ends
// the GET after the default stall limit of 30 s, not never.
TEST(CurlOptions, TheIoAdapterOverTheDefaultTransportEndsAfter30sOfSilence) {
    WireServer silent([](const WireRequest &) {
        WireReply w;
        w.stall = true;
        return w;
    });
    ASSERT_TRUE(silent.ok());
    const quorvel_io *io = quorvel_io_over_http(quorvel_http_curl(), nullptr);
    ASSERT_NE(io, nullptr);
    char *body = nullptr, *err = nullptr;
    long code = -1;
    const long long t0 = e2e::now_ms();
    const int rc = io->http_get(io->ctx, silent.url("/never").c_str(), &body, &code, &err);
    const long long took = e2e::now_ms() - t0;
    EXPECT_NE(rc, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "no data for 30 s");
    // This test really waits out the 30 s; the bounds leave half a second below and ten seconds
    // above.
    EXPECT_GE(took, 29500);
    EXPECT_LT(took, 40000);
    // Buffers handed out by the io go back through its own free_buf.
    io->free_buf(io->ctx, err);
    io->free_buf(io->ctx, body);
}

// A host installs a transport with its own settings through the io adapter; the library's
// getters then run on it.
TEST(CurlOptions, AHostInstallsItsOwnTransportThroughTheIoAdapter) {
    const std::string files =
        "[{\"key\":\"k1\",\"imDbID\":\"tt0111161\",\"filename\":\"a.mkv\",\"size\":1}]";
    // One connection at a time: each answer closes its own, for two transports to share.
    WireServer server([&](const WireRequest &) {
        WireReply w{answer(200, files, "Connection: close\r\n")};
        // The header announces the close and this carries it out, so the second transport finds no
        // connection left over from the first.
        w.close_after = true;
        return w;
    });
    ASSERT_TRUE(server.ok());
    quorvel_curl_options o = options();
    o.user_agent = "player/3";
    Built t(o);
    ASSERT_NE(t.get(), nullptr);
    // Clears what earlier tests left in the library before the transport is installed.
    kftest::reset_library();
    ASSERT_EQ(kinofiles_set_io(quorvel_io_over_http(t.get(), nullptr)), KINOFILES_OK);
    kinofiles_set_host(server.url("").c_str());
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    EXPECT_EQ(kinofiles_count(), 1);
    EXPECT_STREQ(kinofiles_filename(0), "a.mkv");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].has_line("User-Agent: player/3"));

    // kinofiles_use_curl keeps the defaults: no User-Agent.
    ASSERT_EQ(kinofiles_use_curl(), KINOFILES_OK);
    // Without this the same lookup could be answered from the cache, and the second request
    // counted below would not reach the server.
    kinofiles_cache_clear();
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(server.requests()[1].has_header("User-Agent"));
    // Runs before t goes out of scope, so the library does not hold on to a transport that is
    // about to be released.
    kftest::reset_library();
}

}  // namespace
