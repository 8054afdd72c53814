# Test helpers shared by every tests/ folder.
#
# nv_unit_test(NAME name SOURCES ... LIBS ... [LABELS ...])
#   A GoogleTest program registered with CTest under the label "unit" (and any
#   further labels, e.g. "tsan" for tests that the ThreadSanitizer run picks).
#
# nv_fuzz_target(NAME name SOURCES ... LIBS ... CORPUS dir)
#   A libFuzzer entry point (LLVMFuzzerTestOneInput). With NV_FUZZ=ON it is
#   linked with -fsanitize=fuzzer for real fuzzing; otherwise it is linked with
#   a small driver that replays every file of the seed corpus once, registered
#   as a unit test so that the sanitizer runs replay the corpus too.

function(nv_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main nv_warnings)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 600)
endfunction()

function(nv_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NV_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cc)
    add_test(NAME ${F_NAME}_corpus COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(${F_NAME}_corpus PROPERTIES LABELS "unit;fuzz" TIMEOUT 600)
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} nv_warnings)
endfunction()
