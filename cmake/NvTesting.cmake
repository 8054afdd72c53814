# Test helpers shared by every tests/ folder.
#
# nv_unit_test(NAME name SOURCES ... LIBS ... [LABELS ...])
#   A GoogleTest program registered with CTest under the label "unit" (and any
#   further labels, e.g. "tsan" for tests that the ThreadSanitizer run picks).
#
# nv_fuzz_target(NAME name LIBS ...)
#   The program fuzz_<name>: a libFuzzer entry point (LLVMFuzzerTestOneInput)
#   in <name>/fuzz_<name>.cc of the calling folder, its seed corpus in
#   <name>/corpus. With NV_FUZZ=ON it is linked with -fsanitize=fuzzer for
#   real fuzzing (scripts/fuzz.sh finds the corpus by the same name);
#   otherwise it is linked with a small driver that replays every file of the
#   corpus once. Either way the test fuzz_<name>_corpus (labels "unit" and
#   "fuzz") replays the corpus, so that the sanitizer runs replay it too.

function(nv_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main nv_warnings)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 600)
endfunction()

function(nv_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "LIBS" ${ARGN})
  set(target fuzz_${F_NAME})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${F_NAME}/${target}.cc)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_NAME}/corpus)
  if(NOT EXISTS ${source} OR NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${F_NAME}: ${source} and its corpus ${corpus} belong side by side")
  endif()
  if(NV_FUZZ)
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # -runs=0: every file of the corpus once, nothing new tried (a crash
    # input, should one fail, is written in the build folder).
    add_test(NAME ${target}_corpus COMMAND ${target} -runs=0 ${corpus}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  else()
    add_executable(${target} ${source} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cc)
    add_test(NAME ${target}_corpus COMMAND ${target} ${corpus})
  endif()
  set_tests_properties(${target}_corpus PROPERTIES LABELS "unit;fuzz" TIMEOUT 600)
  target_link_libraries(${target} PRIVATE ${F_LIBS} nv_warnings)
endfunction()
