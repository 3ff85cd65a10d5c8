// Key-value rows by prefix: the request, the answer's checks, the rows and
// their p-members, the one cache that the five families share.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kv_rows.h"

using kvtest::array;
using kvtest::kv_url;
using kvtest::row;

namespace {

// Checks how key-value rows are fetched by prefix, turned into rows or family records, and kept in
// the single cache g_sf.kv. KvRows scripts the answers through t and answer; SharedCache runs the
// same getters on the offline corpus. A getter first compares the kind it wants with the kind
// held: a match is answered without a request, and otherwise a successful fetch replaces the rows,
// tags and family table together. A failed fetch must leave all of them alone. Since every family
// shares this cache, tests call kinofiles_kv_free before a step that has to reach the transport.
class KvRows : public kvtest::KvTest {};

// Letters, digits and the marks - _ . ~ go into the URL as they are; every other byte becomes %
// and two upper-case hex digits. Encoding works on bytes, not characters, so the two-byte letter
// in the last case gives %C3%A9.
TEST_F(KvRows, RequestEncodesThePrefix) {
    struct Case {
        const char *prefix;
        const char *encoded;
    } cases[] = {
        {"ORB_Position_u1_0_tt1", "ORB_Position_u1_0_tt1"},
        {"a b/c-d_e~f.g", "a%20b%2Fc-d_e~f.g"},
        {"\xC3\xA9&k=x", "%C3%A9%26k%3Dx"},
    };
    answer({row("k_1", "v")});
    for (const Case &c : cases) {
        ASSERT_EQ(kinofiles_kv_fetch("kind", c.prefix), 0) << c.prefix;
        EXPECT_EQ(t.last().method, "GET");
        EXPECT_EQ(t.last().url, kv_url(c.encoded));
        EXPECT_TRUE(t.last().headers.empty());
        EXPECT_TRUE(t.last().body_null);
    }
}

// Member names match in any case, and p takes a single digit, so p10 is ignored. A member that is
// absent or not a string reads as null. Seven elements give three rows: row indexes count objects
// only, and r[1] is the sixth element of the array.
TEST_F(KvRows, RowsKeepTheirMembersAndSkipNonObjects) {
    t.reply(200, R"([
        {"key":"ORB_A_1","value":"v1","p0":"ORB","p1":"A","p2":"1","p10":"ignored"},
        7, "text", null, [1],
        {"value":"no key","P3":"upper","p4":5},
        {"KEY":"caps","Value":"second spelling","p9":"nine"}
    ])");
    ASSERT_EQ(kinofiles_kv_fetch("kind", "ORB"), 0);
    ASSERT_EQ(g_sf.kv.n_rows, 3u);
    // Borrowed from the cache: the rows belong to g_sf.kv and go when it is replaced or freed.
    const kinofiles_kvrow *r = g_sf.kv.rows;
    EXPECT_STREQ(r[0].key, "ORB_A_1");
    EXPECT_STREQ(r[0].value, "v1");
    EXPECT_STREQ(r[0].p[0], "ORB");
    EXPECT_STREQ(r[0].p[2], "1");
    EXPECT_EQ(r[0].p[3], nullptr);

    EXPECT_EQ(r[1].key, nullptr);  // still a row
    EXPECT_STREQ(r[1].value, "no key");
    EXPECT_STREQ(r[1].p[3], "upper");
    EXPECT_EQ(r[1].p[4], nullptr);  // a number is not a key part

    EXPECT_STREQ(r[2].key, "caps");
    EXPECT_STREQ(r[2].value, "second spelling");
    EXPECT_STREQ(r[2].p[9], "nine");

    // The tags are written together with the rows: kind and prefix say what is held, at and ttl
    // how old it is and how long it may serve.
    EXPECT_EQ(g_sf.kv.head.valid, 1);
    EXPECT_STREQ(g_sf.kv.kind, "kind");
    EXPECT_STREQ(g_sf.kv.prefix, "ORB");
    EXPECT_EQ(g_sf.kv.head.ttl, KINOFILES_KV_TTL);
    EXPECT_GT(g_sf.kv.head.at, 0);
    EXPECT_STREQ(kinofiles_last_error(), "");
}

// Differs from "[]", which fails with "keyvalue: no rows": here the array has elements, none of
// which is an object, so the fetch succeeds with a table of zero rows.
TEST_F(KvRows, AnswerOfOnlyNonObjectsIsAnEmptyCache) {
    t.reply(200, "[1, \"a\", true]");
    ASSERT_EQ(kinofiles_kv_fetch("kind", "ORB"), 0);
    EXPECT_EQ(g_sf.kv.head.valid, 1);
    EXPECT_EQ(g_sf.kv.n_rows, 0u);
    // Not null although it holds nothing, which keeps it apart from a cache that has no row table.
    EXPECT_NE(g_sf.kv.rows, nullptr);
}

// A kind of 287 characters must come back uncut, since hits compare it in full. A ttl that is
// already set survives the fetch, where the test above, which sets none, ends up with
// KINOFILES_KV_TTL.
TEST_F(KvRows, KindIsKeptWholeAndTtlOnlyDefaulted) {
    const std::string kind(287, 'k');
    g_sf.kv.head.ttl = 5;
    answer({row("k_1", "v")});
    ASSERT_EQ(kinofiles_kv_fetch(kind.c_str(), "k"), 0);
    EXPECT_EQ(std::string(g_sf.kv.kind), kind);
    EXPECT_EQ(g_sf.kv.head.ttl, 5);
}

// The getters of progress, subtitles and the session index read their rows
// from the document without a row table; the index steps over a row table
// give the same records from the same answer, whatever the members' spellings,
// order, repeats and layouts.
TEST_F(KvRows, RowsReadFromTheDocumentAreTheRowTablesRows) {
    // Thirteen elements, ten of them objects. Four keys begin with ORB_Position_u1_0_tt1 and are
    // kept for progress, while the one for u12 is not; two rows are subtitles and two are sessions
    // of u1. The third progress row repeats p5 as 9, 8 and 7, so both ways of reading must settle
    // on the same one.
    const std::string body = R"([
        {"key":"ORB_Position_u1_0_tt1_1_2_300","value":"0.25","p5":"1","p6":"2","p7":"300"},
        7, null, "text",
        {"Key":"ORB_Position_u1_0_tt1_3_4_5","Value":"5.","P5":"3","p6":"4","P7":"5"},
        {"KEY":"ORB_Position_u1_0_tt1_x","VALUE":"-2","p5":"9","P5":"8","p5":"7"},
        {"p7":"70","key":"ORB_Position_u1_0_tt1_9_9_70","value":"1e3","p6":"9"},
        {"key":"ORB_Position_u12_0_tt1_1_1_1","value":"1","p5":"1"},
        {"key":"ORB_ExternalSubtitle_tt1_1_1_a.srt","value":"/s/a.srt","p5":"a.srt"},
        {"Key":"ORB_ExternalSubtitle_tt1_1_1_b.srt_en","Value":"/s/a.srt/b.srt","p5":"b.srt"},
        {"key":"QUORVEL_PlaybackSession_u1_0_tt1_1_2_300_k","p2":"u1","p3":"0","p4":"tt1",
         "p5":"1","p6":"2","p7":"300","p8":"k"},
        {"KEY":"QUORVEL_PlaybackSession_u1_x","P2":"u1","P3":"-4","p8":"k2"},
        {}
    ])";
    // Writes the records as text, one line for each. The text is a copy, so it can still be
    // compared after the cache has been replaced.
    auto progress = [] {
        std::string out;
        for (int i = 0; i < kinofiles_progress_count(); i++) {
            out += std::string(kinofiles_progress_key(i)) + " " +
                   std::to_string(kinofiles_progress_value(i)) + " " +
                   std::to_string(kinofiles_progress_season(i)) + " " +
                   std::to_string(kinofiles_progress_episode(i)) + " " +
                   std::to_string(kinofiles_progress_size(i)) + "\n";
        }
        return out;
    };
    // A std::string must not be built from null, and the marker keeps a missing text apart from an
    // empty one.
    auto text = [](const char *s) { return std::string(s ? s : "(null)"); };
    auto subs = [&] {
        std::string out;
        for (int i = 0; i < kinofiles_sub_count(); i++) {
            out += text(kinofiles_sub_key(i)) + " " + text(kinofiles_sub_uri(i)) + " " +
                   text(kinofiles_sub_label(i)) + " " + text(kinofiles_sub_filename(i)) + " " +
                   std::to_string(kinofiles_sub_id(i)) + " " +
                   std::to_string(kinofiles_sub_parent_id(i)) + "\n";
        }
        return out;
    };
    auto sessionix = [&] {
        std::string out;
        for (int i = 0; i < kinofiles_sessionix_count(); i++) {
            out += text(kinofiles_sessionix_key(i)) + " " + text(kinofiles_sessionix_user(i)) +
                   " " + text(kinofiles_sessionix_imdb(i)) + " " +
                   text(kinofiles_sessionix_sessionkey(i)) + " " +
                   std::to_string(kinofiles_sessionix_profile(i)) + " " +
                   std::to_string(kinofiles_sessionix_season(i)) + " " +
                   std::to_string(kinofiles_sessionix_episode(i)) + " " +
                   std::to_string(kinofiles_sessionix_size(i)) + "\n";
        }
        return out;
    };
    // get reads a family's records straight from the document, index builds them from a row table
    // already in the cache, and records prints whichever table is current.
    struct Case {
        std::function<int()> get;
        std::function<int()> index;
        std::function<std::string()> records;
        int count;
    } cases[] = {
        {[] { return kinofiles_get_progress("u1", 0, "tt1"); },
         [] { return kinofiles_index_progress("ORB_Position_u1_0_tt1"); }, progress, 4},
        {[] { return kinofiles_get_external_subtitles("tt1", 1, 1); },
         [] { return kinofiles_index_subs("tt1", 1, 1); }, subs, 2},
        {[] { return kinofiles_get_session_index("u1"); },
         [] { return kinofiles_index_sessionix("QUORVEL_PlaybackSession_u1"); }, sessionix, 2},
    };
    for (const Case &c : cases) {
        // Empties the cache, so that get has to fetch and cannot answer from an earlier case.
        kinofiles_kv_free();
        t.clear();
        t.reply(200, body);
        ASSERT_EQ(c.get(), 0) << kinofiles_last_error();
        EXPECT_EQ(g_sf.kv.rows, nullptr);  // no row table
        // Must be taken before the next fetch, which replaces the table it is read from.
        const std::string from_document = c.records();
        t.reply(200, body);
        // Fetches the same body as plain rows, from which the index step below then builds the
        // family's table.
        ASSERT_EQ(kinofiles_kv_fetch("kind", "ORB"), 0);
        ASSERT_EQ(g_sf.kv.n_rows, 10u);
        ASSERT_EQ(c.index(), 0);
        EXPECT_EQ(c.records(), from_document);
        // Each record ends with one newline, so the newlines count the records. Without this check
        // two empty results would agree as well.
        EXPECT_EQ(std::count(from_document.begin(), from_document.end(), '\n'), c.count)
            << from_document;
    }
}

// Every failure leaves the rows, their tags and every family table as they were.
TEST_F(KvRows, FailuresChangeNothing) {
    // Fills the cache with one playlist, which every failing fetch below must leave in place.
    answer({row("ORB_MoviesPlaylist_a_1", "tt1,tt2")});
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    // The address is kept and not a copy, so a table that was rebuilt with equal contents would
    // still be noticed.
    const kinofiles_kvrow *rows = g_sf.kv.rows;
    const time_t at = g_sf.kv.head.at;

    struct Case {
        const char *name;
        kftest::Reply reply;
        const char *prefix;
        // Written as plain numbers: 1 is a transport failure, 2 a bad HTTP status, 3 a parse
        // error, 4 an empty answer, 5 not found and 6 a missing prefix.
        int rc;
        const char *msg;
    };
    auto status = [](long code, const char *body) {
        kftest::Reply r;
        r.status = code;
        r.body = body;
        return r;
    };
    // Takes a std::string, where status takes a C string, so a body may contain a NUL. The array
    // in that case has 13 bytes, and the length of 14 includes the NUL after it.
    auto bytes = [](std::string body, size_t chunk = 0) {
        kftest::Reply r;
        r.body = std::move(body);
        r.chunk = chunk;
        return r;
    };
    // Past the body bound, from a transport that goes on after being asked to stop.
    kftest::Reply relentless = bytes(std::string(KINOFILES_BODY_MAX + 1, '['), 1 << 20);
    // Keeps delivering after it was told to stop, so the bound must hold without the transport's
    // help.
    relentless.honour_stop = false;
    kftest::Reply failure;
    failure.fail = true;
    failure.error = "boom";
    const Case cases[] = {
        {"no prefix", status(200, "[]"), nullptr, 6, "key prefix required"},
        {"empty prefix", status(200, "[]"), "", 6, "key prefix required"},
        {"transport", failure, "p", 1, "transport: transport: boom"},
        {"404", status(404, "[]"), "p", 5, "no rows for prefix (HTTP 404)"},
        {"500", status(500, "[]"), "p", 2, "HTTP 500"},
        {"405", status(405, "[]"), "p", 2, "HTTP 405"},
        {"204 without body", status(204, ""), "p", 4, "empty body"},
        {"not JSON", status(200, "[{\"key\":"), "p", 3, "keyvalue: invalid JSON"},
        {"object root", status(200, "{\"key\":\"k\"}"), "p", 3, "keyvalue: root is not an array"},
        {"null root", status(200, "null"), "p", 3, "keyvalue: root is not an array"},
        {"empty array", status(200, " [ ] "), "p", 4, "keyvalue: no rows"},
        {"NUL inside", bytes(std::string("[{\"key\":\"k\"}]\0", 14)), "p", 3,
         "keyvalue: invalid JSON"},
        {"invalid UTF-8", status(200, "[{\"key\":\"k\xC3\x28\"}]"), "p", 3,
         "keyvalue: invalid JSON"},
        {"nested 10000 deep, unclosed", bytes(std::string(10000, '[')), "p", 3,
         "keyvalue: invalid JSON"},
        {"one byte per chunk", bytes("[{\"key\":", 1), "p", 3, "keyvalue: invalid JSON"},
        {"over the bound", relentless, "p", 1, "transport: body exceeds 32 MB bound"},
    };
    for (const Case &c : cases) {
        t.clear();
        t.reply(c.reply);
        // Asks for a kind that is not held, so nothing here can be answered from the cache.
        EXPECT_EQ(kinofiles_kv_fetch("other", c.prefix), c.rc) << c.name;
        EXPECT_STREQ(kinofiles_last_error(), c.msg) << c.name;
        EXPECT_EQ(g_sf.kv.rows, rows) << c.name;
        EXPECT_EQ(g_sf.kv.head.at, at) << c.name;
        EXPECT_STREQ(g_sf.kv.kind, "plays|Movies") << c.name;
        EXPECT_STREQ(g_sf.kv.prefix, "ORB_MoviesPlaylist") << c.name;
        ASSERT_EQ(kinofiles_playlist_count(), 1) << c.name;
        // The second id of "tt1,tt2": the family's table must survive as well as the rows under
        // it.
        EXPECT_STREQ(kinofiles_playlist_imdb(0, 1), "tt2") << c.name;
    }
    // No request is sent for a missing prefix.
    t.clear();
    // The result was checked in the table above; this call is only about the count, which clear
    // set back to zero.
    kinofiles_kv_fetch("other", "");
    EXPECT_EQ(t.calls(), 0u);
}

// A hit needs exactly the kind held: asking with one piece longer or shorter
// than the held one (a kind that is a prefix of the other), or with the
// pieces cut elsewhere, is a new request; asking again is a hit.
TEST_F(KvRows, HitsNeedTheWholeKind) {
    // Rows that every asking family keeps.
    answer({row("ORB_Position_u1_0_tt1_1_1_5", "0.5"), row("ORB_Position_u1_0_tt12_1_1_5", "0.5"),
            row("ORB_Position_u12_0_tt1_1_1_5", "0.5"), row("ORB_Position_u1_10_tt1_1_1_5", "0.5"),
            row("ORB_Position_u11_0_tt1_1_1_5", "0.5"),
            row("ORB_ExternalSubtitle_tt1_1_1_a.srt", "https://s/a.srt"),
            row("ORB_ExternalSubtitle_tt1_1_12_a.srt", "https://s/a.srt"),
            row("ORB_ExternalSubtitle_tt1_11_2_a.srt", "https://s/a.srt"),
            row("ORB_ExternalSubtitle_tt1_-1_1_a.srt", "https://s/a.srt"),
            row("ORB_ExternalSubtitle_tt12_1_1_a.srt", "https://s/a.srt"),
            row("QUORVEL_PlaybackSession_u1_0_tt1_1_1_5_k", "x"),
            row("QUORVEL_PlaybackSession_u12_0_tt1_1_1_5_k", "x")});
    // The two "cut elsewhere" pairs join to the same characters when no separator stands between
    // the pieces: user u1 with profile 10 and user u11 with profile 0 both give u110, and tt1, 1,
    // 12 and tt1, 11, 2 both give tt1112. The kind must keep them apart.
    struct Pair {
        const char *what;
        int (*first)();
        int (*second)();
    } pairs[] = {
        {"progress: longer imdb", [] { return kinofiles_get_progress("u1", 0, "tt1"); },
         [] { return kinofiles_get_progress("u1", 0, "tt12"); }},
        {"progress: shorter imdb", [] { return kinofiles_get_progress("u1", 0, "tt12"); },
         [] { return kinofiles_get_progress("u1", 0, "tt1"); }},
        {"progress: longer user", [] { return kinofiles_get_progress("u1", 0, "tt1"); },
         [] { return kinofiles_get_progress("u12", 0, "tt1"); }},
        {"progress: cut elsewhere", [] { return kinofiles_get_progress("u1", 10, "tt1"); },
         [] { return kinofiles_get_progress("u11", 0, "tt1"); }},
        {"subtitles: longer episode", [] { return kinofiles_get_external_subtitles("tt1", 1, 1); },
         [] { return kinofiles_get_external_subtitles("tt1", 1, 12); }},
        {"subtitles: cut elsewhere", [] { return kinofiles_get_external_subtitles("tt1", 1, 12); },
         [] { return kinofiles_get_external_subtitles("tt1", 11, 2); }},
        {"subtitles: sign", [] { return kinofiles_get_external_subtitles("tt1", 1, 1); },
         [] { return kinofiles_get_external_subtitles("tt1", -1, 1); }},
        {"subtitles: longer imdb", [] { return kinofiles_get_external_subtitles("tt1", 1, 1); },
         [] { return kinofiles_get_external_subtitles("tt12", 1, 1); }},
        {"session index: longer user", [] { return kinofiles_get_session_index("u1"); },
         [] { return kinofiles_get_session_index("u12"); }},
        {"session index: shorter user", [] { return kinofiles_get_session_index("u12"); },
         [] { return kinofiles_get_session_index("u1"); }},
        {"session index: no user", [] { return kinofiles_get_session_index("u1"); },
         [] { return kinofiles_get_session_index(nullptr); }},
        {"session index: a user", [] { return kinofiles_get_session_index(""); },
         [] { return kinofiles_get_session_index("u1"); }},
        {"playlists: type", [] { return kinofiles_get_playlists(nullptr, 0, "Movies"); },
         [] { return kinofiles_get_playlists(nullptr, 0, "Series"); }},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.what);
        // Starts each pair from an empty cache, so the first call is a real fetch and not a hit
        // left by the pair before.
        kinofiles_kv_free();
        ASSERT_EQ(p.first(), 0) << kinofiles_last_error();
        // Counted after the first fetch; from here a hit leaves the number as it is and a miss
        // adds exactly one.
        size_t calls = t.calls();
        ASSERT_EQ(p.first(), 0);
        EXPECT_EQ(t.calls(), calls) << "asking again is a hit";
        // Must miss and replace what first stored. Repeating it afterwards shows that the new kind
        // was recorded whole.
        ASSERT_EQ(p.second(), 0) << kinofiles_last_error();
        EXPECT_EQ(t.calls(), calls + 1) << "another kind is a new request";
        calls = t.calls();
        ASSERT_EQ(p.second(), 0);
        EXPECT_EQ(t.calls(), calls) << "asking again is a hit";
    }
}

TEST_F(KvRows, NoTransport) {
    // Removes the installed transport. The fetch then fails with a code of its own, apart from
    // that of a transport which was asked and failed.
    kinofiles_set_io(nullptr);
    EXPECT_EQ(kinofiles_kv_fetch("kind", "p"), KINOFILES_ERR_NO_IO);
    EXPECT_STREQ(kinofiles_last_error(),
                 "no transport installed (kinofiles_use_curl / kinofiles_set_io)");
    EXPECT_EQ(t.calls(), 0u);
}

// Freeing drops the document, the rows and the family's table but leaves kind, prefix and time as
// they were. With valid at 0 those tags describe nothing that is held, so code must look at valid
// before it trusts them.
TEST_F(KvRows, FreeReleasesRowsAndKeepsTags) {
    answer({row("ORB_MoviesPlaylist_a_1", "{\"Name\":\"n\",\"IMDbIds\":[\"tt1\"]}")});
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    const time_t at = g_sf.kv.head.at;
    kinofiles_kv_free();
    EXPECT_EQ(g_sf.kv.head.valid, 0);
    EXPECT_EQ(g_sf.kv.head.doc, nullptr);
    EXPECT_EQ(g_sf.kv.rows, nullptr);
    EXPECT_EQ(g_sf.kv.n_rows, 0u);
    EXPECT_EQ(kinofiles_playlist_count(), 0);
    // With the table gone, index 0 is out of range and the accessor answers null.
    EXPECT_EQ(kinofiles_playlist_name(0), nullptr);
    EXPECT_STREQ(g_sf.kv.kind, "plays|Movies");
    EXPECT_STREQ(g_sf.kv.prefix, "ORB_MoviesPlaylist");
    EXPECT_EQ(g_sf.kv.head.at, at);
    kinofiles_kv_free();  // safe on an empty cache
    EXPECT_EQ(g_sf.kv.head.valid, 0);
}

// The five families on the offline corpus: each getter's success leaves only
// its own table, whichever family held the cache before.
// A family's table (its records, lists and texts) may take at most four
// times the answer's size plus 1 MiB: past that the answer is refused, and
// every table held stays. Only what the table keeps is charged: rows its
// filter drops cost nothing, so an answer of empty objects gives every
// family that keeps none of them an empty table, however many there are,
// and the families that keep a record for each are charged those records.
TEST_F(KvRows, AnswerOverTheMemoryLimit) {
    // The same formula that ElementsAgreeWithTheWholeReading checks for the element-wise fetch.
    // For 60000 empty objects, about 180,000 bytes, it allows some 1.77 million bytes, or about 29
    // for each record, so a record of a few pointers already passes it.
    auto limit = [](const std::string &body) { return 4 * body.size() + (1u << 20); };
    // Past the limit with 32-bit pointers as well as with 64-bit ones.
    const std::string empties = array(std::vector<std::string>(60000, "{}"));
    // A list of ids takes a slot for every comma of its value.
    const std::string commas(2 << 20, ',');
    const std::string list = array({row("ORB_ProductionPlaylist_1", commas)});
    // One record, a pointer slot for each comma and one more, and the text itself with its NUL.
    // With 8-byte pointers that is about 18.9 million bytes against a limit of about 9.4 million;
    // with 4-byte pointers it is still about 10.5 million.
    const size_t list_need =
        sizeof(kinofiles_playlist) + (commas.size() + 1) * sizeof(char *) + commas.size() + 1;
    // Rows the progress filter drops, short enough that a record for each
    // would pass the limit, and one it keeps.
    std::vector<std::string> dropped(100000, "{\"key\":\"x\"}");
    // The only row the filter keeps comes last, after the 100000 it drops, so it is reached only
    // if the dropped ones were not charged.
    dropped.push_back(row("ORB_Position_u1_0_tt1_1_1_5", "0.25"));
    // Builds the expected refusal. rows counts the records, not the ids in a list, which is why
    // the long list is reported with 1.
    auto over = [&limit](const std::string &body, size_t rows, size_t need) {
        return "keyvalue: answer too large: rows: " + std::to_string(rows) + ", " +
               std::to_string(need) + " bytes needed, limit " + std::to_string(limit(body));
    };
    // The shorter list shows the other side of the limit: 100000 commas need about 900,000 bytes
    // with 8-byte pointers, below the roughly 1.45 million allowed.
    struct Case {
        const char *what;
        std::string body;
        std::function<int()> get;
        int rc;
        std::string msg;
        // Null for the refused cases, where it is never called; the check there reads the older
        // progress table instead.
        std::function<int()> count;
        int n;
    } cases[] = {
        {"a session record for each", empties, [] { return kinofiles_get_session_index(""); },
         KINOFILES_ERR_PARSE, over(empties, 60000, 60000 * sizeof(kinofiles_sessionix)), nullptr,
         0},
        {"a playlist for each", empties,
         [] { return kinofiles_get_playlists("u1", 0, "Production"); }, KINOFILES_ERR_PARSE,
         over(empties, 60000, 60000 * sizeof(kinofiles_playlist)), nullptr, 0},
        {"a long list", list, [] { return kinofiles_get_playlists("u1", 0, "Production"); },
         KINOFILES_ERR_PARSE, over(list, 1, list_need), nullptr, 0},
        {"filtered progress rows", array(dropped),
         [] { return kinofiles_get_progress("u1", 0, "tt1"); }, KINOFILES_OK, "",
         kinofiles_progress_count, 1},
        {"a shorter list", array({row("ORB_ProductionPlaylist_1", std::string(100000, ','))}),
         [] { return kinofiles_get_playlists("u1", 0, "Production"); }, KINOFILES_OK, "",
         kinofiles_playlist_count, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kinofiles_kv_free();
        t.clear();
        // Puts a progress table for tt2 in the cache first. No case below asks for tt2, so each of
        // them has to fetch, and a refusal has something to leave untouched.
        answer({row("ORB_Position_u1_0_tt2_1_1_5", "0.5")});
        ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt2"), 0);
        t.reply(200, c.body);
        EXPECT_EQ(c.get(), c.rc);
        EXPECT_EQ(kinofiles_last_error(), c.msg);
        // A refusal comes after the answer was received and partly read, yet the held kind and its
        // single record must still be those of tt2.
        if (c.rc != KINOFILES_OK) {
            EXPECT_STREQ(g_sf.kv.kind, "prog|ORB_Position_u1_0_tt2");
            ASSERT_EQ(kinofiles_progress_count(), 1);
            EXPECT_STREQ(kinofiles_progress_key(0), "ORB_Position_u1_0_tt2_1_1_5");
        } else {
            EXPECT_EQ(c.count(), c.n);
        }
    }
}

// `[{},...]`: the families that keep nothing of it give the same verdict at
// every length, an empty table; those that keep a record for each are
// refused at a length set by their record.
TEST_F(KvRows, EmptyObjectsGetOneVerdict) {
    // Each getter here keeps only rows that pass its filter, and an empty object has no key to
    // pass it with.
    const struct {
        const char *name;
        int (*get)();
        int (*count)();
    } keep_nothing[] = {
        {"progress", [] { return kinofiles_get_progress("u1", 0, "tt1"); },
         kinofiles_progress_count},
        {"subtitles", [] { return kinofiles_get_external_subtitles("tt1", 1, 1); },
         kinofiles_sub_count},
        {"session index of a user", [] { return kinofiles_get_session_index("u1"); },
         kinofiles_sessionix_count},
        {"storages", kinofiles_get_storages, kinofiles_storage_count},
    };
    kftest::Reply auth;
    auth.body = "eyJ1c2VyIjoidTEifQ==";  // {"user":"u1"}
    // The lengths run from about 18 KB of text to about 3 MB, well under the body bound, so the
    // memory limit alone could change the verdict along the way.
    for (size_t n : {6000, 7000, 9000, 90000, 1000000}) {
        const std::string body = array(std::vector<std::string>(n, "{}"));
        for (const auto &f : keep_nothing) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(n));
            kinofiles_kv_free();
            t.clear();
            // Answers GetAuth by its URL, so the reply set next is left for the key-value request.
            t.route(std::string(KINOFILES_DEFAULT_BASE_URL) + "/api/APIFunction?name=GetAuth",
                    auth);
            t.reply(200, body);
            EXPECT_EQ(f.get(), KINOFILES_OK) << kinofiles_last_error();
            // Zero records together with KINOFILES_OK: an answer that is filtered down to nothing
            // is no error, unlike an array without elements.
            EXPECT_EQ(f.count(), 0);
        }
    }
}

// Runs the families on the offline corpus in place of a scripted transport. The corpus directory
// is set before the backend is switched on, and mode 0 makes it answer normally.
class SharedCache : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), 0);
        kinofiles_use_fake();
        kinofiles_fake_mode(0);
        kinofiles_fake_reset();
    }
    void TearDown() override {
        // A test may end in a failing mode, as FailedFetchKeepsTheOtherFamilysTable does, so the
        // mode is put back here for whatever runs next.
        kinofiles_fake_mode(0);
        kftest::reset_library();
    }
};

// expected is the number of records the corpus holds for the arguments used in get, so it must
// change along with the fixtures.
struct Family {
    const char *name;
    int (*get)();
    int (*count)();
    int expected;
};

// Every count is above zero, so a table that was emptied can be told from one that was filled.
const Family kFamilies[] = {
    {"playlists", [] { return kinofiles_get_playlists("u1001", 0, "Movies"); },
     kinofiles_playlist_count, 3},
    {"progress", [] { return kinofiles_get_progress("u1001", 0, "tt0944947"); },
     kinofiles_progress_count, 3},
    {"subtitles", [] { return kinofiles_get_external_subtitles("tt0944947", 1, 1); },
     kinofiles_sub_count, 3},
    {"session index", [] { return kinofiles_get_session_index("u1001"); },
     kinofiles_sessionix_count, 3},
    {"storages", kinofiles_get_storages, kinofiles_storage_count, 3},
};

// Goes through the 20 ordered pairs of different families. Order matters, because the getters fill
// the shared cache in different ways and each must clear whatever any other left there.
TEST_F(SharedCache, OneFamilysFetchEmptiesTheOthers) {
    for (const Family &first : kFamilies) {
        for (const Family &second : kFamilies) {
            if (&first == &second) continue;
            const std::string what = std::string(first.name) + " then " + second.name;
            // Without this, the table left by the previous pair could answer first.get() as a hit.
            kinofiles_kv_free();
            ASSERT_EQ(first.get(), 0) << what << ": " << kinofiles_last_error();
            ASSERT_EQ(first.count(), first.expected) << what;
            ASSERT_EQ(second.get(), 0) << what << ": " << kinofiles_last_error();
            EXPECT_EQ(second.count(), second.expected) << what;
            // Includes first itself, whose table was full a moment ago and must now count zero.
            for (const Family &other : kFamilies) {
                if (&other == &second) continue;
                EXPECT_EQ(other.count(), 0) << what << ", " << other.name;
            }
            // The first family is not a hit any more: it asks the back end again.
            const long long calls = kinofiles_fake_calls();
            ASSERT_EQ(first.get(), 0) << what;
            // Asks for more calls and not for exactly one more, since a getter may send several
            // requests; storages also needs GetAuth.
            EXPECT_GT(kinofiles_fake_calls(), calls) << what;
        }
    }
}

// Two other families fail in a row while progress holds the cache. Its records must stay readable,
// because a fetch replaces the cache only after it has succeeded.
TEST_F(SharedCache, FailedFetchKeepsTheOtherFamilysTable) {
    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0944947"), 0);
    kinofiles_fake_mode(2);  // status 500
    EXPECT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), KINOFILES_ERR_HTTP);
    EXPECT_EQ(kinofiles_get_session_index(nullptr), KINOFILES_ERR_HTTP);
    EXPECT_EQ(kinofiles_progress_count(), 3);
    EXPECT_STREQ(kinofiles_progress_key(0), "ORB_Position_u1001_0_tt0944947_1_1_2113926144");
}

}  // namespace
