// Servers for the end-to-end tests, all on 127.0.0.1 and on ports chosen at run time: the
// substitute back end (tools/backend), nginx with a generated configuration, and a small
// in-test HTTP server that answers with scripted raw bytes and records what it read. Plus
// one helper that runs a request through the libcurl transport and records every callback.
#ifndef KINOFILES_E2E_SUPPORT_H
#define KINOFILES_E2E_SUPPORT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../test_fixture.h"
#include "quorvel-http-curl.h"
#include "quorvel-http-exports.h"

extern char **environ;

namespace e2e {

// ---- small utilities -------------------------------------------------------------------

inline long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The byte at position i of every test resource (the back end's blob uses the same rule).
inline unsigned char pattern_byte(size_t i) {
    return static_cast<unsigned char>((i * 31 + 7) % 256);
}

inline std::string pattern(size_t from, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(pattern_byte(from + i));
    return s;
}

inline int loopback_socket(int port, sockaddr_in *addr) {
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A loopback port that was free a moment ago (nothing listens on it once this returns).
inline int free_port() {
    sockaddr_in a;
    const int fd = loopback_socket(0, &a);
    if (fd < 0) return -1;
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

inline bool port_accepts(int port) {
    sockaddr_in a;
    const int fd = loopback_socket(port, &a);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

inline bool write_file(const std::string &path, const std::string &data) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

using kftest::read_file;

// A scratch directory, removed with everything in it when the holder goes away.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/kinofiles-e2e-XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        if (!path_.empty())
            nftw(
                path_.c_str(),
                [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string at(const char *name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A child process; stopped with SIGTERM (then SIGKILL) when the holder goes away. Its
// standard output can be read through a pipe; standard error goes to a file.
class Child {
  public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool spawn(const std::vector<std::string> &args, const std::string &err_path, bool pipe_out) {
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (pipe_out && pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (pipe_out) {
            posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, err_path.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
        }
        posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (pipe_out) {
            close(fds[1]);
            out_ = fds[0];
        }
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    // The first line the child writes, without its LF; "" when none comes in time.
    std::string first_line(long timeout_ms) {
        std::string line;
        const long long until = now_ms() + timeout_ms;
        while (out_ >= 0 && now_ms() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return std::string();
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits for the child to end by itself; its exit status, or -1.
    int wait_exit() {
        if (pid_ <= 0) return -1;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, 0);
        pid_ = -1;
        return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop() {
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            sleep_ms(20);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// ---- one request through the libcurl transport, every callback recorded ----------------

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<const char *> headers;
    const void *body = nullptr;
    size_t body_len = 0;
    const char *username = nullptr;
    const char *password = nullptr;
    long timeout_ms = 20000;
    long connect_timeout_ms = 5000;
    long stall_ms = 0;
    int stop_at_header = -1;  // the header call (counted from 0) that asks to stop
    int stop_at_body = -1;    // the body call (counted from 0) that asks to stop
};

struct Seen {
    int rc = -1;
    long code = -1;
    bool has_err = false;
    std::string err;
    std::vector<std::pair<std::string, std::string>> headers;  // ":status" included
    std::string body;
    std::vector<size_t> chunks;
    bool header_after_body = false;
    int calls_after_stop = 0;

    const char *header(const char *name) const {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name) == 0) return h.second.c_str();
        return nullptr;
    }
};

namespace detail {

struct Recorder {
    const Request *rq;
    Seen *seen;
    int header_calls = 0;
    int body_calls = 0;
    bool stopped = false;
};

inline int on_header(void *user, const char *name, const char *value) {
    Recorder *r = static_cast<Recorder *>(user);
    if (r->stopped) r->seen->calls_after_stop++;
    if (!r->seen->body.empty()) r->seen->header_after_body = true;
    r->seen->headers.emplace_back(name, value);
    if (r->header_calls++ == r->rq->stop_at_header) r->stopped = true;
    return r->stopped ? 1 : 0;
}

inline int on_body(void *user, const void *data, size_t n) {
    Recorder *r = static_cast<Recorder *>(user);
    if (r->stopped) r->seen->calls_after_stop++;
    r->seen->body.append(static_cast<const char *>(data), n);
    r->seen->chunks.push_back(n);
    if (r->body_calls++ == r->rq->stop_at_body) r->stopped = true;
    return r->stopped ? 1 : 0;
}

}  // namespace detail

inline Seen perform(const Request &r, const quorvel_http *h = quorvel_http_curl()) {
    Seen seen;
    detail::Recorder rec{&r, &seen};
    quorvel_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = r.method.c_str();
    rq.url = r.url.c_str();
    rq.headers = r.headers.empty() ? nullptr : const_cast<const char **>(r.headers.data());
    rq.header_count = r.headers.size();
    rq.body = r.body;
    rq.body_len = r.body_len;
    rq.username = r.username;
    rq.password = r.password;
    rq.timeout_ms = r.timeout_ms;
    rq.connect_timeout_ms = r.connect_timeout_ms;
    rq.stall_ms = r.stall_ms;
    rq.on_header = detail::on_header;
    rq.on_body = detail::on_body;
    rq.user = &rec;
    char *err = nullptr;
    seen.code = -1;
    seen.rc = h->request(h->ctx, &rq, &seen.code, &err);
    if (err) {
        seen.has_err = true;
        seen.err = err;
        if (h->free_buf) h->free_buf(h->ctx, err);
    }
    return seen;
}

inline Seen get(const std::string &url, const quorvel_http *h = quorvel_http_curl()) {
    Request r;
    r.url = url;
    return perform(r, h);
}

inline Seen post(const std::string &url, const std::string &body,
                 const char *content_type = "Content-Type: application/json") {
    Request r;
    r.method = "POST";
    r.url = url;
    r.body = body.data();
    r.body_len = body.size();
    if (content_type) r.headers.push_back(content_type);
    return perform(r);
}

// ---- the substitute back end -----------------------------------------------------------

class Backend {
  public:
    // Starts tools/backend on a port it chooses; "" on success, else what went wrong.
    std::string start() {
        log_ = dir_.at("backend.log");
        if (!child_.spawn({KINOFILES_PYTHON3, KINOFILES_BACKEND_SCRIPT, "--port", "0", "--corpus",
                           KINOFILES_CORPUS_DIR},
                          log_, true))
            return "cannot start " KINOFILES_BACKEND_SCRIPT;
        const std::string line = child_.first_line(20000);
        const size_t at = line.find("http://127.0.0.1:");
        if (at == std::string::npos) return "backend said '" + line + "'; log: " + read_file(log_);
        base_ = line.substr(at, line.find(' ', at) - at);
        return std::string();
    }
    void stop() { child_.stop(); }
    const std::string &base() const { return base_; }
    std::string url(const std::string &path) const { return base_ + path; }
    std::string log() const { return read_file(log_); }

    // Test settings of /api/ answers (an empty object clears them); the status of the answer.
    long control(const std::string &json) { return post(url("/_backend/control"), json).code; }
    long reset() { return post(url("/_backend/reset"), "").code; }

  private:
    TempDir dir_;
    Child child_;
    std::string log_;
    std::string base_;
};

// ---- nginx -----------------------------------------------------------------------------

// nginx serving one resource of `size` pattern bytes as /resource.bin over plain HTTP, the
// same file under /norange/ with byte ranges switched off, and over TLS on two more ports:
// with a certificate for 127.0.0.1 and localhost, and with one for another name, both
// issued by a CA made for the test. A second CA, which issued neither, stands for trust
// in somebody else.
class Nginx {
  public:
    static constexpr size_t kSize = 100000;

    std::string start() {
        if (dir_.path().empty()) return "no scratch directory";
        const std::string d = dir_.path();
        if (mkdir((d + "/www").c_str(), 0755) != 0 || mkdir((d + "/tmp").c_str(), 0755) != 0)
            return "cannot lay out " + d;
        if (!write_file(d + "/www/resource.bin", pattern(0, kSize))) return "cannot write www";
        const std::string why = make_certificates();
        if (!why.empty()) return why;

        for (int attempt = 0; attempt < 5; attempt++) {
            port_ = free_port();
            tls_port_ = free_port();
            wrong_port_ = free_port();
            if (port_ < 0 || tls_port_ < 0 || wrong_port_ < 0 || port_ == tls_port_ ||
                port_ == wrong_port_ || tls_port_ == wrong_port_)
                continue;
            if (!write_file(d + "/nginx.conf", config())) return "cannot write nginx.conf";
            if (!child_.spawn(
                    {KINOFILES_NGINX, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
                    d + "/nginx.out", false))
                return "cannot start " KINOFILES_NGINX;
            const long long until = now_ms() + 10000;
            while (now_ms() < until && child_.running()) {
                if (port_accepts(port_) && port_accepts(tls_port_) && port_accepts(wrong_port_))
                    return std::string();
                sleep_ms(20);
            }
            child_.stop();  // a port was taken in the meantime: try others
        }
        return "nginx did not come up: " + read_file(d + "/error.log") +
               read_file(d + "/nginx.out");
    }
    std::string url(const char *path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The TLS server whose certificate names 127.0.0.1 and localhost.
    std::string tls_url(const char *path, const char *host = "127.0.0.1") const {
        return std::string("https://") + host + ":" + std::to_string(tls_port_) + path;
    }
    // The TLS server whose certificate names wrong.invalid.
    std::string wrong_name_url(const char *path) const {
        return "https://127.0.0.1:" + std::to_string(wrong_port_) + path;
    }
    std::string ca_file() const { return dir_.at("ca.pem"); }
    std::string other_ca_file() const { return dir_.at("other-ca.pem"); }
    // "sha256//<base64>" of the public key of the 127.0.0.1 server, and of the other name's.
    std::string pin() const { return "sha256//" + read_file(dir_.at("good.pin")); }
    std::string other_pin() const { return "sha256//" + read_file(dir_.at("wrong.pin")); }

  private:
    std::string run(const std::vector<std::string> &args) {
        Child c;
        const std::string log = dir_.at("openssl.log");
        if (!c.spawn(args, log, false) || c.wait_exit() != 0)
            return "openssl failed (" + args.back() + "): " + read_file(log);
        return std::string();
    }

    std::string make_ca(const std::string &name) {
        const std::string d = dir_.path();
        return run({KINOFILES_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=kinofiles test " + name, "-keyout", d + "/" + name + ".key", "-out",
                    d + "/" + name + ".pem"});
    }

    // A key and a certificate for `names` (subjectAltName form) issued by ca, and the
    // key's pin.
    std::string make_leaf(const std::string &leaf, const std::string &cn,
                          const std::string &names) {
        const std::string d = dir_.path(), base = d + "/" + leaf;
        if (!write_file(base + ".ext", "subjectAltName=" + names + "\n"))
            return "cannot write " + base + ".ext";
        std::string why = run({KINOFILES_OPENSSL, "req", "-new", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + cn,
                               "-keyout", base + ".key", "-out", base + ".csr"});
        if (why.empty())
            why =
                run({KINOFILES_OPENSSL, "x509", "-req", "-in", base + ".csr", "-CA", d + "/ca.pem",
                     "-CAkey", d + "/ca.key", "-set_serial", std::to_string(++serial_), "-days",
                     "2", "-extfile", base + ".ext", "-out", base + ".pem"});
        if (why.empty())
            why = run({"/bin/sh", "-c",
                       std::string(KINOFILES_OPENSSL) + " pkey -in " + base +
                           ".key -pubout -outform DER | " KINOFILES_OPENSSL
                           " dgst -sha256 -binary | " KINOFILES_OPENSSL " base64 -A > " +
                           base + ".pin"});
        return why;
    }

    std::string make_certificates() {
        std::string why = make_ca("ca");
        if (why.empty()) why = make_ca("other-ca");
        if (why.empty()) why = make_leaf("good", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        if (why.empty()) why = make_leaf("wrong", "wrong.invalid", "DNS:wrong.invalid");
        return why;
    }

    std::string tls_server(int port, const char *leaf) const {
        const std::string d = dir_.path();
        std::string c = "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n";
        c += "    ssl_certificate " + d + "/" + leaf + ".pem;\n";
        c += "    ssl_certificate_key " + d + "/" + leaf + ".key;\n";
        c += "    ssl_protocols TLSv1.2 TLSv1.3;\n";
        c += "    root " + d + "/www;\n  }\n";
        return c;
    }

    std::string config() const {
        const std::string d = dir_.path();
        std::string c;
        c += "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\n";
        c += "error_log " + d + "/error.log;\nevents { worker_connections 64; }\n";
        c += "http {\n  access_log " + d + "/access.log;\n";
        for (const char *t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            c += std::string("  ") + t + "_temp_path " + d + "/tmp/" + t + ";\n";
        c += "  default_type application/octet-stream;\n";
        c += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n";
        c += "    root " + d + "/www;\n";
        c += "    location /norange/ { alias " + d + "/www/; max_ranges 0; }\n  }\n";
        c += tls_server(tls_port_, "good");
        c += tls_server(wrong_port_, "wrong");
        c += "}\n";
        return c;
    }

    TempDir dir_;
    Child child_;
    int port_ = -1;
    int tls_port_ = -1;
    int wrong_port_ = -1;
    int serial_ = 0;
};

// ---- a scripted raw HTTP server --------------------------------------------------------

struct WireRequest {
    int connection = 0;  // which accepted connection it came on, counted from 1
    std::string head;    // request line and header lines, CRLF-separated, without the blank line
    std::string body;

    std::string request_line() const { return head.substr(0, head.find("\r\n")); }
    bool has_line(const std::string &line) const {
        size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            const size_t end = head.find("\r\n", at);
            if (head.compare(at, end == std::string::npos ? std::string::npos : end - at, line) ==
                0)
                return true;
        }
        return false;
    }
    bool has_header(const char *name) const {
        const std::string lower_head = lower(head);
        return lower_head.find("\r\n" + lower(name) + ":") != std::string::npos;
    }
    static std::string lower(std::string s) {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
};

struct WireReply {
    WireReply() = default;
    WireReply(std::string bytes) : raw(std::move(bytes)) {}  // NOLINT: implicit on purpose

    std::string raw;           // the bytes to write, exactly
    bool close_after = false;  // close the connection once they are written
    bool stall = false;        // write nothing and keep the connection open
    std::string drip;          // written after raw one byte at a time, drip_ms apart
    long drip_ms = 0;
    std::string flood;   // written after raw again and again until the peer goes
    bool reset = false;  // once raw is written, close with a reset (RST), not a FIN
};

// Serves one connection at a time on 127.0.0.1 (keep-alive: several requests per
// connection), answering each request with what the script returns for it.
class WireServer {
  public:
    using Script = std::function<WireReply(const WireRequest &)>;

    explicit WireServer(Script script) : script_(std::move(script)) {
        sockaddr_in a;
        fd_ = loopback_socket(0, &a);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~WireServer() {
        stop();
        if (fd_ >= 0) close(fd_);
    }
    // Closes the connection being served and stops accepting.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    WireServer(const WireServer &) = delete;
    WireServer &operator=(const WireServer &) = delete;

    bool ok() const { return port_ > 0; }
    std::string url(const char *path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int connections() const { return accepted_; }
    std::vector<WireRequest> requests() const {
        std::lock_guard<std::mutex> g(m_);
        return seen_;
    }

  private:
    // Reads more bytes into buf; false when the peer closed or the server is stopping.
    bool fill(int c, std::string *buf) {
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char tmp[65536];
            const ssize_t n = read(c, tmp, sizeof tmp);
            if (n <= 0) return false;
            buf->append(tmp, static_cast<size_t>(n));
            return true;
        }
        return false;
    }

    static size_t content_length(const std::string &head) {
        const std::string lower = WireRequest::lower(head);
        const size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : strtoul(head.c_str() + at + 17, nullptr, 10);
    }

    static bool send_all(int c, const std::string &bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = send(c, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int c, int index) {
        std::string buf;
        for (;;) {
            size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos)
                if (!fill(c, &buf)) return;
            WireRequest rq;
            rq.connection = index;
            rq.head = buf.substr(0, end);
            const size_t want = content_length(rq.head);
            while (buf.size() < end + 4 + want)
                if (!fill(c, &buf)) return;
            rq.body = buf.substr(end + 4, want);
            buf.erase(0, end + 4 + want);
            {
                std::lock_guard<std::mutex> g(m_);
                seen_.push_back(rq);
            }
            const WireReply reply = script_(rq);
            if (reply.stall) {
                while (fill(c, &buf)) {
                }
                return;
            }
            if (!send_all(c, reply.raw)) return;
            if (reply.reset) {
                linger l{1, 0};
                setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                return;
            }
            while (!reply.flood.empty() && !stop_)
                if (!send_all(c, reply.flood)) return;
            for (char byte : reply.drip) {
                sleep_ms(reply.drip_ms);
                if (stop_ || !send_all(c, std::string(1, byte))) return;
            }
            if (reply.close_after) return;
        }
    }

    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c, ++accepted_);
            close(c);
        }
    }

    Script script_;
    int fd_ = -1;
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex m_;
    std::vector<WireRequest> seen_;
};

// A complete HTTP/1.1 answer with a Content-Length.
inline std::string answer(int status, const std::string &body, const std::string &headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace e2e

#endif  // KINOFILES_E2E_SUPPORT_H
