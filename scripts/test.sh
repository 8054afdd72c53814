#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the tree and runs every test (unit, fuzz corpus replay, emulator, end-to-end
# with the real terraform) first, then the unit tests again under
# AddressSanitizer+UndefinedBehaviorSanitizer and the concurrency tests under
# ThreadSanitizer, a short run of each fuzz target, and last the release: the
# static binaries (linux_amd64, and linux_arm64 and windows_amd64 cross-built;
# NV_PLATFORMS narrows them) built, packed into dist/ and installed from it,
# the arm64 one run under qemu and the Windows one under wine
# (scripts/release.sh, tests/release), and clang-tidy's checks over the
# plain tree (scripts/tidy.sh). Before any build, every C and C++ file is
# checked against .clang-format (scripts/format.sh); right after the plain
# build, the Windows files of the OS seam are compiled for syntax only
# (scripts/win-syntax.sh). Warnings are errors in every build. Exits
# non-zero when anything fails. At the end (also after a failure) a table
# gives the seconds each stage took.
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

# The plain and sanitizer trees are built for their tests, not for a
# debugger: line tables (-g1) name the file and line of every frame of a
# sanitizer's report, and the heaviest files compile in up to a third less
# time than with full debug information. The release keeps its full symbols
# (scripts/release.sh).
tests_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# The sanitizer trees at -O1, the level the sanitizers' own guides advise:
# every check is still compiled in (and fewer accesses are optimised away),
# and the instrumented files compile in about half the time they take at -O2.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# Each tree compiles a target's files as one batch (NV_UNITY, CMakeLists.txt):
# the heavy headers are parsed once a target, not once a file, which takes
# about 40% off each tree's compile time. The dev preset and tidy's tree
# still compile file by file.
unity_flags=(-DNV_UNITY=ON)

# NV_TIME_LIMIT (seconds, none by default; .ci/run sets CI's) lets the run
# leave out a stage after the plain tree's tests that would not end in time,
# judged from how long the plain build took on this machine: the stage and
# why are said in one line. The run passes when every stage it ran passed.
limit=${NV_TIME_LIMIT:-0}
[[ "$limit" =~ ^[0-9]+$ ]] || { echo "NV_TIME_LIMIT=$limit is not a number of seconds" >&2; exit 2; }
# About how long each stage takes, as a multiple of the plain build's time,
# the larger of this script's own tables on 2 and 9 cores, rounded up (the
# release is judged per platform, below). tidy parses every file on its own,
# so it weighs more against a unity build.
declare -A cost=([asan]=1.6 [tsan]=0.6 [fuzz]=0.15 [tidy]=1.3)

# Each stage is timed; the table is printed however the run ends.
all_stages=(deps format build winsyntax tests asan tsan fuzz release tidy)
stage_names=()
stage_times=()
stage_states=()
current=""
current_start=0
run_start=$SECONDS
packages_pid=""
packages_log=$(mktemp -t norvane-packages.XXXXXX)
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
  for i in "${all_stages[@]}"; do
    [[ " ${stage_names[*]} " == *" $i "* ]] || printf '%-10s %6s  %s\n' "$i" - "not run"
  done
  printf '%-10s %6s\n' total $((SECONDS - run_start))
  if [ -n "$packages_pid" ] && kill -0 "$packages_pid" 2>/dev/null; then
    # Never cut an apt-get run short: dpkg would be left half way.
    echo "waiting for the release's package installation to end"
    wait "$packages_pid" || true
  fi
  rm -f "$packages_log"
  exit "$rc"
}
trap finish EXIT
begin() {  # begin NAME DESCRIPTION
  current=$1
  current_start=$SECONDS
  echo "== $1: $2"
}
fits() {  # fits NAME [FACTOR SECONDS WHY]: whether the stage can end within NV_TIME_LIMIT; says why not
  local name=$1 more=${2:-0} fixed=${3:-0} why=${4:-} need left
  ((limit > 0)) && [ -n "${cost[$name]:-}" ] && [ -n "$build_secs" ] || return 0
  need=$(awk -v f="${cost[$name]}" -v m="$more" -v s="$fixed" -v b="$build_secs" \
    'BEGIN { printf "%d", (f + m) * b + s + 0.999 }')
  left=$((limit - (SECONDS - run_start)))
  ((need <= left)) && return 0
  echo "== $name: skipped: it takes about $need s here (${cost[$name]} times the plain build's $build_secs s${why:+, and $why}) and $left s are left of NV_TIME_LIMIT=$limit"
  stage_names+=("$name")
  stage_times+=(0)
  stage_states+=("skipped")
  return 1
}
build_secs=""
end() {
  stage_names+=("$current")
  stage_times+=($((SECONDS - current_start)))
  stage_states+=("passed")
  current=""
}

begin deps "the Debian packages the build and its tests need"
bash scripts/deps.sh
# What the release needs besides (cross compilers, the target's libraries,
# qemu and wine), fetched and installed while the trees build: on a fresh
# machine that is mostly waiting for the network.
bash scripts/release.sh --packages >"$packages_log" 2>&1 &
packages_pid=$!
end

begin format "every C and C++ file as .clang-format lays it out"
NV_JOBS=$jobs bash scripts/format.sh
end

begin build "the plain tree, every target"
configure build -DNV_WERROR=ON "${unity_flags[@]}" "${tests_flags[@]}"
cmake --build build -j "$jobs"
build_secs=$((SECONDS - current_start))
end

# The Windows twins otherwise compile only in the release's cross build, at
# the very end: a shared interface that one of them no longer fits fails here
# within seconds. Skipped in one line while the cross toolchain (installed
# in the background above) is not there yet.
begin winsyntax "the Windows files of the OS seam, syntax only"
NV_JOBS=$jobs bash scripts/win-syntax.sh
end

# Twice as many test jobs as cores: the end-to-end tests spend about a third
# of their time waiting (terraform's start-up, the emulator's delays, the
# provider's polls), and the cores stay busy while they do. On 2 cores this
# stage took 397 s with 2 jobs and 253-262 s with 4.
begin tests "unit, corpus replay, emulator and end-to-end tests"
ctest --test-dir build --output-on-failure -j "$((jobs * 2))" -LE release
end

# One clang tree serves the AddressSanitizer+UndefinedBehaviorSanitizer tests
# and the fuzz run: its code carries libFuzzer's coverage instrumentation
# (NV_FUZZ), which the fuzzer steers by, and its fuzz targets replay their
# corpora among the unit tests.
asan_tree() {
  # A tree configured with another compiler (an older checkout's GCC one)
  # cannot be switched in place.
  if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-asan/CMakeCache.txt; then
    rm -rf build-asan
  fi
  CC=clang CXX=clang++ configure build-asan -DNV_WERROR=ON -DNV_SANITIZE=address,undefined -DNV_FUZZ=ON \
    "${unity_flags[@]}" "${sanitizer_flags[@]}"
}
asan() {
  asan_tree
  # Only the programs that the run starts (and what they depend on).
  # shellcheck disable=SC2046
  cmake --build build-asan -j "$jobs" --target $(python3 scripts/label_targets.py build-asan unit)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"
}
tsan() {
  configure build-tsan -DNV_WERROR=ON -DNV_SANITIZE=thread "${unity_flags[@]}" "${sanitizer_flags[@]}"
  # shellcheck disable=SC2046
  cmake --build build-tsan -j "$jobs" --target $(python3 scripts/label_targets.py build-tsan tsan)
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L tsan --output-on-failure -j "$jobs"
}
fuzz() {
  # The asan stage built the targets already; this builds them when it did
  # not run.
  asan_tree
  local targets
  targets=$(cmake --build build-asan --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u | tr '\n' ' ')
  # shellcheck disable=SC2086
  cmake --build build-asan -j "$jobs" --target $targets
  ASAN_OPTIONS=detect_leaks=1 NV_JOBS=$jobs bash scripts/fuzz.sh build-asan 5
}
release() {
  if [ -n "$packages_pid" ]; then
    local rc=0
    wait "$packages_pid" || rc=$?
    packages_pid=""
    if ((rc)); then
      # release.sh installs what is still missing itself, and fails there.
      tail -n 20 "$packages_log"
      echo "the release's packages did not all install beforehand (exit status $rc); release.sh tries again"
    fi
  fi
  NV_JOBS=$jobs NV_PLATFORMS="$*" bash scripts/release.sh
  # One test per platform, each on its own (native, under qemu, under wine).
  NV_RELEASE_REQUIRED=1 ctest --test-dir build -L release --output-on-failure -j "$jobs"
}

# After the plain tree's tests, the stages NV_TIME_LIMIT may leave out.
asan_ran=0
if fits asan; then
  begin asan "the unit tests under AddressSanitizer+UndefinedBehaviorSanitizer"
  asan
  end
  asan_ran=1
fi
if fits tsan; then
  begin tsan "the concurrency tests under ThreadSanitizer"
  tsan
  end
fi
# The fuzz stage builds the asan tree itself when the asan stage did not run.
fuzz_more=0
fuzz_why=""
if ((!asan_ran)); then
  fuzz_more=${cost[asan]}
  fuzz_why="the asan tree to build"
fi
if fits fuzz "$fuzz_more" 0 "$fuzz_why"; then
  begin fuzz "a short run of each fuzz target (libFuzzer, clang)"
  fuzz
  end
fi
# The release, platform by platform, as many as end in time, in this order:
# each platform's build and packing about 0.6 (linux_amd64), 0.6
# (linux_arm64) and 0.7 (windows_amd64) plain builds, and their tests 0.3 of
# one and a minute and a half (2 and 9 cores, packages installed). It takes
# longer where it must build its libraries from source (not unity builds):
# each static libcurl about 0.1 of one and a minute; the Windows ones are
# counted as 10 plain builds and 5 minutes of serial steps, high on purpose.
# Their 2-core time is not yet measured whole (on a fresh 15-core machine
# with other work beside it they took 21 minutes), and a machine that
# overruns CI's limit lands nothing: better to leave the platform out. A
# platform left out is named in one line with why.
declare -A platform_cost=([linux_amd64]=0.6 [linux_arm64]=0.6 [windows_amd64]=0.7)
read -r -a release_platforms <<<"${NV_PLATFORMS:-linux_amd64 linux_arm64 windows_amd64}"
release_plan=()
release_left_out=()
release_need=0
if ((limit > 0)) && [ -n "$build_secs" ]; then
  release_need=$(awk -v b="$build_secs" 'BEGIN { printf "%d", 0.3 * b + 90 }')
fi
for platform in "${release_platforms[@]}"; do
  more=0 fixed=0 why=""
  case "$platform" in
    windows_amd64) state=$(bash scripts/windows-deps.sh --status 2>/dev/null || echo build) ;;
    linux_amd64 | linux_arm64) state=$(bash scripts/static-curl.sh --status "$platform" 2>/dev/null || echo build) ;;
    *) state=cached ;;
  esac
  if [ "$state" = build ]; then
    case "$platform" in
      windows_amd64) more=10 fixed=300 ;;
      *) more=0.1 fixed=60 ;;
    esac
    why=", with its libraries from source"
  fi
  if ((limit > 0)) && [ -n "$build_secs" ]; then
    need=$(awk -v f="${platform_cost[$platform]:-1}" -v m="$more" -v s="$fixed" -v b="$build_secs" \
      'BEGIN { printf "%d", (f + m) * b + s + 0.999 }')
    left=$((limit - (SECONDS - run_start)))
    if ((release_need + need > left)); then
      release_left_out+=("$platform (about $need s$why)")
      continue
    fi
    release_need=$((release_need + need))
  fi
  release_plan+=("$platform")
done
if ((${#release_left_out[@]})); then
  left=$((limit - (SECONDS - run_start)))
  printf -v out '%s, ' "${release_left_out[@]}"
  echo "== release: leaves out ${out%, }: it would not end within the $left s left of NV_TIME_LIMIT=$limit (the plain build took $build_secs s)"
fi
if ((${#release_plan[@]})); then
  begin release "the static binaries of ${release_plan[*]} into dist/, then installed from there"
  release "${release_plan[@]}"
  end
else
  stage_names+=(release)
  stage_times+=(0)
  stage_states+=("skipped")
fi
if fits tidy; then
  begin tidy "clang-tidy's checks (.clang-tidy) over src/ and tools/"
  # Its own tree, configured file by file (scripts/tidy.sh says why); only
  # the generated headers are built in it.
  configure build-tidy "${tests_flags[@]}"
  NV_JOBS=$jobs bash scripts/tidy.sh build-tidy
  end
fi
