/* kinofiles_fake.h: the offline corpus backend as the library and its tests
 * reach it. Not installed; C++ only. */
#ifndef KINOFILES_FAKE_H
#define KINOFILES_FAKE_H

#include "kinofiles_internal.h"

/* The backend's transport record, its ctx pointing at the backend state. A
 * non-empty corpus_dir replaces the fixture directory (cut to 511 characters);
 * NULL or "" keeps the current one. The record lives for the whole process. */
const quorvel_http *kinofiles_fake_backend(const char *corpus_dir);

#endif /* KINOFILES_FAKE_H */
