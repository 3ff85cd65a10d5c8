/* http_host: a host that brings its own transport. The record below stands
 * in for the app's network stack: it answers every request from memory, the
 * way a real one reports what the server sent (the status first, as the
 * ":status" pseudo-header, then the headers, then the body). Wrapped as an io
 * by quorvel_io_over_http, it is what kinofiles_set_io installs. */
#include <stdio.h>
#include <string.h>

#include "kinofiles.h"
#include "quorvel-http-exports.h"

static const char kFiles[] =
    "[{\"key\":\"k1\",\"fileName\":\"Movie.2019.2160p.mkv\","
    "\"size\":52428800,\"imdb\":\"tt0000001\"}]";

/* One exchange. Result 0 means an answer was delivered, whatever its status;
 * a callback that returns non-zero asks us to stop. */
static int my_request(void *ctx, const quorvel_http_request *rq, long *http_code, char **out_err) {
    const char *status = strstr(rq->url, "/api/finder/getfiles?") ? "200" : "404";
    (void)ctx;
    *http_code = 0;
    *out_err = NULL; /* a failure would store a malloc'd message here */
    printf("-> %s %s\n", rq->method, rq->url);
    if (rq->on_header && rq->on_header(rq->user, ":status", status)) return 0;
    if (rq->on_header && rq->on_header(rq->user, "Content-Type", "application/json")) return 0;
    *http_code = status[0] == '2' ? 200 : 404;
    if (*http_code == 200 && rq->on_body) rq->on_body(rq->user, kFiles, sizeof kFiles - 1);
    return 0;
}

int main(void) {
    static quorvel_http transport; /* must outlive its installation */
    int rc;

    transport.struct_size = sizeof transport;
    transport.abi = QUORVEL_HTTP_ABI;
    transport.request = my_request;
    transport.free_buf = NULL; /* we never hand out buffers */

    if (kinofiles_set_io(quorvel_io_over_http(&transport, NULL)) != KINOFILES_OK) {
        fprintf(stderr, "http_host: %s\n", kinofiles_last_error());
        return 1;
    }
    kinofiles_set_host("media.example.org"); /* becomes https://media.example.org */

    rc = kinofiles_get_by_imdb("tt0000001", -1, -1);
    printf("kinofiles %s (transport %s): result %d, HTTP %ld, %d file(s)\n", kinofiles_version(),
           QUORVEL_HTTP_VERSION_STRING, rc, kinofiles_last_http_code(), kinofiles_count());
    if (rc == KINOFILES_OK)
        printf("  %s  %lld bytes\n", kinofiles_filename(0), kinofiles_size(0));
    else
        fprintf(stderr, "http_host: %s\n", kinofiles_last_error());

    /* A path our transport does not know: its 404 is the library's NOT_FOUND. */
    rc = kinofiles_get_playlists(NULL, 0, "Movies");
    printf("playlists: result %d (%s)\n", rc, kinofiles_last_error());
    kinofiles_shutdown();
    return rc == KINOFILES_ERR_NOT_FOUND ? 0 : 1;
}
