include(GoogleTest)

# velmor_add_gtest(<target> SOURCES ... LIBS ... LABELS ... [LOCK <name>])
# Labels choose the CI runs a test joins: "unit" (also built with ASan/UBSan), "threaded" (also with
# TSan), "gpu" (needs the X server and the software Vulkan driver that scripts/with-xvfb provides);
# tests that start an X server of their own through scripts/with-xvfb take "display".
# A unit test never loads a Vulkan driver: the drivers' own leaks would fail the sanitizer run.
function(velmor_add_gtest target)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE VELMOR_RUNTIME_DIR="${VELMOR_RUNTIME_DIR}"
                                               VELMOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # Tests discovered at test time take one label; several are joined ("unit+threaded"), and the CI
  # runs select by regular expression (-L unit, -L threaded), which matches inside the joined name.
  string(REPLACE ";" "+" labels "${ARG_LABELS}")
  # LOCK names a resource the binary's tests share (a folder they write), so CTest runs them one at a time.
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" TIMEOUT 300 ${lock})
endfunction()

# velmor_add_library(<target> [STATIC|INTERFACE] SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
function(velmor_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()
