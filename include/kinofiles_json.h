/* kinofiles_json.h: how the library reads JSON, and the one place that
 * depends on how yyjson lays out what it reads. Answers are read in place
 * (the body is the document's text) and array answers element by element,
 * each element in one reused block of memory, with exactly the verdicts of a
 * strict reading of the whole text; the members of an object are read in one
 * pass by the lookup rule (the first spelling, the second, then an ASCII
 * case-insensitive match), and the winners of a layout are remembered for the
 * next object with the same member names. The reading works on yyjson's
 * values and documents directly (value tags, container offsets, document
 * fields, the blocks its reader asks for), which is checked for here against
 * the one yyjson version it was written for. Not installed; C++ only. */
#ifndef KINOFILES_JSON_H
#define KINOFILES_JSON_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kinofiles_internal.h"
#include "yyjson.h"

static_assert(YYJSON_VERSION_HEX == 0x000A00,
              "kinofiles_json.cpp reads yyjson 0.10.0's values and documents: check it against "
              "another version's yyjson.h before changing this");

/* ---- documents ------------------------------------------------------------ */

/* Parses len bytes as strict JSON (copied, default allocator); NULL on
 * failure, telling in *out_oom (when not NULL) whether it was for want of
 * memory rather than a text that is not JSON. */
yyjson_doc *kinofiles_parse(const unsigned char *data, size_t len, bool *out_oom = nullptr);
/* Parses a body the request helpers handed over (followed by its terminator
 * and KINOFILES_BODY_PAD zero bytes) in place, without a copy: the document
 * takes the body over and frees it with itself; a failure frees it at once.
 * Same results as kinofiles_parse. */
yyjson_doc *kinofiles_parse_body(kinofiles_heap<unsigned char> body, size_t len, bool *out_oom);

/* What kinofiles_json_each hands every element of an array to, in order,
 * with an estimate of the number of elements (the text's length over that of
 * the first element and its comma; the same for every element): 0 to go on,
 * or a result code (its message set) that ends the handing out. */
typedef int (*kinofiles_element_fn)(yyjson_val *el, size_t expected, void *ctx);

/* Reads a body as kinofiles_parse_body does, as strict JSON whose root is an
 * array, one element at a time: each is read in place in one block of memory
 * that serves every element in turn and handed to each(el, expected, ctx)
 * while it lasts, so that no document of the whole text is built. A text
 * passes exactly when a strict reading of the whole would pass it. 0 with
 * the body kept by *out_texts (a document whose root is a null value and
 * whose read size is the body's length: the elements' texts stay valid as
 * long as it lives) and the number of elements in *out_count; else the
 * result code with the message set: KINOFILES_ERR_PARSE with `not_json` or
 * `not_array`, "oom: parsing JSON", or the first failing result of `each`
 * (after which the rest is still read, so that a text that is not JSON is
 * answered as such). */
int kinofiles_json_each(kinofiles_heap<unsigned char> body, size_t len, kinofiles_element_fn each,
                        void *ctx, const char *not_json, const char *not_array,
                        kinofiles_doc_ptr *out_texts, size_t *out_count);

/* Parses row values one after the other in one block of memory, taken once
 * for the longest of them (what yyjson may need for it at most, some 13 times
 * its length, so only while that is small); each parse ends the document of
 * the one before. Parses as kinofiles_parse does. */
class kinofiles_value_parser {
  public:
    static constexpr size_t kPooledMax = 64 * 1024;  // the longest value parsed in the block

    /* False when memory runs out. */
    bool init(size_t longest);
    /* The document of the len bytes at value (NULL when they are not JSON,
     * with *oom telling whether memory ran out instead), valid until the
     * next parse. */
    yyjson_doc *parse(const char *value, size_t len, bool *oom);

  private:
    kinofiles_heap<void> buf_;
    size_t size_ = 0;
    kinofiles_doc_ptr own_;
};

/* The length of a string value up to its first NUL, as strlen measures it:
 * the length the reader found when the text had no escapes (which a NUL
 * needs), else measured. */
inline size_t kinofiles_text_len(yyjson_val *s) {
    return unsafe_yyjson_get_subtype(s) == YYJSON_SUBTYPE_NOESC ? unsafe_yyjson_get_len(s)
                                                                : strlen(unsafe_yyjson_get_str(s));
}

/* ---- members -------------------------------------------------------------- */

/* The two spellings of a field, in the order the lookup rule tries them. */
struct kinofiles_spellings {
    const char *first;
    const char *second;
};

constexpr size_t KINOFILES_FIELDS_MAX = 32;
constexpr size_t KINOFILES_FIELD_BUCKETS = 64;
constexpr size_t KINOFILES_BUCKET_CAP = 4;
constexpr size_t KINOFILES_NO_SPELLING = SIZE_MAX;

/* The bucket of a member name of `len` bytes whose first and last bytes are
 * c0 and cl, ASCII case folded: names that can match one another share it. */
constexpr size_t kinofiles_field_bucket(size_t len, unsigned char c0, unsigned char cl) {
    return (len + 14u * quorvel_fold(c0) + 13u * quorvel_fold(cl)) % KINOFILES_FIELD_BUCKETS;
}

/* A list of fields prepared for kinofiles_members: the spellings, their
 * lengths, which spelling the case-insensitive step uses, and the fields by
 * the bucket of each spelling. Fields that find no room in a bucket are
 * tried against every member; names that are empty or hold a NUL are tried
 * against every field. Build it with kinofiles_fields_of, as a
 * constexpr table where the list is fixed. */
struct kinofiles_fields {
    size_t n;
    kinofiles_spellings spell[KINOFILES_FIELDS_MAX];
    size_t first_len[KINOFILES_FIELDS_MAX];   /* KINOFILES_NO_SPELLING: none */
    size_t second_len[KINOFILES_FIELDS_MAX];  /* none also when it equals the first */
    size_t folded_len[KINOFILES_FIELDS_MAX];  /* the spelling the folded step compares */
    const char *folded[KINOFILES_FIELDS_MAX]; /* first, or second when first is NULL */
    uint8_t best[KINOFILES_FIELDS_MAX];       /* the best rank the field can reach */
    uint8_t bucket_n[KINOFILES_FIELD_BUCKETS];
    uint8_t bucket[KINOFILES_FIELD_BUCKETS][KINOFILES_BUCKET_CAP];
    uint32_t everywhere; /* fields tried against every member */
};

/* Prepares f for the n (at most KINOFILES_FIELDS_MAX) fields of s; false,
 * with f holding no field, when n is larger. */
constexpr bool kinofiles_fields_init(kinofiles_fields *f, const kinofiles_spellings *s, size_t n) {
    *f = kinofiles_fields{};
    if (n > KINOFILES_FIELDS_MAX) return false;
    f->n = n;
    for (size_t i = 0; i < n; i++) {
        f->spell[i] = s[i];
        size_t l1 = 0, l2 = 0;
        bool same = s[i].first && s[i].second;
        if (s[i].first)
            while (s[i].first[l1])
                l1++;
        if (s[i].second)
            while (s[i].second[l2])
                l2++;
        for (size_t k = 0; same && k <= l1; k++)
            same = s[i].first[k] == s[i].second[k];
        f->first_len[i] = s[i].first ? l1 : KINOFILES_NO_SPELLING;
        f->second_len[i] = s[i].second && !same ? l2 : KINOFILES_NO_SPELLING;
        f->folded[i] = s[i].first ? s[i].first : s[i].second;
        f->folded_len[i] = s[i].first ? l1 : (s[i].second ? l2 : KINOFILES_NO_SPELLING);
        f->best[i] = s[i].first ? 0 : (s[i].second ? 1 : 3);
        // A name that matches a spelling exactly or folded has the spelling's
        // bucket, so each field sits in the buckets of its spellings.
        for (int which = 0; which < 2; which++) {
            const char *sp = which == 0 ? s[i].first : s[i].second;
            const size_t len = which == 0 ? l1 : l2;
            // An empty spelling can only match an empty name or one that
            // begins with a NUL, which the careful path tries against all.
            if (!sp || len == 0) continue;
            const size_t b = kinofiles_field_bucket(len, static_cast<unsigned char>(sp[0]),
                                                    static_cast<unsigned char>(sp[len - 1]));
            bool there = false;
            for (size_t k = 0; k < f->bucket_n[b]; k++)
                there = there || f->bucket[b][k] == i;
            if (there) continue;
            if (f->bucket_n[b] < KINOFILES_BUCKET_CAP) {
                f->bucket[b][f->bucket_n[b]++] = static_cast<uint8_t>(i);
            } else {
                f->everywhere |= 1u << i;
            }
        }
    }
    return true;
}

template <size_t N>
constexpr kinofiles_fields kinofiles_fields_of(const kinofiles_spellings (&s)[N]) {
    static_assert(N <= KINOFILES_FIELDS_MAX, "too many fields for one pass");
    kinofiles_fields f{};
    kinofiles_fields_init(&f, s, N);
    return f;
}

/* Reads the members of obj once and stores in out[i], for each field i of f,
 * the value that the lookup rule finds for (first, second): per field the best
 * match by the lookup rule's ranks (an exact match of the first spelling,
 * then of the second, then a case-insensitive match), the first in document
 * order within a rank. Every out[i] is NULL when obj is not an object. */
void kinofiles_members(yyjson_val *obj, const kinofiles_fields *f, yyjson_val **out);

constexpr size_t KINOFILES_MEMO_MAX = 64;
/* Bytes of member names a layout keeps as its own copy (see `copies`). */
constexpr size_t KINOFILES_MEMO_NAMES = 256;

/* What kinofiles_members_in found in the last objects it read with one field
 * list: for each of the two latest different layouts, the object's member
 * names (pointing into its document, or into `names`) and, for each member,
 * the fields it is the winner of. An object whose names are the same bytes in the same order
 * as one of them has the same winners, which are then taken without
 * matching. Zero-initialise one for each walk over a document's objects. */
struct kinofiles_member_layout {
    const kinofiles_fields *fields; /* NULL: nothing remembered */
    size_t count;
    const char *name[KINOFILES_MEMO_MAX];
    size_t len[KINOFILES_MEMO_MAX];
    uint64_t tag[KINOFILES_MEMO_MAX];  /* the name's yyjson tag: its length and kind */
    uint64_t head[KINOFILES_MEMO_MAX]; /* its first bytes, up to 8, in one word */
    uint64_t tail[KINOFILES_MEMO_MAX]; /* its last 8 bytes when it has more */
    size_t at[KINOFILES_MEMO_MAX];     /* the key's place, in values past the first key */
    size_t span[KINOFILES_MEMO_MAX];   /* the values its value takes */
    uint32_t wins[KINOFILES_MEMO_MAX]; /* the fields whose winner the member is */
    uint32_t missing;                  /* the fields not found */
    char names[KINOFILES_MEMO_NAMES];  /* the copies of the names, with `copies` */
};
struct kinofiles_member_memo {
    kinofiles_member_layout layout[2];
    unsigned newest; /* the layout that matched or was recorded last */
    /* Set before the walk when each object's document goes before the next
     * object is read (row values parsed one after the other in one block):
     * a layout then keeps copies of its names, and one whose names take more
     * than KINOFILES_MEMO_NAMES bytes is not remembered. */
    bool copies;
};

/* kinofiles_members for the objects of one walk, remembering through memo;
 * the results are the same. */
void kinofiles_members_in(yyjson_val *obj, const kinofiles_fields *f, kinofiles_member_memo *memo,
                          yyjson_val **out);

#endif /* KINOFILES_JSON_H */
