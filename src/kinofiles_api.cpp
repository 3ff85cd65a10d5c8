// The exported entry points: configuration, the cached getters, the accessors
// of every family, writes, cache and backend controls.
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kinofiles_internal.h"

namespace {

constexpr char kVersion[] = KINOFILES_VERSION_STRING;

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

namespace {

// One cached family as the controls see it.
struct CacheFamily {
    const char *name;
    const char *held_key;
    const int *valid;
    const time_t *at;
    const int *ttl;
    void (*free)(void);
};

// The selectors, in the order the families are freed.
constexpr CacheFamily kCacheFamilies[] = {
    {"files", g_sf.files_key, &g_sf.files_valid, &g_sf.files_at, &g_sf.files_ttl,
     kinofiles_files_free},
    {"kv", g_sf.kv_kind, &g_sf.kv_valid, &g_sf.kv_at, &g_sf.kv_ttl, kinofiles_kv_free},
    {"sessions", g_sf.sess_key, &g_sf.sess_valid, &g_sf.sess_at, &g_sf.sess_ttl,
     kinofiles_sessions_free},
};

// The family a selector names (compared case-sensitively), or NULL.
const CacheFamily *cache_family(const char *what) {
    for (const CacheFamily &f : kCacheFamilies) {
        if (strcmp(what, f.name) == 0) return &f;
    }
    return nullptr;
}

bool is_all(const char *what) {
    return strcmp(what, "*") == 0;
}

}  // namespace

void kinofiles_cache_set_ttl(int files_s, int kv_s, int sessions_s) {
    if (files_s > 0) g_sf.files_ttl = files_s;
    if (kv_s > 0) g_sf.kv_ttl = kv_s;
    if (sessions_s > 0) g_sf.sess_ttl = sessions_s;
}

void kinofiles_cache_clear(void) {
    kinofiles_free_all();
}

int kinofiles_cache_invalidate(const char *what, const char *key) {
    if (!what) return KINOFILES_ERR_INVALID_ARG;
    if (is_all(what)) {
        kinofiles_free_all();
        return KINOFILES_OK;
    }
    const CacheFamily *f = cache_family(what);
    if (!f) return KINOFILES_ERR_INVALID_ARG;
    // No key selects whatever the family holds; a key only the answer filled under it.
    if (!key || !key[0] || strcmp(key, f->held_key) == 0) f->free();
    return KINOFILES_OK;
}

int kinofiles_cache_has(const char *what, const char *key, int *out_has) {
    (void)key;  // accepted for symmetry with kinofiles_cache_invalidate
    if (out_has) *out_has = 0;
    if (!what) return KINOFILES_ERR_INVALID_ARG;
    bool has = false;
    if (is_all(what)) {
        // Any valid answer, fresh or not.
        for (const CacheFamily &f : kCacheFamilies)
            has = has || *f.valid == 1;
    } else {
        const CacheFamily *f = cache_family(what);
        if (!f) return KINOFILES_ERR_INVALID_ARG;
        has = *f->valid == 1 && !kinofiles_cache_expired(*f->at, *f->ttl);
    }
    if (out_has) *out_has = has ? 1 : 0;
    return KINOFILES_OK;
}

// ---- stable hash -------------------------------------------------------------

long long kinofiles_stable_hash(const char *utf8) {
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

namespace {

// Record i of a key-value family table, or NULL when i is out of range or the
// family holds no table.
template <typename T>
const T *kv_record(const T *table, size_t n, int i) {
    return table && i >= 0 && static_cast<size_t>(i) < n ? &table[i] : nullptr;
}

int kv_count(const void *table, size_t n) {
    if (!table) return 0;
    return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

const kinofiles_playlist *playlist(int i) {
    return kv_record(g_sf.plays, g_sf.n_plays, i);
}

}  // namespace

int kinofiles_get_playlists(const char *userId, int profileId, const char *type) {
    (void)userId;  // the playlists are the same for every user and profile
    (void)profileId;
    kinofiles_getter_begin();
    return kinofiles_playlists_fetch(type);
}

int kinofiles_playlist_count(void) {
    return kv_count(g_sf.plays, g_sf.n_plays);
}

const char *kinofiles_playlist_key(int i) {
    const kinofiles_playlist *p = playlist(i);
    return p ? p->key : nullptr;
}

const char *kinofiles_playlist_value(int i) {
    const kinofiles_playlist *p = playlist(i);
    return p ? p->value : nullptr;
}

long long kinofiles_playlist_id(int i) {
    const kinofiles_playlist *p = playlist(i);
    return p ? p->id : -1;
}

const char *kinofiles_playlist_name(int i) {
    const kinofiles_playlist *p = playlist(i);
    return p ? p->name : nullptr;
}

const char *kinofiles_playlist_logo(int i) {
    const kinofiles_playlist *p = playlist(i);
    return p ? p->logo : nullptr;
}

const char *kinofiles_playlist_origin(int i) {
    const kinofiles_playlist *p = playlist(i);
    return p ? p->origin : nullptr;
}

int kinofiles_playlist_imdb_count(int i) {
    const kinofiles_playlist *p = playlist(i);
    return p ? kv_count(p, p->n_imdb) : 0;
}

const char *kinofiles_playlist_imdb(int i, int k) {
    const kinofiles_playlist *p = playlist(i);
    return p && k >= 0 && static_cast<size_t>(k) < p->n_imdb ? p->imdb[k] : nullptr;
}

const char *kinofiles_playlist_imdbids(int i) {
    return kinofiles_playlists_join(i);
}

// ---- watch progress ----------------------------------------------------------

namespace {

const kinofiles_progress *progress(int i) {
    return kv_record(g_sf.progs, g_sf.n_progs, i);
}

}  // namespace

int kinofiles_get_progress(const char *userId, int profileId, const char *imdbId) {
    kinofiles_getter_begin();
    return kinofiles_progress_fetch(userId, profileId, imdbId);
}

int kinofiles_progress_count(void) {
    return kv_count(g_sf.progs, g_sf.n_progs);
}

double kinofiles_progress_value(int i) {
    const kinofiles_progress *p = progress(i);
    return p ? p->value : 0.0;
}

int kinofiles_progress_season(int i) {
    const kinofiles_progress *p = progress(i);
    return p ? p->season : 0;
}

int kinofiles_progress_episode(int i) {
    const kinofiles_progress *p = progress(i);
    return p ? p->episode : 0;
}

long long kinofiles_progress_size(int i) {
    const kinofiles_progress *p = progress(i);
    return p ? p->size : 0;
}

const char *kinofiles_progress_key(int i) {
    const kinofiles_progress *p = progress(i);
    return p ? p->key : nullptr;
}

const char *kinofiles_progress_updated(int i) {
    const kinofiles_progress *p = progress(i);
    return p ? p->updated : nullptr;
}

// ---- external subtitles ------------------------------------------------------

namespace {

const kinofiles_sub *sub(int i) {
    return kv_record(g_sf.subs, g_sf.n_subs, i);
}

}  // namespace

int kinofiles_get_external_subtitles(const char *imdb_id, int season, int episode) {
    kinofiles_getter_begin();
    return kinofiles_subs_fetch(imdb_id, season, episode);
}

int kinofiles_sub_count(void) {
    return kv_count(g_sf.subs, g_sf.n_subs);
}

const char *kinofiles_sub_key(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->key : nullptr;
}

const char *kinofiles_sub_label(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->label : nullptr;
}

const char *kinofiles_sub_uri(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->uri : nullptr;
}

const char *kinofiles_sub_filename(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->filename : nullptr;
}

int kinofiles_sub_enabled(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->enabled : 0;
}

long long kinofiles_sub_id(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->id : 0;
}

int kinofiles_sub_is_child(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->is_child : 0;
}

long long kinofiles_sub_parent_id(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->parent_id : 0;
}

const char *kinofiles_sub_updated(int i) {
    const kinofiles_sub *s = sub(i);
    return s ? s->updated : nullptr;
}

// ---- playback session index --------------------------------------------------

namespace {

const kinofiles_sessionix *sessionix(int i) {
    return kv_record(g_sf.sessix, g_sf.n_sessix, i);
}

}  // namespace

int kinofiles_get_session_index(const char *userId) {
    kinofiles_getter_begin();
    return kinofiles_sessionix_fetch(userId);
}

int kinofiles_sessionix_count(void) {
    return kv_count(g_sf.sessix, g_sf.n_sessix);
}

const char *kinofiles_sessionix_key(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->key : nullptr;
}

const char *kinofiles_sessionix_user(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->user : nullptr;
}

int kinofiles_sessionix_profile(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->profile : 0;
}

const char *kinofiles_sessionix_imdb(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->imdb : nullptr;
}

int kinofiles_sessionix_season(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->season : 0;
}

int kinofiles_sessionix_episode(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->episode : 0;
}

long long kinofiles_sessionix_size(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->size : 0;
}

const char *kinofiles_sessionix_sessionkey(int i) {
    const kinofiles_sessionix *s = sessionix(i);
    return s ? s->sessionkey : nullptr;
}

// ---- storage accounts --------------------------------------------------------

namespace {

const kinofiles_storage *storage(int i) {
    return kv_record(g_sf.stores, g_sf.n_stores, i);
}

}  // namespace

int kinofiles_get_storages(void) {
    kinofiles_getter_begin();
    return kinofiles_storages_fetch();
}

int kinofiles_storage_count(void) {
    return kv_count(g_sf.stores, g_sf.n_stores);
}

const char *kinofiles_storage_email(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->email : nullptr;
}

const char *kinofiles_storage_name(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->name : nullptr;
}

const char *kinofiles_storage_id(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->id : nullptr;
}

const char *kinofiles_storage_state(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->state : nullptr;
}

const char *kinofiles_storage_type(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->type : nullptr;
}

int kinofiles_storage_files_count(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->files_count : 0;
}

long long kinofiles_storage_total(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->total : 0;
}

long long kinofiles_storage_used(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->used : 0;
}

long long kinofiles_storage_remaining(int i) {
    const kinofiles_storage *s = storage(i);
    return s ? s->remaining : 0;
}

// ---- playback sessions -------------------------------------------------------

int kinofiles_get_playback_sessions(const char *ids) {
    return kinofiles_sessions_get(ids);
}

int kinofiles_session_count(void) {
    if (!g_sf.sess_valid) return 0;
    return g_sf.n_sess > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(g_sf.n_sess);
}

const char *kinofiles_session_id(int i) {
    const kinofiles_session *s = kinofiles_session_at(i);
    return s ? s->id : nullptr;
}

const char *kinofiles_session_created(int i) {
    const kinofiles_session *s = kinofiles_session_at(i);
    return s ? s->created : nullptr;
}

const char *kinofiles_session_value(int i) {
    const kinofiles_session *s = kinofiles_session_at(i);
    return s ? s->value : nullptr;
}

int kinofiles_session_bit(int i, int k) {
    return kinofiles_session_bit_at(i, k);
}

// ---- writes ------------------------------------------------------------------

// Every write tests the arming switch first, then its arguments, then the
// transport, and sends nothing until all of its request is built.

namespace {

constexpr char kNoTransport[] = "no transport installed";
constexpr char kOom[] = "oom";
constexpr char kOomBody[] = "oom: serializing request";

// Sets the refusal message of a write when writes are disarmed.
bool refused(const char *message) {
    if (g_sf.writes_armed) return false;
    kinofiles_set_err("%s", message);
    return true;
}

int no_transport() {
    kinofiles_set_err("%s", kNoTransport);
    return KINOFILES_ERR_NO_IO;
}

int out_of_memory(const char *message) {
    kinofiles_set_err("%s", message);
    return KINOFILES_ERR_OOM;
}

// Posts a built write and maps its status; the answer's body is not read.
int post_write(const char *url, const char *body, size_t body_len, const char *content_type) {
    const kinofiles_call call{url, true, body, body_len, content_type};
    kinofiles_reply reply;
    if (const int rc = kinofiles_send(&call, &reply)) return rc;
    if (reply.code < 200 || reply.code > 299) {
        kinofiles_set_err("HTTP %ld", reply.code);
        return KINOFILES_ERR_HTTP;
    }
    g_sf.err[0] = '\0';
    return KINOFILES_OK;
}

bool given(const char *s) {
    return s && s[0];
}

// The download request: the members present, in this order, each a copied
// string. NULL when any of it cannot be built (a member lost for want of
// memory would ask for another download) or a text is not valid UTF-8.
char *magnet_body(yyjson_mut_doc *doc, const char *const (&values)[6], size_t *len) {
    static constexpr const char *kMembers[6] = {"userId",       "magnet",    "storageId",
                                                "downloaderId", "extension", "tkey"};
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    if (!root) return nullptr;
    yyjson_mut_doc_set_root(doc, root);
    for (size_t i = 0; i < 6; i++) {
        if (!values[i]) continue;
        if (!yyjson_mut_obj_add_strcpy(doc, root, kMembers[i], values[i])) return nullptr;
    }
    return yyjson_mut_write_opts(doc, 0, nullptr, len, nullptr);
}

}  // namespace

int kinofiles_arm_writes(int arm) {
    if (arm != 0 && arm != 1) {
        kinofiles_set_err("arm must be 0 or 1");
        return KINOFILES_ERR_INVALID_ARG;
    }
    g_sf.writes_armed = arm;
    kinofiles_set_err(
        "%s", arm ? "writes ARMED \xE2\x80\x94 production mutations possible" : "writes disarmed");
    return KINOFILES_OK;
}

int kinofiles_writes_armed(void) {
    return g_sf.writes_armed;
}

int kinofiles_save_progress(const char *userId, int profileId, const char *imdbId, int season,
                            int episode, long long size, double position_s, double duration_s) {
    if (refused("NOT_ARMED: save_progress mutates a real user's watch position "
                "(kinofiles_arm_writes(1) to enable)"))
        return KINOFILES_ERR_NOT_ARMED;
    if (!given(userId) || !given(imdbId)) {
        kinofiles_set_err("userId and imdbId required");
        return KINOFILES_ERR_INVALID_ARG;
    }
    // "Not at least 0" rather than "below 0", so that a NaN position is refused
    // instead of being written as the value "nan"; two infinities have no
    // fraction either.
    if (!(position_s >= 0) || !(duration_s > 0) || (isinf(position_s) && isinf(duration_s))) {
        kinofiles_set_err("duration must be > 0, position >= 0");
        return KINOFILES_ERR_INVALID_ARG;
    }
    // A cut key would name another row: refuse it whole.
    char key[256];
    const int n = snprintf(key, sizeof key, "ORB_Position_%s_%d_%s_%d_%d_%lld", userId, profileId,
                           imdbId, season, episode, size);
    if (n < 0 || static_cast<size_t>(n) >= sizeof key) {
        kinofiles_set_err("watch-position key longer than %zu characters", sizeof key - 1);
        return KINOFILES_ERR_INVALID_ARG;
    }
    if (!g_sf.have_http) return no_transport();

    double fraction = position_s / duration_s;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    char value[64];  // "%.17g" of a fraction takes at most 24 characters
    if (snprintf(value, sizeof value, "%.17g", fraction) < 0) return out_of_memory(kOom);

    kinofiles_heap<char> enc_key(kinofiles_url_encode(key));
    kinofiles_heap<char> enc_value(kinofiles_url_encode(value));
    if (!enc_key || !enc_value) return out_of_memory(kOom);
    kinofiles_heap<char> url(kinofiles_url("%s/api/KeyValue?key=%s&value=%s", g_sf.host,
                                           enc_key.get(), enc_value.get()));
    if (!url) return out_of_memory(kOom);
    return post_write(url.get(), "", 0, "text/plain");
}

int kinofiles_update_playback_session(const char *key, const char *base64, const char *position,
                                      const char *duration) {
    if (refused("NOT_ARMED: update_playback_session overwrites a real session row "
                "(kinofiles_arm_writes(1) to enable)"))
        return KINOFILES_ERR_NOT_ARMED;
    if (!given(key) || !given(base64)) {
        kinofiles_set_err("key and base64 required");
        return KINOFILES_ERR_INVALID_ARG;
    }
    if (!g_sf.have_http) return no_transport();

    kinofiles_heap<char> enc_key(kinofiles_url_encode(key));
    if (!enc_key) return out_of_memory(kOom);
    kinofiles_heap<char> url;
    if (given(position) && given(duration)) {
        // Both or neither: an update that silently lost them would reset the
        // row's position, so running out of memory here fails the call.
        kinofiles_heap<char> enc_pos(kinofiles_url_encode(position));
        kinofiles_heap<char> enc_dur(kinofiles_url_encode(duration));
        if (!enc_pos || !enc_dur) return out_of_memory(kOom);
        url.reset(kinofiles_url("%s/api/AAA/UpdatePlaybackSession?key=%s&position=%s&duration=%s",
                                g_sf.host, enc_key.get(), enc_pos.get(), enc_dur.get()));
    } else {
        url.reset(
            kinofiles_url("%s/api/AAA/UpdatePlaybackSession?key=%s", g_sf.host, enc_key.get()));
    }
    if (!url) return out_of_memory(kOom);
    return post_write(url.get(), base64, strlen(base64), "text/plain");
}

int kinofiles_download_magnet(const char *userId, const char *magnet, const char *storageId,
                              const char *downloaderId, const char *extension, const char *tkey) {
    if (refused("NOT_ARMED: download_magnet queues a real download "
                "(kinofiles_arm_writes(1) to enable)"))
        return KINOFILES_ERR_NOT_ARMED;
    if (!given(userId) || (!given(magnet) && !given(tkey))) {
        kinofiles_set_err("userId and (magnet or tkey) required");
        return KINOFILES_ERR_INVALID_ARG;
    }
    if (!g_sf.have_http) return no_transport();

    kinofiles_mut_doc_ptr doc(yyjson_mut_doc_new(nullptr));
    if (!doc) return out_of_memory(kOom);
    const char *const values[6] = {userId, magnet, storageId, downloaderId, extension, tkey};
    size_t len = 0;
    kinofiles_heap<char> body(magnet_body(doc.get(), values, &len));
    doc.reset();
    if (!body) return out_of_memory(kOomBody);
    kinofiles_heap<char> url(kinofiles_url("%s/api/AAA/DownloadMagnet", g_sf.host));
    if (!url) return out_of_memory(kOom);
    return post_write(url.get(), body.get(), len, "application/json");
}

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
