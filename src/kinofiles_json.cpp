// The JSON reader: documents read in place, array answers read element by
// element in one reused block, row values parsed in one block, the
// conversions of values, and the one-pass member reader with its memo of
// layouts. Everything here that relies on how yyjson 0.10.0 lays out its
// values, its documents and the blocks its reader asks for is checked for by
// kinofiles_json.h.
#include <math.h>
#include <string.h>

#include <utility>

#include "kinofiles_json.h"

// ---- documents ------------------------------------------------------------------

namespace {

// The bytes of an answer's beginning that tell how densely it holds values.
constexpr size_t kSampleBytes = 16384;

// The most values the reader keeps room for in a JSON text of len bytes:
// every value but the root takes a byte and follows one ("[0,0]", "[[]]"),
// and the reader wants a few spare ones behind the last.
size_t max_values(size_t len) {
    return len / 2 + 8;
}

// About how many values a JSON text holds. Every value but the root follows a
// comma, a colon or an opening bracket outside a string (an empty "{}" or "[]"
// has none after its bracket), so those marks in the first kSampleBytes,
// scaled to the whole length, count the values of an answer made of like
// items; a sixty-fourth more covers items a little denser than the first
// ones (the block it sizes is rounded up to the reader's own steps, see
// value_room), never past what the text can hold.
size_t estimated_values(const char *text, size_t len) {
    const size_t sample = len < kSampleBytes ? len : kSampleBytes;
    size_t marks = 1;
    bool quoted = false;
    for (size_t i = 0; i < sample; i++) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else {
            const bool empty = (c == '[' && text[i + 1] == ']') || (c == '{' && text[i + 1] == '}');
            marks += c == ',' || c == ':' || ((c == '[' || c == '{') && !empty);
        }
    }
    const size_t values = sample ? marks * (len / sample) + marks * (len % sample) / sample : 1;
    const size_t padded = values + values / 64;
    return padded < max_values(len) ? padded : max_values(len);
}

// The allocator of a document read in place. The reader is told to stop after
// the root value (so that it starts from a small block of values and grows it
// as it finds them, instead of reserving one value for every six bytes of
// text), and the first block it asks for, its values, gets room for the
// estimated number at once, rounded up to a size the reader would grow to
// (it grows by halves from that first block: room between two of its steps
// would be outgrown at the next one all the same); growing within that room
// keeps the block where it is, so that the values of a usual answer are
// never moved, and the reader's last step is what the block holds at most
// (what it leaves unused is given back once the text is read). A text denser
// than the reader's own first guess (a value for every six bytes of compact
// text) is read without stopping after the root instead: the reader then
// starts from that guess, and its growth by halves ends within 9/16 of a
// value per byte (9 times the text) for any valid compact text (a text that
// begins with two blanks gets the reader's guess for spaced-out text, one
// value per 16 bytes, and can end at 0.71 of a value per byte). Values past
// what a valid text can hold are refused: only a broken text ("[[[[..."
// without its end) asks for them, and it is then refused as not JSON rather
// than costing many times its size.
struct value_room {
    size_t hint;   // bytes of the first block; 0 once it is handed out
    void *block;   // that block while the reader grows it
    size_t cap;    // its size
    size_t most;   // the bytes of every value the text can hold
    bool refused;  // a growth past `most` was refused
};

void *room_malloc(void *ctx, size_t size) {
    value_room *r = static_cast<value_room *>(ctx);
    size_t want = size;
    if (size && size < r->hint) {
        // The reader's steps in values, from the first one it asks for.
        size_t step = size / sizeof(yyjson_val);
        while (step * sizeof(yyjson_val) < r->hint && step < r->most / sizeof(yyjson_val))
            step += step > 1 ? step / 2 : 1;
        want = step * sizeof(yyjson_val) <= r->most ? step * sizeof(yyjson_val) : r->hint;
    }
    r->hint = 0;
    void *p = malloc(want);
    if (p && !r->block) {
        r->block = p;
        r->cap = want;
    }
    return p;
}

void *room_realloc(void *ctx, void *ptr, size_t old_size, size_t size) {
    value_room *r = static_cast<value_room *>(ctx);
    if (ptr && ptr == r->block && size <= r->cap) return ptr;
    if (ptr && ptr == r->block && old_size >= r->most) {
        r->refused = true;
        return nullptr;
    }
    void *p = realloc(ptr, size);
    if (p && ptr && ptr == r->block) {
        r->block = p;
        r->cap = size;
    }
    return p;
}

void room_free(void *ctx, void *ptr) {
    value_room *r = static_cast<value_room *>(ctx);
    if (ptr && ptr == r->block) r->block = nullptr;
    free(ptr);
}

// What a document uses once it is read: nothing but the C allocator's free.
void *plain_malloc(void *, size_t size) {
    return malloc(size);
}
void *plain_realloc(void *, void *ptr, size_t, size_t size) {
    return realloc(ptr, size);
}
void plain_free(void *, void *ptr) {
    free(ptr);
}
constexpr yyjson_alc kPlainAlc = {plain_malloc, plain_realloc, plain_free, nullptr};

bool only_blanks(const char *p, const char *end) {
    for (; p < end; p++) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    }
    return true;
}

}  // namespace

yyjson_doc *kinofiles_parse(const unsigned char *data, size_t len, bool *out_oom) {
    yyjson_read_err err{};
    yyjson_doc *doc = yyjson_read_opts(reinterpret_cast<char *>(const_cast<unsigned char *>(data)),
                                       len, 0, nullptr, &err);
    if (out_oom) *out_oom = !doc && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION;
    return doc;
}

yyjson_doc *kinofiles_parse_body(kinofiles_heap<unsigned char> body, size_t len, bool *out_oom) {
    char *text = reinterpret_cast<char *>(body.get());
    const size_t header = (sizeof(yyjson_doc) + sizeof(yyjson_val) - 1) / sizeof(yyjson_val);
    const size_t values = estimated_values(text, len);
    value_room room{(header + values) * sizeof(yyjson_val), nullptr, 0,
                    (header + max_values(len)) * sizeof(yyjson_val), false};
    const yyjson_alc alc = {room_malloc, room_realloc, room_free, &room};
    const yyjson_read_flag flags =
        YYJSON_READ_INSITU | (values > len / 6 ? 0 : YYJSON_READ_STOP_WHEN_DONE);
    yyjson_read_err err{};
    yyjson_doc *doc = yyjson_read_opts(text, len, flags, &alc, &err);
    if (out_oom)
        *out_oom = !doc && err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION && !room.refused;
    if (!doc) return nullptr;
    // The strict reading allows nothing but blanks behind the root value.
    if (!only_blanks(text + yyjson_doc_get_read_size(doc), text + len)) {
        yyjson_doc_free(doc);
        return nullptr;
    }
    // The reader grows its block by halves, so its last step can leave up to a
    // third of it unused: that is given back. Nothing points into the block
    // but the document's own root (a container reaches its members by
    // offsets, and texts point into the body), so should the allocator move
    // the block, the root follows it.
    const size_t used = (header + yyjson_doc_get_val_count(doc)) * sizeof(yyjson_val);
    if (room.block == doc && room.cap - used > used / 64 + 4096) {
        const size_t root = reinterpret_cast<char *>(doc->root) - reinterpret_cast<char *>(doc);
        if (void *p = realloc(doc, used)) {
            doc = static_cast<yyjson_doc *>(p);
            doc->root = reinterpret_cast<yyjson_val *>(static_cast<char *>(p) + root);
        }
    }
    // A document read in place has no string pool of its own: the body becomes
    // it, so that yyjson_doc_free releases both.
    doc->alc = kPlainAlc;
    doc->str_pool = reinterpret_cast<char *>(body.release());
    return doc;
}

namespace {

// The one block every element of an answer is read in. The reader asks for
// a block at the start of each element and grows it; the block is lent to it
// until it frees the element's document, and is then kept for the next
// element, and goes once the answer is read. A block asked for while it is
// lent is one of its own. Like value_room it refuses to grow past what the
// rest of the text can hold.
struct element_room {
    void *block;
    size_t cap;
    size_t most;  // the bytes of every value the rest of the text can hold
    bool lent;
    bool refused;
};

constexpr size_t kElementBlock = 4096;  // room for the usual item at once

void *element_grow(element_room *r, size_t size) {
    size_t want = r->cap + r->cap / 2;
    if (want < size) want = size;
    if (want < kElementBlock) want = kElementBlock;
    if (want > r->most && size <= r->most) want = r->most;
    void *p = realloc(r->block, want);
    if (!p) return nullptr;
    r->block = p;
    r->cap = want;
    return p;
}

void *element_malloc(void *ctx, size_t size) {
    element_room *r = static_cast<element_room *>(ctx);
    if (r->lent) return malloc(size);
    void *p = size <= r->cap ? r->block : element_grow(r, size);
    r->lent = p != nullptr;
    return p;
}

void *element_realloc(void *ctx, void *ptr, size_t old_size, size_t size) {
    element_room *r = static_cast<element_room *>(ctx);
    if (ptr != r->block) return realloc(ptr, size);
    if (size <= r->cap) return r->block;
    if (old_size >= r->most) {
        r->refused = true;
        return nullptr;
    }
    return element_grow(r, size);
}

void element_free(void *ctx, void *ptr) {
    element_room *r = static_cast<element_room *>(ctx);
    if (ptr && ptr == r->block) {
        r->lent = false;
    } else {
        free(ptr);
    }
}

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    return p;
}

enum class array_read { ok, not_json, not_array, oom };

// Reads the text (len bytes, read in place, padded behind) as strict JSON
// whose root is an array, element by element. The brackets and commas of the
// root are read here, every element by the reader on its own, and the blanks
// between them are those JSON allows; so a text passes exactly when it is one
// JSON array with nothing but blanks around it. A root that is not an array
// is read whole, once, to tell a text that is not JSON from one that is.
array_read read_elements(kinofiles_heap<unsigned char> *body, size_t len, kinofiles_element_fn each,
                         void *ctx, int *each_rc, size_t *count) {
    char *text = reinterpret_cast<char *>(body->get());
    const char *end = text + len;
    const char *p = skip_blanks(text);
    if (*p != '[') {
        bool oom = false;
        kinofiles_doc_ptr whole(kinofiles_parse_body(std::move(*body), len, &oom));
        if (oom) return array_read::oom;
        return whole ? array_read::not_array : array_read::not_json;
    }
    p = skip_blanks(p + 1);
    element_room room{nullptr, 0, 0, false, false};
    struct block_guard {  // frees the block however the reading ends
        element_room *r;
        ~block_guard() { free(r->block); }
    } guard{&room};
    const yyjson_alc alc = {element_malloc, element_realloc, element_free, &room};
    const size_t header = (sizeof(yyjson_doc) + sizeof(yyjson_val) - 1) / sizeof(yyjson_val);
    array_read result = array_read::ok;
    size_t expected = 1;
    if (*p == ']') {
        p++;
    } else {
        for (;;) {
            const size_t rest = static_cast<size_t>(end - p);
            room.most = (header + max_values(rest)) * sizeof(yyjson_val);
            yyjson_read_err err{};
            yyjson_doc *el =
                yyjson_read_opts(const_cast<char *>(p), rest,
                                 YYJSON_READ_INSITU | YYJSON_READ_STOP_WHEN_DONE, &alc, &err);
            if (!el) {
                result = err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION && !room.refused
                             ? array_read::oom
                             : array_read::not_json;
                break;
            }
            const size_t bytes = yyjson_doc_get_read_size(el);
            if (++*count == 1) expected = 1 + (rest - bytes) / (bytes + 1);
            if (*each_rc == 0) *each_rc = each(yyjson_doc_get_root(el), expected, ctx);
            yyjson_doc_free(el);  // the block is given back for the next element
            p = skip_blanks(p + bytes);
            if (*p == ',') {
                p++;
                continue;
            }
            if (*p == ']')
                p++;
            else
                result = array_read::not_json;
            break;
        }
    }
    if (result == array_read::ok && !only_blanks(p, end)) result = array_read::not_json;
    return result;
}

}  // namespace

int kinofiles_json_each(kinofiles_heap<unsigned char> body, size_t len, kinofiles_element_fn each,
                        void *ctx, const char *not_json, const char *not_array,
                        kinofiles_doc_ptr *out_texts, size_t *out_count) {
    // The document that keeps the body: a null value as its root, the body
    // as its string pool, so that yyjson_doc_free releases both.
    struct texts_doc {
        yyjson_doc doc;
        yyjson_val root;
    };
    kinofiles_heap<texts_doc> texts(static_cast<texts_doc *>(calloc(1, sizeof(texts_doc))));
    if (!texts) return kinofiles_oom("parsing JSON");
    size_t count = 0;
    int each_rc = 0;
    const array_read read = read_elements(&body, len, each, ctx, &each_rc, &count);
    if (read == array_read::oom) return kinofiles_oom("parsing JSON");
    if (read == array_read::not_json) return kinofiles_fail(KINOFILES_ERR_PARSE, "%s", not_json);
    if (read == array_read::not_array) return kinofiles_fail(KINOFILES_ERR_PARSE, "%s", not_array);
    *out_count = count;
    if (each_rc) return each_rc;
    unsafe_yyjson_set_null(&texts->root);
    texts->doc.root = &texts->root;
    texts->doc.alc = kPlainAlc;
    texts->doc.dat_read = len;
    texts->doc.val_read = 1;
    texts->doc.str_pool = reinterpret_cast<char *>(body.release());
    out_texts->reset(&texts.release()->doc);
    return KINOFILES_OK;
}

// ---- row values ---------------------------------------------------------------

bool kinofiles_value_parser::init(size_t longest) {
    size_ = yyjson_read_max_memory_usage(longest < kPooledMax ? longest : kPooledMax, 0);
    buf_.reset(size_ ? malloc(size_) : nullptr);
    return buf_ != nullptr;
}

yyjson_doc *kinofiles_value_parser::parse(const char *value, size_t len, bool *oom) {
    *oom = false;
    yyjson_alc alc;
    if (yyjson_alc_pool_init(&alc, buf_.get(), size_)) {
        yyjson_read_err err{};
        yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(value), len, 0, &alc, &err);
        if (doc || err.code != YYJSON_READ_ERROR_MEMORY_ALLOCATION) return doc;
    }
    // The block does not suffice: the value gets memory of its own, a copy
    // read in place as bodies are (values only as large as it needs).
    kinofiles_heap<unsigned char> copy(
        static_cast<unsigned char *>(malloc(len + 1 + KINOFILES_BODY_PAD)));
    if (!copy) {
        *oom = true;
        return nullptr;
    }
    memcpy(copy.get(), value, len);
    memset(copy.get() + len, 0, 1 + KINOFILES_BODY_PAD);
    own_.reset(kinofiles_parse_body(std::move(copy), len, oom));
    return own_.get();
}

// ---- members ----------------------------------------------------------------------

namespace {

// Ranks of a match, best first; kNoMatch is worse than all.
constexpr uint8_t kExactFirst = 0;
constexpr uint8_t kExactSecond = 1;
constexpr uint8_t kFolded = 2;
constexpr uint8_t kNoMatch = 3;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The helpers below run for every member of every object read: they are
// inlined into the pass.
#define KINOFILES_HOT inline __attribute__((always_inline))

KINOFILES_HOT uint64_t load8(const char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

KINOFILES_HOT uint32_t load4(const char *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The bytes of an 8-byte word with A..Z turned into a..z (every other byte,
// those of 128 and above included, as it is).
KINOFILES_HOT uint64_t fold8(uint64_t x) {
    const uint64_t low7 = x & ~kHighs;
    const uint64_t above_z = low7 + (0x7F - 'Z') * kOnes;  // high bit set above 'Z'
    const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;   // high bit set from 'A' on
    const uint64_t upper = (from_a ^ above_z) & ~x & kHighs;
    return x | (upper >> 2);
}

// The same, with both sides ASCII case folded.
KINOFILES_HOT bool same_folded(const char *a, const char *b, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
            if (fold8(load8(a + i)) != fold8(load8(b + i))) return false;
        }
        return n % 8 == 0 || fold8(load8(a + n - 8)) == fold8(load8(b + n - 8));
    }
    if (n >= 4) {
        return fold8(load4(a)) == fold8(load4(b)) &&
               fold8(load4(a + n - 4)) == fold8(load4(b + n - 4));
    }
    for (size_t i = 0; i < n; i++) {
        if (quorvel_fold(static_cast<unsigned char>(a[i])) !=
            quorvel_fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// True when one of the n bytes of s is 0.
KINOFILES_HOT bool has_nul(const char *s, size_t n) {
    auto zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    if (n >= 8) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
            if (zero(load8(s + i))) return true;
        }
        return n % 8 != 0 && zero(load8(s + n - 8));
    }
    for (size_t i = 0; i < n; i++) {
        if (s[i] == 0) return true;
    }
    return false;
}

// The first bytes of a member name, up to 8, in one word (the others 0). A
// key of a document read from text is followed by at least 8 readable bytes
// (its closing quote, the colon, a value, the object's closing brace and the
// reader's padding), so the word is loaded whole and the bytes past the name
// masked off.
KINOFILES_HOT uint64_t head8(const char *name, size_t len) {
    if (len >= 8) return load8(name);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return len == 0 ? 0 : load8(name) & (~0ull << (8 * (8 - len)));
#else
    return load8(name) & ((1ull << (8 * len)) - 1);
#endif
}

// The values a member's value takes in its document: 1, or a container's
// whole content.
KINOFILES_HOT size_t span_of(yyjson_val *v) {
    return unsafe_yyjson_is_ctn(v) ? v->uni.ofs / sizeof(yyjson_val) : 1;
}

// Records member `at` of an object, whose first key is `first`, in the layout.
KINOFILES_HOT void note(kinofiles_member_layout *memo, size_t at, yyjson_val *key,
                        yyjson_val *first) {
    const char *name = unsafe_yyjson_get_str(key);
    const size_t len = unsafe_yyjson_get_len(key);
    memo->name[at] = name;
    memo->len[at] = len;
    memo->tag[at] = key->tag;
    memo->head[at] = head8(name, len);
    memo->tail[at] = len > 8 ? load8(name + len - 8) : 0;
    memo->at[at] = static_cast<size_t>(key - first);
    memo->span[at] = span_of(key + 1);
}

// The rank at which a member name (len bytes, of which the first `folded_len`
// come before its first NUL) matches field i.
KINOFILES_HOT uint8_t rank_of(const kinofiles_fields *f, size_t i, const char *name, size_t len,
                              size_t folded_len) {
    if (f->first_len[i] == len && kinofiles_same_bytes(name, f->spell[i].first, len))
        return kExactFirst;
    if (f->second_len[i] == len && kinofiles_same_bytes(name, f->spell[i].second, len))
        return kExactSecond;
    if (f->folded_len[i] == folded_len && same_folded(name, f->folded[i], folded_len))
        return kFolded;
    return kNoMatch;
}

// The pass itself. With `memo`, it also records the object's member names
// and, for each member, the fields it is the winner of.
void one_pass(yyjson_val *obj, const kinofiles_fields *f, yyjson_val **out,
              kinofiles_member_layout *memo) {
    const size_t n = f->n;
    uint8_t rank[KINOFILES_FIELDS_MAX];
    uint8_t winner[KINOFILES_FIELDS_MAX];  // the member of each field's match
    size_t open = 0;                       // fields that a later member could still improve
    for (size_t i = 0; i < n; i++) {
        out[i] = nullptr;
        rank[i] = kNoMatch;
        if (f->best[i] < kNoMatch) open++;
    }
    if (memo) memo->fields = nullptr;  // remembers nothing until it is complete
    if (!yyjson_is_obj(obj)) return;

    const size_t count = unsafe_yyjson_get_len(obj);
    yyjson_val *const first = unsafe_yyjson_get_first(obj);
    yyjson_val *key = first;
    size_t at = 0;
    for (; at < count && open != 0; at++, key = unsafe_yyjson_get_next(key + 1)) {
        const char *name = unsafe_yyjson_get_str(key);
        const size_t len = unsafe_yyjson_get_len(key);
        bool matched = false;  // some field matched: the name then holds no NUL
        auto offer = [&](size_t i, size_t folded_len) __attribute__((always_inline)) {
            if (rank[i] <= f->best[i]) return;  // nothing can do better
            const uint8_t r = rank_of(f, i, name, len, folded_len);
            if (r == kNoMatch) return;
            matched = true;
            if (r >= rank[i]) return;  // within a rank the first in document order stays
            rank[i] = r;
            out[i] = key + 1;
            winner[i] = static_cast<uint8_t>(at < KINOFILES_MEMO_MAX ? at : 0);
            if (r == f->best[i]) open--;
        };
        if (len != 0) {
            const size_t b = kinofiles_field_bucket(len, static_cast<unsigned char>(name[0]),
                                                    static_cast<unsigned char>(name[len - 1]));
            for (size_t k = 0; k < f->bucket_n[b]; k++)
                offer(f->bucket[b][k], len);
            for (uint32_t rest = f->everywhere; rest != 0; rest &= rest - 1)
                offer(static_cast<size_t>(__builtin_ctz(rest)), len);
            if (matched || !has_nul(name, len)) {
                if (memo && at < KINOFILES_MEMO_MAX) note(memo, at, key, first);
                continue;
            }
        }
        // An empty name, or one holding a NUL: the folded step measures it up
        // to its first NUL, which may give it another bucket; try every field.
        const size_t folded_len = strnlen(name, len);
        for (size_t i = 0; i < n; i++)
            offer(i, folded_len);
        if (memo && at < KINOFILES_MEMO_MAX) note(memo, at, key, first);
    }
    if (!memo || count > KINOFILES_MEMO_MAX) return;
    // The names after the point where the pass could stop still decide
    // whether the next object has the same ones.
    for (; at < count; at++, key = unsafe_yyjson_get_next(key + 1))
        note(memo, at, key, first);
    memo->missing = 0;
    for (size_t k = 0; k < count; k++)
        memo->wins[k] = 0;
    for (size_t i = 0; i < n; i++) {
        if (out[i]) {
            memo->wins[winner[i]] |= 1u << i;
        } else {
            memo->missing |= 1u << i;
        }
    }
    memo->count = count;
    memo->fields = f;
}

}  // namespace

void kinofiles_members(yyjson_val *obj, const kinofiles_fields *f, yyjson_val **out) {
    one_pass(obj, f, out, nullptr);
}

namespace {

// Fills out from a layout recorded earlier when obj has exactly its names.
// Each key is looked for at its place in the layout, moved by how many more
// values than there the values before it span: so it is always where it is
// taken to be (the first key is, and each next follows its value), and while
// the values span as they did, every place is known before anything is read
// and the keys are compared side by side. Per member the tag (the name's
// length and kind), the first and the last 8 bytes in a word each, and only
// for a name longer than 16 bytes the rest.
bool from_layout(yyjson_val *obj, const kinofiles_fields *f, const kinofiles_member_layout *l,
                 yyjson_val **out) {
    if (l->fields != f || unsafe_yyjson_get_len(obj) != l->count) return false;
    yyjson_val *const first = unsafe_yyjson_get_first(obj);
    auto same_key = [l](size_t at, yyjson_val * key) __attribute__((always_inline)) {
        if (key->tag != l->tag[at]) return false;
        const char *name = unsafe_yyjson_get_str(key);
        const size_t len = unsafe_yyjson_get_len(key);
        if (head8(name, len) != l->head[at]) return false;
        if (len <= 8) return true;
        if (load8(name + len - 8) != l->tail[at]) return false;
        return len <= 16 || kinofiles_same_bytes(name + 8, l->name[at] + 8, len - 16);
    };
    // Each member's value goes to the fields it is the winner of.
    auto give = [ l, out ](size_t at, yyjson_val * val) __attribute__((always_inline)) {
        for (uint32_t w = l->wins[at]; w != 0; w &= w - 1)
            out[__builtin_ctz(w)] = val;
    };
    // While the values span as they did, the places are the layout's own (a
    // loop that leaves at the first value that does not, so that no place
    // waits for the value before it to be read).
    size_t at = 0;
    for (; at < l->count; at++) {
        yyjson_val *key = first + l->at[at];
        if (!same_key(at, key)) return false;
        give(at, key + 1);
        if (span_of(key + 1) != l->span[at]) break;
    }
    if (at < l->count) {
        size_t shift = span_of(first + l->at[at] + 1) - l->span[at];  // wraps when it spans fewer
        for (at++; at < l->count; at++) {
            yyjson_val *key = first + (l->at[at] + shift);  // the place, then the pointer
            if (!same_key(at, key)) return false;
            give(at, key + 1);
            shift += span_of(key + 1) - l->span[at];
        }
    }
    for (uint32_t m = l->missing; m != 0; m &= m - 1)
        out[__builtin_ctz(m)] = nullptr;
    return true;
}

// Moves the names of a layout just recorded into its own copies, so that it
// outlives the object's document; a layout whose names do not fit is
// forgotten.
__attribute__((noinline, cold)) void keep_names(kinofiles_member_layout *l) {
    size_t at = 0;
    for (size_t k = 0; k < l->count; k++) {
        if (l->len[k] > sizeof l->names - at) {
            l->fields = nullptr;
            return;
        }
        memcpy(l->names + at, l->name[k], l->len[k]);
        l->name[k] = l->names + at;
        at += l->len[k];
    }
}

}  // namespace

void kinofiles_members_in(yyjson_val *obj, const kinofiles_fields *f, kinofiles_member_memo *memo,
                          yyjson_val **out) {
    if (yyjson_is_obj(obj)) {
        const unsigned newest = memo->newest & 1u;
        if (from_layout(obj, f, &memo->layout[newest], out)) return;
        if (from_layout(obj, f, &memo->layout[newest ^ 1u], out)) {
            memo->newest = newest ^ 1u;
            return;
        }
        // A new layout takes the place of the older one.
        memo->newest = newest ^ 1u;
        kinofiles_member_layout *l = &memo->layout[memo->newest];
        one_pass(obj, f, out, l);
        if (memo->copies && l->fields) keep_names(l);
        return;
    }
    one_pass(obj, f, out, nullptr);
}
