// The offline corpus backend: a transport that answers the library's own
// endpoint URLs from fixture files, refuses the write endpoints, and can be
// switched into failure modes with canned answers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kinofiles_fake.h"
#include "quorvel-http-internal.h"

namespace {

// How the backend answers every request.
enum class corpus_mode : int {
    route = 0,          // the fixture the URL names
    transport_failure,  // a transport failure
    status_500,         // 500 with a JSON body
    status_404,         // 404 with a JSON body
    bad_json,           // 200 with a body that is not JSON
    empty_body,         // 200 without body
    null_body,          // 200 with the JSON text null
};

struct fake_state {
    char corpus[512];     // directory of the fixture files; empty at load
    corpus_mode mode;     // answer mode
    long long calls;      // requests received since load or the last reset
    long long fails;      // requests the router refused at transport level
    char last_url[1024];  // "GET " or "POST " and the URL of the last request
};

fake_state fs;

// Canned answers.
constexpr char kNotFoundBody[] = "{\"type\":\"x\",\"title\":\"Not Found\",\"status\":404}";
constexpr char kMode500Body[] = "{\"error\":\"fake 500\"}";
constexpr char kMode404Body[] = "{\"status\":404}";
constexpr char kModeBadJson[] = "{ this is not json";
constexpr char kModeNull[] = "null";
constexpr char kKvNoKeyBody[] = "error";

constexpr char kMsgInjected[] = "fake: injected transport failure";
constexpr char kMsgSessions[] = "fake: sessions fixture missing";
constexpr char kMsgStorages[] = "fake: storages fixture missing";
constexpr char kMsgGetfiles[] = "fake: getfiles fixture missing";
constexpr char kMsgKv[] = "fake: kv fixture missing";
constexpr char kMsgWrites[] =
    "fake: NO write routes \xE2\x80\x94 armed writes cannot succeed offline";
constexpr char kMsgUnrouted[] = "fake: unrouted URL";

// Key-value prefixes and their fixtures, tested in this order: a longer
// prefix comes before the shorter one it begins with.
struct KvRoute {
    const char *prefix;
    const char *fixture;
};
constexpr KvRoute kKvRoutes[] = {
    {"ORB_MoviesPlaylist", "playlists.movies.json"},
    {"ORB_SeriesPlaylist", "playlists.series.json"},
    {"ORB_ProductionPlaylist", "playlists.production.json"},
    {"ORB_ExternalSubtitle_tt0111161", "externalsubs.tt0111161.json"},
    {"ORB_ExternalSubtitle_tt0944947", "externalsubs.tt0944947.json"},
    {"ORB_Position_", "position.rows.json"},
    {"QUORVEL_PlaybackSession", "playbacksessions.rows.json"},
    {"ORB_ONEDRIVESITEMS", "storages.onedrivesitems.rows.json"},
    {"ORB_ONEDRIVES", "storages.onedrives.rows.json"},
};

bool has(const char *s, const char *part) {
    return strstr(s, part) != nullptr;
}

// The value of `name` in url: it runs from behind the first "name=" anywhere
// in the URL to the next "&" or the end, cut to buf_len - 1 characters.
// Returns buf when the pattern occurs (the value may be empty), else NULL with
// buf emptied.
const char *qval(const char *url, const char *name, char *buf, size_t buf_len) {
    buf[0] = '\0';
    char pat[64];
    const int n = snprintf(pat, sizeof pat, "%s=", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof pat) return nullptr;
    const char *at = strstr(url, pat);
    if (!at) return nullptr;
    const char *v = at + n;
    const char *end = strchr(v, '&');
    size_t len = end ? static_cast<size_t>(end - v) : strlen(v);
    if (len > buf_len - 1) len = buf_len - 1;
    memcpy(buf, v, len);
    buf[len] = '\0';
    return buf;
}

// Reads a fixture of the corpus directory into a NUL-terminated heap buffer;
// NULL when it cannot be read whole.
kinofiles_heap<char> read_corpus(const char *name, size_t *out_len) {
    *out_len = 0;
    char path[1024];
    if (snprintf(path, sizeof path, "%s/%s", fs.corpus, name) < 0) return nullptr;
    FILE *f = fopen(path, "rb");
    if (!f) return nullptr;
    struct Closer {
        FILE *f;
        ~Closer() { fclose(f); }
    } closer{f};
    if (fseek(f, 0, SEEK_END) != 0) return nullptr;
    const long size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) return nullptr;
    const size_t len = static_cast<size_t>(size);
    kinofiles_heap<char> buf(static_cast<char *>(malloc(len + 1)));
    if (!buf) return nullptr;
    if (len && fread(buf.get(), 1, len, f) != len) return nullptr;
    buf.get()[len] = '\0';
    *out_len = len;
    return buf;
}

// Status and body through the request's callbacks: one ":status" call, then
// the whole body in one call when there is one. The callbacks' answers are
// not consulted.
int deliver(const quorvel_http_request *rq, long *http_code, long status, const char *body,
            size_t len) {
    *http_code = status;
    if (!rq) return 0;
    if (rq->on_header) {
        char text[24];
        snprintf(text, sizeof text, "%ld", status);
        rq->on_header(rq->user, ":status", text);
    }
    if (len && rq->on_body) rq->on_body(rq->user, body, len);
    return 0;
}

// A transport-level failure with its message handed out (when asked for).
int fail(const char *msg, char **out_err, bool counted) {
    if (counted) fs.fails++;
    quorvel_set_err(out_err, msg);
    return -1;
}

int deliver_fixture(const quorvel_http_request *rq, long *http_code, char **out_err,
                    const char *name, long status, const char *missing) {
    size_t len = 0;
    kinofiles_heap<char> body = read_corpus(name, &len);
    if (!body) return fail(missing, out_err, true);
    return deliver(rq, http_code, status, body.get(), len);
}

int route_getfiles(const quorvel_http_request *rq, const char *url, long *http_code,
                   char **out_err) {
    char id[64];
    char s[32];
    char e[32];
    qval(url, "id", id, sizeof id);
    qval(url, "s", s, sizeof s);
    qval(url, "e", e, sizeof e);
    if (!id[0]) return deliver(rq, http_code, 404, kNotFoundBody, sizeof kNotFoundBody - 1);

    const char *fixture = "getfiles.404.json";
    if (strcmp(id, "tt0111161") == 0) {
        fixture = "getfiles.movie-single.json";
    } else if (strcmp(id, "tt4154796") == 0) {
        fixture = "getfiles.movie-multi.json";
    } else if (strcmp(id, "tt0944947") == 0) {
        if (s[0] && atoi(s) == 99) {
            fixture = "getfiles.tv-nomatch.json";
        } else if (s[0] && e[0] && atoi(s) == 1 && atoi(e) == 1) {
            fixture = "getfiles.tv-s1e1.json";
        } else {
            fixture = "getfiles.tv-all.json";
        }
    }
    const long status = has(fixture, "404") ? 404 : 200;
    return deliver_fixture(rq, http_code, out_err, fixture, status, kMsgGetfiles);
}

int route_kv(const quorvel_http_request *rq, const char *url, long *http_code, char **out_err) {
    char k[256];
    qval(url, "k", k, sizeof k);
    if (!k[0]) return deliver(rq, http_code, 500, kKvNoKeyBody, sizeof kKvNoKeyBody - 1);
    for (const KvRoute &r : kKvRoutes) {
        if (strncmp(k, r.prefix, strlen(r.prefix)) == 0)
            return deliver_fixture(rq, http_code, out_err, r.fixture, 200, kMsgKv);
    }
    return deliver(rq, http_code, 404, kNotFoundBody, sizeof kNotFoundBody - 1);
}

int route(const quorvel_http_request *rq, const char *url, bool post, long *http_code,
          char **out_err) {
    if (post) {
        if (has(url, "GetPlaybackSessions"))
            return deliver_fixture(rq, http_code, out_err, "playbacksessions.result.json", 200,
                                   kMsgSessions);
        if (has(url, "getfiles")) return deliver(rq, http_code, 405, nullptr, 0);
        if (has(url, "UpdatePlaybackSession") || has(url, "DownloadMagnet") ||
            has(url, "/api/KeyValue"))
            return fail(kMsgWrites, out_err, true);
    }
    if (has(url, "APIFunction") && has(url, "GetAuth"))
        return deliver_fixture(rq, http_code, out_err, "storages.getauth.b64.txt", 200,
                               kMsgStorages);
    if (has(url, "getfiles")) return route_getfiles(rq, url, http_code, out_err);
    if (has(url, "KeyValue/StartsWith")) return route_kv(rq, url, http_code, out_err);
    return fail(kMsgUnrouted, out_err, true);
}

int fake_request(void *, const quorvel_http_request *rq, long *http_code, char **out_err) {
    long code_sink = 0;
    if (!http_code) http_code = &code_sink;
    *http_code = 0;
    if (out_err) *out_err = nullptr;

    // A missing record is taken as a GET without URL: it is counted and unrouted.
    const char *url = (rq && rq->url) ? rq->url : "";
    const char *method = rq ? rq->method : nullptr;
    fs.calls++;
    const bool post = method && strcmp(method, "POST") == 0;
    // The URL is cut to fit on purpose.
    if (snprintf(fs.last_url, sizeof fs.last_url, "%s%s", post ? "POST " : "GET ", url) < 0)
        fs.last_url[0] = '\0';

    switch (fs.mode) {
        case corpus_mode::transport_failure:
            return fail(kMsgInjected, out_err, false);
        case corpus_mode::status_500:
            return deliver(rq, http_code, 500, kMode500Body, sizeof kMode500Body - 1);
        case corpus_mode::status_404:
            return deliver(rq, http_code, 404, kMode404Body, sizeof kMode404Body - 1);
        case corpus_mode::bad_json:
            return deliver(rq, http_code, 200, kModeBadJson, sizeof kModeBadJson - 1);
        case corpus_mode::empty_body:
            return deliver(rq, http_code, 200, nullptr, 0);
        case corpus_mode::null_body:
            return deliver(rq, http_code, 200, kModeNull, sizeof kModeNull - 1);
        default:
            return route(rq, url, post, http_code, out_err);
    }
}

void fake_free_buf(void *, void *p) {
    free(p);
}

constexpr quorvel_http s_fake_vt = {
    sizeof(quorvel_http), QUORVEL_HTTP_ABI, nullptr, fake_request, fake_free_buf,
};

quorvel_http s_fake;

}  // namespace

const quorvel_http *kinofiles_fake_backend(const char *corpus_dir) {
    if (corpus_dir && corpus_dir[0]) snprintf(fs.corpus, sizeof fs.corpus, "%s", corpus_dir);
    s_fake = s_fake_vt;
    s_fake.ctx = &fs;
    return &s_fake;
}

// ---- exports ----------------------------------------------------------------

namespace {

// The corpus directory last given to kinofiles_fake_corpus, passed on when the
// backend is installed (the backend itself may have been pointed elsewhere
// in between).
char s_corpus_dir[sizeof fs.corpus];

}  // namespace

int kinofiles_use_fake(void) {
    kinofiles_install_transport(kinofiles_fake_backend(s_corpus_dir[0] ? s_corpus_dir : nullptr));
    return KINOFILES_OK;
}

int kinofiles_fake_corpus(const char *dir) {
    if (!dir) return KINOFILES_ERR_INVALID_ARG;
    // A longer directory is cut to fit, as the backend cuts it too.
    if (snprintf(s_corpus_dir, sizeof s_corpus_dir, "%s", dir) < 0) s_corpus_dir[0] = '\0';
    kinofiles_fake_backend(dir);
    return KINOFILES_OK;
}

int kinofiles_fake_mode(int mode) {
    if (mode < 0 || mode > 6) return KINOFILES_ERR_INVALID_ARG;
    fs.mode = static_cast<corpus_mode>(mode);
    return KINOFILES_OK;
}

long long kinofiles_fake_calls(void) {
    return fs.calls;
}

long long kinofiles_fake_fail_count(void) {
    return fs.fails;
}

const char *kinofiles_fake_last_url(void) {
    return fs.last_url;
}

void kinofiles_fake_reset(void) {
    fs.calls = 0;
    fs.fails = 0;
    fs.last_url[0] = '\0';
}
