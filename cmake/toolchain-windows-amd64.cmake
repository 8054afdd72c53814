# Cross build for windows_amd64 on a Debian host: Debian's mingw-w64
# toolchain in its POSIX-threads flavour (g++-mingw-w64-x86-64-posix, whose
# libstdc++ has std::thread and std::mutex) and the static Windows libraries
# that scripts/windows-deps.sh builds from Debian's source packages into one
# prefix. The code generators (protoc, grpc_cpp_plugin) are the host's.
#
# Configure and build the plug-in (terraform-provider-norvane.exe, statically
# linked: it imports only Windows' own DLLs), from the source tree's root:
#
#   prefix=$(bash scripts/windows-deps.sh)
#   cmake --preset release -B build-release-windows_amd64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-windows-amd64.cmake \
#     -DNV_WINDOWS_PREFIX="$prefix" -DNV_CURL_PREFIX="$prefix"
#   cmake --build build-release-windows_amd64 -j 6 --target terraform-provider-norvane
#
# The program is build-release-windows_amd64/src/terraform-provider-norvane.exe
# (with its debug information; x86_64-w64-mingw32-strip makes the shipped
# one). The prefix holds libcurl too, built for Schannel. Add
# -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache to
# the configure step to use ccache.
#
# scripts/windows-deps.sh builds those libraries with this file too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(NV_TARGET_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${NV_TARGET_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NV_TARGET_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${NV_TARGET_TRIPLET}-windres)
set(CMAKE_AR ${NV_TARGET_TRIPLET}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${NV_TARGET_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# Windows 10 and later; gRPC needs at least Vista's API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)

# Libraries, headers and CMake packages only from the toolchain's own root
# and the prefix of the built libraries; never the host's /usr.
set(NV_WINDOWS_PREFIX "$ENV{NV_WINDOWS_PREFIX}" CACHE PATH "the prefix scripts/windows-deps.sh prints")
set(CMAKE_FIND_ROOT_PATH /usr/${NV_TARGET_TRIPLET})
if(NV_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${NV_WINDOWS_PREFIX})
  list(PREPEND CMAKE_PREFIX_PATH ${NV_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Protobuf_PROTOC_EXECUTABLE /usr/bin/protoc CACHE FILEPATH "the host's protoc")
set(ENV{PKG_CONFIG_LIBDIR} "${NV_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs of a cross build run under wine.
find_program(NV_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NV_WINE})
endif()
