// Two other JSON libraries on the same file answers: simdjson's DOM parse with
// the member reads the file record needs (by the same lookup rule: the first
// spelling, the second, then a case-insensitive match), and nlohmann::json's
// parse alone and with those reads; each against the library's own fresh
// lookup in the same run.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <simdjson.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.h"
#include "bench_report.h"
#include "bench_transport.h"
#include "kinofiles.h"
#include "kinofiles_files.h"

namespace kfbench {
namespace {

// Two sizes times three spellings give six bodies; register_all runs six benchmarks on each, 36 in
// all. The 20000 size is also the one whose rows reach the chart.
constexpr size_t kFileCounts[] = {2000, 20000};
constexpr Spelling kSpellings[] = {Spelling::camel, Spelling::pascal, Spelling::folded};

// What the peers fill per file: the file record's fields, texts borrowed.
struct PeerFile {
    // These views point into the parsed document, not into copies. With simdjson they hold until
    // the parser's next parse, with nlohmann until the json value of that iteration is destroyed,
    // so a record must not be read beyond that point.
    std::string_view key, imdb, parent, filename, path, extension, sub_langs, sub_lang_titles,
        created, updated;
    int64_t size = 0, duration = 0;
    // Where 0 could be a real value, -1 stands for "absent", as it does for the three flags below.
    // The readers pass the same defaults as their `absent` argument, so a missing member and an
    // untouched field look alike.
    int64_t season = -1, episode = -1, sub_count = 0, audio = 0, w = 0, h = 0;
    int is_hdr = -1, is_hevc = -1, is_dolby = -1;
    // A file's entries are a range of one flat vector shared by all files. If the first file has
    // three entries and the second two, the second gets first_entry 3 and n_entries 2.
    size_t first_entry = 0, n_entries = 0;
};
// One element of a file's entry list. src is read from contentSource inside the nested
// accessSource object and stays -1 when either is missing or of another type.
struct PeerEntry {
    std::string_view uri, url;
    int active = 0;
    int64_t src = -1;
};
// The two exact spellings of a member, in the order they are tried. The case-insensitive step
// compares against `first` alone, so `second` must differ from it by case only, or names close to
// `second` are not found.
struct Field {
    const char *first, *second;
};
// The names ending in F stay apart from kImdb, kSeason and kEpisode, which bm_library puts into
// its request. A member written "ImDbID" matches neither exact spelling of kImdbF and is found by
// the case-insensitive step.
constexpr Field kKey{"key", "Key"}, kImdbF{"imDbID", "imdbID"}, kParent{"parentKey", "ParentKey"},
    kFileName{"fileName", "FileName"}, kPath{"path", "Path"}, kExt{"extension", "Extension"},
    kLangs{"subtitleLanguages", "SubtitleLanguages"},
    kLangTitles{"subtitleLanguageTitles", "SubtitleLanguageTitles"}, kCreated{"created", "Created"},
    kUpdated{"recordUpdated", "RecordUpdated"}, kSize{"size", "Size"},
    kDuration{"durationSeconds", "DurationSeconds"}, kSeasonF{"season", "Season"},
    kEpisodeF{"episode", "Episode"}, kHdr{"isHDR", "IsHDR"}, kHevc{"isHEVC", "IsHEVC"},
    kDolby{"isDolbyAtmos", "IsDolbyAtmos"}, kSubCount{"subtitleCount", "SubtitleCount"},
    kAudio{"audioChannelCount", "AudioChannelCount"}, kWidth{"videoWidth", "VideoWidth"},
    kHeight{"videoHeight", "VideoHeight"}, kEntries{"entries", "Entries"}, kUri{"uri", "Uri"},
    kUrl{"url", "Url"}, kActive{"isActive", "IsActive"}, kAccess{"accessSource", "AccessSource"},
    kContent{"contentSource", "ContentSource"};

// ---- simdjson -------------------------------------------------------------------

namespace dom = simdjson::dom;

// get() returns an error code, zero for success, so each `!` reads as "found" and the first hit
// ends the chain. An absent member costs three passes over the object. A member that is present
// but null counts as found, and the other spellings are then not tried.
bool sj_find(dom::object o, const Field &f, dom::element *out) {
    return !o.at_key(f.first).get(*out) || !o.at_key(f.second).get(*out) ||
           !o.at_key_case_insensitive(f.first).get(*out);
}
// A missing member and one that is not a string both give an empty view, the same as an empty
// text.
std::string_view sj_str(dom::object o, const Field &f) {
    dom::element e;
    std::string_view s;
    return sj_find(o, f, &e) && !e.get_string().get(s) ? s : std::string_view();
}
// The number must be an integer that fits int64_t: 5 is taken, while 5.0 or "5" gives `absent`.
int64_t sj_int(dom::object o, const Field &f, int64_t absent) {
    dom::element e;
    int64_t v = 0;
    return sj_find(o, f, &e) && !e.get_int64().get(v) ? v : absent;
}
// Gives 1 or 0 for a JSON boolean and `absent` for anything else, so a caller passing -1 can tell
// "false" from "not stated".
int sj_bool(dom::object o, const Field &f, int absent) {
    dom::element e;
    bool v = false;
    return sj_find(o, f, &e) && !e.get_bool().get(v) ? (v ? 1 : 0) : absent;
}

// Refills both vectors from one body. They are cleared, not replaced, so their capacity carries
// over from one iteration to the next. The views written here belong to `parser`, which must
// outlive their use.
bool sj_read(dom::parser &parser, const std::string &body, std::vector<PeerFile> &files,
             std::vector<PeerEntry> &entries) {
    dom::element root;
    dom::array arr;
    // Each get() yields an error code, so either a syntax error or a root that is not an array
    // ends here, before the vectors are touched.
    if (parser.parse(body.data(), body.size()).get(root) || root.get_array().get(arr)) return false;
    files.clear();
    entries.clear();
    for (dom::element el : arr) {
        dom::object o;
        // An element that is not an object is passed over without a record, which the caller's
        // final comparison with n then shows.
        if (el.get_object().get(o)) continue;
        PeerFile f;
        f.key = sj_str(o, kKey);
        f.imdb = sj_str(o, kImdbF);
        f.parent = sj_str(o, kParent);
        f.filename = sj_str(o, kFileName);
        f.path = sj_str(o, kPath);
        f.extension = sj_str(o, kExt);
        f.sub_langs = sj_str(o, kLangs);
        f.sub_lang_titles = sj_str(o, kLangTitles);
        f.created = sj_str(o, kCreated);
        f.updated = sj_str(o, kUpdated);
        f.size = sj_int(o, kSize, 0);
        f.duration = sj_int(o, kDuration, 0);
        f.season = sj_int(o, kSeasonF, -1);
        f.episode = sj_int(o, kEpisodeF, -1);
        f.is_hdr = sj_bool(o, kHdr, -1);
        f.is_hevc = sj_bool(o, kHevc, -1);
        f.is_dolby = sj_bool(o, kDolby, -1);
        f.sub_count = sj_int(o, kSubCount, 0);
        f.audio = sj_int(o, kAudio, 0);
        f.w = sj_int(o, kWidth, 0);
        f.h = sj_int(o, kHeight, 0);
        // Taken before any entry of this file is added; the difference after the loop is the
        // number added, which is 0 when the list is missing or not an array.
        f.first_entry = entries.size();
        dom::element list;
        dom::array es;
        if (sj_find(o, kEntries, &list) && !list.get_array().get(es)) {
            for (dom::element ee : es) {
                dom::object eo;
                if (ee.get_object().get(eo)) continue;
                PeerEntry pe;
                pe.uri = sj_str(eo, kUri);
                pe.url = sj_str(eo, kUrl);
                pe.active = sj_bool(eo, kActive, 0);
                dom::element acc;
                dom::object ao;
                // The member must exist and be an object before contentSource is looked up in it;
                // otherwise src keeps its -1.
                if (sj_find(eo, kAccess, &acc) && !acc.get_object().get(ao))
                    pe.src = sj_int(ao, kContent, -1);
                entries.push_back(pe);
            }
        }
        f.n_entries = entries.size() - f.first_entry;
        files.push_back(f);
    }
    return true;
}

// The parser lives outside the timed loop, so its buffers are allocated in the first iterations
// and then reused. DoNotOptimize keeps the parse from being dropped, as nothing else uses its
// result.
void bm_simdjson_parse(benchmark::State &st, const std::string *body) {
    dom::parser parser;
    for (auto _ : st) {
        dom::element root;
        if (parser.parse(body->data(), body->size()).get(root)) {
            st.SkipWithError("simdjson refused the body");
            break;
        }
        benchmark::DoNotOptimize(root);
    }
}

// Parse and member reads together. Room for three entries per file is reserved up front so that
// the vectors need not grow in the timed loop; more entries still work, at the price of a
// reallocation.
void bm_simdjson_reads(benchmark::State &st, const std::string *body, size_t n) {
    dom::parser parser;
    std::vector<PeerFile> files;
    std::vector<PeerEntry> entries;
    files.reserve(n);
    entries.reserve(3 * n);
    for (auto _ : st) {
        if (!sj_read(parser, *body, files, entries)) {
            st.SkipWithError("simdjson refused the body");
            break;
        }
        benchmark::DoNotOptimize(files.data());
    }
    // Looks at the last iteration's records. A wrong count turns the run into an error, which
    // RoundReporter leaves out, so the table says "not measured" instead of showing a time for
    // incomplete work.
    if (files.size() != n) st.SkipWithError("wrong number of files");
}

// ---- nlohmann::json -------------------------------------------------------------

using njson = nlohmann::json;

// Compares without regard to the case of ASCII letters; other bytes must match exactly.
bool folded_equal(const std::string &k, const char *name) {
    const size_t len = strlen(name);
    // Counting stops one past the wanted length, enough to tell "longer" from "equal": for the
    // name "key", a member "recordUpdated" counts as 4, not 3, and is refused without being
    // measured to its end.
    if (strnlen(k.c_str(), len + 1) != len) return false;
    for (size_t i = 0; i < len; i++) {
        unsigned char a = static_cast<unsigned char>(k[i]);
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// nlohmann keeps members sorted by name, so "first in document order" is not
// known to it: the case-insensitive step takes the first in its own order.
const njson *nl_find(const njson &o, const Field &f) {
    // An exact find is a search in a sorted map, not a walk through the object, so both spellings
    // are cheap. The pointer returned refers into `o` and is good only as long as `o` is.
    auto it = o.find(f.first);
    if (it != o.end()) return &*it;
    it = o.find(f.second);
    if (it != o.end()) return &*it;
    // Reached when both spellings miss, so an absent member costs a walk over the whole object.
    // Capitals sort before small letters: with both "KEY" and "kEy" present, "KEY" is taken.
    for (auto m = o.begin(); m != o.end(); ++m) {
        if (folded_equal(m.key(), f.first)) return &m.value();
    }
    return nullptr;
}
// get_ref lends the stored string, so the view costs no copy. The type test comes first because
// get_ref throws on a value of another type.
std::string_view nl_str(const njson &o, const Field &f) {
    const njson *v = nl_find(o, f);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string &>())
                               : std::string_view();
}
// A number written with a fraction, such as 5.0, is stored as floating point and gives `absent`,
// as in sj_int.
int64_t nl_int(const njson &o, const Field &f, int64_t absent) {
    const njson *v = nl_find(o, f);
    return v && v->is_number_integer() ? v->get<int64_t>() : absent;
}
int nl_bool(const njson &o, const Field &f, int absent) {
    const njson *v = nl_find(o, f);
    return v && v->is_boolean() ? (v->get<bool>() ? 1 : 0) : absent;
}

// Building the whole tree and destroying it at the end of the iteration are both timed.
void bm_nlohmann_parse(benchmark::State &st, const std::string *body) {
    for (auto _ : st) {
        // The null callback filters nothing, and the false turns exceptions off: a refused body
        // comes back as a discarded value, which the next test catches.
        njson j = njson::parse(body->begin(), body->end(), nullptr, false);
        if (j.is_discarded()) {
            st.SkipWithError("nlohmann refused the body");
            break;
        }
        benchmark::DoNotOptimize(j);
    }
}

// The same reads, defaults and skipped elements as in sj_read, so that the two peers do equal
// work. The vectors start without reserved room, but clear() keeps what they have grown to.
void bm_nlohmann_reads(benchmark::State &st, const std::string *body, size_t n) {
    std::vector<PeerFile> files;
    std::vector<PeerEntry> entries;
    for (auto _ : st) {
        njson j = njson::parse(body->begin(), body->end(), nullptr, false);
        // A discarded value is not an array either, so this one test covers both a syntax error
        // and a wrong root.
        if (!j.is_array()) {
            st.SkipWithError("nlohmann refused the body");
            break;
        }
        files.clear();
        entries.clear();
        for (const njson &o : j) {
            if (!o.is_object()) continue;
            PeerFile f;
            f.key = nl_str(o, kKey);
            f.imdb = nl_str(o, kImdbF);
            f.parent = nl_str(o, kParent);
            f.filename = nl_str(o, kFileName);
            f.path = nl_str(o, kPath);
            f.extension = nl_str(o, kExt);
            f.sub_langs = nl_str(o, kLangs);
            f.sub_lang_titles = nl_str(o, kLangTitles);
            f.created = nl_str(o, kCreated);
            f.updated = nl_str(o, kUpdated);
            f.size = nl_int(o, kSize, 0);
            f.duration = nl_int(o, kDuration, 0);
            f.season = nl_int(o, kSeasonF, -1);
            f.episode = nl_int(o, kEpisodeF, -1);
            f.is_hdr = nl_bool(o, kHdr, -1);
            f.is_hevc = nl_bool(o, kHevc, -1);
            f.is_dolby = nl_bool(o, kDolby, -1);
            f.sub_count = nl_int(o, kSubCount, 0);
            f.audio = nl_int(o, kAudio, 0);
            f.w = nl_int(o, kWidth, 0);
            f.h = nl_int(o, kHeight, 0);
            f.first_entry = entries.size();
            const njson *es = nl_find(o, kEntries);
            if (es && es->is_array()) {
                for (const njson &e : *es) {
                    if (!e.is_object()) continue;
                    PeerEntry pe;
                    pe.uri = nl_str(e, kUri);
                    pe.url = nl_str(e, kUrl);
                    pe.active = nl_bool(e, kActive, 0);
                    const njson *acc = nl_find(e, kAccess);
                    if (acc && acc->is_object()) pe.src = nl_int(*acc, kContent, -1);
                    entries.push_back(pe);
                }
            }
            f.n_entries = entries.size() - f.first_entry;
            files.push_back(f);
        }
        benchmark::DoNotOptimize(files.data());
    }
    // The json the views point into is gone by now; only the number of records may be read here.
    if (files.size() != n) st.SkipWithError("wrong number of files");
}

// ---- the library ----------------------------------------------------------------

// yyjson's parse alone: the floor the library's own benchmarks hold every
// getter against.
void bm_yyjson_parse(benchmark::State &st, const std::string *body) {
    for (auto _ : st) {
        // The cast is needed because the function takes a writable pointer, for parsing in place.
        // With flags 0 that mode is off and the shared body is left unchanged.
        yyjson_doc *doc =
            yyjson_read_opts(const_cast<char *>(body->data()), body->size(), 0, nullptr, nullptr);
        if (!doc) {
            st.SkipWithError("yyjson refused the body");
            break;
        }
        benchmark::DoNotOptimize(doc);
        yyjson_doc_free(doc);
    }
}

// Times the library's lookup with `body` set as the answer to its request. The URL is built from
// the same three constants as the call below, since the route has to match what the library asks
// for.
void bm_library(benchmark::State &st, const std::string *body, size_t n) {
    char url[96];
    snprintf(url, sizeof url, "/api/finder/getfiles?id=%s&s=%d&e=%d", kImdb, kSeason, kEpisode);
    transport().clear();
    transport().route(url, body);
    transport().install();
    for (auto _ : st) {
        // Dropping the previous records first makes each iteration a fresh lookup; the cost of
        // freeing them is part of the time.
        kinofiles_files_free();
        if (kinofiles_get_by_imdb(kImdb, kSeason, kEpisode) != 0) {
            st.SkipWithError(kinofiles_last_error());
            break;
        }
    }
    // The count must be read before the records are freed. The last result is still held here
    // because the loop frees at its start, not at its end.
    if (kinofiles_count() != static_cast<int>(n)) st.SkipWithError("wrong number of files");
    kinofiles_files_free();
}

// The name links a benchmark to its table rows: registration and ratio() must build the same
// string, or the row finds no time and reads "not measured".
std::string name_of(const char *who, Spelling s, size_t n) {
    return std::string("peer/") + who + "/" + spelling_name(s) + "/" + std::to_string(n);
}

// Registers the benchmarks first and then the rows that refer to them by name. Nothing is measured
// here.
void register_all(Table &t) {
    using benchmark::RegisterBenchmark;
    using G = Table::Goal;
    for (size_t n : kFileCounts) {
        for (Spelling s : kSpellings) {
            // The address is handed to the benchmarks and used when they run, after this function
            // has returned, so the body must stay in place until then.
            const std::string *body = &files_body(n, s);
            RegisterBenchmark(name_of("library_lookup", s, n).c_str(), bm_library, body, n)
                ->Unit(benchmark::kMicrosecond);
            RegisterBenchmark(name_of("yyjson_parse", s, n).c_str(), bm_yyjson_parse, body)
                ->Unit(benchmark::kMicrosecond);
            RegisterBenchmark(name_of("simdjson_parse", s, n).c_str(), bm_simdjson_parse, body)
                ->Unit(benchmark::kMicrosecond);
            RegisterBenchmark(name_of("simdjson_reads", s, n).c_str(), bm_simdjson_reads, body, n)
                ->Unit(benchmark::kMicrosecond);
            RegisterBenchmark(name_of("nlohmann_parse", s, n).c_str(), bm_nlohmann_parse, body)
                ->Unit(benchmark::kMicrosecond);
            RegisterBenchmark(name_of("nlohmann_reads", s, n).c_str(), bm_nlohmann_reads, body, n)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    t.section("peer time / the library's fresh lookup of the same body");
    for (size_t n : kFileCounts) {
        for (Spelling s : kSpellings) {
            const std::string lib = name_of("library_lookup", s, n);
            const std::string tail = std::string(spelling_name(s)) + "/" + std::to_string(n);
            // The quotient is peer time over library time, so larger favours the library: 16 ms
            // against 10 ms gives 1.6 and just meets the goal. Rows without a goal are shown but
            // not judged.
            t.ratio("simdjson parse + reads / library, " + tail, name_of("simdjson_reads", s, n),
                    lib, G::at_least, 1.6);
            t.ratio("simdjson parse alone / library, " + tail, name_of("simdjson_parse", s, n),
                    lib);
            t.ratio("nlohmann parse alone / library, " + tail, name_of("nlohmann_parse", s, n), lib,
                    G::at_least, 20);
            t.ratio("nlohmann parse + reads / library, " + tail, name_of("nlohmann_reads", s, n),
                    lib);
        }
    }
    // The same floor as the library's getters have: each peer's reading of a
    // file answer against yyjson's parse alone.
    t.section("file answer read by a peer / yyjson parse of the same body");
    // Here yyjson's parse is the divisor and only the camel spelling is compared.
    for (size_t n : kFileCounts) {
        const std::string floor = name_of("yyjson_parse", Spelling::camel, n);
        const std::string tail = "camel/" + std::to_string(n);
        t.ratio("library lookup / yyjson parse, " + tail,
                name_of("library_lookup", Spelling::camel, n), floor);
        t.ratio("simdjson parse + reads / yyjson parse, " + tail,
                name_of("simdjson_reads", Spelling::camel, n), floor);
        // on_chart marks the row added last, so it has to follow its own ratio() call directly.
        if (n == 20000) t.on_chart("simdjson files 20000");
        t.ratio("nlohmann parse + reads / yyjson parse, " + tail,
                name_of("nlohmann_reads", Spelling::camel, n), floor);
        if (n == 20000) t.on_chart("nlohmann files 20000");
    }
}

}  // namespace
}  // namespace kfbench

int main(int argc, char **argv) {
    kfbench::Table table;
    // Set before the run, because the group number is written with each chart row when the table
    // is printed.
    table.chart_group(2);
    kfbench::register_all(table);
    return kfbench::run_benchmarks(argc, argv, table, "peer");
}
