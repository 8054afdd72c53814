#!/usr/bin/env bash
# Start-up, footprint and per-call cost of the plug-in, measured side by side
# with terraform's built-in terraform_data and, when one is given, another
# provider plug-in. A benchmark, not a test: it prints figures and ratios and
# never fails on a figure. The test suite does not run it.
#
#   bash scripts/bench.sh            every figure (about three minutes)
#   bash scripts/bench.sh startup    only the per-process figures (seconds)
#
# Environment:
#   NV_BENCH_PROVIDER  the plug-in to measure (default: build/src/terraform-provider-norvane;
#                      give the release binary to measure that one)
#   NV_BENCH_EMULATOR  norvane-emulator (default: build/tools/emulator/norvane-emulator)
#   NV_BENCH_PEER      another provider plug-in to compare with, e.g. a Go SDK
#                      plug-in built by hand as build/terraform-provider-null
#   NV_BENCH_PEER_SOURCE    its source address for dev_overrides (default hashicorp/NAME,
#                           NAME from the file name terraform-provider-NAME)
#   NV_BENCH_PEER_RESOURCE  the resource type counted in its configurations
#                           (default NAME_resource), with no arguments
#   NV_BENCH_RUNS      starts per plug-in for the handshake median (default 21)
#
# Needs terraform on PATH; nothing leaves 127.0.0.1 (CHECKPOINT_DISABLE=1).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export NV_BENCH_PROVIDER=${NV_BENCH_PROVIDER:-$root/build/src/terraform-provider-norvane}
export NV_BENCH_EMULATOR=${NV_BENCH_EMULATOR:-$root/build/tools/emulator/norvane-emulator}
for bin in "$NV_BENCH_PROVIDER" "$NV_BENCH_EMULATOR"; do
  if [[ ! -x $bin ]]; then
    echo "bench: $bin is missing; build first (cmake -S . -B build -G Ninja && cmake --build build)" >&2
    exit 2
  fi
done
export CHECKPOINT_DISABLE=1
exec python3 "$root/scripts/bench.py" "$@"
