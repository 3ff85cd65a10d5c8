// Playlists: the type check, the request, both value forms, the accessors'
// neutral values, the joined ids and the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv_rows.h"

using kvtest::kv_url;
using kvtest::row;
using kvtest::row_no_value;

namespace {

// Exercises the way from a playlist type to readable records: the getter checks the type, fills
// the shared table in g_sf.kv from the rows of that type's prefix and indexes their values, and
// the accessors then read records by position. A test usually sets the transport's reply with
// answer, calls the getter and looks at the accessors and at t, which records the requests sent.
// The table outlives a call and can satisfy the next one of the same type, so a test that needs a
// fresh request there calls kinofiles_kv_free first. Calling t.clear restarts the count of
// requests.
class Playlists : public kvtest::KvTest {};

// No reply is set up, so the call must fail on the type alone. NULL and the empty string share one
// message, while other texts are quoted back in the error. The match is exact: a lower-case first
// letter or a trailing space is enough to be refused.
TEST_F(Playlists, TypeIsCheckedBeforeAnyRequest) {
    struct Case {
        const char *type;
        const char *msg;
    } cases[] = {
        {nullptr, "type required (Production | Movies | Series)"},
        {"", "type required (Production | Movies | Series)"},
        {"production", "type must be Production, Movies or Series (got 'production')"},
        {"Movies ", "type must be Production, Movies or Series (got 'Movies ')"},
        {"Films", "type must be Production, Movies or Series (got 'Films')"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kinofiles_get_playlists("u1", 0, c.type), KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(), c.msg);
    }
    EXPECT_EQ(t.calls(), 0u);
}

// The user and profile differ between the two calls, from "someone" and 7 to NULL and -3, yet both
// must produce the same URL.
TEST_F(Playlists, RequestPerTypeIgnoresUserAndProfile) {
    struct Case {
        const char *type;
        const char *prefix;
    } cases[] = {
        {"Production", "ORB_ProductionPlaylist"},
        {"Movies", "ORB_MoviesPlaylist"},
        {"Series", "ORB_SeriesPlaylist"},
    };
    for (const Case &c : cases) {
        t.clear();
        answer({row("ORB_X_1", "tt1")});
        kinofiles_kv_free();
        ASSERT_EQ(kinofiles_get_playlists("someone", 7, c.type), 0);
        // Without this the second call would find the table of the same type and send nothing,
        // leaving one request where two are compared.
        kinofiles_kv_free();
        ASSERT_EQ(kinofiles_get_playlists(nullptr, -3, c.type), 0);
        ASSERT_EQ(t.calls(), 2u);
        EXPECT_EQ(t.sent()[0].url, kv_url(c.prefix));
        EXPECT_EQ(t.sent()[1].url, kv_url(c.prefix));
        // The kind stored with the table carries the type after a bar, as in "plays|Movies", which
        // is how tables of different types are told apart.
        EXPECT_EQ(std::string(g_sf.kv.kind), std::string("plays|") + c.type);
        EXPECT_EQ(kinofiles_last_http_code(), 200);
    }
}

// A value starting with a brace is read as an object, other text as a comma list. Member names
// match in either spelling, and entries of the id array that are not strings (5 and null here) are
// skipped rather than kept as blanks.
TEST_F(Playlists, ObjectAndListValues) {
    answer({
        row("P_obj_1", R"({"Id":1001,"Name":"Prison","LogoPath":"/l.png","OriginCountry":"US",)"
                       R"("IMDbIds":["tt1","tt2",5,null]})"),
        row("P_lower_2", R"({"id":12,"name":"lower","logoPath":"/x","originCountry":"GB",)"
                         R"("imdbIds":[]})"),
        row("P_real_3", R"({"Id":7.9,"IMDbIds":"tt1,tt2"})"),
        row("P_broken_4", "{not json, tt1, tt2"),
        row("P_trailing_5", R"({"Id":3} trailing)"),
        row("P_list_6", "tt1, tt2 ,,  tt3,"),
        row("P_lead_7", ",tt9"),
        row_no_value("P_none_8"),
        row("P_empty_9", ""),
        R"({"key":"P_num_10","value":5})",
    });
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    ASSERT_EQ(kinofiles_playlist_count(), 10);

    struct Expect {
        // -1 marks a record with no readable object behind it; a fractional 7.9 comes out as 7.
        long long id;
        const char *name;
        const char *logo;
        const char *origin;
        // For the text "tt1, tt2 ,,  tt3," spaces before an id are dropped but the one after tt2
        // stays, the gap between two commas counts as an empty id, and the final comma adds
        // nothing: four ids in all. A leading comma does give an empty first id.
        std::vector<std::string> ids;
        // NULL when there are no ids, so an empty list is not reported as an empty string.
        const char *joined;
    } want[] = {
        {1001, "Prison", "/l.png", "US", {"tt1", "tt2"}, "tt1,tt2"},
        {12, "lower", "/x", "GB", {}, nullptr},
        {7, nullptr, nullptr, nullptr, {}, nullptr},   // ids that are not an array give no list
        {-1, nullptr, nullptr, nullptr, {}, nullptr},  // "{" but not JSON: not split either
        {-1, nullptr, nullptr, nullptr, {}, nullptr},
        {-1, nullptr, nullptr, nullptr, {"tt1", "tt2 ", "", "tt3"}, "tt1,tt2 ,,tt3"},
        {-1, nullptr, nullptr, nullptr, {"", "tt9"}, ",tt9"},
        {-1, nullptr, nullptr, nullptr, {}, nullptr},
        {-1, nullptr, nullptr, nullptr, {}, nullptr},
        {-1, nullptr, nullptr, nullptr, {}, nullptr},
    };
    for (int i = 0; i < 10; i++) {
        const Expect &w = want[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(kinofiles_playlist_id(i), w.id);
        EXPECT_STREQ(kinofiles_playlist_name(i), w.name);
        EXPECT_STREQ(kinofiles_playlist_logo(i), w.logo);
        EXPECT_STREQ(kinofiles_playlist_origin(i), w.origin);
        ASSERT_EQ(kinofiles_playlist_imdb_count(i), static_cast<int>(w.ids.size()));
        for (size_t k = 0; k < w.ids.size(); k++)
            EXPECT_STREQ(kinofiles_playlist_imdb(i, static_cast<int>(k)), w.ids[k].c_str());
        // One past the last id and a negative position both give NULL, also for records whose list
        // is empty.
        EXPECT_EQ(kinofiles_playlist_imdb(i, static_cast<int>(w.ids.size())), nullptr);
        EXPECT_EQ(kinofiles_playlist_imdb(i, -1), nullptr);
        EXPECT_STREQ(kinofiles_playlist_imdbids(i), w.joined);
    }
    EXPECT_STREQ(kinofiles_playlist_key(5), "P_list_6");
    // The stored value still has its original spaces and commas after the split, so indexing must
    // not cut ids out of this text in place.
    EXPECT_STREQ(kinofiles_playlist_value(5), "tt1, tt2 ,,  tt3,");
    EXPECT_EQ(kinofiles_playlist_value(7), nullptr);
    EXPECT_EQ(kinofiles_playlist_value(9), nullptr);  // a value that is not a string
}

// Values are parsed one after the other into the same memory, so the member
// names of one value sit where the names of the one before sat: what the
// layout of the earlier values taught must not be taken for the next one's.
TEST_F(Playlists, ValuesOfLikeShapeKeepTheirOwnMembers) {
    const std::string long_name(300, 'x');  // more names than a layout keeps a copy of
    // "Nbme" has the length and the first and last letters of "Name", and "Jd" the length of "Id",
    // so a shortcut comparing less than the whole name would accept them. "NAME" differs in case
    // alone and must still match. The last row returns to the first row's layout after the ones
    // with a long name.
    answer({
        row("P_a_1", R"({"Id":1,"Name":"a"})"),
        row("P_b_2", R"({"Id":2,"Nbme":"b"})"),
        row("P_c_3", R"({"Id":3,"NAME":"c"})"),
        row("P_d_4", R"({"Jd":4,"Name":"d"})"),
        row("P_e_5", "{\"" + long_name + R"(":0,"Id":5,"Name":"e"})"),
        row("P_f_6", "{\"" + long_name + R"(":0,"Id":6,"Nbme":"f"})"),
        row("P_g_7", R"({"Id":7,"Name":"g"})"),
    });
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    ASSERT_EQ(kinofiles_playlist_count(), 7);
    // The fourth object has no Id member and gives 0, unlike a value that is no object at all,
    // which gives -1.
    const long long ids[] = {1, 2, 3, 0, 5, 6, 7};
    const char *names[] = {"a", nullptr, "c", "d", "e", nullptr, "g"};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(kinofiles_playlist_id(i), ids[i]) << i;
        EXPECT_STREQ(kinofiles_playlist_name(i), names[i]) << i;
    }
}

// The same answers are expected before any fetch and for positions outside a filled table, so a
// caller need not check the count first.
TEST_F(Playlists, NeutralValues) {
    auto all_neutral = [](int i) {
        EXPECT_EQ(kinofiles_playlist_key(i), nullptr) << i;
        EXPECT_EQ(kinofiles_playlist_value(i), nullptr) << i;
        EXPECT_EQ(kinofiles_playlist_id(i), -1) << i;
        EXPECT_EQ(kinofiles_playlist_name(i), nullptr) << i;
        EXPECT_EQ(kinofiles_playlist_logo(i), nullptr) << i;
        EXPECT_EQ(kinofiles_playlist_origin(i), nullptr) << i;
        EXPECT_EQ(kinofiles_playlist_imdb_count(i), 0) << i;
        EXPECT_EQ(kinofiles_playlist_imdb(i, 0), nullptr) << i;
        EXPECT_EQ(kinofiles_playlist_imdbids(i), nullptr) << i;
    };
    EXPECT_EQ(kinofiles_playlist_count(), 0);
    all_neutral(0);  // no table yet
    answer({row("P_a_1", R"({"Id":1,"Name":"n","IMDbIds":["tt1"]})")});
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), 0);
    ASSERT_EQ(kinofiles_playlist_count(), 1);
    all_neutral(-1);
    all_neutral(1);
    // Far past the end, where a check that let the index through would read well outside a table
    // of one record.
    all_neutral(1 << 30);
}

// The joined ids are the whole list or NULL, never a shortened list.
TEST_F(Playlists, JoinedIdsAreNeverShortened) {
    struct Case {
        const char *name;
        std::vector<size_t> lengths;
        // Whether the joined text must come back complete. The edge is not the total length alone:
        // 4000 and 4189 with their comma make 8190 and fit, while a single id of 8190 does not.
        // 800 ids of 9 with 799 commas make 7999 and fit.
        bool whole;
    } cases[] = {
        {"one id of 8189", {8189}, true},
        {"one id of 8190", {8190}, false},
        {"two ids making 8190", {4000, 4189}, true},
        {"two ids making 8191", {4000, 4190}, false},
        {"third id past the end", {3000, 3000, 3000}, false},
        {"many short ids", std::vector<size_t>(800, 9), true},
        {"one id of 100000", {100000}, false},
        {"4096 ids of 1000", std::vector<size_t>(4096, 1000), false},
    };
    for (const Case &c : cases) {
        std::string list;
        for (size_t k = 0; k < c.lengths.size(); k++)
            list += (k ? "," : "") + std::string(c.lengths[k], static_cast<char>('a' + k % 26));
        t.clear();
        answer({row("P_long_1", list)});
        // All cases ask for the same type; without dropping the table the getter would serve the
        // previous case's rows.
        kinofiles_kv_free();
        ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0) << c.name;
        // The id count is complete even where the joined text is refused, so the single ids remain
        // readable one by one.
        ASSERT_EQ(kinofiles_playlist_imdb_count(0), static_cast<int>(c.lengths.size())) << c.name;
        const char *joined = kinofiles_playlist_imdbids(0);
        if (c.whole) {
            ASSERT_NE(joined, nullptr) << c.name;
            EXPECT_EQ(std::string(joined), list) << c.name;
        } else {
            EXPECT_EQ(joined, nullptr) << c.name;
        }
    }
}

TEST_F(Playlists, CacheHitsOnlyTheSameTypeWithATable) {
    answer({row("P_a_1", "tt1")});
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    // Another user and profile still hit, because neither is part of what the cache compares.
    ASSERT_EQ(kinofiles_get_playlists("other", 3, "Movies"), 0);
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_EQ(kinofiles_last_http_code(), 0);  // a hit sends nothing
    EXPECT_STREQ(kinofiles_last_error(), "");

    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), 0);
    EXPECT_EQ(t.calls(), 2u);
    EXPECT_EQ(t.last().url, kv_url("ORB_SeriesPlaylist"));

    // Same kind but rows of another prefix: fetched again.
    snprintf(g_sf.kv.prefix, sizeof g_sf.kv.prefix, "ORB_Other");
    // The refetch must also write the right prefix back, or the call after the next ageing step
    // would not be a hit.
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), 0);
    EXPECT_EQ(t.calls(), 3u);

    // Expired rows are fetched again; fresh ones are not.
    age_rows(-10);
    // Rows moved by -10 still count as fresh, so the request count stays at 3; moving them by 1
    // below makes them stale.
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), 0);
    EXPECT_EQ(t.calls(), 3u);
    age_rows(1);
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), 0);
    EXPECT_EQ(t.calls(), 4u);

    // Another family's fetch empties the table, so the next call fetches.
    answer({row("ORB_Position_u_0_tt1_1_1_5", "0.5")});
    // Progress rows go into the same g_sf.kv table, so the playlist records built on the old rows
    // have to disappear with them.
    ASSERT_EQ(kinofiles_get_progress("u", 0, "tt1"), 0);
    EXPECT_EQ(kinofiles_playlist_count(), 0);
    t.clear();
    answer({row("P_a_1", "tt1")});
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), 0);
    EXPECT_EQ(t.calls(), 1u);
}

// The reply is a valid array without any row object. That is a success with zero records, not an
// error, but it must not stop the next call from asking again.
TEST_F(Playlists, EmptyTableIsNeverAHit) {
    t.reply(200, "[1, 2]");
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    EXPECT_EQ(kinofiles_playlist_count(), 0);
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    EXPECT_EQ(t.calls(), 2u);
}

// The error and HTTP code describe the failed Series request while the records still belong to
// Movies.
TEST_F(Playlists, FailedFetchKeepsTheTable) {
    answer({row("P_a_1", "tt1,tt2")});
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    t.reply(404, "");
    EXPECT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), KINOFILES_ERR_NOT_FOUND);
    EXPECT_STREQ(kinofiles_last_error(), "no rows for prefix (HTTP 404)");
    EXPECT_EQ(kinofiles_last_http_code(), 404);
    ASSERT_EQ(kinofiles_playlist_count(), 1);
    EXPECT_STREQ(kinofiles_playlist_imdbids(0), "tt1,tt2");
    // The kind has to stay with the rows it describes. Were it already set to Series, the next
    // Series call could take the Movies rows for a hit.
    EXPECT_STREQ(g_sf.kv.kind, "plays|Movies");
}

// The getter's kinds keep the answer's order; rows fetched under a kind
// beginning with 'p' are ordered by the trailing number of their key.
TEST_F(Playlists, TrailingNumberOrderOnlyForLowerCasePKinds) {
    const std::vector<std::string> rows = {
        row("P_a_5", "tt5"),   row("P_b_100", "tt100"), row("P_c_x", "tt0"),
        row("P_d_42", "tt42"), row("P_e_7x", "tt0b"),   row("P_f_9999999999", "big"),
    };
    answer(rows);
    // The getter stores the kind "plays|Production", which also starts with a small p, yet the
    // answer's order is kept; the bare kind "plays" below is sorted.
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Production"), 0);
    const char *answer_order[] = {"P_a_5",  "P_b_100", "P_c_x",
                                  "P_d_42", "P_e_7x",  "P_f_9999999999"};
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(kinofiles_playlist_key(i), answer_order[i]) << i;

    // Fetching and indexing are called directly here, since the getter would choose the kind
    // itself.
    for (const char *kind : {"production", "p", "plays"}) {
        kinofiles_kv_free();
        ASSERT_EQ(kinofiles_kv_fetch(kind, "ORB_ProductionPlaylist"), 0);
        ASSERT_EQ(kinofiles_index_playlists(), 0);
        ASSERT_EQ(kinofiles_playlist_count(), 6) << kind;
        // Largest number first: 9999999999, 100, 42, 5. The first one does not fit in 32 bits, so
        // a narrower number could wrap and sort it wrongly.
        EXPECT_STREQ(kinofiles_playlist_key(0), "P_f_9999999999") << kind;
        EXPECT_STREQ(kinofiles_playlist_key(1), "P_b_100") << kind;
        EXPECT_STREQ(kinofiles_playlist_key(2), "P_d_42") << kind;
        EXPECT_STREQ(kinofiles_playlist_key(3), "P_a_5") << kind;
        EXPECT_STREQ(kinofiles_playlist_imdb(3, 0), "tt5") << kind;  // records move whole
        // The two keys without trailing digits count as 0 and come last.
        const std::string last2 =
            std::string(kinofiles_playlist_key(4)) + kinofiles_playlist_key(5);
        // The order between two equal numbers is left open, so both arrangements pass.
        EXPECT_TRUE(last2 == "P_c_xP_e_7x" || last2 == "P_e_7xP_c_x") << last2;
    }
}

// Every id and text of a table is kept whole whatever the lengths and the
// number of ids: lists of empty ids (commas only), arrays of one-character
// ids, escaped texts and a value of one long id, side by side in one answer.
TEST_F(Playlists, EveryIdOfManyAndOfLongValuesIsKept) {
    std::vector<std::string> rows;
    struct Want {
        size_t ids;
        std::string first;
        std::string name;
    };
    std::vector<Want> want;
    // Each k adds two rows, a list at position 2k and an object at 2k + 1. The list of k commas
    // and an x holds k + 1 ids, with the first one empty unless k is 0; the array holds exactly k
    // ids.
    for (size_t k = 0; k < 40; k++) {
        rows.push_back(row("P_list_" + std::to_string(k), std::string(k, ',') + "x"));
        want.push_back({k + 1, k ? "" : "x", ""});
        std::string ids;
        for (size_t i = 0; i < k; i++)
            ids += (i ? ",\"" : "\"") + std::string(1, static_cast<char>('a' + i % 26)) + "\"";
        rows.push_back(
            row("P_arr_" + std::to_string(k),
                "{\"Name\":\"\\u00e9\\\"" + std::string(k, 'n') + "\",\"IMDbIds\":[" + ids + "]}"));
        // The escapes in the JSON text must come out decoded: an e with acute accent as two UTF-8
        // bytes, then a plain quote.
        want.push_back({k, k ? "a" : "", "\xC3\xA9\"" + std::string(k, 'n')});
    }
    const std::string long_id(100000, 't');
    rows.push_back(row("P_long", long_id));
    want.push_back({1, long_id, ""});
    answer(rows);
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Production"), 0);
    ASSERT_EQ(kinofiles_playlist_count(), static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(kinofiles_playlist_key(static_cast<int>(i)));
        const int at = static_cast<int>(i);
        ASSERT_EQ(kinofiles_playlist_imdb_count(at), static_cast<int>(want[i].ids));
        const char *first = kinofiles_playlist_imdb(at, 0);
        const char *name = kinofiles_playlist_name(at);
        EXPECT_EQ(first ? first : "(none)", want[i].ids ? want[i].first : "(none)");
        EXPECT_EQ(name ? name : "", want[i].name);
    }
    // Position 79 is the object row for k = 39. Its id 38 is the letter at 38 % 26 = 12 counted
    // from a, which is m.
    EXPECT_STREQ(kinofiles_playlist_imdb(2 * 39 + 1, 38), "m");
}

TEST_F(Playlists, CorpusRows) {
    ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), 0);
    kinofiles_use_fake();
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Series"), 0);
    ASSERT_EQ(kinofiles_playlist_count(), 3);
    EXPECT_STREQ(kinofiles_playlist_name(1), "Британские детективы");
    EXPECT_STREQ(kinofiles_playlist_origin(1), "GB");
    // This record has no id yet does have imdb ids, as a comma-list value gives.
    EXPECT_EQ(kinofiles_playlist_id(2), -1);
    EXPECT_STREQ(kinofiles_playlist_imdbids(2), "tt0903747,tt3032476,tt0944947");
    EXPECT_STREQ(kinofiles_playlist_imdb(0, 3), "tt0944947");
}

}  // namespace
