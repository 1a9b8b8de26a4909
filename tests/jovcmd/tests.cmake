if(NOT TARGET jovcmd)
    return()
endif()
# jovcmd: started with ComSpec naming a recorder in place of the command interpreter.
add_executable(cmdrecorder ${CMAKE_CURRENT_SOURCE_DIR}/jovcmd/recorder.cpp)
target_link_options(cmdrecorder PRIVATE -municode)
target_link_libraries(cmdrecorder PRIVATE jovcommon)

jov_test(jovcmd_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jovcmd/jovcmd_test.cpp LIBS jovcommon)
target_compile_definitions(jovcmd_tests PRIVATE JOVTEST_CMDRECORDER_EXE="$<TARGET_FILE:cmdrecorder>")
add_dependencies(jovcmd_tests cmdrecorder)
