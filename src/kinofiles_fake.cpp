// The offline corpus backend: a transport that answers from fixture files.
#include "kinofiles_internal.h"
