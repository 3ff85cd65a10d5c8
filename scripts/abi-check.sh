#!/usr/bin/env bash
# Checks what libkinofiles.so offers the dynamic linker: every exported function is one of the
# library's entry points and carries the version KINOFILES_1.0 (as the default version, "@@"),
# nothing else is exported, the only NEEDED entry is the C library, and every LOAD segment is
# aligned to at least 16 KiB on 64-bit targets (the page size 64-bit Android may use) and to at
# least 4 KiB on 32-bit ones.
#
#   scripts/abi-check.sh path/to/libkinofiles.so [--complete]
#   scripts/abi-check.sh path/to/other.so --alignment-only
# With --complete every one of the 113 entry points must be there; --alignment-only checks only
# the LOAD segments (of the transport's shared object, whose exports and NEEDED entries
# scripts/abi-check-transport.sh checks). READELF names the readelf
# to use (a cross-built library is read with its target's, e.g. aarch64-linux-gnu-readelf).
set -euo pipefail
so=${1:?usage: abi-check.sh LIB [--complete|--alignment-only]}
complete=${2:-}
readelf=${READELF:-readelf}

expected=(
  version set_host set_io use_curl last_error last_http_code shutdown
  cache_set_ttl cache_clear cache_invalidate cache_has
  stable_hash
  get_by_imdb count key filename imdb parent_key path size season episode duration_seconds
  is_hdr is_hevc is_dolby subtitle_count subtitle_languages subtitle_language_titles
  audio_channels video_width video_height extension created record_updated entry_count
  entry_uri entry_url entry_is_active entry_content_source file_json is_playable is_playable_se
  get_by_keys
  get_playlists playlist_count playlist_key playlist_value playlist_id playlist_name
  playlist_logo playlist_origin playlist_imdb_count playlist_imdb playlist_imdbids
  get_progress progress_count progress_value progress_season progress_episode progress_size
  progress_key progress_updated
  get_external_subtitles sub_count sub_key sub_label sub_uri sub_filename sub_enabled sub_id
  sub_is_child sub_parent_id sub_updated
  get_session_index sessionix_count sessionix_key sessionix_user sessionix_profile
  sessionix_imdb sessionix_season sessionix_episode sessionix_size sessionix_sessionkey
  get_storages storage_count storage_email storage_name storage_id storage_state storage_type
  storage_files_count storage_total storage_used storage_remaining
  get_playback_sessions session_count session_id session_created session_value session_bit
  arm_writes writes_armed save_progress
  update_playback_session
  download_magnet
  use_fake fake_corpus fake_mode fake_calls fake_fail_count fake_last_url fake_reset
)
declare -A want=()
for f in "${expected[@]}"; do want["kinofiles_$f"]=1; done
[ ${#want[@]} -eq 113 ] || { echo "abi: the expected list holds ${#want[@]} names, not 113"; exit 1; }

fail=0
# Defined global dynamic symbols (section index not UND), without the version definition itself.
# LOCAL entries are not exports: the Arm linkers put symbols of some sections (.init, .data)
# into .dynsym as LOCAL.
mapfile -t syms < <("$readelf" --dyn-syms -W "$so" |
  awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $8 != "" { print $4, $8 }' |
  grep -v -E '^OBJECT KINOFILES_1\.0$|ABS' || true)
[ "$complete" = "--alignment-only" ] && syms=()
found=0
for line in "${syms[@]}"; do
  type=${line%% *}
  name=${line#* }
  base=${name%%@*}
  if [ "$type" != "FUNC" ]; then
    echo "abi: exported non-function: $line"; fail=1; continue
  fi
  if [ -z "${want[$base]:-}" ]; then
    echo "abi: unexpected export: $name"; fail=1; continue
  fi
  if [ "$name" != "$base@@KINOFILES_1.0" ]; then
    echo "abi: $base is not @@KINOFILES_1.0: $name"; fail=1; continue
  fi
  found=$((found + 1))
  unset "want[$base]"
done

if [ "$complete" = "--complete" ] && [ ${#want[@]} -ne 0 ]; then
  echo "abi: missing exports: ${!want[*]}"; fail=1
fi

mapfile -t needed < <("$readelf" -d "$so" | awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }')
[ "$complete" = "--alignment-only" ] && needed=()
for lib in "${needed[@]}"; do
  case "$lib" in
    libc.so.*) ;;
    *) echo "abi: NEEDED $lib (only the C library is allowed)"; fail=1 ;;
  esac
done
soname=$("$readelf" -d "$so" | awk '/\(SONAME\)/ { gsub(/[][]/, "", $NF); print $NF }')
if [ "$complete" != "--alignment-only" ] && [ "$soname" != "libkinofiles.so.1" ]; then
  echo "abi: SONAME is '$soname'"; fail=1
fi

# LOAD segment alignment: the loader maps each segment on pages of the running kernel, so the
# alignment must be at least the largest page size the target's systems use.
class=$("$readelf" -hW "$so" | awk '$1 == "Class:" { print $2 }')
case "$class" in
  ELF64) min_align=16384 ;;
  ELF32) min_align=4096 ;;
  *) echo "abi: unknown ELF class '$class'"; exit 1 ;;
esac
mapfile -t aligns < <("$readelf" -lW "$so" | awk '$1 == "LOAD" { print $NF }')
[ ${#aligns[@]} -gt 0 ] || { echo "abi: no LOAD segment"; fail=1; }
for a in "${aligns[@]}"; do
  if [ $((a)) -lt $min_align ]; then
    echo "abi: LOAD segment aligned to $((a)) bytes, below $min_align ($class)"; fail=1
  fi
done

if [ $fail -ne 0 ]; then exit 1; fi
if [ "$complete" = "--alignment-only" ]; then
  echo "abi: $(basename "$so"): LOAD aligned to ${aligns[*]}"
  exit 0
fi
echo "abi: $found of 113 entry points exported, all @@KINOFILES_1.0; NEEDED: ${needed[*]};" \
  "LOAD aligned to ${aligns[*]}"
