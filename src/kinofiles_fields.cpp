// The exports that count a family's records or read one field of a record,
// for every family: each gives the count, or the field of the record at an
// index (a neutral value when there is none). The getters and everything else
// a family does are defined with the family.
#include "kinofiles_files.h"
#include "kinofiles_kv.h"
#include "kinofiles_playlists.h"
#include "kinofiles_sessions.h"
#include "kinofiles_storages.h"

// ---- files -------------------------------------------------------------------

namespace {

// The record at index i when entry e of it exists, else NULL.
const kinofiles_file *entry_at(int i, int e) {
    const kinofiles_file *f = kinofiles_file_at(i);
    if (!f || e < 0 || static_cast<size_t>(e) >= f->n_entries) return nullptr;
    return f;
}

}  // namespace

int kinofiles_count(void) {
    if (!g_sf.files.head.valid || !g_sf.files.table) return 0;
    return kinofiles_count_of(g_sf.files.n);
}

const char *kinofiles_key(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::key, nullptr);
}

const char *kinofiles_filename(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::filename, nullptr);
}

const char *kinofiles_imdb(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::imdb, nullptr);
}

const char *kinofiles_parent_key(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::parent, nullptr);
}

const char *kinofiles_path(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::path, nullptr);
}

long long kinofiles_size(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::size, 0);
}

int kinofiles_season(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::season, -1);
}

int kinofiles_episode(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::episode, -1);
}

long long kinofiles_duration_seconds(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::duration, 0);
}

int kinofiles_is_hdr(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::is_hdr, -1);
}

int kinofiles_is_hevc(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::is_hevc, -1);
}

int kinofiles_is_dolby(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::is_dolby, -1);
}

int kinofiles_subtitle_count(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::sub_count, -1);
}

const char *kinofiles_subtitle_languages(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::sub_langs, nullptr);
}

const char *kinofiles_subtitle_language_titles(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::sub_lang_titles, nullptr);
}

int kinofiles_audio_channels(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::audio, -1);
}

int kinofiles_video_width(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::w, -1);
}

int kinofiles_video_height(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::h, -1);
}

const char *kinofiles_extension(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::extension, nullptr);
}

const char *kinofiles_created(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::created, nullptr);
}

const char *kinofiles_record_updated(int i) {
    return kinofiles_field(kinofiles_file_at(i), &kinofiles_file::updated, nullptr);
}

int kinofiles_entry_count(int i) {
    const kinofiles_file *f = kinofiles_file_at(i);
    return f ? static_cast<int>(f->n_entries) : 0;
}

const char *kinofiles_entry_uri(int i, int e) {
    const kinofiles_file *f = entry_at(i, e);
    return f ? f->e_uri[e] : nullptr;
}

const char *kinofiles_entry_url(int i, int e) {
    const kinofiles_file *f = entry_at(i, e);
    return f ? f->e_url[e] : nullptr;
}

int kinofiles_entry_is_active(int i, int e) {
    const kinofiles_file *f = entry_at(i, e);
    return f ? f->e_active[e] : -1;
}

int kinofiles_entry_content_source(int i, int e) {
    const kinofiles_file *f = entry_at(i, e);
    return f ? f->e_src[e] : -1;
}

// ---- playlists ---------------------------------------------------------------

namespace {

const kinofiles_playlist *playlist_at(int i) {
    return kinofiles_record_at(g_sf.kv.plays, g_sf.kv.n_plays, i);
}

}  // namespace

int kinofiles_playlist_count(void) {
    return kinofiles_table_count(g_sf.kv.plays, g_sf.kv.n_plays);
}

int kinofiles_playlist_imdb_count(int i) {
    const kinofiles_playlist *p = playlist_at(i);
    return p ? kinofiles_table_count(p, p->n_imdb) : 0;
}

const char *kinofiles_playlist_imdb(int i, int k) {
    const kinofiles_playlist *p = playlist_at(i);
    return p && k >= 0 && static_cast<size_t>(k) < p->n_imdb ? p->imdb[k] : nullptr;
}

const char *kinofiles_playlist_key(int i) {
    return kinofiles_field(playlist_at(i), &kinofiles_playlist::key, nullptr);
}

const char *kinofiles_playlist_value(int i) {
    return kinofiles_field(playlist_at(i), &kinofiles_playlist::value, nullptr);
}

long long kinofiles_playlist_id(int i) {
    return kinofiles_field(playlist_at(i), &kinofiles_playlist::id, -1);
}

const char *kinofiles_playlist_name(int i) {
    return kinofiles_field(playlist_at(i), &kinofiles_playlist::name, nullptr);
}

const char *kinofiles_playlist_logo(int i) {
    return kinofiles_field(playlist_at(i), &kinofiles_playlist::logo, nullptr);
}

const char *kinofiles_playlist_origin(int i) {
    return kinofiles_field(playlist_at(i), &kinofiles_playlist::origin, nullptr);
}

// ---- watch progress ----------------------------------------------------------

namespace {

const kinofiles_progress *progress_at(int i) {
    return kinofiles_record_at(g_sf.kv.progs, g_sf.kv.n_progs, i);
}

}  // namespace

int kinofiles_progress_count(void) {
    return kinofiles_table_count(g_sf.kv.progs, g_sf.kv.n_progs);
}

double kinofiles_progress_value(int i) {
    return kinofiles_field(progress_at(i), &kinofiles_progress::value, 0.0);
}

int kinofiles_progress_season(int i) {
    return kinofiles_field(progress_at(i), &kinofiles_progress::season, 0);
}

int kinofiles_progress_episode(int i) {
    return kinofiles_field(progress_at(i), &kinofiles_progress::episode, 0);
}

long long kinofiles_progress_size(int i) {
    return kinofiles_field(progress_at(i), &kinofiles_progress::size, 0);
}

const char *kinofiles_progress_key(int i) {
    return kinofiles_field(progress_at(i), &kinofiles_progress::key, nullptr);
}

const char *kinofiles_progress_updated(int i) {
    return kinofiles_field(progress_at(i), &kinofiles_progress::updated, nullptr);
}

// ---- external subtitles ------------------------------------------------------

namespace {

const kinofiles_sub *sub_at(int i) {
    return kinofiles_record_at(g_sf.kv.subs, g_sf.kv.n_subs, i);
}

}  // namespace

int kinofiles_sub_count(void) {
    return kinofiles_table_count(g_sf.kv.subs, g_sf.kv.n_subs);
}

const char *kinofiles_sub_key(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::key, nullptr);
}

const char *kinofiles_sub_label(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::label, nullptr);
}

const char *kinofiles_sub_uri(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::uri, nullptr);
}

const char *kinofiles_sub_filename(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::filename, nullptr);
}

int kinofiles_sub_enabled(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::enabled, 0);
}

long long kinofiles_sub_id(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::id, 0);
}

int kinofiles_sub_is_child(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::is_child, 0);
}

long long kinofiles_sub_parent_id(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::parent_id, 0);
}

const char *kinofiles_sub_updated(int i) {
    return kinofiles_field(sub_at(i), &kinofiles_sub::updated, nullptr);
}

// ---- playback-session index --------------------------------------------------

namespace {

const kinofiles_sessionix *sessionix_at(int i) {
    return kinofiles_record_at(g_sf.kv.sessix, g_sf.kv.n_sessix, i);
}

}  // namespace

int kinofiles_sessionix_count(void) {
    return kinofiles_table_count(g_sf.kv.sessix, g_sf.kv.n_sessix);
}

const char *kinofiles_sessionix_key(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::key, nullptr);
}

const char *kinofiles_sessionix_user(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::user, nullptr);
}

int kinofiles_sessionix_profile(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::profile, 0);
}

const char *kinofiles_sessionix_imdb(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::imdb, nullptr);
}

int kinofiles_sessionix_season(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::season, 0);
}

int kinofiles_sessionix_episode(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::episode, 0);
}

long long kinofiles_sessionix_size(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::size, 0);
}

const char *kinofiles_sessionix_sessionkey(int i) {
    return kinofiles_field(sessionix_at(i), &kinofiles_sessionix::sessionkey, nullptr);
}

// ---- storage accounts --------------------------------------------------------

namespace {

const kinofiles_storage *storage_at(int i) {
    return kinofiles_record_at(g_sf.kv.stores, g_sf.kv.n_stores, i);
}

}  // namespace

int kinofiles_storage_count(void) {
    return kinofiles_table_count(g_sf.kv.stores, g_sf.kv.n_stores);
}

const char *kinofiles_storage_email(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::email, nullptr);
}

const char *kinofiles_storage_name(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::name, nullptr);
}

const char *kinofiles_storage_id(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::id, nullptr);
}

const char *kinofiles_storage_state(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::state, nullptr);
}

const char *kinofiles_storage_type(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::type, nullptr);
}

int kinofiles_storage_files_count(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::files_count, 0);
}

long long kinofiles_storage_total(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::total, 0);
}

long long kinofiles_storage_used(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::used, 0);
}

long long kinofiles_storage_remaining(int i) {
    return kinofiles_field(storage_at(i), &kinofiles_storage::remaining, 0);
}

// ---- playback sessions -------------------------------------------------------

int kinofiles_session_count(void) {
    if (!g_sf.sess.head.valid) return 0;
    return kinofiles_count_of(g_sf.sess.n);
}

const char *kinofiles_session_id(int i) {
    return kinofiles_field(kinofiles_session_at(i), &kinofiles_session::id, nullptr);
}

const char *kinofiles_session_created(int i) {
    return kinofiles_field(kinofiles_session_at(i), &kinofiles_session::created, nullptr);
}

const char *kinofiles_session_value(int i) {
    return kinofiles_field(kinofiles_session_at(i), &kinofiles_session::value, nullptr);
}
