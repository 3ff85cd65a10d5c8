// The outbox over a database another (older, or hostile) process wrote: rows
// of the queue, the flight table and the dead letters whose every column has
// a type and value the input chooses (NULL, integers, reals, texts and blobs,
// texts past the row limit), and a schema version and application id that
// may be wrong. Opening, counting, both lists, a flush over the in-memory
// transport (answers shaped by the input) and dropping the dead letters must
// give documented results, never a crash, a leak or a wild read.
#include <sqlite3.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_common.h"
#include "kinofiles_outbox.h"

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    long long number() {
        long long v = 0;
        for (int i = 0; i < 8; i++)
            v = (v << 8) | byte();
        return v;
    }
};

const char *kColumns[3][15] = {
    {"id", "key", "user_id", "profile_id", "imdb_id", "season", "episode", "size", "position_s",
     "duration_s", "called_at", "rev", nullptr},
    {"key", "user_id", "profile_id", "imdb_id", "season", "episode", "size", "position_s",
     "duration_s", "called_at", nullptr},
    {"id", "key", "user_id", "profile_id", "imdb_id", "season", "episode", "size", "position_s",
     "duration_s", "called_at", "status", "result", "message", "failed_at"},
};
const char *kTables[3] = {"queue", "inflight", "dead"};

// Binds one value the input chooses to parameter i.
void bind_value(sqlite3_stmt *st, int i, Input &in, const std::string &plausible) {
    std::string text;
    switch (in.byte() % 8) {
        case 0:
            sqlite3_bind_null(st, i);
            return;
        case 1:
            sqlite3_bind_int64(st, i, in.number());
            return;
        case 2:
            sqlite3_bind_int64(st, i, static_cast<int8_t>(in.byte()));
            return;
        case 3: {
            const long long bits = in.number();
            double d;
            memcpy(&d, &bits, sizeof d);
            sqlite3_bind_double(st, i, d);
            return;
        }
        case 4: {
            const size_t len = in.byte();
            for (size_t k = 0; k < len && in.n; k++)
                text.push_back(static_cast<char>(in.byte()));
            sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return;
        }
        case 5:
            sqlite3_bind_blob(st, i, plausible.data(), static_cast<int>(plausible.size()),
                              SQLITE_TRANSIENT);
            return;
        case 6:
            // Past the outbox's own limits: 300 bytes, or 1.5 MiB once in a while.
            text.assign(in.byte() == 0xff ? (3u << 19) : 300u, 'x');
            sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return;
        default:
            sqlite3_bind_text(st, i, plausible.c_str(), -1, SQLITE_TRANSIENT);
            return;
    }
}

// A value that fits the column, so that many rows are nearly right.
std::string plausible(const char *col, long long row) {
    if (!strcmp(col, "key")) return "ORB_Position_u1_0_tt1_1_" + std::to_string(row) + "_5";
    if (!strcmp(col, "user_id")) return "u1";
    if (!strcmp(col, "imdb_id")) return "tt1";
    if (!strcmp(col, "episode")) return std::to_string(row);
    if (!strcmp(col, "size")) return "5";
    if (!strcmp(col, "duration_s")) return "100";
    if (!strcmp(col, "message")) return "HTTP 400";
    return "1";
}

void write_rows(const std::string &path, Input &in) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const uint8_t head = in.byte();
    if (head & 1) sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr);
    if (head & 2) sqlite3_exec(db, "PRAGMA application_id=7", nullptr, nullptr, nullptr);
    for (long long row = 0; in.n && row < 16; row++) {
        const int table = in.byte() % 3;
        std::string cols, params;
        int n = 0;
        for (; n < 15 && kColumns[table][n]; n++) {
            cols += std::string(n ? "," : "") + kColumns[table][n];
            params += std::string(n ? "," : "") + "?";
        }
        // The statement's text is the target's own: table and column names only.
        const std::string sql = std::string("INSERT OR IGNORE INTO ") + kTables[table] + "(" +
                                cols + ") VALUES(" + params + ")";
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) break;
        for (int i = 0; i < n; i++)
            bind_value(st, i + 1, in, plausible(kColumns[table][i], row));
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

bool documented_storage(int rc) {
    return rc == KINOFILES_ERR_OOM || rc == KINOFILES_OUTBOX_ERR_STORAGE ||
           rc == KINOFILES_OUTBOX_ERR_FULL || rc == KINOFILES_OUTBOX_ERR_READONLY ||
           rc == KINOFILES_OUTBOX_ERR_FORMAT;
}

void check(bool ok, const char *what, int rc) {
    if (ok) return;
    fprintf(stderr, "%s: undocumented result %d (%s)\n", what, rc, kinofiles_outbox_last_error());
    abort();
}

// Reads every field of every entry, so that a pointer into nowhere shows.
size_t touch_list(int which) {
    const int n = kinofiles_outbox_list(which);
    check(n >= 0 || documented_storage(-n), "list", n);
    size_t sum = 0;
    for (int i = 0; i < n; i++) {
        const kinofiles_outbox_entry *e = kinofiles_outbox_entry_at(i);
        check(e != nullptr, "entry_at", i);
        for (const char *s : {e->key, e->user_id, e->imdb_id, e->message})
            if (s) sum += strlen(s);
        sum += static_cast<size_t>(e->profile_id + e->season + e->episode + e->status + e->result);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path =
        (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
        "/kinofiles-fuzz-outbox-" + std::to_string(getpid()) + ".db";
    for (const char *suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    kffuzz::install();
    kinofiles_set_host("https://h.test");
    kinofiles_arm_writes(1);
    if (kinofiles_outbox_open(path.c_str()) != 0) abort();
    kinofiles_outbox_close();

    Input in{data, size};
    const uint8_t answer = in.byte();
    write_rows(path, in);

    // Every request gets one answer: 200, 400, 503 or a transport failure.
    kfsupport::MemoryTransport &t = kffuzz::transport();
    t.clear();
    static const long kStatus[4] = {200, 400, 503, 0};
    const long status = kStatus[answer % 4];
    if (status) {
        t.reply(status, "");
    } else {
        t.fail("unreachable");
    }

    const int rc = kinofiles_outbox_open(path.c_str());
    check(rc == 0 || documented_storage(rc), "open", rc);
    if (rc == 0) {
        const int pending = kinofiles_outbox_pending();
        check(pending >= 0 || documented_storage(-pending), "pending", pending);
        touch_list(KINOFILES_OUTBOX_WAITING);
        touch_list(KINOFILES_OUTBOX_DEAD);
        const int sent = kinofiles_outbox_flush(answer & 4 ? 2 : 0);
        check(sent >= 0 || documented_storage(-sent), "flush", sent);
        if (status == 200 && sent >= 0 && !(answer & 4)) {
            // Everything readable was sent; what was not readable went aside.
            check(kinofiles_outbox_pending() == 0, "pending after a full flush", sent);
        }
        touch_list(KINOFILES_OUTBOX_DEAD);
        const int dropped = kinofiles_outbox_drop_all_dead();
        check(dropped == 0 || documented_storage(dropped), "drop_all_dead", dropped);
    }
    kinofiles_outbox_close();
    kinofiles_shutdown();
    return 0;
}
