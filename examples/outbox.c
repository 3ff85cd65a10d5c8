/* outbox: keeps watch positions while the device is offline (libkinofiles-outbox).
 *
 *   outbox DATABASE
 * Stores two positions of one episode and one of another while offline and prints what waits:
 * one write per episode, the later position of the first. */
#include <stdio.h>

#include "kinofiles.h"
#include "kinofiles_outbox.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: outbox DATABASE\n");
        return 64;
    }
    if (kinofiles_outbox_open(argv[1]) != 0) {
        fprintf(stderr, "outbox: %s\n", kinofiles_outbox_last_error());
        return 1;
    }
    kinofiles_arm_writes(1);
    kinofiles_outbox_set_offline(1);
    const double positions[][2] = {{1, 600}, {1, 1200}, {2, 300}};
    for (size_t i = 0; i < sizeof positions / sizeof positions[0]; i++) {
        const int rc = kinofiles_outbox_save_progress("u1", 0, "tt0944947", 1, (int)positions[i][0],
                                                      777, positions[i][1], 3600);
        if (rc != KINOFILES_OUTBOX_QUEUED) {
            fprintf(stderr, "outbox: %d %s\n", rc, kinofiles_outbox_last_error());
            return 1;
        }
    }
    const int n = kinofiles_outbox_list(KINOFILES_OUTBOX_WAITING);
    printf("%d write(s) waiting\n", n);
    for (int i = 0; i < n; i++) {
        const kinofiles_outbox_entry *e = kinofiles_outbox_entry_at(i);
        printf("%s %.0f/%.0f s\n", e->key, e->position_s, e->duration_s);
    }
    kinofiles_outbox_close();
    kinofiles_shutdown();
    return n == 2 ? 0 : 1;
}
