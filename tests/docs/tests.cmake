# The README's table of exit codes against the codes the programs define.
jov_test(docs_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/docs/exitcodes_test.cpp)
target_compile_definitions(docs_tests PRIVATE JOVTEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
