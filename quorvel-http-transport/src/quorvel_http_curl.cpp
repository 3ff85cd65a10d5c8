// No libcurl-based transport is built into this library: hosts supply their
// own transport and wrap it with quorvel_io_over_http.

#include "quorvel-http-exports.h"

extern "C" const quorvel_http *quorvel_http_curl(void) {
    return nullptr;
}
