# The game executable: main and the application layer it runs.

add_executable(norvastel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(norvastel PRIVATE velmor_app velmor_core velmor_platform_system velmor_render velmor_launcher
                                         velmor_platform_sdl)
set_target_properties(norvastel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMOR_RUNTIME_DIR})
