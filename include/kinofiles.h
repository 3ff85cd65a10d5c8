/* kinofiles.h: the client library of the kinofiles media back end.
 *
 * A flat C interface over one library-wide state: the host installs a
 * transport once (an io built with quorvel_io_over_http, or the offline corpus
 * backend), then calls getters and reads their answers through index-based
 * accessors.
 *
 * Results: every operation that can fail returns a KINOFILES_* code, 0 on
 * success, and leaves one message that kinofiles_last_error() returns.
 * A transport's failure reads "transport: transport: <its text>" (the request
 * helper and the caller each put "transport: " in front), or "transport:
 * transport failure" when it gave no text (KINOFILES_ERR_TRANSPORT).
 *
 * Bounds of an answer: its body is kept up to 32 MB ("transport: body exceeds
 * 32 MB bound", KINOFILES_ERR_TRANSPORT). The table a getter builds from an
 * answer of N bytes (records, entry and id lists, copied texts) may take at
 * most 4 * N + 1 MiB; past that the getter fails with KINOFILES_ERR_PARSE and
 * "<family>: answer too large: <items>: <count>, <need> bytes needed, limit
 * <limit>" (family getfiles, sessions, or keyvalue for the five key-value
 * families), and every cached table stays. A table is charged only what it
 * keeps: the elements or rows its filter drops cost nothing, so an answer of
 * empty objects gives a family that keeps none of them an empty table at any
 * length (README: what each family keeps and is charged).
 *
 * Ownership: texts returned by accessors are borrowed from the library. They
 * stay valid until their family is fetched again, its cache is cleared or
 * invalidated, or the library is shut down; static buffers named below are
 * overwritten by their next call. The host never frees them.
 *
 * Threads: one thread at a time. The library's state (tables, message,
 * settings) has no lock, and the library starts no thread; the libcurl
 * transport beneath it (kinofiles_use_curl) initialises libcurl once with
 * pthread_once and keeps its idle connections under a mutex.
 *
 * Accessors take an index counted from 0, have no side effects and never
 * fail: an index out of range, or no valid table, gives the neutral value that
 * each declaration names.
 */
#ifndef KINOFILES_H
#define KINOFILES_H

#include <stddef.h>

#include "kinofiles_version.h"
#include "quorvel-io.h"

#if defined(__GNUC__) || defined(__clang__)
#define KINOFILES_API __attribute__((visibility("default")))
#else
#define KINOFILES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes. */
enum {
    KINOFILES_OK = 0,
    KINOFILES_ERR_TRANSPORT = 1,   /* the request failed, or no transport to install */
    KINOFILES_ERR_HTTP = 2,        /* a status outside 200..299 without a closer code */
    KINOFILES_ERR_PARSE = 3,       /* the body is not JSON, or its root has the wrong kind */
    KINOFILES_ERR_EMPTY = 4,       /* empty body, or an answer without items */
    KINOFILES_ERR_NOT_FOUND = 5,   /* the server answered 404 */
    KINOFILES_ERR_INVALID_ARG = 6, /* an argument failed validation */
    KINOFILES_ERR_NO_IO = 7,       /* no transport installed */
    KINOFILES_ERR_OOM = 8,         /* memory ran out */
    KINOFILES_ERR_NOT_ARMED = 9    /* a write was called while writes are disarmed */
};

/* ---- frame and configuration ------------------------------------------- */

/** The static version text of the loaded library, "1.0.0" for this release:
 * the KINOFILES_VERSION_STRING its headers were built with. */
KINOFILES_API const char *kinofiles_version(void);
/** Sets the base URL: a text starting with "http://" or "https://" is kept as
 * it is, any other gets "https://" in front; NULL or "" restores the built-in
 * default. At most 255 characters are kept. Cached tables stay valid. */
KINOFILES_API void kinofiles_set_host(const char *host);
/** Installs the transport carried by an io built with quorvel_io_over_http;
 * NULL uninstalls it. 0, or 1 when the io carries no transport (the previous
 * one stays). The host keeps the io and its transport alive while installed. */
KINOFILES_API int kinofiles_set_io(const quorvel_io *io);
/** Installs a built-in network transport; 0, or 1 when this build has none
 * (the previous transport stays). */
KINOFILES_API int kinofiles_use_curl(void);
/** The message of the last operation; never NULL, empty after a success.
 * Lives until the next call that sets a message. */
KINOFILES_API const char *kinofiles_last_error(void);
/** HTTP status of the last request that reached the transport; 0 after a
 * cache hit or before any request. */
KINOFILES_API long kinofiles_last_http_code(void);
/** Frees every table and uninstalls the transport; the base URL and the
 * times-to-live stay. The library can be used again at once. */
KINOFILES_API void kinofiles_shutdown(void);

/* ---- cache control ------------------------------------------------------ */

/* The cache of the three families (files, key-value rows, playback
 * sessions). These calls set no message and leave the last status alone. */

/** Sets each family's time-to-live in seconds from a value above 0; 0 or a
 * negative value leaves that family's as it is. Cached answers keep their fill
 * time; the new value applies from their next freshness test. */
KINOFILES_API void kinofiles_cache_set_ttl(int files_s, int kv_s, int sessions_s);
/** Frees every family's answer; texts handed out before are invalid. */
KINOFILES_API void kinofiles_cache_clear(void);
/** Frees the answer of one family ("files", "kv", "sessions": only when key
 * is NULL, "" or the key it was filled under) or of all ("*", key ignored).
 * 0, or 6 for a NULL or unknown selector (case matters).
 *
 * The keys answers are filled under (S, E, P as decimal numbers):
 *   "files"     "files|ID|S|E" after kinofiles_get_by_imdb(ID, S, E) ("files|ID|-1|-1"
 *               when both S and E are below 0); "keys|N" after kinofiles_get_by_keys
 *               of N keys.
 *   "kv"        "plays|TYPE" (kinofiles_get_playlists), "prog|ORB_Position_USER_P_ID"
 *               (kinofiles_get_progress), "subs|ID|S|E" (kinofiles_get_external_subtitles),
 *               "sessix|QUORVEL_PlaybackSession" or "sessix|QUORVEL_PlaybackSession_USER"
 *               (kinofiles_get_session_index without or with a user), "storages"
 *               (kinofiles_get_storages); the five share one answer.
 *   "sessions"  "sess|IDS" after kinofiles_get_playback_sessions(IDS). */
KINOFILES_API int kinofiles_cache_invalidate(const char *what, const char *key);
/** Stores in *out_has (when not NULL) 1 when the family ("files", "kv",
 * "sessions") holds a fresh answer, or for "*" when any family holds an
 * answer, fresh or not; else 0. key is not used. 0, or 6 for a NULL or
 * unknown selector (*out_has then 0). */
KINOFILES_API int kinofiles_cache_has(const char *what, const char *key, int *out_has);

/* ---- stable hash -------------------------------------------------------- */

/** The stable 31-bit hash (0..2147483647) of a UTF-8 text, computed over its
 * UTF-16 units: the same in every process and on every platform. 0 for NULL
 * and for bytes that are not UTF-8. The ids of external subtitles. */
KINOFILES_API long long kinofiles_stable_hash(const char *utf8);

/* ---- files -------------------------------------------------------------- */

/* The files that the back end holds for a title, or for a list of file keys.
 * A lookup replaces the whole file table; a failed one leaves the table of
 * the last successful lookup readable. Texts returned by the accessors below
 * live until the file table is replaced, cleared or shut down. */

/** Looks up the files of the title imdb_id ("tt" or "TT", either letter in
 * either case, and 5 to 10 digits), of one season and episode when they are 0
 * or more. Answers from the cached table, without a request, while it is fresh
 * and was filled for the same arguments. A result code. */
KINOFILES_API int kinofiles_get_by_imdb(const char *imdb_id, int season, int episode);
/** Number of files in the table; 0 when there is no table. */
KINOFILES_API int kinofiles_count(void);
/** Key of file i; NULL for an invalid index or when the answer had none. */
KINOFILES_API const char *kinofiles_key(int i);
/** File name of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_filename(int i);
/** IMDb id of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_imdb(int i);
/** Key of the parent of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_parent_key(int i);
/** Path of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_path(int i);
/** Size of file i in bytes; 0 for an invalid index or when absent. */
KINOFILES_API long long kinofiles_size(int i);
/** Season of file i; -1 for an invalid index, when absent or below -1. */
KINOFILES_API int kinofiles_season(int i);
/** Episode of file i; -1 for an invalid index, when absent or below -1. */
KINOFILES_API int kinofiles_episode(int i);
/** Duration of file i in seconds; 0 for an invalid index or when absent. */
KINOFILES_API long long kinofiles_duration_seconds(int i);
/** 1 when file i is HDR, 0 when not; -1 for an invalid index or when not reported. */
KINOFILES_API int kinofiles_is_hdr(int i);
/** 1 when file i is HEVC, 0 when not; -1 for an invalid index or when not reported. */
KINOFILES_API int kinofiles_is_hevc(int i);
/** 1 when file i has Dolby Atmos, 0 when not; -1 for an invalid index or when not reported. */
KINOFILES_API int kinofiles_is_dolby(int i);
/** Number of subtitles of file i; -1 for an invalid index, 0 when absent. */
KINOFILES_API int kinofiles_subtitle_count(int i);
/** Subtitle languages of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_subtitle_languages(int i);
/** Subtitle language titles of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_subtitle_language_titles(int i);
/** Audio channels of file i; -1 for an invalid index, 0 when absent. */
KINOFILES_API int kinofiles_audio_channels(int i);
/** Video width of file i in pixels; -1 for an invalid index, 0 when absent. */
KINOFILES_API int kinofiles_video_width(int i);
/** Video height of file i in pixels; -1 for an invalid index, 0 when absent. */
KINOFILES_API int kinofiles_video_height(int i);
/** Extension of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_extension(int i);
/** Creation time text of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_created(int i);
/** Last update time text of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_record_updated(int i);
/** Number of streaming entries of file i; 0 for an invalid index. */
KINOFILES_API int kinofiles_entry_count(int i);
/** URI of entry e of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_entry_uri(int i, int e);
/** URL of entry e of file i; NULL for an invalid index or when absent. */
KINOFILES_API const char *kinofiles_entry_url(int i, int e);
/** 1 when entry e of file i is active, 0 when not or absent; -1 for an invalid index. */
KINOFILES_API int kinofiles_entry_is_active(int i, int e);
/** Content source of entry e of file i; -1 for an invalid index or when absent. */
KINOFILES_API int kinofiles_entry_content_source(int i, int e);
/** The whole JSON object of file i as compact text, in a static 16384-byte
 * buffer that the next call overwrites; NULL for an invalid index, when memory
 * runs out, or when the text is longer than 16383 characters (never cut). */
KINOFILES_API const char *kinofiles_file_json(int i);
/** Looks the title up as kinofiles_get_by_imdb(imdb_id, -1, -1) does and
 * tells whether a file has a streaming entry: 1 playable, 0 not (also for a
 * 404 or no files), -1 when the request failed, otherwise the failing result
 * code (2, 3, 6, 7 or 8). */
KINOFILES_API int kinofiles_is_playable(const char *imdb_id);
/** As kinofiles_is_playable, for one season and episode. */
KINOFILES_API int kinofiles_is_playable_se(const char *imdb_id, int season, int episode);
/** Looks up the files of n file keys (1 to 4096 non-empty texts) with a
 * POST; never answered from the cache. A result code. */
KINOFILES_API int kinofiles_get_by_keys(const char **keys, size_t n);

/* ---- playlists ---------------------------------------------------------- */

/* Key-value families: the five tables below share one cache, so a successful
 * getter of one family empties the tables of the other four. Their texts live
 * until the next successful key-value getter of any family, a cache clear or
 * invalidation, or shutdown. */

/** Lists the playlists of type "Production", "Movies" or "Series" (exact
 * case); user and profile are not used. Answers from the cache while the same
 * type is cached, fresh and not empty. 0, or a result code. */
KINOFILES_API int kinofiles_get_playlists(const char *userId, int profileId, const char *type);
/** Number of playlists in the table; 0 when none. */
KINOFILES_API int kinofiles_playlist_count(void);
/** Key of playlist i; NULL when out of range. */
KINOFILES_API const char *kinofiles_playlist_key(int i);
/** Raw value text of playlist i; NULL when out of range. */
KINOFILES_API const char *kinofiles_playlist_value(int i);
/** Id of playlist i: 0 when its JSON value has none, -1 when the value is not
 * a JSON object or i is out of range. */
KINOFILES_API long long kinofiles_playlist_id(int i);
/** Name of playlist i; NULL when none or out of range. */
KINOFILES_API const char *kinofiles_playlist_name(int i);
/** Logo path of playlist i; NULL when none or out of range. */
KINOFILES_API const char *kinofiles_playlist_logo(int i);
/** Country of origin of playlist i; NULL when none or out of range. */
KINOFILES_API const char *kinofiles_playlist_origin(int i);
/** Number of IMDb ids of playlist i; 0 when out of range. */
KINOFILES_API int kinofiles_playlist_imdb_count(int i);
/** The k-th IMDb id of playlist i; NULL when either index is out of range. */
KINOFILES_API const char *kinofiles_playlist_imdb(int i, int k);
/** All IMDb ids of playlist i joined with commas, in a static 8192-byte buffer
 * that the next call overwrites; NULL when out of range, without ids, or when
 * the joined text would pass 8190 characters (use kinofiles_playlist_imdb). */
KINOFILES_API const char *kinofiles_playlist_imdbids(int i);

/* ---- watch progress ----------------------------------------------------- */

/** Lists the saved watch positions of a user (NULL counts as ""), profile and
 * IMDb id: only rows of exactly that title, so tt12 does not list tt123. A
 * result without rows is 0 with a count of 0. 6 for a missing IMDb id or a
 * key prefix over 255 characters (nothing sent). */
KINOFILES_API int kinofiles_get_progress(const char *userId, int profileId, const char *imdbId);
/** Number of positions in the table; 0 when none. */
KINOFILES_API int kinofiles_progress_count(void);
/** Saved position of record i (the watched fraction); 0.0 when out of range. */
KINOFILES_API double kinofiles_progress_value(int i);
/** Season of record i (-1 for a movie); 0 when absent or out of range. */
KINOFILES_API int kinofiles_progress_season(int i);
/** Episode of record i (-1 for a movie); 0 when absent or out of range. */
KINOFILES_API int kinofiles_progress_episode(int i);
/** Last number of the key of record i (the file size); 0 when absent or out of range. */
KINOFILES_API long long kinofiles_progress_size(int i);
/** Key of record i; NULL when out of range. */
KINOFILES_API const char *kinofiles_progress_key(int i);
/** Update time of record i: always NULL (the rows carry none). */
KINOFILES_API const char *kinofiles_progress_updated(int i);

/* ---- external subtitles ------------------------------------------------- */

/** Lists the external subtitles of one episode of a title (season and episode
 * -1 for a movie). An episode without subtitles is 0 with a count of 0. 6 for
 * a missing IMDb id or a key prefix over 127 characters (nothing sent). */
KINOFILES_API int kinofiles_get_external_subtitles(const char *imdb_id, int season, int episode);
/** Number of subtitles in the table; 0 when none. */
KINOFILES_API int kinofiles_sub_count(void);
/** Key of subtitle i; NULL when out of range. */
KINOFILES_API const char *kinofiles_sub_key(int i);
/** Whole name of subtitle i (the key after the episode part); NULL when out of range. */
KINOFILES_API const char *kinofiles_sub_label(int i);
/** Location (URI or path) of subtitle i; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_sub_uri(int i);
/** Name of subtitle i up to its first underscore; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_sub_filename(int i);
/** Enabled flag of subtitle i: always 0. */
KINOFILES_API int kinofiles_sub_enabled(int i);
/** Id of subtitle i, kinofiles_stable_hash of its key; 0 when out of range. */
KINOFILES_API long long kinofiles_sub_id(int i);
/** 1 when subtitle i has a parent (another subtitle whose location ends in its
 * file name); 0 otherwise or out of range. */
KINOFILES_API int kinofiles_sub_is_child(int i);
/** Id of the parent of subtitle i; 0 when none or out of range. */
KINOFILES_API long long kinofiles_sub_parent_id(int i);
/** Update time of subtitle i: always NULL (the rows carry none). */
KINOFILES_API const char *kinofiles_sub_updated(int i);

/* ---- playback session index --------------------------------------------- */

/** Lists the playback-session index of one user (only that user: u1 does not
 * list u12), or of every user when userId is NULL or "". A result without
 * rows is 0 with a count of 0. 6 for a key prefix over 255 characters. */
KINOFILES_API int kinofiles_get_session_index(const char *userId);
/** Number of index rows in the table; 0 when none. */
KINOFILES_API int kinofiles_sessionix_count(void);
/** Key of row i; NULL when out of range. */
KINOFILES_API const char *kinofiles_sessionix_key(int i);
/** User of row i; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_sessionix_user(int i);
/** Profile of row i; 0 when absent or out of range. */
KINOFILES_API int kinofiles_sessionix_profile(int i);
/** IMDb id of row i; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_sessionix_imdb(int i);
/** Season of row i (-1 for a movie); 0 when absent or out of range. */
KINOFILES_API int kinofiles_sessionix_season(int i);
/** Episode of row i (-1 for a movie); 0 when absent or out of range. */
KINOFILES_API int kinofiles_sessionix_episode(int i);
/** File size of row i; 0 when absent or out of range. */
KINOFILES_API long long kinofiles_sessionix_size(int i);
/** Session key of row i; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_sessionix_sessionkey(int i);

/* ---- storage accounts --------------------------------------------------- */

/** Checks the back end's GetAuth record (status 200, base64 of JSON), then
 * lists the OneDrive storage accounts. Never answers from the cache: every
 * call sends both requests. 0, or a result code. */
KINOFILES_API int kinofiles_get_storages(void);
/** Number of accounts in the table; 0 when none. */
KINOFILES_API int kinofiles_storage_count(void);
/** Owner's email of account i; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_storage_email(int i);
/** Owner's display name of account i; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_storage_name(int i);
/** Drive id of account i; NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_storage_id(int i);
/** Quota state of account i ("normal", "nearing", ...); NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_storage_state(int i);
/** Drive type of account i ("business", "personal"); NULL when absent or out of range. */
KINOFILES_API const char *kinofiles_storage_type(int i);
/** Number of files of account i: always 0. */
KINOFILES_API int kinofiles_storage_files_count(int i);
/** Quota total of account i in bytes; 0 when absent or out of range. */
KINOFILES_API long long kinofiles_storage_total(int i);
/** Quota used of account i in bytes; 0 when absent or out of range. */
KINOFILES_API long long kinofiles_storage_used(int i);
/** Quota remaining of account i in bytes; 0 when absent or out of range. */
KINOFILES_API long long kinofiles_storage_remaining(int i);

/* ---- playback sessions -------------------------------------------------- */

/* Playback-session rows read by id. Texts live until the next successful
 * fetch of this family, a cache clear or sessions invalidation, or shutdown. */

/** Posts the ids text as it is to the back end and caches the rows of the
 * answer for 60 s (or the time-to-live set); the same ids within that time
 * are answered from the cached rows. 0, or a KINOFILES_ERR_* code with the
 * rows cached before kept. */
KINOFILES_API int kinofiles_get_playback_sessions(const char *ids);
/** Number of rows in the table; 0 when none. */
KINOFILES_API int kinofiles_session_count(void);
/** Id of row i; NULL when out of range or absent. */
KINOFILES_API const char *kinofiles_session_id(int i);
/** Creation time text of row i, as sent; NULL when out of range or absent. */
KINOFILES_API const char *kinofiles_session_created(int i);
/** Value text of row i; NULL when out of range or absent. */
KINOFILES_API const char *kinofiles_session_value(int i);
/** Character k of row i's value: 1 for '1', 0 for '0', -1 for any other
 * character, k past the end, or i out of range. */
KINOFILES_API int kinofiles_session_bit(int i, int k);

/* ---- writes: they change data on the back end and need arming ---------- */

/* The three calls below change real data on the back end. Each is refused
 * with KINOFILES_ERR_NOT_ARMED, before any argument is looked at and without
 * sending anything, until the host calls kinofiles_arm_writes(1). A write
 * sends nothing when a check fails, never touches a cached table, and returns
 * 0 for a status 200..299, 2 with "HTTP <status>" otherwise. */

/** Arms (1) or disarms (0) the writes; 0, or 6 for any other value (the
 * state stays). Arming ends with kinofiles_shutdown. */
KINOFILES_API int kinofiles_arm_writes(int arm);
/** 1 while writes are armed, else 0. */
KINOFILES_API int kinofiles_writes_armed(void);
/** WRITES: saves the watch position position_s / duration_s (clamped to
 * 0..1) under the key ORB_Position_<user>_<profile>_<imdb>_<season>_
 * <episode>_<size>. 6 when userId or imdbId is missing, duration_s is not
 * above 0, position_s is not at least 0, or the key would exceed 255
 * characters. */
KINOFILES_API int kinofiles_save_progress(const char *userId, int profileId, const char *imdbId,
                                          int season, int episode, long long size,
                                          double position_s, double duration_s);
/** WRITES: overwrites the playback-session row key with the Base64 content
 * base64 (sent as it is); position and duration are sent when both are
 * given. 6 when key or base64 is missing. */
KINOFILES_API int kinofiles_update_playback_session(const char *key, const char *base64,
                                                    const char *position, const char *duration);
/** WRITES: queues a download for userId from a magnet link and/or a tkey;
 * storageId, downloaderId and extension are optional (NULL: not sent). 6
 * when userId is missing or neither magnet nor tkey is given; 8 with "oom:
 * serializing request" when a text is not valid UTF-8. */
KINOFILES_API int kinofiles_download_magnet(const char *userId, const char *magnet,
                                            const char *storageId, const char *downloaderId,
                                            const char *extension, const char *tkey);

/* ---- offline corpus backend --------------------------------------------- */

/* A transport that answers the library's endpoints from the fixture files of
 * a corpus directory, refuses every write endpoint, and can fail on purpose. */

/** Installs the offline backend as the transport, with the corpus directory
 * last given to kinofiles_fake_corpus; cached tables stay valid. Always 0. */
KINOFILES_API int kinofiles_use_fake(void);
/** Points the backend at the fixture directory dir (at most 511 characters
 * kept); "" keeps the current directory. 0, or 6 for NULL (no message set).
 * Does not install the backend; mode and counters stay. */
KINOFILES_API int kinofiles_fake_corpus(const char *dir);
/** Answer mode for every request: 0 routes by URL; 1 fails at transport
 * level; 2 status 500; 3 status 404; 4 status 200 with a body that is not
 * JSON; 5 status 200 without body; 6 status 200 with the body "null".
 * 0, or 6 for a mode outside 0..6 (mode unchanged, no message set). */
KINOFILES_API int kinofiles_fake_mode(int mode);
/** Requests the backend received since load or the last reset. */
KINOFILES_API long long kinofiles_fake_calls(void);
/** Requests it refused at transport level (missing fixture, unrouted URL,
 * write route) since load or the last reset; mode 1 failures are not counted. */
KINOFILES_API long long kinofiles_fake_fail_count(void);
/** "GET " or "POST " followed by the URL of the last request, cut to 1023
 * characters; "" before any. Never NULL; overwritten by the next request. */
KINOFILES_API const char *kinofiles_fake_last_url(void);
/** Zeroes the counters and empties the last URL; mode and corpus stay. */
KINOFILES_API void kinofiles_fake_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KINOFILES_H */
