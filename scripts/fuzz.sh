#!/usr/bin/env bash
# Runs every libFuzzer target of a build made with -DNV_FUZZ=ON for a few
# seconds each, starting from its seed corpus (copied, so the tree is not
# touched). Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1
secs=${2:-5}
found=0
while IFS= read -r target; do
  name=$(basename "$target")
  corpus="$root/tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name (${secs}s)"
  "$target" -max_total_time="$secs" -print_final_stats=0 "$work" 2>"$work.log" || {
    tail -50 "$work.log"
    echo "fuzz target $name failed" >&2
    exit 1
  }
  rm -rf "$work" "$work.log"
  found=$((found + 1))
done < <(find "$dir" -maxdepth 4 -type f -executable -name 'fuzz_*' | sort)
echo "ran $found fuzz targets"
