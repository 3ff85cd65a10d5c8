// The library's benchmarks, side by side with what bounds them from below:
// yyjson's parse of the same bytes and a memcpy of them. Ends with the table
// of ratios (medians of the repetitions).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "bench_alloc.h"
#include "bench_data.h"
#include "bench_report.h"
#include "bench_transport.h"
#include "kinofiles.h"
#include "kinofiles_files.h"
#include "kinofiles_kv.h"
#include "quorvel-http-exports.h"

namespace kfbench {
namespace {

constexpr size_t kFileCounts[] = {100, 2000, 20000};
constexpr size_t kRowCounts[] = {1000, 20000, 100000};
constexpr Spelling kSpellings[] = {Spelling::camel, Spelling::pascal, Spelling::folded};
constexpr Family kFamilies[] = {Family::playlists, Family::progress, Family::subtitles,
                                Family::session_index, Family::storages};
constexpr size_t kMemoryFiles = 20000;
constexpr size_t kMemoryRows[] = {20000, 100000};
constexpr size_t kEpisodeSubs = 100000;  // subtitle rows of one episode
// Where the transport's chunks begin modulo 4 KiB: eight placements 528 bytes
// apart, so that they also fall on different 16-byte slots of a cache line.
// Every getter is measured at each of them and the table keeps the worst.
constexpr size_t kShifts[] = {0, 528, 1056, 1584, 2112, 2640, 3168, 3696};

// Playlists are measured at 20 000 rows as well: their goal is set there.
bool measured(Family f, size_t n) {
    // Registration and table both ask this, so the table does not look for a size that was not
    // run. It leaves the four families other than playlists with 1000 and 100 000 rows.
    return n != 20000 || f == Family::playlists;
}

std::string files_url() {
    char b[96];
    // Gives /api/finder/getfiles?id=tt0944947&s=1&e=1. The route has to name the same id, season
    // and episode as the calls of kinofiles_get_by_imdb below.
    snprintf(b, sizeof b, "/api/finder/getfiles?id=%s&s=%d&e=%d", kImdb, kSeason, kEpisode);
    return b;
}

// The user, profile and title are written out here, so they must follow kUser, kProfile and kImdb
// in bench_data.h, from which make_kv builds the keys and kv_get takes its arguments.
const char *kv_prefix(Family f) {
    switch (f) {
        case Family::playlists:
            return "ORB_ProductionPlaylist";
        case Family::progress:
            return "ORB_Position_u1001_0_tt0944947";
        case Family::subtitles:
            return "ORB_ExternalSubtitle_tt0944947";
        case Family::session_index:
            return "QUORVEL_PlaybackSession_u1001";
        case Family::storages:
            return "ORB_ONEDRIVES";
    }
    return "";
}

// Makes the transport answer the files of the title with this body (chunked:
// without Content-Length).
void serve_files(const char *data, size_t len, bool chunked = false) {
    transport().clear();
    transport().route(files_url(), data, len, chunked);
    transport().install();
}

void serve_files(const std::string &body) {
    serve_files(body.data(), body.size());
}

void serve_kv(Family f, const char *data, size_t len) {
    transport().clear();
    transport().route(std::string("/api/KeyValue/StartsWith?k=") + kv_prefix(f), data, len);
    transport().route("/api/APIFunction?name=GetAuth", &getauth_body());
    transport().install();
}

void serve_kv(Family f, const std::string &body) {
    serve_kv(f, body.data(), body.size());
}

// The family's getter and the size of the table it leaves.
int kv_get(Family f) {
    // The arguments match the prefixes of kv_prefix and the generated keys: "Production" belongs
    // to ORB_ProductionPlaylist. The callers take 0 as success, so the -1 after the switch reads
    // as a failure.
    switch (f) {
        case Family::playlists:
            return kinofiles_get_playlists(kUser, kProfile, "Production");
        case Family::progress:
            return kinofiles_get_progress(kUser, kProfile, kImdb);
        case Family::subtitles:
            return kinofiles_get_external_subtitles(kImdb, kSeason, kEpisode);
        case Family::session_index:
            return kinofiles_get_session_index(kUser);
        case Family::storages:
            return kinofiles_get_storages();
    }
    return -1;
}

int kv_count(Family f) {
    switch (f) {
        case Family::playlists:
            return kinofiles_playlist_count();
        case Family::progress:
            return kinofiles_progress_count();
        case Family::subtitles:
            return kinofiles_sub_count();
        case Family::session_index:
            return kinofiles_sessionix_count();
        case Family::storages:
            return kinofiles_storage_count();
    }
    return -1;
}

// Joins the parts to names such as files/lookup/camel/2000. Benchmarks are registered and later
// looked up in the table by this text, so both sides have to build it from the same parts in the
// same order.
std::string name_of(const char *a, const char *b, const char *c, size_t n) {
    return std::string(a) + "/" + b + "/" + c + "/" + std::to_string(n);
}

// The name of a benchmark run with its body at source placement `shift`.
std::string at(const std::string &name, size_t shift) {
    return name + "/src+" + std::to_string(shift);
}

// Lists the eight names of one benchmark, from files/lookup/camel/2000/src+0 to
// files/lookup/camel/2000/src+3696, in the order of kShifts. Two such lists have equal placements
// at equal positions, as the pairwise ratios need.
std::vector<std::string> at_every_shift(const std::string &name) {
    std::vector<std::string> v;
    for (size_t shift : kShifts)
        v.push_back(at(name, shift));
    return v;
}

// The lookup of the camel-case answer of n files sent without Content-Length.
std::string chunked_name(size_t n) {
    return "files/lookup/chunked/" + std::to_string(n);
}

// ---- file lookups -------------------------------------------------------------

void bm_files_lookup(benchmark::State &st, size_t n, Spelling s, size_t shift, bool chunked) {
    const PlacedBody body(files_body(n, s), shift);
    serve_files(body.data(), body.size(), chunked);
    for (auto _ : st) {
        kinofiles_cache_invalidate("files", nullptr);
        if (kinofiles_get_by_imdb(kImdb, kSeason, kEpisode) != 0) {
            st.SkipWithError(kinofiles_last_error());
            break;
        }
    }
    if (kinofiles_count() != static_cast<int>(n)) st.SkipWithError("wrong number of files");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
    kinofiles_files_free();
}

// The file indexer alone, over a document parsed beforehand: the part of a
// lookup that the member reading decides.
void bm_files_index(benchmark::State &st, size_t n, Spelling s) {
    const std::string &body = files_body(n, s);
    // With no flags set yyjson works on its own copy of the input and does not write to it, which
    // is what makes the const_cast acceptable; the in-situ flag would change the shared body.
    yyjson_doc *doc =
        yyjson_read_opts(const_cast<char *>(body.data()), body.size(), 0, nullptr, nullptr);
    for (auto _ : st) {
        if (kinofiles_files_index(yyjson_doc_get_root(doc)) != 0) {
            st.SkipWithError("oom");
            break;
        }
    }
    if (kinofiles_count() != static_cast<int>(n)) st.SkipWithError("wrong number of files");
    kinofiles_files_free();  // frees the table; the document is ours
    yyjson_doc_free(doc);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}

void bm_parse(benchmark::State &st, const std::string &body) {
    for (auto _ : st) {
        yyjson_doc *doc =
            yyjson_read_opts(const_cast<char *>(body.data()), body.size(), 0, nullptr, nullptr);
        if (!doc) {
            st.SkipWithError("yyjson refused the body");
            break;
        }
        benchmark::DoNotOptimize(doc);
        yyjson_doc_free(doc);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}

void bm_memcpy(benchmark::State &st, const std::string &body) {
    // The vector zeroes its bytes, so the pages of the destination are in place before the timing
    // starts and the loop measures copying alone.
    std::vector<char> dst(body.size());
    for (auto _ : st) {
        memcpy(dst.data(), body.data(), body.size());
        // Makes the compiler treat the copied bytes as read; otherwise it could drop a copy whose
        // result nobody uses.
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}

// ---- key-value getters ----------------------------------------------------------

void bm_kv_getter(benchmark::State &st, Family f, size_t n, size_t shift) {
    const PlacedBody body(kv_body(f, n), shift);
    serve_kv(f, body.data(), body.size());
    for (auto _ : st) {
        kinofiles_cache_invalidate("kv", nullptr);
        if (kv_get(f) != 0) {
            st.SkipWithError(kinofiles_last_error());
            break;
        }
    }
    // Asks only for a table that is not empty; the row count is not compared with n, unlike in
    // bm_files_lookup.
    if (kv_count(f) <= 0) st.SkipWithError("empty table");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
    kinofiles_kv_free();
}

// The subtitle getter on an answer whose rows are all of the episode asked,
// so that its table holds and links every one of them.
void bm_episode_subs(benchmark::State &st, size_t n) {
    const std::string &body = episode_subs_body(n);
    serve_kv(Family::subtitles, body);
    for (auto _ : st) {
        kinofiles_cache_invalidate("kv", nullptr);
        if (kv_get(Family::subtitles) != 0) {
            st.SkipWithError(kinofiles_last_error());
            break;
        }
    }
    if (kv_count(Family::subtitles) != static_cast<int>(n)) st.SkipWithError("rows missing");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
    kinofiles_kv_free();
}

// The floor of a family whose row values are JSON texts: yyjson's parse of
// the body and then of every row's value, each in one block of memory taken
// once for the longest value and reused from row to row.
bool rows_values(yyjson_doc *doc, size_t *longest, void *block, size_t room, size_t *parsed) {
    // Works in two modes. With block null it parses nothing and only raises longest to the length
    // of the longest string value; with a block of room bytes it parses each value there and adds
    // the successes to parsed. It returns false when the root is not an array or the block cannot
    // hold a pool.
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_arr(root)) return false;
    size_t idx, max;
    yyjson_val *row;
    yyjson_arr_foreach(root, idx, max, row) {
        yyjson_val *v = yyjson_obj_getn(row, "value", 5);
        if (!yyjson_is_str(v)) continue;
        const size_t len = yyjson_get_len(v);
        if (!block) {
            if (len > *longest) *longest = len;
            continue;
        }
        // Setting up the pool again for each row discards what the previous value left in the
        // block. That is why no document is freed here: its memory belongs to the block, and it is
        // invalid from the next row on.
        yyjson_alc alc;
        if (!yyjson_alc_pool_init(&alc, block, room)) return false;
        yyjson_doc *vd =
            yyjson_read_opts(const_cast<char *>(yyjson_get_str(v)), len, 0, &alc, nullptr);
        // A value that is not JSON gives null and is not counted. In the playlists body each fifth
        // value is a bare list of ids, so of 1000 rows 800 are counted; the time spent refusing
        // the others stays in the floor.
        benchmark::DoNotOptimize(vd);
        *parsed += vd != nullptr;
    }
    return true;
}

void bm_kv_floor(benchmark::State &st, const std::string &body) {
    // A first, untimed pass finds the longest value, which fixes the size of the block before the
    // loop.
    yyjson_doc *doc =
        yyjson_read_opts(const_cast<char *>(body.data()), body.size(), 0, nullptr, nullptr);
    size_t longest = 0, parsed = 0;
    const bool ok = doc && rows_values(doc, &longest, nullptr, 0, &parsed);
    yyjson_doc_free(doc);
    // The bound holds for the longest value and so for every shorter one. It has to be asked for
    // with the same flags, 0, that rows_values reads with, since the flags affect what the reader
    // needs.
    const size_t room = yyjson_read_max_memory_usage(longest, 0);
    void *block = ok && room ? malloc(room) : nullptr;
    if (!block) {
        st.SkipWithError("no rows to parse");
        return;
    }
    for (auto _ : st) {
        doc = yyjson_read_opts(const_cast<char *>(body.data()), body.size(), 0, nullptr, nullptr);
        // Reset in each iteration, so that values_parsed reports one pass over the rows and not
        // the sum of all iterations.
        parsed = 0;
        if (!doc || !rows_values(doc, &longest, block, room, &parsed) || parsed == 0) {
            st.SkipWithError("yyjson refused the body or every value");
            yyjson_doc_free(doc);
            break;
        }
        yyjson_doc_free(doc);
    }
    free(block);
    st.counters["values_parsed"] = static_cast<double>(parsed);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}

// ---- cache hits and accessors -----------------------------------------------------

void bm_files_hit(benchmark::State &st) {
    serve_files(files_body(100, Spelling::camel));
    // Drops the table an earlier benchmark may have left, so the call below fetches and fills the
    // cache outside the timed loop; the loop repeats the same arguments and is answered from it.
    kinofiles_files_free();
    if (kinofiles_get_by_imdb(kImdb, kSeason, kEpisode) != 0) st.SkipWithError("no table");
    for (auto _ : st) {
        const int rc = kinofiles_get_by_imdb(kImdb, kSeason, kEpisode);
        benchmark::DoNotOptimize(rc);
    }
    // The code of the last call stands at 0 when no request was sent, as the message says, so a
    // loop that fetched again does not pass for a hit. Only the last iteration is checked.
    if (kinofiles_last_http_code() != 0) st.SkipWithError("the hit sent a request");
}

void bm_kv_hit(benchmark::State &st, Family f) {
    serve_kv(f, kv_body(f, 1000));
    kinofiles_kv_free();
    if (kv_get(f) != 0) st.SkipWithError("no table");
    for (auto _ : st) {
        const int rc = kv_get(f);
        benchmark::DoNotOptimize(rc);
    }
    if (kinofiles_last_http_code() != 0) st.SkipWithError("the hit sent a request");
}

// One constant for the fill and the timed calls, which have to ask for the same ids so that the
// later calls can be hits.
constexpr const char *kSessionIds = "a3f1c9e27b5d4086,5d0e8b4c1f7a2936";

int fill_sessions() {
    transport().clear();
    transport().route("/api/AAA/GetPlaybackSessions", &sessions_body(100));
    transport().install();
    kinofiles_cache_invalidate("sessions", nullptr);
    return kinofiles_get_playback_sessions(kSessionIds);
}

void bm_sessions_hit(benchmark::State &st) {
    if (fill_sessions() != 0) st.SkipWithError("no table");
    for (auto _ : st) {
        const int rc = kinofiles_get_playback_sessions(kSessionIds);
        benchmark::DoNotOptimize(rc);
    }
    if (kinofiles_last_http_code() != 0) st.SkipWithError("the hit sent a request");
}

// An accessor over every index of a table in turn.
template <typename Fn>
void bm_accessor(benchmark::State &st, int count, Fn fn) {
    // Also catches a failed fill: the callers ignore the getter's result, and a missing table
    // shows up here as a count of 0 or less.
    if (count <= 0) {
        st.SkipWithError("no table");
        return;
    }
    int i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(fn(i));
        // Wraps with a comparison, as a division for i % count would weigh in a loop whose goal is
        // 5 ns. Every index passed lies in 0 to count - 1.
        if (++i == count) i = 0;
    }
}

void fill_files() {
    serve_files(files_body(2000, Spelling::camel));
    // The cached table goes first, so that the getter builds one from this body of 2000 files; a
    // hit could leave the table of another benchmark in place.
    kinofiles_files_free();
    kinofiles_get_by_imdb(kImdb, kSeason, kEpisode);
}

void fill_kv(Family f) {
    serve_kv(f, kv_body(f, 1000));
    kinofiles_kv_free();
    kv_get(f);
}

// ---- the frame's other routines ---------------------------------------------------

const std::string &sub_key() {
    static const std::string k =
        "ORB_ExternalSubtitle_tt0944947_1_1_Game.of.Thrones.S01E01.Winter.Is.Coming.1080p.BluRay."
        "en.srt_de_auto";
    return k;
}

void bm_stable_hash(benchmark::State &st) {
    const char *k = sub_key().c_str();
    for (auto _ : st) {
        benchmark::DoNotOptimize(kinofiles_stable_hash(k));
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * sub_key().size()));
}

void bm_b64(benchmark::State &st) {
    const char *text = getauth_body().c_str();
    for (auto _ : st) {
        size_t n = 0;
        // The decoder returns a block the caller frees, so each iteration times a release as well.
        // The rate is counted in encoded characters, not in the fewer decoded bytes.
        unsigned char *out = b64decode(text, &n);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * getauth_body().size()));
}

const std::string &big_body() {
    static const std::string b(KINOFILES_BODY_MAX, 'x');
    return b;
}

void bm_collect(benchmark::State &st) {
    const std::string &b = big_body();
    for (auto _ : st) {
        quorvel_collect c;
        // The limit equals the body's length, so the last chunk reaches it exactly and must still
        // be accepted. KINOFILES_BODY_MAX has to be a multiple of kChunk, as each call passes a
        // full chunk.
        quorvel_collect_init(&c, KINOFILES_BODY_MAX);
        for (size_t off = 0; off < b.size(); off += kChunk) {
            if (quorvel_collect_body(&c, b.data() + off, kChunk) != 0) {
                st.SkipWithError("the collector refused a chunk");
                break;
            }
        }
        benchmark::DoNotOptimize(c.body.p);
        quorvel_collect_free(&c);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

// ---- peak memory -------------------------------------------------------------------

long long status_kb(const char *field) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    const size_t len = strlen(field);
    while (fgets(line, sizeof line, f)) {
        // The colon test keeps a name from matching a longer one that begins with it. atoll skips
        // the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
        if (strncmp(line, field, len) == 0 && line[len] == ':') kb = atoll(line + len + 1);
    }
    fclose(f);
    return kb;
}

// Runs in a process of its own (so that nothing freed earlier lends it pages):
// one fresh lookup of the n-file answer, with the heap bytes in use and the
// resident set measured from just before it.
int memory_probe(size_t n) {
    const std::string &body = files_body(n, Spelling::camel);
    serve_files(body);
    // Writing 5 to clear_refs sets the peak VmHWM back to the current resident set on Linux;
    // otherwise the peak of generating the body could hide that of the lookup. The text is
    // buffered, so it reaches the kernel by fclose, which has to come before VmRSS is read.
    FILE *clear = fopen("/proc/self/clear_refs", "w");
    const bool hwm_reset = clear && fputs("5", clear) >= 0;
    if (clear) fclose(clear);
    const long long rss_before = status_kb("VmRSS");
    heap_count_start();
    const int rc = kinofiles_get_by_imdb(kImdb, kSeason, kEpisode);
    const long long heap = heap_count_stop();
    const long long hwm = status_kb("VmHWM");
    // A non-zero exit reaches bm_memory through pclose, so a failed lookup is not reported as a
    // small footprint.
    if (rc != 0 || kinofiles_count() != static_cast<int>(n)) return 1;
    // bm_memory reads this line with the same format. The kernel reports kB, so a growth of 3000
    // kB prints as 3072000; -1 stands for a figure that could not be measured, and the heap count
    // gives -1 itself in builds without the counting allocator.
    printf("heap=%lld rss=%lld body=%zu\n", heap,
           hwm_reset && hwm >= 0 && rss_before >= 0 ? (hwm - rss_before) * 1024 : -1LL,
           body.size());
    return 0;
}

// Runs a probe in a process of its own; it prints "<first>=A <second>=B
// body=N" (A or B -1 when not measured): *a and *b are then A/N and B/N, or
// -1. False when the probe failed.
bool run_probe(const std::string &cmd, const char *first, const char *second, double *a,
               double *b) {
    const std::string format = std::string(first) + "=%lld " + second + "=%lld body=%zu";
    FILE *p = popen(cmd.c_str(), "r");
    long long x = -1, y = -1;
    size_t body = 0;
    const int got = p ? fscanf(p, format.c_str(), &x, &y, &body) : 0;
    const int status = p ? pclose(p) : -1;
    if (got != 3 || status != 0 || body == 0) return false;
    *a = x >= 0 ? static_cast<double>(x) / static_cast<double>(body) : -1;
    *b = y >= 0 ? static_cast<double>(y) / static_cast<double>(body) : -1;
    return true;
}

void bm_memory(benchmark::State &st, const char *self) {
    double heap = -1, rss = -1;
    for (auto _ : st) {
        const std::string cmd =
            std::string(self) + " --memory-probe " + std::to_string(kMemoryFiles);
        if (!run_probe(cmd, "heap", "rss", &heap, &rss)) {
            st.SkipWithError("the memory probe failed");
            break;
        }
    }
    if (heap >= 0) st.counters["heap_x_body"] = heap;
    if (rss >= 0) st.counters["rss_x_body"] = rss;
}

// Runs in a process of its own, which counts every block from its start: the
// n-row answer of the family is fetched once (fresh), then its cache expires
// and the getter runs again (a refresh). Invalidating the cache would free the
// table before the fetch; on expiry the library keeps the old table and its
// answer until the new ones are built, and that is what an app sees on the
// second call. Both peaks are the heap bytes in use at the peak of the call
// less those in use just before the first call (the body and the transport's
// routes), so that the old table and answer count during the refresh.
int kv_memory_probe(const char *family, size_t n) {
    heap_track();
    const Family *f = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                   [&](Family g) { return strcmp(family_name(g), family) == 0; });
    if (f == std::end(kFamilies)) return 2;
    const std::string &body = kv_body(*f, n);
    serve_kv(*f, body);
    const long long base = heap_in_use();
    heap_count_start();
    int rc = kv_get(*f);
    const long long fresh = heap_count_stop();
    const int count = kv_count(*f);
    if (rc != 0 || count <= 0) return 1;
    // The fill time goes back past the time-to-live, as the clock would take it.
    g_sf.kv.head.at = time(nullptr) - g_sf.kv.head.ttl - 1;
    const unsigned changes = g_sf.kv.head.changes;
    heap_count_start();
    rc = kv_get(*f);
    const long long refresh = heap_count_stop();
    // The second call fetched and replaced the table, with the same rows.
    if (rc != 0 || kv_count(*f) != count || g_sf.kv.head.changes == changes) return 1;
    // Without the counting allocator (sanitizer builds) nothing was counted.
    const bool counted = base >= 0;
    printf("fresh=%lld refresh=%lld body=%zu\n", counted ? fresh - base : -1LL,
           counted ? refresh - base : -1LL, body.size());
    return 0;
}

void bm_kv_memory(benchmark::State &st, const char *self, Family f, size_t n) {
    double fresh = -1, refresh = -1;
    for (auto _ : st) {
        const std::string cmd =
            std::string(self) + " --kv-memory-probe " + family_name(f) + " " + std::to_string(n);
        if (!run_probe(cmd, "fresh", "refresh", &fresh, &refresh)) {
            st.SkipWithError("the memory probe failed");
            break;
        }
    }
    if (fresh >= 0) st.counters["fresh_x_body"] = fresh;
    if (refresh >= 0) st.counters["refresh_x_body"] = refresh;
}

// ---- registration and the table -------------------------------------------------------

void register_all(Table &t, const char *self) {
    using benchmark::RegisterBenchmark;
    using G = Table::Goal;

    RegisterBenchmark("memory/lookup/20000", bm_memory, self)->Iterations(1)->Repetitions(1);
    for (Family f : kFamilies) {
        for (size_t n : kMemoryRows) {
            if (!measured(f, n)) continue;
            RegisterBenchmark(name_of("memory", "kv", family_name(f), n).c_str(), bm_kv_memory,
                              self, f, n)
                ->Iterations(1)
                ->Repetitions(1);
        }
    }

    for (size_t n : kFileCounts) {
        for (Spelling s : kSpellings) {
            const std::string &body = files_body(n, s);
            for (size_t shift : kShifts) {
                RegisterBenchmark(
                    at(name_of("files", "lookup", spelling_name(s), n), shift).c_str(),
                    bm_files_lookup, n, s, shift, false)
                    ->Unit(benchmark::kMicrosecond);
                // The same answer without Content-Length, as most servers send it.
                if (s == Spelling::camel && n >= 2000) {
                    RegisterBenchmark(at(chunked_name(n), shift).c_str(), bm_files_lookup, n, s,
                                      shift, true)
                        ->Unit(benchmark::kMicrosecond);
                }
            }
            RegisterBenchmark(name_of("files", "parse", spelling_name(s), n).c_str(), bm_parse,
                              body)
                ->Unit(benchmark::kMicrosecond);
            RegisterBenchmark(name_of("files", "index", spelling_name(s), n).c_str(),
                              bm_files_index, n, s)
                ->Unit(benchmark::kMicrosecond);
            RegisterBenchmark(name_of("files", "memcpy", spelling_name(s), n).c_str(), bm_memcpy,
                              body)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (Family f : kFamilies) {
        for (size_t n : kRowCounts) {
            if (!measured(f, n)) continue;
            const std::string &body = kv_body(f, n);
            for (size_t shift : kShifts) {
                RegisterBenchmark(at(name_of("kv", family_name(f), "getter", n), shift).c_str(),
                                  bm_kv_getter, f, n, shift)
                    ->Unit(benchmark::kMicrosecond);
            }
            RegisterBenchmark(name_of("kv", family_name(f), "parse", n).c_str(), bm_parse, body)
                ->Unit(benchmark::kMicrosecond);
            if (f == Family::playlists || f == Family::storages) {
                RegisterBenchmark(name_of("kv", family_name(f), "parse+values", n).c_str(),
                                  bm_kv_floor, body)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }

    RegisterBenchmark(name_of("kv", "subtitles", "one_episode", kEpisodeSubs).c_str(),
                      bm_episode_subs, kEpisodeSubs)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(name_of("kv", "subtitles", "one_episode_parse", kEpisodeSubs).c_str(),
                      bm_parse, episode_subs_body(kEpisodeSubs))
        ->Unit(benchmark::kMillisecond);

    RegisterBenchmark("hit/files", bm_files_hit);
    for (Family f : kFamilies) {
        if (f == Family::storages) continue;  // this getter always fetches
        RegisterBenchmark((std::string("hit/") + family_name(f)).c_str(), bm_kv_hit, f);
    }

    RegisterBenchmark("hit/sessions", bm_sessions_hit);

    RegisterBenchmark("access/files_count", [](benchmark::State &st) {
        fill_files();
        bm_accessor(st, kinofiles_count(), [](int) { return kinofiles_count(); });
    });
    RegisterBenchmark("access/filename", [](benchmark::State &st) {
        fill_files();
        bm_accessor(st, kinofiles_count(), kinofiles_filename);
    });
    RegisterBenchmark("access/size", [](benchmark::State &st) {
        fill_files();
        bm_accessor(st, kinofiles_count(), kinofiles_size);
    });
    RegisterBenchmark("access/entry_url", [](benchmark::State &st) {
        fill_files();
        bm_accessor(st, kinofiles_count(), [](int i) { return kinofiles_entry_url(i, 0); });
    });
    RegisterBenchmark("access/playlist_name", [](benchmark::State &st) {
        fill_kv(Family::playlists);
        bm_accessor(st, kinofiles_playlist_count(), kinofiles_playlist_name);
    });
    RegisterBenchmark("access/progress_value", [](benchmark::State &st) {
        fill_kv(Family::progress);
        bm_accessor(st, kinofiles_progress_count(), kinofiles_progress_value);
    });
    RegisterBenchmark("access/sub_uri", [](benchmark::State &st) {
        fill_kv(Family::subtitles);
        bm_accessor(st, kinofiles_sub_count(), kinofiles_sub_uri);
    });
    RegisterBenchmark("access/sessionix_user", [](benchmark::State &st) {
        fill_kv(Family::session_index);
        bm_accessor(st, kinofiles_sessionix_count(), kinofiles_sessionix_user);
    });
    RegisterBenchmark("access/storage_email", [](benchmark::State &st) {
        fill_kv(Family::storages);
        bm_accessor(st, kinofiles_storage_count(), kinofiles_storage_email);
    });

    RegisterBenchmark("access/session_value", [](benchmark::State &st) {
        fill_sessions();
        bm_accessor(st, kinofiles_session_count(), kinofiles_session_value);
    });
    RegisterBenchmark("hash/stable_hash", bm_stable_hash);
    RegisterBenchmark("hash/memcpy", bm_memcpy, sub_key());
    RegisterBenchmark("b64/decode", bm_b64);
    RegisterBenchmark("b64/memcpy", bm_memcpy, getauth_body());
    RegisterBenchmark("collect/append_32MiB", bm_collect)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("collect/memcpy_32MiB", bm_memcpy, big_body())->Unit(benchmark::kMicrosecond);

    // The table, in the order of the goals. Every lookup and getter counts at
    // its worst source placement (the best is printed beside it).
    const std::string worst =
        " (worst of " + std::to_string(sizeof kShifts / sizeof kShifts[0]) + " source placements)";
    t.section("fresh file lookup / yyjson parse of the same body" + worst);
    for (Spelling s : kSpellings) {
        for (size_t n : kFileCounts) {
            // The goals are set at 20 000 files; 2 000 keeps the older bounds.
            double bound = s == Spelling::folded ? 2.0 : 1.5;
            if (n == 20000) bound = s == Spelling::folded ? 1.8 : 1.15;
            t.worst_ratio(name_of("files", "lookup", spelling_name(s), n) + " / parse",
                          at_every_shift(name_of("files", "lookup", spelling_name(s), n)),
                          {name_of("files", "parse", spelling_name(s), n)},
                          n >= 2000 ? G::at_most : G::none, bound);
            if (s == Spelling::camel && n == 20000) t.on_chart("files 20000");
        }
    }
    t.section("fresh file lookup without Content-Length / yyjson parse" + worst);
    for (size_t n : {2000, 20000}) {
        t.worst_ratio(chunked_name(n) + " / parse", at_every_shift(chunked_name(n)),
                      {name_of("files", "parse", "camel", n)}, n == 20000 ? G::at_most : G::none,
                      1.25);
        if (n == 20000) t.on_chart("files 20000 chunked");
    }
    t.section("file lookup without Content-Length / with it (worst placement pairwise)");
    for (size_t n : {2000, 20000}) {
        t.worst_ratio(chunked_name(n) + " / announced", at_every_shift(chunked_name(n)),
                      at_every_shift(name_of("files", "lookup", "camel", n)),
                      n == 20000 ? G::at_most : G::none, 1.05);
    }
    t.section("file indexer alone (parsed beforehand) / yyjson parse of the same body");
    for (Spelling s : kSpellings) {
        for (size_t n : kFileCounts) {
            t.ratio(name_of("files", "index", spelling_name(s), n) + " / parse",
                    name_of("files", "index", spelling_name(s), n),
                    name_of("files", "parse", spelling_name(s), n));
        }
    }
    t.section("fresh file lookup / memcpy of the same body" + worst);
    for (Spelling s : kSpellings) {
        for (size_t n : kFileCounts) {
            t.worst_ratio(name_of("files", "lookup", spelling_name(s), n) + " / memcpy",
                          at_every_shift(name_of("files", "lookup", spelling_name(s), n)),
                          {name_of("files", "memcpy", spelling_name(s), n)});
        }
    }
    t.section("20 000 files / 2 000 files (fresh lookups, worst placement pairwise)");
    for (Spelling s : kSpellings) {
        t.worst_ratio(std::string("files/lookup/") + spelling_name(s) + " 20000 / 2000",
                      at_every_shift(name_of("files", "lookup", spelling_name(s), 20000)),
                      at_every_shift(name_of("files", "lookup", spelling_name(s), 2000)),
                      G::at_most, 11);
    }
    // The floor of a getter is yyjson's parse of its body, and for the
    // families whose row values are JSON texts, that parse plus the parse of
    // every value. The goals are set at 100 000 rows, 20 000 for playlists.
    t.section("key-value getter / yyjson parse of the same body" + worst);
    for (Family f : kFamilies) {
        const bool values = f == Family::playlists || f == Family::storages;
        const size_t goal_rows = f == Family::playlists ? 20000 : 100000;
        const double bound = f == Family::progress || f == Family::session_index ? 1.25 : 1.3;
        for (size_t n : kRowCounts) {
            if (!measured(f, n)) continue;
            const std::string getter = name_of("kv", family_name(f), "getter", n);
            const bool goal = n == goal_rows && !values;
            t.worst_ratio(getter + " / parse", at_every_shift(getter),
                          {name_of("kv", family_name(f), "parse", n)}, goal ? G::at_most : G::none,
                          bound);
            if (goal) t.on_chart(std::string(family_name(f)) + " " + std::to_string(n));
        }
    }
    t.section("key-value getter / parse of the body and of every row value" + worst);
    for (Family f : {Family::playlists, Family::storages}) {
        const size_t goal_rows = f == Family::playlists ? 20000 : 100000;
        for (size_t n : kRowCounts) {
            if (!measured(f, n)) continue;
            const std::string getter = name_of("kv", family_name(f), "getter", n);
            t.worst_ratio(getter + " / parse+values", at_every_shift(getter),
                          {name_of("kv", family_name(f), "parse+values", n)},
                          n == goal_rows ? G::at_most : G::none, 1.3);
            if (n == goal_rows) t.on_chart(std::string(family_name(f)) + " " + std::to_string(n));
        }
    }
    // Every row of this answer is kept and linked to its parent: the link
    // must not make the getter slower than a few parses.
    t.section("subtitles of one episode (every row kept and linked) / yyjson parse");
    {
        const std::string getter = name_of("kv", "subtitles", "one_episode", kEpisodeSubs);
        t.ratio(getter + " / parse", getter,
                name_of("kv", "subtitles", "one_episode_parse", kEpisodeSubs));
        t.time(getter + " (ns)", getter);
    }
    t.section("time per row at 100 000 rows / at 1 000 (worst placement pairwise)");
    for (Family f : kFamilies) {
        t.worst_ratio(std::string("kv/") + family_name(f) + " per row 100000 / 1000",
                      at_every_shift(name_of("kv", family_name(f), "getter", 100000)),
                      at_every_shift(name_of("kv", family_name(f), "getter", 1000)), G::at_most,
                      1.15, 1000.0 / 100000.0);
    }
    // A cache hit, the call an app makes most, answers within 30 ns.
    constexpr double kHitNs = 30;
    t.section("cache hits (ns per call)");
    t.time("hit/files", "hit/files", G::at_most, kHitNs);
    for (Family f : kFamilies) {
        if (f == Family::storages) continue;
        const std::string n = std::string("hit/") + family_name(f);
        t.time(n, n, G::at_most, kHitNs);
    }
    t.time("hit/sessions", "hit/sessions", G::at_most, kHitNs);
    t.section("accessors (ns per call)");
    for (const char *a :
         {"files_count", "filename", "size", "entry_url", "playlist_name", "progress_value",
          "sub_uri", "sessionix_user", "storage_email", "session_value"}) {
        const std::string n = std::string("access/") + a;
        t.time(n, n, G::at_most, 5);
    }
    t.section("frame routines / memcpy of the same bytes");
    t.ratio("kinofiles_stable_hash (98 bytes) / memcpy", "hash/stable_hash", "hash/memcpy");
    t.ratio("b64decode of the GetAuth body / memcpy", "b64/decode", "b64/memcpy");
    t.ratio("collector, 32 MiB in 64 KiB chunks / memcpy", "collect/append_32MiB",
            "collect/memcpy_32MiB");
    t.section("peak memory of a fresh 20 000-file lookup, x body size");
    t.counter("heap bytes in use (allocated blocks)", "memory/lookup/20000", "heap_x_body",
              G::at_most, 2.0);
    t.counter("resident set growth", "memory/lookup/20000", "rss_x_body", G::at_most, 3.2);
    // The goal is set on the refresh at 100 000 rows: the old table and answer
    // are held while the new ones are built.
    t.section("peak heap of a key-value getter, x body size (heap bytes in use)");
    for (Family f : kFamilies) {
        for (size_t n : kMemoryRows) {
            if (!measured(f, n)) continue;
            const std::string name = name_of("memory", "kv", family_name(f), n);
            const std::string label = std::string("kv/") + family_name(f) + "/" + std::to_string(n);
            t.counter(label + " fresh", name, "fresh_x_body");
            t.counter(label + " refresh, old table held", name, "refresh_x_body",
                      n == 100000 ? G::at_most : G::none, 3.0);
        }
    }
}

}  // namespace
}  // namespace kfbench

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--memory-probe") == 0)
        return kfbench::memory_probe(strtoul(argv[2], nullptr, 10));
    if (argc == 4 && strcmp(argv[1], "--kv-memory-probe") == 0)
        return kfbench::kv_memory_probe(argv[2], strtoul(argv[3], nullptr, 10));
    // The probe runs this program again; a shell would read /proc/self/exe as itself.
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    kfbench::Table table;
    kfbench::register_all(table, self);
    return kfbench::run_benchmarks(argc, argv, table, "bench");
}
