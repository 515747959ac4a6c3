# The game executable and the application layer it runs. Included by the top-level list after every
# subsystem directory, so the subsystem targets that exist can be tested for here and linked.

# The entry needs the game world, the capability probes and the mixer; a tree without them has no
# game yet.
if(NOT TARGET velmor_game OR NOT TARGET velmor_render_probes OR NOT TARGET velmor_audio)
  message(STATUS "norvastel: not built until the game world, the renderer probes and the mixer exist")
  return()
endif()

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/app ${CMAKE_BINARY_DIR}/src/core/app)

set(_norvastel_sources ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
set(_norvastel_libs velmor_app velmor_core velmor_platform_system)

# Without the renderer library the game links a factory with no backend and ends at start-up.
if(TARGET velmor_render)
  list(APPEND _norvastel_libs velmor_render)
else()
  list(APPEND _norvastel_sources ${CMAKE_CURRENT_LIST_DIR}/no_render_backend.cpp)
endif()

add_executable(norvastel ${_norvastel_sources})
target_link_libraries(norvastel PRIVATE ${_norvastel_libs})
set_target_properties(norvastel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMOR_RUNTIME_DIR})
# Where the build writes the material textures; used when the game runs from a copy without them.
target_compile_definitions(norvastel PRIVATE
  VELMOR_DEV_MATERIAL_DIR="${VELMOR_RUNTIME_DIR}/assets/norvastel/materials/core_facility_v1")
