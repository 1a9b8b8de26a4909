# jovpatch: unit tests of its logic, and program tests in fixture roots with
# packages that the tests build.
file(GLOB jovpatch_unit CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/jovpatch/tests/*_test.cpp)
jov_test(jovpatch_unit_tests SOURCES ${jovpatch_unit} ${CMAKE_CURRENT_LIST_DIR}/support/zipbuild.cpp LIBS jovpatch_core)
target_include_directories(jovpatch_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

file(GLOB jovpatch_program CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp)
jov_test(jovpatch_program_tests SOURCES ${jovpatch_program} LIBS jovcommon
         GROUPS "jovpatch_extract=PatchExtraction.*" PREFIXES jovpatch)
target_include_directories(jovpatch_program_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
