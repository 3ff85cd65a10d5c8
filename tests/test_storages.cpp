// Storage accounts: the GetAuth check and its status and base64 rules, the
// account rows, the drive descriptions, and base64 decoding itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv_rows.h"

using kvtest::kv_url;
using kvtest::row;
using kvtest::row_no_value;

namespace {

// Turns every three bytes into four characters. One or two bytes left over give two or three
// characters, filled up to four with "=" unless pad is false. For example "a" (0x61) is shifted to
// 0x610000, whose top two groups of six bits are 24 and 16, so the result is "YQ==". An empty text
// stays empty.
std::string b64(const std::string &in, bool pad = true) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Adding to i, instead of subtracting 2 from the unsigned size, keeps the test from wrapping
    // round for inputs of zero or one byte.
    for (; i + 2 < in.size(); i += 3) {
        // Where char is signed, a byte from 0x80 up would widen to a negative number, and its high
        // bits would overwrite the bytes placed above it in v. The casts keep each byte to its own
        // eight bits.
        const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                           static_cast<unsigned char>(in[i + 1]) << 8 |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 63];
    }
    const size_t rest = in.size() - i;
    if (rest) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        // The second leftover byte supplies four bits of the third character; the low two stay
        // zero. The bytes FB FF come out as "+/8=".
        if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
        if (pad) out += rest == 1 ? "==" : "=";
    }
    return out;
}

// The record is 109 bytes: 36 groups of three and one byte over, so its base64 ends in "==".
// GetAuthBody relies on that padding, so an edit that makes the length a multiple of three breaks
// its assertion.
const std::string kAuth = R"({"SourceAccount":{"Email":"media01@kinofiles.example"},)"
                          R"("TargetAccount":{"Email":"archive@kinofiles.example"}})";

const std::string kGetAuthUrl =
    std::string(KINOFILES_DEFAULT_BASE_URL) + "/api/APIFunction?name=GetAuth";

// The sizes do not fit in 32 bits: the total is 2^40 bytes (1 TiB), with 640 GiB used and 382 GiB
// remaining. An accessor that narrowed them would fail the comparisons below.
const std::string kDrive =
    R"({"id":"b!drive1","driveType":"business","owner":{"user":{"email":"media01@kinofiles.example",)"
    R"("displayName":"Media 01"}},"quota":{"deleted":2,"remaining":410169376768,"state":"normal",)"
    R"("total":1099511627776,"used":687194767360}})";

// Both helpers feed the same transport, which hands out replies in the order they were queued, so
// the GetAuth answer has to go in before the rows.
class Storages : public kvtest::KvTest {
  protected:
    // Scripts a GetAuth answer and then the account rows.
    void script(const std::string &auth_body, const std::vector<std::string> &rows) {
        t.reply(200, auth_body);
        answer(rows);
    }
};

TEST_F(Storages, TwoRequestsOnEveryCall) {
    // The line feed after the base64 text must be tolerated; GetAuthBody covers which trailing
    // characters are.
    script(b64(kAuth) + "\n", {row("ORB_ONEDRIVES_01", kDrive)});
    ASSERT_EQ(kinofiles_get_storages(), 0) << kinofiles_last_error();
    ASSERT_EQ(t.calls(), 2u);
    EXPECT_EQ(t.sent()[0].method, "GET");
    EXPECT_EQ(t.sent()[0].url, kGetAuthUrl);
    // The GET has to pass a null body, which the transport records apart from the body's text.
    EXPECT_TRUE(t.sent()[0].body_null);
    EXPECT_EQ(t.sent()[1].url, kv_url("ORB_ONEDRIVES"));
    // All kinds of key-value rows share one table, and this text tells whose rows it holds at the
    // moment.
    EXPECT_STREQ(g_sf.kv.kind, "storages");
    EXPECT_STREQ(kinofiles_last_error(), "");

    ASSERT_EQ(kinofiles_storage_count(), 1);
    EXPECT_STREQ(kinofiles_storage_email(0), "media01@kinofiles.example");
    EXPECT_STREQ(kinofiles_storage_name(0), "Media 01");
    EXPECT_STREQ(kinofiles_storage_id(0), "b!drive1");
    EXPECT_STREQ(kinofiles_storage_state(0), "normal");
    EXPECT_STREQ(kinofiles_storage_type(0), "business");
    EXPECT_EQ(kinofiles_storage_total(0), 1099511627776);
    EXPECT_EQ(kinofiles_storage_used(0), 687194767360);
    EXPECT_EQ(kinofiles_storage_remaining(0), 410169376768);
    // The drive description carries no number of files, so the accessor reports 0 even for a valid
    // row.
    EXPECT_EQ(kinofiles_storage_files_count(0), 0);

    // Drops the recorded calls, so that the count of 2 below belongs to the second fetch alone.
    t.clear();
    script(b64(kAuth), {row("ORB_ONEDRIVES_01", kDrive)});
    ASSERT_EQ(kinofiles_get_storages(), 0);
    EXPECT_EQ(t.calls(), 2u);  // never answered from the cache

    // A playlist fetch afterwards empties the account table.
    answer({row("ORB_MoviesPlaylist_a_1", "tt1")});
    ASSERT_EQ(kinofiles_get_playlists(nullptr, 0, "Movies"), 0);
    EXPECT_EQ(kinofiles_storage_count(), 0);
    EXPECT_EQ(kinofiles_storage_email(0), nullptr);
}

TEST_F(Storages, DriveDescriptions) {
    // The first four rows are objects and are kept. Of the others, "business" is not JSON, "[1,2]"
    // is JSON but an array, one is cut short and one has no value; they are skipped without
    // failing the fetch. The second row also shows that member names match whatever their case.
    script(b64(kAuth), {
                           row("ORB_ONEDRIVES_01", kDrive),
                           row("ORB_ONEDRIVES_02",
                               R"({"Id":"b!two","DriveType":"personal","Quota":)"
                               R"({"Total":10,"Used":4.5,"Remaining":-1,"State":"nearing"}})"),
                           row("ORB_ONEDRIVES_03", R"({"id":"b!three","owner":{"user":)"
                                                   R"({"email":"archive@kinofiles.example"}}})"),
                           row("ORB_ONEDRIVES_04", R"({"id":"b!four","quota":[1,2],)"
                                                   R"("owner":{"user":"nobody"}})"),
                           row("ORB_ONEDRIVES_default", "business"),
                           row("ORB_ONEDRIVES_list", "[1,2]"),
                           row("ORB_ONEDRIVES_broken", "{\"id\":"),
                           row_no_value("ORB_ONEDRIVES_empty"),
                       });
    ASSERT_EQ(kinofiles_get_storages(), 0) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_storage_count(), 4);  // the rows whose value is a JSON object

    EXPECT_STREQ(kinofiles_storage_id(1), "b!two");
    EXPECT_STREQ(kinofiles_storage_type(1), "personal");
    EXPECT_EQ(kinofiles_storage_total(1), 10);
    // The fraction is cut off, not rounded: 4.5 becomes 4. The negative number on the next line
    // passes through unchanged.
    EXPECT_EQ(kinofiles_storage_used(1), 4);
    EXPECT_EQ(kinofiles_storage_remaining(1), -1);
    EXPECT_STREQ(kinofiles_storage_state(1), "nearing");
    EXPECT_EQ(kinofiles_storage_email(1), nullptr);  // no owner
    EXPECT_EQ(kinofiles_storage_name(1), nullptr);

    // No quota: numbers 0, state NULL; an owner without display name.
    EXPECT_STREQ(kinofiles_storage_email(2), "archive@kinofiles.example");
    EXPECT_EQ(kinofiles_storage_name(2), nullptr);
    EXPECT_EQ(kinofiles_storage_type(2), nullptr);
    EXPECT_EQ(kinofiles_storage_total(2), 0);
    EXPECT_EQ(kinofiles_storage_used(2), 0);
    EXPECT_EQ(kinofiles_storage_remaining(2), 0);
    EXPECT_EQ(kinofiles_storage_state(2), nullptr);

    // A quota or user that is not an object counts as absent.
    EXPECT_STREQ(kinofiles_storage_id(3), "b!four");
    EXPECT_EQ(kinofiles_storage_total(3), 0);
    EXPECT_EQ(kinofiles_storage_email(3), nullptr);
}

// Drive descriptions are parsed one after the other into the same memory:
// each row's members are its own even where the names before sat in the
// same places.
TEST_F(Storages, DescriptionsOfLikeShapeKeepTheirOwnMembers) {
    // The misspelt names "ix", "usex" and "emaix" are as long as the real ones and sit in the same
    // places. A lookup that remembered where the previous row's name was would wrongly find them,
    // for instance giving row 2 a used size of 2 where 0 is expected.
    script(b64(kAuth), {
                           row("ORB_ONEDRIVES_1", R"({"id":"a","quota":{"used":1},)"
                                                  R"("owner":{"user":{"email":"a@x"}}})"),
                           row("ORB_ONEDRIVES_2", R"({"ix":"b","quota":{"usex":2},)"
                                                  R"("owner":{"usex":{"email":"b@x"}}})"),
                           row("ORB_ONEDRIVES_3", R"({"id":"c","quota":{"used":3},)"
                                                  R"("owner":{"user":{"emaix":"c@x"}}})"),
                           row("ORB_ONEDRIVES_4", R"({"ID":"d","QUOTA":{"USED":4},)"
                                                  R"("OWNER":{"USER":{"EMAIL":"d@x"}}})"),
                       });
    ASSERT_EQ(kinofiles_get_storages(), 0) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_storage_count(), 4);
    const char *ids[] = {"a", nullptr, "c", "d"};
    const long long used[] = {1, 0, 3, 4};
    const char *emails[] = {"a@x", nullptr, nullptr, "d@x"};
    for (int i = 0; i < 4; i++) {
        // EXPECT_STREQ accepts two null pointers as equal but not a null and an empty string, so
        // the nullptr entries demand a missing member.
        EXPECT_STREQ(kinofiles_storage_id(i), ids[i]) << i;
        EXPECT_EQ(kinofiles_storage_used(i), used[i]) << i;
        EXPECT_STREQ(kinofiles_storage_email(i), emails[i]) << i;
    }
}

TEST_F(Storages, GetAuthStatus) {
    // A successful fetch first, so that the loop can show each refused status leaving the held
    // account in place.
    script(b64(kAuth), {row("ORB_ONEDRIVES_01", kDrive)});
    ASSERT_EQ(kinofiles_get_storages(), 0);
    // Of these, 404 has its own result code and the rest share one. 201 and 204 fail too, although
    // they are success statuses in HTTP.
    struct Case {
        long status;
        int rc;
    } cases[] = {{500, 2}, {404, 5}, {201, 2}, {204, 2}, {302, 2}};
    for (const Case &c : cases) {
        t.clear();
        // The body is a valid record, so the status alone causes the failure.
        t.reply(c.status, b64(kAuth));
        EXPECT_EQ(kinofiles_get_storages(), c.rc) << c.status;
        EXPECT_EQ(kinofiles_last_error(), "storages: GetAuth HTTP " + std::to_string(c.status) +
                                              " (measured 500 on gcp \xE2\x80\x94 fixture-only)");
        EXPECT_EQ(kinofiles_last_http_code(), c.status);
        EXPECT_EQ(t.calls(), 1u) << "no key-value request follows";
        EXPECT_EQ(kinofiles_storage_count(), 1);
        EXPECT_STREQ(kinofiles_storage_id(0), "b!drive1");
    }
}

TEST_F(Storages, GetAuthBody) {
    const std::string auth = b64(kAuth);
    ASSERT_EQ(auth.back(), '=') << "the record's encoding ends in padding";
    // Eight characters are two whole groups, so the text is split between groups and the inserted
    // character is the sole reason for refusal.
    const std::string mid = auth.substr(0, 8);
    const std::string tail = auth.substr(8);
    // Two checks run in turn, and the message tells which one failed. The text must be base64,
    // with line feeds, CR LF or spaces allowed at the end; then the decoded bytes must be valid
    // JSON. An empty body passes the first and fails the second. The content of the record does
    // not matter, so "[]" is accepted.
    struct Case {
        const char *name;
        std::string body;
        int rc;
        const char *msg;
    } cases[] = {
        {"padded", auth, 0, ""},
        {"CR LF at the end", auth + "\r\n", 0, ""},
        {"spaces and line feeds at the end", auth + " \n \n", 0, ""},
        {"without padding", b64(kAuth, false), 0, ""},
        {"extra padding", auth + "==", 0, ""},
        {"record without SourceAccount", b64(R"({"TargetAccount":{}})"), 0, ""},
        {"any JSON", b64("[]"), 0, ""},
        {"line break inside", mid + "\n" + tail, 3, "storages: GetAuth body is not base64"},
        {"CR inside", mid + "\r" + tail, 3, "storages: GetAuth body is not base64"},
        {"tab at the end", auth + "\t", 3, "storages: GetAuth body is not base64"},
        {"space at the start", " " + auth, 3, "storages: GetAuth body is not base64"},
        {"= in the middle", mid + "=" + tail, 3, "storages: GetAuth body is not base64"},
        {"url-safe alphabet", b64("\xFB\xFF") + "-_", 3, "storages: GetAuth body is not base64"},
        {"plain JSON", kAuth, 3, "storages: GetAuth body is not base64"},
        {"empty body", "", 3, "storages: GetAuth JSON invalid"},
        {"only a line feed", "\n", 3, "storages: GetAuth JSON invalid"},
        {"decodes to text", b64("hello, world"), 3, "storages: GetAuth JSON invalid"},
        {"decodes to half a record", b64(kAuth.substr(0, 20)), 3, "storages: GetAuth JSON invalid"},
        {"decodes to invalid UTF-8", b64("{\"a\":\"\xC3\x28\"}"), 3,
         "storages: GetAuth JSON invalid"},
        {"decodes to a record nested 10000 deep",
         b64("{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}"), 0, ""},
        {"NUL after the text", auth + std::string("\0garbage", 8), 0, ""},  // it ends the text
        {"invalid UTF-8 in the text", auth + "\xC3", 3, "storages: GetAuth body is not base64"},
    };
    for (const Case &c : cases) {
        // A failed fetch keeps the table held before, so without this the count of 0 expected of a
        // failing case would find the row of an earlier success.
        kinofiles_kv_free();
        // A failing case stops after GetAuth and leaves its account rows queued; they would
        // otherwise answer the next case's first request.
        t.clear();
        script(c.body, {row("ORB_ONEDRIVES_01", kDrive)});
        EXPECT_EQ(kinofiles_get_storages(), c.rc) << c.name;
        EXPECT_STREQ(kinofiles_last_error(), c.msg) << c.name;
        EXPECT_EQ(t.calls(), c.rc == 0 ? 2u : 1u) << c.name;
        EXPECT_EQ(kinofiles_storage_count(), c.rc == 0 ? 1 : 0) << c.name;
    }
}

TEST_F(Storages, GetAuthFailureKeepsOtherTables) {
    answer({row("ORB_Position_u_0_tt1_1_1_5", "0.5")});
    ASSERT_EQ(kinofiles_get_progress("u", 0, "tt1"), 0);
    t.fail("refused");
    EXPECT_EQ(kinofiles_get_storages(), KINOFILES_ERR_TRANSPORT);
    EXPECT_STREQ(kinofiles_last_error(), "transport: transport: refused");
    t.reply(200, "@@@");
    EXPECT_EQ(kinofiles_get_storages(), KINOFILES_ERR_PARSE);
    EXPECT_EQ(kinofiles_progress_count(), 1);
    EXPECT_STREQ(g_sf.kv.kind, "prog|ORB_Position_u_0_tt1");
}

// GetAuth succeeds here and the second request fails. A 404 gives 5 as it does for GetAuth, but
// with the message of the key-value fetch.
TEST_F(Storages, AccountRowFailures) {
    struct Case {
        long status;
        const char *body;
        int rc;
        const char *msg;
    } cases[] = {
        {404, "", 5, "no rows for prefix (HTTP 404)"},
        {200, "[]", 4, "keyvalue: no rows"},
        {200, "{}", 3, "keyvalue: root is not an array"},
    };
    for (const Case &c : cases) {
        t.clear();
        t.reply(200, b64(kAuth));
        t.reply(c.status, c.body);
        EXPECT_EQ(kinofiles_get_storages(), c.rc) << c.body;
        EXPECT_STREQ(kinofiles_last_error(), c.msg) << c.body;
        EXPECT_EQ(t.calls(), 2u);
    }
}

TEST_F(Storages, NoTransport) {
    // Takes away the transport installed for the test; the call must then fail before it sends
    // GetAuth.
    kinofiles_set_io(nullptr);
    EXPECT_EQ(kinofiles_get_storages(), KINOFILES_ERR_NO_IO);
    EXPECT_STREQ(kinofiles_last_error(),
                 "no transport installed (kinofiles_use_curl / kinofiles_set_io)");
    EXPECT_EQ(t.calls(), 0u);
}

TEST_F(Storages, NeutralValues) {
    // Nothing has been fetched, so even index 0 is out of range. Texts answer NULL and numbers 0,
    // which is also what a held row without a quota gives, so a size of 0 does not prove that the
    // row is missing.
    for (int i : {-1, 0, 1}) {
        EXPECT_EQ(kinofiles_storage_email(i), nullptr);
        EXPECT_EQ(kinofiles_storage_name(i), nullptr);
        EXPECT_EQ(kinofiles_storage_id(i), nullptr);
        EXPECT_EQ(kinofiles_storage_state(i), nullptr);
        EXPECT_EQ(kinofiles_storage_type(i), nullptr);
        EXPECT_EQ(kinofiles_storage_files_count(i), 0);
        EXPECT_EQ(kinofiles_storage_total(i), 0);
        EXPECT_EQ(kinofiles_storage_used(i), 0);
        EXPECT_EQ(kinofiles_storage_remaining(i), 0);
    }
    EXPECT_EQ(kinofiles_storage_count(), 0);
}

TEST_F(Storages, CorpusAccounts) {
    ASSERT_EQ(kinofiles_fake_corpus(KINOFILES_CORPUS_DIR), 0);
    // Replaces the scripted transport, so both requests are answered from the corpus directory.
    kinofiles_use_fake();
    ASSERT_EQ(kinofiles_get_storages(), 0) << kinofiles_last_error();
    ASSERT_EQ(kinofiles_storage_count(), 3);
    EXPECT_STREQ(kinofiles_storage_state(1), "nearing");
    // This is 5 TiB, 5 * 2^40 bytes, again beyond 32 bits.
    EXPECT_EQ(kinofiles_storage_total(1), 5497558138880);
    EXPECT_STREQ(kinofiles_storage_email(2), "archive@kinofiles.example");
    EXPECT_EQ(kinofiles_storage_state(2), nullptr);
}

}  // namespace
