/* Compiles the transport library's public headers as plain C99. */
#include "quorvel-http-exports.h"
#include "quorvel-http-util.h"
#include "quorvel-http.h"
#include "quorvel-io.h"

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
    return quorvel_http_of(quorvel_io_over_http(quorvel_http_fake(), NULL)) == NULL
               ? 1
               : (int)(QUORVEL_IO_HTTP_MAGIC & 0);
}
