#!/usr/bin/env bash
# Builds the release of the plug-in into dist/, one zip per platform, in the
# form Terraform's registries and mirrors expect:
#   terraform-provider-norvane_${VERSION}_${PLATFORM}.zip   the stripped binary
#                                                           terraform-provider-norvane_v${VERSION}
#                                                           (with .exe on Windows)
#   terraform-provider-norvane_${VERSION}_SHA256SUMS        sums of the zips and the manifest
#   terraform-provider-norvane_${VERSION}_SHA256SUMS.sig    its detached binary signature,
#                                                           when NV_SIGNING_KEY names a
#                                                           secret key of the GnuPG keyring
#                                                           (GNUPGHOME as usual)
#   terraform-provider-norvane_${VERSION}_signing_key.asc   that key's public half, when signed
#   terraform-provider-norvane_${VERSION}_manifest.json     protocol versions for the registry
#   terraform-provider-norvane_${VERSION}_${PLATFORM}.debug its debug symbols
#   terraform-provider-norvane_${VERSION}_debug.sha256      sums of the debug files
#   index.json, ${VERSION}.json                             the documents of the provider
#                                                           network mirror protocol: serve
#                                                           dist/ as HOST/norvane/norvane/
#                                                           of a network_mirror
# NV_PLATFORMS names the platforms (default: "linux_amd64 linux_arm64
# windows_amd64"):
#   linux_amd64    built with the host's compiler and libraries;
#   linux_arm64    cross-built with Debian's aarch64 toolchain and the arm64
#                  archives of Debian's multiarch -dev packages
#                  (cmake/toolchain-linux-arm64.cmake);
#   windows_amd64  cross-built with Debian's mingw-w64 toolchain
#                  (g++-mingw-w64-x86-64-posix) against the static Windows
#                  libraries of scripts/windows-deps.sh (built from Debian's
#                  source packages, cached; cmake/toolchain-windows-amd64.cmake).
# The packages a platform needs, and the emulator its release test runs the
# binary under (qemu-user-static, wine64), are installed when missing;
# `release.sh --packages` only installs them (and those of
# scripts/windows-deps.sh), so that a caller can have that done beforehand.
# The version is the CMake project version (CMakeLists.txt). Each binary is
# linked from static archives (scripts/static-curl.sh builds the Linux
# libcurl). A Linux binary is fully static, the C library included: this
# script fails when it names a shared library or a loader, or links one of
# the C library's functions that need its name-service modules at run time.
# The Windows one may import only DLLs that are part of Windows itself
# (windows_dlls below): not the toolchain's C++ runtime, libgcc or
# winpthreads.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
log() { printf 'release: %s\n' "$*"; }
die() { printf 'release: error: %s\n' "$*" >&2; exit 1; }

packages_only=0
if [ "${1:-}" = --packages ]; then
  packages_only=1
elif [ $# -gt 0 ]; then
  die "unknown argument '$1' (--packages, or none)"
fi
bash scripts/deps.sh
jobs=${NV_JOBS:-$(nproc)}
build_base=${NV_RELEASE_BUILD_DIR:-$root/build-release}
dist=${NV_DIST_DIR:-$root/dist}
read -r -a platforms <<<"${NV_PLATFORMS:-linux_amd64 linux_arm64 windows_amd64}"
((${#platforms[@]})) || die "NV_PLATFORMS names no platform"
for platform in "${platforms[@]}"; do
  case "$platform" in
    linux_amd64 | linux_arm64 | windows_amd64) ;;
    *) die "unknown platform '$platform' in NV_PLATFORMS (linux_amd64, linux_arm64, windows_amd64)" ;;
  esac
done

# The cross toolchain and the target's archives, installed when missing;
# and the emulator the release tests run the binary under: qemu's user-mode
# emulator for arm64, wine for Windows. (scripts/windows-deps.sh installs
# what it needs itself.)
cross_packages() {  # cross_packages PLATFORM
  case "$1" in
    linux_arm64)
      echo g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libgrpc++-dev:arm64 libprotobuf-dev:arm64 \
        libabsl-dev:arm64 libre2-dev:arm64 libc-ares-dev:arm64 libssl-dev:arm64 zlib1g-dev:arm64 \
        libfmt-dev:arm64 qemu-user-static
      ;;
    windows_amd64)
      echo g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
      ;;
  esac
}

# What the Windows binary may import: DLLs that every Windows 10 and later
# has in System32, compared without regard to case as Windows does.
windows_dlls="advapi32 bcrypt crypt32 dbghelp gdi32 iphlpapi kernel32 msvcrt mswsock ncrypt normaliz \
ntdll ole32 oleaut32 rpcrt4 secur32 shell32 shlwapi user32 userenv version wldap32 ws2_32"
need=()
for platform in "${platforms[@]}"; do
  extra_packages=""
  # With --packages, also what the Windows libraries' build needs, so that
  # one apt-get run installs everything.
  if ((packages_only)) && [ "$platform" = windows_amd64 ]; then
    extra_packages=$(bash scripts/windows-deps.sh --packages)
  fi
  for p in $(cross_packages "$platform") $extra_packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
done
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [[ " ${need[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    log "adding the arm64 architecture to dpkg"
    $sudo dpkg --add-architecture arm64
  fi
  log "installing: ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if ((packages_only)); then
  log "the packages of ${platforms[*]} are installed"
  exit 0
fi

# A reproducible zip: fixed order, times from the last commit, mode 0755.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
pack() {  # pack BINARY ZIP
  python3 - "$1" "$2" "$epoch" <<'EOF'
import os, sys, time, zipfile
src, dst, epoch = sys.argv[1], sys.argv[2], max(int(sys.argv[3]), 315532800)
info = zipfile.ZipInfo(os.path.basename(src), time.gmtime(epoch)[:6])
info.compress_type = zipfile.ZIP_DEFLATED
info.external_attr = (0o100755 << 16)
info.create_system = 3  # Unix, so that unzip keeps the mode
with open(src, "rb") as f, zipfile.ZipFile(dst, "w") as z:
    z.writestr(info, f.read(), compresslevel=9)
EOF
}

stage=$(mktemp -d -t norvane-release.XXXXXX)
trap 'rm -rf "$stage"' EXIT
rm -rf "$dist"
mkdir -p "$dist"
version=""
zips=()
debugs=()
summary=()

for platform in "${platforms[@]}"; do
  start=$SECONDS
  case "$platform" in
    linux_amd64)
      build=$build_base
      toolchain=()
      tools=""
      exe=""
      ;;
    linux_arm64)
      build=$build_base-linux_arm64
      toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-arm64.cmake")
      tools=aarch64-linux-gnu-
      exe=""
      ;;
    windows_amd64)
      build=$build_base-windows_amd64
      tools=x86_64-w64-mingw32-
      exe=.exe
      ;;
  esac
  log "== $platform"
  if [ "$platform" = windows_amd64 ]; then
    # Every library, libcurl (over Windows' own TLS) among them, in one prefix.
    curl_prefix=$(NV_JOBS=$jobs bash scripts/windows-deps.sh)
    # The linker's build id is, on Windows, a CodeView record in the debug
    # directory: what ties the stripped .exe to its debug file.
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-windows-amd64.cmake" -DNV_WINDOWS_PREFIX="$curl_prefix"
      -DCMAKE_EXE_LINKER_FLAGS=-Wl,--build-id=sha1)
    log "static Windows libraries: $curl_prefix"
  else
    curl_prefix=$(NV_JOBS=$jobs bash scripts/static-curl.sh "$platform")
    log "static libcurl: $curl_prefix"
  fi

  cmake --preset release -B "$build" "${toolchain[@]}" -DNV_CURL_PREFIX="$curl_prefix" >/dev/null
  cmake --build "$build" -j "$jobs" --target terraform-provider-norvane
  v=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$v" ] || die "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"
  [ -z "$version" ] || [ "$v" = "$version" ] || die "$platform is version $v, not $version"
  version=$v
  bin="$build/src/terraform-provider-norvane$exe"
  [ -x "$bin" ] || die "the build made no $bin"

  if [ "$platform" = windows_amd64 ]; then
    # The DLLs the import table names, each of them part of Windows.
    deps=$(${tools}objdump -p "$bin" | sed -n 's/^[[:space:]]*DLL Name: //p')
    [ -n "$deps" ] || die "objdump -p found no imported DLL in $bin"
    extra=$(grep -vixE "($(tr ' ' '|' <<<"$windows_dlls"))\.dll" <<<"$deps" || true)
    [ -z "$extra" ] || die "the $platform binary imports DLLs that are not part of Windows: $(tr '\n' ' ' <<<"$extra")"
    needs="imports: $(paste -sd ' ' <<<"$deps")"
  else
    # Nothing at all is needed at run time: no shared library, no loader.
    deps=$(${tools}readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    [ -z "$deps" ] || die "the $platform binary needs shared libraries: $(tr '\n' ' ' <<<"$deps")"
    interp=$(${tools}readelf -l "$bin" | sed -n 's/.*program interpreter: \(.*\)\]$/\1/p')
    [ -z "$interp" ] || die "the $platform binary asks for a program interpreter: $interp"
    # Nor may the C library's name-service modules be: glibc marks each
    # function that loads them (getpwnam, gethostbyname, dlopen, ...) with a
    # link-time warning, which LLVM's linker does not print. No object of
    # libc.a that carries such a warning may be linked; src/release/ defines
    # the functions the libraries call in their place.
    libc_a=$(${tools}gcc -print-file-name=libc.a)
    [ -f "$libc_a" ] || die "no static C library for $platform (${tools}gcc -print-file-name=libc.a)"
    ours=$(find "$build" -path '*nv_static_libc.dir*' -name '*.c.o')
    [ -n "$ours" ] || die "no objects of nv_static_libc in $build: the $platform binary would use the C library's name services"
    # shellcheck disable=SC2086 # one path per word
    extra=$(python3 - "${tools}nm" "$libc_a" "$bin" $ours <<'PY'
import subprocess, sys
nm, libc, binary, ours = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
def defined(path):
    out = subprocess.run([nm, "-A", "--defined-only", path], capture_output=True, text=True).stdout
    for line in out.splitlines():  # PATH[:MEMBER]:ADDRESS KIND NAME
        parts = line.split()
        if len(parts) == 3:
            yield parts[0].rsplit(":", 1)[0], parts[1], parts[2]
text = subprocess.run(["strings", libc], capture_output=True, text=True).stdout
nss = {l.split("'")[1] for l in text.splitlines()
       if l.startswith("Using '") and "in statically linked applications" in l}
if not nss:
    sys.exit("found no name-service warnings in %s" % libc)
members, warned = {}, {}
for where, kind, name in defined(libc):
    if kind in "TWDBRV":
        members.setdefault(where, set()).add(name)
    if name.startswith("__evoke_link_warning_") and name[len("__evoke_link_warning_"):] in nss:
        warned[where] = name[len("__evoke_link_warning_"):]
mine = {name for o in ours for _, kind, name in defined(o) if kind in "TW"}
linked = {name for _, _, name in defined(binary)}
for member, function in sorted(warned.items()):
    if (members.get(member, set()) - mine) & linked:
        print("%s (%s)" % (function, member.rsplit(":", 1)[-1]))
PY
) || die "could not check the $platform binary for the C library's name services"
    [ -z "$extra" ] || die "the $platform binary links C library functions that need name-service modules at run time: $(tr '\n' ' ' <<<"$extra")"
    needs="static, no NEEDED entry, no interpreter"
  fi

  name="terraform-provider-norvane_v$version$exe"
  mkdir -p "$stage/$platform"
  out="$stage/$platform/$name"
  cp "$bin" "$out"
  # Debug symbols in a file of their own, tied to the binary by its build id
  # (on Windows the CodeView record of the debug directory) and a debug link;
  # the shipped binary is stripped.
  debug="terraform-provider-norvane_${version}_${platform}.debug"
  ${tools}objcopy --only-keep-debug --compress-debug-sections "$out" "$dist/$debug"
  chmod 0644 "$dist/$debug"
  ${tools}strip --strip-all "$out"
  (cd "$dist" && ${tools}objcopy --add-gnu-debuglink="$debug" "$out")
  chmod 0755 "$out"
  zip="terraform-provider-norvane_${version}_${platform}.zip"
  pack "$out" "$dist/$zip"
  zips+=("$zip")
  debugs+=("$debug")
  summary+=("$platform: $name, $(stat -c %s "$out") bytes stripped, $needs ($((SECONDS - start)) s)")
done

manifest="terraform-provider-norvane_${version}_manifest.json"
printf '{\n  "version": 1,\n  "metadata": {\n    "protocol_versions": ["5.0"]\n  }\n}\n' >"$dist/$manifest"
# SHA256SUMS holds what a registry publishes, the zips and the manifest,
# and nothing else: terraform records a zh: hash in the lock file for every
# line of it. The debug files have sums of their own.
sums="terraform-provider-norvane_${version}_SHA256SUMS"
(cd "$dist" && sha256sum "${zips[@]}" "$manifest" >"$sums")
(cd "$dist" && sha256sum "${debugs[@]}" >"terraform-provider-norvane_${version}_debug.sha256")

# The detached binary signature registries ask for, when NV_SIGNING_KEY
# names the key to make it with (scripts/sign-release.sh).
signed=$(bash scripts/sign-release.sh "$dist") || die "signing failed"

# The provider network mirror protocol's documents for this version: the
# index of versions and, per platform, the zip's URL (beside the document)
# and its hashes, h1: over the unpacked files and zh: over the zip itself.
python3 - "$dist" "$version" "${platforms[@]}" <<'PY'
import base64, hashlib, json, os, sys, zipfile
dist, version, platforms = sys.argv[1], sys.argv[2], sys.argv[3:]
archives = {}
for platform in platforms:
    name = "terraform-provider-norvane_%s_%s.zip" % (version, platform)
    with open(os.path.join(dist, name), "rb") as f:
        zh = "zh:" + hashlib.sha256(f.read()).hexdigest()
    with zipfile.ZipFile(os.path.join(dist, name)) as z:
        # Terraform's dirhash: one line per file, in the order of the names.
        lines = ["%s  %s\n" % (hashlib.sha256(z.read(n)).hexdigest(), n)
                 for n in sorted(i.filename for i in z.infolist() if not i.is_dir())]
    h1 = "h1:" + base64.b64encode(hashlib.sha256("".join(lines).encode()).digest()).decode()
    archives[platform] = {"url": name, "hashes": [h1, zh]}
for doc, body in (("index.json", {"versions": {version: {}}}), (version + ".json", {"archives": archives})):
    with open(os.path.join(dist, doc), "w") as f:
        json.dump(body, f, indent=2, sort_keys=True)
        f.write("\n")
PY

log "version $version, $signed"
for line in "${summary[@]}"; do
  log "$line"
done
log "wrote $dist:"
(cd "$dist" && ls -l)
