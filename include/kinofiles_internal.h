/* kinofiles_internal.h: the state record, the family records and the
 * functions the library's sources share. Not installed; C++ only. */
#ifndef KINOFILES_INTERNAL_H
#define KINOFILES_INTERNAL_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <utility>

#include "kinofiles.h"
#include "kinofiles_text.h"
#include "quorvel-http-exports.h"
#include "quorvel-http-internal.h"
#include "yyjson.h"

/* ---- family records ----------------------------------------------------- */

struct kinofiles_file;
struct kinofiles_kvrow;
struct kinofiles_playlist;
struct kinofiles_progress;
struct kinofiles_sub;
struct kinofiles_sessionix;
struct kinofiles_storage;
struct kinofiles_session;

/* ---- the state record --------------------------------------------------- */

/* What every cached family keeps beside its tables: the parsed document its
 * texts point into, when the answer was filled, for how long it is fresh, and
 * whether the family holds one. The routines over it are in kinofiles_cache.cpp. */
struct kinofiles_cache_head {
    yyjson_doc *doc;
    time_t at;
    int ttl;          /* seconds; the family's default once a fill finds 0 or less */
    int valid;        /* 1 while the family holds an answer */
    unsigned changes; /* counted up by every fill and free: see kinofiles_reentered */
};

/* The file catalogue. */
struct kinofiles_files_cache {
    kinofiles_cache_head head;
    char key[192]; /* "files|ID|S|E" or "keys|N" */
    kinofiles_file *table;
    size_t n;
};

/* The key-value rows, shared by the five families indexed from them. */
struct kinofiles_kv_cache {
    kinofiles_cache_head head;
    char kind[288];        /* the asking family's kind, its cache key */
    char prefix[256];      /* the key prefix the rows were fetched by */
    kinofiles_kvrow *rows; /* the row table: only after a fetch without a family (tests);
                              NULL once a family has built its table from the rows */
    size_t n_rows;
    kinofiles_playlist *plays;
    size_t n_plays;
    kinofiles_progress *progs;
    size_t n_progs;
    kinofiles_sub *subs;
    size_t n_subs;
    kinofiles_sessionix *sessix;
    size_t n_sessix;
    kinofiles_storage *stores;
    size_t n_stores;
};

/* Playback sessions. */
struct kinofiles_sess_cache {
    kinofiles_cache_head head;
    char key[512]; /* "sess|IDS"; empty when the ids do not fit */
    kinofiles_session *table;
    size_t n;
};

/* Everything the library keeps, zero at load. The record owns every table,
 * document and copied string reachable from it; accessors lend pointers into
 * them. */
struct kinofiles_state {
    const quorvel_http *http; /* installed transport, or NULL */
    int have_http;            /* 1 while a transport is installed */
    char host[256];           /* base URL; empty until ensure_defaults */
    char err[256];            /* last message; empty after a success */
    long http_code;           /* status of the last request that reached the transport */
    int writes_armed;         /* 1 when writes are allowed */

    kinofiles_files_cache files;
    kinofiles_kv_cache kv;
    kinofiles_sess_cache sess;
};

extern kinofiles_state g_sf;

/* Default times-to-live in seconds, given to a family when it fills its table
 * with a time-to-live of 0 or less. */
constexpr int KINOFILES_FILES_TTL = 300;
constexpr int KINOFILES_KV_TTL = 900;
constexpr int KINOFILES_SESS_TTL = 60;

/* Bound of a response body in bytes. */
constexpr size_t KINOFILES_BODY_MAX = 33554432;
/* Zero bytes behind the terminator of every body the request helpers hand
 * over, so that the JSON reader can parse it in place. */
constexpr size_t KINOFILES_BODY_PAD = YYJSON_PADDING_SIZE;

/* The message of a fetch that finds no transport. */
#define KINOFILES_MSG_NO_IO "no transport installed (kinofiles_use_curl / kinofiles_set_io)"

/* ---- frame -------------------------------------------------------------- */

/* Formats the last message into g_sf.err, cut to 255 characters; "" clears it. */
void kinofiles_set_err(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* How every failing step ends: formats the message as kinofiles_set_err does
 * and returns rc, so that a failing step reads `return kinofiles_fail(...)`. */
int kinofiles_fail(int rc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The one place memory that ran out becomes a message: "oom: " and what was
 * being built ("oom" alone for NULL); returns KINOFILES_ERR_OOM. */
int kinofiles_oom(const char *what);
/* Writes the built-in base URL into g_sf.host when it is empty. */
void ensure_defaults(void);
/* Empties the message and the last status: the start of every getter.
 * Inline, as a cache hit is little more. */
inline void kinofiles_getter_begin(void) {
    if (g_sf.host[0] == '\0') ensure_defaults();
    g_sf.err[0] = '\0';
    g_sf.http_code = 0;
}
/* The first step of every fetch and write: 0 while a transport is
 * installed, else KINOFILES_ERR_NO_IO with `message`. */
int kinofiles_need_transport(const char *message = KINOFILES_MSG_NO_IO);
/* Installs a transport record (the base URL defaulted, the message emptied). */
void kinofiles_install_transport(const quorvel_http *h);
/* Every fill and every free routine counts up the head's `changes` field,
 * so every table installed or freed (kinofiles_shutdown among them) changes
 * it. A fetch
 * notes it before its requests; when it differs once they return, a transport
 * callback has re-entered the library and the answer must not be installed
 * over what that call left: this sets the message and returns
 * KINOFILES_ERR_TRANSPORT. */
int kinofiles_reentered(void);

/* ---- the cache rule ----------------------------------------------------- */

/* 1 when an answer filled at `at` with time-to-live `ttl` has expired.
 * Inline: it is half of every cache hit. */
inline int kinofiles_cache_expired(time_t at, int ttl) {
    if (ttl <= 0) return 0;
    if (at == 0) return 1;
    const int64_t age = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(at);
    return age > ttl ? 1 : 0;
}
/* The head holds an answer that has not expired. */
inline bool kinofiles_cache_fresh(const kinofiles_cache_head &h) {
    return h.valid == 1 && !kinofiles_cache_expired(h.at, h.ttl);
}
/* Marks the head as holding an answer filled now, giving a non-positive ttl
 * the family's default; the count of changes goes up. */
void kinofiles_cache_filled(kinofiles_cache_head *h, int default_ttl);
/* The part of every free routine that is the same: the count of changes goes
 * up, the document goes and the head holds no answer; the key, the fill time
 * and the ttl stay. */
void kinofiles_cache_release(kinofiles_cache_head *h);
/* Exchanges two records of one family, everything but the time-to-live (a
 * setting, not part of an answer) and the count of changes (which belongs to
 * the place in the state record): moves the cached answer out of its place while
 * another is built there, and back when the build fails. */
template <typename Family>
void kinofiles_cache_exchange(Family *a, Family *b) {
    Family t = *a;
    *a = *b;
    *b = t;
    std::swap(a->head.ttl, b->head.ttl);
    std::swap(a->head.changes, b->head.changes);
}

/* ---- accessors ---------------------------------------------------------- */

template <typename T>
struct kinofiles_as_is {
    using type = T;
};
/* What every accessor of a record does: the record's `field`, or `neutral`
 * when there is no record (an index out of range, no valid table). */
template <typename R, typename T>
T kinofiles_field(const R *r, T R::*field, typename kinofiles_as_is<T>::type neutral) {
    return r ? r->*field : neutral;
}
/* A count as an accessor gives it: capped at INT_MAX. */
inline int kinofiles_count_of(size_t n) {
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}
/* The count of a key-value family table: 0 when the family holds none. */
inline int kinofiles_table_count(const void *table, size_t n) {
    return table ? kinofiles_count_of(n) : 0;
}
/* Record i of a key-value family table, or NULL when i is out of range or
 * the family holds no table. */
template <typename T>
const T *kinofiles_record_at(const T *table, size_t n, int i) {
    return table && i >= 0 && static_cast<size_t>(i) < n ? &table[i] : nullptr;
}

/* ---- owning holders ----------------------------------------------------- */

/* A block of the C allocator, freed with free(): the transport library's holder. */
template <typename T>
using kinofiles_heap = quorvel_heap<T>;

/* Room for more records in the block of *cap records: `first` when it has
 * none, else twice as many, never more than `most` (which must be above
 * *cap). False, with the block as it was, when memory runs out. */
template <typename T>
bool kinofiles_grow(kinofiles_heap<T> *block, size_t *cap, size_t first, size_t most) {
    size_t want = *cap ? (*cap < most / 2 ? 2 * *cap : most) : first;
    if (want > most) want = most;
    if (want > SIZE_MAX / sizeof(T)) return false;
    void *p = realloc(block->get(), want * sizeof(T));
    if (!p) return false;
    block->release();
    block->reset(static_cast<T *>(p));
    *cap = want;
    return true;
}
/* Fits the block of *cap records to the n it holds, or to one zeroed record
 * when it holds none (a family table is never allocated empty). False only
 * when the block had to grow and memory ran out; a block that cannot shrink
 * stays as it is. */
template <typename T>
bool kinofiles_fit(kinofiles_heap<T> *block, size_t *cap, size_t n) {
    const size_t keep = n ? n : 1;
    if (keep == *cap) return true;
    void *p = realloc(block->get(), keep * sizeof(T));
    if (!p) return keep < *cap;
    block->release();
    block->reset(static_cast<T *>(p));
    if (keep > *cap) memset(static_cast<void *>(block->get() + *cap), 0, (keep - *cap) * sizeof(T));
    *cap = keep;
    return true;
}

struct kinofiles_doc_deleter {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
using kinofiles_doc_ptr = std::unique_ptr<yyjson_doc, kinofiles_doc_deleter>;

struct kinofiles_mut_doc_deleter {
    void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
using kinofiles_mut_doc_ptr = std::unique_ptr<yyjson_mut_doc, kinofiles_mut_doc_deleter>;

/* ---- text and JSON field helpers ---------------------------------------- */

/* Heap copy of s (NULL for NULL s or no memory). */
char *kinofiles_strdup(const char *s);
/* Heap block of exactly n bytes of s plus a NUL; "" for (NULL, 0); NULL for
 * (NULL, n > 0) or no memory. */
char *kinofiles_strndup(const char *s, size_t n);
/* Percent-encoding of s (NULL counts as ""): letters, digits and "-._~" pass,
 * every other byte becomes %XX. Heap text; NULL when memory runs out. */
char *kinofiles_url_encode(const char *s);

/* Conversions of a member's value: 1 when it has the type read and is stored
 * in *out, else 0 with the neutral value stored (a NULL value gives 0).
 * Strings point into the document. */
int kinofiles_val_int(yyjson_val *v, int *out);
int kinofiles_val_ll(yyjson_val *v, long long *out);
/* The same for strings, reals and booleans (inline: the indexers run them for
 * every member they keep). */
inline int kinofiles_val_str(yyjson_val *v, const char **out) {
    *out = yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
    return *out != nullptr;
}
inline int kinofiles_val_real(yyjson_val *v, double *out) {
    *out = yyjson_is_num(v) ? yyjson_get_num(v) : 0.0;
    return yyjson_is_num(v) ? 1 : 0;
}
inline int kinofiles_val_bool(yyjson_val *v, int *out) {
    *out = yyjson_is_bool(v) && yyjson_get_bool(v) ? 1 : 0;
    return yyjson_is_bool(v) ? 1 : 0;
}

/* Stable 31-bit hash of `len` bytes of UTF-8 over their UTF-16 units. */
long long kinofiles_stable_hash_bytes(const char *utf8, size_t len);

#endif /* KINOFILES_INTERNAL_H */
