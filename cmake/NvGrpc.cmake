# Code generation for the gRPC services of both wire layers and their tests.
# Needs Protobuf and gRPC found (the top-level CMakeLists.txt does).
if(TARGET gRPC::grpc_cpp_plugin)
  get_target_property(NV_GRPC_CPP_PLUGIN gRPC::grpc_cpp_plugin LOCATION)
else()
  # A cross build's gRPC comes without its code generator: the host's runs.
  find_program(NV_GRPC_CPP_PLUGIN grpc_cpp_plugin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
endif()

# nv_grpc_proto(TARGET t OUT dir PROTOS a.proto ...): C++ message and service
# code for the given files, compiled into static library `t` (no warnings
# flags: generated code is not ours to keep warning-clean).
function(nv_grpc_proto)
  cmake_parse_arguments(P "" "TARGET;OUT" "PROTOS" ${ARGN})
  file(MAKE_DIRECTORY ${P_OUT})
  set(srcs)
  foreach(proto ${P_PROTOS})
    get_filename_component(name ${proto} NAME_WE)
    get_filename_component(dir ${proto} DIRECTORY)
    set(gen ${P_OUT}/${name}.pb.cc ${P_OUT}/${name}.pb.h ${P_OUT}/${name}.grpc.pb.cc ${P_OUT}/${name}.grpc.pb.h)
    add_custom_command(
      OUTPUT ${gen}
      COMMAND ${Protobuf_PROTOC_EXECUTABLE}
        --proto_path=${dir} --proto_path=${Protobuf_INCLUDE_DIRS}
        --cpp_out=${P_OUT} --grpc_out=${P_OUT}
        --plugin=protoc-gen-grpc=${NV_GRPC_CPP_PLUGIN}
        ${proto}
      DEPENDS ${proto}
      COMMENT "protoc ${name}.proto")
    list(APPEND srcs ${gen})
  endforeach()
  add_library(${P_TARGET} STATIC ${srcs})
  # protoc gives each file's tables the same internal names.
  set_target_properties(${P_TARGET} PROPERTIES UNITY_BUILD OFF)
  # nv_generated: every generated file, for tools that read the sources
  # without building them (scripts/tidy.sh).
  if(NOT TARGET nv_generated)
    add_custom_target(nv_generated)
  endif()
  add_custom_target(${P_TARGET}_generated DEPENDS ${srcs})
  add_dependencies(nv_generated ${P_TARGET}_generated)
  target_include_directories(${P_TARGET} PUBLIC ${P_OUT})
  target_link_libraries(${P_TARGET} PUBLIC gRPC::grpc++ protobuf::libprotobuf)
endfunction()

