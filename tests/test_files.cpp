// The file catalogue: id rules, request forms, answer mapping, records and
// their accessors, the cache, a file's JSON text, playability and the lookup
// by keys.
#include <gtest/gtest.h>
#include <limits.h>

#include <functional>
#include <string>
#include <vector>

#include "test_fixture.h"
#include "test_transport.h"

using kftest::kBase;
using kftest::TestTransport;

namespace {

// Drives the file catalogue mostly through a scripted transport: a test sets the reply, calls a
// lookup, then checks the return code, last error, HTTP status, request sent and the records read
// back by index. Results live in one shared table, g_sf.files, which a successful lookup replaces
// and a failed one must leave untouched. The hold helper fills that table with a known answer, and
// Held records its state before a call and compares it afterwards. The table also serves as the
// cache, so tests free it or use another id when they need a request to go out.
constexpr char kGetfiles[] = "https://h.test/api/finder/getfiles";
constexpr char kLooksLike[] = "imdb id must look like tt… (got '%s')";

// The buffer cuts the text at 255 characters, and the library's message is cut at the same place.
// That is how the id of 100000 characters can be compared as a whole string.
std::string looks_like(const std::string &id) {
    char buf[256];
    snprintf(buf, sizeof buf, kLooksLike, id.c_str());
    return buf;
}

// What a lookup must leave alone when it fails.
struct Held {
    // An address, compared but not followed. The same pointer after a failed lookup shows that the
    // old table was neither freed nor rebuilt.
    const kinofiles_file *files;
    size_t n;
    const yyjson_doc *doc;
    // Copied as text, because a comparison of addresses would not notice a key overwritten in
    // place.
    std::string key;
    time_t at;
    int valid;

    // The values are listed in the order of the members above, which aggregate initialisation
    // requires; reordering one list means reordering the other.
    static Held now() {
        return {g_sf.files.table, g_sf.files.n,       g_sf.files.head.doc,
                g_sf.files.key,   g_sf.files.head.at, g_sf.files.head.valid};
    }
    // Takes the name of the case, since most callers run in a loop where the failing line alone
    // would not tell which case it was.
    void expect_unchanged(const std::string &why) const {
        EXPECT_EQ(g_sf.files.table, files) << why;
        EXPECT_EQ(g_sf.files.n, n) << why;
        EXPECT_EQ(g_sf.files.head.doc, doc) << why;
        EXPECT_EQ(std::string(g_sf.files.key), key) << why;
        EXPECT_EQ(g_sf.files.head.at, at) << why;
        EXPECT_EQ(g_sf.files.head.valid, valid) << why;
    }
};

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        // The URLs expected in these tests start with this base, so it must be set before a lookup
        // builds its request.
        kinofiles_set_host(kBase);
        t.install();
    }
    void TearDown() override { kftest::reset_library(); }

    // Looks up `id` answered with `body` (never from the table held); the
    // table then holds that answer.
    void hold(const char *id, const std::string &body) {
        // Freed first so that a table already held for the same id cannot answer. Clearing the
        // transport then makes the count of exactly one call meaningful.
        kinofiles_files_free();
        t.clear();
        t.reply(200, body);
        // A failed assertion leaves only this helper and the test continues, so the error text is
        // attached here where it is still current.
        ASSERT_EQ(kinofiles_get_by_imdb(id, -1, -1), KINOFILES_OK) << kinofiles_last_error();
        ASSERT_EQ(t.calls(), 1u);
        ASSERT_STREQ(kinofiles_last_error(), "");
    }

    TestTransport t;
};

// ---- id rules ----------------------------------------------------------------

TEST_F(Files, IdRules) {
    // Two characters and 99998 digits make an id of 100000 characters, far beyond the accepted
    // length.
    const std::string huge = "tt" + std::string(99998, '1');
    // The rows separate two tests. A length outside 7 to 12, or a first character other than t or
    // T, gives the "looks like" message; within those bounds, a wrong second letter or a character
    // that is no digit gives "must be tt+digits". Lengths count bytes, so an accented letter
    // counts as two. Literals such as "\xA9" "12345" are split because a hex escape would
    // otherwise swallow the digits.
    struct Case {
        const char *id;
        int rc;
        std::string msg;
    } cases[] = {
        {"tt0111161", KINOFILES_OK, ""},
        {"TT0111161", KINOFILES_OK, ""},
        {"tT0111161", KINOFILES_OK, ""},
        {"Tt0111161", KINOFILES_OK, ""},
        {"tt12345", KINOFILES_OK, ""},       // 7 characters
        {"tt1234567890", KINOFILES_OK, ""},  // 12 characters
        {nullptr, KINOFILES_ERR_INVALID_ARG, "imdb id required"},
        {"", KINOFILES_ERR_INVALID_ARG, "imdb id required"},
        {"tt1234", KINOFILES_ERR_INVALID_ARG, looks_like("tt1234")},
        {"tt12345678901", KINOFILES_ERR_INVALID_ARG, looks_like("tt12345678901")},
        {"nm0000151", KINOFILES_ERR_INVALID_ARG, looks_like("nm0000151")},
        {"t01111612", KINOFILES_ERR_INVALID_ARG, "imdb id must be tt+digits"},
        {"tt01a1161", KINOFILES_ERR_INVALID_ARG, "imdb id must be tt+digits"},
        {"tt011116 ", KINOFILES_ERR_INVALID_ARG, "imdb id must be tt+digits"},
        {"tt-111161", KINOFILES_ERR_INVALID_ARG, "imdb id must be tt+digits"},
        {huge.c_str(), KINOFILES_ERR_INVALID_ARG, looks_like(huge)},  // the message is cut
        {"tt\xC3\xA9"
         "12345",
         KINOFILES_ERR_INVALID_ARG, "imdb id must be tt+digits"},
        {"\xFF\xFE"
         "0111161",
         KINOFILES_ERR_INVALID_ARG,
         looks_like("\xFF\xFE"
                    "0111161")},
    };
    hold("tt9999999", R"([{"key":"held"}])");
    for (const Case &c : cases) {
        const std::string why = c.id ? c.id : "(null)";
        t.clear();
        t.reply(200, R"([{"key":"new"}])");
        // Taken after the reply is set but before the lookup, so a refused id can be shown to have
        // changed nothing.
        const Held before = Held::now();
        ASSERT_EQ(kinofiles_get_by_imdb(c.id, 3, 4), c.rc) << why;
        EXPECT_EQ(std::string(kinofiles_last_error()), c.msg) << why;
        if (c.rc == KINOFILES_OK) {
            ASSERT_EQ(t.calls(), 1u) << why;
            // The id goes out exactly as given: TT0111161 is accepted and is not turned into lower
            // case.
            EXPECT_EQ(t.last().url, std::string(kGetfiles) + "?id=" + c.id + "&s=3&e=4") << why;
            EXPECT_STREQ(kinofiles_key(0), "new") << why;
            // The accepted id replaced the table, so the held answer is loaded again for the next
            // row.
            hold("tt9999999", R"([{"key":"held"}])");
        } else {
            EXPECT_EQ(t.calls(), 0u) << why;
            before.expect_unchanged(why);
            EXPECT_STREQ(kinofiles_key(0), "held") << why;
        }
    }
}

TEST_F(Files, NoTransportComesBeforeTheIdTest) {
    kinofiles_set_io(nullptr);
    // The cast gives all three elements the type const char *; a bare nullptr would have a type of
    // its own, and the list's type could not be deduced. The malformed and the null id get the
    // same answer as the good one, since the transport is tested first.
    for (const char *id : {"tt0111161", "bad", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(kinofiles_get_by_imdb(id, -1, -1), KINOFILES_ERR_NO_IO);
        EXPECT_STREQ(kinofiles_last_error(),
                     "no transport installed (kinofiles_use_curl / kinofiles_set_io)");
    }
    EXPECT_EQ(t.calls(), 0u);
}

// ---- request form ------------------------------------------------------------

TEST_F(Files, UrlTailAndStoredKey) {
    // With both numbers negative the query has no season or episode, and the key is written with
    // -1 for each. With one negative, both parameters are sent and the negative one is left empty,
    // while the key keeps the number as given: -5 and 4 become "&s=&e=4" and "-5|4". Zero counts
    // as a real number.
    struct Case {
        int season, episode;
        const char *query;
        const char *key;
    } cases[] = {
        {-1, -1, "?id=tt0111161", "files|tt0111161|-1|-1"},
        {-3, -2, "?id=tt0111161", "files|tt0111161|-1|-1"},
        {1, -1, "?id=tt0111161&s=1&e=", "files|tt0111161|1|-1"},
        {-1, 4, "?id=tt0111161&s=&e=4", "files|tt0111161|-1|4"},
        {-5, 4, "?id=tt0111161&s=&e=4", "files|tt0111161|-5|4"},
        {0, 0, "?id=tt0111161&s=0&e=0", "files|tt0111161|0|0"},
        {2, 13, "?id=tt0111161&s=2&e=13", "files|tt0111161|2|13"},
        {INT_MAX, INT_MAX, "?id=tt0111161&s=2147483647&e=2147483647",
         "files|tt0111161|2147483647|2147483647"},
    };
    for (const Case &c : cases) {
        const std::string why = std::to_string(c.season) + "/" + std::to_string(c.episode);
        kinofiles_files_free();
        t.clear();
        // One empty object is the smallest answer that succeeds, since an empty array is reported
        // as having no files.
        t.reply(200, R"([{}])");
        ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", c.season, c.episode), KINOFILES_OK) << why;
        ASSERT_EQ(t.calls(), 1u) << why;
        EXPECT_EQ(t.last().method, "GET") << why;
        EXPECT_EQ(t.last().url, std::string(kGetfiles) + c.query) << why;
        EXPECT_TRUE(t.last().headers.empty()) << why;
        // A GET must carry no body at all, which the transport records separately from a body of
        // length zero.
        EXPECT_TRUE(t.last().body_null) << why;
        EXPECT_STREQ(g_sf.files.key, c.key) << why;
        EXPECT_EQ(kinofiles_last_http_code(), 200) << why;
    }
}

// ---- answer mapping ----------------------------------------------------------

TEST_F(Files, StatusBodyAndParseMapping) {
    // The rows follow the order of the decisions: transport failure, status, empty body, JSON
    // syntax, kind of root, number of elements. A valid array with status 404 or 500 is therefore
    // still an error, and the statuses 199 and 300 mark both sides of the accepted range.
    struct Case {
        kftest::Reply reply;
        int rc;
        const char *msg;
        long http;
    };
    auto answer = [](long status, const char *body) {
        kftest::Reply r;
        r.status = status;
        r.body = body;
        return r;
    };
    // Takes a std::string so that a body may contain a NUL, as in the row where one follows a
    // complete array. A chunk size splits the delivery without changing the bytes.
    auto bytes = [](long status, std::string body, size_t chunk = 0) {
        kftest::Reply r;
        r.status = status;
        r.body = std::move(body);
        r.chunk = chunk;
        return r;
    };
    // Past the body bound, from a transport that goes on after being asked to stop.
    kftest::Reply relentless = bytes(200, std::string(KINOFILES_BODY_MAX + 1, ' '), 1 << 20);
    relentless.honour_stop = false;
    kftest::Reply failed;
    failed.fail = true;
    failed.error = "connection reset";
    // Left without a message, so the lookup has to report its general text "transport failure".
    kftest::Reply failed_quietly;
    failed_quietly.fail = true;
    // The doubled "transport: transport:" is expected: the HTTP helper adds the inner prefix and
    // the lookup the outer one. The oversized body reports 200 although the call fails, because
    // the status had arrived before the limit was passed.
    const Case cases[] = {
        {failed, KINOFILES_ERR_TRANSPORT, "transport: transport: connection reset", 0},
        {failed_quietly, KINOFILES_ERR_TRANSPORT, "transport: transport failure", 0},
        {answer(404, R"([{"key":"x"}])"), KINOFILES_ERR_NOT_FOUND,
         "no files for this id (HTTP 404)", 404},
        {answer(405, ""), KINOFILES_ERR_HTTP, "HTTP 405", 405},
        {answer(500, "[]"), KINOFILES_ERR_HTTP, "HTTP 500", 500},
        {answer(199, R"([{}])"), KINOFILES_ERR_HTTP, "HTTP 199", 199},
        {answer(300, R"([{}])"), KINOFILES_ERR_HTTP, "HTTP 300", 300},
        {answer(200, ""), KINOFILES_ERR_EMPTY, "empty body", 200},
        {answer(204, ""), KINOFILES_ERR_EMPTY, "empty body", 204},
        {answer(200, "<html>"), KINOFILES_ERR_PARSE, "getfiles: invalid JSON", 200},
        {answer(200, "[{}] []"), KINOFILES_ERR_PARSE, "getfiles: invalid JSON", 200},
        {answer(200, "[{},]"), KINOFILES_ERR_PARSE, "getfiles: invalid JSON", 200},
        {answer(200, "{}"), KINOFILES_ERR_PARSE, "getfiles: root is not an array", 200},
        {answer(200, "null"), KINOFILES_ERR_PARSE, "getfiles: root is not an array", 200},
        {answer(200, R"("files")"), KINOFILES_ERR_PARSE, "getfiles: root is not an array", 200},
        {answer(200, "[]"), KINOFILES_ERR_EMPTY, "getfiles: no files (empty array)", 200},
        {answer(200, " [ ] "), KINOFILES_ERR_EMPTY, "getfiles: no files (empty array)", 200},
        {bytes(200, std::string(10000, '[')), KINOFILES_ERR_PARSE, "getfiles: invalid JSON", 200},
        {bytes(200, std::string("[{}]\0", 5)), KINOFILES_ERR_PARSE, "getfiles: invalid JSON", 200},
        {bytes(200, "[{\"key\":\"\xC3\x28\"}]"), KINOFILES_ERR_PARSE, "getfiles: invalid JSON",
         200},
        {bytes(200, "[{\"key\":\"\xED\xA0\x80\"}]"), KINOFILES_ERR_PARSE, "getfiles: invalid JSON",
         200},  // an encoded surrogate
        {bytes(200, R"([{"size":1e400}])"), KINOFILES_ERR_PARSE, "getfiles: invalid JSON", 200},
        {bytes(200, " [ ] ", 1), KINOFILES_ERR_EMPTY, "getfiles: no files (empty array)", 200},
        {relentless, KINOFILES_ERR_TRANSPORT, "transport: body exceeds 32 MB bound", 200},
    };
    for (const Case &c : cases) {
        const std::string why = std::to_string(c.reply.status) + " '" + c.reply.body + "'";
        // Held under a different id from the one asked for below, so the cache cannot answer and
        // the reply is really evaluated.
        hold("tt0000001", R"([{"key":"held","entries":[{"uri":"u"}]}])");
        const Held before = Held::now();
        t.clear();
        t.reply(c.reply);
        EXPECT_EQ(kinofiles_get_by_imdb("tt0000002", -1, -1), c.rc) << why;
        EXPECT_STREQ(kinofiles_last_error(), c.msg) << why;
        EXPECT_EQ(kinofiles_last_http_code(), c.http) << why;
        before.expect_unchanged(why);
        EXPECT_STREQ(kinofiles_key(0), "held") << why;
        // Reads through to an entry's text, so the old document and the entry arrays must be
        // intact as well as the table pointer.
        EXPECT_STREQ(kinofiles_entry_uri(0, 0), "u") << why;
    }
}

// The inner side of the range tested above: 200, 201 and 299 are all read as answers.
TEST_F(Files, AnySuccessStatusIsAnAnswer) {
    for (long status : {200L, 201L, 299L}) {
        kinofiles_files_free();
        t.clear();
        t.reply(status, R"([{"key":"a"}])");
        EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << status;
        EXPECT_STREQ(kinofiles_key(0), "a") << status;
    }
}

TEST_F(Files, NonObjectElementsAreSkipped) {
    hold("tt0111161", R"([1, {"key":"a"}, "x", null, [], {"key":"b"}])");
    // Six elements give two files. Skipped elements take no index, so "b" is file 1 and not file
    // 5.
    ASSERT_EQ(kinofiles_count(), 2);
    EXPECT_STREQ(kinofiles_key(0), "a");
    EXPECT_STREQ(kinofiles_key(1), "b");
    EXPECT_EQ(kinofiles_key(2), nullptr);

    // This array is not empty, so the lookup succeeds and leaves a valid table of no files. An
    // answer of "[]" would be refused and would leave the old table in place.
    hold("tt0111162", "[1, 2]");
    EXPECT_EQ(g_sf.files.head.valid, 1);
    EXPECT_EQ(kinofiles_count(), 0);
    EXPECT_EQ(kinofiles_key(0), nullptr);
}

// ---- records -----------------------------------------------------------------

// Every member of a file under each of its accepted spellings.
TEST_F(Files, ReadsEveryFieldUnderEitherSpelling) {
    // Each round writes every member under one column of names and expects the same record. The
    // third column, all capitals, is accepted too. The names inside an entry stay the same in all
    // rounds; their other spelling is covered by the Entries test.
    struct Member {
        const char *first, *second, *upper;
        const char *value;
    } members[] = {
        {"key", "Key", "KEY", R"("k1")"},
        {"imDbID", "imdbID", "IMDBID", R"("tt0111161")"},
        {"parentKey", "ParentKey", "PARENTKEY", R"("p1")"},
        {"fileName", "FileName", "FILENAME", R"("Movie.mkv")"},
        {"path", "Path", "PATH", R"("/m/Movie.mkv")"},
        {"extension", "Extension", "EXTENSION", R"("mkv")"},
        {"subtitleLanguages", "SubtitleLanguages", "SUBTITLELANGUAGES", R"("en,de")"},
        {"subtitleLanguageTitles", "SubtitleLanguageTitles", "SUBTITLELANGUAGETITLES",
         R"("English,Deutsch")"},
        {"created", "Created", "CREATED", R"("2024-01-02")"},
        {"recordUpdated", "RecordUpdated", "RECORDUPDATED", R"("2024-03-04")"},
        {"size", "Size", "SIZE", "12345678901"},
        {"durationSeconds", "DurationSeconds", "DURATIONSECONDS", "8520"},
        {"season", "Season", "SEASON", "2"},
        {"episode", "Episode", "EPISODE", "7"},
        {"isHDR", "IsHDR", "ISHDR", "true"},
        {"isHEVC", "IsHEVC", "ISHEVC", "false"},
        {"isDolbyAtmos", "IsDolbyAtmos", "ISDOLBYATMOS", "true"},
        {"subtitleCount", "SubtitleCount", "SUBTITLECOUNT", "3"},
        {"audioChannelCount", "AudioChannelCount", "AUDIOCHANNELCOUNT", "6"},
        {"videoWidth", "VideoWidth", "VIDEOWIDTH", "3840"},
        {"videoHeight", "VideoHeight", "VIDEOHEIGHT", "2160"},
        {"entries", "Entries", "ENTRIES",
         R"([{"uri":"u0","url":"https://cdn/0","isActive":true,)"
         R"("accessSource":{"contentSource":2}}])"},
    };
    for (int spelling = 0; spelling < 3; spelling++) {
        std::string body = "[{";
        for (const Member &m : members) {
            const char *name = spelling == 0 ? m.first : spelling == 1 ? m.second : m.upper;
            // The body starts as "[{", two characters, so a length above 2 means that a member has
            // been written and a comma is due.
            if (body.size() > 2) body += ",";
            body += std::string("\"") + name + "\":" + m.value;
        }
        body += "}]";
        const std::string why = "spelling " + std::to_string(spelling);
        hold("tt0111161", body);
        ASSERT_EQ(kinofiles_count(), 1) << why;
        EXPECT_STREQ(kinofiles_key(0), "k1") << why;
        EXPECT_STREQ(kinofiles_imdb(0), "tt0111161") << why;
        EXPECT_STREQ(kinofiles_parent_key(0), "p1") << why;
        EXPECT_STREQ(kinofiles_filename(0), "Movie.mkv") << why;
        EXPECT_STREQ(kinofiles_path(0), "/m/Movie.mkv") << why;
        EXPECT_STREQ(kinofiles_extension(0), "mkv") << why;
        EXPECT_STREQ(kinofiles_subtitle_languages(0), "en,de") << why;
        EXPECT_STREQ(kinofiles_subtitle_language_titles(0), "English,Deutsch") << why;
        EXPECT_STREQ(kinofiles_created(0), "2024-01-02") << why;
        EXPECT_STREQ(kinofiles_record_updated(0), "2024-03-04") << why;
        // The value is larger than 32 bits can hold, which would show a size narrowed on its way
        // from the JSON to the host.
        EXPECT_EQ(kinofiles_size(0), 12345678901LL) << why;
        EXPECT_EQ(kinofiles_duration_seconds(0), 8520) << why;
        EXPECT_EQ(kinofiles_season(0), 2) << why;
        EXPECT_EQ(kinofiles_episode(0), 7) << why;
        EXPECT_EQ(kinofiles_is_hdr(0), 1) << why;
        EXPECT_EQ(kinofiles_is_hevc(0), 0) << why;
        EXPECT_EQ(kinofiles_is_dolby(0), 1) << why;
        EXPECT_EQ(kinofiles_subtitle_count(0), 3) << why;
        EXPECT_EQ(kinofiles_audio_channels(0), 6) << why;
        EXPECT_EQ(kinofiles_video_width(0), 3840) << why;
        EXPECT_EQ(kinofiles_video_height(0), 2160) << why;
        ASSERT_EQ(kinofiles_entry_count(0), 1) << why;
        EXPECT_STREQ(kinofiles_entry_uri(0, 0), "u0") << why;
        EXPECT_STREQ(kinofiles_entry_url(0, 0), "https://cdn/0") << why;
        EXPECT_EQ(kinofiles_entry_is_active(0, 0), 1) << why;
        EXPECT_EQ(kinofiles_entry_content_source(0, 0), 2) << why;
    }
}

TEST_F(Files, FileWithNoMembers) {
    hold("tt0111161", "[{}]");
    ASSERT_EQ(kinofiles_count(), 1);
    // All these accessors share one function type, so they can be read in one loop. An absent text
    // is null and not an empty string.
    for (auto text :
         {kinofiles_key, kinofiles_imdb, kinofiles_parent_key, kinofiles_filename, kinofiles_path,
          kinofiles_extension, kinofiles_subtitle_languages, kinofiles_subtitle_language_titles,
          kinofiles_created, kinofiles_record_updated}) {
        EXPECT_EQ(text(0), nullptr);
    }
    EXPECT_EQ(kinofiles_size(0), 0);
    EXPECT_EQ(kinofiles_duration_seconds(0), 0);
    EXPECT_EQ(kinofiles_season(0), -1);
    EXPECT_EQ(kinofiles_episode(0), -1);
    EXPECT_EQ(kinofiles_is_hdr(0), -1);
    EXPECT_EQ(kinofiles_is_hevc(0), -1);
    EXPECT_EQ(kinofiles_is_dolby(0), -1);
    // Counts read 0 when absent, unlike the -1 of an invalid index.
    EXPECT_EQ(kinofiles_subtitle_count(0), 0);
    EXPECT_EQ(kinofiles_audio_channels(0), 0);
    EXPECT_EQ(kinofiles_video_width(0), 0);
    EXPECT_EQ(kinofiles_video_height(0), 0);
    EXPECT_EQ(kinofiles_entry_count(0), 0);
    // A file without entries has no entry array at all, so code that reads the record directly
    // must go by the entry count.
    EXPECT_EQ(g_sf.files.table[0].e_uri, nullptr);
    EXPECT_EQ(kinofiles_entry_is_active(0, 0), -1);
}

// Members of the wrong kind or out of range read as absent.
TEST_F(Files, MemberKinds) {
    // A wrong kind that is also nested 10000 levels deep: it must be passed over and read as an
    // absent file name.
    const std::string deep = R"("fileName":)" + std::string(10000, '[') + std::string(10000, ']');
    struct Case {
        const char *member;
        // Returns long long so that int and 64-bit accessors fit one table without losing the
        // limits they are compared with.
        std::function<long long()> read;
        // Numbers out of range stop at the nearest limit: 3000000000 becomes INT_MAX, and 1e19
        // becomes LLONG_MAX. Fractions are cut, so 2.9 reads 2. A negative season or episode reads
        // -1, while a negative size is kept as it is. Numbers in quotes are not converted, and
        // flags accept only true and false.
        long long want;
    } cases[] = {
        {R"("season":-7)", [] { return kinofiles_season(0); }, -1},
        {R"("season":-1)", [] { return kinofiles_season(0); }, -1},
        {R"("season":0)", [] { return kinofiles_season(0); }, 0},
        {R"("season":"3")", [] { return kinofiles_season(0); }, -1},
        {R"("season":2.9)", [] { return kinofiles_season(0); }, 2},
        {R"("episode":-2)", [] { return kinofiles_episode(0); }, -1},
        {R"("episode":null)", [] { return kinofiles_episode(0); }, -1},
        {R"("isHDR":1)", [] { return kinofiles_is_hdr(0); }, -1},
        {R"("isHDR":"true")", [] { return kinofiles_is_hdr(0); }, -1},
        {R"("isHEVC":false)", [] { return kinofiles_is_hevc(0); }, 0},
        {R"("size":"1024")", [] { return kinofiles_size(0); }, 0},
        {R"("size":1e19)", [] { return kinofiles_size(0); }, LLONG_MAX},
        {R"("size":-5)", [] { return kinofiles_size(0); }, -5},
        {R"("durationSeconds":95.7)", [] { return kinofiles_duration_seconds(0); }, 95},
        {R"("subtitleCount":"4")", [] { return kinofiles_subtitle_count(0); }, 0},
        {R"("audioChannelCount":3000000000)", [] { return kinofiles_audio_channels(0); }, INT_MAX},
        {R"("videoWidth":true)", [] { return kinofiles_video_width(0); }, 0},
        {R"("fileName":5)", [] { return kinofiles_filename(0) ? 1 : 0; }, 0},
        {R"("key":{"a":1})", [] { return kinofiles_key(0) ? 1 : 0; }, 0},
        {R"("size":123456789012345678901234567890)", [] { return kinofiles_size(0); }, LLONG_MAX},
        {R"("size":-123456789012345678901234567890)", [] { return kinofiles_size(0); }, LLONG_MIN},
        {R"("season":99999999999999999999)", [] { return kinofiles_season(0); }, INT_MAX},
        {R"("videoHeight":-99999999999999999999)", [] { return kinofiles_video_height(0); },
         INT_MIN},
        {R"("key":"a\u0000b")", [] { return static_cast<long long>(strlen(kinofiles_key(0))); },
         1},  // a NUL inside a text ends it for the host
        {deep.c_str(), [] { return kinofiles_filename(0) ? 1 : 0; }, 0},
    };
    for (const Case &c : cases) {
        hold("tt0111161", std::string("[{") + c.member + "}]");
        EXPECT_EQ(c.read(), c.want) << c.member;
    }
}

TEST_F(Files, Entries) {
    hold("tt0111161", R"([{"entries":[
        "not an entry",
        {"uri":"a","isActive":true,"accessSource":{"contentSource":2}},
        7,
        {"Uri":"b","Url":"https://b","IsActive":false,"AccessSource":{"ContentSource":-3}},
        {"accessSource":{"contentSource":"2"}},
        {"accessSource":{"contentSource":2.0}},
        {"accessSource":{"contentSource":true}},
        {"accessSource":{"contentSource":null}},
        {"accessSource":{}},
        {"accessSource":2},
        {"isActive":1},
        {"accessSource":{"contentSource":4294967298}},
        {"accessSource":{"contentSource":-4294967295}}
    ]}])");
    // The input has 13 elements; the text and the 7 are no objects and are dropped, which leaves
    // these 11. A content source is taken from an integer only, so 2.0 reads -1. An absent
    // isActive reads 0, unlike the file flags, where absence is -1. Integers beyond 32 bits wrap
    // here and do not stop at a limit.
    struct Want {
        const char *uri, *url;
        int active, src;
    } want[] = {
        {"a", nullptr, 1, 2},      {"b", "https://b", 0, -3}, {nullptr, nullptr, 0, -1},
        {nullptr, nullptr, 0, -1}, {nullptr, nullptr, 0, -1}, {nullptr, nullptr, 0, -1},
        {nullptr, nullptr, 0, -1}, {nullptr, nullptr, 0, -1}, {nullptr, nullptr, 0, -1},
        {nullptr, nullptr, 0, 2},  // low 32 bits of 2^32 + 2
        {nullptr, nullptr, 0, 1},  // low 32 bits of -(2^32 - 1)
    };
    const int n = static_cast<int>(sizeof want / sizeof want[0]);
    // Asserted, because the loop below would otherwise compare entries that do not exist.
    ASSERT_EQ(kinofiles_entry_count(0), n);
    for (int e = 0; e < n; e++) {
        EXPECT_STREQ(kinofiles_entry_uri(0, e), want[e].uri) << e;
        EXPECT_STREQ(kinofiles_entry_url(0, e), want[e].url) << e;
        EXPECT_EQ(kinofiles_entry_is_active(0, e), want[e].active) << e;
        EXPECT_EQ(kinofiles_entry_content_source(0, e), want[e].src) << e;
    }
}

// The entry arrays of all files share storage that grows as the answer is
// read: every file keeps its own entries, in order, through files without
// any and entries arrays that hold other elements as well.
TEST_F(Files, EntriesOfManyFiles) {
    constexpr int kFiles = 400;
    // Gives every fifth file no entries and the others 1 to 4: file 7 has 4, file 8 has 1. Over
    // 400 files this makes 800 entries.
    auto entries_of = [](int i) { return i % 5 == 0 ? 0 : 1 + i % 4; };
    std::string body = "[";
    for (int i = 0; i < kFiles; i++) {
        body += (i ? "," : "") + std::string(R"({"key":"f)") + std::to_string(i) + R"(")";
        // Files 5, 15, 25 and so on lack the member altogether; files 0, 10 and 20 have an array
        // without an entry. Both must count 0 and must not shift the entries of the files after
        // them.
        if (i % 10 == 5) {
            body += "}";
            continue;  // no entries member; entries_of(i) is 0 for these
        }
        body += R"(,"entries":[)";
        for (int e = 0; e < entries_of(i); e++) {
            if (e) body += ",";
            // For file 3 this writes 7,{...},7,{...} and so on, so an element's position in the
            // JSON and its entry index drift apart.
            if (i % 3 == 0) body += "7,";  // skipped, before every entry
            body += R"({"uri":"u)" + std::to_string(i) + "." + std::to_string(e) +
                    R"(","isActive":)" + (e % 2 ? "true" : "false") +
                    R"(,"accessSource":{"contentSource":)" + std::to_string(i + e) + "}}";
        }
        // The comma is due only when something precedes it: file 7 ends with ,"x" while file 70,
        // which has no entries, holds just "x".
        if (i % 7 == 0) body += entries_of(i) ? R"(,"x")" : R"("x")";  // skipped as well
        body += "]}";
    }
    hold("tt0111161", body + "]");
    ASSERT_EQ(kinofiles_count(), kFiles);
    for (int i = 0; i < kFiles; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(kinofiles_entry_count(i), entries_of(i));
        for (int e = 0; e < entries_of(i); e++) {
            // Each text carries its file and entry number, so an entry taken from a neighbouring
            // file is recognised at once.
            EXPECT_EQ(kinofiles_entry_uri(i, e), "u" + std::to_string(i) + "." + std::to_string(e));
            EXPECT_EQ(kinofiles_entry_url(i, e), nullptr);
            EXPECT_EQ(kinofiles_entry_is_active(i, e), e % 2);
            EXPECT_EQ(kinofiles_entry_content_source(i, e), i + e);
        }
    }
}

TEST_F(Files, EntriesThatAreNoList) {
    // An empty array, an object, a text, null, and an array without any object. Each leaves the
    // file in the table with no entries, so that one odd member does not cost the whole answer.
    for (const char *entries : {R"("entries":[])", R"("entries":{"uri":"a"})", R"("entries":"a")",
                                R"("entries":null)", R"("entries":[1,"x"])"}) {
        hold("tt0111161", std::string(R"([{"key":"k",)") + entries + "}]");
        EXPECT_EQ(kinofiles_count(), 1) << entries;
        EXPECT_EQ(kinofiles_entry_count(0), 0) << entries;
        EXPECT_EQ(kinofiles_entry_uri(0, 0), nullptr) << entries;
        EXPECT_EQ(kinofiles_entry_is_active(0, 0), -1) << entries;
        // Asks for the id that hold has just loaded, so the table answers, and a file without
        // entries does not count as playable.
        EXPECT_EQ(kinofiles_is_playable("tt0111161"), 0) << entries;
    }
}

// ---- accessors on invalid indexes -----------------------------------------

TEST_F(Files, NeutralValuesForInvalidIndexes) {
    // The neutral value depends on the accessor: size, duration and entry count give 0, the other
    // numbers -1. Where an absent member reads 0, as for the video width, -1 tells the host that
    // the index was wrong.
    struct Number {
        const char *name;
        std::function<long long(int)> read;
        long long neutral;
    } numbers[] = {
        {"size", kinofiles_size, 0},
        {"season", kinofiles_season, -1},
        {"episode", kinofiles_episode, -1},
        {"duration", kinofiles_duration_seconds, 0},
        {"is_hdr", kinofiles_is_hdr, -1},
        {"is_hevc", kinofiles_is_hevc, -1},
        {"is_dolby", kinofiles_is_dolby, -1},
        {"subtitle_count", kinofiles_subtitle_count, -1},
        {"audio_channels", kinofiles_audio_channels, -1},
        {"video_width", kinofiles_video_width, -1},
        {"video_height", kinofiles_video_height, -1},
        {"entry_count", kinofiles_entry_count, 0},
        {"entry_is_active(i,0)", [](int i) { return kinofiles_entry_is_active(i, 0); }, -1},
        {"entry_content_source(i,0)", [](int i) { return kinofiles_entry_content_source(i, 0); },
         -1},
    };
    struct Text {
        const char *name;
        std::function<const char *(int)> read;
    } texts[] = {
        {"key", kinofiles_key},
        {"filename", kinofiles_filename},
        {"imdb", kinofiles_imdb},
        {"parent_key", kinofiles_parent_key},
        {"path", kinofiles_path},
        {"subtitle_languages", kinofiles_subtitle_languages},
        {"subtitle_language_titles", kinofiles_subtitle_language_titles},
        {"extension", kinofiles_extension},
        {"created", kinofiles_created},
        {"record_updated", kinofiles_record_updated},
        {"entry_uri(i,0)", [](int i) { return kinofiles_entry_uri(i, 0); }},
        {"entry_url(i,0)", [](int i) { return kinofiles_entry_url(i, 0); }},
        {"file_json", kinofiles_file_json},
    };
    auto check = [&](const std::vector<int> &indexes, const std::string &when) {
        for (int i : indexes) {
            for (const Number &n : numbers)
                EXPECT_EQ(n.read(i), n.neutral) << n.name << " " << i << " " << when;
            for (const Text &x : texts)
                EXPECT_EQ(x.read(i), nullptr) << x.name << " " << i << " " << when;
        }
    };
    EXPECT_EQ(kinofiles_count(), 0);
    check({0, -1, 1}, "before any lookup");

    // Every member differs from its neutral value, so an index that wrongly reached a record would
    // be seen. INT_MIN and INT_MAX would also expose index arithmetic that overflows.
    const std::string full =
        R"({"key":"k","imDbID":"tt1","parentKey":"p","fileName":"f","path":"/p","extension":"e",)"
        R"("subtitleLanguages":"l","subtitleLanguageTitles":"t","created":"c",)"
        R"("recordUpdated":"u","size":9,"durationSeconds":9,"season":9,"episode":9,)"
        R"("isHDR":true,"isHEVC":true,"isDolbyAtmos":true,"subtitleCount":9,)"
        R"("audioChannelCount":9,"videoWidth":9,"videoHeight":9,)"
        R"("entries":[{"uri":"u","url":"l","isActive":true,)"
        R"("accessSource":{"contentSource":9}}]})";
    hold("tt0111161", "[" + full + "," + full + "]");
    ASSERT_EQ(kinofiles_count(), 2);
    check({-1, 2, INT_MIN, INT_MAX}, "with a table of 2");

    // Here the file is valid and only the entry index is wrong. Each file has one entry, so 1 is
    // the first index past the end.
    for (int e : {-1, 1, INT_MAX}) {
        EXPECT_EQ(kinofiles_entry_uri(0, e), nullptr) << e;
        EXPECT_EQ(kinofiles_entry_url(0, e), nullptr) << e;
        EXPECT_EQ(kinofiles_entry_is_active(0, e), -1) << e;
        EXPECT_EQ(kinofiles_entry_content_source(0, e), -1) << e;
    }
    EXPECT_STREQ(kinofiles_entry_uri(1, 0), "u");

    // Afterwards even index 0, valid a moment before, must read as neutral.
    kinofiles_files_free();
    EXPECT_EQ(kinofiles_count(), 0);
    check({0, 1}, "after the table was freed");
}

// ---- cache -------------------------------------------------------------------

TEST_F(Files, RepeatedLookupIsAnsweredFromTheTable) {
    t.reply(200, R"([{"key":"a","entries":[{"uri":"u"}]}])");
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", 1, 2), KINOFILES_OK);
    EXPECT_EQ(kinofiles_last_http_code(), 200);
    // A marker that shows the cached lookup clears the last error, as a real request would.
    kinofiles_set_err("earlier");
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", 1, 2), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 1u);
    // No request was made, so the status is 0 and not the 200 of the earlier answer.
    EXPECT_EQ(kinofiles_last_http_code(), 0);
    EXPECT_STREQ(kinofiles_last_error(), "");
    EXPECT_EQ(kinofiles_is_playable_se("tt0111161", 1, 2), 1);
    EXPECT_EQ(t.calls(), 1u);

    // The table answers even with no transport installed.
    kinofiles_set_io(nullptr);
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", 1, 2), KINOFILES_OK);
    EXPECT_STREQ(kinofiles_key(0), "a");
}

TEST_F(Files, CacheMisses) {
    // A hit needs the same season, episode and id, letter for letter: TT0111161 is fetched again
    // although it differs only in case. The second reply has another key, so the record read back
    // shows which answer was used.
    struct Case {
        const char *id;
        int season, episode;
        bool hit;
    } cases[] = {
        {"tt0111161", -1, -1, true},  {"tt0111161", 1, -1, false},  {"tt0111161", -1, 1, false},
        {"tt0111161", -3, -2, false},  // stored as -1|-1, so other negatives miss
        {"TT0111161", -1, -1, false}, {"tt0111162", -1, -1, false},
    };
    for (const Case &c : cases) {
        hold("tt0111161", R"([{"key":"a"}])");
        t.clear();
        t.reply(200, R"([{"key":"b"}])");
        EXPECT_EQ(kinofiles_get_by_imdb(c.id, c.season, c.episode), KINOFILES_OK);
        EXPECT_EQ(t.calls(), c.hit ? 0u : 1u) << c.id << " " << c.season << " " << c.episode;
        EXPECT_STREQ(kinofiles_key(0), c.hit ? "a" : "b");
    }
}

TEST_F(Files, ExpiredTableIsFetchedAgainAndKeptOnFailure) {
    hold("tt0111161", R"([{"key":"a"}])");
    EXPECT_EQ(g_sf.files.head.ttl, 300);
    g_sf.files.head.ttl = 100;
    g_sf.files.head.at = time(nullptr) - 99;  // still within the time-to-live
    t.clear();
    // An error reply is set although no request is expected. Should the lookup go out after all,
    // it would return KINOFILES_ERR_HTTP and not pass by chance.
    t.reply(500, "");
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 0u);

    // The age is moved by changing the stored time, so the test need not wait. At 101 seconds
    // against a time-to-live of 100 the answer is stale, and the error reply set above now comes
    // through.
    g_sf.files.head.at = time(nullptr) - 101;  // now past it
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_ERR_HTTP);
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_STREQ(kinofiles_key(0), "a");  // the expired answer stays readable

    t.clear();
    t.reply(200, R"([{"key":"b"}])");
    // Read before the lookup, as the stored time may equal it or be a second later but must not be
    // earlier.
    const time_t before = time(nullptr);
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_STREQ(kinofiles_key(0), "b");
    EXPECT_GE(g_sf.files.head.at, before);
    EXPECT_EQ(g_sf.files.head.ttl, 100);  // a positive time-to-live is kept
}

TEST_F(Files, ShutdownFreesTheTableAndKeepsTheKey) {
    hold("tt0111161", R"([{"key":"a","entries":[{"uri":"u"}]}])");
    kinofiles_shutdown();
    EXPECT_EQ(g_sf.files.table, nullptr);
    EXPECT_EQ(g_sf.files.head.doc, nullptr);
    EXPECT_EQ(g_sf.files.head.valid, 0);
    EXPECT_STREQ(g_sf.files.key, "files|tt0111161|-1|-1");
    EXPECT_EQ(kinofiles_count(), 0);
    // The key still matches the request, but the table is no longer valid, so the lookup moves on
    // to the transport, which the shutdown has removed as well.
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_ERR_NO_IO);
}

TEST_F(Files, IndexIgnoresWhatIsNoList) {
    hold("tt0111161", R"([{"key":"a"}])");
    const Held before = Held::now();
    // The length 7 covers the whole text "[[],{}]". The document belongs to this test and is freed
    // at its end, which is right only as long as the index function takes nothing from it.
    yyjson_doc *doc = kinofiles_parse(reinterpret_cast<const unsigned char *>("[[],{}]"), 7);
    ASSERT_NE(doc, nullptr);
    yyjson_val *root = yyjson_doc_get_root(doc);
    // Called directly, without a lookup around it. Each of the three values gives 0 files, and the
    // table held must not be cleared on the way.
    EXPECT_EQ(kinofiles_files_index(nullptr), 0);
    EXPECT_EQ(kinofiles_files_index(yyjson_arr_get(root, 0)), 0);  // an empty array
    EXPECT_EQ(kinofiles_files_index(yyjson_arr_get(root, 1)), 0);  // an object
    before.expect_unchanged("index of nothing");
    yyjson_doc_free(doc);
}

// ---- JSON text ---------------------------------------------------------------

TEST_F(Files, FileJsonIsTheWholeObjectCompact) {
    // Has a nested member that no accessor returns. The text is made from the parsed object and
    // not from the record, so such members and their order are kept.
    const std::string a = R"({"key":"a","extra":{"n":[1,2.5,null,true]},"fileName":"x \"y\""})";
    hold("tt0111161", "[ " + a + R"( , {"key" : "b",  "Zeta" : "\u00e9"} ])");
    EXPECT_EQ(std::string(kinofiles_file_json(0)), a);
    const char *second = kinofiles_file_json(1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "{\"key\":\"b\",\"Zeta\":\"\xC3\xA9\"}");
    EXPECT_EQ(kinofiles_file_json(2), nullptr);
}

TEST_F(Files, FileJsonNeverCutsTheText) {
    // {"key":"<n x's>"} is n + 10 characters long.
    struct Case {
        // The text and its closing NUL must fit in 16384 bytes, so 16383 characters are the most
        // that can be returned. A longer text gives null and not a shortened one, which would no
        // longer be JSON.
        size_t text_len;
        bool whole;
    } cases[] = {{16382, true}, {16383, true}, {16384, false}, {20000, false}};
    for (const Case &c : cases) {
        const std::string obj = R"({"key":")" + std::string(c.text_len - 10, 'x') + R"("})";
        ASSERT_EQ(obj.size(), c.text_len);
        hold("tt0111161", "[" + obj + R"(,{"key":"small"}])");
        const char *text = kinofiles_file_json(0);
        if (c.whole) {
            ASSERT_NE(text, nullptr) << c.text_len;
            EXPECT_EQ(std::string(text), obj);
        } else {
            EXPECT_EQ(text, nullptr) << c.text_len;
        }
        // A text too long for the first file must not spoil the call for the next one.
        EXPECT_STREQ(kinofiles_file_json(1), R"({"key":"small"})") << c.text_len;
        kinofiles_files_free();
    }
}

// ---- playability -------------------------------------------------------------

TEST_F(Files, IsPlayableForEachOutcome) {
    // The result is 1 if at least one file has an entry, and 0 if the answer is clear but holds
    // nothing: status 404, an empty array, an empty body or files without entries. Failures that
    // leave the question open are negative, so callers must not treat the result as a plain true
    // or false.
    struct Case {
        kftest::Reply reply;
        const char *id;
        bool installed;
        int want;
    };
    auto answer = [](long status, const char *body) {
        kftest::Reply r;
        r.status = status;
        r.body = body;
        return r;
    };
    kftest::Reply failed;
    failed.fail = true;
    failed.error = "timed out";
    const Case cases[] = {
        {answer(200, R"([{"entries":[]},{"entries":[{"uri":"u"}]}])"), "tt0111161", true, 1},
        {answer(200, R"([{"key":"a"},{"entries":[5]}])"), "tt0111161", true, 0},
        {answer(200, "[1,2]"), "tt0111161", true, 0},
        {answer(404, ""), "tt0111161", true, 0},
        {answer(200, "[]"), "tt0111161", true, 0},
        {answer(200, ""), "tt0111161", true, 0},
        {failed, "tt0111161", true, -1},
        {answer(503, ""), "tt0111161", true, KINOFILES_ERR_HTTP},
        {answer(200, "{"), "tt0111161", true, KINOFILES_ERR_PARSE},
        {answer(200, "[{}]"), "tt01", true, KINOFILES_ERR_INVALID_ARG},
        {answer(200, "[{}]"), "tt0111161", false, KINOFILES_ERR_NO_IO},
    };
    for (const Case &c : cases) {
        const std::string why = std::to_string(c.reply.status) + " '" + c.reply.body + "'";
        // All but one of the cases use the same id, so a table left from the case before would
        // answer in place of the reply.
        kinofiles_files_free();
        t.clear();
        t.reply(c.reply);
        // Removed for each case and installed again only where the row asks for it, so the order
        // of the rows does not matter.
        kinofiles_set_io(nullptr);
        if (c.installed) t.install();
        EXPECT_EQ(kinofiles_is_playable(c.id), c.want) << why;
        if (c.want == -1) {
            EXPECT_STREQ(kinofiles_last_error(), "transport: transport: timed out");
        }
    }
}

TEST_F(Files, IsPlayableSeAsksForTheEpisode) {
    t.reply(200, R"([{"entries":[{"uri":"u"}]}])");
    EXPECT_EQ(kinofiles_is_playable_se("tt0944947", 1, 1), 1);
    EXPECT_EQ(t.last().url, std::string(kGetfiles) + "?id=tt0944947&s=1&e=1");
    // The table holds season 1 episode 1, which does not answer for the whole series, so a second
    // request is sent. The one reply set above serves both.
    EXPECT_EQ(kinofiles_is_playable("tt0944947"), 1);
    EXPECT_EQ(t.calls(), 2u);
    EXPECT_EQ(t.last().url, std::string(kGetfiles) + "?id=tt0944947");
}

// ---- lookup by keys ----------------------------------------------------------

TEST_F(Files, KeysAreSentAsACompactJsonArray) {
    // The answer has two files for six keys: the count comes from the answer and not from the
    // request.
    t.reply(200, R"([{"key":"a\"b"},{"key":"plain"}])");
    const char *keys[] = {"a\"b", "c\\d", "e\nf\tg", "\x01", "caf\xC3\xA9/x", "plain"};
    ASSERT_EQ(kinofiles_get_by_keys(keys, 6), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(t.calls(), 1u);
    EXPECT_EQ(t.last().method, "POST");
    EXPECT_EQ(t.last().url, kGetfiles);
    ASSERT_EQ(t.last().headers.size(), 1u);
    EXPECT_EQ(t.last().headers[0], "Content-Type: application/json");
    EXPECT_EQ(t.last().body,
              "[\"a\\\"b\",\"c\\\\d\",\"e\\nf\\tg\",\"\\u0001\",\"caf\xC3\xA9/x\",\"plain\"]");
    // The stored key holds only how many keys were asked for and not which ones, so it cannot
    // serve to recognise a repeated request.
    EXPECT_STREQ(g_sf.files.key, "keys|6");
    EXPECT_EQ(kinofiles_count(), 2);
    EXPECT_STREQ(kinofiles_key(0), "a\"b");
    EXPECT_STREQ(kinofiles_last_error(), "");
    EXPECT_EQ(kinofiles_last_http_code(), 200);
}

TEST_F(Files, KeyArguments) {
    std::vector<std::string> storage(5000, "k");
    // Builds an array of n pointers into storage, with the element at empty_at replaced by an
    // empty or a null one; -1 replaces none. The strings must outlive the cases that point to
    // them.
    auto list = [&](size_t n, long empty_at, bool null_at = false) {
        std::vector<const char *> v;
        for (size_t i = 0; i < n; i++)
            v.push_back(storage[i].c_str());
        if (empty_at >= 0) v[empty_at] = null_at ? nullptr : "";
        return v;
    };
    struct Case {
        std::vector<const char *> keys;
        // Said separately, because the data pointer of an empty vector may or may not be null.
        bool null_array;
        size_t n;
        int rc;
        const char *msg;
    } cases[] = {
        {{}, true, 0, KINOFILES_ERR_INVALID_ARG, "keys required"},
        {{}, true, 3, KINOFILES_ERR_INVALID_ARG, "keys required"},
        {list(3, -1), false, 0, KINOFILES_ERR_INVALID_ARG, "keys required"},
        {list(3, 1), false, 3, KINOFILES_ERR_INVALID_ARG, "keys[1] empty"},
        {list(3, 2, true), false, 3, KINOFILES_ERR_INVALID_ARG, "keys[2] empty"},
        {list(4097, -1), false, 4097, KINOFILES_ERR_INVALID_ARG, "too many keys (max 4096)"},
        {list(5000, 4998), false, 5000, KINOFILES_ERR_INVALID_ARG, "keys[4998] empty"},
        {list(4096, -1), false, 4096, KINOFILES_OK, ""},
        {list(1, -1), false, 1, KINOFILES_OK, ""},
    };
    for (const Case &c : cases) {
        const std::string why = std::to_string(c.n) + " " + c.msg;
        hold("tt0111161", R"([{"key":"held"}])");
        const Held before = Held::now();
        t.clear();
        t.reply(200, R"([{"key":"new"}])");
        const int rc = kinofiles_get_by_keys(
            c.null_array ? nullptr : const_cast<const char **>(c.keys.data()), c.n);
        // Compared with the expected code before the branch below, which follows what really
        // happened, so a wrong code is reported together with its effects.
        EXPECT_EQ(rc, c.rc) << why;
        EXPECT_STREQ(kinofiles_last_error(), c.msg) << why;
        if (rc == KINOFILES_OK) {
            ASSERT_EQ(t.calls(), 1u) << why;
            // Rebuilds the text to be sent: for three keys it is ["k","k","k"], with a comma
            // before each key but the first.
            std::string body = "[";
            for (size_t i = 0; i < c.n; i++)
                body += i ? ",\"k\"" : "\"k\"";
            EXPECT_EQ(t.last().body, body + "]") << why;
            EXPECT_EQ(std::string(g_sf.files.key), "keys|" + std::to_string(c.n)) << why;
            EXPECT_STREQ(kinofiles_key(0), "new") << why;
        } else {
            EXPECT_EQ(t.calls(), 0u) << why;
            before.expect_unchanged(why);
        }
    }
}

TEST_F(Files, KeyAnswers) {
    struct Case {
        long status;
        const char *body;
        int rc;
        const char *msg;
    } cases[] = {
        {405, "", KINOFILES_ERR_HTTP, "getfiles POST: HTTP 405 (server is GET-only, SPEC D3)"},
        {404, "", KINOFILES_ERR_NOT_FOUND, "no files for these keys (HTTP 404)"},
        {500, "", KINOFILES_ERR_HTTP, "HTTP 500"},
        {200, "", KINOFILES_ERR_EMPTY, "empty body"},
        {200, "nope", KINOFILES_ERR_PARSE, "getfiles: invalid JSON"},
        {200, "{}", KINOFILES_ERR_PARSE, "getfiles: root is not an array"},
        {200, "[]", KINOFILES_ERR_EMPTY, "getfiles: no files (empty array)"},
    };
    const char *keys[] = {"k1", "k2"};
    for (const Case &c : cases) {
        hold("tt0111161", R"([{"key":"held"}])");
        const Held before = Held::now();
        t.clear();
        t.reply(c.status, c.body);
        EXPECT_EQ(kinofiles_get_by_keys(keys, 2), c.rc) << c.status << " " << c.body;
        EXPECT_STREQ(kinofiles_last_error(), c.msg);
        EXPECT_EQ(kinofiles_last_http_code(), c.status);
        before.expect_unchanged(c.msg);
    }

    t.clear();
    t.fail("refused");
    EXPECT_EQ(kinofiles_get_by_keys(keys, 2), KINOFILES_ERR_TRANSPORT);
    EXPECT_STREQ(kinofiles_last_error(), "transport: transport: refused");

    kinofiles_set_io(nullptr);
    // Null keys would be an invalid argument, but the transport is tested first, in the same order
    // as for a lookup by id.
    EXPECT_EQ(kinofiles_get_by_keys(nullptr, 0), KINOFILES_ERR_NO_IO);
    EXPECT_STREQ(kinofiles_last_error(),
                 "no transport installed (kinofiles_use_curl / kinofiles_set_io)");
}

// Hostile sizes and transports: 4096 keys of 1 000 characters and a key of
// 100 000 are sent whole; an answer nested 10 000 levels deep is read; a body
// delivered one byte per chunk reads as the same body delivered at once.
TEST_F(Files, HostileInputs) {
    // The key strings are kept here for the whole test; the vector below holds only pointers to
    // them.
    const std::vector<std::string> long_keys(4096, std::string(1000, 'k'));
    std::vector<const char *> many;
    for (const std::string &k : long_keys)
        many.push_back(k.c_str());
    const std::string huge(100000, 'h');
    const char *one[] = {huge.c_str()};
    const std::string nested = R"([{"key":"deep","x":)" + std::string(10000, '[') +
                               std::string(10000, ']') + R"(},{"key":"next"}])";
    // Used by both key lookups, so large requests and an answer split into single bytes are tested
    // together.
    kftest::Reply bytewise;
    bytewise.body = R"([{"key":"k1","entries":[{"uri":"u1","isActive":true}]},{"key":"k2"}])";
    bytewise.chunk = 1;
    struct Case {
        const char *name;
        std::function<int()> call;
        kftest::Reply reply;
        // A key of 1000 characters takes 1002 with its quotes. 4096 of them with 4095 commas and
        // two brackets make 4096 * 1003 + 1 bytes; the single key makes 100000 + 2 + 2. A GET has
        // no body, hence 0.
        size_t body_len;  // of the request
        const char *key0;
        const char *key1;
    } cases[] = {
        {"4096 keys of 1000", [&] { return kinofiles_get_by_keys(many.data(), many.size()); },
         bytewise, 4096 * 1003 + 1, "k1", "k2"},
        {"one key of 100000", [&] { return kinofiles_get_by_keys(one, 1); }, bytewise, 100004, "k1",
         "k2"},
        {"nested 10000 deep", [] { return kinofiles_get_by_imdb("tt0000009", -1, -1); },
         [&] {
             kftest::Reply r;
             r.body = nested;
             return r;
         }(),
         0, "deep", "next"},
    };
    for (const Case &c : cases) {
        // Loads another answer first, so the keys compared below can only come from the reply of
        // this case.
        hold("tt0111161", R"([{"key":"held"}])");
        t.clear();
        t.reply(c.reply);
        ASSERT_EQ(c.call(), KINOFILES_OK) << c.name << ": " << kinofiles_last_error();
        EXPECT_EQ(t.last().body.size(), c.body_len) << c.name;
        EXPECT_STREQ(kinofiles_key(0), c.key0) << c.name;
        EXPECT_STREQ(kinofiles_key(1), c.key1) << c.name;
    }
    // The deep file's text would pass the static buffer: not handed out; the
    // next file's is.
    EXPECT_EQ(kinofiles_file_json(0), nullptr);
    EXPECT_STREQ(kinofiles_file_json(1), R"({"key":"next"})");
    // One byte per chunk: the entry arrived whole.
    t.clear();
    t.reply(bytewise);
    ASSERT_EQ(kinofiles_get_by_imdb("tt0000010", -1, -1), KINOFILES_OK);
    EXPECT_STREQ(kinofiles_entry_uri(0, 0), "u1");
    EXPECT_EQ(kinofiles_entry_is_active(0, 0), 1);
}

// A key that is not UTF-8 cannot be written as JSON: refused by its index,
// nothing sent; every well-formed sequence goes out as it is.
TEST_F(Files, KeyThatIsNotUtf8) {
    // The refused rows cover overlong forms (C0 80, C1 BF, E0 9F BF), an encoded surrogate (ED A0
    // 80), values above U+10FFFF, sequences cut short and a lone continuation byte. The accepted
    // ones sit right at those borders: ED 9F BF is the last code point before the surrogates and
    // F4 8F BF BF is U+10FFFF.
    struct Case {
        const char *key;
        bool valid;
    } cases[] = {
        {"bad\xFF", false},          {"\xC0\x80", false},        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},     {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false}, {"\xE2\x82", false},        {"\x80", false},
        {"\xC3\xA9\xC3", false},     {"caf\xC3\xA9", true},      {"\xE2\x82\xAC", true},
        {"\xED\x9F\xBF", true},      {"\xF0\x9D\x84\x9E", true}, {"\xF4\x8F\xBF\xBF", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        hold("tt0111161", R"([{"key":"held"}])");
        const Held before = Held::now();
        t.clear();
        t.reply(200, R"([{"key":"new"}])");
        // The doubtful key stands last, behind two good ones, so the message must name index 2 and
        // nothing may have been sent for the others.
        const char *keys[] = {"ok", "k2", c.key};
        if (c.valid) {
            ASSERT_EQ(kinofiles_get_by_keys(keys, 3), KINOFILES_OK);
            EXPECT_EQ(t.last().body, std::string("[\"ok\",\"k2\",\"") + c.key + "\"]");
            continue;
        }
        EXPECT_EQ(kinofiles_get_by_keys(keys, 3), KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(), "keys[2] is not valid UTF-8");
        EXPECT_EQ(t.calls(), 0u);
        before.expect_unchanged("invalid UTF-8 key");
    }
}

TEST_F(Files, KeyLookupsAreNeverCached) {
    const char *keys[] = {"k1", "k2"};
    t.reply(200, R"([{"key":"k1"},{"key":"k2"}])");
    // The first of the three requests. Both key lookups then go out although they are identical,
    // which makes the count 3.
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    EXPECT_EQ(kinofiles_get_by_keys(keys, 2), KINOFILES_OK);
    EXPECT_EQ(kinofiles_get_by_keys(keys, 2), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 3u);
    EXPECT_STREQ(g_sf.files.key, "keys|2");
    // The title looked up before is no longer what the table holds.
    EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    EXPECT_EQ(t.calls(), 4u);
    EXPECT_EQ(t.last().method, "GET");
}

// ---- through the offline corpus backend ---------------------------------------

TEST_F(Files, CorpusAnswers) {
    // Pointed at the corpus before the install, which then replaces the scripted transport. From
    // here on t sees no requests, and the statuses come from the backend's routing table.
    ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), KINOFILES_OK);
    ASSERT_EQ(kinofiles_use_fake(), KINOFILES_OK);

    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_count(), 1);
    EXPECT_STREQ(kinofiles_filename(0),
                 "The.Shawshank.Redemption.1994.1080p.BluRay.x264.DTS-HD.MA.5.1-AMIABLE.mkv");
    EXPECT_EQ(kinofiles_size(0), 14173392871LL);
    EXPECT_EQ(kinofiles_is_hdr(0), 0);
    // The file name says 1080p, but the height is 1040: it comes from the member in the JSON and
    // is not derived from the name.
    EXPECT_EQ(kinofiles_video_height(0), 1040);
    ASSERT_EQ(kinofiles_entry_count(0), 3);
    const int active[] = {1, 0, 1}, source[] = {1, 1, 3};
    for (int e = 0; e < 3; e++) {
        EXPECT_EQ(kinofiles_entry_is_active(0, e), active[e]) << e;
        EXPECT_EQ(kinofiles_entry_content_source(0, e), source[e]) << e;
    }
    const char *json = kinofiles_file_json(0);
    ASSERT_NE(json, nullptr);
    EXPECT_NE(strstr(json, "\"videoCodec\":\"h264\""), nullptr);  // members not in the record too

    ASSERT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_OK);
    ASSERT_EQ(kinofiles_count(), 4);
    // The fourth file lacks these members, so real data also gives the three kinds of absence: -1
    // for a flag, 0 for a duration and null for a text.
    EXPECT_EQ(kinofiles_is_dolby(3), -1);
    EXPECT_EQ(kinofiles_duration_seconds(3), 0);
    EXPECT_EQ(kinofiles_subtitle_language_titles(3), nullptr);

    // Season 99 is answered with an array of no files. The lookup calls that an error, while the
    // playability call on the next line turns the same answer into a plain 0.
    EXPECT_EQ(kinofiles_get_by_imdb("tt0944947", 99, 1), KINOFILES_ERR_EMPTY);
    EXPECT_EQ(kinofiles_is_playable_se("tt0944947", 99, 1), 0);
    EXPECT_EQ(kinofiles_is_playable_se("tt0944947", 1, 1), 1);
    EXPECT_EQ(kinofiles_count(), 2);
    // An unknown id gets status 404, which also means "not playable"; the status read afterwards
    // tells the two kinds of 0 apart.
    EXPECT_EQ(kinofiles_is_playable("tt0000001"), 0);
    EXPECT_EQ(kinofiles_last_http_code(), 404);

    // The backend answers each POST to this path with 405, whatever the key is, so the lookup by
    // keys cannot succeed against it.
    const char *keys[] = {"01BYE5RZ6QN3ZWBTUFOFD3GSPGOHDJD36K"};
    EXPECT_EQ(kinofiles_get_by_keys(keys, 1), KINOFILES_ERR_HTTP);
    EXPECT_STREQ(kinofiles_last_error(), "getfiles POST: HTTP 405 (server is GET-only, SPEC D3)");
    EXPECT_EQ(kinofiles_count(), 2);  // the S01E01 table stays
}

// An answer whose records and entry arrays would take more than four times
// its size plus 1 MiB is refused before they are taken; the table held stays.
// One just within the limit is read as before.
TEST_F(Files, AnswerOverTheMemoryLimit) {
    auto repeated = [](const std::string &item, size_t n) {
        std::string out = "[";
        for (size_t i = 0; i < n; i++)
            out += (i ? "," : "") + item;
        return out + "]";
    };
    // The same formula the library applies, kept here so that the expected messages carry exact
    // numbers. For 20000 empty objects the body has 60001 bytes, which gives a limit of 240004 +
    // 1048576 = 1288580.
    auto limit = [](const std::string &body) { return 4 * body.size() + (1u << 20); };
    // Counts past the limit with 32-bit pointers as well as with 64-bit ones.
    const std::string files = repeated("{}", 20000);
    // At 24 bytes an entry with 64-bit pointers this needs 7200000 bytes, and at 16 bytes with
    // 32-bit ones 4800000; the limit for this body is 4648636, so both layouts are over it.
    const std::string entries = "[{\"entries\":" + repeated("{}", 300000) + "}]";
    // 6600 numbers placed in front of one file. They lengthen the body by 13200 bytes and so raise
    // the limit a little, but must not be counted as files.
    std::string zeros;
    for (int i = 0; i < 6600; i++)
        zeros += "0,";
    struct Case {
        std::string body;
        int rc;
        std::string msg;
        // For a refused answer this is the one file of the table held before; for an accepted one
        // it is the number of objects in the new answer.
        int count;
    } cases[] = {
        {files, KINOFILES_ERR_PARSE,
         "getfiles: answer too large: files: 20000, " +
             std::to_string(20000 * sizeof(kinofiles_file)) + " bytes needed, limit " +
             std::to_string(limit(files)),
         1},
        {entries, KINOFILES_ERR_PARSE,
         "getfiles: answer too large: entries: 300000, " +
             std::to_string(sizeof(kinofiles_file) +
                            300000 * (2 * sizeof(char *) + 2 * sizeof(int))) +
             " bytes needed, limit " + std::to_string(limit(entries)),
         1},
        // The reader is refused room past what a valid text can hold: a
        // broken one is then not JSON, not a want of memory.
        {std::string(100000, '['), KINOFILES_ERR_PARSE, "getfiles: invalid JSON", 1},
        {repeated("{}", 5000), KINOFILES_OK, "", 5000},
        {"[{\"entries\":" + repeated("{}", 40000) + "}]", KINOFILES_OK, "", 1},
        // Elements that are no objects are not charged: a record for each
        // would leave the entries of the one file no room (64-bit layout).
        {"[" + zeros + "{\"entries\":" + repeated("{}", 10000) + "}]", KINOFILES_OK, "", 1},
        // Nor in what the message of entries past the limit counts.
        {"[" + zeros + "{\"entries\":" + repeated("{}", 300000) + "}]", KINOFILES_ERR_PARSE,
         "getfiles: answer too large: entries: 300000, " +
             std::to_string(sizeof(kinofiles_file) +
                            300000 * (2 * sizeof(char *) + 2 * sizeof(int))) +
             " bytes needed, limit " +
             std::to_string(limit("[" + zeros + "{\"entries\":" + repeated("{}", 300000) + "}]")),
         1},
    };
    for (const Case &c : cases) {
        // Traces the length and not the body, which may be close to a megabyte long.
        SCOPED_TRACE(c.body.size());
        hold("tt0111161", R"([{"key":"held"}])");
        const Held before = Held::now();
        t.clear();
        t.reply(200, c.body);
        EXPECT_EQ(kinofiles_get_by_imdb("tt0000001", -1, -1), c.rc);
        // The message states the bytes needed as well as the limit. The need is computed from
        // sizeof, so the test follows a changed record layout, though the number of elements may
        // then have to grow or shrink to stay on the intended side.
        EXPECT_EQ(kinofiles_last_error(), c.msg);
        EXPECT_EQ(kinofiles_count(), c.count);
        if (c.rc != KINOFILES_OK) {
            before.expect_unchanged("over the limit");
            EXPECT_STREQ(kinofiles_key(0), "held");
        }
    }
}

}  // namespace
