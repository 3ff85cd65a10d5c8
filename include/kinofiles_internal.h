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
#include "kinofiles_members.h"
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
    unsigned changes; /* counted up by every free routine: see kinofiles_reentered */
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
    kinofiles_kvrow *rows; /* NULL when the family reads its rows from doc */
    size_t n_rows;
    size_t n_answer_rows; /* the object elements of the answer: its rows, held or not */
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
/* The one road of a failure: formats the message as kinofiles_set_err does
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
/* Each family's free routine counts up its `changes` field, so every table
 * installed or freed (kinofiles_shutdown among them) changes it. A fetch
 * notes it before its requests; when it differs once they return, a transport
 * callback has re-entered the library and the answer must not be installed
 * over what that call left: this sets the message and returns
 * KINOFILES_ERR_TRANSPORT. */
int kinofiles_reentered(void);

/* ---- the cache rule (kinofiles_cache.cpp) ------------------------------- */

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
 * the family's default. */
void kinofiles_cache_filled(kinofiles_cache_head *h, int default_ttl);
/* The part of every free routine that is the same: the count of changes goes
 * up, the document goes and the head holds no answer; the key, the fill time
 * and the ttl stay. */
void kinofiles_cache_release(kinofiles_cache_head *h);
/* Exchanges two records of one family, everything but the time-to-live (a
 * setting, not part of an answer) and the count of changes (which belongs to
 * the place in the state record): keeps a cache aside while another is built,
 * and puts it back. */
template <typename Family>
void kinofiles_cache_exchange(Family *a, Family *b) {
    Family t = *a;
    *a = *b;
    *b = t;
    std::swap(a->head.ttl, b->head.ttl);
    std::swap(a->head.changes, b->head.changes);
}

/* A cached family as the cache controls see it: the table of accessors a
 * family adds itself to. */
struct kinofiles_cache_family {
    const char *name; /* the selector of kinofiles_cache_invalidate and _has */
    kinofiles_cache_head *head;
    const char *key; /* the key the answer was filled under */
    void (*free)(void);
};
/* The families, in the order kinofiles_cache_clear frees them: files, kv,
 * sessions. */
extern const kinofiles_cache_family kinofiles_cache_families[3];
/* The family a selector names (compared case-sensitively), or NULL. */
const kinofiles_cache_family *kinofiles_cache_family_of(const char *what);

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

/* ---- request helpers ---------------------------------------------------- */

/* GET url through the installed transport. 0: *out_body is the heap body (NULL
 * when empty; followed by its terminator and KINOFILES_BODY_PAD zero bytes),
 * *out_len its length, *out_code the status (any status); -1: the text in
 * errbuf. g_sf.http_code follows *out_code whenever the transport ran. An
 * answer that announces its Content-Length gets its body room at once. */
int kinofiles_http_get(const char *url, unsigned char **out_body, size_t *out_len, long *out_code,
                       char *errbuf, size_t errcap);
/* POST body (body_len bytes, not copied) with a Content-Type line when
 * content_type is neither NULL nor empty; results as for the GET helper. */
int kinofiles_http_post(const char *url, const char *body, size_t body_len,
                        const char *content_type, unsigned char **out_body, size_t *out_len,
                        long *out_code, char *errbuf, size_t errcap);

/* One request of a fetch: a GET when `post` is false. */
struct kinofiles_call {
    const char *url;
    bool post;
    const char *body;
    size_t body_len;
    const char *content_type;
};

/* An answer's body, owned. */
struct kinofiles_reply {
    kinofiles_heap<unsigned char> body;
    size_t len = 0;
    long code = 0;
};

/* Runs a call; on a helper failure sets "transport: %s" and returns
 * KINOFILES_ERR_TRANSPORT, else fills *reply and returns 0. */
int kinofiles_send(const kinofiles_call *call, kinofiles_reply *reply);

/* How a fetch turns the answer of a JSON-array endpoint into a result. */
struct kinofiles_array_rules {
    const char *not_found;   /* message for 404 (result 5); NULL: 404 is "HTTP %ld" */
    const char *not_allowed; /* message for 405 (result 2); NULL: 405 is "HTTP %ld" */
    const char *bad_json;    /* body is not JSON (result 3) */
    const char *not_array;   /* root missing or not an array (result 3) */
    const char *no_items;    /* empty array (result 4); NULL: an empty array is an answer */
};

/* The road every JSON-array fetch shares: send, map the status, require a
 * body, parse it strictly, require an array root (and items, as the rules
 * say). 0 with the document in *out_doc (the message untouched: the caller
 * empties it once the answer is installed), or the result code with the
 * message set and nothing changed. */
int kinofiles_fetch_array(const kinofiles_call *call, const kinofiles_array_rules *rules,
                          kinofiles_doc_ptr *out_doc);

/* What kinofiles_fetch_elements hands every element of the answer's array
 * to, in order, with an estimate of the number of elements (the text's length
 * over that of the first element and its comma; the same for every element):
 * 0 to go on, or a result code (its message set) that ends the handing out. */
typedef int (*kinofiles_element_fn)(yyjson_val *el, size_t expected, void *ctx);

/* The road of kinofiles_fetch_array for answers read item by item: the array
 * is read one element at a time, each in place in one block of memory that
 * serves every element in turn, and handed to each(el, ctx) while it lasts,
 * so that no document of the whole answer is ever built. The texts of an
 * element stay valid as long as *out_texts: a document without values (its
 * root NULL, its read size the body's length) that keeps the body. The
 * steps run with the calling thread in the C locale (kinofiles_c_numbers).
 * The results are those of kinofiles_fetch_array; when the element step fails,
 * the rest of the body is still read, and a body that is not JSON is still
 * answered as such. *out_limit is set, before the first element, to the
 * limit of the table built from the answer (see kinofiles_table_limit). */
int kinofiles_fetch_elements(const kinofiles_call *call, const kinofiles_array_rules *rules,
                             kinofiles_element_fn each, void *ctx, kinofiles_doc_ptr *out_texts,
                             size_t *out_limit);
/* The same with any callable element step int(yyjson_val *, size_t expected). */
template <typename Each>
int kinofiles_fetch_each(const kinofiles_call *call, const kinofiles_array_rules *rules, Each each,
                         kinofiles_doc_ptr *out_texts, size_t *out_limit) {
    return kinofiles_fetch_elements(
        call, rules,
        [](yyjson_val *el, size_t expected, void *c) -> int {
            return (*static_cast<Each *>(c))(el, expected);
        },
        &each, out_texts, out_limit);
}

/* The memory the table built from one answer may take (its records, entry
 * arrays and copied texts): KINOFILES_TABLE_PER_BYTE bytes for every byte of
 * the answer's JSON text, plus KINOFILES_TABLE_SLACK so that no small answer
 * is ever refused. An answer of tiny items (`[{},{},...]`) would otherwise
 * cost many times its size. */
constexpr size_t KINOFILES_TABLE_PER_BYTE = 4;
constexpr size_t KINOFILES_TABLE_SLACK = 1u << 20;
/* The limit for the table of doc (by the length of text it was read from). */
size_t kinofiles_table_limit(yyjson_doc *doc);
/* The limit for the table of an answer of len bytes. */
size_t kinofiles_table_limit(size_t len);
/* What an indexer returns when its table would pass the limit (the message
 * then set by kinofiles_over_limit). */
constexpr int KINOFILES_OVER_LIMIT = -2;
/* Sets the message of an answer whose table would take `need` bytes, over
 * `limit`, for `count` items called `items` ("getfiles: answer too large:
 * files: 11184810, 2058005040 bytes needed, limit 135266300") and returns
 * KINOFILES_ERR_PARSE. */
int kinofiles_over_limit(const char *what, size_t count, const char *items, size_t need,
                         size_t limit);

/* Parses len bytes as strict JSON (copied, default allocator); NULL on failure. */
yyjson_doc *kinofiles_parse(const unsigned char *data, size_t len);
/* The same, telling in *out_oom (when not NULL) whether a failure was for want
 * of memory rather than a text that is not JSON. */
yyjson_doc *kinofiles_parse(const unsigned char *data, size_t len, bool *out_oom);
/* Parses a body the request helpers handed over in place, without a copy: the
 * document takes the body over and frees it with itself; a failure frees it at
 * once. Same results as kinofiles_parse. */
yyjson_doc *kinofiles_parse_body(kinofiles_heap<unsigned char> body, size_t len, bool *out_oom);

/* A heap text formatted to its full length (URLs are never cut); NULL when
 * memory runs out. */
char *kinofiles_url(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- files -------------------------------------------------------------- */

/* One playable file of a title. Texts point into g_sf.files.head.doc and are never
 * copied; the four entry arrays are parallel (entry e is e_uri[e], e_url[e],
 * e_active[e], e_src[e]), owned by the record and NULL when it has no entries. */
struct kinofiles_file {
    const char *key;
    const char *imdb;
    const char *parent;
    const char *filename;
    const char *path;
    const char *extension;
    const char *sub_langs;
    const char *sub_lang_titles;
    const char *created;
    const char *updated;
    long long size;
    long long duration;
    int season;   /* -1 when absent or below -1 */
    int episode;  /* -1 when absent or below -1 */
    int is_hdr;   /* 1, 0, or -1 when not reported */
    int is_hevc;  /* 1, 0, or -1 */
    int is_dolby; /* 1, 0, or -1 */
    int sub_count;
    int audio;
    int w;
    int h;
    yyjson_val *obj; /* the file's own object in the files document */
    const char **e_uri;
    const char **e_url;
    int *e_active; /* 1 or 0 */
    int *e_src;    /* the entry's content source, -1 when absent or not an integer */
    size_t n_entries;
};

/* Validates the id, requests the files of a title (of one season and episode
 * when they are 0 or more) and installs the answer; a result code, and on any
 * failure the table held stays as it was. */
int kinofiles_files_fetch(const char *imdb, int season, int episode);
/* Builds a file table from a JSON array and installs it in place of the old
 * one (the caller installs the document right after). 0; -1 when memory runs
 * out, KINOFILES_OVER_LIMIT (message set) when records and entry arrays would
 * take more than `limit` bytes (nothing changed either way); NULL, a
 * non-array or an empty array change nothing. */
int kinofiles_files_index(yyjson_val *arr, size_t limit = SIZE_MAX);
/* The members a file record is read from, in the order of its fields, as the
 * indexer looks them up. */
const kinofiles_fields &kinofiles_file_fields(void);
/* Frees the file table, its entry arrays and its document; the stored key and
 * fill time stay. */
void kinofiles_files_free(void);

/* ---- key-value rows and their families ---------------------------------- */

/* One row of a key-value answer; every text points into g_sf.kv.head.doc. p[N] is
 * the N-th underscore-separated part of the key as the back end sends it
 * (members p0..p9); the library never splits a key itself. */
struct kinofiles_kvrow {
    const char *key;
    const char *value;
    const char *p[10];
};

/* A playlist: key and value borrowed from its row; the other texts and the id
 * list are copies kept in the table's own block (freeing the table frees
 * them). */
struct kinofiles_playlist {
    const char *key;
    const char *value;
    char *name;
    char *logo;
    char *origin;
    long long id; /* -1: the value is not a JSON object; 0: an object without a usable id */
    char **imdb;  /* copies, in order; NULL when the row yields no list */
    size_t n_imdb;
};

/* A saved watch position; the key is borrowed from its row. */
struct kinofiles_progress {
    const char *key;
    const char *updated; /* always NULL */
    double value;
    long long size;
    int season;
    int episode;
};

/* An external subtitle; every text is borrowed from its row. */
struct kinofiles_sub {
    const char *key;
    const char *uri;
    const char *label;    /* the whole name after the episode prefix */
    const char *filename; /* the name up to its first underscore (p[5]) */
    const char *updated;  /* always NULL */
    long long id;         /* stable hash of the key */
    long long parent_id;  /* id of the parent subtitle, 0 when none */
    int enabled;          /* always 0 */
    int is_child;
};

/* A row of the playback-session index; every text is borrowed from its row. */
struct kinofiles_sessionix {
    const char *key;
    const char *user;
    const char *imdb;
    const char *sessionkey;
    int profile;
    int season;
    int episode;
    long long size;
};

/* A storage account; the five texts are copies kept in the table's own block. */
struct kinofiles_storage {
    char *email;
    char *name;
    char *id;
    char *state;
    char *type;
    long long total;
    long long used;
    long long remaining;
    int files_count; /* always 0 */
};

/* Fetches every row whose key begins with `prefix` and, on success, makes them
 * the one key-value cache under the tag `kind`, after emptying all five family
 * tables. A failure changes nothing but the message (and the last status).
 * The key-value fetch road without an index step (kinofiles_kv_fetch_with). */
int kinofiles_kv_fetch(const char *kind, const char *prefix);
/* Releases the rows, their document and the five family tables; the kind, the
 * prefix, the fill time and the time-to-live stay. Safe on an empty cache. */
void kinofiles_kv_free(void);

/* Indexers over the rows held; 0, -1 when memory runs out, or
 * KINOFILES_OVER_LIMIT (message set) when the table with the rows would pass
 * the limit of their answer (the family's table then stays empty). The
 * playlist indexer sorts by the trailing number of the key, largest first,
 * only when the rows' kind begins with 'p' or is "production". The progress
 * indexer keeps the rows whose key begins with `prefix` followed by "_"; the
 * session indexer does the same when `user_prefix` is not NULL and keeps
 * every row otherwise. */
int kinofiles_index_playlists(void);
int kinofiles_index_progress(const char *prefix);
int kinofiles_index_subs(const char *imdb, int season, int episode);
int kinofiles_index_sessionix(const char *user_prefix);

/* ---- playback sessions -------------------------------------------------- */

/* One playback-session row; every text points into g_sf.sess.head.doc and is NULL
 * when the object lacks the member or it is not a string. */
struct kinofiles_session {
    const char *id;
    const char *created;
    const char *value;
};

/* Posts ids to GetPlaybackSessions and replaces the table on success; a
 * failure leaves the table, its key, time and validity as they were. */
int kinofiles_sessions_fetch(const char *ids);
/* Frees the table and its document; the key, time and ttl stay. */
void kinofiles_sessions_free(void);

/* ---- offline corpus backend --------------------------------------------- */

/* The backend's transport record, its ctx pointing at the backend state. A
 * non-empty corpus_dir replaces the fixture directory (cut to 511 characters);
 * NULL or "" keeps the one held. The record lives for the whole process. */
const quorvel_http *kinofiles_fake_backend(const char *corpus_dir);

#endif /* KINOFILES_INTERNAL_H */
