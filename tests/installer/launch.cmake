# The launcher's child program (and stand-in jovpatch.exe), handed to the
# installer tests.
add_executable(launch_child ${CMAKE_CURRENT_SOURCE_DIR}/installer/launch_child.cpp)
target_compile_definitions(installer_tests PRIVATE JOVTEST_LAUNCH_CHILD_EXE="$<TARGET_FILE:launch_child>")
add_dependencies(installer_tests launch_child)
target_compile_definitions(installer_whole_tests PRIVATE JOVTEST_LAUNCH_CHILD_EXE="$<TARGET_FILE:launch_child>")
add_dependencies(installer_whole_tests launch_child)
