// The TLS floor of the libcurl transport holds whatever OpenSSL's configuration says: this
// program runs with OPENSSL_CONF naming a file that lets OpenSSL speak TLS 1.0 and accept
// any key (MinProtocol = TLSv1, CipherString = DEFAULT@SECLEVEL=0). Servers that offer
// only TLS 1.0 or 1.1, or a 1024-bit RSA key, are refused by the transport, while OpenSSL's
// own client in the same environment accepts each of them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::Child;
using e2e::Seen;

// OpenSSL reads its configuration once, when it starts: the file is written and named
// before main, before anything in this program can have started it.
struct LaxConfig {
    e2e::TempDir dir;
    std::string path = dir.at("openssl.cnf");
    bool set = false;
    LaxConfig() {
        set = e2e::write_file(path,
                              "openssl_conf = openssl_init\n"
                              "[openssl_init]\n"
                              "ssl_conf = ssl_sect\n"
                              "[ssl_sect]\n"
                              "system_default = system_default_sect\n"
                              "[system_default_sect]\n"
                              "MinProtocol = TLSv1\n"
                              "CipherString = DEFAULT@SECLEVEL=0\n") &&
              setenv("OPENSSL_CONF", path.c_str(), 1) == 0;
    }
};
const LaxConfig g_config;

// A CA, leaves it issued, and `openssl s_server` processes that serve them.
class Servers {
  public:
    std::string make() {
        std::string why =
            run({KINOFILES_OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=kinofiles floor CA", "-keyout", at("ca.key"), "-out", at("ca.pem")});
        if (why.empty()) why = leaf("strong", "rsa:2048");
        if (why.empty()) why = leaf("weak", "rsa:1024");
        return why;
    }

    // Starts s_server with the leaf and the extra arguments; its port, or -1.
    int serve(const std::string &leaf, const std::vector<std::string> &extra) {
        for (int attempt = 0; attempt < 5; attempt++) {
            const int port = e2e::free_port();
            std::vector<std::string> args = {KINOFILES_OPENSSL,
                                             "s_server",
                                             "-accept",
                                             std::to_string(port),
                                             "-cert",
                                             at(leaf + ".pem"),
                                             "-key",
                                             at(leaf + ".key"),
                                             "-www",
                                             "-quiet"};
            args.insert(args.end(), extra.begin(), extra.end());
            servers_.emplace_back(new Child);
            if (!servers_.back()->spawn(args, at("s_server.log"), false)) return -1;
            const long long until = e2e::now_ms() + 5000;
            while (e2e::now_ms() < until && servers_.back()->running()) {
                if (e2e::port_accepts(port)) return port;
                e2e::sleep_ms(20);
            }
            servers_.back()->stop();
        }
        return -1;
    }

    // Whether OpenSSL's own client, in this program's environment, completes a handshake with
    // the server on port and verifies its certificate.
    bool openssl_accepts(int port) {
        Child c;
        const std::string cmd = std::string(KINOFILES_OPENSSL) +
                                " s_client -connect 127.0.0.1:" + std::to_string(port) +
                                " -CAfile " + at("ca.pem") + " -verify_return_error < /dev/null";
        return c.spawn({"/bin/sh", "-c", cmd}, at("s_client.log"), false) && c.wait_exit() == 0;
    }

    std::string at(const std::string &name) const { return dir_.at(name.c_str()); }

  private:
    std::string run(const std::vector<std::string> &args) {
        Child c;
        if (!c.spawn(args, at("openssl.log"), false) || c.wait_exit() != 0)
            return "openssl failed: " + e2e::read_file(at("openssl.log"));
        return std::string();
    }

    std::string leaf(const std::string &name, const std::string &key) {
        if (!e2e::write_file(at(name + ".ext"), "subjectAltName=IP:127.0.0.1\n"))
            return "cannot write " + name + ".ext";
        std::string why =
            run({KINOFILES_OPENSSL, "req", "-new", "-newkey", key, "-nodes", "-subj",
                 "/CN=127.0.0.1", "-keyout", at(name + ".key"), "-out", at(name + ".csr")});
        if (why.empty())
            why =
                run({KINOFILES_OPENSSL, "x509", "-req", "-in", at(name + ".csr"), "-CA",
                     at("ca.pem"), "-CAkey", at("ca.key"), "-set_serial", std::to_string(++serial_),
                     "-days", "2", "-extfile", at(name + ".ext"), "-out", at(name + ".pem")});
        return why;
    }

    e2e::TempDir dir_;
    std::vector<std::unique_ptr<Child>> servers_;
    int serial_ = 0;
};

TEST(CurlTlsFloor, AnOpenSslConfigFileCannotLowerIt) {
    ASSERT_TRUE(g_config.set);
    Servers servers;
    const std::string why = servers.make();
    ASSERT_EQ(why, "") << why;
    const std::string ca = servers.at("ca.pem");
    quorvel_curl_options o{};
    o.struct_size = sizeof o;
    o.ca_file = ca.c_str();
    const quorvel_http *h = quorvel_http_curl_build(&o, nullptr);
    ASSERT_NE(h, nullptr);

    // TLS 1.0 and 1.1 need security level 0 on the server's side as well to be offered.
    const std::vector<std::string> old = {"-cipher", "DEFAULT@SECLEVEL=0"};
    auto with = [](std::vector<std::string> a, const char *flag) {
        a.insert(a.begin(), flag);
        return a;
    };
    const struct {
        const char *what;
        std::string leaf;
        std::vector<std::string> args;
        const char *error;  // nullptr: the answer arrives
    } cases[] = {
        {"TLS 1.2 and a 2048-bit key", "strong", {}, nullptr},
        {"TLS 1.0 only", "strong", with(old, "-tls1"),
         "TLS handshake failed: the server offers no TLS 1.2 or later"},
        {"TLS 1.1 only", "strong", with(old, "-tls1_1"),
         "TLS handshake failed: the server offers no TLS 1.2 or later"},
        {"a 1024-bit RSA key", "weak", with(old, "-tls1_2"),
         "certificate not trusted: EE certificate key too weak"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int port = servers.serve(c.leaf, c.args);
        ASSERT_GT(port, 0) << e2e::read_file(servers.at("s_server.log"));
        EXPECT_TRUE(servers.openssl_accepts(port))
            << "OpenSSL's own client refused: " << e2e::read_file(servers.at("s_client.log"));
        const Seen s = e2e::get("https://127.0.0.1:" + std::to_string(port) + "/", h);
        if (!c.error) {
            EXPECT_EQ(s.rc, 0) << s.err;
            EXPECT_EQ(s.code, 200);
            continue;
        }
        EXPECT_NE(s.rc, 0);
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.err, c.error);
    }
    quorvel_http_curl_free(h);
}

// A server whose certificate chain passes what the client reads (2.2 MB here) is refused
// in words that say so.
TEST(CurlTlsFloor, AnOversizedCertificateChainIsNamed) {
    Servers servers;
    const std::string why = servers.make();
    ASSERT_EQ(why, "") << why;
    const std::string ca_pem = e2e::read_file(servers.at("ca.pem"));
    std::string chain;
    while (chain.size() < 2200000)
        chain += ca_pem;
    ASSERT_TRUE(e2e::write_file(servers.at("chain.pem"), chain));
    const int port = servers.serve("strong", {"-cert_chain", servers.at("chain.pem")});
    ASSERT_GT(port, 0) << e2e::read_file(servers.at("s_server.log"));
    const std::string ca = servers.at("ca.pem");
    quorvel_curl_options o{};
    o.struct_size = sizeof o;
    o.ca_file = ca.c_str();
    const quorvel_http *h = quorvel_http_curl_build(&o, nullptr);
    ASSERT_NE(h, nullptr);
    const Seen s = e2e::get("https://127.0.0.1:" + std::to_string(port) + "/", h);
    EXPECT_NE(s.rc, 0);
    EXPECT_EQ(s.err, "TLS handshake failed: the server's certificate chain is too large");
    quorvel_http_curl_free(h);
}

}  // namespace
