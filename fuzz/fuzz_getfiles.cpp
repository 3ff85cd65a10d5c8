// getfiles answers through an in-memory transport into the files getters, then
// every file accessor, kinofiles_file_json and the playability test. A failed
// lookup must leave the table of the last successful one exactly as it was.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_common.h"

namespace {

// A 64-bit FNV-1a digest of what the accessors tell.
using Digest = uint64_t;

void mix(Digest &s, const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        s = (s ^ b[i]) * 1099511628211ull;
}

void add(Digest &s, const char *t) {
    if (t) {
        mix(s, t, strlen(t) + 1);
    } else {
        mix(s, "\xff", 1);
    }
}

void add(Digest &s, long long v) {
    mix(s, &v, sizeof v);
}

// Everything the accessors tell (one index past each end too), file JSON
// texts of the first files included.
Digest snapshot() {
    Digest s = 14695981039346656037ull;
    const int n = kinofiles_count();
    add(s, n);
    for (int i = -1; i <= n; i++) {
        add(s, kinofiles_key(i));
        add(s, kinofiles_filename(i));
        add(s, kinofiles_imdb(i));
        add(s, kinofiles_parent_key(i));
        add(s, kinofiles_path(i));
        add(s, kinofiles_size(i));
        add(s, kinofiles_season(i));
        add(s, kinofiles_episode(i));
        add(s, kinofiles_duration_seconds(i));
        add(s, kinofiles_is_hdr(i));
        add(s, kinofiles_is_hevc(i));
        add(s, kinofiles_is_dolby(i));
        add(s, kinofiles_subtitle_count(i));
        add(s, kinofiles_subtitle_languages(i));
        add(s, kinofiles_subtitle_language_titles(i));
        add(s, kinofiles_audio_channels(i));
        add(s, kinofiles_video_width(i));
        add(s, kinofiles_video_height(i));
        add(s, kinofiles_extension(i));
        add(s, kinofiles_created(i));
        add(s, kinofiles_record_updated(i));
        const int ne = kinofiles_entry_count(i);
        add(s, ne);
        for (int e = -1; e <= ne; e++) {
            add(s, kinofiles_entry_uri(i, e));
            add(s, kinofiles_entry_url(i, e));
            add(s, kinofiles_entry_is_active(i, e));
            add(s, kinofiles_entry_content_source(i, e));
        }
        const char *json = i < 8 ? kinofiles_file_json(i) : nullptr;
        if (json) {
            // The text is whole JSON, never cut.
            yyjson_doc *d = yyjson_read(json, strlen(json), 0);
            if (!d) abort();
            yyjson_doc_free(d);
        }
        add(s, json);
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
    static bool ready = false;
    if (!ready) {
        kffuzz::install();
        ready = true;
    }
    const uint8_t how = size ? data[size - 1] : 0;
    kffuzz::shape(data, size);

    // The table changes only through a successful lookup, so the digest of
    // the last one stands for the table held.
    static Digest held = snapshot();
    const int rc = lookup(how);
    if (rc < 0 || rc > KINOFILES_ERR_NOT_ARMED) abort();
    if (rc != KINOFILES_OK) {
        if (kinofiles_last_error()[0] == '\0') abort();
        if (snapshot() != held) abort();
    } else {
        if (kinofiles_last_error()[0] != '\0') abort();
        held = snapshot();
    }
    if (how & 0x40) {
        const int p = kinofiles_files_playable("tt0111161", -1, -1);
        if (p < -1 || p > KINOFILES_ERR_NOT_ARMED) abort();
        held = snapshot();
    }
    return 0;
}
