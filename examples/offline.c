/* offline: a host that runs the library with no network at all, over the
 * offline corpus backend and the fixture files of a corpus directory.
 *
 *   offline CORPUS_DIR [IMDB_ID [SEASON EPISODE]]
 *
 * With an installed kinofiles, CORPUS_DIR is PREFIX/share/kinofiles/corpus.
 * Without an IMDB_ID it asks for the first episode of the bundled series
 * (tt0944947 S1E1); an IMDB_ID alone asks for every file of the title, as a
 * movie has no seasons. Prints the files and their first streaming entry,
 * then the movie playlists; the exit status is the library's result code. */
#include <stdio.h>
#include <stdlib.h>

#include "kinofiles.h"

static int fail(const char *what, int rc) {
    fprintf(stderr, "offline: %s: %s (result %d)\n", what, kinofiles_last_error(), rc);
    kinofiles_shutdown();
    return rc;
}

int main(int argc, char **argv) {
    const int own_id = argc > 2;
    const char *imdb = own_id ? argv[2] : "tt0944947";
    /* -1: no season (or episode) asked for. */
    int season = argc > 4 ? atoi(argv[3]) : own_id ? -1 : 1;
    int episode = argc > 4 ? atoi(argv[4]) : own_id ? -1 : 1;
    int rc, i;

    if (argc < 2) {
        fprintf(stderr, "usage: offline CORPUS_DIR [IMDB_ID [SEASON EPISODE]]\n");
        return 64;
    }
    /* Point the backend at the fixtures, then install it as the transport. */
    if ((rc = kinofiles_fake_corpus(argv[1])) != KINOFILES_OK) return fail("corpus", rc);
    kinofiles_use_fake();

    if ((rc = kinofiles_get_by_imdb(imdb, season, episode)) != KINOFILES_OK) return fail(imdb, rc);
    printf("kinofiles %s: %d file(s) for %s", kinofiles_version(), kinofiles_count(), imdb);
    if (season >= 0 && episode >= 0) printf(" S%dE%d", season, episode);
    printf("\n");
    for (i = 0; i < kinofiles_count(); i++) {
        /* Accessors borrow from the table held: no copy, no free. */
        const char *url = kinofiles_entry_count(i) > 0 ? kinofiles_entry_url(i, 0) : NULL;
        /* Width and height: 0 for a file not probed yet. */
        printf("  %s  %lld bytes  %dx%d  %s\n", kinofiles_filename(i), kinofiles_size(i),
               kinofiles_video_width(i), kinofiles_video_height(i), url ? url : "(no entry)");
    }

    if ((rc = kinofiles_get_playlists(NULL, 0, "Movies")) != KINOFILES_OK)
        return fail("playlists", rc);
    printf("%d movie playlist(s)\n", kinofiles_playlist_count());
    for (i = 0; i < kinofiles_playlist_count(); i++) {
        const char *name = kinofiles_playlist_name(i);
        printf("  %s: %d title(s)\n", name ? name : "(unnamed)", kinofiles_playlist_imdb_count(i));
    }
    kinofiles_shutdown();
    return 0;
}
