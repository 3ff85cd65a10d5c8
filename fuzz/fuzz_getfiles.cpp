// getfiles answers through an in-memory transport into the files getters, then
// every file accessor, kinofiles_file_json and the playability test. A failed
// lookup must leave the table of the last successful one exactly as it was.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_common.h"
#include "kinofiles_files.h"

namespace {

// Everything the accessors tell (one index past each end too), file JSON
// texts of the first files included.
kffuzz::Digest snapshot() {
    kffuzz::Digest s;
    const int n = kinofiles_count();
    s.add(n);
    for (int i = -1; i <= n; i++) {
        s.add(kinofiles_key(i));
        s.add(kinofiles_filename(i));
        s.add(kinofiles_imdb(i));
        s.add(kinofiles_parent_key(i));
        s.add(kinofiles_path(i));
        s.add(kinofiles_size(i));
        s.add(kinofiles_season(i));
        s.add(kinofiles_episode(i));
        s.add(kinofiles_duration_seconds(i));
        s.add(kinofiles_is_hdr(i));
        s.add(kinofiles_is_hevc(i));
        s.add(kinofiles_is_dolby(i));
        s.add(kinofiles_subtitle_count(i));
        s.add(kinofiles_subtitle_languages(i));
        s.add(kinofiles_subtitle_language_titles(i));
        s.add(kinofiles_audio_channels(i));
        s.add(kinofiles_video_width(i));
        s.add(kinofiles_video_height(i));
        s.add(kinofiles_extension(i));
        s.add(kinofiles_created(i));
        s.add(kinofiles_record_updated(i));
        const int ne = kinofiles_entry_count(i);
        s.add(ne);
        for (int e = -1; e <= ne; e++) {
            s.add(kinofiles_entry_uri(i, e));
            s.add(kinofiles_entry_url(i, e));
            s.add(kinofiles_entry_is_active(i, e));
            s.add(kinofiles_entry_content_source(i, e));
        }
        const char *json = i < 8 ? kinofiles_file_json(i) : nullptr;
        if (json) {
            // The text is whole JSON, never cut.
            yyjson_doc *d = yyjson_read(json, strlen(json), 0);
            if (!d) abort();
            yyjson_doc_free(d);
        }
        s.add(json);
    }
    return s;
}

int lookup(uint8_t how) {
    switch (how % 3) {
        case 0:
            return kinofiles_files_fetch("tt0944947", how & 0x10 ? 1 : -1, how & 0x20 ? 1 : -1);
        case 1: {
            const char *keys[] = {"k1", "k\"2"};
            return kinofiles_get_by_keys(keys, 2);
        }
        default:
            return kinofiles_files_fetch("tt0111161", -1, -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t how = size ? data[size - 1] : 0;
    kffuzz::begin(data, size);

    // The table changes only through a successful lookup, so the digest of
    // the last one stands for the table held.
    static kffuzz::Digest held = snapshot();
    const int rc = lookup(how);
    if (kffuzz::failed(rc)) {
        kffuzz::kept(held, snapshot);
    } else {
        if (kinofiles_last_error()[0] != '\0') abort();
        held = snapshot();
    }
    if (how & 0x40) {
        const int p = kinofiles_is_playable("tt0111161");
        if (p < -1 || p > KINOFILES_ERR_NOT_ARMED) abort();
        held = snapshot();
    }
    return 0;
}
