// The state record, the message, the installed transport and the base URL
// (with their exports), the fill and release of a cache head, text copies,
// percent-encoding, the conversions of JSON values and the stable hash (with
// its export).
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kinofiles_internal.h"

kinofiles_state g_sf;

namespace {

constexpr char kDefaultBaseUrl[] = KINOFILES_DEFAULT_BASE_URL;
static_assert(sizeof(kDefaultBaseUrl) <= sizeof(g_sf.host), "default base URL too long");

// UTF-8 to UTF-16 as the hash reads it, one unit at a time: lead bytes decide
// the length, continuation bytes must be 10xxxxxx, and nothing else is checked
// (overlong forms and encoded surrogates pass; code points up to 0x1FFFFF
// give pairs). Nothing is allocated, so the hash never runs out of memory.
struct Utf16Reader {
    const unsigned char *b;
    size_t len;
    size_t i = 0;
    uint16_t low = 0;  // the second unit of a pair, still to come
    bool has_low = false;

    Utf16Reader(const char *s, size_t n) : b(reinterpret_cast<const unsigned char *>(s)), len(n) {}

    // 1 with the next unit in *u, 0 at the end, -1 for bytes that are not UTF-8.
    int next(uint16_t *u) {
        if (has_low) {
            has_low = false;
            *u = low;
            return 1;
        }
        if (i >= len) return 0;
        const unsigned char lead = b[i];
        uint32_t cp;
        size_t more;
        if (lead < 0x80) {
            *u = lead;
            i++;
            return 1;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            cp = lead & 0x1F;
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            more = 2;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            cp = lead & 0x07;
            more = 3;
        } else {
            return -1;
        }
        if (more >= len - i) return -1;
        for (size_t k = 1; k <= more; k++) {
            const unsigned char c = b[i + k];
            if (c < 0x80 || c > 0xBF) return -1;
            cp = (cp << 6) | (c & 0x3F);
        }
        i += more + 1;
        if (cp <= 0xFFFF) {
            *u = static_cast<uint16_t>(cp);
        } else {
            *u = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
            low = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
            has_low = true;
        }
        return 1;
    }
};

}  // namespace

// ---- frame ------------------------------------------------------------------

namespace {

void set_err_v(const char *fmt, va_list ap) {
    if (vsnprintf(g_sf.err, sizeof g_sf.err, fmt, ap) < 0) g_sf.err[0] = '\0';
}

}  // namespace

void kinofiles_set_err(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    set_err_v(fmt, ap);
    va_end(ap);
}

int kinofiles_fail(int rc, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    set_err_v(fmt, ap);
    va_end(ap);
    return rc;
}

int kinofiles_oom(const char *what) {
    return what ? kinofiles_fail(KINOFILES_ERR_OOM, "oom: %s", what)
                : kinofiles_fail(KINOFILES_ERR_OOM, "oom");
}

void ensure_defaults(void) {
    if (g_sf.host[0] == '\0') memcpy(g_sf.host, kDefaultBaseUrl, sizeof kDefaultBaseUrl);
}

int kinofiles_need_transport(const char *message) {
    if (g_sf.have_http) return KINOFILES_OK;
    return kinofiles_fail(KINOFILES_ERR_NO_IO, "%s", message);
}

void kinofiles_install_transport(const quorvel_http *h) {
    ensure_defaults();
    g_sf.http = h;
    g_sf.have_http = 1;
    g_sf.err[0] = '\0';
}

int kinofiles_reentered(void) {
    return kinofiles_fail(KINOFILES_ERR_TRANSPORT,
                          "transport: the library was shut down or re-entered during the request");
}

// ---- the cache rule ---------------------------------------------------------

void kinofiles_cache_filled(kinofiles_cache_head *h, int default_ttl) {
    h->changes++;
    h->valid = 1;
    if (h->ttl <= 0) h->ttl = default_ttl;
    h->at = time(nullptr);
}

void kinofiles_cache_release(kinofiles_cache_head *h) {
    h->changes++;
    yyjson_doc_free(h->doc);
    h->doc = nullptr;
    h->valid = 0;
}

// ---- text -------------------------------------------------------------------

// The copies are the transport library's: one rule for both libraries.
char *kinofiles_strdup(const char *s) {
    return quorvel_strdup(s);
}

char *kinofiles_strndup(const char *s, size_t n) {
    return quorvel_strndup(s, n);
}

char *kinofiles_url_encode(const char *s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!s) s = "";
    const size_t len = strlen(s);
    if (len > (SIZE_MAX - 1) / 3) return nullptr;
    char *out = static_cast<char *>(malloc(len * 3 + 1));
    if (!out) return nullptr;
    char *o = out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        const unsigned char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            *o++ = static_cast<char>(c);
        } else {
            *o++ = '%';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 0x0F];
        }
    }
    *o = '\0';
    return out;
}

// ---- JSON member readers ----------------------------------------------------

// ---- JSON values ------------------------------------------------------------

int kinofiles_val_int(yyjson_val *v, int *out) {
    *out = 0;
    switch (yyjson_get_subtype(v) | yyjson_get_type(v)) {
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_UINT: {
            const uint64_t u = yyjson_get_uint(v);
            *out = u > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
            return 1;
        }
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_SINT:
            *out = static_cast<int>(static_cast<uint32_t>(yyjson_get_sint(v)));
            return 1;
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_REAL: {
            const double d = yyjson_get_real(v);
            if (d >= 2.1e9) {
                *out = INT_MAX;
            } else if (d <= -2.1e9) {
                *out = INT_MIN;
            } else if (!isnan(d)) {
                *out = static_cast<int>(d);
            }
            return 1;
        }
        default:
            return 0;
    }
}

int kinofiles_val_ll(yyjson_val *v, long long *out) {
    *out = 0;
    switch (yyjson_get_subtype(v) | yyjson_get_type(v)) {
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_UINT:
            *out = static_cast<long long>(yyjson_get_uint(v));
            return 1;
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_SINT:
            *out = yyjson_get_sint(v);
            return 1;
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_REAL: {
            const double d = yyjson_get_real(v);
            if (d >= 9e18) {
                *out = LLONG_MAX;
            } else if (d <= -9e18) {
                *out = LLONG_MIN;
            } else if (!isnan(d)) {
                *out = static_cast<long long>(d);
            }
            return 1;
        }
        default:
            return 0;
    }
}

// ---- stable hash ------------------------------------------------------------

long long kinofiles_stable_hash_bytes(const char *utf8, size_t len) {
    if (!utf8) return 0;
    // Bytes that are not UTF-8 anywhere give 0, even behind a NUL unit.
    {
        Utf16Reader check(utf8, len);
        uint16_t u;
        int r;
        while ((r = check.next(&u)) == 1) {
        }
        if (r < 0) return 0;
    }

    uint32_t combined = 371857150u;  // what the walk below gives for no units
    if (len != 0) {
        uint32_t h1 = 5381, h2 = 5381;
        Utf16Reader units(utf8, len);
        uint16_t u;
        // Units are taken in pairs: the first of each pair goes into h1, the
        // second into h2; a NUL unit ends the walk.
        while (units.next(&u) == 1 && u != 0) {
            h1 = (h1 * 33u) ^ u;
            if (units.next(&u) != 1 || u == 0) break;
            h2 = (h2 * 33u) ^ u;
        }
        combined = h1 + h2 * 1566083941u;
    }
    const int32_t r = static_cast<int32_t>(combined);
    if (r == INT32_MIN) return 0;
    return r < 0 ? -static_cast<long long>(r) : r;
}

long long kinofiles_stable_hash(const char *utf8) {
    return utf8 ? kinofiles_stable_hash_bytes(utf8, strlen(utf8)) : 0;
}

// ---- configuration ----------------------------------------------------------

const char *kinofiles_version(void) {
    return KINOFILES_VERSION_STRING;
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
    if (!h)
        return kinofiles_fail(
            KINOFILES_ERR_TRANSPORT,
            "io carries no fleet transport (need quorvel_http: use kinofiles_use_curl / "
            "kinofiles_use_fake, or an io built with quorvel_io_over_http)");
    kinofiles_install_transport(h);
    return KINOFILES_OK;
}

int kinofiles_use_curl(void) {
    ensure_defaults();
    const quorvel_http *h = quorvel_http_curl();
    if (!h) h = quorvel_http_winhttp();
    if (!h)
        return kinofiles_fail(KINOFILES_ERR_TRANSPORT, "no real transport available in this build");
    kinofiles_install_transport(h);
    return KINOFILES_OK;
}

const char *kinofiles_last_error(void) {
    return g_sf.err[0] ? g_sf.err : "";
}

long kinofiles_last_http_code(void) {
    return g_sf.http_code;
}

void kinofiles_shutdown(void) {
    kinofiles_cache_clear();
    g_sf.have_http = 0;
    g_sf.http = nullptr;
    g_sf.http_code = 0;
    g_sf.writes_armed = 0;
    g_sf.err[0] = '\0';
}
