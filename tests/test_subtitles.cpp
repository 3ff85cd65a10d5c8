// External subtitles: the request, the rows of one episode, ids from the
// stable hash, parent links, refused prefixes and the cache.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kv_rows.h"

using kvtest::kv_url;
using kvtest::row;
using kvtest::row_no_value;

namespace {

// Drives the external-subtitle calls against scripted key-value rows and reads the results back by
// index. A test scripts rows with answer(), asks for one title, season and episode, and then
// checks the records; the transport t counts the requests and keeps the last one. The rows land in
// g_sf.kv, where a later call for the same episode can reuse them, so a test that changes the rows
// for one episode must drop that table first. Refused and failed calls are also checked for
// leaving the earlier records in place.
class Subtitles : public kvtest::KvTest {};

TEST_F(Subtitles, ImdbIdRequired) {
    // The cast gives both list elements one type; a bare nullptr next to "" would not let the
    // compiler deduce the list.
    for (const char *imdb : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(kinofiles_get_external_subtitles(imdb, 1, 1), KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(), "imdb id required");
    }
    // The id is checked before anything is sent, so even a refused call costs no request.
    EXPECT_EQ(t.calls(), 0u);
}

TEST_F(Subtitles, RowsOfTheEpisodeAsked) {
    // The closing underscore matters: it keeps episode 1 from also taking the rows of episode 10,
    // since "_1_1_" does not begin "_1_10_".
    const std::string p = "ORB_ExternalSubtitle_tt1_1_1_";
    answer({
        row(p + "movie.en.srt", "https://subs.example/tt1/movie.en.srt"),
        row(p + "movie.en.srt_ru_auto", "https://subs.example/tt1/movie.ru.srt"),
        row("ORB_ExternalSubtitle_tt1_1_10_ep10.srt", "https://subs.example/ep10.srt"),
        row("ORB_ExternalSubtitle_tt12_1_1_other.srt", "https://subs.example/other.srt"),
        row("ORB_ExternalSubtitle_tt1_11_1_s11.srt", "https://subs.example/s11.srt"),
        row_no_value(p + "novalue.srt"),
        "{\"value\":\"/no/key.srt\"}",
    });
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 1), 0);
    // The fetch names the title alone, with no underscore after it, so rows of tt12 and of other
    // episodes may come back too. Season and episode are filtered out of the answer afterwards.
    EXPECT_EQ(t.last().url, kv_url("ORB_ExternalSubtitle_tt1"));
    // Of seven rows, three stay: two with values and the one without. Record numbers are therefore
    // not row numbers, as the sixth row becomes record 2.
    ASSERT_EQ(kinofiles_sub_count(), 3);

    EXPECT_STREQ(kinofiles_sub_key(0), (p + "movie.en.srt").c_str());
    EXPECT_STREQ(kinofiles_sub_uri(0), "https://subs.example/tt1/movie.en.srt");
    EXPECT_STREQ(kinofiles_sub_label(0), "movie.en.srt");
    EXPECT_STREQ(kinofiles_sub_filename(0), "movie.en.srt");

    // Underscores in the name: the label is the whole name, the file name its first piece.
    EXPECT_STREQ(kinofiles_sub_label(1), "movie.en.srt_ru_auto");
    EXPECT_STREQ(kinofiles_sub_filename(1), "movie.en.srt");

    EXPECT_STREQ(kinofiles_sub_label(2), "novalue.srt");
    // A row without a value still makes a record; only its uri is NULL.
    EXPECT_EQ(kinofiles_sub_uri(2), nullptr);

    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(kinofiles_sub_id(i), kinofiles_stable_hash(kinofiles_sub_key(i))) << i;
        EXPECT_GT(kinofiles_sub_id(i), 0) << i;
        EXPECT_EQ(kinofiles_sub_enabled(i), 0) << i;
        EXPECT_EQ(kinofiles_sub_updated(i), nullptr) << i;
    }
    EXPECT_NE(kinofiles_sub_id(0), kinofiles_sub_id(1));
    // The id depends on the key alone.
    EXPECT_EQ(kinofiles_sub_id(0), 171716804);

    // Record 1 has the file name "movie.en.srt", which is the last path piece of record 0's uri,
    // so record 0 is its parent. Record 0 matches only its own uri, which makes no link, and a
    // root reports parent id 0.
    EXPECT_EQ(kinofiles_sub_is_child(0), 0);
    EXPECT_EQ(kinofiles_sub_parent_id(0), 0);
    EXPECT_EQ(kinofiles_sub_is_child(1), 1);
    EXPECT_EQ(kinofiles_sub_parent_id(1), kinofiles_sub_id(0));
}

struct Sub {
    const char *name;  // the part of the key after the episode prefix
    const char *uri;   // NULL: a row without a value
};

// One set of records with the links expected among them. The parent list is indexed by record
// number without a check, so it needs one entry for each entry of subs.
struct LinkCase {
    const char *what;
    std::vector<Sub> subs;
    std::vector<int> parent;  // index of each record's parent, -1 for a root
};

// A record is the child of another when its file name, cut at the first underscore, equals the
// last path piece of the other's uri and the two uris differ. In the "d.srt" case records 0 and 1
// both match record 2, and the later one wins; records 0 and 1 have only each other and so point
// both ways.
const LinkCase kLinks[] = {
    {"base name after the last slash",
     {{"a.srt", "https://x/dir/a.srt"}, {"a.srt_de", "/local/path/a.de.srt"}},
     {-1, 0}},
    {"a uri without slash is its own base name",
     {{"b.srt", "b.srt.x"}, {"b.srt_fr", "b.srt"}},
     {1, -1}},
    {"identical uris are never linked", {{"c.srt", "/s/c.srt"}, {"c.srt_x", "/s/c.srt"}}, {-1, -1}},
    {"the last candidate is the parent",
     {{"d.srt_1", "/one/d.srt"}, {"d.srt_2", "/two/d.srt"}, {"d.srt_3", "/three/x.srt"}},
     {1, 0, 1}},
    {"a parent can be a child too",
     {{"e.srt", "/f.srt"}, {"f.srt", "/g.srt"}, {"g.srt", "/h.srt"}},
     {-1, 0, 1}},
    {"no uri: no link either way", {{"h.srt", nullptr}, {"h.srt_y", "/h.srt"}}, {-1, -1}},
    {"the file name must match whole", {{"i.srt", "/xi.srt"}, {"i", "/i.srt.bak"}}, {-1, -1}},
};

TEST_F(Subtitles, ParentLinks) {
    for (const LinkCase &c : kLinks) {
        std::vector<std::string> rows;
        for (const Sub &s : c.subs) {
            // Season 2 and episode 3 here must agree with the call below, or the filter drops the
            // rows.
            const std::string key = std::string("ORB_ExternalSubtitle_tt1_2_3_") + s.name;
            rows.push_back(s.uri ? row(key, s.uri) : row_no_value(key));
        }
        t.clear();
        answer(rows);
        // Each case asks for the same title and episode, so without this the table of the case
        // before would be a cache hit and the new rows would never be fetched.
        kinofiles_kv_free();
        ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 2, 3), 0) << c.what;
        ASSERT_EQ(kinofiles_sub_count(), static_cast<int>(c.subs.size())) << c.what;
        for (int i = 0; i < kinofiles_sub_count(); i++) {
            const int p = c.parent[i];
            EXPECT_EQ(kinofiles_sub_is_child(i), p >= 0 ? 1 : 0) << c.what << ", " << i;
            // The table names parents by index while the library reports ids, so the index is
            // turned into that record's id; -1 becomes 0.
            EXPECT_EQ(kinofiles_sub_parent_id(i), p >= 0 ? kinofiles_sub_id(p) : 0)
                << c.what << ", " << i;
        }
    }
}

// The link as it was first written, every subtitle against every other: the
// reference for the grouped one.
struct RefSub {
    const char *uri;
    const char *filename;
    long long id;
    long long parent_id = 0;
    int is_child = 0;
};
void reference_link(std::vector<RefSub> &table) {
    const size_t n = table.size();
    for (size_t a = 0; a < n; a++) {
        RefSub &child = table[a];
        if (!child.filename || !child.uri) continue;
        for (size_t b = 0; b < n; b++) {
            const RefSub &parent = table[b];
            if (b == a || !parent.uri || strcmp(parent.uri, child.uri) == 0) continue;
            const char *slash = strrchr(parent.uri, '/');
            const char *base = slash ? slash + 1 : parent.uri;
            if (strcmp(base, child.filename) == 0) {
                child.is_child = 1;
                child.parent_id = parent.id;
            }
        }
    }
}

// Generated tables drawn from few names, so that base names, locations and
// keys repeat: self-matches (a file name that is the end of its own location),
// several candidates of one name (the last in order wins), candidates that
// share the child's location, absent locations and file names, names that end
// a location only in part. Each table is linked as the reference links it.
TEST_F(Subtitles, ParentLinksAsTheReferenceLinks) {
    const char *names[] = {"a.srt", "b.srt", "a", "", "a.srt.bak", "x/a.srt"};
    const char *dirs[] = {"", "/", "https://s/", "https://s/d/", "x/", "https://t/"};
    struct Shape {
        size_t rows;
        size_t names;  // how many of the names are drawn from
        size_t dirs;
        unsigned seed;
    } shapes[] = {{2, 2, 2, 1},   {8, 3, 2, 2},   {40, 2, 3, 3},   {200, 6, 6, 4},
                  {500, 3, 2, 5}, {700, 6, 3, 6}, {1000, 1, 1, 7}, {1500, 6, 6, 8}};
    for (const Shape &shape : shapes) {
        std::mt19937 rng(shape.seed);
        auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
        std::vector<std::string> rows;
        for (size_t i = 0; i < shape.rows; i++) {
            // Keys repeat now and then (and so do their ids).
            std::string r = "{\"key\":" + kvtest::quote("ORB_ExternalSubtitle_tt1_2_3_" +
                                                        std::to_string(pick(shape.rows / 2 + 1)));
            if (pick(8) != 0) {
                r += ",\"value\":" +
                     kvtest::quote(std::string(dirs[pick(shape.dirs)]) + names[pick(shape.names)]);
            }
            if (pick(8) != 0) r += ",\"p5\":" + kvtest::quote(names[pick(shape.names)]);
            rows.push_back(r + "}");
        }
        SCOPED_TRACE(shape.seed);
        t.clear();
        answer(rows);
        kinofiles_kv_free();
        ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 2, 3), 0);
        ASSERT_EQ(kinofiles_sub_count(), static_cast<int>(shape.rows));
        std::vector<RefSub> ref;
        for (int i = 0; i < kinofiles_sub_count(); i++)
            ref.push_back({kinofiles_sub_uri(i), kinofiles_sub_filename(i), kinofiles_sub_id(i)});
        reference_link(ref);
        int children = 0;
        for (int i = 0; i < kinofiles_sub_count(); i++) {
            EXPECT_EQ(kinofiles_sub_is_child(i), ref[i].is_child) << i;
            EXPECT_EQ(kinofiles_sub_parent_id(i), ref[i].parent_id) << i;
            children += ref[i].is_child;
        }
        // The tables are not all of one kind: some subtitles are children,
        // not all of them (but with one name in one place, none are).
        if (shape.rows > 8 && shape.names > 1) {
            EXPECT_GT(children, 0);
            EXPECT_LT(children, kinofiles_sub_count());
        }
    }
}

// Keys that are not UTF-8 cannot come through the JSON reader, but a row
// table holding one gives that subtitle the id 0.
TEST_F(Subtitles, KeyThatIsNotUtf8HasIdZero) {
    // The hex escape ends at the point, which is no hex digit. The array is static because the row
    // stores this pointer, not a copy.
    static const char bad[] = "ORB_ExternalSubtitle_tt1_1_1_bad\xFF.srt";
    static const char good[] = "ORB_ExternalSubtitle_tt1_1_1_good.srt";
    // The row table is filled by hand to get round the JSON reader; calloc leaves the fields not
    // set below at zero.
    g_sf.kv.rows = static_cast<kinofiles_kvrow *>(calloc(2, sizeof(kinofiles_kvrow)));
    ASSERT_NE(g_sf.kv.rows, nullptr);
    g_sf.kv.n_rows = 2;
    g_sf.kv.rows[0].key = bad;
    g_sf.kv.rows[0].value = "/bad.srt";
    g_sf.kv.rows[1].key = good;
    g_sf.kv.rows[1].value = "/good.srt";
    // Indexes the rows already in g_sf.kv, so no answer has to be scripted.
    ASSERT_EQ(kinofiles_index_subs("tt1", 1, 1), 0);
    ASSERT_EQ(kinofiles_sub_count(), 2);
    EXPECT_EQ(kinofiles_sub_id(0), 0);
    EXPECT_EQ(kinofiles_sub_id(1), kinofiles_stable_hash(good));
    // Keeps the line above from passing merely because both hashes came out as 0.
    EXPECT_NE(kinofiles_sub_id(1), 0);
}

TEST_F(Subtitles, EpisodeWithoutSubtitles) {
    answer({row("ORB_ExternalSubtitle_tt1_1_10_x.srt", "/x.srt")});
    // The title has rows, only none for this episode, so the call succeeds with a count of 0. A
    // title with no rows at all is an error instead.
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 1), 0);
    EXPECT_EQ(kinofiles_sub_count(), 0);
    EXPECT_EQ(kinofiles_sub_key(0), nullptr);
    // An empty table is never a hit.
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 1), 0);
    EXPECT_EQ(t.calls(), 2u);
}

TEST_F(Subtitles, NeutralValues) {
    // Checks what the accessors give for an index outside the table: NULL for texts and 0 for
    // numbers.
    auto neutral = [](int i) {
        EXPECT_EQ(kinofiles_sub_key(i), nullptr);
        EXPECT_EQ(kinofiles_sub_label(i), nullptr);
        EXPECT_EQ(kinofiles_sub_uri(i), nullptr);
        EXPECT_EQ(kinofiles_sub_filename(i), nullptr);
        EXPECT_EQ(kinofiles_sub_updated(i), nullptr);
        EXPECT_EQ(kinofiles_sub_enabled(i), 0);
        EXPECT_EQ(kinofiles_sub_id(i), 0);
        EXPECT_EQ(kinofiles_sub_is_child(i), 0);
        EXPECT_EQ(kinofiles_sub_parent_id(i), 0);
    };
    EXPECT_EQ(kinofiles_sub_count(), 0);
    neutral(0);
    answer({row("ORB_ExternalSubtitle_tt1_1_1_x.srt", "/y/x.srt")});
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 1), 0);
    ASSERT_EQ(kinofiles_sub_count(), 1);
    // The table holds one record, so -1 and 1 are the nearest wrong indexes on either side.
    neutral(-1);
    neutral(1);
}

// Prefixes hold 127 characters; an IMDb id that would make either the fetch
// prefix or the episode prefix longer is refused, nothing sent.
TEST_F(Subtitles, OverlongPrefixIsRefused) {
    // "ORB_ExternalSubtitle_" + id + "_1_1_" is 127 characters with an id of 101.
    const std::string fits = "tt" + std::string(99, '1');
    answer({row("ORB_ExternalSubtitle_" + fits + "_1_1_a.srt", "/a.srt")});
    ASSERT_EQ(kinofiles_get_external_subtitles(fits.c_str(), 1, 1), 0);
    ASSERT_EQ(kinofiles_sub_count(), 1);
    ASSERT_EQ(t.calls(), 1u);

    // The first three cases make episode prefixes of 128, 129 and 128 characters. With 120
    // characters of id the fetch prefix is already 21 + 120 = 141.
    struct Case {
        std::string imdb;
        int season;
        int episode;
    } cases[] = {
        {fits + "1", 1, 1},  // the episode prefix would be 128
        {fits, -1, -1},      // the same id, but "_-1_-1_" is longer
        {fits, 1, 10},
        {std::string(120, '7'), 1, 1},  // the fetch prefix itself is too long
        {"tt" + std::string(99998, '1'), 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kinofiles_get_external_subtitles(c.imdb.c_str(), c.season, c.episode),
                  KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(),
                     "subtitles: imdb id makes a key prefix longer than 127 characters");
    }
    EXPECT_EQ(t.calls(), 1u);
    // A refusal leaves the records of the last good call readable.
    EXPECT_EQ(kinofiles_sub_count(), 1);
}

TEST_F(Subtitles, CachePerEpisode) {
    answer({row("ORB_ExternalSubtitle_tt1_1_1_a.srt", "/a.srt"),
            row("ORB_ExternalSubtitle_tt1_1_2_b.srt", "/b.srt")});
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 1), 0);
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 1), 0);
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_STREQ(g_sf.kv.kind, "subs|tt1|1|1");
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 2), 0);
    // The first answer already carried the row of episode 2, but the cache key names season and
    // episode, so another episode of the same title is fetched again.
    EXPECT_EQ(t.calls(), 2u);
    ASSERT_EQ(kinofiles_sub_count(), 1);
    EXPECT_STREQ(kinofiles_sub_label(0), "b.srt");
}

TEST_F(Subtitles, TitleWithoutRowsKeepsTheTableHeld) {
    answer({row("ORB_ExternalSubtitle_tt1_1_1_a.srt", "/a.srt")});
    ASSERT_EQ(kinofiles_get_external_subtitles("tt1", 1, 1), 0);
    t.reply(404, "");
    EXPECT_EQ(kinofiles_get_external_subtitles("tt2", 1, 1), KINOFILES_ERR_NOT_FOUND);
    EXPECT_STREQ(kinofiles_last_error(), "no rows for prefix (HTTP 404)");
    // The records are still those of tt1 although tt2 was asked last, so a caller has to go by the
    // return code and not by the count.
    ASSERT_EQ(kinofiles_sub_count(), 1);
    EXPECT_STREQ(kinofiles_sub_uri(0), "/a.srt");
}

TEST_F(Subtitles, CorpusRows) {
    ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), 0);
    kinofiles_use_fake();
    // Season and episode of -1 go into the key as they are, so the rows wanted contain "_-1_-1_".
    ASSERT_EQ(kinofiles_get_external_subtitles("tt0111161", -1, -1), 0);
    ASSERT_EQ(kinofiles_sub_count(), 3);
    EXPECT_EQ(kinofiles_sub_is_child(0), 0);
    EXPECT_EQ(kinofiles_sub_is_child(1), 1);
    EXPECT_EQ(kinofiles_sub_parent_id(1), kinofiles_sub_id(0));
    EXPECT_STREQ(kinofiles_sub_filename(2), "Shawshank");
    EXPECT_EQ(kinofiles_sub_is_child(2), 0);
    ASSERT_EQ(kinofiles_get_external_subtitles("tt0944947", 1, 10), 0);
    EXPECT_EQ(kinofiles_sub_count(), 1);
}

}  // namespace
