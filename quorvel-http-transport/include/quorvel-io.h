/* quorvel-io.h: the whole-body io interface.
 *
 * An io runs a GET or a POST and returns the whole body as one allocated,
 * NUL-terminated text. Every text it hands out (body or error) is released
 * with that io's `free_buf`.
 */
#ifndef QUORVEL_IO_H
#define QUORVEL_IO_H

#ifdef __cplusplus
extern "C" {
#endif

/** The io record; owned by its builder. */
typedef struct quorvel_io {
    void *ctx; /* the io's context; first argument of the three functions */
    /* Whole-body GET. 0: *out_body is an allocated text (empty when the answer
     * had no body) and *http_code the status; non-zero: *out_err holds an
     * allocated message or NULL. */
    int (*http_get)(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
    /* Whole-body POST of the NUL-terminated text `body` with `content_type`;
     * results as for http_get. */
    int (*http_post)(void *ctx, const char *url, const char *body, const char *content_type,
                     char **out_body, long *http_code, char **out_err);
    /* Releases a body or error text returned by the two functions above. */
    void (*free_buf)(void *ctx, void *p);
} quorvel_io;

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_IO_H */
