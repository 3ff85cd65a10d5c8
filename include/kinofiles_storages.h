/* kinofiles_storages.h: the storage account record. Not installed; C++ only. */
#ifndef KINOFILES_STORAGES_H
#define KINOFILES_STORAGES_H

#include "kinofiles_kv.h"

/* A storage account; the five texts are copies kept in the table's own block. */
struct kinofiles_storage {
    char *email;
    char *name;
    char *id;
    char *state;
    char *type;
    long long total;
    long long used;
    long long remaining;
    int files_count; /* always 0 */
};

#endif /* KINOFILES_STORAGES_H */
