// The generator of the benchmark answers: a small deterministic PRNG and a
// JSON text builder, no JSON library (the bytes must not depend on one).
#include "bench_data.h"

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <utility>

namespace kfbench {
namespace {

// splitmix64: the same sequence on every machine.
class Rng {
  public:
    // The seed is the whole state: two generators with the same seed return the same values as
    // long as they are called the same number of times. An extra draw anywhere in a writer
    // therefore shifts every value drawn after it and changes the rest of the body.
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A value in [lo, hi].
    uint64_t in(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
    template <typename T, size_t N>
    const T &pick(const T (&a)[N]) {
        return a[next() % N];
    }

  private:
    uint64_t s_;
};

std::string upper(const char *s) {
    std::string r(s);
    for (char &c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// A JSON text written member by member. Texts handed to it hold no quote, no
// backslash and no control character unless they go through esc().
class Json {
  public:
    explicit Json(Spelling s) : sp_(s) {}
    // Gives access to the text itself, not a copy: callers reserve room in it before writing and
    // move it out once the last bracket is closed.
    std::string &out() { return out_; }

    // The order in these one-liners matters: sep() has to see whether this value follows a sibling
    // before first_ is set for the new level. Opening sets first_, so the first member gets no
    // comma; closing clears it, so whatever follows the closed value does. That is why no stack of
    // levels is kept.
    void open_obj() { sep(), out_ += '{', first_ = true; }
    void close_obj() { out_ += '}', first_ = false; }
    void open_arr() { sep(), out_ += '[', first_ = true; }
    void close_arr() { out_ += ']', first_ = false; }

    // A member name by the answer's spelling: `first` and `second` are the
    // library's two spellings of the field.
    void name(const char *first, const char *second) {
        sep();
        out_ += '"';
        // Folding starts from the first spelling, so "imDbID" goes out as "IMDBID" and the second
        // spelling plays no part. The punctuation is the same in each case, so the answers differ
        // only in member names.
        switch (sp_) {
            case Spelling::camel:
                out_ += first;
                break;
            case Spelling::pascal:
                out_ += second;
                break;
            case Spelling::folded:
                out_ += upper(first);
                break;
        }
        out_ += "\":";
        first_ = true;  // the value follows without a comma
    }
    void str(const std::string &v) {
        sep();
        out_ += '"';
        out_ += v;
        out_ += '"';
    }
    void num(long long v) {
        sep();
        out_ += std::to_string(v);
    }
    void boolean(bool v) {
        sep();
        out_ += v ? "true" : "false";
    }

  private:
    // For an object with a and b: after the brace first_ is true, so "a" gets no comma; name()
    // sets it again, so 1 follows the colon directly and leaves it false; "b" then gets its comma,
    // giving {"a":1,"b":2}.
    void sep() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    Spelling sp_;
    std::string out_;
    bool first_ = true;
};

// JSON string escaping of a text that is itself JSON.
std::string esc(const std::string &s) {
    // Only quotes and backslashes get a backslash: {"Id":7} becomes {\"Id\":7}. Control characters
    // pass through, so the text must hold none. The reserve allows for one escape in four
    // characters; more only costs a reallocation.
    std::string r;
    r.reserve(s.size() + s.size() / 4);
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r;
}

constexpr char kAlnum[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::string ulid(Rng &r) {
    std::string s = "01BYE5RZ";
    for (int i = 0; i < 26; i++)
        s += kAlnum[r.next() % 32];
    return s;
}

// The 62 characters of the table are letters and digits, with no underscore: write_row() splits
// keys at underscores, and a token inside a key must stay one part.
std::string token(Rng &r, size_t n) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += kChars[r.next() % 62];
    return s;
}

// The number is padded to seven digits, so 100000 gives tt0100000 and every id has nine
// characters.
std::string imdb_id(Rng &r) {
    char b[16];
    snprintf(b, sizeof b, "tt%07llu", static_cast<unsigned long long>(r.in(100000, 9999999)));
    return b;
}

// Days stop at 28, so each date exists in every month, February included. The text has a fixed
// width of 24 characters.
std::string date(Rng &r) {
    char b[40];
    snprintf(b, sizeof b, "20%02d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(r.in(18, 24)),
             static_cast<int>(r.in(1, 12)), static_cast<int>(r.in(1, 28)),
             static_cast<int>(r.in(0, 23)), static_cast<int>(r.in(0, 59)),
             static_cast<int>(r.in(0, 59)), static_cast<int>(r.in(0, 999)));
    return b;
}

constexpr const char *kShows[] = {"Game.of.Thrones",  "The.Expanse", "Dark",      "Severance",
                                  "Better.Call.Saul", "The.Wire",    "Chernobyl", "Fargo"};
constexpr const char *kTitles[] = {
    "Winter.Is.Coming",      "The.Kingsroad", "Lord.Snow", "Cripples.Bastards.and.Broken.Things",
    "The.Wolf.and.the.Lion", "A.Golden.Crown"};
constexpr const char *kRes[] = {"720p", "1080p", "2160p"};
constexpr const char *kSource[] = {"BluRay.x264-DEMAND", "WEB-DL.DDP5.1.H.264-NTb",
                                   "UHD.BluRay.REMUX.HDR.HEVC.TrueHD.Atmos.7.1-FGT",
                                   "WEBRip.x265.10bit-PSA"};
// kLangs and kLangTitles are parallel: index 2 is the one with a single language, and write_file()
// derives the subtitle count from the index. Add, drop or reorder entries in both tables and in
// that formula together.
constexpr const char *kLangs[] = {"en,ru,de", "en,ru,es,fr", "en", "en,ru,de,es,fr,it"};
// The titles are UTF-8 bytes written as hex escapes. The literal is broken after \xA7 because a
// hex escape takes in every hex digit that follows, and the a of "ais" is one; joined up, it would
// no longer be the byte A7.
constexpr const char *kLangTitles[] = {
    "English,\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9,Deutsch",
    "English,\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9,Espa\xC3\xB1ol,"
    "Fran\xC3\xA7"
    "ais",
    "English",
    "English,\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9,Deutsch,Espa\xC3\xB1ol,"
    "Fran\xC3\xA7"
    "ais,Italiano"};

void write_entry(Json &j, Rng &r, const std::string &file_key) {
    j.open_obj();
    const std::string drive = "b!" + token(r, 32);
    // Source 3 is the one with a magnet uri and no storageId; sources 1 and 2 give an onedrive uri
    // and repeat its drive in storageId. The drive is drawn for all three, before the branch.
    const int src = static_cast<int>(r.in(1, 3));
    j.name("uri", "Uri");
    if (src == 3) {
        j.str("magnet:?xt=urn:btih:" + token(r, 40));
    } else {
        j.str("onedrive://" + drive + "/items/" + file_key);
    }
    j.name("url", "Url");
    j.str("https://stream.kinofiles.invalid/v1/play/" + token(r, 16));
    j.name("isActive", "IsActive");
    j.boolean(r.next() % 4 != 0);
    j.name("accessSource", "AccessSource");
    j.open_obj();
    j.name("contentSource", "ContentSource");
    j.num(src);
    if (src != 3) {
        j.name("storageId", "StorageId");
        j.str(drive);
    }
    j.close_obj();
    j.close_obj();
}

void write_file(Json &j, Rng &r) {
    const char *show = r.pick(kShows);
    const int season = static_cast<int>(r.in(1, 8));
    const int episode = static_cast<int>(r.in(1, 10));
    char se[16];
    snprintf(se, sizeof se, "S%02dE%02d", season, episode);
    const std::string name = std::string(show) + "." + se + "." + r.pick(kTitles) + "." +
                             r.pick(kRes) + "." + r.pick(kSource) + ".mkv";
    const std::string key = ulid(r);
    const int langs = static_cast<int>(r.next() % 4);
    const bool hdr = r.next() % 3 == 0;

    j.open_obj();
    j.name("key", "Key");
    j.str(key);
    j.name("imDbID", "imdbID");
    j.str(kImdb);
    j.name("parentKey", "ParentKey");
    j.str(ulid(r));
    j.name("fileName", "FileName");
    j.str(name);
    j.name("path", "Path");
    j.str("/TV/" + std::string(show) + "/Season " + std::to_string(season) + "/" + name);
    j.name("extension", "Extension");
    j.str("mkv");
    j.name("size", "Size");
    j.num(static_cast<long long>(r.in(400000000ull, 80000000000ull)));
    j.name("durationSeconds", "DurationSeconds");
    j.num(static_cast<long long>(r.in(1200, 4200)));
    j.name("season", "Season");
    j.num(season);
    j.name("episode", "Episode");
    j.num(episode);
    j.name("isHDR", "IsHDR");
    j.boolean(hdr);
    j.name("isHEVC", "IsHEVC");
    j.boolean(hdr || r.next() % 2 == 0);
    j.name("isDolbyAtmos", "IsDolbyAtmos");
    j.boolean(r.next() % 5 == 0);
    j.name("subtitleCount", "SubtitleCount");
    // Counts the languages in kLangs[langs]: index 0 has 3, 1 has 4 and 3 has 6, which is 3 +
    // langs; index 2 is English alone, hence the exception.
    j.num(langs == 2 ? 1 : 3 + langs);
    j.name("subtitleLanguages", "SubtitleLanguages");
    j.str(kLangs[langs]);
    j.name("subtitleLanguageTitles", "SubtitleLanguageTitles");
    j.str(kLangTitles[langs]);
    j.name("audioChannelCount", "AudioChannelCount");
    j.num(r.next() % 2 ? 6 : 2);
    j.name("videoWidth", "VideoWidth");
    j.num(1920);
    j.name("videoHeight", "VideoHeight");
    j.num(r.next() % 2 ? 1080 : 800);
    j.name("videoCodec", "VideoCodec");
    j.str(hdr ? "hevc" : "h264");
    j.name("audioCodec", "AudioCodec");
    j.str(r.next() % 2 ? "eac3" : "dts");
    j.name("created", "Created");
    j.str(date(r));
    j.name("recordUpdated", "RecordUpdated");
    j.str(date(r));
    j.name("title", "Title");
    j.str(r.pick(kTitles));
    j.name("year", "Year");
    j.num(static_cast<long long>(r.in(1990, 2024)));
    j.name("entries", "Entries");
    j.open_arr();
    // At least one entry per file: the entry_url accessor benchmark reads entry 0 of every file in
    // the table.
    const int entries = static_cast<int>(r.in(1, 3));
    for (int e = 0; e < entries; e++)
        write_entry(j, r, key);
    j.close_arr();
    j.close_obj();
}

// ---- key-value rows ---------------------------------------------------------

constexpr const char *kPartNames[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"};

// Splits the key at underscores into p0, p1 and so on, after key and value. ORB_ONEDRIVES_00007
// gives p0 ORB, p1 ONEDRIVES and p2 00007. A key without an underscore gives p0 alone, and parts
// after the tenth are left out; the longest key here, of the session index, has nine.
void write_row(Json &j, const std::string &key, const std::string &value) {
    j.open_obj();
    j.name("key", "Key");
    j.str(key);
    j.name("value", "Value");
    j.str(value);
    size_t part = 0;
    size_t at = 0;
    while (part < 10) {
        const size_t us = key.find('_', at);
        j.name(kPartNames[part], kPartNames[part]);
        j.str(key.substr(at, us == std::string::npos ? std::string::npos : us - at));
        part++;
        if (us == std::string::npos) break;
        at = us + 1;
    }
    j.close_obj();
}

constexpr const char *kPlaylistNames[] = {"Prison Dramas", "Marvel Cinematic Universe",
                                          "Heist Movies",  "Space Operas",
                                          "Nordic Noir",   "Costume Dramas"};
constexpr const char *kCountries[] = {"US", "GB", "DE", "SE", "FR", "JP"};

// Every fifth row, i = 4, 9, 14 and so on, is a bare list of ids and the others are JSON objects,
// so a body of five rows or more holds both forms. At 1000 rows that is 200 lists and 800 objects.
std::string playlist_value(Rng &r, size_t i) {
    const size_t ids = r.in(3, 12);
    std::string v;
    if (i % 5 == 4) {  // the plain form: IMDb ids separated by commas
        for (size_t k = 0; k < ids; k++)
            v += (k ? "," : "") + imdb_id(r);
        return v;
    }
    v = "{\"Id\":" + std::to_string(1000 + i) + ",\"Name\":\"" + r.pick(kPlaylistNames) +
        "\",\"LogoPath\":\"/playlists/logos/" + token(r, 10) + ".png\",\"OriginCountry\":\"" +
        r.pick(kCountries) + "\",\"IMDbIds\":[";
    for (size_t k = 0; k < ids; k++)
        v += (k ? ",\"" : "\"") + imdb_id(r) + "\"";
    return v + "]}";
}

constexpr const char *kSubLangs[] = {"en", "ru", "de", "es", "fr", "it", "pt", "pl", "nl", "sv"};
constexpr size_t kSubsPerEpisode = 2 * (sizeof kSubLangs / sizeof kSubLangs[0]);
constexpr int kEpisodesPerSeason = 20;

std::string drive_value(Rng &r, size_t i) {
    char num[24];
    snprintf(num, sizeof num, "%02zu", i % 100);
    // 2^40 shifted by 0 to 3 gives 1, 2, 4 or 8 TiB. used is at most 99 hundredths of it, so total
    // - used stays positive in unsigned arithmetic.
    const unsigned long long total = 1099511627776ull << r.in(0, 3);
    const unsigned long long used = total / 100 * r.in(1, 99);
    return "{\"id\":\"b!" + token(r, 22) + "\",\"driveType\":\"" +
           (r.next() % 2 ? "business" : "personal") + "\",\"owner\":{\"user\":{\"email\":\"m" +
           num + "@kf.example\",\"displayName\":\"Media " + num +
           "\"}},\"quota\":{\"remaining\":" + std::to_string(total - used) +
           ",\"state\":\"normal\",\"total\":" + std::to_string(total) +
           ",\"used\":" + std::to_string(used) + "}}";
}

std::string make_kv(Family f, size_t n) {
    // Family and row count both go into the seed, so a shorter body is not built as the beginning
    // of a longer one: each size has its own texts.
    Rng r(0xC0FFEEull + static_cast<uint64_t>(f) * 1000003ull + n);
    Json j(Spelling::camel);
    j.open_arr();
    for (size_t i = 0; i < n; i++) {
        std::string key;
        std::string value;
        switch (f) {
            case Family::playlists:
                key = "ORB_ProductionPlaylist_" + token(r, 8) + "_" + std::to_string(1000 + i);
                // The JSON value is escaped here, once, because str() writes what it is given. The
                // plain lists hold nothing to escape and come through unchanged.
                value = esc(playlist_value(r, i));
                break;
            case Family::progress: {
                // Rows walk through the episodes, 20 to a season: row 45 is season 3, episode 6.
                const size_t s = 1 + i / kEpisodesPerSeason;
                const size_t e = 1 + i % kEpisodesPerSeason;
                key = std::string("ORB_Position_") + kUser + "_" + std::to_string(kProfile) + "_" +
                      kImdb + "_" + std::to_string(s) + "_" + std::to_string(e) + "_" +
                      std::to_string(r.in(400000000ull, 9000000000ull));
                value = "0." + std::to_string(r.in(1000000000ull, 9999999999ull));
                break;
            }
            case Family::subtitles: {
                // Row 47 is episode 47 / 20 = 2, so S01E03, in slot 7: language 3, es, and as the
                // slot is odd, the translation of it into language 4, fr. Its name ends in
                // es.srt_fr_auto, after the es.srt file of row 46.
                const size_t ep = i / kSubsPerEpisode;
                const size_t s = 1 + ep / kEpisodesPerSeason;
                const size_t e = 1 + ep % kEpisodesPerSeason;
                const size_t k = i % kSubsPerEpisode;
                const char *lang = kSubLangs[k / 2];
                char se[48];
                snprintf(se, sizeof se, "S%02zuE%02zu", s, e);
                const std::string base = "Game.of.Thrones." + std::string(se) + ".1080p.BluRay";
                const std::string parent = base + "." + lang + ".srt";
                // The modulus is the number of languages in kSubLangs, so the last one, sv, is
                // paired with the first, en.
                const char *child_lang = kSubLangs[(k / 2 + 1) % 10];
                // Even slots are subtitle files; odd ones are machine
                // translations of the file before them.
                const std::string name = k % 2 == 0 ? parent : parent + "_" + child_lang + "_auto";
                key = std::string("ORB_ExternalSubtitle_") + kImdb + "_" + std::to_string(s) + "_" +
                      std::to_string(e) + "_" + name;
                value = std::string("https://subs.kinofiles.invalid/") + kImdb + "/s" +
                        std::to_string(s) + "/" +
                        (k % 2 == 0 ? parent : base + "." + child_lang + ".auto.srt");
                break;
            }
            case Family::session_index:
                key = std::string("QUORVEL_PlaybackSession_") + kUser + "_" +
                      std::to_string(r.in(0, 3)) + "_" + imdb_id(r) + "_" +
                      std::to_string(r.in(1, 8)) + "_" + std::to_string(r.in(1, 10)) + "_" +
                      std::to_string(r.in(400000000ull, 9000000000ull)) + "_" + token(r, 16);
                value = date(r);
                break;
            case Family::storages: {
                char num[24];
                // Five digits keep the keys of equal length up to 100 000 rows, the largest body
                // the benchmarks ask for: its last row is 99999.
                snprintf(num, sizeof num, "%05zu", i);
                key = std::string("ORB_ONEDRIVES_") + num;
                value = esc(drive_value(r, i));
                break;
            }
        }
        write_row(j, key, value);
    }
    j.close_arr();
    // out() returns a reference, so without the move the whole body would be copied.
    return std::move(j.out());
}

std::string base64(const std::string &in) {
    static constexpr char kB64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The bound is written as i + 2 < size because size() - 2 would wrap around for a text of
    // fewer than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One or two bytes are left over. One byte M (77) gives v = 77 << 16, then indices 19 and 16,
    // so "TQ" and two padding signs; two bytes give three characters and one sign.
    if (i < in.size()) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// n subtitle rows of the one episode kSeason/kEpisode: releases of their
// own, each a file (even rows) and its machine translation (odd rows), whose
// file name is the last part of the file's location.
std::string make_episode_subs(size_t n) {
    Json j(Spelling::camel);
    j.open_arr();
    char se[48];
    snprintf(se, sizeof se, "S%02dE%02d", kSeason, kEpisode);
    for (size_t i = 0; i < n; i++) {
        const size_t k = i % kSubsPerEpisode;
        const char *lang = kSubLangs[k / 2];
        const char *child_lang = kSubLangs[(k / 2 + 1) % 10];
        const std::string base =
            "Game.of.Thrones." + std::string(se) + ".1080p.r" + std::to_string(i / kSubsPerEpisode);
        const std::string parent = base + "." + lang + ".srt";
        const std::string name = k % 2 == 0 ? parent : parent + "_" + child_lang + "_auto";
        const std::string key = std::string("ORB_ExternalSubtitle_") + kImdb + "_" +
                                std::to_string(kSeason) + "_" + std::to_string(kEpisode) + "_" +
                                name;
        const std::string value = std::string("https://subs.kinofiles.invalid/") + kImdb + "/" +
                                  (k % 2 == 0 ? parent : base + "." + child_lang + ".auto.srt");
        write_row(j, key, value);
    }
    j.close_arr();
    return std::move(j.out());
}

}  // namespace

const std::string &episode_subs_body(size_t n) {
    static std::map<size_t, std::unique_ptr<std::string>> cache;
    auto &slot = cache[n];
    if (!slot) slot.reset(new std::string(make_episode_subs(n)));
    return *slot;
}

// The result becomes part of the benchmark names by which the result table finds its figures, so
// each spelling needs a name of its own.
const char *spelling_name(Spelling s) {
    switch (s) {
        case Spelling::camel:
            return "camel";
        case Spelling::pascal:
            return "pascal";
        case Spelling::folded:
            return "folded";
    }
    return "?";
}

const char *family_name(Family f) {
    switch (f) {
        case Family::playlists:
            return "playlists";
        case Family::progress:
            return "progress";
        case Family::subtitles:
            return "subtitles";
        case Family::session_index:
            return "session_index";
        case Family::storages:
            return "storages";
    }
    return "?";
}

// Builds each body once per count and spelling and keeps it until the program ends; the reference
// stays valid because the text sits in a block of its own and the map never drops an entry. The
// first call costs the generation, so it belongs outside a timed loop.
const std::string &files_body(size_t n, Spelling s) {
    static std::map<std::pair<size_t, int>, std::unique_ptr<std::string>> cache;
    auto &slot = cache[{n, static_cast<int>(s)}];
    if (!slot) {
        Rng r(0x5EEDull + n);  // the same files in every spelling
        Json j(s);
        j.out().reserve(n * 1400);
        j.open_arr();
        for (size_t i = 0; i < n; i++)
            write_file(j, r);
        j.close_arr();
        slot.reset(new std::string(std::move(j.out())));
    }
    return *slot;
}

const std::string &kv_body(Family f, size_t n) {
    static std::map<std::pair<int, size_t>, std::unique_ptr<std::string>> cache;
    auto &slot = cache[{static_cast<int>(f), n}];
    if (!slot) slot.reset(new std::string(make_kv(f, n)));
    return *slot;
}

const std::string &sessions_body(size_t n) {
    static std::map<size_t, std::unique_ptr<std::string>> cache;
    auto &slot = cache[n];
    if (!slot) {
        Rng r(0xABCDull + n);
        Json j(Spelling::camel);
        j.open_arr();
        for (size_t i = 0; i < n; i++) {
            j.open_obj();
            j.name("id", "Id");
            j.str(token(r, 16));
            j.name("created", "Created");
            j.str(date(r));
            j.name("value", "Value");
            std::string bits;
            for (int b = 0; b < 24; b++)
                bits += r.next() % 2 ? '1' : '0';
            j.str(bits);
            j.name("userId", "UserId");
            j.str(kUser);
            j.name("imdbId", "ImdbId");
            j.str(imdb_id(r));
            j.close_obj();
        }
        j.close_arr();
        slot.reset(new std::string(std::move(j.out())));
    }
    return *slot;
}

const std::string &getauth_body() {
    static const std::string body = base64(
        "{\"SourceAccount\":{\"Email\":\"media01@kinofiles.example\",\"DisplayName\":\"Kinofiles "
        "Media 01\",\"DriveId\":\"b!kF3xQ9mZr0uHc2Wd7YtLpA5vNbE1sJg4\"},\"TargetAccount\":{"
        "\"Email\":\"archive@kinofiles.example\",\"DisplayName\":\"Kinofiles Archive\",\"DriveId\":"
        "\"b!Gq4mR7tYw1Kd9XcN2vLp6HsA0zEb3UjF\"},\"Scopes\":\"Files.ReadWrite.All "
        "offline_access\",\"ExpiresUtc\":\"2025-01-07T14:00:00Z\"}");
    return body;
}

}  // namespace kfbench
