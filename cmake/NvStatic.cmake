# The release build's static linking (NV_STATIC). Debian's CMake packages of
# gRPC, abseil, re2 and c-ares name their shared libraries; each such
# imported target is pointed at the static archive that the same -dev package
# installs next to it, so the usual target names link statically without a
# second set of targets.

# nv_use_static_archives(): every imported library target of this directory
# that names a lib*.so is re-pointed at the lib*.a beside it. Targets without
# an archive are listed; the release script's ldd check fails if one of them
# is linked after all.
function(nv_use_static_archives)
  get_directory_property(targets IMPORTED_TARGETS)
  set(missing "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(SHARED|UNKNOWN)_LIBRARY$")
      continue()
    endif()
    get_target_property(configs ${t} IMPORTED_CONFIGURATIONS)
    set(props IMPORTED_LOCATION)
    if(configs)
      foreach(c ${configs})
        list(APPEND props IMPORTED_LOCATION_${c})
      endforeach()
    endif()
    foreach(p ${props})
      get_target_property(location ${t} ${p})
      if(NOT location OR NOT location MATCHES "^(.*)/lib([^/]+)\\.so(\\.[0-9.]+)?$")
        continue()
      endif()
      set(archive "${CMAKE_MATCH_1}/lib${CMAKE_MATCH_2}.a")
      if(EXISTS "${archive}")
        set_target_properties(${t} PROPERTIES ${p} "${archive}")
      else()
        list(APPEND missing "${t}")
      endif()
    endforeach()
  endforeach()
  # Libraries named bare (re2 through its pkg-config file: -lre2) become
  # their archives too; the C library's own parts stay as they are. gRPC's
  # finder module makes re2::re2 in a scope the directory list misses.
  foreach(extra re2::re2 c-ares::cares)
    if(TARGET ${extra})
      list(APPEND targets ${extra})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES targets)
  foreach(t ${targets})
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(NOT libs)
      continue()
    endif()
    set(rewritten "")
    foreach(lib ${libs})
      if(lib MATCHES "^-l?([A-Za-z0-9_+.-]+)$" AND NOT TARGET "${lib}")
        set(name "${CMAKE_MATCH_1}")
        if(NOT name MATCHES "^(c|m|dl|rt|pthread)$")
          find_library(_nv_archive NAMES lib${name}.a NO_CACHE)
          if(_nv_archive)
            set(lib "${_nv_archive}")
          endif()
          unset(_nv_archive)
        endif()
      endif()
      list(APPEND rewritten "${lib}")
    endforeach()
    set_target_properties(${t} PROPERTIES INTERFACE_LINK_LIBRARIES "${rewritten}")
  endforeach()
  list(REMOVE_ITEM missing fmt::fmt)  # the release uses fmt header-only
  if(missing)
    list(REMOVE_DUPLICATES missing)
    message(STATUS "NV_STATIC: no static archive for: ${missing}")
  endif()
endfunction()
