// Watch progress: the request, the rows kept (only those of the exact title),
// the fields read from the key parts, refused prefixes and the cache.
#include <gtest/gtest.h>

#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "kv_rows.h"

using kvtest::kv_url;
using kvtest::row;
using kvtest::row_no_value;

namespace {

class Progress : public kvtest::KvTest {
  protected:
    // One saved position per value, episode i of title tt1, all of them read.
    void serve_positions(const std::vector<std::string> &values) {
        std::vector<std::string> rows;
        for (size_t i = 0; i < values.size(); i++)
            rows.push_back(row("ORB_Position_u1_0_tt1_1_" + std::to_string(i) + "_9", values[i]));
        answer(rows);
        ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
        ASSERT_EQ(kinofiles_progress_count(), static_cast<int>(values.size()));
    }
};

TEST_F(Progress, ImdbIdRequired) {
    for (const char *imdb : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(kinofiles_get_progress("u1", 0, imdb), KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(), "imdbId required");
    }
    EXPECT_EQ(t.calls(), 0u);
}

TEST_F(Progress, RequestPrefix) {
    struct Case {
        const char *user;
        int profile;
        const char *imdb;
        const char *encoded;
    } cases[] = {
        {"u1001", 0, "tt0111161", "ORB_Position_u1001_0_tt0111161"},
        {nullptr, 0, "tt0111161", "ORB_Position__0_tt0111161"},
        {"", -2, "tt1", "ORB_Position__-2_tt1"},
        {"a b/c", 3, "tt1", "ORB_Position_a%20b%2Fc_3_tt1"},
    };
    for (const Case &c : cases) {
        t.clear();
        answer({row("x", "1")});
        kinofiles_kv_free();
        ASSERT_EQ(kinofiles_get_progress(c.user, c.profile, c.imdb), 0);
        EXPECT_EQ(t.last().url, kv_url(c.encoded));
    }
}

// The back end matches a plain prefix; only rows of the title, user and
// profile asked for are listed.
TEST_F(Progress, RowsOfTheExactTitleOnly) {
    answer({
        row("ORB_Position_u1_0_tt1_1_2_2012958720", "0.25"),
        row("ORB_Position_u1_0_tt12_1_1_5", "0.5"),  // another title
        row("ORB_Position_u1_0_tt1_-1_-1_14173392871", "0.41866197183098591"),
        row("ORB_Position_u1_0_tt123_2_2_5", "0.5"),  // another title
        row("ORB_Position_u1_0_tt1_2_1_9", "watched"), row_no_value("ORB_Position_u1_0_tt1_3_3_7"),
        "{\"key\":\"ORB_Position_u1_0_tt1_no_parts\",\"value\":\"1e-1\"}",
        row("ORB_Position_u1_0_tt1", "1"),  // no part after the title
        "{\"value\":\"0.9\"}",              // no key at all
    });
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    struct Expect {
        const char *key;
        double value;
        int season;
        int episode;
        long long size;
    } want[] = {
        {"ORB_Position_u1_0_tt1_1_2_2012958720", 0.25, 1, 2, 2012958720},
        {"ORB_Position_u1_0_tt1_-1_-1_14173392871", 0.41866197183098591, -1, -1, 14173392871},
        {"ORB_Position_u1_0_tt1_2_1_9", 0.0, 2, 1, 9},
        {"ORB_Position_u1_0_tt1_3_3_7", 0.0, 3, 3, 7},
        {"ORB_Position_u1_0_tt1_no_parts", 0.1, 0, 0, 0},
    };
    ASSERT_EQ(kinofiles_progress_count(), 5);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(kinofiles_progress_key(i), want[i].key);
        EXPECT_DOUBLE_EQ(kinofiles_progress_value(i), want[i].value);
        EXPECT_EQ(kinofiles_progress_season(i), want[i].season);
        EXPECT_EQ(kinofiles_progress_episode(i), want[i].episode);
        EXPECT_EQ(kinofiles_progress_size(i), want[i].size);
        EXPECT_EQ(kinofiles_progress_updated(i), nullptr);
    }
}

TEST_F(Progress, UserAndProfileMustMatchToo) {
    answer({
        row("ORB_Position_u12_0_tt1_1_1_5", "0.5"),
        row("ORB_Position_u1_01_tt1_1_1_5", "0.5"),
        row("ORB_Position_u1_0_tt1_1_1_5", "0.75"),
    });
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_DOUBLE_EQ(kinofiles_progress_value(0), 0.75);
}

// Rows that all belong to other titles: a success with nothing listed, which
// is never answered from the cache.
TEST_F(Progress, NothingKeptIsAnEmptySuccess) {
    answer({row("ORB_Position_u1_0_tt12_1_1_5", "0.5")});
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    EXPECT_EQ(kinofiles_progress_count(), 0);
    EXPECT_STREQ(kinofiles_last_error(), "");
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    EXPECT_EQ(t.calls(), 2u);
}

// A saved position is the number strtod reads from the value, to the last
// bit: plain decimals of every length, and the forms only the C library
// reads (exponents, hex, signs, spaces, trailing text).
TEST_F(Progress, ValuesReadAsStrtodReadsThem) {
    std::vector<std::string> values = {"0",
                                       "-0",
                                       "-0.0",
                                       "5.",
                                       ".5",
                                       "007",
                                       "0.1",
                                       "0.3",
                                       "1",
                                       "-2.5",
                                       "",
                                       "-",
                                       ".",
                                       "-.",
                                       "+1",
                                       " 1",
                                       "1e3",
                                       "1.5e-2",
                                       "0x10",
                                       "1.5ab",
                                       "1..2",
                                       "inf",
                                       "nan",
                                       "12,5",
                                       "123456789012345",
                                       "1234567890123456",
                                       "0.000000000000001",
                                       "0.00000000000000123",
                                       "9007199254740993",
                                       "0.41866197183098591",
                                       "999999999999999.9",
                                       "4503599627370497.5",
                                       "1e400",
                                       "-1e400",
                                       "1e-400",
                                       "-1e-400",
                                       "4e-324",
                                       "2.5e-324",
                                       "2.4e-324",
                                       "1e-310",
                                       "1.7976931348623157e308",
                                       "1.7976931348623159e308",
                                       "0.0000001e315",
                                       "123456789e-330",
                                       "0e999999999999",
                                       "0x1p-1080",
                                       "0x1p2000",
                                       "0x.8",
                                       "0x",
                                       "0x.",
                                       "0xp1",
                                       "0x1p",
                                       "1e",
                                       "1e+",
                                       "+-1",
                                       "-+1",
                                       "--1",
                                       "\n -7",
                                       "infinity",
                                       "-INF",
                                       "nan(123)"};
    uint64_t r = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200; i++) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        std::string digits = std::to_string(r >> 11);
        digits.resize(1 + (r >> 3) % digits.size());
        const size_t point = (r >> 7) % (digits.size() + 1);
        values.push_back(((r & 1) ? "-" : "") + digits.substr(0, point) + "." +
                         digits.substr(point));
    }
    ASSERT_NO_FATAL_FAILURE(serve_positions(values));
    for (size_t i = 0; i < values.size(); i++) {
        const double want = strtod(values[i].c_str(), nullptr);
        const double got = kinofiles_progress_value(static_cast<int>(i));
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << values[i];
        } else {
            EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << values[i] << ": " << got;
        }
    }
}

// Many generated decimals, of every length up to 17 digits with the point
// anywhere and now and then an exponent, read to the last bit as the C
// library reads them (the quotient of digits and a power of ten would round
// twice where doubles are computed with a wider mantissa, as on x87).
TEST_F(Progress, GeneratedDecimalsReadAsStrtodReadsThem) {
    constexpr int kValues = 100000;
    std::vector<std::string> values;
    uint64_t r = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < kValues; i++) {
        r ^= r << 13;
        r ^= r >> 7;
        r ^= r << 17;
        std::string digits = std::to_string(r % 100000000000000000ull);
        digits.resize(1 + (r >> 57) % digits.size());
        const size_t point = (r >> 50) % (digits.size() + 1);
        std::string v = digits.substr(0, point) + "." + digits.substr(point);
        if ((r >> 40) % 8 == 0) v += "e" + std::to_string(static_cast<int>((r >> 30) % 60) - 30);
        values.push_back(v);
    }
    std::vector<std::string> rows;
    for (int i = 0; i < kValues; i++)
        rows.push_back("{\"key\":\"ORB_Position_u1_0_tt1_1_1_" + std::to_string(i) +
                       "\",\"value\":\"" + values[i] + "\"}");
    answer(rows);
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    ASSERT_EQ(kinofiles_progress_count(), kValues);
    int wrong = 0;
    for (int i = 0; i < kValues; i++) {
        const double want = strtod(values[i].c_str(), nullptr);
        const double got = kinofiles_progress_value(i);
        if (memcmp(&got, &want, sizeof got) != 0 && ++wrong <= 5)
            ADD_FAILURE() << values[i] << ": " << std::hexfloat << got << " instead of " << want;
    }
    EXPECT_EQ(wrong, 0) << "of " << kValues;
}

// A host that sets a locale whose decimal point is a comma changes nothing:
// positions are read and written as in the C locale.
TEST_F(Progress, CommaDecimalLocaleChangesNothing) {
    const std::vector<std::string> values = {
        "0.25", "0.41866197183098591", "-2.5", "1e-1", "12,5", "0x1.8p-1", " 7.5x", "inf"};
    std::vector<double> want;
    for (const std::string &v : values)
        want.push_back(strtod(v.c_str(), nullptr));  // the test runs in the C locale
    struct Locale {
        Locale() {
            setenv("LOCPATH", KINOFILES_TEST_LOCALES, 1);
            set = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
        ~Locale() { setlocale(LC_ALL, "C"); }
        bool set;
    } locale;
    // Built into the build directory from the system's locale sources (the
    // package "locales"); never skipped, so that its absence shows.
    ASSERT_TRUE(locale.set) << "no de_DE.UTF-8 locale in " << KINOFILES_TEST_LOCALES;
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    ASSERT_EQ(strtod("0.25", nullptr), 0.0);  // what the C library now reads

    ASSERT_NO_FATAL_FAILURE(serve_positions(values));
    for (size_t i = 0; i < values.size(); i++) {
        const double got = kinofiles_progress_value(static_cast<int>(i));
        EXPECT_EQ(memcmp(&got, &want[i], sizeof got), 0) << values[i] << ": " << got;
    }

    kinofiles_arm_writes(1);
    struct Save {
        double position, duration;
        const char *value;
    } saves[] = {{600, 2400, "0.25"},
                 {1, 3, "0.33333333333333331"},
                 {1, 100000, "1.0000000000000001e-05"},
                 {5, 10, "0.5"},
                 {0, 10, "0"}};
    for (const Save &c : saves) {
        t.clear();
        t.reply(200, "");
        ASSERT_EQ(kinofiles_save_progress("u1", 0, "tt1", 1, 1, 5, c.position, c.duration),
                  KINOFILES_OK);
        EXPECT_EQ(t.last().url,
                  std::string(KINOFILES_DEFAULT_BASE_URL) +
                      "/api/KeyValue?key=ORB_Position_u1_0_tt1_1_1_5&value=" + c.value);
    }
}

TEST_F(Progress, NeutralValues) {
    auto neutral = [](int i) {
        EXPECT_EQ(kinofiles_progress_key(i), nullptr);
        EXPECT_EQ(kinofiles_progress_value(i), 0.0);
        EXPECT_EQ(kinofiles_progress_season(i), 0);
        EXPECT_EQ(kinofiles_progress_episode(i), 0);
        EXPECT_EQ(kinofiles_progress_size(i), 0);
        EXPECT_EQ(kinofiles_progress_updated(i), nullptr);
    };
    EXPECT_EQ(kinofiles_progress_count(), 0);
    neutral(0);
    answer({row("ORB_Position_u1_0_tt1_1_1_5", "0.5")});
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    neutral(-1);
    neutral(1);
}

// A prefix that would not fit its 255 characters is refused, not cut into a
// request for other rows.
TEST_F(Progress, OverlongPrefixIsRefused) {
    // "ORB_Position_" + user + "_0_" + "tt1" is 255 characters with a user of 236.
    const std::string fits(236, 'u');
    const std::string over(237, 'u');
    answer({row("ORB_Position_" + fits + "_0_tt1_1_1_5", "0.5")});
    ASSERT_EQ(kinofiles_get_progress(fits.c_str(), 0, "tt1"), 0);
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_EQ(t.last().url, kv_url("ORB_Position_" + fits + "_0_tt1"));
    // The whole kind is compared: the same long arguments are a hit.
    ASSERT_EQ(kinofiles_get_progress(fits.c_str(), 0, "tt1"), 0);
    EXPECT_EQ(t.calls(), 1u);

    const std::string long_imdb(300, '9');
    const std::string huge(100000, 'x');
    for (const auto &args :
         {std::make_pair(over, std::string("tt1")), std::make_pair(std::string("u1"), long_imdb),
          std::make_pair(huge, std::string("tt1")), std::make_pair(std::string("u1"), huge)}) {
        EXPECT_EQ(kinofiles_get_progress(args.first.c_str(), 0, args.second.c_str()),
                  KINOFILES_ERR_INVALID_ARG);
        EXPECT_STREQ(kinofiles_last_error(),
                     "progress: user id and imdb id make a key prefix longer than 255 characters");
    }
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_EQ(kinofiles_progress_count(), 1);  // the table held stays
}

TEST_F(Progress, Cache) {
    answer({row("ORB_Position_u1_0_tt1_1_1_5", "0.5")});
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    EXPECT_EQ(t.calls(), 1u);
    EXPECT_EQ(kinofiles_last_http_code(), 0);
    ASSERT_EQ(kinofiles_get_progress("u1", 1, "tt1"), 0);  // another profile
    EXPECT_EQ(t.calls(), 2u);

    answer({row("ORB_Position_u1_0_tt1_1_1_5", "0.5")});
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    age_rows(1);
    // An expired table stays readable when the fetch fails.
    t.reply(500, "");
    EXPECT_EQ(kinofiles_get_progress("u1", 0, "tt1"), KINOFILES_ERR_HTTP);
    EXPECT_EQ(t.calls(), 4u);
    EXPECT_STREQ(kinofiles_last_error(), "HTTP 500");
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_DOUBLE_EQ(kinofiles_progress_value(0), 0.5);
}

TEST_F(Progress, NothingSavedKeepsTheTableHeld) {
    answer({row("ORB_Position_u1_0_tt1_1_1_5", "0.5")});
    ASSERT_EQ(kinofiles_get_progress("u1", 0, "tt1"), 0);
    t.reply(200, "[]");
    EXPECT_EQ(kinofiles_get_progress("u1", 0, "tt2"), KINOFILES_ERR_EMPTY);
    EXPECT_STREQ(kinofiles_last_error(), "keyvalue: no rows");
    t.reply(404, "{}");
    EXPECT_EQ(kinofiles_get_progress("u1", 0, "tt2"), KINOFILES_ERR_NOT_FOUND);
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_STREQ(kinofiles_progress_key(0), "ORB_Position_u1_0_tt1_1_1_5");
}

TEST_F(Progress, CorpusRows) {
    ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), 0);
    kinofiles_use_fake();
    // The offline backend answers every user and title with the same five rows.
    ASSERT_EQ(kinofiles_get_progress("u1001", 0, "tt0111161"), 0);
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_EQ(kinofiles_progress_season(0), -1);
    EXPECT_EQ(kinofiles_progress_size(0), 14173392871);
    ASSERT_EQ(kinofiles_get_progress("u1001", 1, "tt4154796"), 0);
    ASSERT_EQ(kinofiles_progress_count(), 1);
    EXPECT_DOUBLE_EQ(kinofiles_progress_value(0), 0.94218375989688818);
    ASSERT_EQ(kinofiles_get_progress("u1002", 0, "tt0111161"), 0);
    EXPECT_EQ(kinofiles_progress_count(), 0);
}

}  // namespace
