/* kinofiles_outbox.h: the durable queue of writes, over SQLite.
 *
 * A watch position saved while the device has no network is kept in a
 * database file and sent when the network is back. The outbox sits beside
 * libkinofiles and sends every write through kinofiles_save_progress, so the
 * library's arming, its transport and every rule of its write apply; it never
 * changes the library's state.
 *
 * Results: every call that can fail returns 0 (or a count) on success and a
 * KINOFILES_* code of kinofiles.h or a KINOFILES_OUTBOX_* code below
 * otherwise, and leaves one message that kinofiles_outbox_last_error()
 * returns. When a result came from the library's write, that message is a
 * copy of kinofiles_last_error(), which holds it too.
 *
 * Delivery is at least once. A write is deleted from the database only after
 * the back end answered it with 2xx; a crash (or a database that cannot be
 * written) after the back end took it but before it was deleted sends it
 * again later. For a watch position that is harmless: the same key gets the
 * same value once more.
 *
 * Coalescing: the database keeps one write per watch-position key, the one of
 * the latest call (by the time of the call, never of the flush). A later
 * position replaces an earlier one and never the reverse: a write sent at once
 * also removes the older writes of its key that were waiting.
 *
 * Durability: the database is in WAL mode with synchronous=FULL. A call that
 * returned KINOFILES_OUTBOX_QUEUED has its write on stable storage; a call
 * killed before it returned stored the write whole or not at all.
 *
 * Threads: one thread at a time, like the library; calls of the outbox and of
 * the library must not run at once. Several processes may share one file
 * (SQLite locks it; a call waits up to 2 s for another's write).
 *
 * Ownership: texts and records returned by the outbox are borrowed; each
 * declaration says how long they live. The host never frees them.
 */
#ifndef KINOFILES_OUTBOX_H
#define KINOFILES_OUTBOX_H

#if defined(__GNUC__) || defined(__clang__)
#define KINOFILES_OUTBOX_API __attribute__((visibility("default")))
#else
#define KINOFILES_OUTBOX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Results of the outbox's own. They start at 100, apart from every
 * KINOFILES_* code of the library (0 to 9), which the outbox also returns:
 * KINOFILES_ERR_INVALID_ARG for an argument, KINOFILES_ERR_OOM for memory, and
 * the write's own result when it was sent. */
enum {
    KINOFILES_OUTBOX_QUEUED = 100,       /* not sent now: the write is stored */
    KINOFILES_OUTBOX_ERR_CLOSED = 101,   /* no outbox is open */
    KINOFILES_OUTBOX_ERR_STORAGE = 102,  /* the file cannot be opened, read or written
                                            (I/O error, locked by another process) */
    KINOFILES_OUTBOX_ERR_FULL = 103,     /* the disk or the file-size limit is full */
    KINOFILES_OUTBOX_ERR_READONLY = 104, /* the file or its directory cannot be written */
    KINOFILES_OUTBOX_ERR_FORMAT = 105    /* not an outbox of this version: not a database,
                                            damaged, another program's tables, a newer schema */
};

/** The schema version this library writes into a new file and reads. */
#define KINOFILES_OUTBOX_SCHEMA 1

/** Which table kinofiles_outbox_list reads. */
enum { KINOFILES_OUTBOX_WAITING = 0, KINOFILES_OUTBOX_DEAD = 1 };

/** One stored write, as kinofiles_outbox_list hands it out. Fields that a
 * damaged row does not hold as they should are NULL or 0, and `readable` is 0;
 * such a row can still be dropped by its id. */
typedef struct kinofiles_outbox_entry {
    long long id;        /* the row's id: its place in the queue, or the dead letter's */
    const char *key;     /* the watch-position key: the write is coalesced by it */
    const char *user_id; /* the arguments of kinofiles_save_progress */
    int profile_id;
    const char *imdb_id;
    int season;
    int episode;
    long long size;
    double position_s;
    double duration_s;
    long long called_at_ms; /* time of the call, milliseconds since 1970 (UTC) */
    int status;             /* dead letters: the HTTP status the back end refused it
                               with; 0 when it was refused before any request */
    int result;             /* dead letters: the library's result code */
    const char *message;    /* dead letters: why it was refused; "" in the queue */
    int readable;           /* 1 when every field was read as stored */
} kinofiles_outbox_entry;

/** Opens the outbox database at path, creating the file (WAL journal, schema
 * KINOFILES_OUTBOX_SCHEMA) on first use; writes that a crash left in flight
 * are put back into the queue. An outbox open before is closed once the new
 * one is open; when opening fails it stays open. 0, 6 for a NULL or empty
 * path, or a KINOFILES_OUTBOX_ERR_* code (8 for memory). */
KINOFILES_OUTBOX_API int kinofiles_outbox_open(const char *path);
/** Closes the outbox; records handed out become invalid. Safe when none is
 * open. The offline switch stays as it was set. */
KINOFILES_OUTBOX_API void kinofiles_outbox_close(void);

/** Saves a watch position with the arguments of kinofiles_save_progress.
 * Writes disarmed: the library's refusal (9), nothing stored. Arguments are
 * checked as the library checks them (6), before anything is stored. Then the
 * write is stored, and, unless the outbox is told the device is offline, sent
 * at once through kinofiles_save_progress: its own result is returned when the
 * back end answered (0 for 2xx, and 2 for a refusal, which stores nothing),
 * and KINOFILES_OUTBOX_QUEUED when it failed with a transport error, a 5xx,
 * 408 or 429, no transport installed, or memory, or when offline. A database
 * that cannot be written fails the call before anything is sent. */
KINOFILES_OUTBOX_API int kinofiles_outbox_save_progress(const char *userId, int profileId,
                                                        const char *imdbId, int season, int episode,
                                                        long long size, double position_s,
                                                        double duration_s);

/** Sends stored writes oldest first (in the order their keys were first
 * stored), each through kinofiles_save_progress, at most max of them (all
 * when max is 0 or less). A write answered 2xx is deleted; one refused with
 * another 4xx (or a status below 500), or whose stored row the library
 * refuses, goes to the dead letters with its status; a transport error, a
 * 5xx, 408 or 429 ends the flush and the write stays. The number sent; a
 * negative result code when nothing could be tried: -KINOFILES_OUTBOX_ERR_*
 * when the outbox is not open or cannot be read or written, -9 when writes
 * are disarmed, -7 without transport, -8 for memory. Offline: 0, nothing
 * tried. Rows that cannot be read are moved to the dead letters. */
KINOFILES_OUTBOX_API int kinofiles_outbox_flush(int max);

/** How many writes wait (one per key); a negative result code when the
 * outbox is not open or cannot be read. */
KINOFILES_OUTBOX_API int kinofiles_outbox_pending(void);

/** Tells the outbox whether the device is offline (1) or not (0): offline,
 * writes are stored without being tried and flush sends nothing. 0, or 6 for
 * any other value (the switch stays). Lasts until changed; not stored. */
KINOFILES_OUTBOX_API int kinofiles_outbox_set_offline(int offline);
/** 1 while the outbox is told the device is offline, else 0. */
KINOFILES_OUTBOX_API int kinofiles_outbox_offline(void);

/** Reads the waiting writes (KINOFILES_OUTBOX_WAITING, in the order flush
 * sends them) or the dead letters (KINOFILES_OUTBOX_DEAD, oldest first) into a
 * list held by the outbox, replacing the list held before. The number of
 * entries, or a negative result code (the list held before is kept then; -6
 * for an unknown which). */
KINOFILES_OUTBOX_API int kinofiles_outbox_list(int which);
/** Entry i of the list read last; NULL when i is out of range. The record
 * and its texts live until the next kinofiles_outbox_list, close or open. */
KINOFILES_OUTBOX_API const kinofiles_outbox_entry *kinofiles_outbox_entry_at(int i);

/** Drops the dead letter id (as listed). 0, 5 when there is none with that
 * id, or a KINOFILES_OUTBOX_ERR_* code. */
KINOFILES_OUTBOX_API int kinofiles_outbox_drop_dead(long long id);
/** Drops every dead letter. 0, or a KINOFILES_OUTBOX_ERR_* code. */
KINOFILES_OUTBOX_API int kinofiles_outbox_drop_all_dead(void);

/** The message of the last outbox call; never NULL, empty after a success.
 * Lives until the next outbox call that sets a message. */
KINOFILES_OUTBOX_API const char *kinofiles_outbox_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* KINOFILES_OUTBOX_H */
