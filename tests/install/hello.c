/* A host in plain C against the installed headers and libraries: it wraps a transport of its
 * own as an io, installs it and runs one lookup through it. */
#include <stdio.h>
#include <string.h>

#include "kinofiles.h"
#include "quorvel-http-exports.h"

static int answer(void *ctx, const quorvel_http_request *rq, long *http_code, char **out_err) {
    static const char body[] = "[{\"key\":\"k1\",\"fileName\":\"Movie.2019.mkv\"}]";
    (void)ctx;
    *http_code = 0;
    *out_err = NULL;
    if (rq->on_header && rq->on_header(rq->user, ":status", "200")) return 0;
    *http_code = 200;
    if (rq->on_body) rq->on_body(rq->user, body, sizeof body - 1);
    return 0;
}

int main(void) {
    quorvel_http t;
    const quorvel_io *io;
    memset(&t, 0, sizeof t);
    t.struct_size = sizeof t;
    t.abi = QUORVEL_HTTP_ABI;
    t.request = answer;
    io = quorvel_io_over_http(&t, NULL);
    if (kinofiles_set_io(io) != KINOFILES_OK) {
        fprintf(stderr, "set_io: %s\n", kinofiles_last_error());
        return 1;
    }
    printf("kinofiles %s, transport installed\n", kinofiles_version());
    kinofiles_shutdown();
    return 0;
}
