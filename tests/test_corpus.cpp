// Every getter of the library end to end on the bundled corpus, through the
// offline backend, with the values the fixtures hold.
#include <gtest/gtest.h>

#include <string>

#include "test_transport.h"

namespace {

// Puts the library on the offline corpus for each test and takes it off again. A failed ASSERT in
// SetUp makes the framework skip the test body, so no test runs on a half-installed transport.
class Corpus : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), KINOFILES_OK);
        ASSERT_EQ(kinofiles_fake_mode(0), KINOFILES_OK);
        ASSERT_EQ(kinofiles_use_fake(), KINOFILES_OK);
        // The counters are cleared last, so a test that expects an exact number of requests starts
        // counting from zero.
        kinofiles_fake_reset();
    }
    void TearDown() override {
        // Set by its own call because a reset of the counters keeps the mode; without it a test
        // that ends in a failure mode would pass that mode on.
        kinofiles_fake_mode(0);
        kinofiles_fake_reset();
        kftest::reset_library();
    }
};

TEST_F(Corpus, MovieWithOneFile) {
    // Season and episode of -1 leave both parameters out of the request, as the URL checked at the
    // end shows.
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_count(), 1);
    EXPECT_STREQ(kinofiles_filename(0),
                 "The.Shawshank.Redemption.1994.1080p.BluRay.x264.DTS-HD.MA.5.1-AMIABLE.mkv");
    // The size is above 4294967295, so it would not survive a 32-bit type anywhere on its way from
    // the JSON to the getter.
    EXPECT_EQ(kinofiles_size(0), 14173392871LL);
    EXPECT_EQ(kinofiles_duration_seconds(0), 8520);
    EXPECT_EQ(kinofiles_season(0), -1);
    EXPECT_EQ(kinofiles_episode(0), -1);
    EXPECT_EQ(kinofiles_is_hdr(0), 0);
    EXPECT_EQ(kinofiles_is_hevc(0), 0);
    EXPECT_EQ(kinofiles_is_dolby(0), 0);
    EXPECT_EQ(kinofiles_subtitle_count(0), 4);
    EXPECT_STREQ(kinofiles_subtitle_languages(0), "en,ru,es,fr");
    EXPECT_EQ(kinofiles_audio_channels(0), 6);
    EXPECT_EQ(kinofiles_video_width(0), 1920);
    EXPECT_EQ(kinofiles_video_height(0), 1040);
    ASSERT_EQ(kinofiles_entry_count(0), 3);
    // Both arrays are indexed by entry: entry 1 is the inactive one, and entry 2 has a different
    // source from the other two.
    const int active[] = {1, 0, 1};
    const int source[] = {1, 1, 3};
    for (int e = 0; e < 3; e++) {
        EXPECT_EQ(kinofiles_entry_is_active(0, e), active[e]) << e;
        EXPECT_EQ(kinofiles_entry_content_source(0, e), source[e]) << e;
    }
    EXPECT_EQ(kinofiles_is_playable("tt0111161"), 1);
    EXPECT_EQ(kinofiles_fake_calls(), 1);  // the playability test was a cache hit
    // The backend records the method in front of the URL. The playability test sent nothing, so
    // the lookup is still the last request.
    EXPECT_STREQ(kinofiles_fake_last_url(),
                 "GET " KINOFILES_DEFAULT_BASE_URL "/api/finder/getfiles?id=tt0111161");
}

TEST_F(Corpus, MovieWithSeveralVersions) {
    ASSERT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_count(), 4);
    EXPECT_EQ(kinofiles_size(0), 71829471232LL);
    EXPECT_EQ(kinofiles_is_hdr(0), 1);
    EXPECT_EQ(kinofiles_video_width(0), 3840);
    EXPECT_EQ(kinofiles_is_dolby(2), 1);
    EXPECT_EQ(kinofiles_entry_count(2), 3);
    EXPECT_EQ(kinofiles_entry_is_active(2, 1), 1);
    EXPECT_EQ(kinofiles_entry_content_source(2, 1), 2);
    // The version not probed yet reports no flags and no stream facts.
    EXPECT_EQ(kinofiles_is_hdr(3), -1);
    // Unknown looks different by type: -1 for a flag, 0 for a number, null for a string. A flag of
    // 0 is therefore a known no, while a duration of 0 is not a length.
    EXPECT_EQ(kinofiles_duration_seconds(3), 0);
    EXPECT_EQ(kinofiles_audio_channels(3), 0);
    EXPECT_EQ(kinofiles_subtitle_language_titles(3), nullptr);
    EXPECT_EQ(kinofiles_entry_is_active(3, 0), 0);
    const char *json = kinofiles_file_json(1);
    ASSERT_NE(json, nullptr);
    // Text that does not parse gives a null document, and its root is then null as well, so the
    // check below fails instead of crashing. The pointer frees the document at the end of the
    // test.
    kinofiles_doc_ptr doc(yyjson_read(json, strlen(json), 0));
    EXPECT_TRUE(yyjson_is_obj(yyjson_doc_get_root(doc.get())));
}

TEST_F(Corpus, SeriesBySeasonAndEpisode) {
    // The order of the rows matters. The last one fails and expects the 7 files that the row
    // before it loaded; placed after the first row it would find 2.
    struct Case {
        int season, episode;
        int rc;
        int count;
    } cases[] = {
        {1, 1, KINOFILES_OK, 2},
        {-1, -1, KINOFILES_OK, 7},
        {2, -1, KINOFILES_OK, 7},
        {99, 1, KINOFILES_ERR_EMPTY, 7},  // the held table of the lookup before stays
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kinofiles_get_by_imdb("tt0944947", c.season, c.episode), c.rc)
            << c.season << "/" << c.episode;
        EXPECT_EQ(kinofiles_count(), c.count) << c.season << "/" << c.episode;
    }
    // The message belongs to the last row of the loop, the only one that fails.
    EXPECT_STREQ(kinofiles_last_error(), "getfiles: no files (empty array)");
    ASSERT_EQ(kinofiles_get_by_imdb("tt0944947", -1, -1), KINOFILES_OK);
    // 2147483904 is 2^31 + 256, just too large for a signed 32-bit integer. The search accepts it
    // in any row, so the order of the files does not matter here.
    bool above_31_bits = false;
    for (int i = 0; i < kinofiles_count(); i++)
        above_31_bits |= kinofiles_size(i) == 2147483904LL;
    EXPECT_TRUE(above_31_bits);
}

TEST_F(Corpus, UnknownTitleIsNotFound) {
    EXPECT_EQ(kinofiles_get_by_imdb("tt7654321", -1, -1), KINOFILES_ERR_NOT_FOUND);
    EXPECT_EQ(kinofiles_last_http_code(), 404);
    // A title that is not found is a plain no for this call, not an error code.
    EXPECT_EQ(kinofiles_is_playable("tt7654321"), 0);
}

TEST_F(Corpus, LookupByKeysIsRefusedByTheGetOnlyServer) {
    const char *keys[] = {"k1", "k2"};
    // A 405 is an answer from the server, so the result is an HTTP error and not a transport
    // failure, and the status can still be read afterwards.
    EXPECT_EQ(kinofiles_get_by_keys(keys, 2), KINOFILES_ERR_HTTP);
    EXPECT_EQ(kinofiles_last_http_code(), 405);
}

TEST_F(Corpus, PlaylistsOfEveryKind) {
    // A null list_ids skips the id check for that kind, because its row 2 is not compared.
    struct Case {
        const char *type;
        const char *first_name;
        int first_ids;
        const char *list_ids;  // the ids of the row stored as a plain list
    } cases[] = {
        {"Movies", "Prison Dramas", 3, "tt0068646,tt0071562,tt0099674"},
        {"Series", "HBO Essentials", 5, "tt0903747,tt3032476,tt0944947"},
        {"Production", "A24", 4, nullptr},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(kinofiles_get_playlists("u1001", 0, c.type), KINOFILES_OK)
            << c.type << ": " << kinofiles_last_error();
        ASSERT_EQ(kinofiles_playlist_count(), 3) << c.type;
        EXPECT_STREQ(kinofiles_playlist_name(0), c.first_name) << c.type;
        EXPECT_EQ(kinofiles_playlist_imdb_count(0), c.first_ids) << c.type;
        // Row 2 has no name but still counts as a playlist, and its ids can be read as one
        // comma-separated string.
        EXPECT_EQ(kinofiles_playlist_name(2), nullptr) << c.type;
        if (c.list_ids) {
            EXPECT_STREQ(kinofiles_playlist_imdbids(2), c.list_ids) << c.type;
        }
    }
    // The getters take only an index and read the latest lookup. The loop ended on Production, so
    // Movies has to be loaded again.
    ASSERT_EQ(kinofiles_get_playlists("u1001", 0, "Movies"), KINOFILES_OK);
    EXPECT_STREQ(kinofiles_playlist_imdb(1, 3), "tt4154796");
    EXPECT_STREQ(kinofiles_playlist_origin(0), "US");
    // The user does not appear in the request: the prefix names only the kind of playlist.
    EXPECT_STREQ(kinofiles_fake_last_url(),
                 "GET " KINOFILES_DEFAULT_BASE_URL "/api/KeyValue/StartsWith?k=ORB_MoviesPlaylist");
}

TEST_F(Corpus, WatchProgressOfOneUserAndTitle) {
    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0944947"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_progress_count(), 3);  // the other titles' rows are not listed
    EXPECT_EQ(kinofiles_progress_season(1), 1);
    EXPECT_EQ(kinofiles_progress_episode(1), 2);
    EXPECT_DOUBLE_EQ(kinofiles_progress_value(1), 0.25);
    EXPECT_EQ(kinofiles_progress_size(1), 2012958720LL);

    // A movie's progress has no season, which is reported as -1, the same as in the file getters.
    ASSERT_EQ(kinofiles_get_progress("u1001", 1, "tt4154796"), KINOFILES_OK);
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_EQ(kinofiles_progress_season(0), -1);
    // The comparison allows a few units in the last place of a double. A value that passed through
    // a float would be too far off.
    EXPECT_DOUBLE_EQ(kinofiles_progress_value(0), 0.94218375989688818);

    // No matching row is a success with an empty table, unlike the file lookup, where an empty
    // answer is an error and the old table stays.
    ASSERT_EQ(kinofiles_get_progress("u2", 0, "tt0944947"), KINOFILES_OK);
    EXPECT_EQ(kinofiles_progress_count(), 0);
}

TEST_F(Corpus, SubtitlesOfAnEpisodeWithTheirParents) {
    ASSERT_EQ(kinofiles_get_external_subtitles("tt0944947", 1, 1), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_sub_count(), 3);
    int children = 0;
    for (int i = 0; i < kinofiles_sub_count(); i++) {
        // A subtitle's id is the stable hash of its key, so it can be recomputed and compared for
        // each row.
        EXPECT_EQ(kinofiles_sub_id(i), kinofiles_stable_hash(kinofiles_sub_key(i))) << i;
        if (kinofiles_sub_is_child(i) == 1) {
            children++;
            const long long parent = kinofiles_sub_parent_id(i);
            bool found = false;
            // A child names its parent by id, not by index, so the whole table is searched.
            // Excluding row i keeps a child from passing as its own parent.
            for (int j = 0; j < kinofiles_sub_count(); j++)
                found |= j != i && kinofiles_sub_id(j) == parent;
            EXPECT_TRUE(found) << i;
        }
    }
    // Without this count the loop would also pass if no row were marked as a child.
    EXPECT_EQ(children, 1);

    ASSERT_EQ(kinofiles_get_external_subtitles("tt0111161", -1, -1), KINOFILES_OK);
    EXPECT_EQ(kinofiles_sub_count(), 3);
}

TEST_F(Corpus, SessionIndexOfOneUserAndOfAll) {
    ASSERT_EQ(kinofiles_get_session_index("u1001"), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_sessionix_count(), 3);
    EXPECT_STREQ(kinofiles_sessionix_user(0), "u1001");
    EXPECT_STREQ(kinofiles_sessionix_imdb(0), "tt0944947");
    EXPECT_EQ(kinofiles_sessionix_season(0), 1);
    EXPECT_EQ(kinofiles_sessionix_size(0), 2113926144LL);
    EXPECT_STREQ(kinofiles_sessionix_sessionkey(0), "a3f1c9e27b5d4086");

    // A null user lifts the filter: 5 rows instead of the 3 of u1001.
    ASSERT_EQ(kinofiles_get_session_index(nullptr), KINOFILES_OK);
    ASSERT_EQ(kinofiles_sessionix_count(), 5);
    EXPECT_EQ(kinofiles_sessionix_sessionkey(4), nullptr);  // seven key parts, no session key
}

TEST_F(Corpus, StorageAccounts) {
    ASSERT_EQ(kinofiles_get_storages(), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_storage_count(), 3);
    EXPECT_STREQ(kinofiles_storage_email(0), "media01@kinofiles.example");
    EXPECT_EQ(kinofiles_storage_total(0), 1099511627776LL);
    EXPECT_EQ(kinofiles_storage_used(0), 687194767360LL);
    // The remaining space is not total minus used. 1024 GiB less 640 GiB would be 384 GiB, while
    // the account holds 382 GiB here.
    EXPECT_EQ(kinofiles_storage_remaining(0), 410169376768LL);
    EXPECT_STREQ(kinofiles_storage_state(0), "normal");
    EXPECT_STREQ(kinofiles_storage_state(1), "nearing");
    EXPECT_STREQ(kinofiles_storage_email(2), "archive@kinofiles.example");
    EXPECT_EQ(kinofiles_storage_total(2), 0);  // no quota
    EXPECT_EQ(kinofiles_storage_state(2), nullptr);
    EXPECT_EQ(kinofiles_fake_calls(), 2);  // GetAuth, then the rows
}

TEST_F(Corpus, PlaybackSessions) {
    // The ids go in as one comma-separated string. Two are asked for and four rows come back,
    // because the offline route answers this path with a fixed fixture.
    ASSERT_EQ(kinofiles_get_playback_sessions("a3f1c9e27b5d4086,5d0e8b4c1f7a2936"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_session_count(), 4);
    EXPECT_STREQ(kinofiles_session_id(1), "5d0e8b4c1f7a2936");
    EXPECT_STREQ(kinofiles_session_created(0), "2024-11-30T20:41:07Z");
    EXPECT_EQ(kinofiles_session_bit(1, 5), 1);
    EXPECT_EQ(kinofiles_session_bit(1, 6), 0);
    // A bit has three answers: 1 when set, 0 when clear, and -1 for bit 24, which the row cannot
    // answer for.
    EXPECT_EQ(kinofiles_session_bit(1, 24), -1);
    EXPECT_STREQ(kinofiles_fake_last_url(),
                 "POST " KINOFILES_DEFAULT_BASE_URL "/api/AAA/GetPlaybackSessions");
}

TEST_F(Corpus, WritesNeverSucceedOffline) {
    // Writes are armed so that the call really goes out; the failure count of 1 below shows that
    // the refusal came from the backend.
    ASSERT_EQ(kinofiles_arm_writes(1), KINOFILES_OK);
    EXPECT_EQ(kinofiles_save_progress("u1001", 0, "tt0944947", 1, 2, 2012958720LL, 600, 3600),
              KINOFILES_ERR_TRANSPORT);
    EXPECT_EQ(kinofiles_fake_fail_count(), 1);
    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0944947"), KINOFILES_OK);
    // Row 1 is the same season 1, episode 2 that the write named. 600 of 3600 is about 0.167, so a
    // stored write would not leave 0.25 here.
    EXPECT_DOUBLE_EQ(kinofiles_progress_value(1), 0.25);  // nothing was written
}

TEST_F(Corpus, FailureModesThroughTheGetters) {
    // Modes 5 and 6 both answer with status 200 but end differently: no body at all is an empty
    // result, while the text null is valid JSON of the wrong kind and counts as a parse error.
    struct Case {
        int mode;
        int rc;
    } cases[] = {
        {1, KINOFILES_ERR_TRANSPORT}, {2, KINOFILES_ERR_HTTP},  {3, KINOFILES_ERR_NOT_FOUND},
        {4, KINOFILES_ERR_PARSE},     {5, KINOFILES_ERR_EMPTY}, {6, KINOFILES_ERR_PARSE},
    };
    for (const Case &c : cases) {
        // A cached answer would be returned without a request, and the mode would then not be
        // tested.
        kinofiles_cache_clear();
        ASSERT_EQ(kinofiles_fake_mode(c.mode), KINOFILES_OK);
        EXPECT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), c.rc) << "mode " << c.mode;
        // No lookup has succeeded in this test, so there is no earlier table to keep and the count
        // is 0.
        EXPECT_EQ(kinofiles_count(), 0) << "mode " << c.mode;
    }
}

}  // namespace
