// Failure keeps state: for every family, fill its table, then run each way a
// getter can fail (validation, no transport, transport failure, every status
// class, empty body, bad JSON, wrong root kind, empty array, an oversized body
// that the request helper refuses) and compare everything every accessor of
// every family tells, before and after: identical.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc/snapshot.h"
#include "test_fixture.h"
#include "test_transport.h"

namespace {

using kftest::fixture;
using kftest::kBase;
using kftest::Reply;
using kftest::TestTransport;

// Fills the library's tables, takes one text snapshot of what the accessors tell, provokes
// failures and compares the snapshot after each. A Family holds a filling call that must succeed
// and another that must fail; a Failure holds the reply that makes it fail and the code expected.
// Nothing is refilled between the failures of one family, so damage done by one of them also shows
// in the comparisons that follow. The storage getter sends an authorisation request before its row
// request, so that first step has a test of its own.
Reply answer(long status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply transport_failure() {
    Reply r;
    r.fail = true;
    r.error = "connection reset";
    return r;
}

// One more byte than the request helpers keep.
Reply oversized() {
    Reply r;
    r.body.assign(KINOFILES_BODY_MAX + 1, ' ');
    // The text opens an array and never closes it. If a cut body reached the parser, the result
    // would be a parse error, so the expected transport error proves that the size alone stopped
    // it.
    r.body[0] = '[';
    r.chunk = 1 << 20;
    return r;
}

struct Failure {
    const char *name;
    Reply reply;
    int rc;  // 0: whatever failing code the family gives
};

// The answers every JSON-array getter refuses.
std::vector<Failure> failures(bool empty_array_fails) {
    // Most of the refused statuses carry a body that would parse, so only the status can cause the
    // refusal. The 404 row leaves its code open because the families differ there: some have a
    // text of their own for it and others treat it as a plain HTTP error. In the row with a NUL,
    // the six bytes begin with a complete "[{}]", so it fails only if the parser reads the whole
    // length.
    std::vector<Failure> f = {
        {"transport failure", transport_failure(), KINOFILES_ERR_TRANSPORT},
        {"redirect", answer(302, "[]"), KINOFILES_ERR_HTTP},
        {"client error", answer(400, "[{}]"), KINOFILES_ERR_HTTP},
        {"not found", answer(404, "[{}]"), 0},
        {"method not allowed", answer(405, ""), KINOFILES_ERR_HTTP},
        {"server error", answer(500, "[{}]"), KINOFILES_ERR_HTTP},
        {"informational", answer(101, "[{}]"), KINOFILES_ERR_HTTP},
        {"empty body", answer(200, ""), KINOFILES_ERR_EMPTY},
        {"no content", answer(204, ""), KINOFILES_ERR_EMPTY},
        {"not JSON", answer(200, "{ this is not json"), KINOFILES_ERR_PARSE},
        {"truncated JSON", answer(200, "[{\"key\":\"a\""), KINOFILES_ERR_PARSE},
        {"invalid UTF-8", answer(200, "[{\"key\":\"\xC3\x28\"}]"), KINOFILES_ERR_PARSE},
        {"NUL inside", answer(200, std::string("[{}]\0[]", 6)), KINOFILES_ERR_PARSE},
        {"root object", answer(200, "{\"key\":\"a\"}"), KINOFILES_ERR_PARSE},
        {"root null", answer(200, "null"), KINOFILES_ERR_PARSE},
        {"root number", answer(200, "42"), KINOFILES_ERR_PARSE},
        {"body over the bound", oversized(), KINOFILES_ERR_TRANSPORT},
    };
    // Playback sessions accept an empty array as a valid answer, so for them this reply would be a
    // success that may change the table.
    if (empty_array_fails) f.push_back({"empty array", answer(200, "[]"), KINOFILES_ERR_EMPTY});
    return f;
}

// Where a getter answers a repeated question from its cache, `call` has to ask for something else
// than `fill`, or the queued failure would never be reached. The storage row uses the same getter
// for both and therefore needs the `lead` answer, so that the failure meets the row request and
// not the authorisation.
struct Family {
    const char *name;
    std::vector<std::string> fill_answers;  // for the call that fills the table
    std::function<int()> fill;
    std::vector<std::string> lead;  // answers the failing call needs before the failing one
    std::function<int()> call;      // asks for something else than `fill`
    std::vector<std::function<int()>> invalid;  // calls refused by validation
    bool empty_array_fails;
};

class KeepsState : public ::testing::Test {
  protected:
    void SetUp() override {
        kftest::reset_library();
        kinofiles_set_host(kBase);
    }
    void TearDown() override { kftest::reset_library(); }

    // Every family filled, the one under test last, so that the key-value
    // family under test holds the shared cache.
    void fill_all(const Family &f) {
        // Replies are used in the order they are queued, so the files answer must come before the
        // sessions answer, as the two calls below do. The queue is then emptied for the answers of
        // the family under test.
        t.clear();
        t.reply(200, fixture("getfiles.movie-multi.json"));
        t.reply(200, fixture("playbacksessions.result.json"));
        t.install();
        ASSERT_EQ(kinofiles_get_by_imdb("tt4154796", -1, -1), KINOFILES_OK);
        ASSERT_EQ(kinofiles_get_playback_sessions("a3f1c9e27b5d4086"), KINOFILES_OK);
        t.clear();
        for (const std::string &a : f.fill_answers)
            t.reply(200, a);
        ASSERT_EQ(f.fill(), KINOFILES_OK) << f.name << ": " << kinofiles_last_error();
    }

    TestTransport t;
};

TEST_F(KeepsState, EveryFailingGetterLeavesEveryTableAsItWas) {
    const std::string auth = fixture("storages.getauth.b64.txt");
    // At 300 characters this is longer than the getters accept for a user or an id, so they must
    // refuse it and not cut it.
    const std::string long_text(300, 'u');
    // Files appear twice with the same filling call: once a request by id fails over that table,
    // once a request by keys.
    const Family families[] = {
        {"files by id",
         {fixture("getfiles.tv-s1e1.json")},
         [] { return kinofiles_get_by_imdb("tt0944947", 1, 1); },
         {},
         [] { return kinofiles_get_by_imdb("tt0111161", -1, -1); },
         {[] { return kinofiles_get_by_imdb(nullptr, -1, -1); },
          [] { return kinofiles_get_by_imdb("tx0111161", -1, -1); },
          [] { return kinofiles_get_by_imdb("tt01111a1", -1, -1); }},
         true},
        {"files by keys",
         {fixture("getfiles.tv-s1e1.json")},
         [] { return kinofiles_get_by_imdb("tt0944947", 1, 1); },
         {},
         [] {
             const char *keys[] = {"k1", "k2"};
             return kinofiles_get_by_keys(keys, 2);
         },
         {[] { return kinofiles_get_by_keys(nullptr, 0); },
          [] {
              // One empty key makes the whole call invalid, although the key before it is good.
              const char *keys[] = {"k1", ""};
              return kinofiles_get_by_keys(keys, 2);
          }},
         true},
        {"playlists",
         {fixture("playlists.movies.json")},
         [] { return kinofiles_get_playlists("u", 0, "Movies"); },
         {},
         [] { return kinofiles_get_playlists("u", 0, "Series"); },
         {[] { return kinofiles_get_playlists("u", 0, "movies"); },
          [] { return kinofiles_get_playlists("u", 0, nullptr); }},
         true},
        {"watch progress",
         {fixture("position.rows.json")},
         [] { return kinofiles_get_progress("u1001", 0, "tt0944947"); },
         {},
         [] { return kinofiles_get_progress("u1001", 0, "tt0111161"); },
         {[] { return kinofiles_get_progress("u1001", 0, ""); },
          [&long_text] { return kinofiles_get_progress(long_text.c_str(), 0, "tt1"); }},
         true},
        {"external subtitles",
         {fixture("externalsubs.tt0944947.json")},
         [] { return kinofiles_get_external_subtitles("tt0944947", 1, 1); },
         {},
         [] { return kinofiles_get_external_subtitles("tt0111161", -1, -1); },
         {[] { return kinofiles_get_external_subtitles(nullptr, 1, 1); },
          [&long_text] { return kinofiles_get_external_subtitles(long_text.c_str(), 1, 1); }},
         true},
        {"session index",
         {fixture("playbacksessions.rows.json")},
         [] { return kinofiles_get_session_index("u1001"); },
         {},
         [] { return kinofiles_get_session_index(nullptr); },
         {[&long_text] { return kinofiles_get_session_index(long_text.c_str()); }},
         true},
        {"storages: account rows",
         {auth, fixture("storages.onedrives.rows.json")},
         [] { return kinofiles_get_storages(); },
         {auth},
         [] { return kinofiles_get_storages(); },
         {},
         true},
        {"playback sessions",
         {fixture("playbacksessions.result.json")},
         [] { return kinofiles_get_playback_sessions("5d0e8b4c1f7a2936"); },
         {},
         [] { return kinofiles_get_playback_sessions("a3f1c9e27b5d4086,x"); },
         {[] { return kinofiles_get_playback_sessions(""); },
          [] { return kinofiles_get_playback_sessions(nullptr); }},
         false},
    };

    for (const Family &f : families) {
        fill_all(f);
        // Taken once for each family; the failing replies, the invalid arguments and the missing
        // transport are all measured against this same text.
        const std::string before = kfsnap::all();

        for (const Failure &fail : failures(f.empty_array_fails)) {
            SCOPED_TRACE(std::string(f.name) + ": " + fail.name);
            t.clear();
            // The answers for the earlier steps go in front, so that the failing reply meets the
            // last request of the call.
            for (const std::string &a : f.lead)
                t.reply(200, a);
            t.reply(fail.reply);
            const int rc = f.call();
            if (fail.rc) {
                EXPECT_EQ(rc, fail.rc) << kinofiles_last_error();
            } else {
                EXPECT_NE(rc, KINOFILES_OK);
            }
            // A failure must also leave a message, whatever its code.
            EXPECT_NE(kinofiles_last_error()[0], '\0');
            EXPECT_EQ(kfsnap::all(), before);
        }
        for (size_t i = 0; i < f.invalid.size(); i++) {
            SCOPED_TRACE(std::string(f.name) + ": invalid argument " + std::to_string(i));
            t.clear();
            EXPECT_EQ(f.invalid[i](), KINOFILES_ERR_INVALID_ARG);
            // Validation comes before the transport: a refused argument sends no request at all.
            EXPECT_EQ(t.calls(), 0u);
            EXPECT_EQ(kfsnap::all(), before);
        }
        {
            SCOPED_TRACE(std::string(f.name) + ": no transport");
            kinofiles_set_io(nullptr);
            // The arguments are the valid ones of the loop above, so the missing transport is the
            // only reason to fail.
            EXPECT_EQ(f.call(), KINOFILES_ERR_NO_IO);
            EXPECT_EQ(kfsnap::all(), before);
            t.install();
        }
    }
}

// The authorisation step of the storage getter fails before any row request:
// its refusals leave every table as well.
TEST_F(KeepsState, StorageAuthorisationRefusals) {
    // Only the filling part is used here, through fill_all; the empty `call` must not be invoked.
    const Family storages = {
        "storages",
        {fixture("storages.getauth.b64.txt"), fixture("storages.onedrives.rows.json")},
        [] { return kinofiles_get_storages(); },
        {},
        nullptr,
        {},
        true};
    fill_all(storages);
    const std::string before = kfsnap::all();
    // The authorisation is stricter than the row requests: 201 is refused even with a good text,
    // and an empty body is a parse error here and not an empty one. In the NUL row the length of 9
    // covers both halves and the zero byte between them.
    const Failure cases[] = {
        {"transport failure", transport_failure(), KINOFILES_ERR_TRANSPORT},
        {"status 500", answer(500, "x"), KINOFILES_ERR_HTTP},
        {"status 404", answer(404, "x"), KINOFILES_ERR_NOT_FOUND},
        {"status 201", answer(201, fixture("storages.getauth.b64.txt")), KINOFILES_ERR_HTTP},
        {"not base64", answer(200, "e30*"), KINOFILES_ERR_PARSE},
        {"base64 of no JSON", answer(200, "bm90IGpzb24="), KINOFILES_ERR_PARSE},
        {"empty", answer(200, ""), KINOFILES_ERR_PARSE},
        {"NUL inside", answer(200, std::string("e30=\0e30=", 9)), KINOFILES_OK},
        {"body over the bound", oversized(), KINOFILES_ERR_TRANSPORT},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(c.name);
        t.clear();
        t.reply(c.reply);
        // With an empty array as the second reply, even the case that passes the authorisation
        // ends in a failure, so the comparison with `before` holds for each row of the table.
        t.reply(200, "[]");  // rows, should the authorisation pass
        const int rc = kinofiles_get_storages();
        if (c.rc == KINOFILES_OK) {
            // The text ends at its first NUL: "{}" passes, the row request
            // then finds no rows.
            EXPECT_EQ(rc, KINOFILES_ERR_EMPTY) << kinofiles_last_error();
        } else {
            EXPECT_EQ(rc, c.rc) << kinofiles_last_error();
        }
        EXPECT_EQ(kfsnap::all(), before);
    }
}

}  // namespace
