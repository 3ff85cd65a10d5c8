// The one-pass member reader: every member name of an object is offered to
// the fields whose spellings share its bucket, ranked as the lookup rule ranks
// a match, and a walk over many objects remembers the winners of the latest
// two layouts.
#include <string.h>

#include "kinofiles_members.h"
#include "kinofiles_text.h"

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
// and the index of each field's winner there.
void one_pass(yyjson_val *obj, const kinofiles_fields *f, yyjson_val **out,
              kinofiles_member_layout *memo) {
    const size_t n = f->n;
    uint8_t rank[KINOFILES_FIELDS_MAX];
    size_t open = 0;  // fields that a later member could still improve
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
            if (memo && at < KINOFILES_MEMO_MAX) memo->winner[i] = static_cast<int8_t>(at);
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
    for (size_t i = 0; i < n; i++) {
        if (!out[i]) memo->winner[i] = -1;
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
    yyjson_val *vals[KINOFILES_MEMO_MAX];
    auto same_key = [l](size_t at, yyjson_val * key) __attribute__((always_inline)) {
        if (key->tag != l->tag[at]) return false;
        const char *name = unsafe_yyjson_get_str(key);
        const size_t len = unsafe_yyjson_get_len(key);
        if (head8(name, len) != l->head[at]) return false;
        if (len <= 8) return true;
        if (load8(name + len - 8) != l->tail[at]) return false;
        return len <= 16 || kinofiles_same_bytes(name + 8, l->name[at] + 8, len - 16);
    };
    // While the values span as they did, the places are the layout's own (a
    // loop that leaves at the first value that does not, so that no place
    // waits for the value before it to be read).
    size_t at = 0;
    for (; at < l->count; at++) {
        yyjson_val *key = first + l->at[at];
        if (!same_key(at, key)) return false;
        vals[at] = key + 1;
        if (span_of(key + 1) != l->span[at]) break;
    }
    if (at < l->count) {
        size_t shift = span_of(vals[at]) - l->span[at];  // wraps around when it spans fewer
        for (at++; at < l->count; at++) {
            yyjson_val *key = first + (l->at[at] + shift);  // the place, then the pointer
            if (!same_key(at, key)) return false;
            vals[at] = key + 1;
            shift += span_of(key + 1) - l->span[at];
        }
    }
    for (size_t i = 0; i < f->n; i++)
        out[i] = l->winner[i] >= 0 ? vals[l->winner[i]] : nullptr;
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
