#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the tree, runs every test (unit, fuzz corpus replay, emulator, end-to-end
# with the real terraform), then the unit tests again under
# AddressSanitizer+UndefinedBehaviorSanitizer and the concurrency tests under
# ThreadSanitizer, and last the release: the static binaries (linux_amd64,
# and linux_arm64 and windows_amd64 cross-built; NV_PLATFORMS narrows them)
# built, packed into dist/ and installed from it, the arm64 one run under qemu
# and the Windows one under wine (scripts/release.sh, tests/release). Warnings are errors in every build but
# the fuzz one. Exits non-zero when anything fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/deps.sh

export CHECKPOINT_DISABLE=1
# NV_JOBS caps the parallel compile and test jobs (default: every core).
jobs=${NV_JOBS:-$(nproc)}

configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

echo "== sanitizer build: address,undefined"
configure build-asan -DNV_WERROR=ON -DNV_SANITIZE=address,undefined
# Only the programs that the run starts (and what they depend on).
# shellcheck disable=SC2046
cmake --build build-asan -j "$jobs" --target $(python3 scripts/label_targets.py build-asan unit)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"

echo "== sanitizer build: thread"
configure build-tsan -DNV_WERROR=ON -DNV_SANITIZE=thread
# shellcheck disable=SC2046
cmake --build build-tsan -j "$jobs" --target $(python3 scripts/label_targets.py build-tsan tsan)
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"

echo "== fuzz targets (libFuzzer, clang): a short run of each"
CC=clang CXX=clang++ configure build-fuzz -DNV_FUZZ=ON -DNV_WERROR=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DNV_SANITIZE=address,undefined
fuzz_targets=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u | tr '\n' ' ')
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$jobs" --target $fuzz_targets
bash scripts/fuzz.sh build-fuzz 5

echo "== full build: unit, corpus replay, emulator and end-to-end tests"
configure build -DNV_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE release

echo "== release: the static binary into dist/, then installed from there"
NV_JOBS=$jobs bash scripts/release.sh
NV_RELEASE_REQUIRED=1 ctest --test-dir build -L release --output-on-failure
