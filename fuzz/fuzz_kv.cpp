// Key-value answers through an in-memory transport into each of the five
// key-value getters (playlist values and drive descriptions are JSON inside
// JSON), then every accessor of the five families. A failed getter must leave
// every table as it was.
#include <stdlib.h>
#include <string.h>

#include "fuzz_common.h"
#include "kinofiles_kv.h"

namespace {

// Each family's count goes in before its rows, and each loop runs from -1 to n, so what the
// accessors answer for an index just outside the table is part of the digest as well.
kffuzz::Digest kv_digest() {
    kffuzz::Digest d;
    int n = kinofiles_playlist_count();
    d.add(n);
    for (int i = -1; i <= n; i++) {
        d.add(kinofiles_playlist_key(i));
        d.add(kinofiles_playlist_value(i));
        d.add(kinofiles_playlist_id(i));
        d.add(kinofiles_playlist_name(i));
        d.add(kinofiles_playlist_logo(i));
        d.add(kinofiles_playlist_origin(i));
        const int k = kinofiles_playlist_imdb_count(i);
        d.add(k);
        // The inner bound is whatever the count accessor said for this i, even when i itself is
        // outside the table; a count of 0 still probes j = -1 and j = 0.
        for (int j = -1; j <= k; j++)
            d.add(kinofiles_playlist_imdb(i, j));
        const char *ids = kinofiles_playlist_imdbids(i);
        // The joined id text has a length bound of its own, checked here because a digest can only
        // show change, not size.
        if (ids && strlen(ids) > 8190) abort();
        d.add(ids);
    }
    n = kinofiles_progress_count();
    d.add(n);
    for (int i = -1; i <= n; i++) {
        d.add(kinofiles_progress_key(i));
        d.add(kinofiles_progress_value(i));
        d.add(kinofiles_progress_season(i));
        d.add(kinofiles_progress_episode(i));
        d.add(kinofiles_progress_size(i));
        d.add(kinofiles_progress_updated(i));
    }
    n = kinofiles_sub_count();
    d.add(n);
    for (int i = -1; i <= n; i++) {
        d.add(kinofiles_sub_key(i));
        d.add(kinofiles_sub_label(i));
        d.add(kinofiles_sub_uri(i));
        d.add(kinofiles_sub_filename(i));
        d.add(kinofiles_sub_enabled(i));
        // The id must fit a non-negative 32-bit int, and this holds for the two out-of-range rows
        // too.
        const long long id = kinofiles_sub_id(i);
        if (id < 0 || id > 2147483647) abort();
        d.add(id);
        d.add(kinofiles_sub_is_child(i));
        d.add(kinofiles_sub_parent_id(i));
        d.add(kinofiles_sub_updated(i));
    }
    n = kinofiles_sessionix_count();
    d.add(n);
    for (int i = -1; i <= n; i++) {
        d.add(kinofiles_sessionix_key(i));
        d.add(kinofiles_sessionix_user(i));
        d.add(kinofiles_sessionix_profile(i));
        d.add(kinofiles_sessionix_imdb(i));
        d.add(kinofiles_sessionix_season(i));
        d.add(kinofiles_sessionix_episode(i));
        d.add(kinofiles_sessionix_size(i));
        d.add(kinofiles_sessionix_sessionkey(i));
    }
    kffuzz::add_storages(d);
    return d;
}

// The remainder picks the getter while bits 3 and 4 pick its arguments, so the two overlap: how =
// 12 gives case 0 with 12 >> 3 = 1, "Movies"; how = 8 gives case 2 with season 1 and episode -1.
int getter(uint8_t how) {
    static const char *kTypes[] = {"Production", "Movies", "Series"};
    switch (how % 6) {
        case 0:
            return kinofiles_get_playlists("u", 0, kTypes[(how >> 3) % 3]);
        case 1:
            return kinofiles_get_progress((how & 0x08) ? "u1001" : nullptr, 0, "tt0944947");
        case 2:
            return kinofiles_get_external_subtitles("tt0944947", (how & 0x08) ? 1 : -1,
                                                    (how & 0x10) ? 1 : -1);
        case 3:
            return kinofiles_get_session_index((how & 0x08) ? "u1001" : nullptr);
        case 4:
            return kinofiles_get_storages();
        default:
            // The || chain stops at the first non-zero result, so indexing runs only after a fetch
            // that returned 0.
            return kinofiles_kv_fetch("plays|fuzz", "ORB_x") || kinofiles_index_playlists() ||
                           kinofiles_index_subs("tt1", 1, 1)
                       ? KINOFILES_ERR_OOM
                       : KINOFILES_OK;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t how = data[0];  // which getter, and its arguments
    // The selector byte comes off first, because begin reads the next two bytes as status and
    // chunk size: 02 06 01 asks for subtitles and answers 404 in chunks of 1.
    data++;
    size--;
    kffuzz::begin(data, size);
    // Added after begin, which clears the transport on every input.
    kffuzz::answer_also("GetAuth", "e30=");  // base64 of {}

    // Initialised on the first input only, before any getter has run; later inputs compare against
    // the digest left by the previous one.
    static kffuzz::Digest held = kv_digest();
    g_sf.kv.head.at = 1;  // whatever is held has expired: the getter asks again
    const int rc = getter(how);
    // The last case folds three internal lookups into one code, no message promised.
    if (kffuzz::failed(rc) && (how % 6) != 5) kffuzz::kept(held, kv_digest);
    // Taken after failures too, since the last case may have changed tables before it failed.
    held = kv_digest();
    return 0;
}
