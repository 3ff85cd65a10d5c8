/* outbox_store.h: the outbox's database room: the state record, the schema,
 * the prepared statements and the mapping of SQLite's results to the outbox's.
 * Not installed; C++ only. Every statement is a constant text with bound
 * parameters: nothing that comes from a caller or from a stored row is ever
 * part of a statement's text. */
#ifndef KINOFILES_OUTBOX_STORE_H
#define KINOFILES_OUTBOX_STORE_H

#include <sqlite3.h>
#include <stddef.h>

#include "kinofiles_outbox.h"

/* The prepared statements, by what they do (texts in outbox_store.cpp). */
enum outbox_stmt {
    OB_BEGIN,
    OB_COMMIT,
    OB_ROLLBACK,
    OB_INFLIGHT_PUT,   /* ?1..?10: a write being tried now */
    OB_INFLIGHT_DROP,  /* ?1 key */
    OB_INFLIGHT_QUEUE, /* ?1 key: the write being tried joins the queue */
    OB_QUEUE_PUT,      /* ?1..?10: coalesced by key, the later call wins */
    OB_SUPERSEDED,     /* ?1 key, ?2 time: waiting writes a sent one replaces */
    OB_COUNT,
    OB_QUEUE_NEXT, /* ?1 id: the next waiting id after it */
    OB_QUEUE_ROW,  /* ?1 id */
    OB_SENT,       /* ?1 id, ?2 rev */
    OB_TO_DEAD,    /* ?1 id, ?2 status, ?3 result, ?4 message, ?5 time */
    OB_UNREADABLE, /* ?1 result, ?2 message, ?3 time: a dead letter without the row */
    OB_QUEUE_DROP, /* ?1 id */
    OB_DEAD_NEXT,  /* ?1 id */
    OB_DEAD_ROW,   /* ?1 id */
    OB_DEAD_DROP,  /* ?1 id */
    OB_DEAD_DROP_ALL,
    OB_STMT_COUNT
};

/* One write as the outbox stores it. The texts are borrowed. */
struct outbox_write {
    const char *key;
    const char *user_id;
    int profile_id;
    const char *imdb_id;
    int season;
    int episode;
    long long size;
    double position_s;
    double duration_s;
    long long called_at_ms;
};

/* The outbox's state record. db is NULL while none is open. */
struct outbox_state {
    sqlite3 *db;
    sqlite3_stmt *st[OB_STMT_COUNT];
    long long last_ms; /* the latest time of a call: call times never go back */
    int offline;
    kinofiles_outbox_entry *list; /* the list read last, one block with its texts */
    size_t n_list;
    char err[256];
};
extern outbox_state g_ob;

/* Formats the message (cut to 255 characters) and returns rc. */
int outbox_fail(int rc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Maps SQLite's result rc on db (NULL: no connection) to an outbox result,
 * with the message "outbox: <what>: <SQLite's text>", and returns it. path
 * names the file (NULL: the connection's own). */
int outbox_db_fail(sqlite3 *db, int rc, const char *what, const char *path = nullptr);

/* Opens path into a new state's db and statements; 0 or a result code with
 * the message set (nothing is left open then). */
int outbox_store_open(const char *path, sqlite3 **out_db, sqlite3_stmt *(&st)[OB_STMT_COUNT]);
/* Closes a connection and its statements (NULL: nothing). */
void outbox_store_close(sqlite3 *db, sqlite3_stmt *(&st)[OB_STMT_COUNT]);

/* Runs a statement of the open outbox that returns no row, with the
 * parameters already bound, and resets it. SQLITE_DONE or SQLite's result. */
int outbox_run(sqlite3_stmt *st);
/* Binds a write to ?1..?10 in the order of outbox_write. */
int outbox_bind_write(sqlite3_stmt *st, const outbox_write &w);

/* A statement of the open outbox that is reset and unbound when the holder
 * goes out of scope. */
class outbox_use {
  public:
    explicit outbox_use(outbox_stmt which) : st_(g_ob.st[which]) {}
    ~outbox_use() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    outbox_use(const outbox_use &) = delete;
    outbox_use &operator=(const outbox_use &) = delete;
    sqlite3_stmt *get() const { return st_; }

  private:
    sqlite3_stmt *st_;
};

/* A write transaction (BEGIN IMMEDIATE) that is rolled back unless committed. */
class outbox_txn {
  public:
    outbox_txn() = default;
    ~outbox_txn() {
        if (open_) outbox_run(g_ob.st[OB_ROLLBACK]);
    }
    outbox_txn(const outbox_txn &) = delete;
    outbox_txn &operator=(const outbox_txn &) = delete;
    /* SQLITE_DONE or SQLite's result. */
    int begin() {
        const int rc = outbox_run(g_ob.st[OB_BEGIN]);
        open_ = rc == SQLITE_DONE;
        return rc;
    }
    int commit() {
        const int rc = outbox_run(g_ob.st[OB_COMMIT]);
        if (rc == SQLITE_DONE) open_ = false;
        return rc;
    }

  private:
    bool open_ = false;
};

/* A stored row read with every field checked: texts are TEXT of at most 255
 * bytes without a NUL, numbers are integers (the two durations may be reals),
 * and the key is the one the arguments give. Texts point into the statement's
 * row and live until it is stepped or reset. */
struct outbox_row {
    outbox_write w;
    long long rev;
    int status;
    int result;
    const char *message;
};
/* Reads the columns of a queue or dead-letter row (OB_QUEUE_ROW or
 * OB_DEAD_ROW after a step that gave SQLITE_ROW). NULL when it is readable,
 * else a static text that says what is wrong. Fields that were read are
 * filled either way. */
const char *outbox_read_row(sqlite3_stmt *st, bool dead, outbox_row *out);

#endif /* KINOFILES_OUTBOX_STORE_H */
