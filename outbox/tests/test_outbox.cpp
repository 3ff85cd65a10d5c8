// The outbox over the in-memory transport: opening and the file's identity,
// the checks before anything is stored, the write tried at once, coalescing,
// the flush and its stops, the dead letters and the lists.
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "outbox_test.h"

namespace {

using kfob::Raw;
using kfob::ScratchDir;
using kftest::TestTransport;

constexpr char kUser[] = "u1";
constexpr char kTitle[] = "tt0944947";

std::string key_of(int episode, long long size = 777) {
    return "ORB_Position_u1_0_tt0944947_1_" + std::to_string(episode) + "_" + std::to_string(size);
}

// The URL the library sends for a watch position of episode e at fraction v.
std::string url_of(int episode, const char *value) {
    return std::string(kftest::kBase) + "/api/KeyValue?key=" + key_of(episode) + "&value=" + value;
}

class Outbox : public ::testing::Test {
  protected:
    void SetUp() override {
        kfob::reset_all();
        kinofiles_set_host(kftest::kBase);
        path = dir.file("outbox.db");
        ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << kinofiles_outbox_last_error();
        kinofiles_arm_writes(1);
    }
    void TearDown() override { kfob::reset_all(); }

    // A position of episode e (size 777): pos of 100 seconds.
    static int save(int episode, double pos) {
        return kinofiles_outbox_save_progress(kUser, 0, kTitle, 1, episode, 777, pos, 100);
    }
    // The keys waiting, in the order flush sends them, with their positions.
    static std::vector<std::string> waiting() {
        std::vector<std::string> out;
        const int n = kinofiles_outbox_list(KINOFILES_OUTBOX_WAITING);
        EXPECT_GE(n, 0) << kinofiles_outbox_last_error();
        for (int i = 0; i < n; i++) {
            const kinofiles_outbox_entry *e = kinofiles_outbox_entry_at(i);
            char pos[32];
            snprintf(pos, sizeof pos, "%g", e->position_s);
            out.push_back(std::string(e->key ? e->key : "NULL") + "=" + pos);
        }
        return out;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto &s : t.sent())
            out.push_back(s.url);
        return out;
    }

    ScratchDir dir;
    std::string path;
    TestTransport t;
};

// ---- opening ------------------------------------------------------------------

TEST_F(Outbox, NewFileIsAnOutboxInWalWithItsSchemaVersion) {
    Raw raw(path);
    EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.one("PRAGMA user_version"), std::to_string(KINOFILES_OUTBOX_SCHEMA));
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
}

TEST_F(Outbox, WritesSurviveClosingAndOpeningAgain) {
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
    ASSERT_EQ(save(2, 20), KINOFILES_OUTBOX_QUEUED);
    kinofiles_outbox_close();
    EXPECT_LT(kinofiles_outbox_pending(), 0);
    ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << kinofiles_outbox_last_error();
    EXPECT_EQ(waiting(), (std::vector<std::string>{key_of(1) + "=10", key_of(2) + "=20"}));
}

// Files that are not an outbox of this version are refused and left as they
// were; the outbox open before stays open.
TEST_F(Outbox, FilesThatAreNoOutboxAreRefusedUntouched) {
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
    struct Case {
        const char *name;
        const char *sql;      // makes the file (NULL: bytes instead)
        const char *bytes;    // the file's bytes when sql is NULL
        const char *message;  // a part of the message
    } cases[] = {
        {"another program's database", "CREATE TABLE notes(x)", nullptr, "another program"},
        {"a newer schema",
         "PRAGMA application_id=1262899010; PRAGMA user_version=2; CREATE TABLE queue(x)", nullptr,
         "newer"},
        {"our identity, other tables",
         "PRAGMA application_id=1262899010; PRAGMA user_version=1;"
         "CREATE TABLE queue(id INTEGER PRIMARY KEY, key TEXT)",
         nullptr, "tables of schema"},
        {"a trigger beside the tables", nullptr, nullptr, "tables of schema"},
        {"not a database", nullptr,
         "this is not an SQLite file, only text ......................"
         "................................................................................",
         "not a database"},
    };
    for (const Case &c : cases) {
        const std::string other = dir.file(c.name);
        if (c.sql) {
            Raw raw(other);
            raw.exec(c.sql);
        } else if (c.bytes) {
            FILE *f = fopen(other.c_str(), "wb");
            ASSERT_TRUE(f);
            fputs(c.bytes, f);
            fclose(f);
        } else {
            // A real outbox that someone gave a trigger.
            ASSERT_EQ(kinofiles_outbox_open(other.c_str()), 0);
            ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0);
            Raw raw(other);
            raw.exec(
                "CREATE TABLE log(x); CREATE TRIGGER t AFTER DELETE ON queue BEGIN "
                "INSERT INTO log VALUES(1); END");
        }
        std::string before = kftest::read_file(other);
        EXPECT_EQ(kinofiles_outbox_open(other.c_str()), KINOFILES_OUTBOX_ERR_FORMAT) << c.name;
        EXPECT_NE(std::string(kinofiles_outbox_last_error()).find(c.message), std::string::npos)
            << c.name << ": " << kinofiles_outbox_last_error();
        EXPECT_EQ(kftest::read_file(other), before) << c.name << ": the file changed";
        EXPECT_EQ(kinofiles_outbox_pending(), 1) << c.name << ": the earlier outbox closed";
    }
}

TEST_F(Outbox, ArgumentsOfOpenAndCallsWithoutOutbox) {
    EXPECT_EQ(kinofiles_outbox_open(nullptr), KINOFILES_ERR_INVALID_ARG);
    EXPECT_EQ(kinofiles_outbox_open(""), KINOFILES_ERR_INVALID_ARG);
    EXPECT_EQ(kinofiles_outbox_open(dir.file("no/such/dir/x.db").c_str()),
              KINOFILES_OUTBOX_ERR_STORAGE);
    EXPECT_NE(kinofiles_outbox_last_error()[0], '\0');
    EXPECT_EQ(kinofiles_outbox_pending(), 0) << "the outbox open before stays";
    kinofiles_outbox_close();
    kinofiles_outbox_close();  // twice is harmless
    EXPECT_EQ(save(1, 1), KINOFILES_OUTBOX_ERR_CLOSED);
    EXPECT_EQ(kinofiles_outbox_flush(0), -KINOFILES_OUTBOX_ERR_CLOSED);
    EXPECT_EQ(kinofiles_outbox_pending(), -KINOFILES_OUTBOX_ERR_CLOSED);
    EXPECT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), -KINOFILES_OUTBOX_ERR_CLOSED);
    EXPECT_EQ(kinofiles_outbox_drop_dead(1), KINOFILES_OUTBOX_ERR_CLOSED);
    EXPECT_EQ(kinofiles_outbox_drop_all_dead(), KINOFILES_OUTBOX_ERR_CLOSED);
    EXPECT_STREQ(kinofiles_outbox_last_error(), "no outbox open (kinofiles_outbox_open)");
    EXPECT_EQ(kinofiles_outbox_entry_at(0), nullptr);
    EXPECT_EQ(kinofiles_outbox_set_offline(2), KINOFILES_ERR_INVALID_ARG);
    EXPECT_EQ(kinofiles_outbox_offline(), 0);
    EXPECT_EQ(kinofiles_outbox_list(7), -KINOFILES_ERR_INVALID_ARG);
}

// ---- checks before anything is stored -------------------------------------------

// Every argument the library's write refuses is refused with the same code and
// message before anything is stored; with no transport installed the library's
// own answer for valid arguments is 7, where the outbox stores the write.
TEST_F(Outbox, RefusesExactlyWhatTheLibraryRefuses) {
    const std::string long_user(240, 'u');
    struct Case {
        const char *user;
        const char *title;
        double pos, dur;
    } cases[] = {
        {nullptr, kTitle, 1, 2},
        {"", kTitle, 1, 2},
        {kUser, nullptr, 1, 2},
        {kUser, "", 1, 2},
        {kUser, kTitle, -1, 2},
        {kUser, kTitle, 1, 0},
        {kUser, kTitle, NAN, 2},
        {kUser, kTitle, 1, NAN},
        {kUser, kTitle, INFINITY, INFINITY},
        {kUser, kTitle, 1, -3},
        {long_user.c_str(), kTitle, 1, 2},
        {kUser, kTitle, 0, 2},
        {kUser, kTitle, 5, 2},
        {kUser, kTitle, INFINITY, 2},
    };
    int stored = 0;
    for (const Case &c : cases) {
        const int lib = kinofiles_save_progress(c.user, 0, c.title, 1, 2, 3, c.pos, c.dur);
        const std::string lib_msg = kinofiles_last_error();
        const int ob = kinofiles_outbox_save_progress(c.user, 0, c.title, 1, 2, 3, c.pos, c.dur);
        if (lib == KINOFILES_ERR_NO_IO) {
            EXPECT_EQ(ob, KINOFILES_OUTBOX_QUEUED) << c.pos << "/" << c.dur;
            stored = 1;  // one key: each valid case replaces the last
        } else {
            EXPECT_EQ(lib, KINOFILES_ERR_INVALID_ARG);
            EXPECT_EQ(ob, lib);
            EXPECT_EQ(kinofiles_outbox_last_error(), lib_msg);
        }
        EXPECT_EQ(kinofiles_outbox_pending(), stored);
    }
    EXPECT_EQ(stored, 1);
}

TEST_F(Outbox, DisarmedWritesAreRefusedByTheLibraryAndNotStored) {
    t.install();
    kinofiles_arm_writes(0);
    for (const int offline : {0, 1}) {
        kinofiles_outbox_set_offline(offline);
        EXPECT_EQ(kinofiles_outbox_save_progress(nullptr, 0, nullptr, 0, 0, 0, -1, 0),
                  KINOFILES_ERR_NOT_ARMED);
        EXPECT_EQ(save(1, 10), KINOFILES_ERR_NOT_ARMED);
        EXPECT_STREQ(kinofiles_outbox_last_error(), kinofiles_last_error());
        EXPECT_EQ(std::string(kinofiles_outbox_last_error()).rfind("NOT_ARMED", 0), 0u);
    }
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
    EXPECT_EQ(t.calls(), 0u);
}

// ---- the write tried at once ------------------------------------------------------

TEST_F(Outbox, WriteTriedAtOnceIsStoredOnlyWhenWorthTryingAgain) {
    struct Case {
        const char *name;
        long status;  // 0: a transport failure
        int result;
        int stored;
    } cases[] = {
        {"200", 200, KINOFILES_OK, 0},
        {"201", 201, KINOFILES_OK, 0},
        {"503", 503, KINOFILES_OUTBOX_QUEUED, 1},
        {"500", 500, KINOFILES_OUTBOX_QUEUED, 1},
        {"408", 408, KINOFILES_OUTBOX_QUEUED, 1},
        {"429", 429, KINOFILES_OUTBOX_QUEUED, 1},
        {"transport failure", 0, KINOFILES_OUTBOX_QUEUED, 1},
        {"400", 400, KINOFILES_ERR_HTTP, 0},
        {"403", 403, KINOFILES_ERR_HTTP, 0},
        {"404", 404, KINOFILES_ERR_HTTP, 0},
    };
    for (const Case &c : cases) {
        t.clear();
        if (c.status) {
            t.reply(c.status, "");
        } else {
            t.fail("connection refused");
        }
        t.install();
        ASSERT_EQ(kinofiles_outbox_drop_all_dead(), 0);
        EXPECT_EQ(save(2, 25), c.result) << c.name << ": " << kinofiles_outbox_last_error();
        if (c.result == KINOFILES_ERR_HTTP) {
            EXPECT_STREQ(kinofiles_outbox_last_error(), kinofiles_last_error()) << c.name;
        }
        if (c.result == KINOFILES_OUTBOX_QUEUED) {
            EXPECT_NE(std::string(kinofiles_outbox_last_error()).find(kinofiles_last_error()),
                      std::string::npos)
                << c.name << ": " << kinofiles_outbox_last_error();
        }
        ASSERT_EQ(t.calls(), 1u) << c.name;
        EXPECT_EQ(t.last().url, url_of(2, "0.25")) << c.name;
        EXPECT_EQ(kinofiles_outbox_pending(), c.stored) << c.name;
        EXPECT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 0) << c.name;
        // Empty again for the next case.
        t.clear();
        t.reply(200, "");
        ASSERT_GE(kinofiles_outbox_flush(0), 0);
        ASSERT_EQ(kinofiles_outbox_pending(), 0);
    }
}

TEST_F(Outbox, NoTransportOrOfflineStoresWithoutSending) {
    EXPECT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED) << "no transport installed";
    t.install();
    t.reply(200, "");
    kinofiles_outbox_set_offline(1);
    EXPECT_EQ(kinofiles_outbox_offline(), 1);
    EXPECT_EQ(save(2, 20), KINOFILES_OUTBOX_QUEUED);
    EXPECT_EQ(kinofiles_outbox_flush(0), 0);
    EXPECT_EQ(t.calls(), 0u);
    EXPECT_EQ(kinofiles_outbox_pending(), 2);
    kinofiles_outbox_set_offline(0);
    EXPECT_EQ(kinofiles_outbox_flush(0), 2);
    EXPECT_EQ(urls(), (std::vector<std::string>{url_of(1, "0.10000000000000001"),
                                                url_of(2, "0.20000000000000001")}));
}

// ---- coalescing -------------------------------------------------------------------

TEST_F(Outbox, OneWritePerKeyTheLatestCallsKeepingTheFirstPlace) {
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
    ASSERT_EQ(save(2, 20), KINOFILES_OUTBOX_QUEUED);
    ASSERT_EQ(save(1, 30), KINOFILES_OUTBOX_QUEUED);
    ASSERT_EQ(save(1, 5), KINOFILES_OUTBOX_QUEUED);  // later, even if the position is smaller
    EXPECT_EQ(kinofiles_outbox_pending(), 2);
    EXPECT_EQ(waiting(), (std::vector<std::string>{key_of(1) + "=5", key_of(2) + "=20"}));
}

// A write sent at once replaces what waited for its key: a flush after it must
// not send the older position over it.
TEST_F(Outbox, WriteSentAtOnceDropsTheOlderWaitingOne) {
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
    ASSERT_EQ(save(2, 20), KINOFILES_OUTBOX_QUEUED);
    kinofiles_outbox_set_offline(0);
    t.reply(200, "");
    t.install();
    ASSERT_EQ(save(1, 50), KINOFILES_OK);
    EXPECT_EQ(waiting(), (std::vector<std::string>{key_of(2) + "=20"}));
    EXPECT_EQ(kinofiles_outbox_flush(0), 1);
    EXPECT_EQ(urls(),
              (std::vector<std::string>{url_of(1, "0.5"), url_of(2, "0.20000000000000001")}));
}

// The time of the call decides, not the order in which writes reach the file:
// a write another process stored with a later call time is not replaced.
TEST_F(Outbox, ALaterCallOfAnotherProcessIsNeverReplaced) {
    {
        Raw raw(path);
        raw.exec(
            "INSERT INTO queue(key,user_id,profile_id,imdb_id,season,episode,size,"
            "position_s,duration_s,called_at) VALUES('" +
            key_of(1) + "','u1',0,'tt0944947',1,1,777,90,100,4102444800000)");  // in 2100
    }
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
    EXPECT_EQ(waiting(), (std::vector<std::string>{key_of(1) + "=90"}));
    // Nor does a write sent at once remove it.
    kinofiles_outbox_set_offline(0);
    t.reply(200, "");
    t.install();
    ASSERT_EQ(save(1, 20), KINOFILES_OK);
    EXPECT_EQ(waiting(), (std::vector<std::string>{key_of(1) + "=90"}));
}

// A process that ended while its write was being tried left it in flight; the
// next open puts it into the queue, coalesced by call time with what waits.
TEST_F(Outbox, WritesLeftInFlightJoinTheQueueAtOpen) {
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
    kinofiles_outbox_close();
    {
        Raw raw(path);
        const std::string cols =
            "INSERT INTO inflight(key,user_id,profile_id,imdb_id,season,episode,size,position_s,"
            "duration_s,called_at) VALUES";
        raw.exec(cols + "('" + key_of(1) + "','u1',0,'tt0944947',1,1,777,60,100,4102444800000)");
        raw.exec(cols + "('" + key_of(3) + "','u1',0,'tt0944947',1,3,777,30,100,1)");
    }
    ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << kinofiles_outbox_last_error();
    EXPECT_EQ(waiting(), (std::vector<std::string>{key_of(1) + "=60", key_of(3) + "=30"}));
    Raw raw(path);
    EXPECT_EQ(raw.one("SELECT count(*) FROM inflight"), "0");
}

// ---- flush --------------------------------------------------------------------------

class Flush : public Outbox {
  protected:
    void SetUp() override {
        Outbox::SetUp();
        kinofiles_outbox_set_offline(1);
        for (int e = 1; e <= 5; e++)
            ASSERT_EQ(save(e, e * 10), KINOFILES_OUTBOX_QUEUED);
        kinofiles_outbox_set_offline(0);
    }
    // The episodes of the requests sent, in order.
    std::vector<int> episodes() const {
        std::vector<int> out;
        for (const std::string &u : urls()) {
            const size_t at = u.find("_1_") + 3;
            out.push_back(atoi(u.c_str() + at));
        }
        return out;
    }
    void replies(const std::vector<long> &statuses) {
        for (const long s : statuses) {
            if (s) {
                t.reply(s, "");
            } else {
                t.fail("network is unreachable");
            }
        }
        t.install();
    }
};

TEST_F(Flush, SendsOldestFirstAndDeletesWhatWasTaken) {
    replies({200, 201, 204, 200, 200});
    EXPECT_EQ(kinofiles_outbox_flush(0), 5) << kinofiles_outbox_last_error();
    EXPECT_EQ(episodes(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(t.sent()[2].url, url_of(3, "0.29999999999999999"));
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
    EXPECT_STREQ(kinofiles_outbox_last_error(), "");
}

TEST_F(Flush, StopsAtTheFirstFailureThatMayPassLater) {
    for (const long stop : {503L, 500L, 429L, 408L, 0L}) {
        t.clear();
        replies({200, stop, 200});
        EXPECT_EQ(kinofiles_outbox_flush(0), 1) << stop;
        EXPECT_EQ(std::string(kinofiles_outbox_last_error()).rfind("stopped: ", 0), 0u)
            << kinofiles_outbox_last_error();
        EXPECT_EQ(kinofiles_outbox_pending(), 4) << stop;
        // The next flush sends the rest, in order, the stopped one first.
        t.clear();
        replies({200});
        EXPECT_EQ(kinofiles_outbox_flush(0), 4) << stop;
        EXPECT_EQ(episodes(), (std::vector<int>{2, 3, 4, 5})) << stop;
        // The same five again for the next case.
        kinofiles_outbox_set_offline(1);
        for (int e = 1; e <= 5; e++)
            ASSERT_EQ(save(e, e * 10), KINOFILES_OUTBOX_QUEUED);
        kinofiles_outbox_set_offline(0);
    }
}

TEST_F(Flush, RefusedWritesBecomeDeadLettersAndDoNotBlockTheQueue) {
    replies({200, 400, 200, 403, 200});
    EXPECT_EQ(kinofiles_outbox_flush(0), 3);
    EXPECT_EQ(episodes(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
    ASSERT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 2);
    const kinofiles_outbox_entry *a = kinofiles_outbox_entry_at(0);
    const kinofiles_outbox_entry *b = kinofiles_outbox_entry_at(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(kinofiles_outbox_entry_at(2), nullptr);
    EXPECT_STREQ(a->key, key_of(2).c_str());
    EXPECT_EQ(a->status, 400);
    EXPECT_EQ(a->result, KINOFILES_ERR_HTTP);
    EXPECT_STREQ(a->message, "HTTP 400");
    EXPECT_STREQ(a->user_id, kUser);
    EXPECT_STREQ(a->imdb_id, kTitle);
    EXPECT_EQ(a->season, 1);
    EXPECT_EQ(a->episode, 2);
    EXPECT_EQ(a->size, 777);
    EXPECT_EQ(a->position_s, 20);
    EXPECT_EQ(a->duration_s, 100);
    EXPECT_GT(a->called_at_ms, 1700000000000LL);
    EXPECT_EQ(a->readable, 1);
    EXPECT_EQ(b->status, 403);
    EXPECT_LT(a->id, b->id);

    EXPECT_EQ(kinofiles_outbox_drop_dead(a->id), 0);
    EXPECT_EQ(kinofiles_outbox_drop_dead(a->id), KINOFILES_ERR_NOT_FOUND);
    ASSERT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 1);
    EXPECT_EQ(kinofiles_outbox_entry_at(0)->status, 403);
    EXPECT_EQ(kinofiles_outbox_drop_all_dead(), 0);
    EXPECT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 0);
}

TEST_F(Flush, MaxBoundsTheRequests) {
    replies({200, 400, 200});
    EXPECT_EQ(kinofiles_outbox_flush(2), 1);  // two tried: one sent, one refused
    EXPECT_EQ(t.calls(), 2u);
    EXPECT_EQ(kinofiles_outbox_pending(), 3);
    EXPECT_EQ(kinofiles_outbox_flush(1), 1);
    EXPECT_EQ(kinofiles_outbox_flush(-1), 2);
    EXPECT_EQ(episodes(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// Failures no write gets past are the flush's result when nothing was sent;
// nothing leaves the queue.
TEST_F(Flush, FailuresBeforeAnyWriteAreNegativeCodes) {
    kinofiles_arm_writes(0);
    EXPECT_EQ(kinofiles_outbox_flush(0), -KINOFILES_ERR_NOT_ARMED);
    EXPECT_EQ(std::string(kinofiles_outbox_last_error()).rfind("NOT_ARMED", 0), 0u);
    kinofiles_arm_writes(1);
    EXPECT_EQ(kinofiles_outbox_flush(0), -KINOFILES_ERR_NO_IO);
    EXPECT_STREQ(kinofiles_outbox_last_error(), "no transport installed");
    replies({0});
    EXPECT_EQ(kinofiles_outbox_flush(0), 0) << "a network that is down is no error";
    EXPECT_EQ(kinofiles_outbox_pending(), 5);
    EXPECT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 0);
}

// ---- rows written by someone else --------------------------------------------------

// Rows that do not hold what the outbox stores go to the dead letters, marked
// unreadable; the rows around them are sent.
TEST_F(Flush, DamagedRowsAreMovedAsideAndTheOthersSent) {
    {
        Raw raw(path);
        const std::string cols =
            "INSERT INTO queue(id,key,user_id,profile_id,imdb_id,season,episode,size,position_s,"
            "duration_s,called_at) VALUES";
        const std::string huge = "'" + std::string(2 << 20, 'x') + "'";
        const char *rows[] = {
            "(100,'k','u1','zero','tt1',1,1,1,1,2,1)",     // a text for a number
            "(101,x'6b','u1',0,'tt1',1,1,1,1,2,1)",        // a blob for the key
            "(102,'wrong key','u1',0,'tt1',1,1,1,1,2,1)",  // a key its arguments do not give
            "(103,'ORB_Position_u1_0_tt1_1_1_1','u1',0,'tt1',1,1,1,-5,2,1)",  // refused position
            "(104,'k104','u1',0,'tt1',1,1,1,1,2,1.5)",                        // a real for the time
            "(105,'k105','u1',99999999999,'tt1',1,1,1,1,2,1)",  // a profile beyond an int
        };
        for (const char *r : rows)
            raw.exec(cols + r);
        raw.exec(cols + "(106,'k106'," + huge + ",0,'tt1',1,1,1,1,2,1)");  // over the row limit
        // A sound row under an id below every id the outbox gives.
        raw.exec(cols + "(-5,'" + key_of(9) + "','u1',0,'tt0944947',1,9,777,10,100,1)");
    }
    replies({200});
    EXPECT_EQ(kinofiles_outbox_flush(0), 6) << kinofiles_outbox_last_error();
    EXPECT_EQ(episodes(), (std::vector<int>{9, 1, 2, 3, 4, 5}));
    EXPECT_EQ(kinofiles_outbox_pending(), 0);
    ASSERT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 7);
    for (int i = 0; i < 7; i++) {
        const kinofiles_outbox_entry *e = kinofiles_outbox_entry_at(i);
        EXPECT_EQ(e->result, KINOFILES_OUTBOX_ERR_FORMAT) << i;
        EXPECT_EQ(e->status, 0) << i;
        EXPECT_EQ(std::string(e->message).rfind("stored row unreadable: ", 0), 0u) << e->message;
    }
    EXPECT_EQ(kinofiles_outbox_entry_at(0)->readable, 0) << "a text where a number belongs";
    EXPECT_EQ(kinofiles_outbox_drop_all_dead(), 0);
}

TEST_F(Outbox, ListingReadsDamagedRowsAsUnreadable) {
    {
        Raw raw(path);
        raw.exec(
            "INSERT INTO queue(key,user_id,profile_id,imdb_id,season,episode,size,position_s,"
            "duration_s,called_at) VALUES('k',x'00ff',0,'t',1,1,1,1,2,3)");
    }
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
    ASSERT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_WAITING), 2);
    const kinofiles_outbox_entry *bad = kinofiles_outbox_entry_at(0);
    EXPECT_EQ(bad->readable, 0);
    EXPECT_STREQ(bad->key, "k");
    EXPECT_EQ(bad->user_id, nullptr);
    EXPECT_EQ(bad->called_at_ms, 3);
    const kinofiles_outbox_entry *good = kinofiles_outbox_entry_at(1);
    EXPECT_EQ(good->readable, 1);
    EXPECT_STREQ(good->message, "");
    EXPECT_STREQ(good->key, key_of(1).c_str());
}

}  // namespace
