# jov_build_stamps(<target>): the build stamps a program prints with its
# version: JOV_STAMP_VERSION, JOV_STAMP_BUILDDATE (UTC, "_" for blanks),
# JOV_STAMP_SHORTHASH and JOV_STAMP_REVISION, fixed when the build is
# configured.
if(NOT DEFINED JOV_STAMP_SHORTHASH)
    find_package(Git QUIET)
    set(JOV_STAMP_SHORTHASH "unknown")
    set(JOV_STAMP_FULLHASH "unknown")
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE _short OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _r1)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE _full OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _r2)
        if(_r1 EQUAL 0 AND _r2 EQUAL 0)
            set(JOV_STAMP_SHORTHASH "${_short}")
            set(JOV_STAMP_FULLHASH "${_full}")
        endif()
    endif()
    string(TIMESTAMP JOV_STAMP_BUILDDATE "%Y-%m-%d_%H:%M:%S_UTC" UTC)
endif()

function(jov_build_stamps target)
    target_compile_definitions(${target} PRIVATE
        JOV_STAMP_VERSION="${PROJECT_VERSION}"
        JOV_STAMP_BUILDDATE="${JOV_STAMP_BUILDDATE}"
        JOV_STAMP_SHORTHASH="${JOV_STAMP_SHORTHASH}"
        JOV_STAMP_REVISION="Revision_${JOV_STAMP_FULLHASH}")
endfunction()
