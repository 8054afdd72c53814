# The release build's link of the plug-in (NV_STATIC): on Linux a static PIE
# with the C library inside, elsewhere the C++ runtime and libgcc from their
# static archives; unused sections dropped, no run-time search path, and a
# build id that ties the stripped binary to its separate debug symbols.
# scripts/release.sh strips it and packs it.
if(NV_STATIC AND TARGET terraform-provider-norvane AND WIN32)
  # Windows: everything but the system's DLLs from archives, the C++
  # runtime, libgcc and the POSIX-threads library (libwinpthread) included,
  # so that the .exe runs without the toolchain's DLLs beside it.
  target_link_options(terraform-provider-norvane PRIVATE -static -Wl,--gc-sections)
elseif(NV_STATIC AND TARGET terraform-provider-norvane)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Linux: a static PIE, the C library included, so that the binary runs on
    # any distribution whatever its C library (glibc of any age, musl) and
    # keeps address-space randomisation. The libraries' name look-ups go
    # around glibc's name-service switch, which would load NSS modules of the
    # user's system at run time (src/release/resolver.c, static_libc.c).
    target_link_options(terraform-provider-norvane PRIVATE -static-pie)
    add_library(nv_static_libc OBJECT ${PROJECT_SOURCE_DIR}/src/release/resolver.c
      ${PROJECT_SOURCE_DIR}/src/release/static_libc.c)
    target_include_directories(nv_static_libc PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(nv_static_libc PRIVATE NV_STATIC_LIBC_EXPORT)
    target_link_libraries(nv_static_libc PRIVATE c-ares::cares nv_warnings)
    target_link_libraries(terraform-provider-norvane PRIVATE nv_static_libc c-ares::cares)
  else()
    target_link_options(terraform-provider-norvane PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  target_link_options(terraform-provider-norvane PRIVATE
    -Wl,--gc-sections -Wl,--as-needed -Wl,--build-id=sha1)
  set_target_properties(terraform-provider-norvane PROPERTIES SKIP_BUILD_RPATH TRUE)
  # The start touches code all over the binary: the static initialisers of
  # every library, OpenSSL's and gRPC's set-up. Each first touch maps the 64
  # KiB around it, so without an order most of .text ends up resident. LLVM's
  # linker packs the functions of cmake/startup-order.txt (written by
  # scripts/startup-order.py) together at the start of .text; our own code is
  # compiled one section per function for it (CMakeLists.txt), the archives'
  # objects move whole.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_program(NV_LLD ld.lld)
    if(NV_LLD)
      # GCC looks for ld.lld among its own programs, which for a cross
      # compiler are the target's (aarch64-linux-gnu-*); -B shows it the one
      # ld.lld, which links for every target.
      set(_nv_lld_dir ${CMAKE_BINARY_DIR}/lld)
      file(MAKE_DIRECTORY ${_nv_lld_dir})
      file(CREATE_LINK ${NV_LLD} ${_nv_lld_dir}/ld.lld SYMBOLIC)
      target_link_options(terraform-provider-norvane PRIVATE -B${_nv_lld_dir}/ -fuse-ld=lld
        -Wl,--symbol-ordering-file=${PROJECT_SOURCE_DIR}/cmake/startup-order.txt
        -Wl,--no-warn-symbol-ordering)
      set_property(TARGET terraform-provider-norvane APPEND PROPERTY
        LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/startup-order.txt)
    else()
      message(STATUS "NV_STATIC: no ld.lld (Debian package lld): start-up code left unordered")
    endif()
  endif()
endif()
