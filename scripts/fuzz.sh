#!/usr/bin/env bash
# Runs every libFuzzer target of a build made with -DNV_FUZZ=ON for a few
# seconds each, starting from its seed corpus (tests/fuzz/NAME/corpus, copied,
# so the tree is not touched). Usage: scripts/fuzz.sh BUILD_DIR [SECONDS]
# NV_JOBS targets run at once (default: every core); each is one process on
# one core, so the run takes SECONDS times the targets over NV_JOBS.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1
secs=${2:-5}
jobs=${NV_JOBS:-$(nproc)}
((jobs >= 1)) || jobs=1
work=$(mktemp -d -t norvane-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

run_one() {  # run_one TARGET: its log in $work/NAME.log, its verdict in $work/NAME.rc
  local target=$1 name corpus
  name=$(basename "$target")
  corpus="$root/tests/fuzz/${name#fuzz_}/corpus"
  mkdir -p "$work/$name"
  if [ ! -d "$corpus" ]; then
    # A target is added with its corpus (cmake/NvTesting.cmake); without one
    # the run would start from nothing and prove little.
    echo "no seed corpus $corpus for $name" >"$work/$name.log"
    echo 1 >"$work/$name.rc"
    return
  fi
  cp -r "$corpus"/. "$work/$name"/
  local rc=0
  "$target" -max_total_time="$secs" -print_final_stats=0 "$work/$name" >"$work/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$name.rc"
}

targets=()
while IFS= read -r target; do
  targets+=("$target")
done < <(find "$dir" -maxdepth 4 -type f -executable -name 'fuzz_*' | sort)

((${#targets[@]})) || { echo "no fuzz_* program in $dir" >&2; exit 1; }
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "-- $(basename "$target") (${secs}s)"
  run_one "$target" &
  running=$((running + 1))
done
wait || true

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ "$(cat "$work/$name.rc" 2>/dev/null)" != 0 ]; then
    tail -50 "$work/$name.log"
    echo "fuzz target $name failed (exit status $(cat "$work/$name.rc" 2>/dev/null || echo unknown))" >&2
    failed=$((failed + 1))
  fi
done
((failed == 0)) || exit 1
echo "ran ${#targets[@]} fuzz targets"
