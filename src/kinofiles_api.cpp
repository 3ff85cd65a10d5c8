// The exported entry points: configuration, the cached getters, the accessors
// of every family, writes, cache and backend controls.
#include <stdio.h>
#include <string.h>

#include "kinofiles_internal.h"

namespace {

constexpr char kVersion[] = "1.0.0";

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
        g_sf.host[0] = '\0';
        ensure_defaults();
        return;
    }
    const bool has_scheme = strncmp(host, "http://", 7) == 0 || strncmp(host, "https://", 8) == 0;
    snprintf(g_sf.host, sizeof g_sf.host, has_scheme ? "%s" : "https://%s", host);
}

int kinofiles_set_io(const quorvel_io *io) {
    ensure_defaults();
    if (!io) {
        g_sf.http = nullptr;
        g_sf.have_http = 0;
        return KINOFILES_OK;
    }
    const quorvel_http *h = quorvel_http_of(io);
    if (!h) {
        kinofiles_set_err(
            "io carries no fleet transport (need quorvel_http: use kinofiles_use_curl / "
            "kinofiles_use_fake, or an io built with quorvel_io_over_http)");
        return KINOFILES_ERR_TRANSPORT;
    }
    install_transport(h);
    return KINOFILES_OK;
}

int kinofiles_use_curl(void) {
    ensure_defaults();
    const quorvel_http *h = quorvel_http_curl();
    if (!h) h = quorvel_http_winhttp();
    if (!h) {
        kinofiles_set_err("no real transport available in this build");
        return KINOFILES_ERR_TRANSPORT;
    }
    install_transport(h);
    return KINOFILES_OK;
}

const char *kinofiles_last_error(void) {
    return g_sf.err[0] ? g_sf.err : "";
}

long kinofiles_last_http_code(void) {
    return g_sf.http_code;
}

void kinofiles_shutdown(void) {
    kinofiles_free_all();
    g_sf.have_http = 0;
    g_sf.http = nullptr;
    g_sf.http_code = 0;
    g_sf.writes_armed = 0;
    g_sf.err[0] = '\0';
}

// ---- cache control -----------------------------------------------------------

// ---- stable hash -------------------------------------------------------------

// ---- files -------------------------------------------------------------------

int kinofiles_get_by_imdb(const char *imdb_id, int season, int episode) {
    return kinofiles_files_get(imdb_id, season, episode);
}

int kinofiles_count(void) {
    return kinofiles_files_count();
}

const char *kinofiles_key(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->key : nullptr;
}

const char *kinofiles_filename(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->filename : nullptr;
}

const char *kinofiles_imdb(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->imdb : nullptr;
}

const char *kinofiles_parent_key(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->parent : nullptr;
}

const char *kinofiles_path(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->path : nullptr;
}

long long kinofiles_size(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->size : 0;
}

int kinofiles_season(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->season : -1;
}

int kinofiles_episode(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->episode : -1;
}

long long kinofiles_duration_seconds(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->duration : 0;
}

int kinofiles_is_hdr(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->is_hdr : -1;
}

int kinofiles_is_hevc(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->is_hevc : -1;
}

int kinofiles_is_dolby(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->is_dolby : -1;
}

int kinofiles_subtitle_count(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->sub_count : -1;
}

const char *kinofiles_subtitle_languages(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->sub_langs : nullptr;
}

const char *kinofiles_subtitle_language_titles(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->sub_lang_titles : nullptr;
}

int kinofiles_audio_channels(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->audio : -1;
}

int kinofiles_video_width(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->w : -1;
}

int kinofiles_video_height(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->h : -1;
}

const char *kinofiles_extension(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->extension : nullptr;
}

const char *kinofiles_created(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->created : nullptr;
}

const char *kinofiles_record_updated(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? f->updated : nullptr;
}

int kinofiles_entry_count(int i) {
    const kinofiles_file *f = kinofiles_files_at(i);
    return f ? static_cast<int>(f->n_entries) : 0;
}

const char *kinofiles_entry_uri(int i, int e) {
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
    return kinofiles_files_playable(imdb_id, -1, -1);
}

int kinofiles_is_playable_se(const char *imdb_id, int season, int episode) {
    return kinofiles_files_playable(imdb_id, season, episode);
}

int kinofiles_get_by_keys(const char **keys, size_t n) {
    kinofiles_getter_begin();
    return kinofiles_files_fetch_keys(keys, n);
}

// ---- playlists ---------------------------------------------------------------

// ---- watch progress ----------------------------------------------------------

// ---- external subtitles ------------------------------------------------------

// ---- playback session index --------------------------------------------------

// ---- storage accounts --------------------------------------------------------

// ---- playback sessions -------------------------------------------------------

// ---- writes ------------------------------------------------------------------

// ---- offline corpus backend --------------------------------------------------

namespace {

// The corpus directory last given to kinofiles_fake_corpus, passed on when the
// backend is installed.
char s_corpus_dir[512];

}  // namespace

int kinofiles_use_fake(void) {
    ensure_defaults();
    install_transport(kinofiles_fake_backend(s_corpus_dir[0] ? s_corpus_dir : nullptr));
    return KINOFILES_OK;
}

int kinofiles_fake_corpus(const char *dir) {
    if (!dir) return KINOFILES_ERR_INVALID_ARG;
    // A longer directory is cut to fit, as the backend cuts it too.
    if (snprintf(s_corpus_dir, sizeof s_corpus_dir, "%s", dir) < 0) s_corpus_dir[0] = '\0';
    kinofiles_fake_backend(dir);
    return KINOFILES_OK;
}

int kinofiles_fake_mode(int mode) {
    if (mode < 0 || mode > 6) return KINOFILES_ERR_INVALID_ARG;
    kinofiles_fake_set_mode(mode);
    return KINOFILES_OK;
}

long long kinofiles_fake_calls(void) {
    return kinofiles_fake_calls_internal();
}

long long kinofiles_fake_fail_count(void) {
    return kinofiles_fake_fail_internal();
}

const char *kinofiles_fake_last_url(void) {
    return kinofiles_fake_last_url_internal();
}

void kinofiles_fake_reset(void) {
    kinofiles_fake_wipe_stats();
}
