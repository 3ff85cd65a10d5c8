#!/usr/bin/env bash
# A short tour of the kinofiles program on the bundled offline corpus.
#
#   scripts/demo.sh PATH/TO/kinofiles
# KINOFILES_EMULATOR, when set, is the command that runs the program (the emulator of a cross
# build, e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu").
set -euo pipefail
prog=${1:?usage: demo.sh PATH/TO/kinofiles}
read -r -a emulator <<<"${KINOFILES_EMULATOR:-}"
kinofiles() { "${emulator[@]}" "$prog" "$@"; }

step() {
    echo
    echo "==> $1"
    shift
    echo "\$ kinofiles $*"
    kinofiles "$@"
}

kinofiles version
step "Files of a series episode: Game of Thrones, season 1 episode 1" \
    files tt0944947 --season 1 --episode 1
step "A movie with several versions: Avengers: Endgame, from 2160p remux to a file not probed yet" \
    files tt4154796
step "A playlist: the movie playlists, JSON rows and a plain list of ids" \
    playlists Movies
step "The subtitles of an episode, with the subtitle each one was derived from" \
    subs tt0944947 --season 1 --episode 1
