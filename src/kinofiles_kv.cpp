// Key-value rows fetched by prefix and the five families indexed from them.
#include "kinofiles_internal.h"
