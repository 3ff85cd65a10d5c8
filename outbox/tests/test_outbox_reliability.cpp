// The outbox when things go wrong around it: a process killed at random
// moments while it stores writes, a disk or file-size limit that fills up, and
// a file or directory that cannot be written. Each runs in child processes, so
// that a kill, a limit or another user id touches only them.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "outbox_test.h"

namespace {

using kfob::Raw;
using kfob::ScratchDir;

constexpr int kKeys = 7;
// A duration far above every position, so that each position is its own value.
constexpr double kDuration = 1e15;

// The write of value v: its key by v % kKeys, its position v.
int save_value(long long v, const char *user = "u1") {
    return kinofiles_outbox_save_progress(user, 0, "tt0944947", 1, static_cast<int>(v % kKeys), 5,
                                          static_cast<double>(v), kDuration);
}

// Reads every 8-byte record a child wrote to fd until it closed its end.
std::vector<long long> read_records(int fd) {
    std::vector<long long> out;
    long long v = 0;
    size_t have = 0;
    char *p = reinterpret_cast<char *>(&v);
    for (;;) {
        const ssize_t n = read(fd, p + have, sizeof v - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        if (have == sizeof v) {
            out.push_back(v);
            have = 0;
        }
    }
    close(fd);
    return out;
}

void write_record(int fd, long long v) {
    if (write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(5);
}

// Runs body in a child process with a pipe to the parent: the records it wrote
// and its wait status.
struct ChildRun {
    std::vector<long long> records;
    int status = 0;
};
template <typename Body>
ChildRun in_child(Body body, int kill_after_us = -1) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    if (kill_after_us >= 0) {
        usleep(static_cast<useconds_t>(kill_after_us));
        kill(pid, SIGKILL);
    }
    run.records = read_records(fds[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

// The waiting rows of a file: key -> position, each key once.
std::map<std::string, double> rows_of(const std::string &path) {
    std::map<std::string, double> out;
    Raw raw(path);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(raw.db(), "SELECT key, position_s FROM queue", -1, &st, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(raw.db());
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string key = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        EXPECT_EQ(out.count(key), 0u) << key << " twice";
        out[key] = sqlite3_column_double(st, 1);
    }
    sqlite3_finalize(st);
    return out;
}

std::string key_of(long long v) {
    return "ORB_Position_u1_0_tt0944947_1_" + std::to_string(v % kKeys) + "_5";
}

class Reliability : public ::testing::Test {
  protected:
    void SetUp() override { kfob::reset_all(); }
    void TearDown() override { kfob::reset_all(); }
};

// A child stores writes in a loop (offline, or online over a transport that
// always fails, so through the flight table) and is killed at a random moment,
// three hundred times. After each kill the file opens, passes the integrity
// check and holds every write whose call had returned "queued", once per key,
// with that position or a later one of the same key.
TEST_F(Reliability, KilledAtRandomMomentsKeepsEveryQueuedWrite) {
    ScratchDir dir;
    const std::string path = dir.file("crash.db");
    std::mt19937 rng(20270101);
    std::map<std::string, long long> promised;  // key -> latest value returned "queued"
    long long next = 1;
    size_t queued_total = 0;
    constexpr int kKills = 300;
    for (int round = 0; round < kKills; round++) {
        // Now and then a new file, so that kills also land while one is made.
        if (round % 60 == 0) {
            kfob::remove_db(path);
            promised.clear();
        }
        const long long start = next;
        const bool online = round % 2 == 1;
        const int delay = static_cast<int>(rng() % 25000);
        const ChildRun run = in_child(
            [&](int fd) {
                kftest::TestTransport t;
                if (kinofiles_outbox_open(path.c_str()) != 0) _exit(3);
                kinofiles_arm_writes(1);
                if (online) {
                    t.fail("network is unreachable");
                    t.install();
                } else {
                    kinofiles_outbox_set_offline(1);
                }
                for (long long v = start;; v++) {
                    if (save_value(v) != KINOFILES_OUTBOX_QUEUED) _exit(4);
                    write_record(fd, v);
                }
            },
            delay);
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
            << "round " << round << ": the child ended by itself, status " << run.status;
        long long highest = start - 1;
        for (const long long v : run.records) {
            promised[key_of(v)] = v;
            highest = v;
        }
        queued_total += run.records.size();
        // The call in progress when the kill came may have stored its write.
        next = highest + 2;

        {
            Raw raw(path);
            ASSERT_EQ(raw.one("PRAGMA integrity_check"), "ok") << "round " << round;
        }
        ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0)
            << "round " << round << ": " << kinofiles_outbox_last_error();
        const int pending = kinofiles_outbox_pending();
        kinofiles_outbox_close();
        const std::map<std::string, double> rows = rows_of(path);
        EXPECT_EQ(pending, static_cast<int>(rows.size())) << "round " << round;
        for (const auto &[key, v] : promised) {
            auto it = rows.find(key);
            ASSERT_NE(it, rows.end()) << "round " << round << ": " << key << " lost";
            EXPECT_GE(it->second, static_cast<double>(v)) << "round " << round << ": " << key;
        }
        for (const auto &[key, pos] : rows) {
            const long long v = static_cast<long long>(pos);
            EXPECT_EQ(key, key_of(v)) << "round " << round << ": a position under another key";
            EXPECT_LT(v, next) << "round " << round << ": a position never asked for";
        }
        if (HasFailure()) break;
    }
    RecordProperty("queued_writes", static_cast<int>(queued_total));
    printf("%d kills, %zu writes returned queued\n", kKills, queued_total);
    EXPECT_GT(queued_total, 1000u) << "the children hardly stored anything";
}

// Fills what the file may grow into with writes of distinct keys until a call
// fails; that call must say the disk is full, and the file must hold exactly
// the writes that returned "queued".
void fill_until_full(const std::string &path, const std::function<void()> &limit) {
    ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << kinofiles_outbox_last_error();
    kinofiles_outbox_close();
    const std::string user(150, 'u');
    const ChildRun run = in_child([&](int fd) {
        if (kinofiles_outbox_open(path.c_str()) != 0) _exit(3);
        kinofiles_arm_writes(1);
        kinofiles_outbox_set_offline(1);
        limit();
        for (long long v = 0; v < 200000; v++) {
            const int rc = kinofiles_outbox_save_progress(user.c_str(), static_cast<int>(v),
                                                          "tt0944947", 1, 1, 5, 1, 2);
            if (rc != KINOFILES_OUTBOX_QUEUED) {
                write_record(fd, -rc);
                // The message says what happened (exit 8 when it does not).
                if (!strstr(kinofiles_outbox_last_error(), "full")) {
                    fprintf(stderr, "message: %s\n", kinofiles_outbox_last_error());
                    _exit(8);
                }
                _exit(0);
            }
            write_record(fd, v);
        }
        _exit(6);
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    // Records: the profiles stored, then -rc.
    std::vector<long long> stored;
    long long rc = 0;
    for (size_t i = 0; i < run.records.size(); i++) {
        if (run.records[i] < 0) {
            rc = -run.records[i];
            break;
        }
        stored.push_back(run.records[i]);
    }
    EXPECT_EQ(rc, KINOFILES_OUTBOX_ERR_FULL);
    EXPECT_GT(stored.size(), 10u);
    {
        Raw raw(path);
        EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
        const std::vector<std::string> profiles =
            raw.column("SELECT profile_id FROM queue ORDER BY profile_id");
        ASSERT_EQ(profiles.size(), stored.size()) << "a write half-stored or lost";
        for (size_t i = 0; i < stored.size(); i++)
            EXPECT_EQ(profiles[i], std::to_string(stored[i]));
    }
    ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0) << kinofiles_outbox_last_error();
    EXPECT_EQ(kinofiles_outbox_pending(), static_cast<int>(stored.size()));
    kinofiles_outbox_close();
}

TEST_F(Reliability, FileSizeLimitReachedIsADiskFullResultAndNothingHalfStored) {
    ScratchDir dir;
    fill_until_full(dir.file("limit.db"), [] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{256 * 1024, 256 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(7);
    });
}

// A small file system of its own; only where this process may mount one (root
// outside a restricted container).
class SmallDisk {
  public:
    explicit SmallDisk(const std::string &at, const char *size) : at_(at) {
        mkdir(at.c_str(), 0755);
        const std::string opts = std::string("size=") + size;
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    std::string at_;
    bool mounted_ = false;
};

TEST_F(Reliability, FullDiskIsADiskFullResultAndNothingHalfStored) {
    ScratchDir dir;
    SmallDisk disk(dir.file("disk"), "384k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    fill_until_full(dir.file("disk/full.db"), [] {});
}

// A file (or a directory for a new one) that this user may not write: the
// open fails with the read-only result and leaves the file as it was. Root may
// write anything, so as root the child runs as the user "nobody".
TEST_F(Reliability, FileOrDirectoryWithoutWriteAccessIsReadOnly) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("ro.db");
    ASSERT_EQ(kinofiles_outbox_open(path.c_str()), 0);
    kinofiles_arm_writes(1);
    kinofiles_outbox_set_offline(1);
    ASSERT_EQ(save_value(1), KINOFILES_OUTBOX_QUEUED);
    kinofiles_outbox_close();
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const std::string before = kftest::read_file(path);
    const bool root = geteuid() == 0;
    const ChildRun run = in_child([&](int fd) {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(7);
        for (const std::string &p : {path, dir.file("new.db")}) {
            const int rc = kinofiles_outbox_open(p.c_str());
            write_record(fd, rc);
        }
    });
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[0], KINOFILES_OUTBOX_ERR_READONLY) << "an existing file";
    EXPECT_EQ(run.records[1], KINOFILES_OUTBOX_ERR_READONLY) << "a new file";
    EXPECT_EQ(kftest::read_file(path), before);
    EXPECT_EQ(access(dir.file("new.db").c_str(), F_OK), -1);
    EXPECT_EQ(rows_of(path).size(), 1u);
}

}  // namespace
