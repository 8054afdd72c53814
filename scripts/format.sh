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
# Batches of files side by side; each file that differs is named on a line
# of its own (one short write, so parallel batches cannot mix their lines).
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 40 -P "${NV_JOBS:-$(nproc)}" sh -c \
    'for f; do clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh |
  sort -u)
if ((${#differ[@]})); then
  printf 'format: differs from .clang-format: %s\n' "${differ[@]}" >&2
  echo "format: ${#differ[@]} of ${#files[@]} files ($(clang-format --version)); bash scripts/format.sh --fix lays them out" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
