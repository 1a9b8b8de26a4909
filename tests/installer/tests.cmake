# Installer tests, laid out as the library is: support/, actions/ and ui/ hold
# the tests of that layer's units, dbcs_test.cpp runs units of every layer
# under a double-byte code page, harness/ holds what they share (package
# databases made in process, fixtures, the child programs they start).
# Every *_test.cpp of those is a unit of one program, installer_tests: it
# loads the 64-bit twin of CA_JOVServer and links the library's units, so a
# test can call an export or a class directly. A new test file needs no
# edit here. whole/ (whole installs) and gui/ (windows) are programs of
# their own.
add_library(jovtest_msi STATIC ${CMAKE_CURRENT_SOURCE_DIR}/installer/harness/msitest.cpp)
target_include_directories(jovtest_msi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/installer/harness)
target_link_libraries(jovtest_msi PUBLIC jovtest_support msi)
target_compile_definitions(jovtest_msi PRIVATE JOVTEST_CA_DLL="$<TARGET_FILE:CA_JOVServer>")
add_dependencies(jovtest_msi CA_JOVServer)

file(GLOB installer_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/installer/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/installer/support/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/installer/actions/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/installer/ui/*_test.cpp)
# The tests that give a fixture folder a drive letter of its own (or C:\ a
# second one) run alone, one after another: Wine names every path through
# the letter of the deepest folder that one stands for and reads the letters
# anew while they come and go, so beside them other tests' short names,
# final paths and link checks came out wrong now and then.
set(installer_drive_letter_tests
    "*.EverySpellingOfTheRoot*:FolderGuard.SystemFoldersAreNoInstallationRoot:CleanupDeferred.ALinkedFolderAndADriveRootAreNeverEmptied:FolderPermissions.RootsThatNameAnotherFolderAreRefused")
# Process lists, stop actions with the Restart Manager, and the service
# manager each load the wineserver: prefixes of their own; the rest is
# spread over the general ones.
jov_test(installer_tests SOURCES ${installer_tests} LIBS jovtest_msi ca_jovserver_core
         EXCLUDE ${installer_drive_letter_tests}
         GROUPS "processes=ProcessLists.*"
                "process_forms=ProcessListsFinalForm.*:ProcessListsBelow.*:TerminateListedProcesses.*"
                "stops=PrivilegedStopApps.*:RestartManager*"
                "services=StopOldService.*:SafelyStopServer.*:RemoveJOVService.*:ServiceDefinition.*"
         PREFIXES ${jov_general_prefixes})
# The drive letters are the prefix's own (its dosdevices folder): in a prefix
# of their own they meet no other test.
add_test(NAME installer_drive_letters COMMAND installer_tests --gtest_filter=${installer_drive_letter_tests})
set_tests_properties(installer_drive_letters PROPERTIES TIMEOUT 600)
jov_in_prefix(drive_letters installer_drive_letters)
# The double-byte code page checks, with a locale that gives code page 932;
# the firewall rows also under 936 and 950 (Chinese locales). Wine converts
# file names with the Unix locale of the process, so the locales are
# compiled into the build (the system has only C).
set(jov_locale_dir ${CMAKE_BINARY_DIR}/locale)
set(jov_locale_files)
foreach(locale ja_JP zh_CN zh_TW)
    add_custom_command(OUTPUT ${jov_locale_dir}/${locale}.UTF-8/LC_CTYPE
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${jov_locale_dir}
                       COMMAND localedef -i ${locale} -f UTF-8 ${jov_locale_dir}/${locale}.UTF-8
                       VERBATIM)
    list(APPEND jov_locale_files ${jov_locale_dir}/${locale}.UTF-8/LC_CTYPE)
endforeach()
add_custom_target(jovtest_dbcs_locale ALL DEPENDS ${jov_locale_files})
add_test(NAME installer_dbcs COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:installer_tests>
                                     --gtest_filter=DoubleByteCodePage*)
set_tests_properties(installer_dbcs PROPERTIES TIMEOUT 300
                     ENVIRONMENT "JOV_LC_ALL=ja_JP.UTF-8;LOCPATH=${jov_locale_dir};JOVTEST_CODEPAGE_932=1;JOVTEST_CODEPAGE=932")
jov_in_prefix(general1 installer_dbcs)
foreach(pair "936:zh_CN" "950:zh_TW")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 codepage)
    list(GET pair 1 locale)
    add_test(NAME installer_dbcs_${codepage}
             COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:installer_tests>
                     --gtest_filter=DoubleByteCodePageFirewall*)
    set_tests_properties(installer_dbcs_${codepage} PROPERTIES TIMEOUT 300
                         ENVIRONMENT "JOV_LC_ALL=${locale}.UTF-8;LOCPATH=${jov_locale_dir};JOVTEST_CODEPAGE=${codepage}")
    jov_in_prefix(general2 installer_dbcs_${codepage})
endforeach()

# A test library with an immediate and a deferred probe, linked with the same
# units, so the delivered DLL keeps only its entry points.
add_library(ca_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/installer/probe/probe.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/installer/probe/probe.def)
target_link_libraries(ca_probe PRIVATE ca_jovserver_core)
set_target_properties(ca_probe PROPERTIES PREFIX "")

# Whole installs: every tests/installer/whole/*_test.cpp is a unit of one
# program, run by whole_run.sh in a prefix of its own after it has built the
# packages of tests/fixtures/installer/*.wxs. One ctest test, the tests one
# after another.
find_program(JOV_WIXL wixl REQUIRED)
find_program(JOV_MSIBUILD msibuild REQUIRED)
add_library(jovtest_msiinstall STATIC ${CMAKE_CURRENT_SOURCE_DIR}/installer/harness/msiinstall.cpp)
target_link_libraries(jovtest_msiinstall PUBLIC jovtest_msi)
file(GLOB installer_whole CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/installer/whole/*_test.cpp)
add_executable(installer_whole_tests ${installer_whole})
target_link_libraries(installer_whole_tests PRIVATE jovtest_msiinstall ca_jovserver_core GTest::gtest_main)
add_dependencies(installer_whole_tests CA_JOVServer ca_probe)
add_test(NAME installer_whole
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer/whole_run.sh ${CMAKE_BINARY_DIR}/wineprefix-msi
                 $<TARGET_FILE:installer_whole_tests> ${CMAKE_BINARY_DIR}/msi-packages
                 ${PROJECT_SOURCE_DIR}/tests/fixtures/installer
                 $<TARGET_FILE:CA_JOVServer> $<TARGET_FILE:ca_probe>)
set_tests_properties(installer_whole PROPERTIES TIMEOUT 1200
    ENVIRONMENT "JOVTEST_FAMILY_UPGRADE_CODE=${JOV_FAMILY_UPGRADE_CODE}")
jov_long_run(installer_whole)

# The process launcher, the updates dialog and the patch run.
include(${CMAKE_CURRENT_SOURCE_DIR}/installer/launch.cmake)

# The child that the process tests start from fixture folders.
add_executable(ca_sleeper ${CMAKE_CURRENT_SOURCE_DIR}/installer/harness/sleeper.cpp)
target_compile_definitions(installer_tests PRIVATE JOVTEST_CA_SLEEPER_EXE="$<TARGET_FILE:ca_sleeper>")
add_dependencies(installer_tests ca_sleeper)
target_compile_definitions(installer_whole_tests PRIVATE JOVTEST_CA_SLEEPER_EXE="$<TARGET_FILE:ca_sleeper>")
add_dependencies(installer_whole_tests ca_sleeper)
# The service of the service-manager tests.
add_executable(ca_test_service ${CMAKE_CURRENT_SOURCE_DIR}/installer/harness/test_service.cpp)
target_compile_definitions(installer_tests PRIVATE JOVTEST_CA_SERVICE_EXE="$<TARGET_FILE:ca_test_service>")
add_dependencies(installer_tests ca_test_service)
# Whole-install tests that call the library's units with services of their own
# (run one after another in their own prefix).
target_compile_definitions(installer_whole_tests PRIVATE JOVTEST_CA_SERVICE_EXE="$<TARGET_FILE:ca_test_service>")
add_dependencies(installer_whole_tests ca_test_service)
# RestartManagerFixup where the system has no Restart Manager library.
add_test(NAME castop_rstrtmgr_absent COMMAND installer_tests --gtest_filter=RestartManagerAbsent.*)
set_tests_properties(castop_rstrtmgr_absent PROPERTIES TIMEOUT 300
    ENVIRONMENT "WINEDLLOVERRIDES=mscoree,mshtml=\;rstrtmgr=d")
jov_in_prefix(stops castop_rstrtmgr_absent)
