// What the outbox's suites share: a scratch directory per test, a second
// connection to the database (as another process would have it), and the
// return of the library and the outbox to their state at load.
#ifndef KINOFILES_OUTBOX_TEST_H
#define KINOFILES_OUTBOX_TEST_H

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kinofiles_outbox.h"
#include "test_fixture.h"
#include "test_transport.h"

namespace kfob {

// A fresh directory under base (by default TMPDIR, or /tmp), removed with
// everything in it.
class ScratchDir {
  public:
    explicit ScratchDir(const char *base = nullptr) {
        const char *tmp = base ? base : getenv("TMPDIR");
        std::string tmpl = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/kfob-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~ScratchDir() {
        if (!path_.empty()) {
            const std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
        }
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const char *name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A connection of its own to a database file.
class Raw {
  public:
    explicit Raw(const std::string &path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
        sqlite3_busy_timeout(db_, 2000);
    }
    ~Raw() { sqlite3_close_v2(db_); }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;
    sqlite3 *db() const { return db_; }

    // Runs SQL of the test's own (no parameters); false with a failure noted.
    bool exec(const std::string &sql) {
        char *err = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (err ? err : "?");
        sqlite3_free(err);
        return rc == SQLITE_OK;
    }
    // The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string &sql) {
        std::vector<std::string> out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char *t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
        }
        sqlite3_finalize(st);
        return out;
    }
    std::string one(const std::string &sql) {
        const std::vector<std::string> c = column(sql);
        return c.empty() ? "" : c[0];
    }

  private:
    sqlite3 *db_ = nullptr;
};

// Removes a database file with its journal files.
inline void remove_db(const std::string &path) {
    for (const char *suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}

// The library and the outbox as at load, the outbox's switch included.
inline void reset_all() {
    kinofiles_outbox_close();
    kinofiles_outbox_set_offline(0);
    kftest::reset_library();
}

}  // namespace kfob

#endif  // KINOFILES_OUTBOX_TEST_H
