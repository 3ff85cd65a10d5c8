// The peak heap of every getter on hostile answers: bodies of tiny items that
// cost the parser and the tables many times their size (arrays of {}, of 0,
// of one-member objects, nesting as deep as the body allows, and a few that
// aim at one family's tables), up to the 32 MiB bound of a body. For each
// body and getter it prints the result, the table's count and the heap bytes
// in use at the peak of the call as a multiple of the body. It reports; it
// does not fail.
//
//   kinofiles_bench_bodies [--short]   (--short: bodies of at most 1 MiB)
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "bench_alloc.h"
#include "bench_transport.h"
#include "kinofiles.h"
#include "kinofiles_internal.h"

namespace kfbench {
namespace {

constexpr const char *kImdbId = "tt0944947";
constexpr const char *kUserId = "u1001";

struct Getter {
    const char *name;
    const char *url;  // the route written after the base URL
    std::function<int()> get;
    std::function<int()> count;
};

const char *kKeys[] = {"k1", "k2"};

const std::vector<Getter> &getters() {
    static const std::vector<Getter> all = {
        {"by_imdb", "/api/finder/getfiles?id=tt0944947",
         [] { return kinofiles_get_by_imdb(kImdbId, -1, -1); }, kinofiles_count},
        {"by_keys", "/api/finder/getfiles", [] { return kinofiles_get_by_keys(kKeys, 2); },
         kinofiles_count},
        {"playlists", "/api/KeyValue/StartsWith?k=ORB_ProductionPlaylist",
         [] { return kinofiles_get_playlists(kUserId, 0, "Production"); },
         kinofiles_playlist_count},
        {"progress", "/api/KeyValue/StartsWith?k=ORB_Position_u1001_0_tt0944947",
         [] { return kinofiles_get_progress(kUserId, 0, kImdbId); }, kinofiles_progress_count},
        {"subtitles", "/api/KeyValue/StartsWith?k=ORB_ExternalSubtitle_tt0944947",
         [] { return kinofiles_get_external_subtitles(kImdbId, 1, 1); }, kinofiles_sub_count},
        {"session_index", "/api/KeyValue/StartsWith?k=QUORVEL_PlaybackSession_u1001",
         [] { return kinofiles_get_session_index(kUserId); }, kinofiles_sessionix_count},
        {"storages", "/api/KeyValue/StartsWith?k=ORB_ONEDRIVES",
         [] { return kinofiles_get_storages(); }, kinofiles_storage_count},
        {"sessions", "/api/AAA/GetPlaybackSessions",
         [] { return kinofiles_get_playback_sessions("s1"); }, kinofiles_session_count},
    };
    return all;
}

// "[" + item + "," + item ... + "]" of at most `size` bytes.
std::string repeated(const std::string &item, size_t size) {
    std::string out = "[";
    out.reserve(size);
    while (out.size() + item.size() + 2 <= size) {
        if (out.size() > 1) out += ',';
        out += item;
    }
    return out + "]";
}

// Arrays nested as deep as `size` bytes allow.
std::string nested(size_t size) {
    const size_t depth = size / 2;
    return std::string(depth, '[') + std::string(depth, ']');
}

// One row whose value is `fill` repeated to about `size` bytes.
std::string one_value(const char *key, const std::string &open, char fill, const char *close,
                      size_t size) {
    std::string v = open;
    v.append(size > 64 ? size - 64 : 0, fill);
    v += close;
    return std::string("[{\"key\":\"") + key + "\",\"value\":\"" + v + "\"}]";
}

struct Body {
    std::string name;
    std::function<std::string(size_t)> make;
};

const std::vector<Body> &bodies() {
    static const std::vector<Body> all = {
        {"[{},...]", [](size_t n) { return repeated("{}", n); }},
        {"[0,...]", [](size_t n) { return repeated("0", n); }},
        {"[{\"a\":0},...]", [](size_t n) { return repeated("{\"a\":0}", n); }},
        {"[{\"key\":..._1},...]",
         [](size_t n) { return repeated("{\"key\":\"ORB_Position_u1001_0_tt0944947_1\"}", n); }},
        {"[[[...]]]", nested},
        {"[[[... (no end)", [](size_t n) { return std::string(n, '['); }},
        {"[  0,...] (spaced start)",
         [](size_t n) { return "[  " + repeated("0", n - 3).substr(1); }},
        {"[{\"entries\":[{},...]}]",
         [](size_t n) {
             std::string inner = repeated("{}", n > 16 ? n - 16 : 0);
             return "[{\"entries\":" + inner + "}]";
         }},
        {"value \",,,...\"",
         [](size_t n) { return one_value("ORB_ProductionPlaylist_1", "", ',', "", n); }},
        {"value \"{\\\"a\\\":[0,...]}\"",
         [](size_t n) {
             std::string v = "{\\\"a\\\":[0";
             while (v.size() + 64 < n)
                 v += ",0";
             v += "]}";
             return "[{\"key\":\"ORB_ProductionPlaylist_1\",\"value\":\"" + v + "\"}]";
         }},
    };
    return all;
}

int run(bool short_run) {
    static const std::string getauth_text = "eyJvayI6dHJ1ZX0=";  // {"ok":true}
    printf("%-26s %9s  %-13s %4s %9s  %10s  %s\n", "body", "bytes", "getter", "rc", "count",
           "heap/body", "message");
    const size_t sizes_full[] = {4096, 1 << 20, KINOFILES_BODY_MAX};
    const size_t sizes_short[] = {4096, 1 << 20};
    const size_t *sizes = short_run ? sizes_short : sizes_full;
    const size_t n_sizes = short_run ? 2 : 3;
    double worst = 0;
    std::string worst_at;
    for (const Body &b : bodies()) {
        for (size_t s = 0; s < n_sizes; s++) {
            const std::string body = b.make(sizes[s]);
            for (const Getter &g : getters()) {
                kinofiles_shutdown();
                transport().clear();
                transport().route(g.url, &body);
                transport().route("/api/APIFunction?name=GetAuth", &getauth_text);
                transport().install();
                heap_count_start();
                const int rc = g.get();
                const long long peak = heap_count_stop();
                const double x = static_cast<double>(peak) / static_cast<double>(body.size());
                printf("%-26s %9zu  %-13s %4d %9d  %10.2f  %s\n", b.name.c_str(), body.size(),
                       g.name, rc, g.count(), x, kinofiles_last_error());
                if (sizes[s] == KINOFILES_BODY_MAX && x > worst) {
                    worst = x;
                    worst_at = b.name + " / " + g.name;
                }
            }
        }
    }
    kinofiles_shutdown();
    if (!short_run)
        printf("largest peak on a body of about 32 MiB: %.2f x the body (%s)\n", worst,
               worst_at.c_str());
    return 0;
}

}  // namespace
}  // namespace kfbench

int main(int argc, char **argv) {
    if (!kfbench::heap_counting_built()) {
        printf("bench_bodies: built without the counting allocator (sanitizer build)\n");
        return 0;
    }
    const bool short_run = argc > 1 && strcmp(argv[1], "--short") == 0;
    return kfbench::run(short_run);
}
