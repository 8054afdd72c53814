#!/usr/bin/env bash
# The C and C++ files of src/, tools/ and tests/ in the layout of .clang-format.
#
#   bash scripts/format.sh          exit 1 naming each file that differs (the suite runs this)
#   bash scripts/format.sh --fix    rewrite those files in place
#
# Uses Debian 12's clang-format (14): another version may lay some lines out
# otherwise, so the check names the version it ran with.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fix=0
case "${1:-}" in
  --fix) fix=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--fix]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "format: clang-format is not installed (bash scripts/deps.sh)" >&2; exit 1; }

mapfile -t files < <(git ls-files -- 'src/*' 'tools/*' 'tests/*' | grep -E '\.(c|cc|h)$')
if ((fix)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i --style=file
  exit 0
fi
# One clang-format per batch of files; each reports a file that differs as
# "FILE:LINE:COL: warning: ...".
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 40 -P "${NV_JOBS:-$(nproc)}" clang-format --style=file --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
if ((${#differ[@]})); then
  printf 'format: differs from .clang-format: %s\n' "${differ[@]}" >&2
  echo "format: ${#differ[@]} of ${#files[@]} files ($(clang-format --version)); bash scripts/format.sh --fix lays them out" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
