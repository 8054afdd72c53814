#!/usr/bin/env bash
# The full load run of creates against a busy API: 300 SSH keys at
# -parallelism=50 while about a tenth of the answers to every method are
# 429, 503 or 502 (some after the API acted), max_retries = 5, three cycles
# of apply, plan and destroy. Each cycle must end with no error, no key made
# twice and none left behind; the journal and the account are checked. The
# default e2e suite runs the same test with 40 keys; this takes a minute or
# two, so it is not part of it.
#
#   bash scripts/busy-load.sh [keys [parallelism [cycles]]]
#
# Needs terraform on PATH and a build in build/; nothing leaves 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export NV_E2E_PROVIDER=${NV_E2E_PROVIDER:-$root/build/src/terraform-provider-norvane}
export NV_E2E_EMULATOR=${NV_E2E_EMULATOR:-$root/build/tools/emulator/norvane-emulator}
export NV_E2E_TABLES=${NV_E2E_TABLES:-$root/build/tests/e2e/norvane-provider-tables}
export NV_E2E_LOAD_KEYS=${1:-300} NV_E2E_LOAD_PARALLELISM=${2:-50} NV_E2E_LOAD_CYCLES=${3:-3}
export CHECKPOINT_DISABLE=1 PYTHONDONTWRITEBYTECODE=1
cd "$root/tests/e2e"
exec python3 -m unittest -v test_retries.BusyCreateTest
