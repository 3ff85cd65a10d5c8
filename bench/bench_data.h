// Generated answers of the back end for the benchmarks: file lists in three
// member spellings and the key-value rows of the five families. The same
// seed always gives the same bytes.
#ifndef KINOFILES_BENCH_DATA_H
#define KINOFILES_BENCH_DATA_H

#include <stddef.h>

#include <string>

namespace kfbench {

// How the members of a file answer are spelled.
enum class Spelling {
    camel,   // as the back end writes them: the first spelling of every field
    pascal,  // the second spelling of every field
    folded,  // upper case: found only by the case-insensitive step
};

const char *spelling_name(Spelling s);

// A compact JSON array of `n` file objects, each with every member of the
// file record, a few members the library does not read and one to three
// streaming entries.
const std::string &files_body(size_t n, Spelling s);

// The key-value families and their answers.
enum class Family { playlists, progress, subtitles, session_index, storages };

const char *family_name(Family f);

// A compact JSON array of `n` rows of the family, as the StartsWith endpoint
// answers them (key, value and the key's parts p0..p9).
const std::string &kv_body(Family f, size_t n);

// A compact JSON array of `n` subtitle rows all of one episode (kSeason,
// kEpisode), every second one the child of the one before: the table the
// subtitle getter keeps and links holds all of them.
const std::string &episode_subs_body(size_t n);

// A JSON array of `n` playback-session rows (id, created, value and two
// members the library does not read).
const std::string &sessions_body(size_t n);

// The GetAuth answer: base64 of the back end's authorisation record.
const std::string &getauth_body();

// The IMDb id, season and episode the file and subtitle answers are for, and
// the user and profile of the progress and session-index rows.
constexpr const char *kImdb = "tt0944947";
constexpr int kSeason = 1;
constexpr int kEpisode = 1;
constexpr const char *kUser = "u1001";
constexpr int kProfile = 0;

}  // namespace kfbench

#endif  // KINOFILES_BENCH_DATA_H
