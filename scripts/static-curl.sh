#!/usr/bin/env bash
# Builds a small static libcurl for the release binary from Debian's own
# source package of curl: HTTP and HTTPS over OpenSSL, with proxies,
# connection reuse and the threaded resolver, and nothing else (no LDAP, SSH,
# RTMP, GSSAPI, IDN, PSL, HTTP/2, brotli, zstd; no compiled-in CA path: the
# program finds the system's trust store at run time). Debian's libcurl.a
# cannot be used, as it needs libraries that ship no static archive.
#
# Usage: static-curl.sh [PLATFORM], PLATFORM one of linux_amd64 (the
# default, the host's own) and linux_arm64 (cross-built with
# aarch64-linux-gnu-gcc against Debian's libssl-dev:arm64 and
# zlib1g-dev:arm64). `static-curl.sh --deb-src` only adds the deb-src
# entries (see below) and builds nothing; `static-curl.sh --status [PLATFORM]`
# prints whether its libcurl is cached, prebuilt (an archive of its key,
# below) or to be built, and does nothing else.
#
# Prints the install prefix (holding include/ and lib/libcurl.a) on standard
# output; everything else goes to standard error. The result is cached,
# outside the source tree, by the source version and the build recipe's code
# (scripts/static-curl-recipe.sh):
#   ${NV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-norvane}
# A folder of prebuilt caches (NV_SHARED_CACHE, by default ../shared/cache)
# that has this cache packed under its key is unpacked instead of building
# (scripts/shared-cache.sh).
# `apt-get source` needs a deb-src entry for the installed suites; when there
# is none, this script adds one (a copy of the deb entries) and says so.
set -euo pipefail

log() { printf 'static-curl: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

status=0
if [ "${1:-}" = --status ]; then
  status=1
  shift
fi
platform=${1:-linux_amd64}
case "$platform" in
  linux_amd64 | --deb-src) host_triplet="" ;;
  linux_arm64) host_triplet=aarch64-linux-gnu ;;
  *) die "unknown platform '$platform' (linux_amd64 or linux_arm64)" ;;
esac

cache=${NV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-norvane}
# The key covers what is built and how (static-curl-recipe.sh's code, not its
# comments and blank lines), not how this script finds, caches or reports it: those may change
# without making the prebuilt archives of ../shared/cache stale.
# Absolute: the recipe is sourced from inside the unpacked source folder.
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
recipe="$scripts/static-curl-recipe.sh"
script_hash=$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$recipe" | sha256sum | cut -c1-12)
# The version of the libcurl whose headers the rest of the build sees.
version=$(dpkg-query -W -f='${Version}' "libcurl4-openssl-dev:$(dpkg --print-architecture)" 2>/dev/null || true)
[ -n "$version" ] || die "libcurl4-openssl-dev is not installed (bash scripts/deps.sh installs it)"
have_source() { apt-get source --print-uris "curl=$version" >/dev/null 2>&1; }
# deb-src entries for the suites in use, added when missing.
ensure_deb_src() {
  have_source && return 0
  local list f
  # Add deb-src entries for exactly the suites and mirrors already in use.
  list=/etc/apt/sources.list.d/norvane-deb-src.sources
  log "no deb-src entry for curl $version: adding $list (deb-src copies of the deb entries) and running apt-get update"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$list" ] || continue
    # The enabled deb stanzas of Debian's archive, as deb-src.
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian/ && !/Enabled: *no/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done | $sudo tee "$list" >/dev/null
  # One-line entries of sources.list become deb-src lines of a .list file.
  if [ -f /etc/apt/sources.list ] && grep -q '^deb .*debian' /etc/apt/sources.list; then
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list |
      $sudo tee "${list%.sources}.list" >/dev/null
  fi
  $sudo apt-get update -qq
  have_source || die "apt-get source curl=$version still fails after adding $list"
}

if [ "$platform" = --deb-src ]; then
  ensure_deb_src
  exit 0
fi
suffix=""
[ "$platform" = linux_amd64 ] || suffix="-$platform"
prefix="$cache/curl-${version//[^A-Za-z0-9.+-]/_}$suffix-$script_hash"
# shellcheck source=scripts/shared-cache.sh
. "$scripts/shared-cache.sh"
# Earlier keys under which this recipe's library was built the same, so that
# archives made under them serve too. 295b6345bab0 hashed the whole script of
# the time, before the recipe had a file of its own; the ../shared/cache
# archives of both platforms were made under it. Their libcurl.a holds the
# same 161 objects as this recipe's, byte for byte once the debug
# information, which names the build folder, is stripped.
declare -A same_build_as=([8e88f202e69b]=295b6345bab0)
if [ -n "${same_build_as[$script_hash]:-}" ]; then
  earlier=${prefix##*/}
  # shellcheck disable=SC2034 # read by shared-cache.sh
  shared_cache_earlier=("${earlier%-*}-${same_build_as[$script_hash]}")
fi
if ((status)); then
  if [ -f "$prefix/lib/libcurl.a" ] && [ -f "$prefix/include/curl/curl.h" ]; then
    echo cached
  elif shared_cache_archive "$(shared_cache_dir)" "$(basename "$prefix")" >/dev/null; then
    echo prebuilt
  else
    echo build
  fi
  exit 0
fi
if [ -f "$prefix/lib/libcurl.a" ] && [ -f "$prefix/include/curl/curl.h" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi
if shared_cache_unpack "$prefix" lib/libcurl.a include/curl/curl.h; then
  echo "$prefix"
  exit 0
fi

# What building curl from source needs beyond the project's own packages.
need=()
for p in dpkg-dev autoconf automake libtool make libssl-dev zlib1g-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ -n "$host_triplet" ]; then
  for p in "gcc-$host_triplet" libssl-dev:arm64 zlib1g-dev:arm64; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
fi
if ((${#need[@]})); then
  log "installing: ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d -t norvane-curl.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
ensure_deb_src

log "fetching Debian's source of curl $version"
apt-get source -qq "curl=$version" >/dev/null 2>"$work/source.log" || { cat "$work/source.log" >&2; die "apt-get source curl=$version failed"; }
src=$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n1)
[ -n "$src" ] || die "apt-get source unpacked no curl-* folder"
cd "$src"
# What is built, and how: the part of this work the cache key covers.
# shellcheck source=scripts/static-curl-recipe.sh
. "$recipe"
log "built: $prefix/lib/libcurl.a"
echo "$prefix"
