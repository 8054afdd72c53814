#!/usr/bin/env bash
# Signs a release as provider registries require: a detached binary OpenPGP
# signature of terraform-provider-norvane_${VERSION}_SHA256SUMS, written
# beside it as ..._SHA256SUMS.sig, made with the secret key that
# NV_SIGNING_KEY names (a fingerprint or key id) in the GnuPG keyring
# (GNUPGHOME as usual), and verified at once. The key's public half is written
# beside them, ASCII-armoured, as ..._signing_key.asc: what a registry's
# signing_keys carries and what users import to verify (after checking its
# fingerprint). scripts/release.sh runs it on
# the dist/ it writes; it can sign an existing dist/ too:
#
#   NV_SIGNING_KEY=FINGERPRINT bash scripts/sign-release.sh [DIST]
#
# Without NV_SIGNING_KEY nothing is signed, and it says so. Prints one line
# saying what it did on standard output; errors go to standard error.
set -euo pipefail

die() { printf 'sign-release: error: %s\n' "$*" >&2; exit 1; }

dist=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/dist}
shopt -s nullglob
found=("$dist"/terraform-provider-norvane_*_SHA256SUMS)
((${#found[@]} == 1)) || die "want one terraform-provider-norvane_VERSION_SHA256SUMS in $dist, found ${#found[@]}"
sums=${found[0]}
name=$(basename "$sums")

if [ -z "${NV_SIGNING_KEY:-}" ]; then
  echo "NOT SIGNED: NV_SIGNING_KEY is not set, so $name has no $name.sig (registries require one)"
  exit 0
fi
command -v gpg >/dev/null || die "gpg is not installed (Debian package gpg)"
gpg --batch --list-secret-keys -- "$NV_SIGNING_KEY" >/dev/null 2>&1 ||
  die "NV_SIGNING_KEY=$NV_SIGNING_KEY names no secret key in the GnuPG keyring (${GNUPGHOME:-$HOME/.gnupg})"
gpg --batch --yes --quiet --local-user "$NV_SIGNING_KEY" --detach-sign --output "$sums.sig" -- "$sums" ||
  die "gpg could not sign $name with key $NV_SIGNING_KEY"
gpg --batch --quiet --verify -- "$sums.sig" "$sums" 2>/dev/null || {
  rm -f "$sums.sig"
  die "the signature gpg made of $name does not verify"
}
key_file="${sums%_SHA256SUMS}_signing_key.asc"
gpg --batch --armor --export-options export-minimal --export -- "$NV_SIGNING_KEY" >"$key_file.tmp" &&
  [ -s "$key_file.tmp" ] || { rm -f "$key_file.tmp"; die "gpg could not export the public key of $NV_SIGNING_KEY"; }
mv "$key_file.tmp" "$key_file"
echo "signed with key $NV_SIGNING_KEY: $name.sig (public key: $(basename "$key_file"))"
