#!/usr/bin/env bash
# Builds the release of the plug-in for linux_amd64 into dist/, in the form
# Terraform's registries and mirrors expect:
#   terraform-provider-norvane_${VERSION}_linux_amd64.zip   the stripped binary
#                                                           terraform-provider-norvane_v${VERSION}
#   terraform-provider-norvane_${VERSION}_SHA256SUMS        sums of the files below
#   terraform-provider-norvane_${VERSION}_manifest.json     protocol versions for the registry
#   terraform-provider-norvane_${VERSION}_linux_amd64.debug its debug symbols
# The version is the CMake project version (CMakeLists.txt). The binary is
# linked from static archives (scripts/static-curl.sh builds the libcurl) and
# needs only the C library; this script fails when ldd shows anything else, or
# when it needs a newer C library than NV_GLIBC_MAX (default 2.34).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
log() { printf 'release: %s\n' "$*"; }
die() { printf 'release: error: %s\n' "$*" >&2; exit 1; }

bash scripts/deps.sh
jobs=${NV_JOBS:-$(nproc)}
glibc_max=${NV_GLIBC_MAX:-2.34}
build=${NV_RELEASE_BUILD_DIR:-$root/build-release}
dist=${NV_DIST_DIR:-$root/dist}

curl_prefix=$(NV_JOBS=$jobs bash scripts/static-curl.sh)
log "static libcurl: $curl_prefix"

cmake --preset release -B "$build" -DNV_CURL_PREFIX="$curl_prefix" >/dev/null
cmake --build "$build" -j "$jobs" --target terraform-provider-norvane
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || die "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"
bin="$build/src/terraform-provider-norvane"
[ -x "$bin" ] || die "the build made no $bin"

# Only the C library's own parts may be needed at run time.
deps=$(ldd "$bin" | awk '{print $1}')
extra=$(grep -vxE 'linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|/lib64/ld-linux-x86-64\.so\.2' <<<"$deps" || true)
[ -z "$extra" ] || die "the binary needs more than the C library: $(tr '\n' ' ' <<<"$extra")"

# The newest symbol version of the C library that the binary asks for.
floor=$(objdump -T "$bin" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n1)
[ -n "$floor" ] || die "objdump -T found no GLIBC_ symbol versions in $bin"
if [ "$(printf '%s\n%s\n' "$floor" "$glibc_max" | sort -V | tail -n1)" != "$glibc_max" ]; then
  die "the binary needs glibc $floor, newer than $glibc_max: $(objdump -T "$bin" | grep "GLIBC_$floor" | awk '{print $NF}' | tr '\n' ' ')"
fi

rm -rf "$dist"
mkdir -p "$dist"
name="terraform-provider-norvane_v$version"
stage=$(mktemp -d -t norvane-release.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cp "$bin" "$stage/$name"
# Debug symbols in a file of their own, tied to the binary by its build id
# and a debug link; the shipped binary is stripped.
debug="terraform-provider-norvane_${version}_linux_amd64.debug"
objcopy --only-keep-debug --compress-debug-sections "$stage/$name" "$dist/$debug"
chmod 0644 "$dist/$debug"
strip --strip-all "$stage/$name"
(cd "$dist" && objcopy --add-gnu-debuglink="$debug" "$stage/$name")
chmod 0755 "$stage/$name"

# A reproducible zip: fixed order, times from the last commit, mode 0755.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
zip="terraform-provider-norvane_${version}_linux_amd64.zip"
python3 - "$stage/$name" "$dist/$zip" "$epoch" <<'EOF'
import os, sys, time, zipfile
src, dst, epoch = sys.argv[1], sys.argv[2], max(int(sys.argv[3]), 315532800)
info = zipfile.ZipInfo(os.path.basename(src), time.gmtime(epoch)[:6])
info.compress_type = zipfile.ZIP_DEFLATED
info.external_attr = (0o100755 << 16)
info.create_system = 3  # Unix, so that unzip keeps the mode
with open(src, "rb") as f, zipfile.ZipFile(dst, "w") as z:
    z.writestr(info, f.read(), compresslevel=9)
EOF

manifest="terraform-provider-norvane_${version}_manifest.json"
printf '{\n  "version": 1,\n  "metadata": {\n    "protocol_versions": ["5.0"]\n  }\n}\n' >"$dist/$manifest"
sums="terraform-provider-norvane_${version}_SHA256SUMS"
(cd "$dist" && sha256sum "$zip" "$manifest" "$debug" >"$sums")

size=$(stat -c %s "$stage/$name")
log "version $version, glibc floor $floor"
log "binary: $name, $size bytes stripped; needs: $(ldd "$stage/$name" | awk '{print $1}' | tr '\n' ' ')"
log "wrote $dist:"
(cd "$dist" && ls -l)
