// The in-memory transport of the tests, the allocation sweep, the fuzz targets
// and the benchmarks. A request is answered by the first route whose URL it
// matches, else by the next scripted reply (the last one repeats); the answer
// comes back through the request's callbacks as a host's transport would send
// it: the ":status" pseudo-header, the header lines, then the body in chunks.
// Failures are injected per reply: a transport failure with or without a
// message (and with the status a dropped connection leaves), or a transport
// that goes on calling back after being asked to stop. What was sent is
// recorded unless recording is turned off (the benchmarks and fuzz targets
// keep their own cost small and constant that way).
//
// Error texts are made with strdup, never with malloc directly, so that the
// allocation sweep's counting allocator sees only the library's allocations.
#ifndef KINOFILES_MEMORY_TRANSPORT_H
#define KINOFILES_MEMORY_TRANSPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "kinofiles.h"
#include "quorvel-http-exports.h"

namespace kfsupport {

struct Reply {
    long status = 200;
    std::string body;
    // When not NULL, the body is these `borrowed_len` bytes instead of `body`:
    // not copied, so they must outlive every request the reply answers.
    const void *borrowed = nullptr;
    size_t borrowed_len = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    size_t chunk = 0;             // body chunk size; 0: the whole body at once
    bool fail = false;            // a transport failure instead of an answer
    const char *error = nullptr;  // the failure's message (NULL: none)
    long fail_status = 0;         // the status a failure leaves behind
    bool honour_stop = true;      // stop calling back once a callback asks to

    const char *data() const {
        return borrowed ? static_cast<const char *>(borrowed) : body.data();
    }
    size_t size() const { return borrowed ? borrowed_len : body.size(); }
};

// A reply with `status` and the body `bytes` (borrowed).
inline Reply borrowed_reply(long status, const void *bytes, size_t len) {
    Reply r;
    r.status = status;
    r.borrowed = bytes;
    r.borrowed_len = len;
    return r;
}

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

// How a route's URL is compared with a request's.
enum class Match { exact, contains };

class MemoryTransport {
  public:
    // `record`: keep what every request sent (see sent()).
    explicit MemoryTransport(bool record = true) : record_(record) {
        rec_.struct_size = sizeof rec_;
        rec_.abi = QUORVEL_HTTP_ABI;
        rec_.ctx = this;
        rec_.request = &MemoryTransport::request;
        rec_.free_buf = &MemoryTransport::free_buf;
    }
    ~MemoryTransport() {
        for (char *p : outstanding_)
            free(p);
    }
    MemoryTransport(const MemoryTransport &) = delete;
    MemoryTransport &operator=(const MemoryTransport &) = delete;

    // Installs this transport into the library (through the io adapter, as a host does).
    void install() { kinofiles_set_io(quorvel_io_over_http(&rec_, nullptr)); }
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
    // Answers every request whose URL matches `url` with `r`, before the script.
    void route(std::string url, Reply r, Match how = Match::exact) {
        routes_.push_back(Route{std::move(url), how, std::move(r)});
    }
    // Drops the script, the routes and what was recorded.
    void clear() {
        replies_.clear();
        routes_.clear();
        sent_.clear();
        next_ = 0;
    }

    size_t calls() const { return sent_.size(); }
    const Sent &last() const { return sent_.back(); }
    const std::vector<Sent> &sent() const { return sent_; }
    int freed() const { return freed_; }

  private:
    struct Route {
        std::string url;
        Match how;
        Reply reply;
    };

    void note(const quorvel_http_request *rq) {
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
        sent_.push_back(std::move(s));
    }

    // The reply for a request, or NULL when nothing answers it.
    const Reply *answer_for(const char *url) {
        for (const Route &r : routes_) {
            const bool hit = r.how == Match::exact ? strcmp(url, r.url.c_str()) == 0
                                                   : strstr(url, r.url.c_str()) != nullptr;
            if (hit) return &r.reply;
        }
        if (replies_.empty()) return nullptr;
        const Reply *r = &replies_[next_ < replies_.size() ? next_ : replies_.size() - 1];
        if (next_ < replies_.size()) next_++;
        return r;
    }

    static int request(void *ctx, const quorvel_http_request *rq, long *code, char **err) {
        MemoryTransport *t = static_cast<MemoryTransport *>(ctx);
        *code = 0;
        *err = nullptr;
        if (t->record_) t->note(rq);
        const Reply *found = t->answer_for(rq->url ? rq->url : "");
        if (!found) {
            *err = t->hand_out("test transport: nothing scripted");
            return -1;
        }
        const Reply &r = *found;
        if (r.fail) {
            *code = r.fail_status;
            if (r.error) *err = t->hand_out(r.error);
            return -1;
        }
        *code = r.status;
        bool stopped = false;
        auto deliver_header = [&](const char *name, const char *value) {
            if (stopped && r.honour_stop) return;
            if (rq->on_header && rq->on_header(rq->user, name, value)) stopped = true;
        };
        char status[24];
        snprintf(status, sizeof status, "%ld", r.status);
        deliver_header(":status", status);
        for (const auto &h : r.headers)
            deliver_header(h.first.c_str(), h.second.c_str());
        const char *body = r.data();
        const size_t len = r.size();
        const size_t chunk = r.chunk ? r.chunk : (len ? len : 1);
        for (size_t off = 0; off < len; off += chunk) {
            if (stopped && r.honour_stop) break;
            const size_t n = len - off < chunk ? len - off : chunk;
            if (rq->on_body && rq->on_body(rq->user, body + off, n)) stopped = true;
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
        MemoryTransport *t = static_cast<MemoryTransport *>(ctx);
        t->freed_++;
        for (auto it = t->outstanding_.begin(); it != t->outstanding_.end(); ++it) {
            if (*it == p) {
                t->outstanding_.erase(it);
                break;
            }
        }
        free(p);
    }

    bool record_;
    quorvel_http rec_{};
    std::vector<Route> routes_;
    std::vector<Reply> replies_;
    size_t next_ = 0;
    std::vector<Sent> sent_;
    int freed_ = 0;
    std::vector<char *> outstanding_;
};

}  // namespace kfsupport

#endif  // KINOFILES_MEMORY_TRANSPORT_H
