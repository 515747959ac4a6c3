# velmor_add_fuzz_target(<name> SOURCES ... LIBS ...)
# Every parser of outside bytes gets one. The sources define LLVMFuzzerTestOneInput and
# velmor::fuzz::seeds() (tests/fuzz/fuzz_target.h). In every build:
#   <name>_replay and the test fuzz_replay.<name>: the seeds and every input in
#   tests/fuzz/findings/<name>/ (each one crashed the target once) run as a plain test.
# With VELMOR_FUZZ=ON (clang only; the libFuzzer runtime comes with libclang-rt):
#   <name>: the libFuzzer binary, and fuzz/corpus/<name>/ written at build time from the seeds.
option(VELMOR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(VELMOR_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELMOR_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()
# velmor_fuzz_all builds every libFuzzer binary and its seed corpus (scripts/fuzz --build, CI).
if(VELMOR_FUZZ)
  add_custom_target(velmor_fuzz_all)
endif()

function(velmor_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(findings ${PROJECT_SOURCE_DIR}/tests/fuzz/findings/${name})
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name}_replay PRIVATE VELMOR_FUZZ_FINDINGS_DIR="${findings}")
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay)
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)

  if(VELMOR_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set(corpus ${CMAKE_BINARY_DIR}/fuzz/corpus/${name})
    add_custom_command(OUTPUT ${corpus}/.written
      COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus}
      COMMAND ${name}_replay --write-seeds ${corpus}
      COMMAND ${CMAKE_COMMAND} -E touch ${corpus}/.written
      DEPENDS ${name}_replay
      COMMENT "Seed corpus for ${name}")
    add_custom_target(${name}_corpus ALL DEPENDS ${corpus}/.written)
    add_dependencies(velmor_fuzz_all ${name} ${name}_corpus)
  endif()
endfunction()
# Coverage for libFuzzer in every library the targets link, not only in the targets themselves.
# FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION (the usual libFuzzer convention) lets a reader use smaller
# size limits, so one input never takes seconds; the limits' checks stay the same code.
if(VELMOR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()
