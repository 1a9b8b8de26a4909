# Tests of the service wrapper and of boot start.

# A scripted stand-in for the programs that others run (tests/recorder).
add_executable(recorder ${CMAKE_CURRENT_SOURCE_DIR}/recorder/recorder.cpp)
target_link_options(recorder PRIVATE -municode)

file(GLOB jovservice_unit CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/jovservice/tests/*_test.cpp)
jov_test(jovservice_unit_tests SOURCES ${jovservice_unit} LIBS jovservice_rules shell32)

# Command line, log and exit codes that need no service; jovsvr bootstart
# with recorders in place of jovservice and icacls.
jov_test(jovservice_program_tests SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/jovservice/cli_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/jovservice/bootstart_test.cpp)
target_compile_definitions(jovservice_program_tests PRIVATE JOVTEST_RECORDER_EXE="$<TARGET_FILE:recorder>")
add_dependencies(jovservice_program_tests recorder)

# Everything that installs or drives the service runs in a prefix of its
# own, whose first process traces the event log (the service's events show
# only there), one test after another: the service body's tests in one, the
# rest (and the debug phase) in another, side by side.
add_executable(jovservice_scm_tests ${CMAKE_CURRENT_SOURCE_DIR}/jovservice/scm_test.cpp)
target_link_libraries(jovservice_scm_tests PRIVATE jovtest_support GTest::gtest_main advapi32)
target_compile_definitions(jovservice_scm_tests PRIVATE JOVTEST_RECORDER_EXE="$<TARGET_FILE:recorder>")
add_dependencies(jovservice_scm_tests recorder)
add_test(NAME jovservice_scm
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/jovservice/scm_run.sh ${CMAKE_BINARY_DIR}/wineprefix-scm
                 $<TARGET_FILE:recorder> $<TARGET_FILE:jovservice_scm_tests> -ServiceBody.* --debug-phase)
add_test(NAME jovservice_scm_body
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/jovservice/scm_run.sh ${CMAKE_BINARY_DIR}/wineprefix-scm-body
                 $<TARGET_FILE:recorder> $<TARGET_FILE:jovservice_scm_tests> ServiceBody.*)
set_tests_properties(jovservice_scm jovservice_scm_body PROPERTIES TIMEOUT 600)
jov_long_run(jovservice_scm jovservice_scm_body)

# The password prompt on a real console (a pseudo-terminal from Linux).
add_test(NAME jovsvr_bootstart_console_password
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/jovservice/console_password.sh ${CMAKE_BINARY_DIR}/wine-run.sh
                 $<TARGET_FILE:jovsvr> $<TARGET_FILE:recorder> ${JOV_WINEPREFIX}/drive_c)
set_tests_properties(jovsvr_bootstart_console_password PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)

# jovservice's own password prompt on a real console, in a prefix of its own
# (it installs the service there).
add_test(NAME jovservice_console_install
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/jovservice/console_install.sh ${CMAKE_BINARY_DIR}/wineprefix-console
                 $<TARGET_FILE:jovservice>)
set_tests_properties(jovservice_console_install PROPERTIES TIMEOUT 240)
