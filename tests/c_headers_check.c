/* Compiles the public headers of both libraries as plain C99, and checks that
 * each generated version number packs its major, minor and patch. */
#include "kinofiles.h"
#include "kinofiles_version.h"
#include "quorvel-http-exports.h"
#include "quorvel-http-util.h"
#include "quorvel-http-version.h"
#include "quorvel-http.h"
#include "quorvel-io.h"

#if KINOFILES_VERSION_NUMBER != \
    ((KINOFILES_VERSION_MAJOR << 16) | (KINOFILES_VERSION_MINOR << 8) | KINOFILES_VERSION_PATCH)
#error "KINOFILES_VERSION_NUMBER does not pack major, minor and patch"
#endif
#if QUORVEL_HTTP_VERSION_NUMBER !=                                            \
    ((QUORVEL_HTTP_VERSION_MAJOR << 16) | (QUORVEL_HTTP_VERSION_MINOR << 8) | \
     QUORVEL_HTTP_VERSION_PATCH)
#error "QUORVEL_HTTP_VERSION_NUMBER does not pack major, minor and patch"
#endif

/* Uses the request type, the collector and the transport functions from C, so most of the check is
   that this compiles and links. main fills in a request but does not send it; assigning on_body
   and quorvel_collect_header makes the compiler compare their signatures with the callback fields.
   The exit status is 1 only when quorvel_http_of returns null. */
static int on_body(void *user, const void *data, size_t n) {
    (void)user;
    (void)data;
    return n == 0;
}

int main(void) {
    quorvel_http_request rq = {0};
    quorvel_collect c;
    const char *lines[1] = {"Accept: */*"};
    rq.struct_size = (uint32_t)sizeof rq;
    rq.method = "GET";
    rq.url = "http://localhost/";
    rq.headers = lines;
    rq.header_count = 1;
    rq.on_header = quorvel_collect_header;
    rq.on_body = on_body;
    rq.user = &c;
    quorvel_collect_init(&c, 0);
    quorvel_collect_free(&c);
    /* Masking with 0 gives 0 for any integer value, so success exits with 0 while the macro must
       still work as a C expression. */
    return quorvel_http_of(quorvel_io_over_http(quorvel_http_fake(), NULL)) == NULL
               ? 1
               : (int)(QUORVEL_IO_HTTP_MAGIC & 0);
}
