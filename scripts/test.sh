#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the tree, runs every test (unit, fuzz corpus replay, emulator, end-to-end
# with the real terraform), then the unit tests again under
# AddressSanitizer+UndefinedBehaviorSanitizer and the concurrency tests under
# ThreadSanitizer. Exits non-zero when anything fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh

export CHECKPOINT_DISABLE=1
jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== sanitizer build: address,undefined"
build build-asan -DNV_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"

echo "== sanitizer build: thread"
build build-tsan -DNV_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"

echo "== fuzz targets (libFuzzer, clang): a short run of each"
CC=clang CXX=clang++ build build-fuzz -DNV_FUZZ=ON -DNV_WERROR=OFF -DCMAKE_BUILD_TYPE=Debug
bash scripts/fuzz.sh build-fuzz 5

echo "== full build: unit, corpus replay, emulator and end-to-end tests"
build build
ctest --test-dir build --output-on-failure -j "$jobs"
