/* kinofiles_playlists.h: the playlist record. Not installed; C++ only. */
#ifndef KINOFILES_PLAYLISTS_H
#define KINOFILES_PLAYLISTS_H

#include "kinofiles_kv.h"

/* A playlist: key and value borrowed from its row; the other texts and the id
 * list are copies kept in the table's own block (freeing the table frees
 * them). */
struct kinofiles_playlist {
    const char *key;
    const char *value;
    char *name;
    char *logo;
    char *origin;
    long long id; /* -1: the value is not a JSON object; 0: an object without a usable id */
    char **imdb;  /* copies, in order; NULL when the row yields no list */
    size_t n_imdb;
};

#endif /* KINOFILES_PLAYLISTS_H */
