// The libcurl transport's settings: the host's own trust (a CA file or PEM bytes), a pinned
// key, host names, an explicit proxy, default time limits and a user agent, and a transport
// with such settings installed in the library through the io adapter.

#include <gtest/gtest.h>

#include <stddef.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "kinofiles_internal.h"
#include "test_transport.h"

namespace {

using e2e::answer;
using e2e::Seen;
using e2e::WireReply;
using e2e::WireRequest;
using e2e::WireServer;

// Gives a zeroed record with struct_size filled in, so that a test sets just the fields it is
// about. The size is needed: a record left at struct_size 0 falls below the first layout and would
// be refused.
quorvel_curl_options options() {
    quorvel_curl_options o{};
    o.struct_size = sizeof o;
    return o;
}

// A transport built from options, released when the holder goes away.
class Built {
  public:
    // The build may refuse the record, and h_ is then null, so tests check get() before they use
    // it.
    explicit Built(const quorvel_curl_options &o) : h_(quorvel_http_curl_with(&o)) {}
    ~Built() { quorvel_http_curl_free(h_); }
    // A copy would release the same transport a second time.
    Built(const Built &) = delete;
    Built &operator=(const Built &) = delete;
    const quorvel_http *get() const { return h_; }

  private:
    const quorvel_http *h_;
};

class CurlTls : public ::testing::Test {
  protected:
    // Runs once for the suite. A failed start is kept as text in nginx_error_ rather than asserted
    // here, so that SetUp can report it for the test at hand.
    static void SetUpTestSuite() {
        nginx_ = new e2e::Nginx;
        nginx_error_ = nginx_->start();
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // did not start.
    void SetUp() override { ASSERT_EQ(nginx_error_, "") << nginx_error_; }

    static e2e::Nginx *nginx_;
    static std::string nginx_error_;
};
e2e::Nginx *CurlTls::nginx_ = nullptr;
std::string CurlTls::nginx_error_;

// Each row builds a transport from at most one CA form and an optional pin, then fetches one URL.
// The row either gets the whole file or a message that begins with the given words.
TEST_F(CurlTls, TrustPinsAndHostNames) {
    const std::string ca = e2e::read_file(nginx_->ca_file());
    const std::string other_ca = e2e::read_file(nginx_->other_ca_file());
    ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
    // The rows keep bare c_str() pointers, so the path and the pins live in named strings that
    // outlast the table.
    const std::string ca_file = nginx_->ca_file();
    const std::string pin = nginx_->pin(), other_pin = nginx_->other_pin();
    // The matching pin comes second: a transport that compared just the first entry would fail
    // this row.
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
        {"a CA file that holds no certificate", "/etc/hostname", nullptr, nullptr, good,
         "CA bundle could not be read: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_curl_options o = options();
        o.ca_file = c.ca_file;
        // PEM goes in as a pointer with a length, and the two are set together or not at all,
        // since one without the other is refused.
        if (c.ca_pem) {
            o.ca_pem = c.ca_pem->data();
            o.ca_pem_len = c.ca_pem->size();
        }
        o.pinned_key = c.pin;
        // A row with no CA and no pin is fetched through the constant default transport. The one
        // built from the blank record must still come out non-null.
        const bool system_trust = !c.ca_file && !c.ca_pem && !c.pin;
        Built t(o);
        ASSERT_NE(t.get(), nullptr);
        const Seen s = e2e::get(c.url, system_trust ? quorvel_http_curl() : t.get());
        if (!c.error) {
            EXPECT_EQ(s.rc, 0) << s.err;
            EXPECT_EQ(s.code, 200);
            EXPECT_EQ(s.body, e2e::pattern(0, e2e::Nginx::kSize));
            continue;
        }
        EXPECT_NE(s.rc, 0);
        // The refusal comes before any HTTP answer, so there is no status and no body to hand out.
        EXPECT_EQ(s.code, 0);
        EXPECT_TRUE(s.body.empty());
        // rfind with position 0 can match at the very start and nowhere else, so this is a
        // starts-with check.
        EXPECT_EQ(s.err.rfind(c.error, 0), 0u) << s.err;
        // Expected words that end in a space announce a reason. "certificate not trusted: " has 25
        // characters, so a message of exactly that length fails here, while "pinned key does not
        // match" may stand alone.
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
    // The record still names the right CA, so the pin is the one difference between the two
    // transports and the one thing that can refuse the server.
    o.pinned_key = other_pin.c_str();
    Built pinned(o);
    ASSERT_TRUE(trusting.get() && pinned.get());
    const std::string url = nginx_->tls_url("/resource.bin");
    EXPECT_EQ(e2e::get(url, trusting.get()).code, 200);
    // The same URL was fetched a moment ago by the other transport. If its open connection were
    // taken over here, no handshake would take place, the pin would go unchecked and the answer
    // would be 200.
    const Seen s = e2e::get(url, pinned.get());
    EXPECT_NE(s.rc, 0);
    EXPECT_EQ(s.err, "pinned key does not match");
    // The refusal must leave the first transport working as before.
    EXPECT_EQ(e2e::get(url, trusting.get()).code, 200);
}

// Settings that would fail every request are refused when the transport is built, each
// with a text that names the field and the fault.
TEST(CurlOptions, RefusesRecordsItCannotHonour) {
    const char pem[] = "-----BEGIN CERTIFICATE-----";
    // A value that is neither null nor a real reason shows whether the build writes to why at all.
    const char *why = "unset";
    EXPECT_EQ(quorvel_http_curl_build(nullptr, &why), nullptr);
    EXPECT_STREQ(why, "no options record");
    EXPECT_EQ(quorvel_http_curl_with(nullptr), nullptr);
    e2e::TempDir dir;
    const std::string unreadable = dir.at("unreadable.pem");
    ASSERT_TRUE(e2e::write_file(unreadable, pem));
    // With mode 0 an ordinary user cannot open the file, although it exists and is a regular file.
    // That sets this fault apart from the missing file, the directory and the device below.
    chmod(unreadable.c_str(), 0);
    const bool root = access(unreadable.c_str(), R_OK) == 0;  // root reads it all the same
    const std::string dir_path = dir.path();
    // Base64 of 32 bytes: 43 characters and '='; the last character carries two bits.
    const std::string pin = "sha256//" + std::string(43, 'A') + "=";
    // 42 characters hold 252 of the 256 bits, so the 43rd needs four of its six and has two to
    // spare. 'A' is 0 and leaves them clear; 'B' is 1 and sets the lowest, so this is not the
    // proper encoding of 32 bytes.
    const std::string odd_pin = "sha256//" + std::string(42, 'A') + "B=";
    const std::string pins[] = {
        "sha256//",
        "sha256//!!!",
        pin + "; " + pin,
        pin + ";",
        pin + ";;" + pin,
        odd_pin,
        pin + "A",
        "sha256//" + std::string(43, 'A'),
        "SHA256//" + std::string(43, 'A') + "=",
        "/path/key.pem",
    };
    const char *const kPinWhy =
        "pinned_key is not sha256//<base64 of 32 bytes>, several joined by ';'";
    // edit spoils a fresh valid record in one respect, and why is the exact text expected for it,
    // not a prefix.
    struct Case {
        std::string what;
        std::function<void(quorvel_curl_options *)> edit;
        const char *why;
    };
    std::vector<Case> cases = {
        {"struct_size below the first layout",
         [](quorvel_curl_options *o) {
             // max_retries is the first field behind the first layout, so its offset is that
             // layout's size, and one byte less is the largest size that must be refused.
             o->struct_size = offsetof(quorvel_curl_options, max_retries) - 1;
         },
         "struct_size is below the first layout of the record"},
        {"unknown flags", [](quorvel_curl_options *o) { o->flags = 1; }, "flags other than 0"},
        {"both CA forms",
         [&](quorvel_curl_options *o) {
             o->ca_file = "/etc/ssl/certs/ca-certificates.crt";
             o->ca_pem = pem;
             o->ca_pem_len = strlen(pem);
         },
         "both ca_file and ca_pem"},
        {"empty PEM bytes",
         [&](quorvel_curl_options *o) {
             // The pointer and the length must both be set or both be unset; the next row has the
             // opposite half.
             o->ca_pem = pem;
             o->ca_pem_len = 0;
         },
         "ca_pem and ca_pem_len do not go together"},
        {"a length without bytes", [](quorvel_curl_options *o) { o->ca_pem_len = 4; },
         "ca_pem and ca_pem_len do not go together"},
        {"a CA file that does not exist",
         [](quorvel_curl_options *o) { o->ca_file = "/nonexistent/ca.pem"; },
         "ca_file names no file that can be reached"},
        {"a CA file that is a directory",
         [&](quorvel_curl_options *o) { o->ca_file = dir_path.c_str(); }, "ca_file is a directory"},
        {"an empty CA file name", [](quorvel_curl_options *o) { o->ca_file = ""; },
         "ca_file is empty"},
        {"a CA file that is a device", [](quorvel_curl_options *o) { o->ca_file = "/dev/null"; },
         "ca_file is not a regular file"},
        {"a user agent with CR LF",
         [](quorvel_curl_options *o) { o->user_agent = "app\r\nX-Evil: 1"; },
         "a text holds a control character"},
        {"a proxy with a control character",
         [](quorvel_curl_options *o) { o->proxy = "http://p\t:8080"; },
         "a text holds a control character"},
        {"a negative stall limit", [](quorvel_curl_options *o) { o->stall_ms = -1; },
         "a negative time limit"},
        {"a negative connect limit", [](quorvel_curl_options *o) { o->connect_timeout_ms = -5; },
         "a negative time limit"},
        {"a negative whole limit", [](quorvel_curl_options *o) { o->timeout_ms = -5; },
         "a negative time limit"},
        {"too many retries", [](quorvel_curl_options *o) { o->max_retries = 11; },
         "max_retries above 10"},
        {"a negative back-off", [](quorvel_curl_options *o) { o->retry_base_ms = -1; },
         "retry_base_ms outside 0-60000"},
        {"a back-off above a minute", [](quorvel_curl_options *o) { o->retry_base_ms = 60001; },
         "retry_base_ms outside 0-60000"},
        {"a proxy that is no URL", [](quorvel_curl_options *o) { o->proxy = "http://[::1"; },
         "proxy is not a URL"},
        {"a proxy without a host", [](quorvel_curl_options *o) { o->proxy = "socks5://:1080"; },
         "proxy is not a URL"},
    };
    // Root can read the file in spite of its mode, so the refusal would not come and the row is
    // left out.
    if (!root)
        cases.push_back({"a CA file that cannot be read",
                         [&](quorvel_curl_options *o) { o->ca_file = unreadable.c_str(); },
                         "ca_file cannot be read"});
    // The lambda refers to the element of pins itself, which outlives cases, so the pointer it
    // stores in the record stays good while the rows run.
    for (const std::string &p : pins)
        cases.push_back({"pin '" + p + "'",
                         [&p](quorvel_curl_options *o) { o->pinned_key = p.c_str(); }, kPinWhy});
    // Here the pointer is captured by value: the loop variable is gone after its pass, but the
    // literal it points to remains.
    for (const char *proxy : {"file:///etc/passwd", "ftp://127.0.0.1:21", "gopher://127.0.0.1",
                              "unix:///tmp/proxy.sock", "ldap://127.0.0.1", "imap://x:1"})
        cases.push_back({std::string("proxy ") + proxy,
                         [proxy](quorvel_curl_options *o) { o->proxy = proxy; },
                         "proxy scheme is not http, https, socks4, socks4a, socks5 or socks5h"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_curl_options o = options();
        c.edit(&o);
        // Cleared so that a text left by the previous row cannot pass for this one's.
        why = nullptr;
        const quorvel_http *h = quorvel_http_curl_build(&o, &why);
        EXPECT_EQ(h, nullptr);
        EXPECT_STREQ(why, c.why);
        // The form without a reason must refuse the same records as the one with it.
        EXPECT_EQ(quorvel_http_curl_with(&o), nullptr);
        quorvel_http_curl_free(h);
    }

    // What is right is built, with no reason left behind.
    const std::string two_pins = pin + ";" + odd_pin.substr(0, 50) + "A=";
    // two_pins holds the same pin twice: the first 50 characters of odd_pin are the 8 of
    // "sha256//" and 42 'A's, and "A=" completes them, so a repeated pin is accepted. An empty
    // proxy is accepted too, whereas an empty ca_file is refused above.
    const struct {
        const char *what;
        const char *pins;
        const char *proxy;
    } accepted[] = {
        {"one pin", pin.c_str(), nullptr},
        {"two pins", two_pins.c_str(), nullptr},
        {"a proxy without a scheme", nullptr, "proxy.invalid:3128"},
        {"an https proxy", nullptr, "HTTPS://proxy.invalid"},
        {"a socks proxy", nullptr, "socks5h://127.0.0.1:1080"},
        {"no proxy", nullptr, ""},
    };
    for (const auto &a : accepted) {
        SCOPED_TRACE(a.what);
        quorvel_curl_options o = options();
        o.pinned_key = a.pins;
        o.proxy = a.proxy;
        // Starts as a non-null text, so the null expected below proves that a successful build
        // clears it.
        why = "unset";
        const quorvel_http *h = quorvel_http_curl_build(&o, &why);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(why, nullptr);
        quorvel_http_curl_free(h);
    }

    // The record is the transport's own copy: the texts may go once it is built.
    quorvel_curl_options o = options();
    std::string agent = "kinofiles-test/1";
    o.user_agent = agent.c_str();
    const quorvel_http *h = quorvel_http_curl_with(&o);
    ASSERT_NE(h, nullptr);
    // Overwrites the text in place at the same length. A transport that had kept the caller's
    // pointer would now send 16 'x' characters as its User-Agent.
    agent.assign(agent.size(), 'x');
    EXPECT_EQ(h->struct_size, sizeof(quorvel_http));
    EXPECT_EQ(h->abi, QUORVEL_HTTP_ABI);
    EXPECT_NE(h, quorvel_http_curl());
    WireServer server([](const WireRequest &) { return WireReply{answer(200, "ok")}; });
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(e2e::get(server.url("/ua"), h).code, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].has_line("User-Agent: kinofiles-test/1"))
        << server.requests()[0].head;
    quorvel_http_curl_free(h);
    // Releasing null or the constant default transport must do nothing. The last check reads the
    // constant record after it was passed to free.
    quorvel_http_curl_free(nullptr);
    quorvel_http_curl_free(quorvel_http_curl());  // the constant record stays
    EXPECT_NE(quorvel_http_curl()->request, nullptr);
}

// The two servers answer with different bodies, so the body alone tells which way a request went.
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
    unsetenv("NO_PROXY");
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.body, "proxied");
    // Counts connections rather than requests: the target must not even be connected to.
    EXPECT_EQ(target.connections(), 0);
    ASSERT_EQ(proxy.requests().size(), 1u);
    const WireRequest w = proxy.requests()[0];
    // A plain HTTP proxy is given the full URL in the request line, not just the path, which
    // confirms that the request was sent as a proxied one.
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
    // The server takes the request and then stays silent with the connection open, so nothing but
    // a time limit can end the exchange.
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
    // With no whole or connect limit of its own, the request depends on the 300 ms from the
    // options.
    r.timeout_ms = 0;
    r.connect_timeout_ms = 0;
    const long long t0 = e2e::now_ms();
    const Seen s = e2e::perform(r, t.get());
    const long long took = e2e::now_ms() - t0;
    EXPECT_NE(s.rc, 0);
    EXPECT_EQ(s.err, "no data for 300 ms");
    // The lower bound catches a failure that comes at once for some other reason, with 50 ms of
    // slack for the clocks. The upper one catches an end brought about by a much longer limit.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000);
}

// The tighter of the record's limits and a request's own wins, for all three: the
// library's getters put 15 s on connecting and 120 s on the whole exchange of every
// request, and a transport built with tighter ones keeps them.
TEST(CurlOptions, TheTighterOfTheTwoLimitsWinsThroughAGetter) {
    WireServer silent([](const WireRequest &) {
        WireReply w;
        w.stall = true;
        return w;
    });
    // The headers promise 400 bytes and the body arrives one byte every 100 ms, 40 s in all. Data
    // keeps moving, so a stall limit does not fire; a whole limit of 800 ms cuts it off after
    // about 8 bytes.
    WireServer slow([](const WireRequest &) {
        WireReply w{"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n"};
        w.drip = std::string(400, ' ');
        w.drip_ms = 100;
        return w;
    });
    ASSERT_TRUE(silent.ok() && slow.ok());
    const std::string silent_tls = "https://127.0.0.1:" + silent.url("").substr(17);
    const struct {
        const char *what;
        std::string host;
        // One limit is set in each row and the other two are 0, so the error text shows which of
        // them fired.
        long connect_ms, timeout_ms, stall_ms;
        const char *error;  // what the message starts with, behind "transport: "
    } cases[] = {
        {"connect: a TLS server that never answers the hello", silent_tls, 400, 0, 0,
         "SSL connection timeout"},
        {"whole exchange: an answer at 10 bytes a second", slow.url(""), 0, 800, 0,
         "Operation timed out after "},
        {"stall: a server that never answers", silent.url(""), 0, 0, 400, "no data for 400 ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_curl_options o = options();
        o.connect_timeout_ms = c.connect_ms;
        o.timeout_ms = c.timeout_ms;
        o.stall_ms = c.stall_ms;
        Built t(o);
        ASSERT_NE(t.get(), nullptr);
        // The previous row's transport was released with its Built, so the library must be reset
        // and given the new one before another getter runs. The reset after the loop does the same
        // for the last row.
        kftest::reset_library();
        ASSERT_EQ(kinofiles_set_io(quorvel_io_over_http(t.get(), nullptr)), KINOFILES_OK);
        kinofiles_set_host(c.host.c_str());
        const long long t0 = e2e::now_ms();
        EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_ERR_TRANSPORT);
        const long long took = e2e::now_ms() - t0;
        // Two of the three are 0, so the sum is the one limit under test. For 400 ms the getter
        // must end between 350 and 1900 ms, far below the library's own 15 s and 120 s.
        const long limit = c.connect_ms + c.timeout_ms + c.stall_ms;
        EXPECT_GE(took, limit - 50);
        EXPECT_LT(took, limit + 1500);
        EXPECT_NE(std::string(kinofiles_last_error()).find(c.error), std::string::npos)
            << kinofiles_last_error();
    }
    kftest::reset_library();

    // Between a request and the record alone, either side may be the tighter.
    for (const long rq_stall : {300L, 5000L}) {
        SCOPED_TRACE(rq_stall);
        quorvel_curl_options o = options();
        // The record takes the opposite of the request's value: 300 against 5000, then 5000
        // against 300. The smaller is 300 both times, so one message fits both passes.
        o.stall_ms = rq_stall == 300 ? 5000 : 300;
        Built t(o);
        e2e::Request r;
        r.url = silent.url("/quiet");
        r.stall_ms = rq_stall;
        const long long t0 = e2e::now_ms();
        const Seen s = e2e::perform(r, t.get());
        EXPECT_EQ(s.err, "no data for 300 ms");
        // 2000 lies between the two limits, so an exchange ended by the looser one fails here.
        EXPECT_LT(e2e::now_ms() - t0, 2000);
    }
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
    // The default transport is a constant that needs no release, so no holder is used.
    const quorvel_io *io = quorvel_io_over_http(quorvel_http_curl(), nullptr);
    ASSERT_NE(io, nullptr);
    char *body = nullptr, *err = nullptr;
    long code = -1;
    const long long t0 = e2e::now_ms();
    // The adapter's function is called directly, not through a library getter, because the getters
    // would add their own 15 s and 120 s limits.
    const int rc = io->http_get(io->ctx, silent.url("/never").c_str(), &body, &code, &err);
    const long long took = e2e::now_ms() - t0;
    EXPECT_NE(rc, 0);
    ASSERT_NE(err, nullptr);
    // A limit of whole seconds is worded in seconds, where 300 ms is given in milliseconds. The
    // test really waits out the half minute.
    EXPECT_STREQ(err, "no data for 30 s");
    EXPECT_GE(took, 29500);
    EXPECT_LT(took, 40000);
    // The texts are the caller's to release, through the adapter's own free_buf. body is handed
    // back as well although the GET failed, and may still be null.
    io->free_buf(io->ctx, err);
    io->free_buf(io->ctx, body);
}

// A host installs a transport with its own settings through the io adapter; the library's
// getters then run on it.
TEST(CurlOptions, AHostInstallsItsOwnTransportThroughTheIoAdapter) {
    // The handler reads this text by reference for each request, so it is declared before the
    // server and outlives it.
    const std::string files =
        "[{\"key\":\"k1\",\"imDbID\":\"tt0111161\",\"filename\":\"a.mkv\",\"size\":1}]";
    // One connection at a time: each answer closes its own, for two transports to share.
    WireServer server([&](const WireRequest &) {
        WireReply w{answer(200, files, "Connection: close\r\n")};
        w.close_after = true;
        return w;
    });
    ASSERT_TRUE(server.ok());
    quorvel_curl_options o = options();
    o.user_agent = "player/3";
    Built t(o);
    ASSERT_NE(t.get(), nullptr);
    kftest::reset_library();
    ASSERT_EQ(kinofiles_set_io(quorvel_io_over_http(t.get(), nullptr)), KINOFILES_OK);
    kinofiles_set_host(server.url("").c_str());
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    EXPECT_EQ(kinofiles_count(), 1);
    EXPECT_STREQ(kinofiles_filename(0), "a.mkv");
    // Asserted before the element is read, because indexing an empty list would be undefined. It
    // also shows that the getter needed a single request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].has_line("User-Agent: player/3"));

    // kinofiles_use_curl keeps the defaults: no User-Agent.
    ASSERT_EQ(kinofiles_use_curl(), KINOFILES_OK);
    // The same id was fetched above. Without this the second getter could be answered from the
    // cache, and no request would reach the server to be examined.
    kinofiles_cache_clear();
    // The host set earlier still holds after the switch of transport, so the second request
    // arrives at the same server.
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(server.requests()[1].has_header("User-Agent"));
    kftest::reset_library();
}

}  // namespace
