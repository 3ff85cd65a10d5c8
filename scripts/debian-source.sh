# Sourced by the scripts that obtain a source package from Debian's archive (yyjson.sh,
# sqlite.sh). debian_apt APT_DIR SUITE WHAT writes a private apt configuration in APT_DIR with
# one deb-src line for SUITE, on the first mirror this machine's apt sources name, reads that
# suite's signed index and leaves apt's options in the array apt_opts for the caller's
# `apt-get source --download-only`. WHAT names the download in the progress line.
debian_apt() {
  local apt_dir=$1 suite=$2 what=$3 uri="" f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/ { print $2; exit }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
          /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "deps: no Debian mirror found in the apt sources of this machine" >&2
    exit 1
  fi
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" \
    >"$apt_dir/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o APT::Sandbox::User=root)
  echo "deps: fetching $what from $uri ($suite)"
  apt-get "${apt_opts[@]}" -qq update
}
