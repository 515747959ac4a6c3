# Runs PROGRAM in the environment ctest gives it (the sanitizer run's ASAN_OPTIONS and LSAN_OPTIONS,
# suppressions included) and passes only when LeakSanitizer reported the program's own lost block and
# the program ended with a non-zero exit code because of it.
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
message("exit code ${code}; ASAN_OPTIONS=$ENV{ASAN_OPTIONS}; LSAN_OPTIONS=$ENV{LSAN_OPTIONS}")
if(code EQUAL 0 OR NOT code MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the lost block did not fail the program (exit code ${code}):\n${output}")
endif()
if(NOT output MATCHES "LeakSanitizer: detected memory leaks")
  message(FATAL_ERROR "no LeakSanitizer report:\n${output}")
endif()
if(NOT output MATCHES "Direct leak of 4243 byte\\(s\\) in 1 object")
  message(FATAL_ERROR "LeakSanitizer did not report the program's own block:\n${output}")
endif()
