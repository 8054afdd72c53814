# The release build's link of the plug-in (NV_STATIC): the C++ runtime and
# libgcc from their static archives, unused sections dropped, no run-time
# search path, and a build id that ties the stripped binary to its separate
# debug symbols. scripts/release.sh strips it and packs it.
if(NV_STATIC AND TARGET terraform-provider-norvane AND WIN32)
  # Windows: everything but the system's DLLs from archives, the C++
  # runtime, libgcc and the POSIX-threads library (libwinpthread) included,
  # so that the .exe runs without the toolchain's DLLs beside it.
  target_link_options(terraform-provider-norvane PRIVATE -static -Wl,--gc-sections)
elseif(NV_STATIC AND TARGET terraform-provider-norvane)
  target_link_options(terraform-provider-norvane PRIVATE
    -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed -Wl,--build-id=sha1)
  set_target_properties(terraform-provider-norvane PROPERTIES SKIP_BUILD_RPATH TRUE)
  # Stand-ins for the two C library functions newer than glibc 2.34 that the
  # static archives call (src/release/glibc_compat.c).
  add_library(nv_glibc_compat OBJECT ${PROJECT_SOURCE_DIR}/src/release/glibc_compat.c)
  target_include_directories(nv_glibc_compat PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(nv_glibc_compat PRIVATE NV_GLIBC_COMPAT_EXPORT)
  target_link_libraries(terraform-provider-norvane PRIVATE nv_glibc_compat)
endif()
