# Installer tests. Every tests/installer/*_test.cpp is a unit of one program,
# installer_tests: it makes package databases in process (support/msitest.h),
# loads the 64-bit twin of CA_JOVServer and links the library's units, so a
# test can call an export or a class directly. A new test file needs no
# edit here.
add_library(jovtest_msi STATIC ${CMAKE_CURRENT_SOURCE_DIR}/installer/support/msitest.cpp)
target_include_directories(jovtest_msi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/installer/support)
target_link_libraries(jovtest_msi PUBLIC jovtest_support msi)
target_compile_definitions(jovtest_msi PRIVATE JOVTEST_CA_DLL="$<TARGET_FILE:CA_JOVServer>")
add_dependencies(jovtest_msi CA_JOVServer)

file(GLOB installer_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/installer/*_test.cpp)
jov_test(installer_tests SOURCES ${installer_tests} LIBS jovtest_msi ca_jovserver_core)

# The process launcher, the updates dialog and the patch run.
include(${CMAKE_CURRENT_SOURCE_DIR}/installer/launch.cmake)
