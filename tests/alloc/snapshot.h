// Snapshots of everything the accessors of a family tell, as one text: two
// snapshots are equal exactly when a host reading the family could not tell
// the tables apart (one index past each end is read too).
#ifndef KINOFILES_TEST_SNAPSHOT_H
#define KINOFILES_TEST_SNAPSHOT_H

#include <stdio.h>
#include <string.h>

#include <string>

#include "kinofiles.h"

namespace kfsnap {

// Turns the answers of the public accessors into lines of label=value, so that whole tables can be
// compared as one string. Each family function takes its count once, writes it, then walks the
// indexes in order and copies each answer into the text, so no returned pointer outlives the walk.
// Text and integers go through the put overloads, doubles through putd, while kv and all only join
// the texts of the others. Because the count is not read again, the tables must stay unchanged
// during a walk for the text to describe a single state.
inline void put(std::string &s, const char *label, const char *t) {
    s += label;
    // Only a null goes without quotes, so it stays distinct from an empty string, written as ="",
    // and from the text NULL, written as ="NULL". The test also keeps std::string from being built
    // from a null pointer.
    s += t ? "=\"" + std::string(t) + "\"\n" : "=NULL\n";
}

// Takes int and wider results alike, since they convert to long long. A double would convert too
// and lose its fraction, 0.75 becoming 0, so doubles need putd.
inline void put(std::string &s, const char *label, long long v) {
    s += label;
    s += "=" + std::to_string(v) + "\n";
}

inline std::string files() {
    std::string s;
    const int n = kinofiles_count();
    put(s, "count", n);
    // With two files this reads -1, 0, 1 and 2; with an empty table it still reads -1 and 0. What
    // the accessors answer outside the table thus becomes part of the text.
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
        // Even a file without entries gets two rounds, e = -1 and e = 0, which record the answers
        // for a missing entry.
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

inline void putd(std::string &s, const char *label, double v) {
    char buf[64];
    // Seventeen significant digits tell any two different finite doubles apart: 0.1 comes out as
    // 0.10000000000000001. With fewer digits, close values could look equal.
    snprintf(buf, sizeof buf, "%.17g", v);
    s += label;
    s += std::string("=") + buf + "\n";
}

inline std::string playlists() {
    std::string s;
    const int n = kinofiles_playlist_count();
    put(s, "playlists", n);
    for (int i = -1; i <= n; i++) {
        put(s, "key", kinofiles_playlist_key(i));
        put(s, "value", kinofiles_playlist_value(i));
        put(s, "id", kinofiles_playlist_id(i));
        put(s, "name", kinofiles_playlist_name(i));
        put(s, "logo", kinofiles_playlist_logo(i));
        put(s, "origin", kinofiles_playlist_origin(i));
        const int k = kinofiles_playlist_imdb_count(i);
        put(s, "imdb_count", k);
        // A playlist with 3 ids is read from -1 to 3, so five imdb lines follow an imdb_count of
        // 3.
        for (int j = -1; j <= k; j++)
            put(s, " imdb", kinofiles_playlist_imdb(i, j));
        put(s, "imdbids", kinofiles_playlist_imdbids(i));
    }
    return s;
}

inline std::string progress() {
    std::string s;
    const int n = kinofiles_progress_count();
    put(s, "progress", n);
    for (int i = -1; i <= n; i++) {
        put(s, "key", kinofiles_progress_key(i));
        putd(s, "value", kinofiles_progress_value(i));
        put(s, "season", kinofiles_progress_season(i));
        put(s, "episode", kinofiles_progress_episode(i));
        put(s, "size", kinofiles_progress_size(i));
        put(s, "updated", kinofiles_progress_updated(i));
    }
    return s;
}

inline std::string subtitles() {
    std::string s;
    const int n = kinofiles_sub_count();
    put(s, "subs", n);
    for (int i = -1; i <= n; i++) {
        put(s, "key", kinofiles_sub_key(i));
        put(s, "label", kinofiles_sub_label(i));
        put(s, "uri", kinofiles_sub_uri(i));
        put(s, "filename", kinofiles_sub_filename(i));
        put(s, "enabled", kinofiles_sub_enabled(i));
        put(s, "id", kinofiles_sub_id(i));
        put(s, "child", kinofiles_sub_is_child(i));
        put(s, "parent", kinofiles_sub_parent_id(i));
        put(s, "updated", kinofiles_sub_updated(i));
    }
    return s;
}

inline std::string session_index() {
    std::string s;
    const int n = kinofiles_sessionix_count();
    put(s, "sessionix", n);
    for (int i = -1; i <= n; i++) {
        put(s, "key", kinofiles_sessionix_key(i));
        put(s, "user", kinofiles_sessionix_user(i));
        put(s, "profile", kinofiles_sessionix_profile(i));
        put(s, "imdb", kinofiles_sessionix_imdb(i));
        put(s, "season", kinofiles_sessionix_season(i));
        put(s, "episode", kinofiles_sessionix_episode(i));
        put(s, "size", kinofiles_sessionix_size(i));
        put(s, "sessionkey", kinofiles_sessionix_sessionkey(i));
    }
    return s;
}

inline std::string storages() {
    std::string s;
    const int n = kinofiles_storage_count();
    put(s, "storages", n);
    for (int i = -1; i <= n; i++) {
        put(s, "email", kinofiles_storage_email(i));
        put(s, "name", kinofiles_storage_name(i));
        put(s, "id", kinofiles_storage_id(i));
        put(s, "state", kinofiles_storage_state(i));
        put(s, "type", kinofiles_storage_type(i));
        put(s, "files", kinofiles_storage_files_count(i));
        put(s, "total", kinofiles_storage_total(i));
        put(s, "used", kinofiles_storage_used(i));
        put(s, "remaining", kinofiles_storage_remaining(i));
    }
    return s;
}

// The five key-value families share one cache: all of them at once.
inline std::string kv() {
    // The expression fixes the order of the texts, but C++ leaves open in which order the five
    // calls run, so a test cannot count on one family being the first to touch the cache.
    return playlists() + progress() + subtitles() + session_index() + storages();
}

inline std::string sessions() {
    std::string s;
    const int n = kinofiles_session_count();
    put(s, "sessions", n);
    for (int i = -1; i <= n; i++) {
        put(s, "id", kinofiles_session_id(i));
        put(s, "created", kinofiles_session_created(i));
        put(s, "value", kinofiles_session_value(i));
        const char *v = kinofiles_session_value(i);
        // The bit range comes from the value's own text: "101" gives 3 and reads bits -1 to 3. A
        // null counts as length 0, since strlen must not be given one, and bits -1 and 0 are still
        // read.
        const int len = v ? static_cast<int>(strlen(v)) : 0;
        for (int k = -1; k <= len; k++)
            put(s, " bit", kinofiles_session_bit(i, k));
    }
    return s;
}

// Every family at once.
inline std::string all() {
    // A new family has to be joined here or in kv, or comparisons of the whole would miss changes
    // in it.
    return files() + kv() + sessions();
}

}  // namespace kfsnap

#endif  // KINOFILES_TEST_SNAPSHOT_H
