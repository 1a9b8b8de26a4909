# jovsvr collect: stand-ins for the programs it runs, its tests with Wine's
# own system tools, and those that need stand-ins for the system tools.
add_executable(collect_tools ${CMAKE_CURRENT_SOURCE_DIR}/collect/tools.cpp)
target_link_options(collect_tools PRIVATE -municode)
target_link_libraries(collect_tools PRIVATE jovcommon)

add_library(collect_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/collect/bundle.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/jovsvr/servers.cpp)
target_include_directories(collect_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/collect ${CMAKE_CURRENT_SOURCE_DIR}/jovsvr)
target_link_libraries(collect_test_support PUBLIC jovtest_support jovcommon jov_headeronly)
target_compile_definitions(collect_test_support PRIVATE JOVTEST_COLLECT_TOOLS_EXE="$<TARGET_FILE:collect_tools>")
add_dependencies(collect_test_support collect_tools)

jov_test(collect_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/collect/collect_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/collect/secrets_test.cpp LIBS collect_test_support PREFIXES collect)

# With stand-ins in place of systeminfo, wmic and typeperf (Wine's fail or
# are missing): the whole verdict, exit 0 included. A prefix of its own, one
# test after another.
add_executable(collect_systools_tests ${CMAKE_CURRENT_SOURCE_DIR}/collect/systools_test.cpp)
target_link_libraries(collect_systools_tests PRIVATE collect_test_support GTest::gtest_main)
add_test(NAME collect_systools
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/collect/systools_run.sh ${CMAKE_BINARY_DIR}/wineprefix-systools
                 $<TARGET_FILE:collect_tools> $<TARGET_FILE:collect_systools_tests>)
set_tests_properties(collect_systools PROPERTIES TIMEOUT 600)
jov_long_run(collect_systools)
