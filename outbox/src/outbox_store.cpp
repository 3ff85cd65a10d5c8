// The outbox's database: opening a file (created on first use, its identity
// and schema checked otherwise), the prepared statements, reading a stored
// row with every field checked, and what SQLite's results mean to the host.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "kinofiles.h"
#include "kinofiles_progress_rule.h"
#include "outbox_store.h"

outbox_state g_ob;

namespace {

// "KFOB": written into the file's header, so that another program's database
// is never taken for an outbox (nor changed).
constexpr int kApplicationId = 0x4b464f42;
// A stored text (key, user, title) is at most this long: the key's own limit.
constexpr int kTextMax = KINOFILES_PROGRESS_KEY_CAP - 1;
// Another process's write is waited for this long before a call gives up.
constexpr int kBusyMs = 2000;
// No text, blob or row may be longer: a database written by someone else
// cannot make a call read (and allocate) more than this for one row.
constexpr int kRowLimit = 1 << 20;

// The schema of version 1, exactly as it is written: an existing file must
// hold these tables and nothing else (its text is compared), so that no
// trigger or view of someone else's runs inside the outbox's statements.
constexpr const char *kTables[][2] = {
    {"dead",
     "CREATE TABLE dead(id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, user_id TEXT, "
     "profile_id INTEGER, imdb_id TEXT, season INTEGER, episode INTEGER, size INTEGER, "
     "position_s REAL, duration_s REAL, called_at INTEGER, status INTEGER NOT NULL, "
     "result INTEGER NOT NULL, message TEXT NOT NULL, failed_at INTEGER NOT NULL)"},
    {"inflight",
     "CREATE TABLE inflight(key TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
     "profile_id INTEGER NOT NULL, imdb_id TEXT NOT NULL, season INTEGER NOT NULL, "
     "episode INTEGER NOT NULL, size INTEGER NOT NULL, position_s REAL NOT NULL, "
     "duration_s REAL NOT NULL, called_at INTEGER NOT NULL)"},
    {"queue",
     "CREATE TABLE queue(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, "
     "user_id TEXT NOT NULL, profile_id INTEGER NOT NULL, imdb_id TEXT NOT NULL, "
     "season INTEGER NOT NULL, episode INTEGER NOT NULL, size INTEGER NOT NULL, "
     "position_s REAL NOT NULL, duration_s REAL NOT NULL, called_at INTEGER NOT NULL, "
     "rev INTEGER NOT NULL DEFAULT 0)"},
    {"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
};
// The indexes SQLite makes for the two keys; they have no text.
constexpr const char *kIndexes[] = {"sqlite_autoindex_inflight_1", "sqlite_autoindex_queue_1"};

#define OB_COLS "key,user_id,profile_id,imdb_id,season,episode,size,position_s,duration_s,called_at"
// Coalescing: a write of a key already waiting replaces it only when its call
// is not older; the row keeps its place in the queue and counts a revision.
#define OB_COALESCE                                                                   \
    " ON CONFLICT(key) DO UPDATE SET user_id=excluded.user_id,"                       \
    "profile_id=excluded.profile_id,imdb_id=excluded.imdb_id,season=excluded.season," \
    "episode=excluded.episode,size=excluded.size,position_s=excluded.position_s,"     \
    "duration_s=excluded.duration_s,called_at=excluded.called_at,rev=queue.rev+1 "    \
    "WHERE excluded.called_at>=queue.called_at"

// In the order of outbox_stmt. "OR IGNORE" skips a row that a damaged file
// holds without a value where one is required, instead of failing them all.
constexpr const char *kStatements[OB_STMT_COUNT] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT OR REPLACE INTO inflight(" OB_COLS ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
    "DELETE FROM inflight WHERE key=?1",
    "INSERT OR IGNORE INTO queue(" OB_COLS ") SELECT " OB_COLS
    " FROM inflight WHERE key=?1" OB_COALESCE,
    "INSERT INTO queue(" OB_COLS ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)" OB_COALESCE,
    "DELETE FROM queue WHERE key=?1 AND called_at<=?2",
    "SELECT count(*) FROM queue",
    "SELECT id FROM queue WHERE ?1 IS NULL OR id>?1 ORDER BY id LIMIT 1",
    "SELECT " OB_COLS ",rev FROM queue WHERE id=?1",
    "DELETE FROM queue WHERE id=?1 AND rev=?2",
    "INSERT INTO dead(" OB_COLS ",status,result,message,failed_at) SELECT " OB_COLS
    ",?2,?3,?4,?5 FROM queue WHERE id=?1",
    "INSERT INTO dead(status,result,message,failed_at) VALUES(0,?1,?2,?3)",
    "DELETE FROM queue WHERE id=?1",
    "SELECT id FROM dead WHERE ?1 IS NULL OR id>?1 ORDER BY id LIMIT 1",
    "SELECT " OB_COLS ",status,result,message FROM dead WHERE id=?1",
    "DELETE FROM dead WHERE id=?1",
    "DELETE FROM dead",
};

// Writes left in flight by a process that ended during a call join the queue.
constexpr char kRecover[] =
    "BEGIN IMMEDIATE;"
    "INSERT OR IGNORE INTO queue(" OB_COLS ") SELECT " OB_COLS
    " FROM inflight WHERE true ORDER BY called_at" OB_COALESCE
    ";"
    "DELETE FROM inflight;"
    "COMMIT";

// A connection closed on every early return of the opening.
struct db_holder {
    sqlite3 *db = nullptr;
    sqlite3_stmt *st[OB_STMT_COUNT] = {};
    ~db_holder() { outbox_store_close(db, st); }
};

// The one integer of a statement's first row (a pragma or a count).
int query_int(sqlite3 *db, const char *sql, long long *out) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st);
    *out = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    if (rc == SQLITE_ROW) rc = SQLITE_DONE;
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The journal mode after asking for WAL ("wal" when it took).
int journal_wal(sqlite3 *db, bool *is_wal) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st);
    const unsigned char *mode = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
    *is_wal = mode && strcmp(reinterpret_cast<const char *>(mode), "wal") == 0;
    if (rc == SQLITE_ROW) rc = SQLITE_DONE;
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Creates the schema unless another process did it first; in one transaction,
// so that a file is an outbox whole or not at all.
int create_schema(sqlite3 *db) {
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    long long version = 0;
    rc = query_int(db, "PRAGMA user_version", &version);
    if (rc == SQLITE_OK && version == 0) {
        for (const auto &t : kTables) {
            if (strcmp(t[0], "sqlite_sequence") == 0) continue;  // made with "dead"
            rc = sqlite3_exec(db, t[1], nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) break;
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "PRAGMA application_id=1262899010", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}
static_assert(kApplicationId == 1262899010, "the pragma above writes kApplicationId");

// Whether the file holds exactly the tables and indexes of the schema, with
// the texts they were made with. SQLITE_OK and *same, or SQLite's result.
int schema_is_ours(sqlite3 *db, bool *same) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master", -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    size_t tables = 0, indexes = 0;
    bool ok = true;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW && ok) {
        const char *type = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        const char *name = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
        const char *sql = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
        ok = false;
        if (!type || !name) break;
        if (strcmp(type, "table") == 0 && sql) {
            for (const auto &t : kTables)
                if (strcmp(name, t[0]) == 0 && strcmp(sql, t[1]) == 0) ok = true;
            tables++;
        } else if (strcmp(type, "index") == 0 && !sql) {
            for (const char *i : kIndexes)
                if (strcmp(name, i) == 0) ok = true;
            indexes++;
        }
    }
    if (rc == SQLITE_ROW) rc = SQLITE_DONE;
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return rc;
    *same = ok && tables == sizeof kTables / sizeof kTables[0] &&
            indexes == sizeof kIndexes / sizeof kIndexes[0];
    return SQLITE_OK;
}

// A text column as a stored text must be: TEXT of 1..kTextMax bytes (0 when
// `empty_ok`) without a NUL. NULL when it is not.
const char *text_column(sqlite3_stmt *st, int col, bool empty_ok = false) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return nullptr;
    const char *s = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
    const int n = sqlite3_column_bytes(st, col);
    if (!s || n > kTextMax || (n == 0 && !empty_ok) || strlen(s) != static_cast<size_t>(n))
        return nullptr;
    return s;
}

bool int_column(sqlite3_stmt *st, int col, long long lo, long long hi, long long *out) {
    if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return false;
    const long long v = sqlite3_column_int64(st, col);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool real_column(sqlite3_stmt *st, int col, double *out) {
    const int type = sqlite3_column_type(st, col);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return false;
    *out = sqlite3_column_double(st, col);
    return true;
}

// The directory part of path ("." for none) in buf.
const char *dir_of(const char *path, char (&buf)[4096]) {
    snprintf(buf, sizeof buf, "%s", path);
    char *slash = strrchr(buf, '/');
    if (!slash) return ".";
    if (slash == buf)
        slash[1] = '\0';
    else
        *slash = '\0';
    return buf;
}

// Whether this process may not write the file at path, or create it there.
bool not_writable(const char *path) {
    if (!path || !path[0]) return false;
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) return false;
    if (errno == EACCES || errno == EROFS || errno == EPERM) return true;
    if (errno != ENOENT) return false;
    char buf[4096];
    const char *dir = dir_of(path, buf);
    if (faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0) return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

// Whether the file system of path, or the file-size limit for one of the
// outbox's files, leaves no room for another page or two.
bool no_room(const char *path) {
    if (!path || !path[0]) return false;
    constexpr long long kRoom = 64 * 1024;
    char buf[4096];
    struct statvfs fs {};
    if (statvfs(dir_of(path, buf), &fs) == 0 &&
        static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize) < kRoom)
        return true;
    rlimit lim{};
    if (getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return false;
    static constexpr const char *kSuffixes[] = {"", "-wal", "-journal"};
    for (const char *suffix : kSuffixes) {
        char file[4096 + 16];
        snprintf(file, sizeof file, "%s%s", path, suffix);
        struct stat st {};
        if (stat(file, &st) == 0 &&
            static_cast<long long>(st.st_size) + kRoom > static_cast<long long>(lim.rlim_cur))
            return true;
    }
    return false;
}

}  // namespace

int outbox_fail(int rc, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_ob.err, sizeof g_ob.err, fmt, ap);
    va_end(ap);
    return rc;
}

int outbox_db_fail(sqlite3 *db, int rc, const char *what, const char *path) {
    if (!path && db) path = sqlite3_db_filename(db, "main");
    const int sys = db ? sqlite3_system_errno(db) : 0;
    const char *text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = KINOFILES_OUTBOX_ERR_STORAGE;
    switch (rc & 0xff) {
        case SQLITE_NOMEM:
            return outbox_fail(KINOFILES_ERR_OOM, "oom: outbox: %s", what);
        case SQLITE_FULL:
            code = KINOFILES_OUTBOX_ERR_FULL;
            break;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            code = KINOFILES_OUTBOX_ERR_READONLY;
            break;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
            if (rc == SQLITE_IOERR_NOMEM)
                return outbox_fail(KINOFILES_ERR_OOM, "oom: outbox: %s", what);
            // SQLite keeps the errno of the call after the failing one, not of
            // the failing one, so the file system is asked what went wrong.
            if (not_writable(path)) {
                code = KINOFILES_OUTBOX_ERR_READONLY;
                text = "the file or its directory is read-only";
            } else if ((rc & 0xff) == SQLITE_IOERR && no_room(path)) {
                code = KINOFILES_OUTBOX_ERR_FULL;
                text = "no room left (disk or file-size limit full)";
            }
            break;
        case SQLITE_ERROR:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
        case SQLITE_SCHEMA:
        case SQLITE_TOOBIG:
        case SQLITE_MISMATCH:
        case SQLITE_CONSTRAINT:
        case SQLITE_RANGE:
            code = KINOFILES_OUTBOX_ERR_FORMAT;
            break;
        default:
            break;
    }
    if (code == KINOFILES_OUTBOX_ERR_STORAGE && sys != 0)
        return outbox_fail(code, "outbox: %s: %s (%s)", what, text, strerror(sys));
    return outbox_fail(code, "outbox: %s: %s", what, text);
}

int outbox_store_open(const char *path, sqlite3 **out_db, sqlite3_stmt *(&out_st)[OB_STMT_COUNT]) {
    db_holder h;
    int rc = sqlite3_open_v2(
        path, &h.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (!h.db) return outbox_fail(KINOFILES_ERR_OOM, "oom: outbox: opening %s", path);
        sqlite3_extended_result_codes(h.db, 1);
        return outbox_db_fail(h.db, sqlite3_extended_errcode(h.db), "cannot open the file", path);
    }
    sqlite3_extended_result_codes(h.db, 1);
    sqlite3_busy_timeout(h.db, kBusyMs);
    sqlite3_limit(h.db, SQLITE_LIMIT_LENGTH, kRowLimit);
    // Nothing in a file may run code of its own or reach outside it.
#ifdef SQLITE_DBCONFIG_DEFENSIVE
    sqlite3_db_config(h.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#endif
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite3_db_config(h.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    if (sqlite3_db_readonly(h.db, "main") == 1)
        return outbox_fail(KINOFILES_OUTBOX_ERR_READONLY, "outbox: %s is read-only", path);

    long long app = 0, version = 0, objects = 0;
    rc = query_int(h.db, "PRAGMA application_id", &app);
    if (rc == SQLITE_OK) rc = query_int(h.db, "PRAGMA user_version", &version);
    if (rc == SQLITE_OK) rc = query_int(h.db, "SELECT count(*) FROM sqlite_master", &objects);
    if (rc != SQLITE_OK) return outbox_db_fail(h.db, rc, "reading the file");
    if (version == 0 && objects > 0)
        return outbox_fail(KINOFILES_OUTBOX_ERR_FORMAT,
                           "outbox: %s is a database of another program", path);
    if (version != 0 && app != kApplicationId)
        return outbox_fail(KINOFILES_OUTBOX_ERR_FORMAT,
                           "outbox: %s is a database of another program (application id %lld)",
                           path, app);
    if (version > KINOFILES_OUTBOX_SCHEMA)
        return outbox_fail(KINOFILES_OUTBOX_ERR_FORMAT,
                           "outbox: %s has schema %lld, newer than this library's %d", path,
                           version, KINOFILES_OUTBOX_SCHEMA);

    // An existing file is checked before anything is changed in it; a new one
    // is put in WAL mode before its first table, so that it is made in WAL.
    bool ours = false;
    if (version != 0) {
        rc = schema_is_ours(h.db, &ours);
        if (rc != SQLITE_OK) return outbox_db_fail(h.db, rc, "reading the schema");
        if (!ours)
            return outbox_fail(KINOFILES_OUTBOX_ERR_FORMAT,
                               "outbox: %s does not hold the tables of schema %d", path,
                               KINOFILES_OUTBOX_SCHEMA);
    }
    bool wal = false;
    rc = journal_wal(h.db, &wal);
    if (rc != SQLITE_OK) return outbox_db_fail(h.db, rc, "setting the WAL journal");
    if (!wal)
        return outbox_fail(KINOFILES_OUTBOX_ERR_STORAGE,
                           "outbox: %s cannot use a WAL journal (not a file?)", path);
    rc = sqlite3_exec(h.db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && version == 0) {
        rc = create_schema(h.db);
        if (rc != SQLITE_OK) return outbox_db_fail(h.db, rc, "creating the schema");
        // Another process may have made it first: it must be this schema too.
        rc = schema_is_ours(h.db, &ours);
        if (rc == SQLITE_OK && !ours)
            return outbox_fail(KINOFILES_OUTBOX_ERR_FORMAT,
                               "outbox: %s does not hold the tables of schema %d", path,
                               KINOFILES_OUTBOX_SCHEMA);
    }
    if (rc != SQLITE_OK) return outbox_db_fail(h.db, rc, "preparing the file");

    for (int i = 0; i < OB_STMT_COUNT; i++) {
        rc = sqlite3_prepare_v3(h.db, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT, &h.st[i],
                                nullptr);
        if (rc != SQLITE_OK) return outbox_db_fail(h.db, rc, "preparing the statements");
    }
    rc = sqlite3_exec(h.db, kRecover, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_exec(h.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return outbox_db_fail(h.db, rc, "taking back writes left in flight");
    }
    *out_db = h.db;
    memcpy(out_st, h.st, sizeof h.st);
    h.db = nullptr;
    memset(h.st, 0, sizeof h.st);
    return KINOFILES_OK;
}

void outbox_store_close(sqlite3 *db, sqlite3_stmt *(&st)[OB_STMT_COUNT]) {
    for (sqlite3_stmt *&s : st) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    // Every statement is finalized: the connection closes at once.
    if (db) sqlite3_close_v2(db);
}

int outbox_run(sqlite3_stmt *st) {
    int rc = sqlite3_step(st);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc;
}

int outbox_bind_write(sqlite3_stmt *st, const outbox_write &w) {
    int rc = sqlite3_bind_text(st, 1, w.key, -1, SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 2, w.user_id, -1, SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(st, 3, w.profile_id);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 4, w.imdb_id, -1, SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(st, 5, w.season);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(st, 6, w.episode);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 7, w.size);
    if (rc == SQLITE_OK) rc = sqlite3_bind_double(st, 8, w.position_s);
    if (rc == SQLITE_OK) rc = sqlite3_bind_double(st, 9, w.duration_s);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 10, w.called_at_ms);
    return rc;
}

const char *outbox_read_row(sqlite3_stmt *st, bool dead, outbox_row *out) {
    *out = outbox_row{};
    outbox_write &w = out->w;
    const char *bad = nullptr;
    long long v = 0;
    w.key = text_column(st, 0);
    w.user_id = text_column(st, 1);
    w.imdb_id = text_column(st, 3);
    if (!w.key || !w.user_id || !w.imdb_id) bad = "a text is missing, not text or too long";
    if (int_column(st, 2, INT_MIN, INT_MAX, &v))
        w.profile_id = static_cast<int>(v);
    else
        bad = "the profile is not an int";
    if (int_column(st, 4, INT_MIN, INT_MAX, &v))
        w.season = static_cast<int>(v);
    else
        bad = "the season is not an int";
    if (int_column(st, 5, INT_MIN, INT_MAX, &v))
        w.episode = static_cast<int>(v);
    else
        bad = "the episode is not an int";
    if (!int_column(st, 6, LLONG_MIN, LLONG_MAX, &w.size)) bad = "the size is not an integer";
    if (!real_column(st, 7, &w.position_s) || !real_column(st, 8, &w.duration_s))
        bad = "the position or duration is not a number";
    if (!int_column(st, 9, LLONG_MIN, LLONG_MAX, &w.called_at_ms))
        bad = "the time of the call is not an integer";
    if (dead) {
        if (int_column(st, 10, INT_MIN, INT_MAX, &v))
            out->status = static_cast<int>(v);
        else
            bad = "the status is not an int";
        if (int_column(st, 11, INT_MIN, INT_MAX, &v))
            out->result = static_cast<int>(v);
        else
            bad = "the result is not an int";
        out->message = text_column(st, 12, true);
        if (!out->message) bad = "the message is not a short text";
        return bad;
    }
    if (!int_column(st, 10, LLONG_MIN, LLONG_MAX, &out->rev))
        bad = "the revision is not an integer";
    if (bad) return bad;
    // The row must be the write its key names: the key is what coalescing and
    // the back end go by, the arguments are what the library sends.
    char key[KINOFILES_PROGRESS_KEY_CAP];
    const char *why = nullptr;
    if (kinofiles_progress_rule(w.user_id, w.profile_id, w.imdb_id, w.season, w.episode, w.size,
                                w.position_s, w.duration_s, key, &why) != KINOFILES_OK)
        return why;
    if (strcmp(key, w.key) != 0) return "the key is not the one its arguments give";
    return nullptr;
}
