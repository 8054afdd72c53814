#!/usr/bin/env bash
# The provider's main job on a fresh machine: build it, start the bundled
# norvane emulator on loopback, install the plug-in into a local filesystem
# mirror, and run terraform init, apply, plan (which must show no changes)
# and destroy of examples/quickstart against the emulator. Nothing leaves the
# machine: the emulator listens on 127.0.0.1 and terraform installs only from
# the mirror. The emulator is stopped and the scratch directory removed
# however the run ends.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [ -t 1 ]; then
  bold=$'\033[1m' plain=$'\033[0m' color=()
else
  bold="" plain="" color=(-no-color)
fi
step() { printf '\n%s==> %s%s\n' "$bold" "$*" "$plain"; }
die() { printf '\nerror: %s\n' "$*" >&2; exit 1; }

step "Installing what the build needs (Debian packages, only those missing)"
bash scripts/deps.sh
command -v terraform >/dev/null 2>&1 || die "terraform is not on PATH; install terraform 1.x and run again"

step "Building the plug-in and the emulator into build/"
cmake -S "$root" -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target terraform-provider-norvane norvane-emulator
provider="$root/build/src/terraform-provider-norvane"
emulator=$(find "$root/build/tools/emulator" -maxdepth 1 -type f -name norvane-emulator -perm -u+x | head -n1)
[ -x "$provider" ] || die "the build made no $provider"
[ -n "$emulator" ] || die "the build made no norvane-emulator"
version=$(sed -n 's/^project(terraform-provider-norvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

work=$(mktemp -d -t norvane-demo.XXXXXX)
emulator_pid=""
cleanup() {
  local status=$?
  if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    echo "emulator stopped"
  fi
  if [ "$status" -ne 0 ] && [ -f "$work/emulator.log" ]; then
    echo "--- last lines of the emulator's log" >&2
    tail -n 20 "$work/emulator.log" >&2 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Starting the norvane emulator on 127.0.0.1 (state in a scratch directory)"
user_uuid=$(cat /proc/sys/kernel/random/uuid)
token=$(cat /proc/sys/kernel/random/uuid | tr -d -)$(cat /proc/sys/kernel/random/uuid | tr -d -)
mkdir -p "$work/emulator-state"
"$emulator" --port 0 --user "$user_uuid" --token "$token" \
  --state "$work/emulator-state/state.json" >"$work/emulator.out" 2>"$work/emulator.log" &
emulator_pid=$!
url=""
for _ in $(seq 1 100); do
  url=$(head -n1 "$work/emulator.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || die "the emulator exited at start-up"
  sleep 0.1
done
[ -n "$url" ] || die "the emulator printed no address within 10 seconds"
case "$url" in
  http://127.0.0.1:*) ;;
  *) die "the emulator serves $url, not a loopback address" ;;
esac
echo "emulator serving $url (pid $emulator_pid)"

step "Installing the plug-in $version into a local filesystem mirror"
mirror="$work/mirror"
dir="$mirror/registry.terraform.io/norvane/norvane/$version/linux_amd64"
mkdir -p "$dir"
cp "$provider" "$dir/terraform-provider-norvane_v$version"
cat >"$work/cli.tfrc" <<EOF
provider_installation {
  filesystem_mirror {
    path    = "$mirror"
    include = ["registry.terraform.io/norvane/norvane"]
  }
}
EOF
echo "$dir/terraform-provider-norvane_v$version"

mkdir -p "$work/quickstart"
cp "$root"/examples/quickstart/*.tf "$work/quickstart/"
cd "$work/quickstart"
export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 TF_INPUT=0
export TF_CLI_CONFIG_FILE="$work/cli.tfrc"
export NORVANE_URL="$url" NORVANE_UUID="$user_uuid" NORVANE_TOKEN="$token"
unset TF_LOG TF_LOG_PATH

step "terraform init (from the mirror)"
terraform init -input=false "${color[@]}"
echo "(the lock-file warning above is expected: a local mirror carries no registry signatures)"

step "terraform apply: creating the quickstart's objects"
terraform apply -input=false -auto-approve -parallelism=10 "${color[@]}"

step "terraform plan: the state must match the configuration (no changes)"
set +e
terraform plan -input=false -detailed-exitcode "${color[@]}"
plan_status=$?
set -e
case "$plan_status" in
  0) echo "no changes: the applied state matches the configuration" ;;
  2) die "the plan after apply is not empty" ;;
  *) die "terraform plan failed" ;;
esac

step "terraform destroy: removing everything again"
terraform destroy -input=false -auto-approve -parallelism=10 "${color[@]}"

step "Done: init, apply, an empty plan and destroy all succeeded"
