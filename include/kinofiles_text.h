/* kinofiles_text.h: how the library reads bytes fast: base64, the comma
 * count of a text. No state, no allocation but the result; C++ only, not
 * installed. */
#ifndef KINOFILES_TEXT_H
#define KINOFILES_TEXT_H

#include <stddef.h>

/* Standard base64 of the text up to its first NUL, trailing spaces, CRs and
 * LFs dropped; padding optional, nothing but "=" after a "=". Heap bytes with
 * their count in *out_len, or NULL when the text is not base64 or memory runs
 * out. */
unsigned char *b64decode(const char *in, size_t *out_len);
/* The same, telling in *out_oom (when not NULL) whether NULL came from
 * memory running out rather than from a text that is not base64. */
unsigned char *b64decode(const char *in, size_t *out_len, bool *out_oom);

/* The number of ',' bytes among the len bytes of s (NULs counted as any other
 * byte). */
size_t kinofiles_count_commas(const char *s, size_t len);

#endif /* KINOFILES_TEXT_H */
