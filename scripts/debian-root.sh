#!/usr/bin/env bash
# Makes a minimal Debian root for the release tests to run the plug-in in, as
# on a user's older machine: `debootstrap --variant=minbase SUITE` (default
# bullseye, Debian 11 with glibc 2.31) for amd64, from the Debian mirror that
# this machine's apt sources already name.
#
# Usage: debian-root.sh [SUITE]
#
# Prints the root's path on standard output; everything else goes to
# standard error. The root is cached, outside the source tree, by suite and
# this script's content:
#   ${NV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-norvane}
# Users of the root copy it (cp -a) before changing anything in it.
# debootstrap runs as root; it is installed when missing.
set -euo pipefail

log() { printf 'debian-root: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

suite=${1:-bullseye}
[[ "$suite" =~ ^[a-z]+$ ]] || die "not a Debian suite name: '$suite'"
[ "$(id -u)" -eq 0 ] || die "debootstrap and chroot need root (run as root)"

cache=${NV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-norvane}
script_hash=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)
root="$cache/debian-$suite-minbase-amd64-$script_hash"
if [ -f "$root/etc/debian_version" ] && [ -x "$root/bin/sh" ]; then
  log "cached: $root"
  echo "$root"
  exit 0
fi

if ! dpkg-query -W -f='${Status}' debootstrap 2>/dev/null | grep -q "install ok installed"; then
  log "installing: debootstrap"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The first Debian archive of the apt sources (deb822 or one-line form),
# not the security archive, which holds no full suite.
shopt -s nullglob
mirror=$(
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      sed -n 's/^URIs:[[:space:]]*//p' "$f" | tr ' ' '\n'
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' "$f"
    done
  } | grep -E '^https?://[^[:space:]]*/debian/?$' | head -n1 || true
)
[ -n "$mirror" ] || die "the apt sources name no Debian archive (a URI ending in /debian) to bootstrap from"

work="$root.tmp"
rm -rf "$work"
log "debootstrap --variant=minbase $suite from the apt sources' Debian archive"
if ! debootstrap --variant=minbase --arch=amd64 "$suite" "$work" "$mirror" >"$cache/debootstrap-$suite.log" 2>&1; then
  tail -n 20 "$cache/debootstrap-$suite.log" >&2
  rm -rf "$work"
  die "debootstrap $suite failed (log: $cache/debootstrap-$suite.log)"
fi
# Nothing of the machine that made it: no apt lists or package cache.
rm -rf "$work/var/cache/apt/archives/"*.deb "$work/var/lib/apt/lists/"*
rm -rf "$root"
mv "$work" "$root"
log "made: $root ($(du -sh "$root" | cut -f1))"
echo "$root"
