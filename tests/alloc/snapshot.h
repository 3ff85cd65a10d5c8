// Snapshots of everything the accessors of a family tell, as one text: two
// snapshots are equal exactly when a host reading the family could not tell
// the tables apart (one index past each end is read too).
#ifndef KINOFILES_TEST_SNAPSHOT_H
#define KINOFILES_TEST_SNAPSHOT_H

#include <string>

#include "kinofiles.h"

namespace kfsnap {

inline void put(std::string &s, const char *label, const char *t) {
    s += label;
    s += t ? "=\"" + std::string(t) + "\"\n" : "=NULL\n";
}

inline void put(std::string &s, const char *label, long long v) {
    s += label;
    s += "=" + std::to_string(v) + "\n";
}

inline std::string files() {
    std::string s;
    const int n = kinofiles_count();
    put(s, "count", n);
    for (int i = -1; i <= n; i++) {
        s += "[" + std::to_string(i) + "]\n";
        put(s, "key", kinofiles_key(i));
        put(s, "filename", kinofiles_filename(i));
        put(s, "imdb", kinofiles_imdb(i));
        put(s, "parent", kinofiles_parent_key(i));
        put(s, "path", kinofiles_path(i));
        put(s, "size", kinofiles_size(i));
        put(s, "season", kinofiles_season(i));
        put(s, "episode", kinofiles_episode(i));
        put(s, "duration", kinofiles_duration_seconds(i));
        put(s, "hdr", kinofiles_is_hdr(i));
        put(s, "hevc", kinofiles_is_hevc(i));
        put(s, "dolby", kinofiles_is_dolby(i));
        put(s, "subs", kinofiles_subtitle_count(i));
        put(s, "sub_langs", kinofiles_subtitle_languages(i));
        put(s, "sub_titles", kinofiles_subtitle_language_titles(i));
        put(s, "audio", kinofiles_audio_channels(i));
        put(s, "w", kinofiles_video_width(i));
        put(s, "h", kinofiles_video_height(i));
        put(s, "ext", kinofiles_extension(i));
        put(s, "created", kinofiles_created(i));
        put(s, "updated", kinofiles_record_updated(i));
        const int ne = kinofiles_entry_count(i);
        put(s, "entries", ne);
        for (int e = -1; e <= ne; e++) {
            put(s, " uri", kinofiles_entry_uri(i, e));
            put(s, " url", kinofiles_entry_url(i, e));
            put(s, " active", kinofiles_entry_is_active(i, e));
            put(s, " source", kinofiles_entry_content_source(i, e));
        }
        put(s, "json", kinofiles_file_json(i));
    }
    return s;
}

}  // namespace kfsnap

#endif  // KINOFILES_TEST_SNAPSHOT_H
