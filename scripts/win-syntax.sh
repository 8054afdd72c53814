#!/usr/bin/env bash
# The Windows side of the plug-in's OS seam (src/plugin/os and src/plugin/io:
# every file but the POSIX and Linux ones), compiled for syntax only with the
# mingw-w64 cross compiler, so that a change to a shared interface that a
# Windows twin no longer fits fails within seconds instead of in the cross
# build at the end of the suite. It needs only the toolchain and the
# project's own headers, not the Windows libraries of scripts/windows-deps.sh;
# without the toolchain it says so in one line and succeeds.
#
#   bash scripts/win-syntax.sh [SOURCE_ROOT]
#
# NV_JOBS caps the parallel compiles (default: every core).
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cxx=x86_64-w64-mingw32-g++-posix
jobs=${NV_JOBS:-$(nproc)}

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "win-syntax: skipped: $cxx is not installed (Debian's g++-mingw-w64-x86-64-posix)"
  exit 0
fi

# The cross build's own flags: cmake/toolchain-windows-amd64.cmake, the
# Windows definitions of the top CMakeLists.txt, and nv_warnings (with its
# -Wno-restrict for GCC 12, the toolchain's version on Debian 12).
flags=(-std=c++20 -fsyntax-only
  -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DNOGDI
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers
  -Wno-restrict -Werror
  "-I$root/src")

mapfile -t files < <(find "$root/src/plugin/os" "$root/src/plugin/io" -name '*.cc' \
  ! -name '*_posix.cc' ! -name '*_linux.cc' | sort)
if ((${#files[@]} == 0)); then
  echo "win-syntax: no source files under $root/src/plugin/os and io" >&2
  exit 1
fi

start=$SECONDS
if ! printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 1 "$cxx" "${flags[@]}"; then
  echo "win-syntax: the Windows files above do not compile (syntax only, $cxx)" >&2
  exit 1
fi
echo "win-syntax: ${#files[@]} Windows files of src/plugin/os and io compile ($((SECONDS - start)) s)"
