#!/usr/bin/env bash
# Runs every test program of a build under valgrind's memcheck, several at
# once: any memory error or leak fails the run.
#
#   scripts/memcheck.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: memcheck.sh BUILD_DIR}
logs="$build/memcheck"
mkdir -p "$logs"
mapfile -t programs < <(find "$build/tests" -type f -name 'test_*' -perm -u+x | sort)
[ ${#programs[@]} -gt 0 ] || { echo "memcheck: no test programs under $build/tests"; exit 1; }

run() {
  local p=$1 log filter=()
  log="$2/$(basename "$p").log"
  # A test that puts its own malloc in place cannot work under valgrind, whose
  # allocator takes precedence (it skips itself under AddressSanitizer alike).
  case $(basename "$p") in
    test_writes) filter=(--gtest_filter=-Writes.RunningOutOfMemoryNeverSendsAPartialRequest) ;;
  esac
  if valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
       --track-origins=yes --quiet "$p" --gtest_brief=1 "${filter[@]}" >"$log" 2>&1; then
    echo "memcheck: $(basename "$p"): clean"
  else
    echo "memcheck: $(basename "$p"): FAILED"; tail -60 "$log"; return 1
  fi
}
export -f run
printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run "$@"' _ {} "$logs"
echo "memcheck: ${#programs[@]} test programs clean"
