#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build: first every saved regression input of a
# target, then the fuzzer itself for SECONDS (or FUZZ_RUNS executions), over a
# working corpus seeded from corpus/ and fuzz/seeds/. A crash, a leak or a
# failed check stops the run with its input kept under BUILD/artifacts/.
#
#   fuzz/run.sh BUILD SECONDS [TARGET...]      (default: every fuzz_* target)
# FUZZ_RUNS=N runs N executions instead of a time limit; FUZZ_JOBS=N runs that
# many targets at once.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD SECONDS [TARGET...]}" && pwd)
seconds=${2:?usage: run.sh BUILD SECONDS [TARGET...]}
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi

# Seeds taken from the fixture corpus: the body-driven targets read two bytes
# of answer shape (status, chunking) before the body.
seed() {
  local t=$1 dir=$2 f
  [ -d "$here/seeds/$t" ] && cp "$here/seeds/$t"/* "$dir"/ 2>/dev/null || true
  case $t in
    fuzz_getfiles)
      for f in "$root"/corpus/getfiles.*.json; do
        { printf '\000\000'; cat "$f"; } >"$dir/$(basename "$f" .json)"
        { printf '\000\001'; cat "$f"; printf '\001'; } >"$dir/$(basename "$f" .json).bytewise"
      done ;;
    fuzz_kv)
      for f in "$root"/corpus/playlists.*.json "$root"/corpus/position.rows.json \
               "$root"/corpus/externalsubs.*.json "$root"/corpus/playbacksessions.rows.json \
               "$root"/corpus/storages.*.rows.json; do
        for how in 0 1 2 3 4 5 8 9 10 11 16 26; do
          { printf "\\$(printf %03o "$how")\000\000"; cat "$f"; } \
            >"$dir/$(basename "$f" .json).$how"
        done
      done ;;
    fuzz_getauth)
      { printf '\000\000'; cat "$root/corpus/storages.getauth.b64.txt"; } >"$dir/getauth" ;;
    fuzz_sessions)
      { printf '\000\000'; cat "$root/corpus/playbacksessions.result.json"; } >"$dir/result"
      { printf '\000\001'; cat "$root/corpus/playbacksessions.result.json"; } >"$dir/bytewise" ;;
  esac
}

run_one() {
  local t=$1 bin="$build/$1" work="$build/corpus/$1" art="$build/artifacts/$1" log
  mkdir -p "$work" "$art"
  seed "$t" "$work"
  log="$build/$t.log"
  if [ -d "$here/regressions/$t" ] && ls "$here/regressions/$t"/* >/dev/null 2>&1; then
    "$bin" -runs=1 "$here/regressions/$t"/* >"$log.regress" 2>&1 || {
      echo "fuzz: $t: a saved regression input fails"; tail -40 "$log.regress"; return 1; }
  fi
  local limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  if "$bin" "${limit[@]}" -timeout=20 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
       -artifact_prefix="$art/" "$work" >"$log" 2>&1; then
    echo "fuzz: $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" |
                      grep -o '[0-9]*$') executions, no finding"
  else
    echo "fuzz: $t: FINDING (log $log, inputs in $art)"
    grep -E 'ERROR|SUMMARY|runtime error|abort' "$log" | head -20
    return 1
  fi
}

status=0
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${targets[@]}"; do run_one "$t" || status=1; done
fi
exit $status
