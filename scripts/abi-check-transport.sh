#!/usr/bin/env bash
# Checks what libquorvel-http-transport.so offers the dynamic linker: it exports exactly the
# functions its public headers declare with QUORVEL_API, each a function at its version (as
# the default version, "@@"): the node the version script names it under (QUORVEL_HTTP_1.1,
# ...), else QUORVEL_HTTP_1.0, under the SONAME libquorvel-http-transport.so.1,
# and needs nothing at run time but the C library (and libcurl in a build with the libcurl
# transport).
#
#   scripts/abi-check-transport.sh BUILD_DIR
# READELF names the readelf to use (the target's, for a cross build).
set -euo pipefail
build=${1:?usage: abi-check-transport.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
so="$build/quorvel-http-transport/libquorvel-http-transport.so"
[ -f "$so" ] || { echo "abi-transport: $so not built"; exit 1; }

# The declared functions: the preprocessed headers, with the export macro turned into a mark
# that survives preprocessing, give the name before the parenthesis of every marked declaration.
mapfile -t declared < <(
  ${CC:-cc} -E -P -DQUORVEL_API=quorvel_exported_mark \
    -I "$here/quorvel-http-transport/include" -I "$build/quorvel-http-transport/include" \
    "$here/quorvel-http-transport/include/quorvel-http-exports.h" |
  tr '\n' ' ' | grep -o 'quorvel_exported_mark[^;(]*(' | grep -o '[A-Za-z_0-9]* *($' |
  tr -d ' (' | sort -u)
[ ${#declared[@]} -gt 0 ] || { echo "abi-transport: no declarations found in the headers"; exit 1; }
declare -A want=()
for f in "${declared[@]}"; do want[$f]=1; done

# Functions the version script names in a node after QUORVEL_HTTP_1.0: "name node" lines.
declare -A node_of=()
while read -r name node; do node_of[$name]=$node; done < <(
  sed 's|/\*.*\*/||' "$here/quorvel-http-transport/quorvel-http-transport.map" |
  awk '/^QUORVEL_HTTP_[0-9.]+ *\{/ { node = $1 }
       node != "QUORVEL_HTTP_1.0" && $1 ~ /^[A-Za-z_0-9]+;$/ { sub(/;$/, "", $1); print $1, node }')

fail=0
found=0
# LOCAL entries are not exports (the Arm linkers put some section symbols into .dynsym).
mapfile -t syms < <(${READELF:-readelf} --dyn-syms -W "$so" |
  awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $8 != "" { print $4, $8 }' |
  grep -v -E '^OBJECT QUORVEL_HTTP_[0-9.]+$' || true)
for line in "${syms[@]}"; do
  type=${line%% *}
  name=${line#* }
  base=${name%%@*}
  if [ "$type" != "FUNC" ]; then
    echo "abi-transport: exported non-function: $line"; fail=1; continue
  fi
  if [ -z "${want[$base]:-}" ]; then
    echo "abi-transport: exported but not declared in the headers: $name"; fail=1; continue
  fi
  node=${node_of[$base]:-QUORVEL_HTTP_1.0}
  if [ "$name" != "$base@@$node" ]; then
    echo "abi-transport: $base is not @@$node: $name"; fail=1; continue
  fi
  found=$((found + 1))
  unset "want[$base]"
done
if [ ${#want[@]} -ne 0 ]; then
  echo "abi-transport: declared in the headers but not exported: ${!want[*]}"; fail=1
fi

mapfile -t needed < <(${READELF:-readelf} -d "$so" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }')
for lib in "${needed[@]}"; do
  case "$lib" in
    libc.so.* | libcurl.so.*) ;;
    *) echo "abi-transport: NEEDED $lib (only the C library and libcurl are allowed)"; fail=1 ;;
  esac
done
soname=$(${READELF:-readelf} -d "$so" | awk '/\(SONAME\)/ { gsub(/[][]/, "", $NF); print $NF }')
[ "$soname" = "libquorvel-http-transport.so.1" ] || { echo "abi-transport: SONAME is '$soname'"; fail=1; }

if [ $fail -ne 0 ]; then exit 1; fi
echo "abi-transport: $found functions exported as the headers declare them, at" \
     "QUORVEL_HTTP_1.0 but ${!node_of[*]} (at ${node_of[*]});" \
     "NEEDED: ${needed[*]}"
