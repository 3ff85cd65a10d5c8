// Figures of the outbox: writes stored per second (each one synced, as a
// host's call waits for), the size of the database after 10 000 writes of
// one key and of 10 000 keys, and, given the address of a back end (the
// substitute one on the loopback), how fast a flush sends and how fast
// writes go out at once.
//
//   kinofiles_bench_outbox [DIR] [BASE_URL]
// DIR holds the scratch databases (default: the current directory): the
// figures are those of its file system. BASE_URL needs the libcurl transport.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "kinofiles.h"
#include "kinofiles_outbox.h"

namespace {

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long long file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void fresh(const std::string &path) {
    kinofiles_outbox_close();
    for (const char *suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    if (kinofiles_outbox_open(path.c_str()) != 0) {
        fprintf(stderr, "open %s: %s\n", path.c_str(), kinofiles_outbox_last_error());
        exit(1);
    }
}

// n writes; keys: how many distinct keys they cycle through.
double store(int n, int keys) {
    const double t0 = now_s();
    for (int i = 0; i < n; i++) {
        const int rc = kinofiles_outbox_save_progress("u1001", 0, "tt0944947", 1, i % keys,
                                                      2012958720, i, 3600);
        if (rc != KINOFILES_OUTBOX_QUEUED && rc != KINOFILES_OK) {
            fprintf(stderr, "write %d: %d %s\n", i, rc, kinofiles_outbox_last_error());
            exit(1);
        }
    }
    return n / (now_s() - t0);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const char *base = argc > 2 ? argv[2] : nullptr;
    const std::string path = dir + "/bench-outbox.db";
    kinofiles_arm_writes(1);
    kinofiles_outbox_set_offline(1);

    printf("outbox figures in %s (SQLite %s, WAL, synchronous=FULL)\n", dir.c_str(),
           sqlite3_libversion());
    fresh(path);
    printf("stored, distinct keys:  %8.0f writes/s\n", store(2000, 1 << 30));
    fresh(path);
    printf("stored, one key:        %8.0f writes/s\n", store(2000, 1));

    for (const int keys : {1, 10000}) {
        fresh(path);
        store(10000, keys);
        kinofiles_outbox_close();  // the last close folds the journal into the file
        printf("10 000 writes of %5d key(s): %8lld bytes\n", keys, file_size(path));
    }

    if (base) {
        if (kinofiles_use_curl() != 0) {
            fprintf(stderr, "%s\n", kinofiles_last_error());
            return 1;
        }
        kinofiles_set_host(base);
        fresh(path);
        store(2000, 1 << 30);
        kinofiles_outbox_set_offline(0);
        const double t0 = now_s();
        const int sent = kinofiles_outbox_flush(0);
        const double dt = now_s() - t0;
        if (sent != 2000) {
            fprintf(stderr, "flush sent %d: %s\n", sent, kinofiles_outbox_last_error());
            return 1;
        }
        printf("flush to %s: %8.0f writes/s\n", base, sent / dt);
        printf("sent at once to %s: %8.0f writes/s\n", base, store(1000, 1 << 30));
    }
    kinofiles_outbox_close();
    for (const char *suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    kinofiles_shutdown();
    return 0;
}
