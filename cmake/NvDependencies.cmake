# The libraries the build needs, each found once. A missing one stops the
# configure step with the Debian package that provides it, instead of a
# compiler error later.
#
#   the plug-in:   libcurl, nlohmann-json, fmt, OpenSSL, gRPC (with abseil), protobuf,
#                  msgpack-cxx
#   the emulator:  cpp-httplib (left out, and said so, when it is missing)
#   the tests:     GoogleTest/GoogleMock and cpp-httplib (BUILD_TESTING);
#                  Google Benchmark, Go with Debian's go-plugin and terraform
#                  are optional: what needs them is skipped and said so.

# nv_require(FOUND_VAR PACKAGE what): fail unless FOUND_VAR is true.
function(nv_require found debian_package what)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install the Debian package ${debian_package} "
      "(bash scripts/deps.sh installs everything the build and the tests need)")
  endif()
endfunction()

find_package(Threads REQUIRED)

if(NV_STATIC)
  # Static archives of the C libraries the finders below look up.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS TRUE)
  set(Protobuf_USE_STATIC_LIBS ON)
  if(NOT NV_CURL_PREFIX)
    message(FATAL_ERROR "NV_STATIC needs NV_CURL_PREFIX: the prefix that scripts/static-curl.sh prints")
  endif()
  if(NOT EXISTS ${NV_CURL_PREFIX}/lib/libcurl.a)
    message(FATAL_ERROR "no static libcurl at ${NV_CURL_PREFIX}/lib/libcurl.a (run scripts/static-curl.sh)")
  endif()
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${NV_CURL_PREFIX}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${NV_CURL_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  set(CURL_FOUND TRUE)
else()
  find_package(CURL QUIET)
endif()
nv_require(CURL_FOUND libcurl4-openssl-dev "libcurl")

find_package(nlohmann_json 3.10 QUIET)
nv_require(nlohmann_json_FOUND nlohmann-json3-dev "nlohmann-json (3.10 or later)")
find_package(fmt QUIET)
nv_require(fmt_FOUND libfmt-dev "fmt")
find_package(OpenSSL QUIET)
nv_require(OPENSSL_FOUND libssl-dev "OpenSSL")
find_package(Protobuf QUIET)
nv_require(Protobuf_FOUND "libprotobuf-dev and protobuf-compiler" "protobuf")
find_package(gRPC CONFIG QUIET)
nv_require(gRPC_FOUND "libgrpc++-dev and protobuf-compiler-grpc" "gRPC C++")
# abseil comes with gRPC; the schema layer reads durations with it.
find_package(absl CONFIG QUIET)
nv_require(absl_FOUND libabsl-dev "abseil")
# msgpack-cxx is header-only; its headers are all the build needs.
find_path(NV_MSGPACK_INCLUDE_DIR msgpack.hpp)
nv_require(NV_MSGPACK_INCLUDE_DIR libmsgpack-cxx-dev "msgpack-cxx (msgpack.hpp)")

if(NV_STATIC)
  if(NOT TARGET ZLIB::ZLIB)
    find_package(ZLIB REQUIRED)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/NvStatic.cmake)
  nv_use_static_archives()
  if(WIN32)
    # Windows' libcurl does TLS with Schannel: the system libraries of its
    # libtool file instead of OpenSSL.
    set_property(TARGET CURL::libcurl PROPERTY INTERFACE_LINK_LIBRARIES
      ZLIB::ZLIB bcrypt advapi32 crypt32 ws2_32 Threads::Threads)
  else()
    set_property(TARGET CURL::libcurl PROPERTY INTERFACE_LINK_LIBRARIES
      OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
  endif()
endif()

# fmt: the shared library in a development build, header-only in the release.
add_library(nv_fmt INTERFACE)
if(NV_STATIC)
  target_link_libraries(nv_fmt INTERFACE fmt::fmt-header-only)
else()
  target_link_libraries(nv_fmt INTERFACE fmt::fmt)
endif()

# Debian builds cpp-httplib (the emulator's server, the tests' fake APIs) as a
# shared library with TLS, zlib and brotli; its users must share those compile
# flags, so they come from its pkg-config file.
set(NV_HAVE_HTTPLIB FALSE)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET GLOBAL cpp-httplib)
  if(HTTPLIB_FOUND)
    set(NV_HAVE_HTTPLIB TRUE)
  endif()
endif()

if(BUILD_TESTING AND CMAKE_CROSSCOMPILING)
  # A cross build runs only the tests that need neither cpp-httplib nor the
  # host's tools (tests/unit/cross).
  find_package(GTest QUIET)
  nv_require(GTest_FOUND "googletest for the target" "GoogleTest")
  list(APPEND NV_SKIPPED "the tests that need cpp-httplib, POSIX or the host (cross build)")
elseif(BUILD_TESTING)
  find_package(GTest QUIET)
  nv_require(GTest_FOUND "libgtest-dev and libgmock-dev" "GoogleTest (BUILD_TESTING=ON; -DBUILD_TESTING=OFF builds without the tests)")
  nv_require(NV_HAVE_HTTPLIB "libcpp-httplib-dev and pkg-config" "cpp-httplib (BUILD_TESTING=ON; -DBUILD_TESTING=OFF builds without the tests)")
  find_program(NV_TERRAFORM terraform)
  if(NOT NV_TERRAFORM)
    list(APPEND NV_SKIPPED "the tests with the real host (terraform not on PATH; they report themselves skipped)")
  endif()
elseif(NOT NV_HAVE_HTTPLIB)
  list(APPEND NV_SKIPPED "norvane-emulator (cpp-httplib not found: Debian package libcpp-httplib-dev)")
endif()
