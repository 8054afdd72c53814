#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the tree and runs every test (unit, fuzz corpus replay, emulator, end-to-end
# with the real terraform) first, then the unit tests again under
# AddressSanitizer+UndefinedBehaviorSanitizer and the concurrency tests under
# ThreadSanitizer, a short run of each fuzz target, and last the release: the
# static binaries (linux_amd64, and linux_arm64 and windows_amd64 cross-built;
# NV_PLATFORMS narrows them) built, packed into dist/ and installed from it,
# the arm64 one run under qemu and the Windows one under wine
# (scripts/release.sh, tests/release). Warnings are errors in every build but
# the fuzz one. Exits non-zero when anything fails. At the end (also after a
# failure) a table gives the seconds each stage took.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

export CHECKPOINT_DISABLE=1
# NV_JOBS caps the parallel compile and test jobs (default: every core).
jobs=${NV_JOBS:-$(nproc)}

configure() {  # configure DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

# Each stage is timed; the table is printed however the run ends.
stage_names=()
stage_times=()
stage_states=()
current=""
current_start=0
run_start=$SECONDS
finish() {
  local rc=$? i
  if [ -n "$current" ]; then
    stage_names+=("$current")
    stage_times+=($((SECONDS - current_start)))
    stage_states+=("failed")
  fi
  echo
  echo "== seconds per stage"
  for i in "${!stage_names[@]}"; do
    printf '%-10s %6s  %s\n' "${stage_names[i]}" "${stage_times[i]}" "${stage_states[i]}"
  done
  printf '%-10s %6s\n' total $((SECONDS - run_start))
  exit "$rc"
}
trap finish EXIT
begin() {  # begin NAME DESCRIPTION
  current=$1
  current_start=$SECONDS
  echo "== $1: $2"
}
end() {
  stage_names+=("$current")
  stage_times+=($((SECONDS - current_start)))
  stage_states+=("passed")
  current=""
}

begin deps "the Debian packages the build and its tests need"
bash scripts/deps.sh
end

begin build "the plain tree, every target"
configure build -DNV_WERROR=ON
cmake --build build -j "$jobs"
end

begin tests "unit, corpus replay, emulator and end-to-end tests"
ctest --test-dir build --output-on-failure -j "$jobs" -LE release
end

begin asan "the unit tests under AddressSanitizer+UndefinedBehaviorSanitizer"
configure build-asan -DNV_WERROR=ON -DNV_SANITIZE=address,undefined
# Only the programs that the run starts (and what they depend on).
# shellcheck disable=SC2046
cmake --build build-asan -j "$jobs" --target $(python3 scripts/label_targets.py build-asan unit)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"
end

begin tsan "the concurrency tests under ThreadSanitizer"
configure build-tsan -DNV_WERROR=ON -DNV_SANITIZE=thread
# shellcheck disable=SC2046
cmake --build build-tsan -j "$jobs" --target $(python3 scripts/label_targets.py build-tsan tsan)
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"
end

begin fuzz "a short run of each fuzz target (libFuzzer, clang)"
CC=clang CXX=clang++ configure build-fuzz -DNV_FUZZ=ON -DNV_WERROR=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DNV_SANITIZE=address,undefined
fuzz_targets=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u | tr '\n' ' ')
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$jobs" --target $fuzz_targets
NV_JOBS=$jobs bash scripts/fuzz.sh build-fuzz 5
end

begin release "the static binaries into dist/, then installed from there"
NV_JOBS=$jobs bash scripts/release.sh
# One test per platform, each on its own (native, under qemu, under wine).
NV_RELEASE_REQUIRED=1 ctest --test-dir build -L release --output-on-failure -j "$jobs"
end
