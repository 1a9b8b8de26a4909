# The launcher's child program (and stand-in jovpatch.exe), handed to the
# installer tests.
add_executable(launch_child ${CMAKE_CURRENT_SOURCE_DIR}/installer/harness/launch_child.cpp)
target_compile_definitions(installer_tests PRIVATE JOVTEST_LAUNCH_CHILD_EXE="$<TARGET_FILE:launch_child>")
add_dependencies(installer_tests launch_child)
target_compile_definitions(installer_whole_tests PRIVATE JOVTEST_LAUNCH_CHILD_EXE="$<TARGET_FILE:launch_child>")
add_dependencies(installer_whole_tests launch_child)

# Window tests (the output pane, the banner class and the updates dialog): one
# program that carries dialog 11 itself with a striped banner, run by
# gui/gui_run.sh on an Xvfb display and in a Wine prefix of their own. The
# screenshots go to build/win64/screenshots.
set(ca_ui_folder ${PROJECT_SOURCE_DIR}/installer/CA_JOVServer/ui)
set(gui_banner ${CMAKE_CURRENT_BINARY_DIR}/gui/banner_fixture.bmp)
add_custom_command(OUTPUT ${gui_banner}
    COMMAND bash ${ca_ui_folder}/make_bitmap.sh ${gui_banner} 256 63 808080
            0 0 20 21 FF0000  0 21 20 42 00FF00  0 42 20 63 0000FF  0 0 5 5 FF00FF
    DEPENDS ${ca_ui_folder}/make_bitmap.sh VERBATIM)
file(GLOB installer_gui CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/installer/gui/*_test.cpp)
add_executable(installer_gui_tests ${installer_gui} ${CMAKE_CURRENT_SOURCE_DIR}/installer/gui/gui_fixture.rc)
target_include_directories(installer_gui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/installer
                           ${CMAKE_CURRENT_BINARY_DIR}/gui)
target_link_libraries(installer_gui_tests PRIVATE jovtest_msi ca_jovserver_core GTest::gtest_main)
target_compile_definitions(installer_gui_tests PRIVATE JOVTEST_LAUNCH_CHILD_EXE="$<TARGET_FILE:launch_child>")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/installer/gui/gui_fixture.rc APPEND PROPERTY OBJECT_DEPENDS
    ${gui_banner} ${ca_ui_folder}/UpdatesDialog.rc ${ca_ui_folder}/UpdatesResources.h)
add_dependencies(installer_gui_tests launch_child CA_JOVServer)
add_test(NAME installer_updates_dialog
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installer/gui/gui_run.sh ${CMAKE_BINARY_DIR}/wineprefix-gui
                 $<TARGET_FILE:installer_gui_tests> ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(installer_updates_dialog PROPERTIES TIMEOUT 900)
jov_long_run(installer_updates_dialog)
