// The exported entry points: configuration, the cached getters, the accessors
// of every family, writes, cache and backend controls. Every export is here;
// the bodies that do more than read a record live with their family.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "kinofiles_internal.h"

namespace {

// Forms the C surface over the shared state record g_sf: a host and a transport are set first, a
// getter then fills a table, and the count and index accessors read that table without any
// request. File and session lookups go through helpers of their families, while the key-value
// tables are indexed here by kv_record. An index without a record gives a neutral value instead of
// an error, so callers should loop up to the matching count. Strings are returned as the records
// hold them, without a copy, and should not be kept across a call that refills or frees their
// table.
constexpr char kVersion[] = KINOFILES_VERSION_STRING;

// Keeps the neutral argument of member out of template deduction, so T comes from the field alone.
// Without it, a call with a long long field and the literal 0 would deduce both long long and int
// and fail to compile, and nullptr would clash with const char * in the same way.
template <typename T>
struct as_is {
    using type = T;
};

// What every accessor of a record does: the record's `field`, or `neutral`
// when there is no record (an index out of range, no valid table).
template <typename R, typename T>
T member(const R *r, T R::*field, typename as_is<T>::type neutral) {
    return r ? r->*field : neutral;
}

// Stores the pointer without copying the transport, so the transport must outlive its use here.
// The error text is cleared as well, so that kinofiles_last_error does not report a failure from
// before the switch.
void install_transport(const quorvel_http *h) {
    g_sf.http = h;
    g_sf.have_http = 1;
    g_sf.err[0] = '\0';
}

}  // namespace

// ---- frame and configuration -------------------------------------------------

const char *kinofiles_version(void) {
    return kVersion;
}

void kinofiles_set_host(const char *host) {
    ensure_defaults();
    if (!host || !host[0]) {
        // Emptying the host first lets the second ensure_defaults put the default back; with the
        // old host still in place there would be nothing to fill in.
        g_sf.host[0] = '\0';
        ensure_defaults();
        return;
    }
    // A host that names its scheme is kept as given, plain http included; one without a scheme
    // gets https in front. The result is cut to the size of g_sf.host.
    const bool has_scheme = strncmp(host, "http://", 7) == 0 || strncmp(host, "https://", 8) == 0;
    snprintf(g_sf.host, sizeof g_sf.host, has_scheme ? "%s" : "https://%s", host);
}

// A null io uninstalls the transport and counts as success. An io from which no quorvel_http can
// be obtained is refused before anything is stored, so the transport installed earlier stays in
// use.
int kinofiles_set_io(const quorvel_io *io) {
    ensure_defaults();
    if (!io) {
        g_sf.http = nullptr;
        g_sf.have_http = 0;
        return KINOFILES_OK;
    }
    const quorvel_http *h = quorvel_http_of(io);
    if (!h)
        return kinofiles_fail(
            KINOFILES_ERR_TRANSPORT,
            "io carries no fleet transport (need quorvel_http: use kinofiles_use_curl / "
            "kinofiles_use_fake, or an io built with quorvel_io_over_http)");
    install_transport(h);
    return KINOFILES_OK;
}

int kinofiles_use_curl(void) {
    ensure_defaults();
    const quorvel_http *h = quorvel_http_curl();
    // The second transport is asked for only when the first gives null, so a build that has both
    // uses curl.
    if (!h) h = quorvel_http_winhttp();
    if (!h)
        return kinofiles_fail(KINOFILES_ERR_TRANSPORT, "no real transport available in this build");
    install_transport(h);
    return KINOFILES_OK;
}

// Gives "" rather than null when there is no error. The text lives in g_sf and is overwritten in
// place, so copy it if it must outlast later calls.
const char *kinofiles_last_error(void) {
    return g_sf.err[0] ? g_sf.err : "";
}

long kinofiles_last_http_code(void) {
    return g_sf.http_code;
}

// Frees the cached answers, then drops the transport, the last status and the error text. Writes
// are disarmed too and must be armed again after a restart. The host is not reset here, nor is the
// corpus directory.
void kinofiles_shutdown(void) {
    kinofiles_free_all();
    g_sf.have_http = 0;
    g_sf.http = nullptr;
    g_sf.http_code = 0;
    g_sf.writes_armed = 0;
    g_sf.err[0] = '\0';
}

// ---- cache control -----------------------------------------------------------

void kinofiles_cache_set_ttl(int files_s, int kv_s, int sessions_s) {
    // The order must match kinofiles_cache_families: files, kv, sessions. A value of zero or less
    // leaves that family's lifetime alone, so 60, 0, 30 changes files and sessions and keeps kv.
    kinofiles_cache_set_ttls({files_s, kv_s, sessions_s});
}

// Drops the cached answers only; unlike kinofiles_shutdown, it leaves the transport and the armed
// state in place.
void kinofiles_cache_clear(void) {
    kinofiles_free_all();
}

int kinofiles_cache_invalidate(const char *what, const char *key) {
    // A null or empty key drops whatever the family holds. Another key drops it only if the answer
    // was filled under that key, and a mismatch still returns KINOFILES_OK. With "*" the key is
    // ignored and all three families are freed; an unknown family name is an invalid argument.
    return kinofiles_cache_drop(what, key);
}

int kinofiles_cache_has(const char *what, const char *key, int *out_has) {
    (void)key;  // accepted for symmetry with kinofiles_cache_invalidate
    // For a named family the answer must still be fresh, while "*" also counts valid answers that
    // have expired. The two can therefore disagree: an expired files answer gives 0 for "files"
    // but 1 for "*".
    return kinofiles_cache_holds(what, out_has);
}

// ---- stable hash -------------------------------------------------------------

long long kinofiles_stable_hash(const char *utf8) {
    // The length is counted in bytes, so a two-byte UTF-8 letter adds 2. Null gives 0 without
    // reaching the hash.
    return utf8 ? kinofiles_stable_hash_impl(utf8, strlen(utf8)) : 0;
}

// ---- files -------------------------------------------------------------------

int kinofiles_get_by_imdb(const char *imdb_id, int season, int episode) {
    return kinofiles_files_get(imdb_id, season, episode);
}

int kinofiles_count(void) {
    return kinofiles_files_count();
}

const char *kinofiles_key(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::key, nullptr);
}

const char *kinofiles_filename(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::filename, nullptr);
}

const char *kinofiles_imdb(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::imdb, nullptr);
}

const char *kinofiles_parent_key(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::parent, nullptr);
}

const char *kinofiles_path(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::path, nullptr);
}

// A missing record gives 0, which looks the same as a stored size of 0; compare i with
// kinofiles_count to tell them apart.
long long kinofiles_size(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::size, 0);
}

int kinofiles_season(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::season, -1);
}

int kinofiles_episode(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::episode, -1);
}

long long kinofiles_duration_seconds(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::duration, 0);
}

// Gives -1 when there is no record, so a caller must not test the result as a plain boolean: -1 is
// true in C.
int kinofiles_is_hdr(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::is_hdr, -1);
}

int kinofiles_is_hevc(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::is_hevc, -1);
}

int kinofiles_is_dolby(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::is_dolby, -1);
}

int kinofiles_subtitle_count(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::sub_count, -1);
}

const char *kinofiles_subtitle_languages(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::sub_langs, nullptr);
}

const char *kinofiles_subtitle_language_titles(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::sub_lang_titles, nullptr);
}

int kinofiles_audio_channels(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::audio, -1);
}

int kinofiles_video_width(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::w, -1);
}

int kinofiles_video_height(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::h, -1);
}

const char *kinofiles_extension(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::extension, nullptr);
}

const char *kinofiles_created(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::created, nullptr);
}

const char *kinofiles_record_updated(int i) {
    return member(kinofiles_files_at(i), &kinofiles_file::updated, nullptr);
}

int kinofiles_entry_count(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    // Zero stands both for a file without entries and for a missing file, so a loop over the
    // entries needs no separate check.
    return f ? static_cast<int>(f->n_entries) : 0;
}

const char *kinofiles_entry_uri(int i, int e) {
    // The lookup takes both indexes but returns the file, not the entry. The entry's data lies in
    // parallel arrays of that file, and e picks the same position in e_uri, e_url, e_active and
    // e_src. Since e is not checked again here, the lookup has to reject a bad one by returning
    // null.
    const kinofiles_file *f = kinofiles_files_entry_at(i, e);
    return f ? f->e_uri[e] : nullptr;
}

const char *kinofiles_entry_url(int i, int e) {
    const kinofiles_file *f = kinofiles_files_entry_at(i, e);
    return f ? f->e_url[e] : nullptr;
}

int kinofiles_entry_is_active(int i, int e) {
    const kinofiles_file *f = kinofiles_files_entry_at(i, e);
    return f ? f->e_active[e] : -1;
}

int kinofiles_entry_content_source(int i, int e) {
    const kinofiles_file *f = kinofiles_files_entry_at(i, e);
    return f ? f->e_src[e] : -1;
}

const char *kinofiles_file_json(int i) {
    return kinofiles_files_json(i);
}

int kinofiles_is_playable(const char *imdb_id) {
    // Passes -1 for both season and episode, the same value the season and episode accessors give
    // for a missing record.
    return kinofiles_files_playable(imdb_id, -1, -1);
}

int kinofiles_is_playable_se(const char *imdb_id, int season, int episode) {
    return kinofiles_files_playable(imdb_id, season, episode);
}

int kinofiles_get_by_keys(const char **keys, size_t n) {
    // Runs before the fetch, as in the key-value getters below; a new getter that calls a fetch
    // routine directly should keep this order.
    kinofiles_getter_begin();
    return kinofiles_files_fetch_keys(keys, n);
}

// ---- playlists ---------------------------------------------------------------

namespace {

// Record i of a key-value family table, or NULL when i is out of range or the
// family holds no table.
template <typename T>
const T *kv_record(const T *table, size_t n, int i) {
    // With n = 3, indexes 0 to 2 give a record, while -1 and 3 give null. The sign is tested
    // before i is converted to the unsigned type of n.
    return table && i >= 0 && static_cast<size_t>(i) < n ? &table[i] : nullptr;
}

// A null table counts as empty whatever n says, which agrees with kv_record. A count beyond int is
// held at INT_MAX: 3000000000 becomes 2147483647 where int has 32 bits, instead of possibly
// turning negative.
int kv_count(const void *table, size_t n) {
    if (!table) return 0;
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Reads the table pointer from g_sf on each call, so the accessors follow a refill. The playlists,
// progress rows, subtitles, session index and storages all hang off g_sf.kv, which is one cache
// family with one key and one free routine.
const kinofiles_playlist *playlist(int i) {
    return kv_record(g_sf.kv.plays, g_sf.kv.n_plays, i);
}

}  // namespace

int kinofiles_get_playlists(const char *userId, int profileId, const char *type) {
    (void)userId;  // the playlists are the same for every user and profile
    (void)profileId;
    kinofiles_getter_begin();
    // Only type takes part in the selection.
    return kinofiles_playlists_fetch(type);
}

int kinofiles_playlist_count(void) {
    return kv_count(g_sf.kv.plays, g_sf.kv.n_plays);
}

const char *kinofiles_playlist_key(int i) {
    return member(playlist(i), &kinofiles_playlist::key, nullptr);
}

const char *kinofiles_playlist_value(int i) {
    return member(playlist(i), &kinofiles_playlist::value, nullptr);
}

// The neutral value here is -1, while the ids of subtitles fall back to 0, so a check written for
// one does not fit the other.
long long kinofiles_playlist_id(int i) {
    return member(playlist(i), &kinofiles_playlist::id, -1);
}

const char *kinofiles_playlist_name(int i) {
    return member(playlist(i), &kinofiles_playlist::name, nullptr);
}

const char *kinofiles_playlist_logo(int i) {
    return member(playlist(i), &kinofiles_playlist::logo, nullptr);
}

const char *kinofiles_playlist_origin(int i) {
    return member(playlist(i), &kinofiles_playlist::origin, nullptr);
}

int kinofiles_playlist_imdb_count(int i) {
    const kinofiles_playlist *p = playlist(i);
    // The record pointer is passed only as a non-null table, to reuse the limit at INT_MAX for the
    // number of ids.
    return p ? kv_count(p, p->n_imdb) : 0;
}

const char *kinofiles_playlist_imdb(int i, int k) {
    const kinofiles_playlist *p = playlist(i);
    // Both levels are checked: i through playlist and k against this playlist's own n_imdb. With
    // two ids, k = 2 gives null.
    return p && k >= 0 && static_cast<size_t>(k) < p->n_imdb ? p->imdb[k] : nullptr;
}

const char *kinofiles_playlist_imdbids(int i) {
    return kinofiles_playlists_join(i);
}

// ---- watch progress ----------------------------------------------------------

namespace {

const kinofiles_progress *progress(int i) {
    return kv_record(g_sf.kv.progs, g_sf.kv.n_progs, i);
}

}  // namespace

int kinofiles_get_progress(const char *userId, int profileId, const char *imdbId) {
    kinofiles_getter_begin();
    return kinofiles_progress_fetch(userId, profileId, imdbId);
}

int kinofiles_progress_count(void) {
    return kv_count(g_sf.kv.progs, g_sf.kv.n_progs);
}

double kinofiles_progress_value(int i) {
    // A missing row reads as 0.0, the same as a stored value of zero, so the row count decides
    // whether there is progress at all.
    return member(progress(i), &kinofiles_progress::value, 0.0);
}

int kinofiles_progress_season(int i) {
    return member(progress(i), &kinofiles_progress::season, 0);
}

int kinofiles_progress_episode(int i) {
    return member(progress(i), &kinofiles_progress::episode, 0);
}

long long kinofiles_progress_size(int i) {
    return member(progress(i), &kinofiles_progress::size, 0);
}

const char *kinofiles_progress_key(int i) {
    return member(progress(i), &kinofiles_progress::key, nullptr);
}

const char *kinofiles_progress_updated(int i) {
    return member(progress(i), &kinofiles_progress::updated, nullptr);
}

// ---- external subtitles ------------------------------------------------------

namespace {

const kinofiles_sub *sub(int i) {
    return kv_record(g_sf.kv.subs, g_sf.kv.n_subs, i);
}

}  // namespace

int kinofiles_get_external_subtitles(const char *imdb_id, int season, int episode) {
    kinofiles_getter_begin();
    return kinofiles_subs_fetch(imdb_id, season, episode);
}

int kinofiles_sub_count(void) {
    return kv_count(g_sf.kv.subs, g_sf.kv.n_subs);
}

const char *kinofiles_sub_key(int i) {
    return member(sub(i), &kinofiles_sub::key, nullptr);
}

const char *kinofiles_sub_label(int i) {
    return member(sub(i), &kinofiles_sub::label, nullptr);
}

const char *kinofiles_sub_uri(int i) {
    return member(sub(i), &kinofiles_sub::uri, nullptr);
}

const char *kinofiles_sub_filename(int i) {
    return member(sub(i), &kinofiles_sub::filename, nullptr);
}

int kinofiles_sub_enabled(int i) {
    // A missing subtitle reads as not enabled, unlike the file flags above, which give -1.
    return member(sub(i), &kinofiles_sub::enabled, 0);
}

long long kinofiles_sub_id(int i) {
    return member(sub(i), &kinofiles_sub::id, 0);
}

int kinofiles_sub_is_child(int i) {
    return member(sub(i), &kinofiles_sub::is_child, 0);
}

long long kinofiles_sub_parent_id(int i) {
    // Zero is also what a missing row gives; read it together with kinofiles_sub_is_child.
    return member(sub(i), &kinofiles_sub::parent_id, 0);
}

const char *kinofiles_sub_updated(int i) {
    return member(sub(i), &kinofiles_sub::updated, nullptr);
}

// ---- playback session index --------------------------------------------------

namespace {

const kinofiles_sessionix *sessionix(int i) {
    return kv_record(g_sf.kv.sessix, g_sf.kv.n_sessix, i);
}

}  // namespace

int kinofiles_get_session_index(const char *userId) {
    kinofiles_getter_begin();
    // Fills the index of sessions, a table of the kv family; the sessions themselves are fetched
    // by kinofiles_get_playback_sessions and cached in a family of their own.
    return kinofiles_sessionix_fetch(userId);
}

int kinofiles_sessionix_count(void) {
    return kv_count(g_sf.kv.sessix, g_sf.kv.n_sessix);
}

const char *kinofiles_sessionix_key(int i) {
    return member(sessionix(i), &kinofiles_sessionix::key, nullptr);
}

const char *kinofiles_sessionix_user(int i) {
    return member(sessionix(i), &kinofiles_sessionix::user, nullptr);
}

int kinofiles_sessionix_profile(int i) {
    return member(sessionix(i), &kinofiles_sessionix::profile, 0);
}

const char *kinofiles_sessionix_imdb(int i) {
    return member(sessionix(i), &kinofiles_sessionix::imdb, nullptr);
}

int kinofiles_sessionix_season(int i) {
    return member(sessionix(i), &kinofiles_sessionix::season, 0);
}

int kinofiles_sessionix_episode(int i) {
    return member(sessionix(i), &kinofiles_sessionix::episode, 0);
}

long long kinofiles_sessionix_size(int i) {
    return member(sessionix(i), &kinofiles_sessionix::size, 0);
}

const char *kinofiles_sessionix_sessionkey(int i) {
    return member(sessionix(i), &kinofiles_sessionix::sessionkey, nullptr);
}

// ---- storage accounts --------------------------------------------------------

namespace {

const kinofiles_storage *storage(int i) {
    return kv_record(g_sf.kv.stores, g_sf.kv.n_stores, i);
}

}  // namespace

int kinofiles_get_storages(void) {
    kinofiles_getter_begin();
    return kinofiles_storages_fetch();
}

int kinofiles_storage_count(void) {
    return kv_count(g_sf.kv.stores, g_sf.kv.n_stores);
}

const char *kinofiles_storage_email(int i) {
    return member(storage(i), &kinofiles_storage::email, nullptr);
}

const char *kinofiles_storage_name(int i) {
    return member(storage(i), &kinofiles_storage::name, nullptr);
}

const char *kinofiles_storage_id(int i) {
    return member(storage(i), &kinofiles_storage::id, nullptr);
}

const char *kinofiles_storage_state(int i) {
    return member(storage(i), &kinofiles_storage::state, nullptr);
}

const char *kinofiles_storage_type(int i) {
    return member(storage(i), &kinofiles_storage::type, nullptr);
}

int kinofiles_storage_files_count(int i) {
    return member(storage(i), &kinofiles_storage::files_count, 0);
}

long long kinofiles_storage_total(int i) {
    return member(storage(i), &kinofiles_storage::total, 0);
}

long long kinofiles_storage_used(int i) {
    return member(storage(i), &kinofiles_storage::used, 0);
}

long long kinofiles_storage_remaining(int i) {
    // Comes from its own field and is not worked out here as total minus used, so the three
    // numbers need not add up.
    return member(storage(i), &kinofiles_storage::remaining, 0);
}

// ---- playback sessions -------------------------------------------------------

int kinofiles_get_playback_sessions(const char *ids) {
    return kinofiles_sessions_get(ids);
}

int kinofiles_session_count(void) {
    // Here the valid flag decides, not a table pointer as in kv_count. kinofiles_cache_release
    // clears that flag but leaves n alone, so n by itself could describe a table already freed.
    if (!g_sf.sess.head.valid) return 0;
    return g_sf.sess.n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(g_sf.sess.n);
}

const char *kinofiles_session_id(int i) {
    return member(kinofiles_session_at(i), &kinofiles_session::id, nullptr);
}

const char *kinofiles_session_created(int i) {
    return member(kinofiles_session_at(i), &kinofiles_session::created, nullptr);
}

const char *kinofiles_session_value(int i) {
    return member(kinofiles_session_at(i), &kinofiles_session::value, nullptr);
}

int kinofiles_session_bit(int i, int k) {
    return kinofiles_session_bit_at(i, k);
}

// ---- writes ------------------------------------------------------------------

int kinofiles_arm_writes(int arm) {
    return kinofiles_writes_arm(arm);
}

int kinofiles_writes_armed(void) {
    // Reads the flag only; kinofiles_shutdown sets it back to 0.
    return g_sf.writes_armed;
}

int kinofiles_save_progress(const char *userId, int profileId, const char *imdbId, int season,
                            int episode, long long size, double position_s, double duration_s) {
    // Passes the arguments on unchanged, so any check of the armed state or of the values has to
    // happen in the write family.
    return kinofiles_writes_save_progress(userId, profileId, imdbId, season, episode, size,
                                          position_s, duration_s);
}

int kinofiles_update_playback_session(const char *key, const char *base64, const char *position,
                                      const char *duration) {
    return kinofiles_writes_update_session(key, base64, position, duration);
}

int kinofiles_download_magnet(const char *userId, const char *magnet, const char *storageId,
                              const char *downloaderId, const char *extension, const char *tkey) {
    return kinofiles_writes_magnet(userId, magnet, storageId, downloaderId, extension, tkey);
}

// ---- offline corpus backend --------------------------------------------------

namespace {

// The corpus directory last given to kinofiles_fake_corpus, passed on when the
// backend is installed.
char s_corpus_dir[512];

}  // namespace

int kinofiles_use_fake(void) {
    ensure_defaults();
    // An empty directory is passed as null, which makes the backend keep the one it already has.
    // Installing it again is harmless to the counters, since only the transport record is
    // rewritten.
    install_transport(kinofiles_fake_backend(s_corpus_dir[0] ? s_corpus_dir : nullptr));
    return KINOFILES_OK;
}

int kinofiles_fake_corpus(const char *dir) {
    if (!dir) return KINOFILES_ERR_INVALID_ARG;
    // A longer directory is cut to fit, as the backend cuts it too.
    if (snprintf(s_corpus_dir, sizeof s_corpus_dir, "%s", dir) < 0) s_corpus_dir[0] = '\0';
    // Called for its effect on the backend's directory; the returned transport is not installed.
    // If the fake is already in use, the next request reads from the new directory. An empty dir
    // empties s_corpus_dir but leaves the backend's own directory as it was.
    kinofiles_fake_backend(dir);
    return KINOFILES_OK;
}

int kinofiles_fake_mode(int mode) {
    // The range is that of corpus_mode: 0 routes by URL, and 1 to 6 give the same canned answer to
    // every request, for example 404 in mode 3.
    if (mode < 0 || mode > 6) return KINOFILES_ERR_INVALID_ARG;
    kinofiles_fake_set_mode(mode);
    return KINOFILES_OK;
}

long long kinofiles_fake_calls(void) {
    // Counts requests in all modes, while the failure count leaves out injected ones: three
    // requests in mode 1 add 3 here and 0 there.
    return kinofiles_fake_calls_internal();
}

long long kinofiles_fake_fail_count(void) {
    return kinofiles_fake_fail_internal();
}

const char *kinofiles_fake_last_url(void) {
    // Points to the backend's static buffer, which the next request overwrites. The text begins
    // with "GET " or "POST " and is empty after a reset.
    return kinofiles_fake_last_url_internal();
}

void kinofiles_fake_reset(void) {
    // Clears both counters and the last URL, but keeps the mode and the corpus directory, so a
    // test that set a failure mode must set 0 again itself.
    kinofiles_fake_wipe_stats();
}
