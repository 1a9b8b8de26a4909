# Static check of the i686 custom-action library's updates dialog and banner:
#   cmake -DWINDRES=... -DFILE=CA_JOVServer.dll -P check_updates_dialog.cmake
# The resources as the resource compiler decompiles them: dialog 11 with its
# frame, caption, font and three controls, and bitmap 112 of 1024 by 48
# pixels, 24 bits, uncompressed, 7557 pixels per metre, all in language 1033.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINDRES} -i ${FILE} -O rc OUTPUT_VARIABLE rc_text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "windres could not read ${FILE}")
endif()
string(REGEX REPLACE "[ \t]+" " " rc_text "${rc_text}")
set(expected
    "11 DIALOGEX 0, 0, 417, 260\nSTYLE 0x80c808c0\nCAPTION \"Ambrel Vantor Server updates\"\nFONT 9, \"Courier New\", 400, 0, 0"
    "CONTROL \"\", 529, \"VELMORLOGOHEADER\", 0x50000001, 0, 0, 417, 30"
    "CONTROL \"OK\", 1, \"BUTTON\", 0x50010001, 354, 240, 50, 14"
    "CONTROL \"\", 528, \"EDIT\", 0x50a10844, 10, 36, 396, 220"
    # The information header of bitmap 112 as 32-bit words.
    "112 2 /* RT_BITMAP */"
    "0x28L , 0x400L , 0x30L , 0x180001L , 0x0L , 0x24000L , 0x1d85L , 0x1d85L ,")
set(failures "")
foreach(part IN LISTS expected)
    string(FIND "${rc_text}" "${part}" at)
    if(at EQUAL -1)
        string(APPEND failures "  missing: ${part}\n")
    endif()
endforeach()
# The decompiler names a language where it changes: only 1033 here.
string(REGEX MATCHALL "LANGUAGE [0-9]+, [0-9]+" languages "${rc_text}")
list(REMOVE_DUPLICATES languages)
if(NOT languages STREQUAL "LANGUAGE 9, 1")
    string(APPEND failures "  languages: ${languages}\n")
endif()
if(failures)
    message(FATAL_ERROR "updates dialog resources of ${FILE}:\n${failures}")
endif()
message(STATUS "updates dialog and banner resources as expected")
