#!/usr/bin/env bash
# Runs the kinofiles program on the bundled corpus and checks its exit status and the key lines
# of what it prints.
#
#   tools/tests/cli_test.sh PROGRAM CASE
# KINOFILES_SOURCE_DIR names the source tree, KINOFILES_BUILD_DIR the build tree (for the
# install case); KINOFILES_EMULATOR, when set, is the command that runs the program (the
# emulator of a cross build, e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu").
set -uo pipefail
prog=${1:?usage: cli_test.sh PROGRAM CASE}
read -r -a emulator <<<"${KINOFILES_EMULATOR:-}"
case_name=${2:?usage: cli_test.sh PROGRAM CASE}
src=${KINOFILES_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/out" "$scratch/err"

failures=0
checks=0
out=""
err=""
status=0

# kinofiles ARGS...: the program, under the emulator when there is one.
kinofiles() { "${emulator[@]}" "$prog" "$@"; }

# run ARGS...: runs the program; its output, errors and status are kept for the checks.
run() {
    last_cmd="kinofiles $*"
    kinofiles "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}

fail() {
    failures=$((failures + 1))
    echo "FAIL: $last_cmd: $*"
    echo "  status: $status"
    echo "  stdout: $(head -c 3000 "$scratch/out")"
    echo "  stderr: $(head -c 2000 "$scratch/err")"
}

expect_status() {
    checks=$((checks + 1))
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}
# expect_out TEXT...: each text is part of some line of standard output.
expect_out() {
    local t
    for t in "$@"; do
        checks=$((checks + 1))
        grep -qF -- "$t" "$scratch/out" || fail "stdout lacks '$t'"
    done
}
# expect_line REGEX: some line of standard output matches the whole extended regex.
expect_line() {
    checks=$((checks + 1))
    grep -qE -- "^$1\$" "$scratch/out" || fail "no stdout line matches '$1'"
}
expect_no_out() {
    checks=$((checks + 1))
    grep -qF -- "$1" "$scratch/out" && fail "stdout holds '$1'"
}
# expect_err LINE: standard error holds exactly this line.
expect_err() {
    checks=$((checks + 1))
    grep -qxF -- "$1" "$scratch/err" || fail "stderr lacks the line '$1'"
}
expect_err_part() {
    checks=$((checks + 1))
    grep -qF -- "$1" "$scratch/err" || fail "stderr lacks '$1'"
}
expect_quiet_stdout() {
    checks=$((checks + 1))
    [ ! -s "$scratch/out" ] || fail "stdout is not empty"
}
# the number of lines of standard output that match an extended regex
count_lines() { grep -cE -- "$1" "$scratch/out"; }
expect_count() {
    checks=$((checks + 1))
    local n
    n=$(count_lines "$2")
    [ "$n" -eq "$1" ] || fail "$n stdout lines match '$2', expected $1"
}
# py CODE: runs python on the JSON of standard output (bound to d); the code asserts. The
# output must be UTF-8.
py_json() {
    checks=$((checks + 1))
    python3 -c "import json,sys
d = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))
$1" "$scratch/out" 2>"$scratch/py" || fail "JSON check failed: $(cat "$scratch/py")"
}

commands=(files keys playable playlists progress subs session-index sessions storages
          save-progress update-session magnet hash version help)

case_help() {
    run --help
    expect_status 0
    expect_out "usage: kinofiles [global options] COMMAND [ARGS]" "--corpus DIR" "--mode N" \
        "--json" "--arm-writes"
    local c
    for c in "${commands[@]}"; do expect_line "  $c +[a-z].*"; done
    for c in "${commands[@]}"; do
        run "$c" --help
        expect_status 0
        expect_out "usage: kinofiles [global options] $c"
        run help "$c"
        expect_status 0
        expect_out "usage: kinofiles [global options] $c"
    done
    run help
    expect_status 0
    expect_out "usage: kinofiles [global options] COMMAND [ARGS]"
    run files -h
    expect_status 0
    expect_out "-s, --season N" "-e, --episode N" "--entries"
    # What never works offline says so.
    run keys --help
    expect_out "The corpus backend answers it with HTTP 405"
    for c in save-progress update-session magnet; do
        run "$c" --help
        expect_out "has no write routes: offline an armed write always fails (status 1)."
    done
}

# row STATUS STDERR STDOUT ARGS...: one row of a table of command lines: the program run with
# ARGS exits with STATUS, and the first lines of its standard error and standard output are
# STDERR and STDOUT ("" for nothing). Every status seen is kept in $seen_statuses.
seen_statuses=" "
row() {
    local want_status=$1 want_err=$2 want_out=$3
    shift 3
    run "$@"
    seen_statuses+="$status "
    expect_status "$want_status"
    checks=$((checks + 2))
    local first_err first_out
    first_err=$(head -n 1 "$scratch/err")
    first_out=$(head -n 1 "$scratch/out")
    [ "$first_err" = "$want_err" ] || fail "first line of stderr is '$first_err', expected '$want_err'"
    [ "$first_out" = "$want_out" ] || fail "first line of stdout is '$first_out', expected '$want_out'"
}

# The exit statuses that 'kinofiles --help' documents, one a line.
help_statuses() {
    kinofiles --help | sed -n '/^Exit status/,/^$/ s/^  \([0-9][0-9]*\) .*/\1/p'
}

case_usage() {
    local k=kinofiles: use="usage: kinofiles [global options] COMMAND [ARGS]"
    local files_use="usage: kinofiles [global options] files IMDB_ID [--season N] [--episode N] [--entries] [--raw]"
    local one="tt0111161: 1 file" ep="tt0944947 S01E01: 2 files" version="kinofiles 1.0.0"
    local whole="must be a whole number from 0 to 2147483647"
    # Nothing to run, or no such command or option.
    row 64 "$use" "" 
    row 64 "$k unknown command 'frobnicate'" "" frobnicate
    row 64 "$k unknown command 'frobnicate'" "" help frobnicate
    row 64 "$k unknown option '--frob'" "" --frob
    row 64 "$k unknown option '--frob' for files" "" --frob files tt0111161
    row 64 "$k unknown option '--tkey' for files" "" files tt0944947 --tkey x
    row 64 "$k unknown option '--user' for playlists" "" playlists Movies --user u1001
    row 64 "$k files: missing argument" "" files
    row 64 "$k files: too many arguments" "" files tt0111161 tt0944947
    row 64 "$k storages: too many arguments" "" storages now
    # The parser's complaints in the program's own words.
    row 64 "$k --season needs a value (N)" "" files tt0944947 --season
    row 64 "$k --season given more than once" "" files tt0944947 -s 1 -s 2
    row 64 "$k --entries takes no value (got 'maybe')" "" files tt0111161 --entries=maybe
    # "--" ends the options: a command must stand before it.
    row 64 "$k no command before '--': every word after it is an argument (kinofiles files -- tt0944947)" \
        "" -- files tt0944947
    # Watch positions are saved per user: progress asks for one; the session index takes
    # the user as --user (or, the older spelling, as a word), but once.
    row 64 "$k progress needs --user USER: watch positions are saved per user" "" progress tt0944947
    row 64 "$k session-index: give the user once, as --user USER" "" session-index u1001 --user u1001
    # Numbers: whole, from 0, within range; the corpus backend's modes 0 to 6.
    row 64 "$k --season: $whole (got '-1')" "" files tt0944947 --season -1
    row 64 "$k --season: $whole (got 'one')" "" files tt0944947 --season one
    row 64 "$k --season: $whole (got '99999999999')" "" files tt0944947 --season 99999999999
    row 64 "$k --episode: $whole (got '-2')" "" files tt0944947 -s 1 --episode=-2
    row 64 "$k --episode: $whole (got '1.5')" "" subs tt0944947 -s 1 -e 1.5
    row 64 "$k --profile: $whole (got '-1')" "" progress tt0944947 -p -1
    row 64 "$k --size: must be a whole number from 0 to 9223372036854775807 (got '-5')" "" \
        save-progress u1 tt0944947 1 2 --size -5
    local m
    for m in 7 -1 x 1e0; do
        row 64 "$k --mode: must be a number from 0 to 6 (got '$m')" "" --mode "$m" files tt0111161
    done
    row 64 "$k --mode needs a value (N)" "" --mode
    row 64 "$k --corpus: needs a directory" "" --corpus "" files tt0111161
    row 64 "$k POSITION wants a number of seconds (got 'ten')" "" save-progress u1 tt0111161 ten 100
    # A usage error is found before the library is asked: no note of arming, no request.
    row 64 "$k DURATION wants a number of seconds (got '1e999')" "" \
        --arm-writes save-progress u1 tt0111161 10 1e999
    # Options that only go together, and transport settings that contradict each other.
    row 64 "$k --position requires --duration" "" update-session k MTEx --position 12.5
    row 64 "$k --duration requires --position" "" update-session k MTEx --duration=3600
    # The subtitles of a season are those of one episode: never a season alone.
    row 64 "$k --season requires --episode" "" subs tt0944947 --season 1
    row 64 "$k --episode requires --season" "" subs tt0944947 -e 1
    row 64 "$k --host applies to --network only: the offline corpus backend is in use" "" \
        --host http://127.0.0.1:9 files tt0111161
    row 64 "$k --retries applies to --network only: the offline corpus backend is in use" "" \
        --retries 2 files tt0111161
    row 64 "$k --retries: must be a whole number from 0 to 10 (got '11')" "" \
        --network --retries 11 files tt0111161
    row 64 "$k --corpus is a setting of the corpus backend, not of --network" "" \
        --network --corpus "$src/corpus" files tt0111161
    row 64 "$k --mode is a setting of the corpus backend, not of --network" "" \
        files tt0111161 --network --mode 2
    # The library would take a host without scheme for an https one: the program asks for it.
    row 64 "$k --host wants a URL that starts with http:// or https:// (got '127.0.0.1:39869')" "" \
        --network --host 127.0.0.1:39869 files tt0111161
    row 64 "$k --host wants a URL that starts with http:// or https:// (got 'ftp://h')" "" \
        --network --host ftp://h files tt0111161
    # --help and --version wherever they stand, even where the rest could not run.
    row 0 "" "$use" --help
    row 0 "" "$use" help
    row 0 "" "$files_use" files --help
    row 0 "" "$files_use" --help files
    row 0 "" "$files_use" files tt0111161 tt0944947 -h
    row 0 "" "$files_use" help files
    row 0 "" "usage: kinofiles [global options] update-session KEY BASE64 [--position P --duration D]" \
        update-session --position 1 --help
    row 0 "" "$version" --version
    row 0 "" "$version" files --version
    row 0 "" "$version" files tt0111161 --season 1 --version
    row 0 "" "$version" --version --mode 3
    row 0 "" "{" --json files --version
    row 0 "" "$version" version
    # Short options with their value attached, --option=value, and "--" before positionals.
    row 0 "" "$ep" files tt0944947 -s1 -e1
    row 0 "" "$ep" files tt0944947 --season=1 --episode=01
    row 0 "" "$ep" --mode=0 files -s 1 -e 1 -- tt0944947
    row 0 "" "$one" files tt0111161 --corpus="$src/corpus"

    # An answer that cannot be written out.
    last_cmd="kinofiles version >/dev/full"
    kinofiles version >/dev/full 2>"$scratch/err"
    status=$?
    seen_statuses+="$status "
    expect_status 74
    expect_err_part "kinofiles: cannot write the answer"

    # Every status seen here is one that --help documents.
    local code documented
    documented=" $(help_statuses | tr '\n' ' ')"
    for code in $seen_statuses; do
        checks=$((checks + 1))
        case "$documented" in *" $code "*) ;; *) fail "status $code is not in --help" ;; esac
    done
}

case_man() {
    # The man page's EXIT STATUS section lists the codes --help lists, and the page is
    # installed where man looks.
    local man="$src/doc/kinofiles.1" from_help from_man
    from_help=$(help_statuses | sort -n | tr '\n' ' ')
    from_man=$(sed -n '/^\.SH "*EXIT STATUS/,/^\.SH/ { /^\.TP/ { n; s/^\.B  *//; p } }' "$man" |
        sort -n | tr '\n' ' ')
    last_cmd="man page against --help"
    checks=$((checks + 3))
    [ -n "$from_help" ] && [ "$from_help" = "$from_man" ] ||
        fail "exit statuses of --help '$from_help' differ from the man page's '$from_man'"
    case " $from_man" in *" 64 "*) ;; *) fail "the man page lacks 64" ;; esac
    case " $from_man" in *" 74 "*) ;; *) fail "the man page lacks 74" ;; esac
    # Every command and global option of --help is in the man page.
    local word
    for word in $(kinofiles --help |
        sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p; s/^ *\(-h, \)*\(--[a-z-]*\).*/\2/p'); do
        checks=$((checks + 1))
        grep -qF -- "$(printf '%s' "$word" | sed 's/-/\\-/g')" "$man" || fail "the man page lacks '$word'"
    done
}

case_files() {
    run files tt0944947 --season 1 --episode 1
    expect_status 0
    expect_out "tt0944947 S01E01: 2 files"
    expect_line "#  SEASON  EP +SIZE  DURATION  VIDEO +FLAGS +AUDIO  SUBS +ACTIVE  FILE"
    expect_line " *0 +1 +1 +1\.97 GB +1:02:03 +1920x1080 .* 2/2  Game\.of\.Thrones\.S01E01\.Winter\.Is\.Coming\.1080p\.BluRay\.x264-DEMAND\.mkv"
    expect_line " *1 +1 +1 +9\.45 GB +1:02:03 +3840x2160 +HDR,HEVC,Atmos +.* 1/3  .*2160p.*\.mkv"

    # Short options and the series' other seasons: the corpus answers with every file of
    # the series, and the head line says so.
    run files tt0944947 -s 2
    expect_status 0
    expect_out "tt0944947 season 2 asked; the corpus backend answered 7 files, 2 of them of season 2" \
        "Game.of.Thrones.S03E09.The.Rains.of.Castamere"
    expect_line " *5 +2 +2 +2\.00 GB .*S02E02.*"
    run files tt0944947 -s2 -e2
    expect_status 0
    expect_line "tt0944947 S02E02 asked; the corpus backend answered 7 files, 1 of them S02E02"
    run files tt0111161 -s 1
    expect_status 0
    expect_line "tt0111161 season 1 asked; the corpus backend answered 1 file, none of them of season 1"

    # A movie with several versions, one not probed yet.
    run files tt4154796
    expect_status 0
    expect_out "tt4154796: 4 files"
    expect_line " *0 +- +- +66\.90 GB +3:01:02 +3840x2160 +HDR,HEVC,Atmos +8ch .*"
    expect_line " *3 +- +- .* - +- +unprobed +- .*"
    expect_count 4 "Avengers\.Endgame\.2019\..*\.(mkv|mp4)$"

    run files tt0111161 --entries
    expect_status 0
    expect_out "tt0111161: 1 file" "Streaming entries: 3"
    expect_line " *0 +- +- +13\.20 GB +2:22:00 +1920x1040 +- +6ch +en,ru,es,fr +2/3  The\.Shawshank\.Redemption\.1994\.1080p\.BluRay\.x264\.DTS-HD\.MA\.5\.1-AMIABLE\.mkv"
    expect_line " *0 +1 +inactive +1 +https?://.*"
    expect_count 2 "^ *0 +[0-9] +active "

    # The record as the back end sent it.
    run files tt0111161 --raw
    expect_status 0
    py_json 'assert d["fileName"] == "The.Shawshank.Redemption.1994.1080p.BluRay.x264.DTS-HD.MA.5.1-AMIABLE.mkv"; assert d["size"] == 14173392871'

    # The library's failures: the message on standard error, the result code as status.
    run files tt0944947 --season 99
    expect_status 4
    expect_err "kinofiles: getfiles: no files (empty array)"
    expect_quiet_stdout
    run files tt7654321
    expect_status 5
    expect_err "kinofiles: no files for this id (HTTP 404)"
    run files nonsense
    expect_status 6
    expect_err "kinofiles: imdb id must look like tt… (got 'nonsense')"
    run files tt12ab567
    expect_status 6
    expect_err "kinofiles: imdb id must be tt+digits"
}

case_keys() {
    # The getfiles endpoint of the back end is GET-only; the corpus answers a POST with 405.
    run keys 01BYE5RZ7HCQW3ZK5MJDPRN2VXATY4LG6S 01BYE5RZ3PXVT6KD2QWMCJHN7ZRA5LYG4E
    expect_status 2
    expect_err "kinofiles: getfiles POST: HTTP 405 (server is GET-only, SPEC D3)"
    expect_err "kinofiles: (the corpus backend refuses this POST with 405, as the deployed back end's GET-only server does; --network reaches a back end that takes it)"
    expect_quiet_stdout
    run keys ""
    expect_status 6
    expect_err "kinofiles: keys[0] empty"
}

case_playable() {
    run playable tt0111161
    expect_status 0
    expect_line "tt0111161: playable"
    run playable tt0944947 --season 1 --episode 1
    expect_status 0
    expect_line "tt0944947 S01E01: playable"
    # No file (404) and no file of the season (empty answer) are both "not playable".
    run playable tt7654321
    expect_status 0
    expect_line "tt7654321: not playable"
    run playable tt0944947 -s 99 -e 1
    expect_status 0
    expect_line "tt0944947 S99E01: not playable"
    # A failed lookup is not an answer: the transport failure is reported as one.
    run --mode 1 playable tt0111161
    expect_status 1
    expect_err "kinofiles: transport: transport: fake: injected transport failure"
    expect_quiet_stdout
    run playable bogus
    expect_status 6
    expect_err "kinofiles: imdb id must look like tt… (got 'bogus')"
}

case_playlists() {
    run playlists Movies
    expect_status 0
    expect_out "Movies playlists: 3"
    expect_line "  ID  NAME +ORIGIN  TITLES  IMDB IDS"
    expect_line "1001  Prison Dramas +US +3  tt0111161,tt0120689,tt0079116"
    expect_line "1002  Marvel Cinematic Universe  US +4  tt0371746,tt0848228,tt4154756,tt4154796"
    expect_line " +-  - +- +3  tt0068646,tt0071562,tt0099674"
    # Names in Cyrillic are aligned by characters, not bytes.
    run playlists Series
    expect_status 0
    expect_out "Series playlists: 3"
    expect_line "2002  Британские детективы  GB +3  .*"
    local header row
    header=$(grep -E '^ +ID  NAME' "$scratch/out")
    row=$(grep -E 'Британские' "$scratch/out")
    checks=$((checks + 1))
    [ "$(printf '%s' "${header%%ORIGIN*}" | wc -m)" -eq "$(printf '%s' "${row%%GB*}" | wc -m)" ] ||
        fail "ORIGIN column not aligned under its title"
    expect_line " +-  - +- +3  tt0903747,tt3032476,tt0944947"
    run playlists Production
    expect_status 0
    expect_out "Production playlists: 3" "A24" "Marvel Studios"
    run playlists movies
    expect_status 6
    expect_err "kinofiles: type must be Production, Movies or Series (got 'movies')"
}

case_progress() {
    # The back end answers every row under the prefix; only the title's own are listed.
    run progress tt0944947 --user u1001
    expect_status 0
    expect_out "Watch positions under tt0944947 (user 'u1001', profile 0): 3"
    expect_line "SEASON  EP  WATCHED +SIZE  KEY"
    expect_line " +1 +1 +100\.0% +1\.97 GB  ORB_Position_u1001_0_tt0944947_1_1_2113926144"
    expect_line " +1 +2 +25\.0% +1\.87 GB  ORB_Position_u1001_0_tt0944947_1_2_2012958720"
    expect_line " +2 +1 +8\.2% +1\.92 GB  ORB_Position_u1001_0_tt0944947_2_1_2064646144"
    run progress tt0111161 --user u1001
    expect_status 0
    expect_line " +- +- +41\.9% +13\.20 GB  ORB_Position_u1001_0_tt0111161_-1_-1_14173392871"
    run progress tt4154796 --user u1001 -p 1
    expect_status 0
    expect_line " +- +- +94\.2% +66\.90 GB  ORB_Position_u1001_1_tt4154796_-1_-1_71829471232"
    run progress tt0111161 --user u1002
    expect_status 0
    expect_line "Watch positions under tt0111161 \(user 'u1002', profile 0\): 0"
    run progress "" --user u1001
    expect_status 6
    expect_err "kinofiles: imdbId required"
}

case_subs() {
    run subs tt0944947 --season 1 --episode 1
    expect_status 0
    expect_out "External subtitles of tt0944947 S01E01: 3"
    expect_line " *ID  LINK +NAME +LOCATION"
    local root_key=ORB_ExternalSubtitle_tt0944947_1_1_Game.of.Thrones.S01E01.Winter.Is.Coming.1080p.BluRay.en.srt
    # Ids are the stable hash of the key: the child names its parent by that id.
    local root_id
    root_id=$(kinofiles hash "$root_key" | awk 'NR == 2 { print $1 }')
    expect_line " *$root_id  root +Game\.of\.Thrones\.S01E01\.Winter\.Is\.Coming\.1080p\.BluRay\.en\.srt +https://.*en\.srt"
    expect_line " *[0-9]+  child of $root_id  Game\.of\.Thrones\.S01E01\.Winter\.Is\.Coming\.1080p\.BluRay\.en\.srt_de_auto  https://.*de\.auto\.srt"
    expect_line " *[0-9]+  root +Game_of_Thrones_S01E01_Winter_Is_Coming_fr\.srt +/Subtitles/tt0944947/Season 1/Game_of_Thrones_S01E01_Winter_Is_Coming_fr\.srt"
    expect_no_out "S01E10"
    run subs tt0111161
    expect_status 0
    expect_out "External subtitles of tt0111161: 3" "Shawshank_Redemption_es.srt"
    # An episode without subtitles is an empty answer, not a failure.
    run subs tt0944947 -s 3 -e 9
    expect_status 0
    expect_line "External subtitles of tt0944947 S03E09: 0"
    run subs tt7654321
    expect_status 5
    expect_err "kinofiles: no rows for prefix (HTTP 404)"
}

case_session-index() {
    run session-index
    expect_status 0
    expect_out "Playback session index of every user: 5"
    expect_line "USER +PROFILE  TITLE +SEASON  EP +SIZE  SESSION"
    expect_line "u1001 +0  tt0944947 +1 +1 +1\.97 GB  a3f1c9e27b5d4086"
    expect_line "u1002 +1  tt4154796 +- +- +66\.90 GB  e19b7d3c5a0f2e64"
    # The row without a session key.
    expect_line "u1002 +0  tt0944947 +2 +1 +1\.92 GB  -"
    # A user's own rows only, the user given as --user or as a word.
    run session-index --user u1001
    expect_status 0
    expect_out "Playback session index of u1001: 3"
    expect_no_out "u1002"
    run session-index u1001
    expect_status 0
    expect_out "Playback session index of u1001: 3"
}

case_sessions() {
    run sessions a3f1c9e27b5d4086,5d0e8b4c1f7a2936
    expect_status 0
    expect_out "Playback sessions: 4"
    expect_line "ID +CREATED +SET  VALUE"
    expect_line "a3f1c9e27b5d4086  2024-11-30T20:41:07Z  24/24  111111111111111111111111"
    expect_line "5d0e8b4c1f7a2936  2024-12-01T19:02:55Z   6/24  111111000000000000000000"
    run sessions ""
    expect_status 6
    expect_err "kinofiles: session ids required"
}

case_storages() {
    run storages
    expect_status 0
    expect_out "Storage accounts: 3"
    expect_line "EMAIL +NAME +TYPE +QUOTA +USED +FREE +TOTAL"
    expect_line "media01@kinofiles\.example  Kinofiles Media 01  business  normal +640\.00 GB  382\.00 GB  1024\.00 GB"
    expect_line "media02@kinofiles\.example  Kinofiles Media 02  personal  nearing +4800\.00 GB  320\.00 GB  5120\.00 GB"
    expect_line "archive@kinofiles\.example  Kinofiles Archive +business  no quota +- +- +-"
    run --mode 2 storages
    expect_status 2
    expect_err "kinofiles: storages: GetAuth HTTP 500 (measured 500 on gcp — fixture-only)"
    expect_err "kinofiles: (--mode 2: the corpus backend answers HTTP 500 on purpose)"
}

case_writes() {
    # Disarmed: refused before anything is sent, even with arguments that would fail.
    local armed_note="kinofiles: writes ARMED — production mutations possible"
    local offline="kinofiles: transport: transport: fake: NO write routes — armed writes cannot succeed offline"
    run save-progress u1001 tt0944947 600 2400 --season 1 --episode 2 --size 2012958720
    expect_status 9
    expect_err "kinofiles: NOT_ARMED: save_progress mutates a real user's watch position (kinofiles_arm_writes(1) to enable)"
    expect_err_part "--arm-writes"
    expect_quiet_stdout
    run update-session a3f1c9e27b5d4086 MTExMQ== --position 12.5 --duration 3600
    expect_status 9
    expect_err "kinofiles: NOT_ARMED: update_playback_session overwrites a real session row (kinofiles_arm_writes(1) to enable)"
    run magnet u1001 "magnet:?xt=urn:btih:0123456789abcdef"
    expect_status 9
    expect_err "kinofiles: NOT_ARMED: download_magnet queues a real download (kinofiles_arm_writes(1) to enable)"

    # Armed: the corpus backend has no write routes, so every write fails at transport level.
    run --arm-writes save-progress u1001 tt0944947 600 2400 --season 1 --episode 2
    expect_status 1
    expect_err "$armed_note"
    expect_err "$offline"
    expect_err "kinofiles: (the corpus backend has no write routes: writes need --network)"
    run update-session --arm-writes a3f1c9e27b5d4086 MTExMQ==
    expect_status 1
    expect_err "$offline"
    run --arm-writes magnet u1001 --tkey 7f3a --storage b!kF3x --extension mkv
    expect_status 1
    expect_err "$offline"

    # Armed, with arguments the library refuses.
    run --arm-writes save-progress u1001 tt0944947 10 0
    expect_status 6
    expect_err "kinofiles: duration must be > 0, position >= 0"
    run --arm-writes update-session key ""
    expect_status 6
    expect_err "kinofiles: key and base64 required"
    run --arm-writes magnet u1001 ""
    expect_status 6
    expect_err "kinofiles: userId and (magnet or tkey) required"
}

case_hash-version() {
    run hash a abc ""
    expect_status 0
    expect_line " +HASH  TEXT"
    expect_line " 372029373  a"
    expect_line "1099313834  abc"
    expect_line " 371857150"
    run version
    expect_status 0
    expect_line "kinofiles 1\.0\.0"
    run --version
    expect_status 0
    expect_line "kinofiles 1\.0\.0"
}

case_json() {
    # Every read command's --json answer parses and holds what the corpus holds.
    run --json files tt0944947 -s 1 -e 1
    expect_status 0
    py_json '
assert d["command"] == "files" and d["count"] == 2 and len(d["files"]) == 2
f = d["files"][1]
assert f["size"] == 10145123328 and f["hdr"] is True and f["season"] == 1
assert [e["active"] for e in f["entries"]] == [True, False, False]'
    run files tt4154796 --json
    expect_status 0
    py_json '
f = d["files"][3]
assert f["hdr"] is None and f["duration_seconds"] == 0 and f["subtitle_language_titles"] is None'
    run --json files tt0111161 --raw
    expect_status 0
    py_json 'assert d["raw"][0]["imDbID"] == "tt0111161"'
    run --json playable tt0111161
    expect_status 0
    py_json 'assert d["playable"] is True'
    run --json playlists Series
    expect_status 0
    py_json '
p = d["playlists"]
assert p[1]["name"] == "Британские детективы" and p[1]["origin"] == "GB"
assert p[2]["id"] == -1 and p[2]["imdb_ids"] == ["tt0903747", "tt3032476", "tt0944947"]'
    run --json progress tt0944947 --user u1001
    expect_status 0
    py_json '
assert [r["value"] for r in d["positions"]] == [1, 0.25, 0.082467736858671703]
assert d["positions"][0]["size"] == 2113926144 and d["positions"][0]["updated"] is None'
    run --json subs tt0944947 -s 1 -e 1
    expect_status 0
    py_json '
s = d["subtitles"]
assert s[1]["is_child"] and s[1]["parent_id"] == s[0]["id"] and not s[0]["is_child"]'
    run --json session-index
    expect_status 0
    py_json 'assert d["sessions"][4]["session_key"] is None and d["user"] is None'
    run --json sessions x
    expect_status 0
    py_json 'assert d["sessions"][1]["bits"] == [1] * 6 + [0] * 18'
    run --json storages
    expect_status 0
    py_json 'assert [s["total"] for s in d["storages"]] == [1099511627776, 5497558138880, 0]'
    run --json hash abc
    expect_status 0
    py_json 'assert d["hashes"] == [{"text": "abc", "hash": 1099313834}]'
    run --json version
    expect_status 0
    py_json 'assert d == {"command": "version", "version": "1.0.0"}'
    # A failure prints no JSON: the message goes to standard error.
    run --json files tt7654321
    expect_status 5
    expect_quiet_stdout
}

case_modes() {
    # The backend's failure modes, through the file lookup: status and message of each.
    # A line of the program's own says which mode failed on purpose.
    local rows=(
        "1|1|transport: transport: fake: injected transport failure|fails every request"
        "2|2|HTTP 500|answers HTTP 500"
        "3|5|no files for this id (HTTP 404)|answers HTTP 404"
        "4|3|getfiles: invalid JSON|answers a body that is not JSON"
        "5|4|empty body|answers no body"
        "6|3|getfiles: root is not an array|answers the body \"null\""
    )
    local r mode code msg does
    for r in "${rows[@]}"; do
        IFS='|' read -r mode code msg does <<<"$r"
        run --mode "$mode" files tt0111161
        expect_status "$code"
        expect_err "kinofiles: $msg"
        expect_err "kinofiles: (--mode $mode: the corpus backend $does on purpose)"
        expect_quiet_stdout
    done
    # An argument the library refuses is no answer of the backend: no such line.
    run --mode 2 files nonsense
    expect_status 6
    checks=$((checks + 1))
    [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "more than the library's line on standard error"
    run --mode=0 files tt0111161
    expect_status 0
    # The same modes through a key-value getter and the session getter.
    run --mode 4 playlists Movies
    expect_status 3
    expect_err "kinofiles: keyvalue: invalid JSON"
    run --mode 6 sessions x
    expect_status 3
    expect_err "kinofiles: sessions: root is not an array"
}

case_corpus() {
    run --corpus "$scratch/none" files tt0111161
    expect_status 64
    expect_err "kinofiles: corpus directory not found: $scratch/none"
    # A corpus without the fixture: the backend's own failure.
    mkdir -p "$scratch/empty"
    run --corpus "$scratch/empty" files tt0111161
    expect_status 1
    expect_err "kinofiles: transport: transport: fake: getfiles fixture missing"
    # A corpus of one's own is answered from.
    mkdir -p "$scratch/own"
    cat >"$scratch/own/getfiles.movie-single.json" <<'EOF'
[{"key": "K1", "fileName": "Own.Movie.mkv", "size": 1048576, "durationSeconds": 61,
  "isHDR": false, "isHEVC": true, "isDolbyAtmos": false,
  "entries": [{"uri": "local://own", "isActive": true}]}]
EOF
    run --corpus="$scratch/own" files tt0111161 --entries
    expect_status 0
    expect_line " *0 +- +- +1\.0 MB +0:01:01 +- +HEVC +- +- +1/1  Own\.Movie\.mkv"
    expect_line " *0 +0 +active +- +local://own"
    # The commands that need no backend run without a corpus.
    run --corpus "$scratch/none" hash a
    expect_status 0
}

case_network() {
    if [ "${KINOFILES_WITH_CURL:-0}" != 1 ]; then
        # This build has no network transport: one line says so, and how to build one.
        run --network files tt0111161
        expect_status 1
        expect_err "kinofiles: this build has no network transport; configure it with -DKINOFILES_WITH_CURL=ON (libcurl4-openssl-dev) to build one"
        checks=$((checks + 1))
        [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "more than one line on standard error"
        return
    fi
    # Over the loopback, against the substitute back end, where writes succeed.
    python3 "$src/tools/backend/kinofiles_backend.py" --port 0 \
        >"$scratch/backend.out" 2>"$scratch/backend.err" </dev/null &
    backend_pid=$!
    trap 'kill "$backend_pid" 2>/dev/null; wait "$backend_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
    local i url=""
    for i in $(seq 100); do
        url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$scratch/backend.out")
        [ -n "$url" ] && break
        sleep 0.1
    done
    [ -n "$url" ] || { echo "FAIL: the substitute back end did not start"; cat "$scratch/backend.err"; exit 1; }
    local net=(--network --host "$url")

    run "${net[@]}" files tt0944947 --season 1 --episode 1
    expect_status 0
    expect_out "tt0944947 S01E01: 2 files"
    # The back end takes a lookup by keys, which the corpus backend refuses.
    run "${net[@]}" keys 01BYE5RZ7HCQW3ZK5MJDPRN2VXATY4LG6S 01BYE5RZ3PXVT6KD2QWMCJHN7ZRA5LYG4E
    expect_status 0
    expect_out "2 keys: 2 files"
    run "${net[@]}" --arm-writes save-progress u9 tt0944947 600 2400 -s 1 -e 2 --size 777
    expect_status 0
    expect_out "watch position saved (HTTP 200)"
    run "${net[@]}" progress tt0944947 --user u9
    expect_status 0
    expect_line " +1 +2 +25\.0% +777 B  ORB_Position_u9_0_tt0944947_1_2_777"
    run "${net[@]}" --arm-writes --json magnet u9 "magnet:?xt=urn:btih:0123" --extension mkv
    expect_status 0
    py_json 'assert d["ok"] is True and d["http_code"] == 200'
    checks=$((checks + 1))
    python3 -c "import json, sys, urllib.request
q = json.load(urllib.request.urlopen(sys.argv[1] + '/_backend/magnets', timeout=10))
assert q and q[-1]['userId'] == 'u9' and q[-1]['extension'] == 'mkv', q" "$url" ||
        fail "the queued download is not on the back end"
    # Not armed, nothing reaches the back end.
    run "${net[@]}" save-progress u9 tt0944947 600 2400
    expect_status 9
    run "${net[@]}" --mode 2 files tt0111161
    expect_status 64
    expect_err "kinofiles: --mode is a setting of the corpus backend, not of --network"
    # --retries N: a read that meets 503 is sent N more times, and the last answer counts.
    python3 -c "import sys, urllib.request
rq = urllib.request.Request(sys.argv[1] + '/_backend/control', method='POST',
                            data=b'{\"status\": 503, \"path\": \"tt0111161\"}')
assert urllib.request.urlopen(rq, timeout=10).status == 200" "$url" ||
        fail "the back end took no settings"
    local before after
    before=$(grep -c 'tt0111161' "$scratch/backend.err")
    run "${net[@]}" --retries 2 files tt0111161
    expect_status 2
    after=$(grep -c 'tt0111161' "$scratch/backend.err")
    checks=$((checks + 1))
    [ $((after - before)) -eq 3 ] || fail "$((after - before)) requests with --retries 2, not 3"
    run "${net[@]}" --retries 0 files tt0111161
    expect_status 2
    checks=$((checks + 1))
    [ "$(grep -c 'tt0111161' "$scratch/backend.err")" -eq $((after + 1)) ] ||
        fail "--retries 0 sent the request more than once"
}

# py_out CODE: runs python on the bytes of standard output (bound to raw) and their UTF-8
# text (bound to text, decoded strictly); width(s) is the terminal columns of a text.
py_out() {
    checks=$((checks + 1))
    python3 -c "import sys, unicodedata
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-8')
def width(s):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in 'WF' else 1
               for c in s)
$1" "$scratch/out" 2>"$scratch/py" || fail "output check failed: $(cat "$scratch/py")"
}

case_safe-text() {
    # Texts of the back end that a terminal would act on, wide and combining characters, and
    # bytes that are not UTF-8.
    local corpus="$scratch/corpus"
    cp -r "$src/tools/tests/unsafe-corpus" "$corpus"
    # An answer with a byte that is not UTF-8 is no JSON to the library: refused as one.
    printf '[{"key": "K9", "fileName": "Bad\377.mkv"}]' >"$corpus/getfiles.movie-multi.json"
    run --corpus "$corpus" files tt0111161
    expect_status 0
    expect_out 'en\x09de' '\x1b[31mRed\x1b[0m.\x1b]0;title\x07.mkv' $'fr\u0301,\\u0085x\\x7f' \
        "七人の侍.1954.mkv" $'Ame\u0301lie.2001.mkv'
    # Nothing a terminal acts on is left, and every column starts at the same terminal
    # column as its title, whatever the widths of the characters before it.
    py_out '
assert not any(c < 32 and c != 10 or c == 127 for c in raw), "raw control byte"
assert not any(0x80 <= ord(c) <= 0x9f for c in text), "raw C1 control"
lines = text.splitlines()
def at(row, col):  # the character that starts at terminal column col, or None
    c = 0
    for ch in row:
        if c == col:
            return ch
        c += width(ch)
        if c > col:
            return None
head = lines[1]
for row in lines[2:5]:
    for title in ("SUBS", "FILE"):  # left-aligned: a cell starts under its title
        col = width(head[:head.index(title)])
        assert at(row, col - 1) == " " and at(row, col) not in (None, " "), (title, row)
    end = width(head[:head.index("ACTIVE")]) + len("ACTIVE") - 1  # right-aligned: ends under it
    assert at(row, end) not in (None, " ") and at(row, end + 1) == " ", ("ACTIVE", row)
'
    # JSON: the texts as the back end sent them, the output valid UTF-8 without raw controls.
    run --corpus "$corpus" --json files tt0111161
    expect_status 0
    py_json '
f = d["files"]
assert f[0]["filename"] == "\x1b[31mRed\x1b[0m.\x1b]0;title\x07.mkv"
assert f[1]["filename"] == "七人の侍.1954.mkv" and f[1]["subtitle_languages"] == "日本語,en"
assert f[2]["subtitle_languages"] == "fr\u0301,\x85x\x7f"'
    py_out 'assert not any(c < 32 and c != 10 or c == 127 for c in raw) and "\x85" not in text'

    run --corpus "$corpus" files tt4154796
    expect_status 3
    expect_err "kinofiles: getfiles: invalid JSON"
    expect_quiet_stdout

    # The library cuts its message at 255 bytes, here inside a character of the id it
    # quotes: the lone bytes are shown as escapes, and standard error stays UTF-8.
    run files "tt$(printf '侍%.0s' $(seq 100))"
    expect_status 6
    checks=$((checks + 1))
    python3 -c "import sys; t = open(sys.argv[1], 'rb').read().decode('utf-8'); assert t.endswith('侍\\\\xe4\\\\xbe\n'), t[-20:]" "$scratch/err" ||
        fail "the cut message is not shown with escapes"

    # The user's own text that is not UTF-8: an escape in the table, U+FFFD in JSON.
    run hash "$(printf 'ok\377ok')"
    expect_status 0
    expect_line ' +0  ok\\xffok'
    run --json hash "$(printf 'ok\377ok')" "$(printf 'a\342\202b')"
    expect_status 0
    py_json 'assert [h["text"] for h in d["hashes"]] == ["ok\ufffdok", "a\ufffdb"]'
}

case_install() {
    # Installed, the program finds the corpus installed beside it, from any directory, and
    # goes on finding it when the whole prefix moves.
    local build=${KINOFILES_BUILD_DIR:?}
    cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log"; echo "FAIL: cmake --install"; exit 1; }
    checks=$((checks + 1))
    [ -x "$scratch/prefix/bin/kinofiles" ] &&
        [ -f "$scratch/prefix/share/kinofiles/corpus/getfiles.movie-single.json" ] &&
        [ -f "$scratch/prefix/share/man/man1/kinofiles.1" ] ||
        fail "program, corpus or man page not installed"
    cd /
    prog="$scratch/prefix/bin/kinofiles"
    run files tt0111161
    expect_status 0
    expect_out "tt0111161: 1 file"
    mv "$scratch/prefix" "$scratch/moved"
    local share="$scratch/moved/bin/../share/kinofiles/corpus"
    prog="$scratch/moved/bin/kinofiles"
    run files tt0111161
    expect_status 0
    expect_out "tt0111161: 1 file"
    # The installed corpus is the one read, not the source tree's.
    rm "$share/getfiles.movie-single.json"
    run files tt0111161
    expect_status 1
    expect_err "kinofiles: transport: transport: fake: getfiles fixture missing"
    # Without it the program says where it looked; it never falls back on the source tree.
    rm -r "$share"
    run files tt0111161
    expect_status 64
    expect_err "kinofiles: corpus directory not found: $share"
    run hash a
    expect_status 0
}

case_demo() {
    local demo="$src/scripts/demo.sh"
    last_cmd="scripts/demo.sh"
    "$demo" "$prog" >"$scratch/out" 2>"$scratch/err"
    status=$?
    expect_status 0
    expect_count 4 "^==> "
    expect_out "tt0944947 S01E01: 2 files" "tt4154796: 4 files" "Movies playlists: 3" \
        "External subtitles of tt0944947 S01E01: 3"
}

fn="case_$case_name"
if ! declare -F "$fn" >/dev/null; then
    echo "cli_test.sh: no case '$case_name'"
    exit 2
fi
"$fn"
echo "cli.$case_name: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
