#!/usr/bin/env bash
# Installs the Debian packages that building and testing the provider need,
# only those missing; runs `apt-get update` once, and only when something is
# missing. Safe to run again and again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev lld clang-format clang-tidy
  libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libssl-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libmsgpack-cxx-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  golang-go golang-github-hashicorp-go-plugin-dev golang-github-hashicorp-yamux-dev
  golang-google-grpc-dev golang-github-golang-protobuf-1-5-dev golang-golang-x-net-dev
  golang-github-oklog-run-dev golang-github-mitchellh-go-testing-interface-dev
  python3 curl
  valgrind  # the release test of the start-up order (scripts/startup-order.py)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v terraform >/dev/null 2>&1; then
  echo "note: terraform is not on PATH; the end-to-end tests will be skipped" >&2
fi
