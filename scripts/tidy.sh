#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over every C and C++ file of src/
# and tools/ in a configured build tree (its compile_commands.json; the
# generated protocol headers are built first). The tree must compile file by
# file: a unity build's (NV_UNITY) commands name its batches, and the static
# analyser looks only at the functions of the file it is given, so a batch
# would hide every file in it. A finding fails the run: each is fixed, or
# carries a NOLINT with its reason.
#
#   bash scripts/tidy.sh [BUILD_DIR]    (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
cd "$root"
[ -f "$build/compile_commands.json" ] || { echo "tidy: $build/compile_commands.json is missing: configure and build $build first" >&2; exit 1; }
if grep -q '/Unity/unity_[0-9]*_cxx\.cxx' "$build/compile_commands.json"; then
  echo "tidy: $build is a unity build (NV_UNITY=ON): configure a tree without it for tidy" >&2
  exit 1
fi
cmake --build "$build" --target nv_generated >/dev/null
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
[ -n "$runner" ] || { echo "tidy: run-clang-tidy is not installed (Debian's clang-tidy; bash scripts/deps.sh)" >&2; exit 1; }
log=$(mktemp -t norvane-tidy.XXXXXX)
trap 'rm -f "$log"' EXIT
# The build's own GCC warning flags mean nothing to clang; its generated
# sources (build/...) are not ours to fix.
rc=0
"$runner" -p "$build" -j "${NV_JOBS:-$(nproc)}" -quiet -extra-arg=-Wno-unknown-warning-option \
  -header-filter="^$root/(src|tools)/" "^$root/(src|tools)/" >"$log" 2>&1 || rc=$?
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sort -u || true)
if ((rc)) || [ -n "$findings" ]; then
  [ -n "$findings" ] && printf '%s\n' "$findings" >&2 || tail -n 40 "$log" >&2
  echo "tidy: $(printf '%s\n' "$findings" | grep -c . || true) finding(s) of .clang-tidy's checks (run-clang-tidy exit status $rc)" >&2
  exit 1
fi
echo "tidy: no findings in src/ and tools/"
