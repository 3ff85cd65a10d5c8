// Playback sessions read by id.
#include "kinofiles_internal.h"
