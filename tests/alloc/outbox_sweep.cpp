// The outbox in the allocation-failure sweep: every allocation of its calls,
// SQLite's own among them (routed through the counting allocator with
// SQLITE_CONFIG_MALLOC, in this program only), is refused in turn. Each run
// ends with a documented result, nothing leaked, the database intact and
// nothing lost: a write is in the file, or was delivered, or the call said it
// failed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "alloc/sweep.h"
#include "outbox_test.h"

namespace {

using kfsweep::Scenario;
using kfsweep::starts_with;
using kfsweep::sweep;
using kfsweep::sweep_any;

// SQLite's allocator over malloc, which the linker sends to the counting one:
// each block keeps its size in front of it.
constexpr size_t kHead = 16;
void *sq_malloc(int n) {
    char *p = static_cast<char *>(malloc(static_cast<size_t>(n) + kHead));
    if (!p) return nullptr;
    *reinterpret_cast<size_t *>(p) = static_cast<size_t>(n);
    return p + kHead;
}
void sq_free(void *p) {
    if (p) free(static_cast<char *>(p) - kHead);
}
void *sq_realloc(void *p, int n) {
    if (!p) return sq_malloc(n);
    char *q = static_cast<char *>(
        realloc(static_cast<char *>(p) - kHead, static_cast<size_t>(n) + kHead));
    if (!q) return nullptr;
    *reinterpret_cast<size_t *>(q) = static_cast<size_t>(n);
    return q + kHead;
}
int sq_size(void *p) {
    return p ? static_cast<int>(*reinterpret_cast<size_t *>(static_cast<char *>(p) - kHead)) : 0;
}
int sq_roundup(int n) {
    return (n + 7) & ~7;
}
int sq_init(void *) {
    return SQLITE_OK;
}
void sq_shutdown(void *) {}

// Before SQLite is first used, and before main.
const bool g_sqlite_counted = [] {
    static const sqlite3_mem_methods methods = {sq_malloc,  sq_free, sq_realloc,  sq_size,
                                                sq_roundup, sq_init, sq_shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}();

std::string key_of(int episode) {
    return "ORB_Position_u1_0_tt0944947_1_" + std::to_string(episode) + "_5";
}

int save(int episode, double pos) {
    return kinofiles_outbox_save_progress("u1", 0, "tt0944947", 1, episode, 5, pos, 100);
}

class OutboxSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(g_sqlite_counted);
        kfob::reset_all();
        path = dir.file("sweep.db");
        other = dir.file("other.db");
    }
    void TearDown() override { kfob::reset_all(); }

    // A file with the writes of episodes 1 and 2 waiting.
    void fill() {
        kfob::reset_all();
        kfob::remove_db(path);
        kinofiles_set_host(kftest::kBase);
        ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << kinofiles_outbox_last_error();
        kinofiles_arm_writes(1);
        kinofiles_outbox_set_offline(1);
        ASSERT_EQ(save(1, 10), KINOFILES_OUTBOX_QUEUED);
        ASSERT_EQ(save(2, 20), KINOFILES_OUTBOX_QUEUED);
        kinofiles_outbox_set_offline(0);
    }
    // The keys waiting in the file, as another connection reads them, after
    // the integrity check.
    std::set<std::string> stored() {
        kinofiles_outbox_close();
        kfob::Raw raw(path);
        EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
        std::set<std::string> out;
        for (const std::string &k : raw.column("SELECT key FROM queue"))
            out.insert(k);
        return out;
    }
    static void expect_oom(int rc, const std::string &why) {
        EXPECT_EQ(rc, KINOFILES_ERR_OOM) << why << ": " << kinofiles_outbox_last_error();
        EXPECT_TRUE(starts_with(kinofiles_outbox_last_error(), "oom"))
            << why << ": " << kinofiles_outbox_last_error();
    }

    // In memory where the machine has a tmpfs there: thousands of opens and
    // synced commits.
    kfob::ScratchDir dir{access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr};
    std::string path, other;
    kftest::TestTransport t;
};

TEST_F(OutboxSweep, Open) {
    Scenario s;
    s.setup = [&] {
        fill();
        kinofiles_outbox_close();
        // A write a crash left in flight, which the open puts into the queue.
        kfob::Raw raw(path);
        raw.exec(
            "INSERT INTO inflight(key,user_id,profile_id,imdb_id,season,episode,size,"
            "position_s,duration_s,called_at) VALUES('" +
            key_of(3) + "','u1',0,'tt0944947',1,3,5,30,100,1)");
        ASSERT_EQ(kinofiles_outbox_open(other.c_str()), 0);
    };
    s.call = [&] { return kinofiles_outbox_open(path.c_str()); };
    s.check = [&](int rc, bool hit, const std::string &why) {
        if (rc != KINOFILES_OK) {
            ASSERT_TRUE(hit) << why;
            expect_oom(rc, why);
            EXPECT_EQ(kinofiles_outbox_pending(), 0) << why << ": the outbox open before closed";
        }
        kinofiles_outbox_close();
        ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << why;
        EXPECT_EQ(stored(), (std::set<std::string>{key_of(1), key_of(2), key_of(3)})) << why;
    };
    s.teardown = [] { kfob::reset_all(); };
    sweep("outbox: kinofiles_outbox_open", s);
}

// Offline, and online over a transport that answers 200 or 503.
TEST_F(OutboxSweep, SaveProgress) {
    struct Case {
        const char *name;
        long status;  // 0: offline
    } cases[] = {{"outbox: save_progress offline", 0},
                 {"outbox: save_progress sent", 200},
                 {"outbox: save_progress 503", 503}};
    for (const Case &c : cases) {
        Scenario s;
        s.setup = [&] {
            fill();
            t.clear();
            t.reply(c.status ? c.status : 200, "");
            t.install();
            kinofiles_outbox_set_offline(c.status ? 0 : 1);
        };
        s.call = [] { return save(3, 30); };
        s.check = [&](int rc, bool hit, const std::string &why) {
            const bool sent = t.calls() > 0;
            const int clean =
                c.status == 200 ? static_cast<int>(KINOFILES_OK) : KINOFILES_OUTBOX_QUEUED;
            if (!hit) {
                ASSERT_EQ(rc, clean) << why << ": " << kinofiles_outbox_last_error();
            }
            std::set<std::string> want{key_of(1), key_of(2)};
            if (rc == KINOFILES_OUTBOX_QUEUED) {
                want.insert(key_of(3));
            } else if (rc == KINOFILES_OK) {
                ASSERT_TRUE(sent) << why;
            } else {
                expect_oom(rc, why);
                // A write the back end took is no failure (a 503 took nothing).
                if (c.status == 200) {
                    EXPECT_FALSE(sent) << why << ": delivered, yet failed";
                }
            }
            // The write stays in flight when the memory to settle it ran out:
            // it comes back at the next open, to be sent again (at least once).
            ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << why;
            std::set<std::string> got = stored();
            if (rc == KINOFILES_OK) got.erase(key_of(3));
            EXPECT_EQ(got, want) << why;
        };
        s.teardown = [] { kfob::reset_all(); };
        sweep_any(c.name, s);
    }
}

// Every write is either still waiting or was delivered (or both: sent, but
// the memory to delete it ran out); none is lost or goes to the dead letters.
TEST_F(OutboxSweep, Flush) {
    Scenario s;
    s.setup = [&] {
        fill();
        kinofiles_outbox_set_offline(1);
        ASSERT_EQ(save(3, 30), KINOFILES_OUTBOX_QUEUED);
        kinofiles_outbox_set_offline(0);
        t.clear();
        t.reply(200, "");
        t.install();
    };
    s.call = [] { return kinofiles_outbox_flush(0); };
    s.check = [&](int rc, bool hit, const std::string &why) {
        if (!hit) {
            ASSERT_EQ(rc, 3) << why << ": " << kinofiles_outbox_last_error();
        }
        if (rc < 0) expect_oom(-rc, why);
        std::set<std::string> sent;
        for (const auto &r : t.sent())
            sent.insert(r.url.substr(r.url.find("key=") + 4, key_of(1).size()));
        EXPECT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 0) << why;
        const std::set<std::string> left = stored();
        for (int e = 1; e <= 3; e++)
            EXPECT_TRUE(left.count(key_of(e)) || sent.count(key_of(e))) << why << ": lost " << e;
        if (rc >= 0) {
            EXPECT_EQ(left.size(), 3u - static_cast<size_t>(rc)) << why;
        }
    };
    s.teardown = [] { kfob::reset_all(); };
    sweep("outbox: kinofiles_outbox_flush", s);
}

// A failed list keeps the list read before.
TEST_F(OutboxSweep, ListsAndCounts) {
    struct Case {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"outbox: kinofiles_outbox_list", [] { return kinofiles_outbox_list(0); }},
        {"outbox: kinofiles_outbox_pending", [] { return kinofiles_outbox_pending(); }},
    };
    for (const Case &c : cases) {
        Scenario s;
        s.setup = [&] {
            fill();
            ASSERT_EQ(kinofiles_outbox_list(KINOFILES_OUTBOX_DEAD), 0);
        };
        s.call = c.call;
        s.check = [&](int rc, bool hit, const std::string &why) {
            if (!hit) {
                ASSERT_EQ(rc, 2) << why << ": " << kinofiles_outbox_last_error();
            }
            if (rc == 2) return;
            expect_oom(-rc, why);
            EXPECT_EQ(kinofiles_outbox_entry_at(0), nullptr) << why << ": the list held changed";
        };
        s.teardown = [] { kfob::reset_all(); };
        sweep_any(c.name, s);
    }
}

}  // namespace
