# jov_program(<target> <description> <sources...>): a console program with
# its icon, its version resource and wmain entry.

# The programs' icon, drawn by cmake/jov_icon.py at build time (64-bit build
# only, where the programs are built).
if(JOV_64BIT)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(JOV_ICON ${CMAKE_BINARY_DIR}/jov.ico)
    add_custom_command(OUTPUT ${JOV_ICON}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/jov_icon.py ${JOV_ICON}
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/jov_icon.py
        COMMENT "Drawing the programs' icon")
    add_custom_target(jov_icon DEPENDS ${JOV_ICON})
endif()

function(jov_program target description)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    set(JOV_RC_NAME ${target})
    set(JOV_RC_DESCRIPTION "${description}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${JOV_ICON})
    add_executable(${target} ${ARGN} ${rc})
    add_dependencies(${target} jov_icon)
    if(MINGW)
        target_link_options(${target} PRIVATE -municode)
    endif()
    target_link_libraries(${target} PRIVATE jovcommon)
endfunction()
