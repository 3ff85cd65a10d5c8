// A transport written for the tests: it answers each request with the next
// scripted reply (or the last one again), delivers the status, headers and body
// chunks through the request's callbacks, and records what it was sent.
#ifndef KINOFILES_TEST_TRANSPORT_H
#define KINOFILES_TEST_TRANSPORT_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "kinofiles.h"
#include "kinofiles_internal.h"
#include "quorvel-http-exports.h"

namespace kftest {

struct Reply {
    long status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    size_t chunk = 0;             // body chunk size; 0: the whole body at once
    bool fail = false;            // a transport failure instead of an answer
    const char *error = nullptr;  // the failure's message (NULL: none)
    bool honour_stop = true;      // stop calling back once a callback asks to
};

struct Sent {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    bool body_null = false;
    long timeout_ms = 0;
    long connect_timeout_ms = 0;
    uint32_t struct_size = 0;
};

class TestTransport {
  public:
    TestTransport() {
        rec_.struct_size = sizeof rec_;
        rec_.abi = QUORVEL_HTTP_ABI;
        rec_.ctx = this;
        rec_.request = &TestTransport::request;
        rec_.free_buf = &TestTransport::free_buf;
    }
    ~TestTransport() {
        for (char *p : outstanding_)
            free(p);
    }
    TestTransport(const TestTransport &) = delete;
    TestTransport &operator=(const TestTransport &) = delete;

    // Installs this transport into the library (through the io adapter, as a host does).
    void install() {
        const quorvel_io *io = quorvel_io_over_http(&rec_, nullptr);
        kinofiles_set_io(io);
    }
    const quorvel_http *http() const { return &rec_; }
    void without_free_buf() { rec_.free_buf = nullptr; }

    // Scripts the replies, in order; the last one repeats.
    void reply(Reply r) { replies_.push_back(std::move(r)); }
    void reply(long status, std::string body) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        reply(std::move(r));
    }
    void fail(const char *error) {
        Reply r;
        r.fail = true;
        r.error = error;
        reply(std::move(r));
    }
    void clear() {
        replies_.clear();
        sent_.clear();
        next_ = 0;
    }

    size_t calls() const { return sent_.size(); }
    const Sent &last() const { return sent_.back(); }
    const std::vector<Sent> &sent() const { return sent_; }
    int freed() const { return freed_; }

  private:
    static int request(void *ctx, const quorvel_http_request *rq, long *code, char **err) {
        TestTransport *t = static_cast<TestTransport *>(ctx);
        *code = 0;
        *err = nullptr;
        Sent s;
        s.struct_size = rq->struct_size;
        s.method = rq->method ? rq->method : "";
        s.url = rq->url ? rq->url : "";
        for (size_t i = 0; i < rq->header_count; i++) {
            if (rq->headers && rq->headers[i]) s.headers.emplace_back(rq->headers[i]);
        }
        s.body_null = rq->body == nullptr;
        if (rq->body) s.body.assign(static_cast<const char *>(rq->body), rq->body_len);
        s.timeout_ms = rq->timeout_ms;
        s.connect_timeout_ms = rq->connect_timeout_ms;
        t->sent_.push_back(std::move(s));

        if (t->replies_.empty()) {
            *err = t->hand_out("test transport: nothing scripted");
            return -1;
        }
        const Reply &r =
            t->replies_[t->next_ < t->replies_.size() ? t->next_ : t->replies_.size() - 1];
        if (t->next_ < t->replies_.size()) t->next_++;
        if (r.fail) {
            if (r.error) *err = t->hand_out(r.error);
            return -1;
        }
        *code = r.status;
        bool stopped = false;
        auto deliver_header = [&](const char *name, const char *value) {
            if (stopped && r.honour_stop) return;
            if (rq->on_header && rq->on_header(rq->user, name, value)) stopped = true;
        };
        const std::string status = std::to_string(r.status);
        deliver_header(":status", status.c_str());
        for (const auto &h : r.headers)
            deliver_header(h.first.c_str(), h.second.c_str());
        const size_t chunk = r.chunk ? r.chunk : (r.body.empty() ? 1 : r.body.size());
        for (size_t off = 0; off < r.body.size(); off += chunk) {
            if (stopped && r.honour_stop) break;
            const size_t n = std::min(chunk, r.body.size() - off);
            if (rq->on_body && rq->on_body(rq->user, r.body.data() + off, n)) stopped = true;
        }
        return 0;
    }
    // Error texts stay the transport's until they come back through free_buf;
    // a transport without free_buf releases them itself when it goes away.
    char *hand_out(const char *text) {
        char *p = strdup(text);
        if (p) outstanding_.push_back(p);
        return p;
    }
    static void free_buf(void *ctx, void *p) {
        TestTransport *t = static_cast<TestTransport *>(ctx);
        t->freed_++;
        for (auto it = t->outstanding_.begin(); it != t->outstanding_.end(); ++it) {
            if (*it == p) {
                t->outstanding_.erase(it);
                break;
            }
        }
        free(p);
    }

    quorvel_http rec_{};
    std::vector<Reply> replies_;
    size_t next_ = 0;
    std::vector<Sent> sent_;
    int freed_ = 0;
    std::vector<char *> outstanding_;
};

// Returns the library to its state at load: tables freed, no transport, the
// base URL and times-to-live back to zero.
inline void reset_library() {
    kinofiles_shutdown();
    kinofiles_free_all();
    memset(&g_sf, 0, sizeof g_sf);
}

}  // namespace kftest

#endif  // KINOFILES_TEST_TRANSPORT_H
