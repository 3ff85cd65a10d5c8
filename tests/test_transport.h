// What the suites share besides the fixture corpus: the in-memory transport
// (tests/support/memory_transport.h) under the names the suites use, and the
// return of the library to its state at load.
#ifndef KINOFILES_TEST_TRANSPORT_H
#define KINOFILES_TEST_TRANSPORT_H

#include <string.h>

#include "kinofiles.h"
#include "kinofiles_fake.h"
#include "kinofiles_files.h"
#include "kinofiles_http.h"
#include "kinofiles_kv.h"
#include "kinofiles_playlists.h"
#include "kinofiles_sessions.h"
#include "kinofiles_storages.h"
#include "support/memory_transport.h"

namespace kftest {

using kfsupport::Reply;
using kfsupport::Sent;
using TestTransport = kfsupport::MemoryTransport;

// Returns the library to its state at load: tables freed, no transport, the
// base URL and times-to-live back to zero.
inline void reset_library() {
    kinofiles_shutdown();
    memset(&g_sf, 0, sizeof g_sf);
}

}  // namespace kftest

#endif  // KINOFILES_TEST_TRANSPORT_H
