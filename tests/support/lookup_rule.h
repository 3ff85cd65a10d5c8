// The lookup rule of a member, written plainly, as the tests' reference for
// the library's one-pass member reader: the first spelling, then the second
// (when it differs), then an ASCII case-insensitive match of the first (or of
// the second when there is no first), each the first in document order. A
// name is compared up to its first NUL in the case-insensitive step.
#ifndef KINOFILES_TEST_LOOKUP_RULE_H
#define KINOFILES_TEST_LOOKUP_RULE_H

#include <string.h>

#include "quorvel-http-internal.h"
#include "yyjson.h"

namespace kftest {

inline yyjson_val *find_member(yyjson_val *obj, const char *name, bool folded) {
    const size_t len = strlen(name);
    yyjson_obj_iter it = yyjson_obj_iter_with(obj);
    while (yyjson_val *key = yyjson_obj_iter_next(&it)) {
        const bool same =
            folded ? quorvel_same_folded(yyjson_get_str(key), name, len + 1)
                   : yyjson_get_len(key) == len && memcmp(yyjson_get_str(key), name, len) == 0;
        if (same) return yyjson_obj_iter_get_val(key);
    }
    return nullptr;
}

// The member of obj by the rule; NULL when obj is not an object or nothing
// matches.
inline yyjson_val *lookup(yyjson_val *obj, const char *first, const char *second) {
    if (!yyjson_is_obj(obj)) return nullptr;
    if (first) {
        if (yyjson_val *v = find_member(obj, first, false)) return v;
    }
    if (second && (!first || strcmp(second, first) != 0)) {
        if (yyjson_val *v = find_member(obj, second, false)) return v;
    }
    const char *fallback = first ? first : second;
    return fallback ? find_member(obj, fallback, true) : nullptr;
}

}  // namespace kftest

#endif  // KINOFILES_TEST_LOOKUP_RULE_H
