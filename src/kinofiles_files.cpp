// The file catalogue: file records, lookup by IMDb id and by keys.
#include "kinofiles_internal.h"
