/* kinofiles_kv.h: the key-value rows and what the five key-value families
 * share: the row and the records of progress, subtitles and the session
 * index, the fetch (rows fetched by prefix and handed to a family as they are
 * read, the cached answer moved out of its place while the new one is
 * built), the cache test of their getters, the tables grown row by row, the
 * keys and values kept for a later build, and the builder of a family table
 * in one block. Not installed; C++ only. */
#ifndef KINOFILES_KV_H
#define KINOFILES_KV_H

#include <stdlib.h>
#include <string.h>

#include <type_traits>
#include <utility>

#include "kinofiles_http.h"

/* One row of a key-value answer; every text points into g_sf.kv.head.doc. p[N] is
 * the N-th underscore-separated part of the key as the back end sends it
 * (members p0..p9); the library never splits a key itself. */
struct kinofiles_kvrow {
    const char *key;
    const char *value;
    const char *p[10];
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

/* Fetches every row whose key begins with `prefix` and, on success, makes them
 * the one key-value cache under the tag `kind`, after emptying all five family
 * tables. A failure changes nothing but the message (and the last status).
 * The key-value fetch without an index step (kinofiles_kv_fetch_with). */
int kinofiles_kv_fetch(const char *kind, const char *prefix);
/* Releases the rows, their document and the five family tables of c (the
 * one in the state record unless another is named); the kind, the prefix,
 * the fill time and the time-to-live stay. Safe on an empty cache. */
void kinofiles_kv_free(kinofiles_kv_cache *c = &g_sf.kv);

/* Indexers over the row table in the cache: 0, or the result code with the
 * message set ("oom: " and the family, or the answer too large when the table
 * with the rows would pass the limit of their answer; the family's table then
 * stays empty). The
 * playlist indexer sorts by the trailing number of the key, largest first,
 * only when the rows' kind begins with 'p' or is "production". The progress
 * indexer keeps the rows whose key begins with `prefix` followed by "_"; the
 * session indexer does the same when `user_prefix` is not NULL and keeps
 * every row otherwise. */
int kinofiles_index_playlists(void);
int kinofiles_index_progress(const char *prefix);
int kinofiles_index_subs(const char *imdb, int season, int episode);
int kinofiles_index_sessionix(const char *user_prefix);

/* Room for a family's kind, its cache key. */
constexpr size_t KINOFILES_KIND_CAP = sizeof(kinofiles_kv_cache::kind);

// The cache test of the key-value getters: the rows are valid and fresh, were
// fetched under the asking kind (`same_kind`), and the asking family's table
// is not empty.
inline bool kinofiles_kv_hit(bool same_kind, size_t n_family) {
    return same_kind && n_family != 0 && kinofiles_cache_fresh(g_sf.kv.head);
}

/* The fetch of one family: rows fetched by `prefix` are installed under
 * `kind` and handed to index(ctx) (none when NULL) while the cached answer is
 * moved out of its place; an index step that fails (a result code with its
 * message set) puts the old answer back whole. A failure changes nothing but the message (and
 * the last status). The row table goes once the index step has read it:
 * the cache then keeps the family's table and the texts of the answer (the
 * rows stay only without an index step). */
struct kinofiles_kv_step;
int kinofiles_kv_fetch_with(const char *kind, const char *prefix, int (*index)(const void *),
                            const void *ctx, const char *what,
                            const kinofiles_kv_step *step = nullptr);

/* The lengths of a row's key and value as strlen would measure them (0 for
 * one that is absent), known from the row read. */
struct kinofiles_kv_lens {
    size_t key;
    size_t value;
};

/* A family that builds its table while the answer is read: row(r, lens,
 * limit, ctx) takes every row in order as it is read (0, or
 * KINOFILES_ERR_OOM when memory runs out, the message then set by the
 * fetch), before anything in the cache changes, and no row table is built;
 * `limit` is what the family's table may take (see kinofiles_table_limit),
 * and a table that would pass it keeps only the count of its rows from there
 * on, for the index step to refuse the answer. The index step then installs
 * what the rows built. The rows are read with the thread in the C locale. */
struct kinofiles_kv_step {
    int (*row)(const kinofiles_kvrow *r, const kinofiles_kv_lens *lens, size_t limit,
               const void *ctx);
    const void *ctx;
};
/* kinofiles_kv_fetch_with for a family built row by row, with row(r, lens,
 * limit)
 * and index() as callables. */
template <typename Row, typename Index>
int kinofiles_kv_fetch_built(const char *kind, const char *prefix, Row row, Index index,
                             const char *what) {
    const kinofiles_kv_step step = {
        [](const kinofiles_kvrow *r, const kinofiles_kv_lens *lens, size_t limit, const void *c) {
            return (*static_cast<const Row *>(c))(r, lens, limit);
        },
        &row};
    return kinofiles_kv_fetch_with(
        kind, prefix, [](const void *c) { return (*static_cast<const Index *>(c))(); }, &index,
        what, &step);
}

/* The memory a family's table may take beside the row table in the cache
 * (none once a family has read the rows), out of the limit of the cached
 * answer. */
inline size_t kinofiles_kv_table_room() {
    const size_t limit = kinofiles_table_limit(g_sf.kv.head.doc);
    const size_t held = g_sf.kv.n_rows * sizeof(kinofiles_kvrow);
    return held < limit ? limit - held : 0;
}

/* Runs a family's row step (as kinofiles_kv_fetch_built takes it) over the
 * row table in the cache: 0, or KINOFILES_ERR_OOM when a step ran out of
 * memory. */
template <typename Row>
int kinofiles_kv_each_held(Row row) {
    const size_t room = kinofiles_kv_table_room();
    for (size_t i = 0; i < g_sf.kv.n_rows; i++) {
        const kinofiles_kvrow *r = &g_sf.kv.rows[i];
        const kinofiles_kv_lens lens = {r->key ? strlen(r->key) : 0,
                                        r->value ? strlen(r->value) : 0};
        if (row(r, &lens, room) != 0) return KINOFILES_ERR_OOM;
    }
    return 0;
}

/* The key and value of the rows of an answer that a family that reads no
 * other member builds its table from, with the value's length (a quarter of
 * a row's size), kept while it does: the rows it gives have no parts. Each
 * row taken is charged the record it will become; past the limit the pairs
 * go and only their count goes on. */
class kinofiles_kv_pairs {
  public:
    /* Takes the key and value of the next row, to become a record of
     * `record` bytes in a table of at most `limit`: false when memory runs
     * out. */
    bool add(const kinofiles_kvrow &r, const kinofiles_kv_lens &lens, size_t record, size_t limit) {
        taken_++;
        if (over_) return true;
        if (taken_ > limit / record) {
            over_ = true;
            pairs_.reset();
            n_ = cap_ = 0;
            return true;
        }
        if (n_ == cap_ && !kinofiles_grow(&pairs_, &cap_, 64, SIZE_MAX / sizeof(pair)))
            return false;
        pairs_.get()[n_++] = {r.key, r.value, lens.value};
        return true;
    }
    /* The answer too large (its result code, message set) when the rows
     * taken would pass the limit as `record`-byte records, else 0. */
    int refuse_over(size_t record, size_t limit) const {
        if (!over_) return 0;
        return kinofiles_over_limit("keyvalue", taken_, "rows", taken_ * record, limit);
    }
    /* The rows taken, one after the other. */
    class reader {
      public:
        explicit reader(const kinofiles_kv_pairs &p) : p_(&p) {}
        size_t count() const { return p_->n_; }
        /* The next row with its value's length in *value_len, or NULL after
         * the last. */
        const kinofiles_kvrow *next(size_t *value_len) {
            if (at_ == p_->n_) return nullptr;
            const pair &p = p_->pairs_.get()[at_++];
            row_.key = p.key;
            row_.value = p.value;
            *value_len = p.value_len;
            return &row_;
        }

      private:
        const kinofiles_kv_pairs *p_;
        size_t at_ = 0;
        kinofiles_kvrow row_{};
    };
    reader rows() const { return reader(*this); }

  private:
    struct pair {
        const char *key;
        const char *value;
        size_t value_len;
    };
    kinofiles_heap<pair> pairs_;
    size_t n_ = 0;
    size_t cap_ = 0;
    size_t taken_ = 0;  // rows taken, kept or not
    bool over_ = false;
};

/* Puts `table` (n records, one heap block) in the place of a family's table,
 * freeing the one there. */
template <typename T>
void kinofiles_kv_replace(T **slot, size_t *count, std::common_type_t<T *> table, size_t n) {
    free(*slot);
    *slot = table;
    *count = n;
}

/* A family table grown record by record as the rows are read, for families
 * whose records copy nothing (their texts point into the answer). Only the
 * records it keeps are charged: a table whose records would pass the limit
 * goes, and only their count goes on. */
template <typename T>
class kinofiles_kv_grown {
  public:
    /* A record for the next row kept, zeroed and filled by fill(record), in a
     * table of at most `limit` bytes: 0, or KINOFILES_ERR_OOM (no message:
     * the fetch sets it) when memory runs out. */
    template <typename Fill>
    int add(size_t limit, Fill fill) {
        if (over_ || n_ >= limit / sizeof(T)) {
            if (!over_) {
                over_ = true;
                limit_ = limit;
                table_.reset();
                cap_ = 0;
            }
            n_++;
            return 0;
        }
        if (n_ == cap_ && !kinofiles_grow(&table_, &cap_, 64, SIZE_MAX / sizeof(T)))
            return KINOFILES_ERR_OOM;
        T *rec = table_.get() + n_;
        memset(static_cast<void *>(rec), 0, sizeof(T));
        fill(rec);
        n_++;
        return 0;
    }
    T *records() { return table_.get(); }
    size_t count() const { return n_; }
    /* Puts the table in `slot` (never allocated empty): 0, or the result
     * code with the message set: the answer too large when its records
     * passed the limit, "oom: " and `what` when memory runs out. */
    int install(T **slot, size_t *count, const char *what) {
        if (over_) return kinofiles_over_limit("keyvalue", n_, "rows", n_ * sizeof(T), limit_);
        if (!kinofiles_fit(&table_, &cap_, n_)) return kinofiles_oom(what);
        kinofiles_kv_replace(slot, count, table_.release(), n_);
        return 0;
    }

  private:
    kinofiles_heap<T> table_;
    size_t n_ = 0;  // records kept (counted only, once over)
    size_t cap_ = 0;
    size_t limit_ = 0;  // the limit passed
    bool over_ = false;
};

// Where a table's copies go: the id lists and texts of its records live in
// the table's own block, behind the records, so that a table is one
// allocation. The space is counted as the rows are read and bounds every
// copy (a row's copies never take more than its value's length plus one
// byte and one id slot per comma plus one).
struct kinofiles_kv_copies {
    char **slot;
    char **slot_end;
    char *text;
    char *text_end;

    // A copy of len bytes of s and a NUL; NULL when the space is used up.
    char *copy(const char *s, size_t len) {
        if (static_cast<size_t>(text_end - text) < len + 1) return nullptr;
        char *out = text;
        memcpy(out, s, len);
        out[len] = '\0';
        text += len + 1;
        return out;
    }
    // A copy of a member's text into *out: false only when the member is a
    // text and it found no room (an absent member leaves *out NULL).
    bool copy_text(char **out, yyjson_val *v) {
        *out = yyjson_is_str(v) ? copy(yyjson_get_str(v), yyjson_get_len(v)) : nullptr;
        return *out || !yyjson_is_str(v);
    }
};

// The space the copies of the rows' values may take, counted as the rows are
// read.
struct kinofiles_kv_room {
    size_t slots = 0;
    size_t text = 0;
    size_t longest = 0;  // the longest value counted

    // A value of len bytes whose copies may include id lists (one slot per
    // comma plus one).
    void count(const char *value, size_t len) {
        count_text(len);
        slots += kinofiles_count_commas(value, len) + 1;
    }
    // A value of len bytes whose copies are texts only.
    void count_text(size_t len) {
        text += len + 1;
        if (len > longest) longest = len;
    }
};

// What a family's filler made of one row.
enum class kinofiles_kv_fill { keep, skip, fail };

// Builds a family's table over the rows kept. fill(row, value_len, record,
// copies) fills the next record, zeroed, from a row it keeps, and writes it only
// then or when it fails; the copies it makes go to the table's block, which
// has `room` for them behind the records. The family tables are never
// allocated empty: an answer without matching rows still gets a table, with
// a count of 0. The block keeps within the limit of the answer beside the
// row table in the cache (a record counted for every row given: every row of that table, or
// each pair a family took). 0 with the table in *out_table and its count in
// *out_n, or the result code with the message set: the answer too large when
// the block would pass the limit, "oom: " and `what` when memory runs out or
// a fill fails; nothing is then kept. The rows are read once.
template <typename T, typename F>
int kinofiles_kv_build(kinofiles_kv_pairs::reader rows_held, const kinofiles_kv_room &room, F fill,
                       const char *what, T **out_table, size_t *out_n) {
    static_assert(sizeof(T) % alignof(char *) == 0, "id slots follow the records");
    const size_t n_rows = rows_held.count();
    const size_t rows = n_rows ? n_rows : 1;
    if (rows > SIZE_MAX / sizeof(T) || room.slots > SIZE_MAX / sizeof(char *))
        return kinofiles_oom(what);
    const size_t records = rows * sizeof(T);
    const size_t slots = room.slots * sizeof(char *);
    if (slots > SIZE_MAX - records || room.text > SIZE_MAX - records - slots)
        return kinofiles_oom(what);
    const size_t limit = kinofiles_table_limit(g_sf.kv.head.doc);
    // The block is charged beside the row table in the cache (none when the family
    // reads pairs of its own).
    const size_t held = g_sf.kv.n_rows * sizeof(kinofiles_kvrow);
    if (held > limit || records + slots + room.text > limit - held)
        return kinofiles_over_limit("keyvalue", n_rows, "rows", held + records + slots + room.text,
                                    limit);
    kinofiles_heap<char> block(static_cast<char *>(malloc(records + slots + room.text)));
    if (!block) return kinofiles_oom(what);
    memset(block.get(), 0, records);
    T *table = static_cast<T *>(static_cast<void *>(block.get()));
    char **slot = static_cast<char **>(static_cast<void *>(block.get() + records));
    kinofiles_kv_copies copies = {slot, slot + room.slots, block.get() + records + slots,
                                  block.get() + records + slots + room.text};
    size_t n = 0;
    size_t value_len = 0;
    while (const kinofiles_kvrow *row = rows_held.next(&value_len)) {
        const kinofiles_kv_fill made = fill(*row, value_len, &table[n], &copies);
        if (made == kinofiles_kv_fill::fail) return kinofiles_oom(what);
        if (made == kinofiles_kv_fill::keep) n++;
    }
    *out_table = static_cast<T *>(static_cast<void *>(block.release()));
    *out_n = n;
    return KINOFILES_OK;
}

#endif /* KINOFILES_KV_H */
