// The libcurl transport obeys its caller alone: proxy variables in the environment are
// not followed, and TLS session secrets are never written to the file that SSLKEYLOGFILE
// names.

#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace {

using e2e::answer;
using e2e::WireReply;
using e2e::WireRequest;
using e2e::WireServer;

// TLS libraries read SSLKEYLOGFILE once, when they start: it is set before main, before
// anything in this program can have started one. libcurl opens (so creates) the file then;
// what counts is that nothing is ever written to it.
struct KeyLog {
    std::string dir, path;
    KeyLog() {
        char tmpl[] = "/tmp/kinofiles-keylog-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        path = dir + "/keys.log";
        set = !dir.empty() && setenv("SSLKEYLOGFILE", path.c_str(), 1) == 0;
    }
    ~KeyLog() {
        remove(path.c_str());
        rmdir(dir.c_str());
    }
    bool set = false;
};
const KeyLog g_keylog;

std::string keylog_path() {
    return g_keylog.path;
}

// Sets an environment variable for the life of the holder.
class EnvVar {
  public:
    EnvVar(const char *name, const std::string &value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() { unsetenv(name_); }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

  private:
    const char *name_;
};

TEST(CurlEnvironment, ProxyVariablesAreNotFollowed) {
    WireServer target([](const WireRequest &) { return WireReply{answer(200, "direct")}; });
    WireServer proxy([](const WireRequest &) { return WireReply{answer(200, "proxied")}; });
    ASSERT_TRUE(target.ok() && proxy.ok());
    const std::string proxy_url = proxy.url("");
    for (const char *name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        EnvVar var(name, proxy_url);
        EnvVar no_proxy("NO_PROXY", "");
        const e2e::Seen s = e2e::get(target.url("/here"));
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.body, "direct");
    }
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_EQ(target.requests().size(), 4u);
}

TEST(CurlEnvironment, TlsSecretsAreNeverWrittenToTheKeyLogFile) {
    ASSERT_TRUE(g_keylog.set);
    e2e::Nginx nginx;
    const std::string why = nginx.start();
    ASSERT_EQ(why, "") << why;
    // The handshake runs (the certificate is refused only once it arrived): a TLS library
    // that logs secrets has derived and logged some by then.
    const e2e::Seen s = e2e::get(nginx.tls_url("/resource.bin"));
    EXPECT_NE(s.rc, 0);
    EXPECT_EQ(e2e::read_file(keylog_path()), "");

    // A whole exchange over a trusted connection logs nothing either.
    quorvel_curl_options o{};
    o.struct_size = sizeof o;
    const std::string ca = nginx.ca_file();
    o.ca_file = ca.c_str();
    const quorvel_http *trusted = quorvel_http_curl_with(&o);
    ASSERT_NE(trusted, nullptr);
    const e2e::Seen ok = e2e::get(nginx.tls_url("/resource.bin"), trusted);
    EXPECT_EQ(ok.code, 200) << ok.err;
    EXPECT_EQ(ok.body.size(), e2e::Nginx::kSize);
    quorvel_http_curl_free(trusted);
    EXPECT_EQ(e2e::read_file(keylog_path()), "");
}

}  // namespace
