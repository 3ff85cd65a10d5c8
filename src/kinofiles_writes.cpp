// The three writes: a watch position, a playback-session update and a
// magnet download. Every write tests the arming switch first, then its
// arguments, then the transport, and sends nothing until all of its request
// is built.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kinofiles_http.h"
#include "kinofiles_progress_rule.h"

namespace {

constexpr char kNoTransport[] = "no transport installed";

// Sets the refusal message of a write when writes are disarmed.
bool refused(const char *message) {
    if (g_sf.writes_armed) return false;
    kinofiles_set_err("%s", message);
    return true;
}

// Posts a built write and maps its status; the answer's body is not read.
int post_write(const char *url, const char *body, size_t body_len, const char *content_type) {
    const kinofiles_call call{url, true, body, body_len, content_type};
    kinofiles_reply reply;
    if (const int rc = kinofiles_send(&call, &reply)) return rc;
    if (reply.code < 200 || reply.code > 299)
        return kinofiles_fail(KINOFILES_ERR_HTTP, "HTTP %ld", reply.code);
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
    if (arm != 0 && arm != 1)
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "arm must be 0 or 1");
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
    char key[KINOFILES_PROGRESS_KEY_CAP];
    const char *why = nullptr;
    if (kinofiles_progress_rule(userId, profileId, imdbId, season, episode, size, position_s,
                                duration_s, key, &why))
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "%s", why);
    if (const int rc = kinofiles_need_transport(kNoTransport)) return rc;

    double fraction = position_s / duration_s;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    char value[64];  // "%.17g" of a fraction takes at most 24 characters
    if (kinofiles_write_number(fraction, value, sizeof value) < 0) return kinofiles_oom(nullptr);

    kinofiles_heap<char> enc_key(kinofiles_url_encode(key));
    kinofiles_heap<char> enc_value(kinofiles_url_encode(value));
    if (!enc_key || !enc_value) return kinofiles_oom(nullptr);
    kinofiles_heap<char> url(kinofiles_url("%s/api/KeyValue?key=%s&value=%s", g_sf.host,
                                           enc_key.get(), enc_value.get()));
    if (!url) return kinofiles_oom(nullptr);
    return post_write(url.get(), "", 0, "text/plain");
}

int kinofiles_update_playback_session(const char *key, const char *base64, const char *position,
                                      const char *duration) {
    if (refused("NOT_ARMED: update_playback_session overwrites a real session row "
                "(kinofiles_arm_writes(1) to enable)"))
        return KINOFILES_ERR_NOT_ARMED;
    if (!given(key) || !given(base64))
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "key and base64 required");
    if (const int rc = kinofiles_need_transport(kNoTransport)) return rc;

    kinofiles_heap<char> enc_key(kinofiles_url_encode(key));
    if (!enc_key) return kinofiles_oom(nullptr);
    kinofiles_heap<char> url;
    if (given(position) && given(duration)) {
        // Both or neither: an update that silently lost them would reset the
        // row's position, so running out of memory here fails the call.
        kinofiles_heap<char> enc_pos(kinofiles_url_encode(position));
        kinofiles_heap<char> enc_dur(kinofiles_url_encode(duration));
        if (!enc_pos || !enc_dur) return kinofiles_oom(nullptr);
        url.reset(kinofiles_url("%s/api/AAA/UpdatePlaybackSession?key=%s&position=%s&duration=%s",
                                g_sf.host, enc_key.get(), enc_pos.get(), enc_dur.get()));
    } else {
        url.reset(
            kinofiles_url("%s/api/AAA/UpdatePlaybackSession?key=%s", g_sf.host, enc_key.get()));
    }
    if (!url) return kinofiles_oom(nullptr);
    return post_write(url.get(), base64, strlen(base64), "text/plain");
}

int kinofiles_download_magnet(const char *userId, const char *magnet, const char *storageId,
                              const char *downloaderId, const char *extension, const char *tkey) {
    if (refused("NOT_ARMED: download_magnet queues a real download "
                "(kinofiles_arm_writes(1) to enable)"))
        return KINOFILES_ERR_NOT_ARMED;
    if (!given(userId) || (!given(magnet) && !given(tkey)))
        return kinofiles_fail(KINOFILES_ERR_INVALID_ARG, "userId and (magnet or tkey) required");
    if (const int rc = kinofiles_need_transport(kNoTransport)) return rc;

    kinofiles_mut_doc_ptr doc(yyjson_mut_doc_new(nullptr));
    if (!doc) return kinofiles_oom(nullptr);
    const char *const values[6] = {userId, magnet, storageId, downloaderId, extension, tkey};
    size_t len = 0;
    kinofiles_heap<char> body(magnet_body(doc.get(), values, &len));
    doc.reset();
    if (!body) return kinofiles_oom("serializing request");
    kinofiles_heap<char> url(kinofiles_url("%s/api/AAA/DownloadMagnet", g_sf.host));
    if (!url) return kinofiles_oom(nullptr);
    return post_write(url.get(), body.get(), len, "application/json");
}
