#!/usr/bin/env bash
# Checks what libkinofiles-outbox.so offers the dynamic linker: exactly the outbox's entry points,
# each @@KINOFILES_OUTBOX_1.0 (SQLite's functions stay local when its amalgamation is linked in),
# the SONAME, NEEDED entries from libkinofiles, SQLite (only when the system's is linked) and the
# C library, and its LOAD segments aligned as scripts/abi-check.sh requires. It also checks that
# libkinofiles.so does not depend on the outbox.
#
#   scripts/abi-check-outbox.sh BUILD_DIR
# READELF names the readelf to use (a cross-built library is read with its target's).
set -euo pipefail
build=${1:?usage: abi-check-outbox.sh BUILD_DIR}
readelf=${READELF:-readelf}
here=$(cd "$(dirname "$0")/.." && pwd)
so="$build/outbox/libkinofiles-outbox.so"
[ -f "$so" ] || { echo "abi-outbox: $so not built"; exit 1; }

expected=(open close save_progress flush pending set_offline offline list entry_at drop_dead
          drop_all_dead last_error)
declare -A want=()
for f in "${expected[@]}"; do want["kinofiles_outbox_$f"]=1; done

fail=0
mapfile -t syms < <("$readelf" --dyn-syms -W "$so" |
  awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $8 != "" { print $4, $8 }' |
  grep -v -E '^OBJECT KINOFILES_OUTBOX_1\.0$|ABS' || true)
for line in "${syms[@]}"; do
  type=${line%% *}
  name=${line#* }
  base=${name%%@*}
  if [ "$type" != FUNC ] || [ -z "${want[$base]:-}" ]; then
    echo "abi-outbox: unexpected export: $line"; fail=1; continue
  fi
  if [ "$name" != "$base@@KINOFILES_OUTBOX_1.0" ]; then
    echo "abi-outbox: $base is not @@KINOFILES_OUTBOX_1.0: $name"; fail=1; continue
  fi
  unset "want[$base]"
done
[ ${#want[@]} -eq 0 ] || { echo "abi-outbox: missing exports: ${!want[*]}"; fail=1; }

mapfile -t needed < <("$readelf" -d "$so" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }')
for lib in "${needed[@]}"; do
  case "$lib" in
    libkinofiles.so.1 | libsqlite3.so.0 | libc.so.* | libm.so.*) ;;
    *) echo "abi-outbox: NEEDED $lib"; fail=1 ;;
  esac
done
soname=$("$readelf" -d "$so" | awk '/\(SONAME\)/ { gsub(/[][]/, "", $NF); print $NF }')
[ "$soname" = libkinofiles-outbox.so.1 ] || { echo "abi-outbox: SONAME is '$soname'"; fail=1; }
if "$readelf" -d "$build/libkinofiles.so" | grep -q 'kinofiles-outbox'; then
  echo "abi-outbox: libkinofiles.so depends on the outbox"; fail=1
fi
READELF="$readelf" "$here/scripts/abi-check.sh" "$so" --alignment-only >/dev/null || fail=1
[ $fail -eq 0 ] || exit 1
echo "abi-outbox: ${#expected[@]} entry points, all @@KINOFILES_OUTBOX_1.0; NEEDED: ${needed[*]}"
