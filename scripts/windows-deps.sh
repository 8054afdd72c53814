#!/usr/bin/env bash
# Builds the static Windows (x86_64, mingw-w64) libraries the windows_amd64
# release links, from Debian's own source packages of the versions installed
# on this host, so that the Windows binary is built from the same library
# versions as the Linux ones: zlib, OpenSSL, c-ares, re2, abseil, protobuf
# (the library only), gRPC (the C++ library only), libcurl (HTTP and HTTPS
# over Windows' own TLS, Schannel, which verifies against the Windows
# certificate store), the header-only fmt, nlohmann-json and msgpack-cxx, and
# GoogleTest for the unit tests.
# The compiler is Debian's g++-mingw-w64-x86-64-posix; the code generators
# are the host's protoc and grpc_cpp_plugin (protobuf-compiler,
# protobuf-compiler-grpc), of the same versions.
#
# `windows-deps.sh --packages` prints the Debian packages it needs (and
# installs when missing) and does nothing else; `windows-deps.sh --status`
# prints whether its libraries are cached, prebuilt (an archive of its key,
# below) or to be built, and does nothing else.
# Prints the install prefix on standard output; everything else goes to
# standard error. The result is cached, outside the source tree, by the
# source versions and the toolchain file's content:
#   ${NV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-norvane}
# A folder of prebuilt caches (NV_SHARED_CACHE, by default ../shared/cache)
# that has this cache packed under its key is unpacked first
# (scripts/shared-cache.sh).
# Each library is stamped with the steps that built it and those before it;
# a run rebuilds from the first library whose steps changed, so a run that
# stopped part way resumes there. `apt-get source` needs deb-src entries;
# scripts/static-curl.sh adds them when missing and this script calls it
# first for that.
set -euo pipefail

log() { printf 'windows-deps: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
jobs=${NV_JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/toolchain-windows-amd64.cmake

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  protobuf-compiler protobuf-compiler-grpc dpkg-dev cmake ninja-build make perl python3 unicode-data
  autoconf automake libtool)
mode=${1:-build}
case "$mode" in
  build | --status) ;;
  --packages)
    echo "${packages[*]}"
    exit 0
    ;;
  *) die "unknown argument '$mode' (--packages, --status, or none)" ;;
esac
need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})) && [ "$mode" = build ]; then
  log "installing: ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Each library at the version of the host's -dev package: the host's protoc
# and grpc_cpp_plugin must match the protobuf and gRPC they generate for.
version_of() {  # the host's own (or the architecture-independent) package
  dpkg-query -W -f='${Version}' "$1:$(dpkg --print-architecture)" 2>/dev/null ||
    dpkg-query -W -f='${Version}' "$1:all" 2>/dev/null || die "$1 is not installed"
}
declare -A src_version=(
  [zlib]=$(version_of zlib1g-dev)
  [openssl]=$(version_of libssl-dev)
  [c-ares]=$(version_of libc-ares-dev)
  [re2]=$(version_of libre2-dev)
  [abseil]=$(version_of libabsl-dev)
  [protobuf]=$(version_of libprotobuf-dev)
  [grpc]=$(version_of libgrpc++-dev)
  [curl]=$(version_of libcurl4-openssl-dev)
  [fmtlib]=$(version_of libfmt-dev)
  [nlohmann-json3]=$(version_of nlohmann-json3-dev)
  [msgpack-cxx]=$(version_of libmsgpack-cxx-dev)
  [googletest]=$(version_of libgtest-dev)
)
order=(zlib openssl c-ares re2 abseil protobuf grpc curl fmtlib nlohmann-json3 msgpack-cxx googletest)

cache=${NV_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-norvane}
# The toolchain file's settings, not its comments: its header's notes may
# change without a rebuild.
key=$( (
  for p in "${order[@]}"; do echo "$p=${src_version[$p]}"; done
  grep -v '^[[:space:]]*#' "$toolchain"
) | sha256sum | cut -c1-12)
prefix="$cache/windows_amd64-deps-$key"
[ "$mode" = --status ] || mkdir -p "$prefix/.built"
work=""

fetch() {  # fetch PACKAGE -> prints the unpacked source folder
  local pkg=$1 version=${src_version[$1]}
  # Binary versions may carry a binNMU suffix (+b1) the source lacks.
  local sv=${version%+b[0-9]*}
  local upstream=${sv%-*} v
  mkdir -p "$work/$pkg"
  # The installed version first; should the archive no longer serve its
  # source, the newest other version it has: of the same upstream version
  # for protobuf and gRPC, whose code must match the host's generators, of
  # any for the others.
  for v in "$sv" $(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV); do
    case "$pkg" in protobuf | grpc) [ "${v%-*}" = "$upstream" ] || continue ;; esac
    if (cd "$work/$pkg" && apt-get source -qq "$pkg=$v" >"$work/$pkg.log" 2>&1); then
      [ "$v" = "$sv" ] || log "$pkg: the archive has no source of $sv; built from $v"
      find "$work/$pkg" -mindepth 1 -maxdepth 1 -type d | head -n1
      return 0
    fi
    rm -rf "${work:?}/$pkg"/*
  done
  tail -n 20 "$work/$pkg.log" >&2
  die "apt-get source $pkg=$sv failed"
}

cmake_build() {  # cmake_build NAME SOURCE_DIR [cmake options...]
  local name=$1 src=$2 launcher=()
  shift 2
  # ccache, when there is one, with paths taken relative to the work folder,
  # so that a run that starts again in a new folder finds what it compiled.
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CCACHE_BASEDIR=$work cmake -S "$src" -B "$work/$name-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "${launcher[@]}" \
    -DNV_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections" \
    -DCMAKE_CXX_FLAGS="-ffunction-sections -fdata-sections" \
    -DCMAKE_CXX_STANDARD=17 "$@" >"$work/$name-configure.log" 2>&1 ||
    { tail -n 40 "$work/$name-configure.log" >&2; die "configuring $name failed"; }
  CCACHE_BASEDIR=$work cmake --build "$work/$name-build" -j "$jobs" >"$work/$name-build.log" 2>&1 ||
    { grep -m5 -B2 -A10 'error' "$work/$name-build.log" >&2 || tail -n 40 "$work/$name-build.log" >&2; die "building $name failed"; }
  cmake --install "$work/$name-build" >"$work/$name-install.log" 2>&1 || die "installing $name failed"
}

build_zlib() {
  local src f objs=()
  src=$(fetch zlib)
  # Debian's tarball drops zlib's Windows makefiles; the library is its
  # plain C files.
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    $triplet-gcc-posix -O2 -ffunction-sections -fdata-sections -c "$src/$f.c" -o "$work/zlib-$f.o" ||
      die "building zlib ($f.c) failed"
    objs+=("$work/zlib-$f.o")
  done
  mkdir -p "$prefix/include" "$prefix/lib"
  rm -f "$prefix/lib/libz.a"
  $triplet-ar rcs "$prefix/lib/libz.a" "${objs[@]}"
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_openssl() {
  local src
  src=$(fetch openssl)
  (cd "$src" && ./Configure mingw64 no-shared no-tests no-engine no-module \
    --cross-compile-prefix=$triplet- --prefix="$prefix" --libdir=lib \
    --with-zlib-include="$prefix/include" --with-zlib-lib="$prefix/lib" \
    -ffunction-sections -fdata-sections >"$work/openssl-configure.log" 2>&1) ||
    { tail -n 30 "$work/openssl-configure.log" >&2; die "configuring OpenSSL failed"; }
  make -C "$src" -j "$jobs" build_libs >"$work/openssl.log" 2>&1 ||
    { tail -n 30 "$work/openssl.log" >&2; die "building OpenSSL failed"; }
  make -C "$src" install_dev >"$work/openssl-install.log" 2>&1 || die "installing OpenSSL failed"
}

build_c-ares() {
  # 1.18.1 uses INADDRSZ (the size of an IPv4 address) where its Windows
  # build does not define it.
  cmake_build c-ares "$(fetch c-ares)" -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections -DINADDRSZ=4" \
    -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF \
    -DCARES_BUILD_TESTS=OFF
}

build_re2() {
  local src
  src=$(fetch re2)
  # Debian's tarball drops the generated tables; they are made again from
  # the Unicode data, as Debian's own build does (REBUILD_TABLES).
  make -C "$src" REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc \
    >"$work/re2-tables.log" 2>&1 || { tail -n 20 "$work/re2-tables.log" >&2; die "making re2's tables failed"; }
  cmake_build re2 "$src" -DRE2_BUILD_TESTING=OFF
}

build_abseil() {
  cmake_build abseil "$(fetch abseil)" -DABSL_PROPAGATE_CXX_STD=ON -DABSL_ENABLE_INSTALL=ON -DBUILD_TESTING=OFF
}

build_protobuf() {
  cmake_build protobuf "$(fetch protobuf)" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF \
    -Dprotobuf_MSVC_STATIC_RUNTIME=OFF
}

build_grpc() {
  local src
  src=$(fetch grpc)
  # gRPC 1.51 builds its code generators' support library (which needs
  # libprotoc) even without the generators; it is left out with them, and
  # so are the libraries without TLS (grpc_unsecure, grpc++_unsecure), half
  # of the build, which the plug-in does not use.
  python3 - "$src/CMakeLists.txt" <<'EOF' || die "could not leave grpc_plugin_support out"
import re, sys
path = sys.argv[1]
text = open(path).read()
start = text.index("add_library(grpc_plugin_support\n")
end = text.index("\n)\n", text.index("target_link_libraries(grpc_plugin_support", start)) + 3
text = text[:start] + "if(gRPC_BUILD_CODEGEN)\n" + text[start:end] + "endif()\n" + text[end:]
text, n = re.subn(r"if\(gRPC_INSTALL\)\n(  install\(TARGETS grpc_plugin_support )",
                  r"if(gRPC_INSTALL AND gRPC_BUILD_CODEGEN)\n\1", text)
assert n == 1, n
for name in ("grpc_unsecure", "grpc++_unsecure"):
    start = text.index("\nadd_library(%s\n" % name) + 1
    end = text.index("\nendif()\n", text.index("install(TARGETS %s " % name, start)) + 9
    text = text[:start] + "if(FALSE)\n" + text[start:end] + "endif()\n" + text[end:]
open(path, "w").write(text)
EOF
  cmake_build grpc "$src" -DgRPC_INSTALL=ON -DgRPC_BUILD_TESTS=OFF -DgRPC_BUILD_CODEGEN=OFF \
    -DgRPC_BUILD_CSHARP_EXT=OFF -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF \
    -DgRPC_ABSL_PROVIDER=package -DgRPC_CARES_PROVIDER=package -DgRPC_PROTOBUF_PROVIDER=package \
    -DgRPC_RE2_PROVIDER=package -DgRPC_SSL_PROVIDER=package -DgRPC_ZLIB_PROVIDER=package \
    -DgRPC_BENCHMARK_PROVIDER=none -DOPENSSL_USE_STATIC_LIBS=TRUE -DOPENSSL_ROOT_DIR="$prefix" \
    -DZLIB_ROOT="$prefix" -DProtobuf_USE_STATIC_LIBS=ON
}

build_curl() {
  local src
  src=$(fetch curl)
  # The openssl flavour of Debian's patches, then only Schannel for TLS.
  for patch in $(grep -E '^(90_gnutls|99_nss)' "$src/debian/patches/series" | tac); do
    patch -d "$src" -R -p1 -s <"$src/debian/patches/$patch" || die "could not take back $patch"
  done
  (cd "$src" && autoreconf -fi >/dev/null 2>&1) || die "autoreconf failed in $src"
  (cd "$src" && CFLAGS="-O2 -ffunction-sections -fdata-sections" CPPFLAGS="-I$prefix/include" \
    LDFLAGS="-L$prefix/lib" ./configure --host=$triplet --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --without-openssl --with-zlib="$prefix" --enable-http --enable-proxy \
    --enable-threaded-resolver --enable-ipv6 --enable-cookies \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-manual --disable-ntlm-wb --disable-sspi \
    --disable-websockets --without-libssh2 --without-libssh --without-librtmp --without-libidn2 \
    --without-libpsl --without-brotli --without-zstd --without-nghttp2 \
    --without-ca-bundle --without-ca-path --without-ca-fallback >"$work/curl-configure.log" 2>&1) ||
    { tail -n 30 "$work/curl-configure.log" >&2; die "configuring curl failed"; }
  make -C "$src/lib" -j "$jobs" >"$work/curl.log" 2>&1 || { tail -n 30 "$work/curl.log" >&2; die "building curl failed"; }
  make -C "$src/lib" install >/dev/null 2>&1 || die "installing libcurl failed"
  make -C "$src/include" install >/dev/null 2>&1 || die "installing curl's headers failed"
}

build_fmtlib() {
  cmake_build fmt "$(fetch fmtlib)" -DFMT_TEST=OFF -DFMT_DOC=OFF
}

build_nlohmann-json3() {
  cmake_build nlohmann "$(fetch nlohmann-json3)" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_msgpack-cxx() {
  local src
  # The source, as for the others, when the archive still serves it.
  if src=$(fetch msgpack-cxx); then
    cmake_build msgpack "$src" -DMSGPACK_BUILD_TESTS=OFF -DMSGPACK_BUILD_EXAMPLES=OFF \
      -DMSGPACK_BUILD_DOCS=OFF -DMSGPACK_USE_BOOST=OFF -DMSGPACK_CXX17=ON
    return
  fi
  # Otherwise the headers of the host's libmsgpack-cxx-dev, the same version:
  # the library is header-only and the same for every architecture, and the
  # headers are all the build looks for (msgpack.hpp).
  log "msgpack-cxx: taking the headers of the host's libmsgpack-cxx-dev ${src_version[msgpack-cxx]}"
  [ -f /usr/include/msgpack.hpp ] && [ -d /usr/include/msgpack ] || die "libmsgpack-cxx-dev's headers are missing"
  mkdir -p "$prefix/include"
  rm -rf "$prefix/include/msgpack"
  cp -R /usr/include/msgpack.hpp /usr/include/msgpack "$prefix/include/"
}

build_googletest() {  # for the unit tests of the Windows build, run under wine
  local src
  src=$(fetch googletest)
  cmake_build googletest "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# The stamp of each library: its build steps, the shared ones and those of
# every library before it.
stamps=()
chain=$(declare -f fetch cmake_build | sha256sum | cut -c1-64)
for pkg in "${order[@]}"; do
  chain=$(printf '%s\n%s\n' "$chain" "$(declare -f "build_$pkg")" | sha256sum | cut -c1-64)
  stamps+=("$chain")
done
current() {  # current PREFIX: how many libraries, from the first, PREFIX has as built now
  local i
  for ((i = 0; i < ${#order[@]}; i++)); do
    [ "$(cat "$1/.built/${order[i]}" 2>/dev/null)" = "${stamps[i]}" ] || break
  done
  echo "$i"
}

# A prebuilt folder of the same key, when there is one (scripts/shared-cache.sh),
# serves from as far as it is current; taken only when it has more built
# than the folder here, so that it never sets back a run that resumed.
have=$(current "$prefix")
# shellcheck source=scripts/shared-cache.sh
. "$root/scripts/shared-cache.sh"
if [ "$mode" = --status ]; then
  if ((have == ${#order[@]})); then
    echo cached
  elif shared_cache_archive "$(shared_cache_dir)" "$(basename "$prefix")" >/dev/null; then
    echo prebuilt
  else
    echo build
  fi
  exit 0
fi
if ((have < ${#order[@]})); then
  shared_prefix=$(mktemp -d "$cache/.shared-$key.XXXXXX")
  trap 'rm -rf "$shared_prefix"' EXIT
  if shared_cache_unpack "$shared_prefix/$(basename "$prefix")"; then
    shared_have=$(current "$shared_prefix/$(basename "$prefix")")
    if ((shared_have > have)); then
      rm -rf "$prefix"
      mv "$shared_prefix/$(basename "$prefix")" "$prefix"
      log "prebuilt: $shared_have of ${#order[@]} libraries current"
    else
      log "prebuilt: $shared_have of ${#order[@]} libraries current, no more than here ($have); not used"
    fi
  fi
  rm -rf "$shared_prefix"
  trap - EXIT
fi

rebuild=0
for i in "${!order[@]}"; do
  pkg=${order[i]}
  chain=${stamps[i]}
  if ((!rebuild)) && [ "$(cat "$prefix/.built/$pkg" 2>/dev/null)" = "$chain" ]; then
    continue
  fi
  rebuild=1
  if [ -z "$work" ]; then
    # deb-src entries, as scripts/static-curl.sh adds them.
    bash "$root/scripts/static-curl.sh" --deb-src
    work=$(mktemp -d -t norvane-windeps.XXXXXX)
    trap 'rm -rf "$work"' EXIT
  fi
  start=$SECONDS
  log "$pkg ${src_version[$pkg]}: building"
  rm -f "$prefix/.built/$pkg"
  "build_$pkg"
  echo "$chain" >"$prefix/.built/$pkg"
  log "$pkg: done in $((SECONDS - start)) s"
done
if ((rebuild)); then
  log "built: $prefix"
else
  log "cached: $prefix"
fi
echo "$prefix"
