/* kinofiles_http.h: the request helpers (the only way to the transport), the fetch that every
 * JSON-array endpoint shares, the memory bound of a table built from an
 * answer, and the readers of JSON texts. Not installed; C++ only. */
#ifndef KINOFILES_HTTP_H
#define KINOFILES_HTTP_H

#include "kinofiles_internal.h"
#include "kinofiles_json.h"

/* GET url through the installed transport. 0: *out_body is the heap body (NULL
 * when empty; followed by its terminator and KINOFILES_BODY_PAD zero bytes),
 * *out_len its length, *out_code the status (any status); -1: the text in
 * errbuf. g_sf.http_code follows *out_code whenever the transport ran. An
 * answer that announces its Content-Length gets a body of that size at once. */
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

/* What every JSON-array fetch shares: send, map the status, require a
 * body, parse it strictly, require an array root (and items, as the rules
 * say). 0 with the document in *out_doc (the message untouched: the caller
 * empties it once the answer is installed), or the result code with the
 * message set and nothing changed. */
int kinofiles_fetch_array(const kinofiles_call *call, const kinofiles_array_rules *rules,
                          kinofiles_doc_ptr *out_doc);

/* kinofiles_fetch_array for answers read element by element: the body is
 * read by kinofiles_json_each, each element handed to each(el, expected,
 * ctx) while it lasts, so that no document of the whole answer is ever
 * built; the elements' texts stay valid as long as *out_texts, which keeps
 * the body. The steps run with the calling thread in the C locale
 * (kinofiles_c_numbers). The results are those of kinofiles_fetch_array;
 * when the element step fails, the rest of the body is still read, and a
 * body that is not JSON is still answered as such. *out_limit is set, before
 * the first element, to the limit of the table built from the answer (see
 * kinofiles_table_limit). */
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
 * cost many times its size. Every family is charged what its table keeps
 * (and a row table while the cache has one), nothing for what its filter drops. */
constexpr size_t KINOFILES_TABLE_PER_BYTE = 4;
constexpr size_t KINOFILES_TABLE_SLACK = 1u << 20;
/* The limit for the table of doc (by the length of text it was read from). */
size_t kinofiles_table_limit(yyjson_doc *doc);
/* The limit for the table of an answer of len bytes. */
size_t kinofiles_table_limit(size_t len);
/* Sets the message of an answer whose table would take `need` bytes, over
 * `limit`, for `count` items called `items` ("getfiles: answer too large:
 * files: 11184810, 2058005040 bytes needed, limit 135266300") and returns
 * KINOFILES_ERR_PARSE. */
int kinofiles_over_limit(const char *what, size_t count, const char *items, size_t need,
                         size_t limit);

/* A heap text formatted to its full length (URLs are never cut); NULL when
 * memory runs out. */
char *kinofiles_url(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif /* KINOFILES_HTTP_H */
