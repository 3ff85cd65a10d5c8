// The library over libcurl against the substitute back end: every getter and write on a
// real HTTP exchange, the failures a network adds (an answer over the bound, a connection
// closed mid-body, nobody listening), and the back end's own behaviour.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "kinofiles_http.h"
#include "test_transport.h"

namespace {

// One back end process serves every test of the suite: SetUpTestSuite starts it, and SetUp resets
// it, clears the library and points the library at it over libcurl. A test then calls the library
// and compares result code, error text, HTTP status and cached rows with what the back end's
// corpus holds. Some tests steer the answers through control(), or go round the library with
// e2e::get to see what the back end itself received. Tests must not rely on state left by an
// earlier one.
class OverHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        backend_ = new e2e::Backend;
        // The outcome is kept as text and checked in SetUp, so if the process did not come up,
        // each test stops with that message before its body runs.
        backend_error_ = backend_->start();
    }
    static void TearDownTestSuite() {
        // Members go in reverse order of declaration: the child is stopped first (SIGTERM, then
        // SIGKILL after about two seconds), and only then is the scratch directory with its log
        // removed.
        delete backend_;
        backend_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(backend_error_, "") << backend_error_;
        // The process outlives the test, so rows saved or a status set through control() would
        // otherwise reach the next test.
        ASSERT_EQ(backend_->reset(), 200);
        kftest::reset_library();
        ASSERT_EQ(kinofiles_use_curl(), KINOFILES_OK);
        // Set anew for each test, after the library reset, because
        // NobodyListeningIsATransportFailure points the host at a closed port.
        kinofiles_set_host(backend_->base().c_str());
    }
    void TearDown() override { kftest::reset_library(); }

    // How many times the back end has logged a request line for `target`, waiting up to a
    // second for `want` of them (a line is written once its answer is out).
    static size_t logged(const std::string &target, size_t want) {
        // The closing quote and the blank make the whole target match: a search for /a finds "GET
        // /a" but not "GET /a?x=1".
        const std::string needle = "\"GET " + target + "\" ";
        size_t n = 0;
        // When the second runs out, the last count is returned, so a shortfall shows up as a
        // failed comparison in the caller and not as a hang.
        for (const long long until = e2e::now_ms() + 1000; e2e::now_ms() < until;
             e2e::sleep_ms(10)) {
            const std::string log = backend_->log();
            // The log is read from its start in each round, so the count must start again too;
            // otherwise lines found earlier would be counted twice.
            n = 0;
            for (size_t at = 0; (at = log.find(needle, at)) != std::string::npos; at++)
                n++;
            if (n >= want) break;
        }
        return n;
    }

    static e2e::Backend *backend_;
    static std::string backend_error_;
};
e2e::Backend *OverHttp::backend_ = nullptr;
std::string OverHttp::backend_error_;

// ---- files ---------------------------------------------------------------------------------

TEST_F(OverHttp, FilesByImdbId) {
    // A season or episode of -1 asks for no such filter, and the checks below then skip that
    // field. A null first_filename means the name is not compared.
    const struct {
        const char *imdb;
        int season, episode;
        int rc;
        long http;
        int count;
        const char *first_filename;
        const char *message;
    } cases[] = {
        {"tt0111161", -1, -1, KINOFILES_OK, 200, 1,
         "The.Shawshank.Redemption.1994.1080p.BluRay.x264.DTS-HD.MA.5.1-AMIABLE.mkv", ""},
        {"tt4154796", -1, -1, KINOFILES_OK, 200, 4, nullptr, ""},
        {"tt0944947", -1, -1, KINOFILES_OK, 200, 7, nullptr, ""},
        {"tt0944947", 1, 1, KINOFILES_OK, 200, 2, nullptr, ""},
        {"TT0944947", 2, -1, KINOFILES_OK, 200, 2, nullptr, ""},
        {"tt0944947", 99, -1, KINOFILES_ERR_EMPTY, 200, 0, nullptr,
         "getfiles: no files (empty array)"},
        {"tt1234567", -1, -1, KINOFILES_ERR_NOT_FOUND, 404, 0, nullptr,
         "no files for this id (HTTP 404)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.imdb) + " " + std::to_string(c.season) + " " +
                     std::to_string(c.episode));
        EXPECT_EQ(kinofiles_get_by_imdb(c.imdb, c.season, c.episode), c.rc);
        EXPECT_STREQ(kinofiles_last_error(), c.message);
        EXPECT_EQ(kinofiles_last_http_code(), c.http);
        // The count column is not compared for failing rows: a failed call leaves the previous
        // table in place, as FilesByKeys shows with two rows still there after a 404.
        if (c.rc != KINOFILES_OK) continue;
        ASSERT_EQ(kinofiles_count(), c.count);
        if (c.first_filename) {
            EXPECT_STREQ(kinofiles_filename(0), c.first_filename);
        }
        for (int i = 0; i < c.count; i++) {
            // Compared without regard to case because one row asks for "TT0944947" in capitals and
            // must still find the title.
            EXPECT_EQ(strcasecmp(kinofiles_imdb(i), c.imdb), 0) << kinofiles_imdb(i);
            if (c.season >= 0) {
                EXPECT_EQ(kinofiles_season(i), c.season);
            }
            if (c.episode >= 0) {
                EXPECT_EQ(kinofiles_episode(i), c.episode);
            }
        }
    }
    // Every field of a record survives the trip.
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    // The size is above 2^32 (4294967296), so a value cut to 32 bits anywhere between the JSON and
    // the getter would fail here.
    EXPECT_EQ(kinofiles_size(0), 14173392871LL);
    EXPECT_EQ(kinofiles_duration_seconds(0), 8520);
    EXPECT_STREQ(kinofiles_subtitle_languages(0), "en,ru,es,fr");
    EXPECT_EQ(kinofiles_audio_channels(0), 6);
    EXPECT_EQ(kinofiles_video_width(0), 1920);
    ASSERT_EQ(kinofiles_entry_count(0), 3);
    EXPECT_EQ(kinofiles_entry_is_active(0, 1), 0);
    EXPECT_EQ(kinofiles_entry_content_source(0, 2), 3);
    EXPECT_EQ(kinofiles_is_playable("tt0111161"), 1);
}

TEST_F(OverHttp, FilesByKeys) {
    ASSERT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_OK);
    ASSERT_EQ(kinofiles_count(), 4);
    // Copied into strings because the next call replaces the table these keys were read from,
    // while the keys are also its arguments and the expected values afterwards.
    const std::string k3 = kinofiles_key(3), k0 = kinofiles_key(0);
    // Keys of rows 3 and 0 stand around an unknown one. The answer must hold two rows in the order
    // asked for, not in table order, and the missing key must not turn the call into a failure.
    const char *keys[] = {k3.c_str(), "no-such-key", k0.c_str()};
    EXPECT_EQ(kinofiles_get_by_keys(keys, 3), KINOFILES_OK);
    EXPECT_STREQ(kinofiles_last_error(), "");
    ASSERT_EQ(kinofiles_count(), 2);
    EXPECT_EQ(kinofiles_key(0), k3);
    EXPECT_EQ(kinofiles_key(1), k0);

    const char *unknown[] = {"nothing", "here"};
    // Only when none of the keys is known does the call fail, and the two rows of the call before
    // stay readable.
    EXPECT_EQ(kinofiles_get_by_keys(unknown, 2), KINOFILES_ERR_NOT_FOUND);
    EXPECT_STREQ(kinofiles_last_error(), "no files for these keys (HTTP 404)");
    EXPECT_EQ(kinofiles_count(), 2);
}

// ---- key-value rows, playback sessions and writes -----------------------------------------

std::string base64(const std::string &in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // The last group may hold one or two bytes. The missing ones enter v as zero bits, so the
        // shifts below stay the same for each group.
        const size_t n = std::min<size_t>(3, in.size() - i);
        unsigned v = 0;
        for (size_t k = 0; k < 3; k++)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
        // n bytes fill n + 1 characters and the rest is padding. For the single byte "0" (0x30), n
        // is 1 and v is 0x300000: the first six bits give 12, 'M', the next give 0, 'A', and k = 2
        // and 3 give '=', so the result is "MA==".
        for (size_t k = 0; k < 4; k++)
            out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

TEST_F(OverHttp, KeyValueAndSessionGettersReadTheStore) {
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_playlist_count(), 3);
    EXPECT_STREQ(kinofiles_playlist_name(0), "Prison Dramas");
    EXPECT_EQ(kinofiles_playlist_imdb_count(1), 4);
    EXPECT_STREQ(kinofiles_playlist_imdb(1, 3), "tt4154796");

    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0944947"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_progress_count(), 3);
    // An exact comparison is sound here, since 0.25 has an exact binary form.
    EXPECT_EQ(kinofiles_progress_value(1), 0.25);
    EXPECT_EQ(kinofiles_progress_season(2), 2);
    EXPECT_EQ(kinofiles_progress_size(2), 2064646144LL);

    ASSERT_EQ(kinofiles_get_external_subtitles("tt0944947", 1, 1), KINOFILES_OK)
        << kinofiles_last_error();
    EXPECT_EQ(kinofiles_sub_count(), 3);

    // The index lists one user's rows only: the store holds rows of u1001 and u1002.
    ASSERT_EQ(kinofiles_get_session_index("u1002"), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_sessionix_count(), 2);
    EXPECT_STREQ(kinofiles_sessionix_sessionkey(0), "e19b7d3c5a0f2e64");

    // GetAuth, then the drive rows: ORB_ONEDRIVESITEMS rows are another family.
    ASSERT_EQ(kinofiles_get_storages(), KINOFILES_OK) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_storage_count(), 3);
    EXPECT_STREQ(kinofiles_storage_email(0), "media01@kinofiles.example");
    EXPECT_EQ(kinofiles_storage_total(0), 1099511627776LL);
    EXPECT_STREQ(kinofiles_storage_state(1), "nearing");
    EXPECT_EQ(kinofiles_playlist_count(), 0);  // one cache for the five families

    ASSERT_EQ(kinofiles_get_playback_sessions("a3f1c9e27b5d4086,5d0e8b4c1f7a2936"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_session_count(), 2);
    EXPECT_STREQ(kinofiles_session_id(1), "5d0e8b4c1f7a2936");
    // Neighbouring bits with different values: an index off by one in either direction would fail
    // one of the two checks.
    EXPECT_EQ(kinofiles_session_bit(1, 5), 1);
    EXPECT_EQ(kinofiles_session_bit(1, 6), 0);
    EXPECT_EQ(kinofiles_storage_count(), 3);  // sessions are a family of their own
}

TEST_F(OverHttp, ASavedPositionIsReadBackOnceTheCacheIsInvalidated) {
    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0111161"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_EQ(kinofiles_progress_value(0), 0.41866197183098591);

    // Writes start out disarmed after the library reset; without this call both saves would return
    // KINOFILES_ERR_NOT_ARMED.
    ASSERT_EQ(kinofiles_arm_writes(1), KINOFILES_OK);
    // The same key again (the row is replaced) and a second file of the same title.
    EXPECT_EQ(kinofiles_save_progress("u1001", 0, "tt0111161", -1, -1, 14173392871LL, 30, 120),
              KINOFILES_OK)
        << kinofiles_last_error();
    // The file size is part of the row's key: 777 differs from the stored size, so this adds a
    // row, while the save above replaced one. The positions become fractions, 30 / 120 = 0.25 and
    // 100 / 300 = 1/3.
    EXPECT_EQ(kinofiles_save_progress("u1001", 0, "tt0111161", -1, -1, 777, 100, 300), KINOFILES_OK)
        << kinofiles_last_error();
    EXPECT_EQ(kinofiles_last_http_code(), 200);

    // A write does not touch the cached rows.
    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0111161"), KINOFILES_OK);
    EXPECT_EQ(kinofiles_progress_count(), 1);
    EXPECT_EQ(kinofiles_progress_value(0), 0.41866197183098591);

    // Without this the next getter would answer from the cache again and show neither write.
    ASSERT_EQ(kinofiles_cache_invalidate("kv", nullptr), KINOFILES_OK);
    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0111161"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_progress_count(), 2);
    double saved = -1, second = -1;
    // Rows are told apart by size, so their order does not matter. A row that is missing leaves
    // its variable at -1 and fails the comparison after the loop.
    for (int i = 0; i < 2; i++) {
        if (kinofiles_progress_size(i) == 14173392871LL) saved = kinofiles_progress_value(i);
        if (kinofiles_progress_size(i) == 777) second = kinofiles_progress_value(i);
        EXPECT_EQ(kinofiles_progress_season(i), -1);
    }
    EXPECT_EQ(saved, 0.25);
    EXPECT_DOUBLE_EQ(second, 1.0 / 3.0);
}

TEST_F(OverHttp, AnUpdatedSessionIsReadBack) {
    ASSERT_EQ(kinofiles_get_playback_sessions("a3f1c9e27b5d4086"), KINOFILES_OK)
        << kinofiles_last_error();
    EXPECT_STREQ(kinofiles_session_value(0), "111111111111111111111111");

    ASSERT_EQ(kinofiles_arm_writes(1), KINOFILES_OK);
    // Differs from the stored value, which is all ones, in every place but the last, so a read
    // from the old row cannot pass.
    const std::string value = "000000000000000000000001";
    EXPECT_EQ(kinofiles_update_playback_session("a3f1c9e27b5d4086", base64(value).c_str(), "12.5",
                                                "3600"),
              KINOFILES_OK)
        << kinofiles_last_error();

    // Sessions are cached apart from the key-value rows, hence their own name here and not "kv".
    ASSERT_EQ(kinofiles_cache_invalidate("sessions", nullptr), KINOFILES_OK);
    ASSERT_EQ(kinofiles_get_playback_sessions("a3f1c9e27b5d4086"), KINOFILES_OK)
        << kinofiles_last_error();
    ASSERT_EQ(kinofiles_session_count(), 1);
    EXPECT_EQ(kinofiles_session_value(0), value);
    // Bit i is the character at position i from the left. The only one stands at the end, so bit 0
    // is 0 and bit 23 is 1; counting from the right would swap them.
    EXPECT_EQ(kinofiles_session_bit(0, 0), 0);
    EXPECT_EQ(kinofiles_session_bit(0, 23), 1);
    EXPECT_STREQ(kinofiles_session_created(0), "2024-11-30T20:41:07Z");

    // Content that is not base64 is refused by the back end, and the row stays.
    EXPECT_EQ(
        kinofiles_update_playback_session("a3f1c9e27b5d4086", "not base64!", nullptr, nullptr),
        KINOFILES_ERR_HTTP);
    EXPECT_STREQ(kinofiles_last_error(), "HTTP 400");
}

TEST_F(OverHttp, AQueuedMagnetIsListedAndDisarmedWritesSendNothing) {
    // Holds quotes, blanks and ampersands on purpose: the text must come back unchanged from the
    // back end's list, which fails if it is not escaped on the way.
    const std::string magnet =
        "magnet:?xt=urn:btih:c9e15763f722f23e98a29decdfae341b98d53056"
        "&dn=Some \"quoted\" name";
    EXPECT_EQ(kinofiles_download_magnet("u1001", magnet.c_str(), "b!kF3x", nullptr, "mkv", nullptr),
              KINOFILES_ERR_NOT_ARMED);
    EXPECT_EQ(kinofiles_save_progress("u1001", 0, "tt0111161", -1, -1, 1, 1, 2),
              KINOFILES_ERR_NOT_ARMED);
    // Asked of the back end directly, not through the library, so the empty list shows that the
    // refused magnet was never sent.
    EXPECT_EQ(e2e::get(backend_->url("/_backend/magnets")).body, "[]");

    ASSERT_EQ(kinofiles_arm_writes(1), KINOFILES_OK);
    EXPECT_EQ(kinofiles_download_magnet("u1001", magnet.c_str(), "b!kF3x", nullptr, "mkv", nullptr),
              KINOFILES_OK)
        << kinofiles_last_error();
    EXPECT_EQ(kinofiles_download_magnet("u1002", nullptr, nullptr, "d1", nullptr, "tkey-1"),
              KINOFILES_OK)
        << kinofiles_last_error();

    const e2e::Seen listed = e2e::get(backend_->url("/_backend/magnets"));
    ASSERT_EQ(listed.code, 200);
    // The doc owns all values read below; the yyjson_val pointers are valid only while it lives.
    kinofiles_doc_ptr doc(kinofiles_parse(
        reinterpret_cast<const unsigned char *>(listed.body.data()), listed.body.size()));
    ASSERT_TRUE(doc) << listed.body;
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    ASSERT_EQ(yyjson_arr_size(root), 2u) << listed.body;
    yyjson_val *first = yyjson_arr_get(root, 0);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(first, "userId")), "u1001");
    EXPECT_EQ(yyjson_get_str(yyjson_obj_get(first, "magnet")), magnet);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(first, "storageId")), "b!kF3x");
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(first, "extension")), "mkv");
    // An argument passed as null must leave its key out altogether. A key sent with a JSON null
    // would give a non-null value here and fail.
    EXPECT_EQ(yyjson_obj_get(first, "downloaderId"), nullptr);
    yyjson_val *second = yyjson_arr_get(root, 1);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(second, "tkey")), "tkey-1");
    EXPECT_EQ(yyjson_obj_get(second, "magnet"), nullptr);

    // A back end that refuses the write: its status is the write's failure.
    ASSERT_EQ(backend_->control("{\"status\":500,\"path\":\"DownloadMagnet\"}"), 200);
    EXPECT_EQ(
        kinofiles_download_magnet("u1001", magnet.c_str(), nullptr, nullptr, nullptr, nullptr),
        KINOFILES_ERR_HTTP);
    EXPECT_STREQ(kinofiles_last_error(), "HTTP 500");
}

// ---- failures that only a network brings ---------------------------------------------------

TEST_F(OverHttp, AnAnswerOverTheBoundFailsAndKeepsThePreviousTable) {
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);

    // One byte more than 32 * 1024 * 1024 = 33554432. Together with the exact size further down,
    // this pins the bound from both sides.
    ASSERT_EQ(backend_->control("{\"oversize_bytes\":33554433,\"path\":\"getfiles\"}"), 200);
    EXPECT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_ERR_TRANSPORT);
    EXPECT_STREQ(kinofiles_last_error(), "transport: body exceeds 32 MB bound");
    ASSERT_EQ(kinofiles_count(), 1);
    EXPECT_STREQ(kinofiles_imdb(0), "tt0111161");

    // A body of exactly the bound arrives whole: an empty array padded with blanks.
    ASSERT_EQ(backend_->control("{\"oversize_bytes\":33554432,\"path\":\"getfiles\"}"), 200);
    // KINOFILES_ERR_EMPTY and not a transport error shows that the whole body was accepted and
    // parsed. An empty answer keeps the earlier table as well.
    EXPECT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_ERR_EMPTY);
    EXPECT_STREQ(kinofiles_last_error(), "getfiles: no files (empty array)");
    EXPECT_EQ(kinofiles_count(), 1);
}

TEST_F(OverHttp, AConnectionClosedMidBodyIsATransportFailure) {
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    ASSERT_EQ(backend_->control("{\"drop_after_bytes\":100,\"path\":\"getfiles\"}"), 200);
    EXPECT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_ERR_TRANSPORT);
    const std::string msg = kinofiles_last_error();
    // rfind with position 0 can match only at the start, so this is a prefix test. The number of
    // missing bytes lies between the two fixed parts of the text and is left open.
    EXPECT_EQ(msg.rfind("transport: transport: transfer closed with ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" bytes remaining to read"), std::string::npos) << msg;
    // The status line had arrived before the connection closed, so the code is 200 although the
    // call failed. Callers must go by the result code, not by the HTTP status alone.
    EXPECT_EQ(kinofiles_last_http_code(), 200);
    ASSERT_EQ(kinofiles_count(), 1);
    EXPECT_STREQ(kinofiles_imdb(0), "tt0111161");
}

TEST_F(OverHttp, NobodyListeningIsATransportFailure) {
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    // free_port() closes its socket before it returns, so the connection is refused at once
    // instead of running into a timeout.
    const std::string closed = "http://127.0.0.1:" + std::to_string(e2e::free_port());
    kinofiles_set_host(closed.c_str());
    EXPECT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_ERR_TRANSPORT);
    const std::string msg = kinofiles_last_error();
    EXPECT_EQ(msg.rfind("transport: transport: Failed to connect to 127.0.0.1 port ", 0), 0u)
        << msg;
    EXPECT_NE(msg.find("Couldn't connect to server"), std::string::npos) << msg;
    // No answer came at all, so the status is 0 and not the 200 of the successful call before.
    EXPECT_EQ(kinofiles_last_http_code(), 0);
    EXPECT_EQ(kinofiles_count(), 1);
}

TEST_F(OverHttp, AStatusTheBackEndIsToldToAnswerIsMapped) {
    ASSERT_EQ(kinofiles_get_by_imdb("tt0111161", -1, -1), KINOFILES_OK);
    ASSERT_EQ(backend_->control("{\"status\":503}"), 200);
    EXPECT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_ERR_HTTP);
    EXPECT_STREQ(kinofiles_last_error(), "HTTP 503");
    EXPECT_EQ(kinofiles_last_http_code(), 503);
    EXPECT_EQ(kinofiles_count(), 1);
}

// ---- the back end itself -------------------------------------------------------------------

TEST_F(OverHttp, BackEndLogsEachRequestAddsLatencyAndListensOnlyOn127001) {
    // The extra parameter gives these requests a target of their own, so other GetAuth requests,
    // such as the one below, are not counted.
    const std::string probe = "/api/APIFunction?name=GetAuth&probe=log";
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(e2e::get(backend_->url(probe)).code, 200);
    // This wait has to come before the log is read below, because a line may be written only after
    // the client has its answer.
    EXPECT_EQ(logged(probe, 3), 3u);
    const std::string log = backend_->log();
    EXPECT_NE(log.find("\"GET " + probe + "\" 200 "), std::string::npos) << log;

    ASSERT_EQ(backend_->control("{\"latency_ms\":300}"), 200);
    const long long t0 = e2e::now_ms();
    EXPECT_EQ(e2e::get(backend_->url("/api/APIFunction?name=GetAuth")).code, 200);
    // The limit is 10 ms under the latency asked for, to allow for a timer that ends slightly
    // early. There is no upper limit, as a busy machine may take longer.
    EXPECT_GE(e2e::now_ms() - t0, 290);

    // Bound to 127.0.0.1 alone: another loopback address finds nobody on that port.
    std::string other = backend_->base();
    other.replace(0, strlen("http://127.0.0.1"), "http://127.0.0.2");
    const e2e::Seen s = e2e::get(other + "/_backend/health");
    EXPECT_NE(s.rc, 0);
    EXPECT_NE(s.err.find("Couldn't connect"), std::string::npos) << s.err;
}

TEST_F(OverHttp, BackEndRefusesAGetOfPlaybackSessions) {
    const e2e::Seen s = e2e::get(backend_->url("/api/AAA/GetPlaybackSessions"));
    // To the transport any complete answer is a success, so rc is 0 and the refusal shows only in
    // the status.
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.code, 405);
    ASSERT_NE(s.header("Allow"), nullptr);
    EXPECT_STREQ(s.header("Allow"), "POST");
}

}  // namespace
