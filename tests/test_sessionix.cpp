// Playback-session index: the request with and without a user, the rows kept
// (only those of the user asked for), the fields, refused prefixes and the cache.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "kv_rows.h"

using kvtest::kv_url;
using kvtest::row;

namespace {

// Loads session rows through kinofiles_get_session_index and reads them back by position with the
// kinofiles_sessionix accessors. The fixture hands over the same four rows for three users, and a
// test then asks for everyone or for one user, which shows what is filtered locally. Request
// counts tell a cache hit from a new request. A successful load replaces the table, while the
// failures tested here leave the earlier one readable.
class SessionIndex : public kvtest::KvTest {
  protected:
    // The two u1 rows are separated by one of u12, so a filter has to skip a row in the middle and
    // close the gap. The last row has letters where numbers belong.
    void answer_three_users() {
        answer({
            row("QUORVEL_PlaybackSession_u1_0_tt0944947_1_2_2012958720_5d0e8b4c1f7a2936", "t1"),
            row("QUORVEL_PlaybackSession_u12_1_tt1_-1_-1_7_aaaa", "t2"),
            row("QUORVEL_PlaybackSession_u1_2_tt0111161_-1_-1_14173392871", "t3"),
            row("QUORVEL_PlaybackSession_u2_x_tt2_s_e_big_k", "t4"),
        });
    }
};

TEST_F(SessionIndex, WithoutUserListsEveryRow) {
    answer_three_users();
    // Null asks for the bare prefix, and the kind recorded for the cache is that prefix behind
    // "sessix|".
    ASSERT_EQ(kinofiles_get_session_index(nullptr), 0);
    EXPECT_EQ(t.last().url, kv_url("QUORVEL_PlaybackSession"));
    EXPECT_STREQ(g_sf.kv.kind, "sessix|QUORVEL_PlaybackSession");
    ASSERT_EQ(kinofiles_sessionix_count(), 4);

    // "" shares the kind of NULL: answered from the cache.
    ASSERT_EQ(kinofiles_get_session_index(""), 0);
    EXPECT_EQ(t.calls(), 1u);

    struct Expect {
        const char *user;
        int profile;
        const char *imdb;
        int season;
        int episode;
        long long size;
        const char *sessionkey;
    } want[] = {
        {"u1", 0, "tt0944947", 1, 2, 2012958720, "5d0e8b4c1f7a2936"},
        {"u12", 1, "tt1", -1, -1, 7, "aaaa"},
        {"u1", 2, "tt0111161", -1, -1, 14173392871, nullptr},  // seven parts: no session key
        {"u2", 0, "tt2", 0, 0, 0, "k"},                        // parts that are not numbers
    };
    // Rows keep the order of the answer, so position i can be compared with the table directly.
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_NE(kinofiles_sessionix_key(i), nullptr);
        EXPECT_STREQ(kinofiles_sessionix_user(i), want[i].user);
        EXPECT_EQ(kinofiles_sessionix_profile(i), want[i].profile);
        EXPECT_STREQ(kinofiles_sessionix_imdb(i), want[i].imdb);
        EXPECT_EQ(kinofiles_sessionix_season(i), want[i].season);
        EXPECT_EQ(kinofiles_sessionix_episode(i), want[i].episode);
        EXPECT_EQ(kinofiles_sessionix_size(i), want[i].size);
        EXPECT_STREQ(kinofiles_sessionix_sessionkey(i), want[i].sessionkey);
    }
}

// Number parts beyond an int are read as 64 bits and cut to their low 32, on
// every target alike (a 32-bit long must not saturate them first); the size
// saturates at the bounds of a long long.
TEST_F(SessionIndex, NumberPartsOutOfRange) {
    struct Case {
        const char *part;
        // Expected profile, season and episode. 4294967301 is 2^32 + 5 and gives 5.
        // 9223372036854775808 first saturates to the largest long long, whose low 32 bits are all
        // ones, and so gives -1.
        int as_int;
        long long as_size;
    } cases[] = {
        {"2147483647", 2147483647, 2147483647LL},
        {"2147483648", -2147483647 - 1, 2147483648LL},
        {"-2147483648", -2147483647 - 1, -2147483648LL},
        {"-2147483649", 2147483647, -2147483649LL},
        {"4294967296", 0, 4294967296LL},
        {"4294967301", 5, 4294967301LL},
        {"-4294967295", 1, -4294967295LL},
        {"9223372036854775807", -1, 9223372036854775807LL},
        {"9223372036854775808", -1, 9223372036854775807LL},
        {"99999999999999999999", -1, 9223372036854775807LL},
        {"-9223372036854775809", 0, -9223372036854775807LL - 1},
        {"0000000000000000000002147483648", -2147483647 - 1, 2147483648LL},
        {"3000000000x", -1294967296, 3000000000LL},
    };
    std::vector<std::string> rows;
    // The same text goes into all four number fields, so one row checks the cut and the saturation
    // together.
    for (const Case &c : cases) {
        const std::string p = c.part;
        rows.push_back(
            row("QUORVEL_PlaybackSession_u1_" + p + "_tt1_" + p + "_" + p + "_" + p + "_k", "v"));
    }
    answer(rows);
    ASSERT_EQ(kinofiles_get_session_index(nullptr), 0);
    // Fatal, because the loop below uses the row number as an index into cases.
    ASSERT_EQ(kinofiles_sessionix_count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < kinofiles_sessionix_count(); i++) {
        SCOPED_TRACE(cases[i].part);
        EXPECT_EQ(kinofiles_sessionix_profile(i), cases[i].as_int);
        EXPECT_EQ(kinofiles_sessionix_season(i), cases[i].as_int);
        EXPECT_EQ(kinofiles_sessionix_episode(i), cases[i].as_int);
        EXPECT_EQ(kinofiles_sessionix_size(i), cases[i].as_size);
    }
}

// The back end matches a plain prefix; u1 does not list the rows of u12.
TEST_F(SessionIndex, UserListsOnlyThatUser) {
    answer_three_users();
    ASSERT_EQ(kinofiles_get_session_index("u1"), 0);
    // The user becomes part of the prefix sent, but the answer prepared above still holds all four
    // rows, so the two foreign ones must be dropped after the reply.
    EXPECT_EQ(t.last().url, kv_url("QUORVEL_PlaybackSession_u1"));
    ASSERT_EQ(kinofiles_sessionix_count(), 2);
    EXPECT_STREQ(kinofiles_sessionix_sessionkey(0), "5d0e8b4c1f7a2936");
    // Position 1 is the third row of the answer: rows kept are numbered without gaps.
    EXPECT_STREQ(kinofiles_sessionix_imdb(1), "tt0111161");
    ASSERT_EQ(kinofiles_get_session_index("u1"), 0);
    EXPECT_EQ(t.calls(), 1u);

    // Another user is another kind, so the u1 table cannot serve this call and is replaced.
    ASSERT_EQ(kinofiles_get_session_index("u12"), 0);
    ASSERT_EQ(kinofiles_sessionix_count(), 1);
    EXPECT_STREQ(kinofiles_sessionix_user(0), "u12");
}

// "u" is a prefix of each user in the answer but equals none of them. Rows that are all filtered
// out count as success with an empty table, whereas an answer of "[]" is KINOFILES_ERR_EMPTY.
TEST_F(SessionIndex, UserWithoutOwnRowsIsAnEmptySuccess) {
    answer_three_users();
    ASSERT_EQ(kinofiles_get_session_index("u"), 0);
    EXPECT_EQ(kinofiles_sessionix_count(), 0);
    EXPECT_STREQ(kinofiles_last_error(), "");
    ASSERT_EQ(kinofiles_get_session_index("u"), 0);  // never a hit
    EXPECT_EQ(t.calls(), 2u);
}

// Positions outside the table give null for text and 0 for numbers. A number part that cannot be
// read is 0 too, so a caller must compare the position with the count to tell them apart.
TEST_F(SessionIndex, NeutralValues) {
    auto neutral = [](int i) {
        EXPECT_EQ(kinofiles_sessionix_key(i), nullptr);
        EXPECT_EQ(kinofiles_sessionix_user(i), nullptr);
        EXPECT_EQ(kinofiles_sessionix_profile(i), 0);
        EXPECT_EQ(kinofiles_sessionix_imdb(i), nullptr);
        EXPECT_EQ(kinofiles_sessionix_season(i), 0);
        EXPECT_EQ(kinofiles_sessionix_episode(i), 0);
        EXPECT_EQ(kinofiles_sessionix_size(i), 0);
        EXPECT_EQ(kinofiles_sessionix_sessionkey(i), nullptr);
    };
    EXPECT_EQ(kinofiles_sessionix_count(), 0);
    neutral(0);
    answer_three_users();
    ASSERT_EQ(kinofiles_get_session_index(nullptr), 0);
    // -1 and 4 are the nearest positions outside the four rows.
    neutral(-1);
    neutral(4);
}

TEST_F(SessionIndex, OverlongPrefixIsRefused) {
    // "QUORVEL_PlaybackSession_" + user is 255 characters with a user of 231.
    const std::string fits(231, 'u');
    answer({row("QUORVEL_PlaybackSession_" + fits + "_0_tt1_1_1_5_k", "t")});
    ASSERT_EQ(kinofiles_get_session_index(fits.c_str()), 0);
    ASSERT_EQ(kinofiles_sessionix_count(), 1);
    ASSERT_EQ(kinofiles_get_session_index(fits.c_str()), 0);  // the whole kind is compared
    EXPECT_EQ(t.calls(), 1u);

    // 232 is the first length refused. The check comes before the request, so the call count stays
    // at 1 and the table loaded for the longest valid user remains.
    for (const std::string &over : {std::string(232, 'u'), std::string(100000, 'u')}) {
        EXPECT_EQ(kinofiles_get_session_index(over.c_str()), KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(),
                     "session index: user id makes a key prefix longer than 255 characters");
    }
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_EQ(kinofiles_sessionix_count(), 1);
}

// Neither an empty answer nor invalid JSON touches the four rows or the kind they belong to, which
// is why the later call without a user is still a hit.
TEST_F(SessionIndex, FailuresKeepTheTableHeld) {
    answer_three_users();
    ASSERT_EQ(kinofiles_get_session_index(nullptr), 0);
    t.reply(200, "[]");
    EXPECT_EQ(kinofiles_get_session_index("u9"), KINOFILES_ERR_EMPTY);
    t.reply(200, "not json");
    EXPECT_EQ(kinofiles_get_session_index("u9"), KINOFILES_ERR_PARSE);
    EXPECT_STREQ(kinofiles_last_error(), "keyvalue: invalid JSON");
    EXPECT_EQ(kinofiles_sessionix_count(), 4);
    kinofiles_set_io(nullptr);
    EXPECT_EQ(kinofiles_get_session_index(nullptr), 0);  // still fresh: a hit needs no transport
    // Once the rows have aged, the same call needs a request and fails without a transport; the
    // old rows can still be read.
    age_rows(1);
    EXPECT_EQ(kinofiles_get_session_index(nullptr), KINOFILES_ERR_NO_IO);
    EXPECT_EQ(kinofiles_sessionix_count(), 4);
}

// The counts and the missing session key at position 4 describe the corpus files, so a change to
// the session rows there needs a change here.
TEST_F(SessionIndex, CorpusRows) {
    ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), 0);
    kinofiles_use_fake();
    ASSERT_EQ(kinofiles_get_session_index(nullptr), 0);
    ASSERT_EQ(kinofiles_sessionix_count(), 5);
    EXPECT_EQ(kinofiles_sessionix_sessionkey(4), nullptr);
    ASSERT_EQ(kinofiles_get_session_index("u1002"), 0);
    EXPECT_EQ(kinofiles_sessionix_count(), 2);
}

}  // namespace
