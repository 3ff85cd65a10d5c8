/* kinofiles_progress_rule.h: the argument checks of a watch-position write
 * and the key it is saved under. The library's write and the outbox (which
 * stores a write under this key before the library sends it) both use it, so
 * that the outbox refuses exactly what the write refuses. Not installed;
 * header only, so that the outbox carries no link to the library's internals. */
#ifndef KINOFILES_PROGRESS_RULE_H
#define KINOFILES_PROGRESS_RULE_H

#include <math.h>
#include <stdio.h>

#include "kinofiles.h"

/* The key's buffer: a key longer than 255 characters is refused, not cut. */
#define KINOFILES_PROGRESS_KEY_CAP 256

/* Checks the arguments of kinofiles_save_progress after its arming test and
 * formats the key into key. KINOFILES_OK, or KINOFILES_ERR_INVALID_ARG with
 * *why set to the write's message (a static text). */
inline int kinofiles_progress_rule(const char *userId, int profileId, const char *imdbId,
                                   int season, int episode, long long size, double position_s,
                                   double duration_s, char (&key)[KINOFILES_PROGRESS_KEY_CAP],
                                   const char **why) {
    if (!userId || !userId[0] || !imdbId || !imdbId[0]) {
        *why = "userId and imdbId required";
        return KINOFILES_ERR_INVALID_ARG;
    }
    // "Not at least 0" rather than "below 0", so that a NaN position is refused
    // instead of being written as the value "nan"; two infinities have no
    // fraction either.
    if (!(position_s >= 0) || !(duration_s > 0) || (isinf(position_s) && isinf(duration_s))) {
        *why = "duration must be > 0, position >= 0";
        return KINOFILES_ERR_INVALID_ARG;
    }
    // A cut key would name another row: refuse it whole.
    const int n = snprintf(key, sizeof key, "ORB_Position_%s_%d_%s_%d_%d_%lld", userId, profileId,
                           imdbId, season, episode, size);
    if (n < 0 || static_cast<size_t>(n) >= sizeof key) {
        *why = "watch-position key longer than 255 characters";
        return KINOFILES_ERR_INVALID_ARG;
    }
    return KINOFILES_OK;
}

#endif /* KINOFILES_PROGRESS_RULE_H */
