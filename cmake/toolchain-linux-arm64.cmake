# Cross build for linux_arm64 on a Debian amd64 host: Debian's aarch64
# toolchain (g++-aarch64-linux-gnu) and the arm64 libraries of Debian's
# multiarch -dev packages (dpkg --add-architecture arm64; apt-get install
# libgrpc++-dev:arm64 ...), which install beside the host's own under
# /usr/lib/aarch64-linux-gnu. The code generators (protoc, grpc_cpp_plugin)
# are the host's: they run here, and their output is the same on any target.
#
#   cmake --preset release -B build-release-linux_arm64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-arm64.cmake -DNV_CURL_PREFIX=...
#
# scripts/release.sh does this when NV_PLATFORMS names linux_arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NV_TARGET_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${NV_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NV_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NV_TARGET_TRIPLET})

# Libraries and CMake packages are looked up in /usr/lib/aarch64-linux-gnu
# (CMAKE_LIBRARY_ARCHITECTURE), headers in /usr/include with the target's own
# /usr/include/aarch64-linux-gnu first (the cross compiler's multiarch
# search); programs are the host's.
# The protobuf compiler is a program of the host; without this the finder
# looks for it among the target's files and finds nothing.
set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "the host's protoc")

# pkg-config files of the target (re2, through gRPC's finder).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NV_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test binaries of a cross build run under the user-mode emulator.
find_program(NV_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(NV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NV_QEMU_AARCH64})
endif()
