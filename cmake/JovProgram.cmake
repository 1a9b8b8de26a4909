# jov_program(<target> <description> <sources...>): a console program with
# its version resource and wmain entry.
function(jov_program target description)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    set(JOV_RC_NAME ${target})
    set(JOV_RC_DESCRIPTION "${description}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    add_executable(${target} ${ARGN} ${rc})
    if(MINGW)
        target_link_options(${target} PRIVATE -municode)
    endif()
    target_link_libraries(${target} PRIVATE jovcommon)
endfunction()
