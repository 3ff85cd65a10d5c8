// The outbox's exports: storing a write (tried at once unless offline),
// flushing the queue through the library's write, and the lists. Every write
// goes out through kinofiles_save_progress, so the library's arming, its
// transport and its rules apply; the outbox reads the library's answer through
// its public functions only.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kinofiles.h"
#include "kinofiles_progress_rule.h"
#include "outbox_store.h"

namespace {

constexpr char kClosed[] = "no outbox open (kinofiles_outbox_open)";

// The time of a call in milliseconds since 1970: the wall clock, but never
// earlier than the last call's, so that a clock set back cannot make a later
// call lose to an earlier one.
long long call_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    if (ms < g_ob.last_ms) ms = g_ob.last_ms;
    g_ob.last_ms = ms;
    return ms;
}

// The library's result rc, with its message as the outbox's.
int library_result(int rc) {
    return outbox_fail(rc, "%s", kinofiles_last_error());
}

// Whether a write that did not succeed may succeed later as it is: the request
// did not reach the back end or it could not take it now (5xx, 408 Request
// Timeout, 429 Too Many Requests), no transport is installed, or memory ran out
// before the request was sent. Any other refusal would be refused again.
bool worth_again(int rc, long status) {
    if (rc == KINOFILES_ERR_TRANSPORT || rc == KINOFILES_ERR_NO_IO || rc == KINOFILES_ERR_OOM)
        return true;
    return rc == KINOFILES_ERR_HTTP && (status >= 500 || status == 408 || status == 429);
}

int closed() {
    return outbox_fail(KINOFILES_OUTBOX_ERR_CLOSED, "%s", kClosed);
}

int db_fail(int rc, const char *what) {
    return outbox_db_fail(g_ob.db, rc, what);
}

// Runs one prepared statement over a write; SQLITE_DONE or SQLite's result.
int run_write(outbox_stmt which, const outbox_write &w) {
    outbox_use u(which);
    const int rc = outbox_bind_write(u.get(), w);
    return rc == SQLITE_OK ? outbox_run(u.get()) : rc;
}

int run_key(outbox_stmt which, const char *key) {
    outbox_use u(which);
    const int rc = sqlite3_bind_text(u.get(), 1, key, -1, SQLITE_STATIC);
    return rc == SQLITE_OK ? outbox_run(u.get()) : rc;
}

// The write being tried joins the queue (coalesced), in one transaction.
int queue_inflight(const char *key) {
    outbox_txn txn;
    int rc = txn.begin();
    if (rc == SQLITE_DONE) rc = run_key(OB_INFLIGHT_QUEUE, key);
    if (rc == SQLITE_DONE) rc = run_key(OB_INFLIGHT_DROP, key);
    if (rc == SQLITE_DONE) rc = txn.commit();
    return rc;
}

// After the back end took a write: it leaves the flight, and every waiting
// write of its key from a call not later than its own is dropped.
int settle_sent(const outbox_write &w) {
    outbox_txn txn;
    int rc = txn.begin();
    if (rc == SQLITE_DONE) rc = run_key(OB_INFLIGHT_DROP, w.key);
    if (rc == SQLITE_DONE) {
        outbox_use u(OB_SUPERSEDED);
        rc = sqlite3_bind_text(u.get(), 1, w.key, -1, SQLITE_STATIC);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(u.get(), 2, w.called_at_ms);
        if (rc == SQLITE_OK) rc = outbox_run(u.get());
    }
    if (rc == SQLITE_DONE) rc = txn.commit();
    return rc;
}

// The id of the next row of a table after `after` (the first row when `after`
// is NULL: ids of a file written elsewhere may be 0 or negative): 1 with *id,
// 0 at the end, or a negative SQLite result.
int next_id(outbox_stmt which, const long long *after, long long *id) {
    outbox_use u(which);
    int rc = after ? sqlite3_bind_int64(u.get(), 1, *after) : sqlite3_bind_null(u.get(), 1);
    if (rc != SQLITE_OK) return -rc;
    rc = sqlite3_step(u.get());
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -rc;
    *id = sqlite3_column_int64(u.get(), 0);
    return 1;
}

// Moves the waiting row id to the dead letters with what refused it. A row
// too damaged to be copied leaves a dead letter that says so, without it.
int to_dead(long long id, int status, int result, const char *message) {
    const long long now = call_time();
    for (int pass = 0; pass < 2; pass++) {
        const bool whole = pass == 0;
        outbox_txn txn;
        int rc = txn.begin();
        if (rc != SQLITE_DONE) return rc;
        {
            outbox_use u(whole ? OB_TO_DEAD : OB_UNREADABLE);
            sqlite3_stmt *st = u.get();
            if (whole) {
                rc = sqlite3_bind_int64(st, 1, id);
                if (rc == SQLITE_OK) rc = sqlite3_bind_int(st, 2, status);
                if (rc == SQLITE_OK) rc = sqlite3_bind_int(st, 3, result);
                if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 4, message, -1, SQLITE_STATIC);
                if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 5, now);
            } else {
                rc = sqlite3_bind_int(st, 1, result);
                if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 2, message, -1, SQLITE_STATIC);
                if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 3, now);
            }
            if (rc == SQLITE_OK) rc = outbox_run(st);
        }
        if (rc == SQLITE_DONE) {
            outbox_use u(OB_QUEUE_DROP);
            rc = sqlite3_bind_int64(u.get(), 1, id);
            if (rc == SQLITE_OK) rc = outbox_run(u.get());
        }
        if (rc == SQLITE_DONE) rc = txn.commit();
        if (rc == SQLITE_DONE) return rc;
        // Only the damage of the row itself is worth the second way.
        const int primary = rc & 0xff;
        if (!whole || (primary != SQLITE_TOOBIG && primary != SQLITE_CONSTRAINT &&
                       primary != SQLITE_MISMATCH))
            return rc;
    }
    return SQLITE_ERROR;
}

void free_list() {
    free(g_ob.list);
    g_ob.list = nullptr;
    g_ob.n_list = 0;
}

// A list being read: the entries in one growing array and their texts in
// another, the texts kept as offsets until both stop moving.
struct list_builder {
    kinofiles_outbox_entry *entries = nullptr;
    size_t n = 0, cap = 0;
    char *texts = nullptr;
    size_t used = 0, texts_cap = 0;
    ~list_builder() {
        free(entries);
        free(texts);
    }

    // The offset (plus 1; 0 stands for NULL) of a copy of s, or SIZE_MAX when
    // memory runs out.
    size_t add_text(const char *s) {
        if (!s) return 0;
        const size_t len = strlen(s) + 1;
        if (used + len > texts_cap) {
            size_t grown = texts_cap ? texts_cap * 2 : 1024;
            while (grown < used + len)
                grown *= 2;
            char *p = static_cast<char *>(realloc(texts, grown));
            if (!p) return SIZE_MAX;
            texts = p;
            texts_cap = grown;
        }
        memcpy(texts + used, s, len);
        used += len;
        return used - len + 1;
    }

    kinofiles_outbox_entry *add() {
        if (n == cap) {
            const size_t grown = cap ? cap * 2 : 16;
            void *p = realloc(entries, grown * sizeof *entries);
            if (!p) return nullptr;
            entries = static_cast<kinofiles_outbox_entry *>(p);
            cap = grown;
        }
        entries[n] = kinofiles_outbox_entry{};
        return &entries[n++];
    }

    // One block: the entries, then the texts they point into. NULL for memory.
    kinofiles_outbox_entry *finish() {
        const size_t head = n * sizeof *entries;
        char *block = static_cast<char *>(malloc(head + used + 1));
        if (!block) return nullptr;
        if (head) memcpy(block, entries, head);
        if (used) memcpy(block + head, texts, used);
        auto *out = reinterpret_cast<kinofiles_outbox_entry *>(block);
        const char *base = block + head - 1;
        for (size_t i = 0; i < n; i++) {
            kinofiles_outbox_entry &e = out[i];
            auto fix = [base](const char *&p) {
                const size_t off = reinterpret_cast<size_t>(p);
                p = off ? base + off : nullptr;
            };
            fix(e.key);
            fix(e.user_id);
            fix(e.imdb_id);
            fix(e.message);
        }
        return out;
    }
};

// Keeps a text's offset in a pointer field until list_builder::finish.
bool keep(list_builder &b, const char *s, const char *&field) {
    const size_t off = b.add_text(s);
    if (off == SIZE_MAX) return false;
    field = reinterpret_cast<const char *>(off);
    return true;
}

// A stored row copied out of its statement, with what is wrong with it
// (NULL when it is readable). Fields that could not be read are NULL or 0.
struct stored_write {
    outbox_write w{};
    long long rev = 0;
    int status = 0;
    int result = 0;
    const char *message = nullptr;
    const char *bad = nullptr;
    char key[KINOFILES_PROGRESS_KEY_CAP];
    char user[KINOFILES_PROGRESS_KEY_CAP];
    char imdb[KINOFILES_PROGRESS_KEY_CAP];
    char text[KINOFILES_PROGRESS_KEY_CAP];
};

const char *copy_text(const char *s, char (&buf)[KINOFILES_PROGRESS_KEY_CAP]) {
    if (!s) return nullptr;
    snprintf(buf, sizeof buf, "%s", s);  // stored texts are at most 255 bytes
    return buf;
}

// Reads row id of the queue (or of the dead letters): SQLITE_ROW with *out
// filled (a row too long to be read is one whose `bad` says so), SQLITE_DONE
// when there is none, or SQLite's result.
int read_row(outbox_stmt which, long long id, stored_write *out) {
    outbox_use u(which);
    int rc = sqlite3_bind_int64(u.get(), 1, id);
    if (rc == SQLITE_OK) rc = sqlite3_step(u.get());
    if ((rc & 0xff) == SQLITE_TOOBIG) {
        out->bad = "the row is too long to be read";
        return SQLITE_ROW;
    }
    if (rc != SQLITE_ROW) return rc;
    outbox_row row;
    out->bad = outbox_read_row(u.get(), which == OB_DEAD_ROW, &row);
    out->w = row.w;
    out->w.key = copy_text(row.w.key, out->key);
    out->w.user_id = copy_text(row.w.user_id, out->user);
    out->w.imdb_id = copy_text(row.w.imdb_id, out->imdb);
    out->message = copy_text(row.message, out->text);
    out->rev = row.rev;
    out->status = row.status;
    out->result = row.result;
    return SQLITE_ROW;
}

int read_waiting(long long id, stored_write *out) {
    return read_row(OB_QUEUE_ROW, id, out);
}

int read_dead(long long id, stored_write *out) {
    return read_row(OB_DEAD_ROW, id, out);
}

}  // namespace

extern "C" {

KINOFILES_OUTBOX_API int kinofiles_outbox_open(const char *path) {
    if (!path || !path[0]) return outbox_fail(KINOFILES_ERR_INVALID_ARG, "outbox path required");
    sqlite3 *db = nullptr;
    sqlite3_stmt *st[OB_STMT_COUNT] = {};
    if (const int rc = outbox_store_open(path, &db, st)) return rc;
    // The latest time of a call in the file: later calls are not earlier.
    long long latest = 0;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT max(called_at) FROM queue", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) == SQLITE_INTEGER)
        latest = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    kinofiles_outbox_close();
    g_ob.db = db;
    memcpy(g_ob.st, st, sizeof st);
    g_ob.last_ms = latest;
    g_ob.err[0] = '\0';
    return KINOFILES_OK;
}

KINOFILES_OUTBOX_API void kinofiles_outbox_close(void) {
    free_list();
    outbox_store_close(g_ob.db, g_ob.st);
    g_ob.db = nullptr;
    g_ob.last_ms = 0;
}

KINOFILES_OUTBOX_API int kinofiles_outbox_save_progress(const char *userId, int profileId,
                                                        const char *imdbId, int season, int episode,
                                                        long long size, double position_s,
                                                        double duration_s) {
    if (!g_ob.db) return closed();
    // Disarmed, the library refuses before it looks at anything, and sends nothing.
    if (!kinofiles_writes_armed())
        return library_result(kinofiles_save_progress(userId, profileId, imdbId, season, episode,
                                                      size, position_s, duration_s));
    char key[KINOFILES_PROGRESS_KEY_CAP];
    const char *why = nullptr;
    if (kinofiles_progress_rule(userId, profileId, imdbId, season, episode, size, position_s,
                                duration_s, key, &why))
        return outbox_fail(KINOFILES_ERR_INVALID_ARG, "%s", why);
    const outbox_write w{key,     userId, profileId,  imdbId,     season,
                         episode, size,   position_s, duration_s, call_time()};

    if (g_ob.offline) {
        const int rc = run_write(OB_QUEUE_PUT, w);
        if (rc != SQLITE_DONE) return db_fail(rc, "storing the write");
        return outbox_fail(KINOFILES_OUTBOX_QUEUED, "offline: the write is stored");
    }
    // In flight while it is tried: a process that ends during the request
    // finds it there at the next open, and the queue is untouched until the
    // answer says what to do with it.
    int rc = run_write(OB_INFLIGHT_PUT, w);
    if (rc != SQLITE_DONE) return db_fail(rc, "storing the write");
    const int sent = kinofiles_save_progress(userId, profileId, imdbId, season, episode, size,
                                             position_s, duration_s);
    const long status = kinofiles_last_http_code();
    if (sent == KINOFILES_OK) {
        // When this fails the write stays in flight and is sent again after
        // the next open: at least once.
        settle_sent(w);
        return library_result(sent);
    }
    if (worth_again(sent, status)) {
        rc = queue_inflight(key);
        if (rc != SQLITE_DONE) {
            char lib[256];
            snprintf(lib, sizeof lib, "%s", kinofiles_last_error());
            const int out = db_fail(rc, "storing the write");
            if (run_key(OB_INFLIGHT_DROP, key) == SQLITE_DONE) return out;
            // Neither moved nor taken back, the write is stored all the same:
            // the next open puts it into the queue.
            return outbox_fail(KINOFILES_OUTBOX_QUEUED,
                               "not sent (%s): the write is stored and joins the queue at the "
                               "next open",
                               lib);
        }
        return outbox_fail(KINOFILES_OUTBOX_QUEUED, "not sent (%s): the write is stored",
                           kinofiles_last_error());
    }
    // Refused: the caller has the answer, and nothing is kept. (Should even
    // this fail, the next open queues the write, and its flush finds it
    // refused again: a dead letter.)
    run_key(OB_INFLIGHT_DROP, key);
    return library_result(sent);
}

KINOFILES_OUTBOX_API int kinofiles_outbox_flush(int max) {
    if (!g_ob.db) return -closed();
    if (g_ob.offline) return outbox_fail(0, "offline: nothing sent");
    int sent = 0, tried = 0;
    long long last = 0;
    bool first = true;
    g_ob.err[0] = '\0';
    while (max <= 0 || tried < max) {
        long long id = 0;
        const int found = next_id(OB_QUEUE_NEXT, first ? nullptr : &last, &id);
        first = false;
        if (found < 0) return -db_fail(-found, "reading the queue");
        if (found == 0) break;
        last = id;

        stored_write row;
        int rc = read_waiting(id, &row);
        if (rc == SQLITE_DONE) continue;  // gone since its id was read
        if (rc != SQLITE_ROW) return -db_fail(rc, "reading the queue");
        if (row.bad) {
            char why[200];
            snprintf(why, sizeof why, "stored row unreadable: %s", row.bad);
            rc = to_dead(id, 0, KINOFILES_OUTBOX_ERR_FORMAT, why);
            if (rc != SQLITE_DONE) return -db_fail(rc, "moving a row to the dead letters");
            continue;
        }

        const outbox_write &w = row.w;
        const int res = kinofiles_save_progress(w.user_id, w.profile_id, w.imdb_id, w.season,
                                                w.episode, w.size, w.position_s, w.duration_s);
        const long status = kinofiles_last_http_code();
        tried++;
        if (res == KINOFILES_OK) {
            sent++;
            // Only this revision: a newer call of the key stays for the next flush.
            outbox_use u(OB_SENT);
            rc = sqlite3_bind_int64(u.get(), 1, id);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(u.get(), 2, row.rev);
            if (rc == SQLITE_OK) rc = outbox_run(u.get());
            if (rc != SQLITE_DONE) return -db_fail(rc, "deleting a sent write");
            continue;
        }
        if (worth_again(res, status) || res == KINOFILES_ERR_NOT_ARMED) {
            // The write stays for the next flush. A failure that no write can
            // get past (disarmed, no transport, memory) is the flush's result
            // when nothing was sent.
            const bool whole = res == KINOFILES_ERR_TRANSPORT || res == KINOFILES_ERR_HTTP;
            outbox_fail(0, "stopped: %s", kinofiles_last_error());
            if (sent == 0 && !whole) return -library_result(res);
            return sent;
        }
        // Refused: it would be refused again, so it must not block the queue.
        rc = to_dead(id, res == KINOFILES_ERR_HTTP ? static_cast<int>(status) : 0, res,
                     kinofiles_last_error());
        if (rc != SQLITE_DONE) return -db_fail(rc, "moving a write to the dead letters");
    }
    return sent;
}

KINOFILES_OUTBOX_API int kinofiles_outbox_pending(void) {
    if (!g_ob.db) return -closed();
    outbox_use u(OB_COUNT);
    const int rc = sqlite3_step(u.get());
    if (rc != SQLITE_ROW) return -db_fail(rc, "counting the queue");
    const long long n = sqlite3_column_int64(u.get(), 0);
    g_ob.err[0] = '\0';
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

KINOFILES_OUTBOX_API int kinofiles_outbox_set_offline(int offline) {
    if (offline != 0 && offline != 1)
        return outbox_fail(KINOFILES_ERR_INVALID_ARG, "offline must be 0 or 1");
    g_ob.offline = offline;
    g_ob.err[0] = '\0';
    return KINOFILES_OK;
}

KINOFILES_OUTBOX_API int kinofiles_outbox_offline(void) {
    return g_ob.offline;
}

KINOFILES_OUTBOX_API int kinofiles_outbox_list(int which) {
    if (which != KINOFILES_OUTBOX_WAITING && which != KINOFILES_OUTBOX_DEAD)
        return -outbox_fail(KINOFILES_ERR_INVALID_ARG,
                            "which must be KINOFILES_OUTBOX_WAITING or KINOFILES_OUTBOX_DEAD");
    if (!g_ob.db) return -closed();
    const bool dead = which == KINOFILES_OUTBOX_DEAD;
    list_builder b;
    long long last = 0;
    for (bool first = true;; first = false) {
        long long id = 0;
        const int found =
            next_id(dead ? OB_DEAD_NEXT : OB_QUEUE_NEXT, first ? nullptr : &last, &id);
        if (found < 0) return -db_fail(-found, "reading the list");
        if (found == 0) break;
        last = id;
        stored_write row;
        const int rc = dead ? read_dead(id, &row) : read_waiting(id, &row);
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) return -db_fail(rc, "reading the list");
        if (b.n >= static_cast<size_t>(INT_MAX)) break;
        kinofiles_outbox_entry *e = b.add();
        if (!e) return -outbox_fail(KINOFILES_ERR_OOM, "oom: outbox: the list");
        const outbox_write &w = row.w;
        e->id = id;
        e->profile_id = w.profile_id;
        e->season = w.season;
        e->episode = w.episode;
        e->size = w.size;
        e->position_s = w.position_s;
        e->duration_s = w.duration_s;
        e->called_at_ms = w.called_at_ms;
        e->status = row.status;
        e->result = row.result;
        e->readable = row.bad ? 0 : 1;
        if (!keep(b, w.key, e->key) || !keep(b, w.user_id, e->user_id) ||
            !keep(b, w.imdb_id, e->imdb_id) ||
            !keep(b, row.message ? row.message : (dead ? nullptr : ""), e->message))
            return -outbox_fail(KINOFILES_ERR_OOM, "oom: outbox: the list");
    }
    kinofiles_outbox_entry *list = b.finish();
    if (!list) return -outbox_fail(KINOFILES_ERR_OOM, "oom: outbox: the list");
    free_list();
    g_ob.list = list;
    g_ob.n_list = b.n;
    g_ob.err[0] = '\0';
    return static_cast<int>(b.n);
}

KINOFILES_OUTBOX_API const kinofiles_outbox_entry *kinofiles_outbox_entry_at(int i) {
    if (i < 0 || static_cast<size_t>(i) >= g_ob.n_list) return nullptr;
    return &g_ob.list[i];
}

KINOFILES_OUTBOX_API int kinofiles_outbox_drop_dead(long long id) {
    if (!g_ob.db) return closed();
    outbox_use u(OB_DEAD_DROP);
    int rc = sqlite3_bind_int64(u.get(), 1, id);
    if (rc == SQLITE_OK) rc = outbox_run(u.get());
    if (rc != SQLITE_DONE) return db_fail(rc, "dropping a dead letter");
    if (sqlite3_changes(g_ob.db) == 0)
        return outbox_fail(KINOFILES_ERR_NOT_FOUND, "no dead letter %lld", id);
    g_ob.err[0] = '\0';
    return KINOFILES_OK;
}

KINOFILES_OUTBOX_API int kinofiles_outbox_drop_all_dead(void) {
    if (!g_ob.db) return closed();
    const int rc = outbox_run(g_ob.st[OB_DEAD_DROP_ALL]);
    if (rc != SQLITE_DONE) return db_fail(rc, "dropping the dead letters");
    g_ob.err[0] = '\0';
    return KINOFILES_OK;
}

KINOFILES_OUTBOX_API const char *kinofiles_outbox_last_error(void) {
    return g_ob.err;
}

}  // extern "C"
