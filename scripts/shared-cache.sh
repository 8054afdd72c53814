# shellcheck shell=bash
# Prebuilt dependency caches, for the scripts that build one (sourced by
# scripts/static-curl.sh and scripts/windows-deps.sh; they define log).
#
# A cache folder is named after its key: `<cache>/<name>`. The shared folder
# (NV_SHARED_CACHE, by default ../shared/cache beside the repository) may hold
# `<name>.tar.xz`, that folder packed with the folder at the top. Without the
# shared folder nothing here happens; with it, a script whose key is not among
# its archives says so in one line, so that the archive can be made again.

# Earlier names of the caller's folder whose archives serve as well (set by
# the caller): folders of an older key, made by a form of its recipe that
# built the same files.
shared_cache_earlier=()
# This file's folder, absolute: its caller may change folders after sourcing.
shared_cache_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

shared_cache_dir() {
  local dir=${NV_SHARED_CACHE:-$shared_cache_scripts/../../shared/cache}
  (cd "$dir" 2>/dev/null && pwd) || printf '%s\n' "$dir"
}

# shared_cache_archive SHARED NAME: the name of the archive in SHARED that
# serves folder NAME (NAME itself, else the first of shared_cache_earlier
# that is there); fails when there is none.
shared_cache_archive() {
  local shared=$1 n
  for n in "$2" "${shared_cache_earlier[@]}"; do
    if [ -f "$shared/$n.tar.xz" ]; then
      printf '%s\n' "$n"
      return 0
    fi
  done
  return 1
}

# shared_cache_unpack PREFIX [REQUIRED_FILE...]
# Unpacks <shared>/<basename PREFIX>.tar.xz as PREFIX, when it holds that
# folder alone with every REQUIRED_FILE (relative to it) in it. Returns 0 when
# PREFIX came from the archive, 1 otherwise (the caller then builds from
# source). An archive that is not what it should be is left unused, and said
# so: it never replaces a cache folder by something else.
shared_cache_unpack() {
  local prefix=$1 shared name found archive stem others tmp why f
  shift
  shared=$(shared_cache_dir)
  name=$(basename "$prefix")
  [ -d "$shared" ] || return 1
  if ! found=$(shared_cache_archive "$shared" "$name"); then
    # The archives of the same kind whatever their key: the name without its
    # last part, the key.
    stem=${name%-*}
    others=$(cd "$shared" && for f in "$stem"-*.tar.xz; do [ -f "$f" ] && printf '%s ' "${f%.tar.xz}"; done)
    log "the cache key changed: $shared has no $name.tar.xz${others:+ (it has ${others% })}; building from source (then refresh the archive from $prefix)"
    return 1
  fi
  archive="$shared/$found.tar.xz"
  mkdir -p "$(dirname "$prefix")"
  tmp=$(mktemp -d "$(dirname "$prefix")/.unpack-$name.XXXXXX")
  if ! why=$(python3 "$shared_cache_scripts/unpack_folder.py" "$archive" "$found" "$tmp" 2>&1); then
    rm -rf "$tmp"
    log "warning: $archive is not usable (${why##*$'\n'}); building from source"
    return 1
  fi
  for f in "$@"; do
    if [ ! -e "$tmp/$found/$f" ]; then
      rm -rf "$tmp"
      log "warning: $archive has no $found/$f; building from source"
      return 1
    fi
  done
  rm -rf "$prefix"
  mv "$tmp/$found" "$prefix"
  rm -rf "$tmp"
  if [ "$found" = "$name" ]; then
    log "unpacked $archive"
  else
    log "unpacked $archive as $name (made under an earlier key by a recipe that built the same; refresh it from $prefix)"
  fi
  return 0
}
