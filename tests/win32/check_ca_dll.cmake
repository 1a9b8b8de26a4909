# Static check of the i686 custom-action library:
#   cmake -DOBJDUMP=... -DFILE=CA_JOVServer.dll -DDEF=CA_JOVServer.def -DVERSION=x.y.z -P check_ca_dll.cmake
# - a 32-bit PE file;
# - its export table holds exactly the names of the .def file's EXPORTS, and
#   those are the 18 entry points (AdditionalAdminInstallActions decorated only);
# - it imports only system DLLs (static runtimes);
# - the version resource carries its fields, and the manifest (resource 2)
#   asks for asInvoker without UI access.
cmake_minimum_required(VERSION 3.25)
set(failures "")
macro(fail text)
    string(APPEND failures "  ${text}\n")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${FILE}")
endif()
if(NOT dump MATCHES "file format pei-i386")
    fail("not a 32-bit PE file")
endif()

# Names the .def file exports: the first word of each line after EXPORTS
# (for "public = internal" the public name), without ordinals and flags.
file(STRINGS ${DEF} def_lines)
set(expected "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
    string(REGEX REPLACE ";.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
        continue()
    endif()
    if(line MATCHES "^EXPORTS")
        set(in_exports TRUE)
        continue()
    endif()
    if(line MATCHES "^(LIBRARY|NAME|SECTIONS|HEAPSIZE|STACKSIZE|VERSION)( |$)")
        set(in_exports FALSE)
        continue()
    endif()
    if(in_exports AND line MATCHES "^\"([^\"]+)\"")
        # A quoted name: a decorated C++ name such as ?Name@@YGIK@Z.
        list(APPEND expected "${CMAKE_MATCH_1}")
    elseif(in_exports AND line MATCHES "^([^ \t=@]+(@[0-9]+)?)")
        list(APPEND expected "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT expected)

# Exported names: the lines of the [Ordinal/Name Pointer] table.
set(exported "")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]*\n)*" table "${dump}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" rows "${table}")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND exported "${name}")
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
    fail("export table [${exported}] differs from the .def file [${expected}]")
endif()

# The delivered entry points: all 18, 17 under their plain names and
# AdditionalAdminInstallActions only under the name that the Microsoft C++
# compiler gives UINT __stdcall AdditionalAdminInstallActions(MSIHANDLE),
# which the package's custom-action entries use.
set(entry_points
    "?AdditionalAdminInstallActions@@YGIK@Z" CacheMsiSourceMedia ChangeJovServerFolderPermissions
    CheckAdminNameInstall CheckAdminNameUI CheckForDotNet CheckPerUserPerMachineCoexistence DetectMajorUpgrade
    InitUpgradableProductList LaunchJovPatch PrivilegedStopApps RemoveJOVService RestartManagerFixup
    SafelyStopServer UninstallCleanup VerifyWriteJovAdminUserSid VisitSupportSite WindowsFirewallRegistration)
list(SORT entry_points)
if(NOT exported STREQUAL entry_points)
    set(missing ${entry_points})
    list(REMOVE_ITEM missing ${exported})
    set(extra ${exported})
    list(REMOVE_ITEM extra ${entry_points})
    fail("the export table is not the 18 entry points: missing [${missing}], not expected [${extra}]")
endif()

# Imports: system DLLs only.
set(system_dlls advapi32 bcrypt comctl32 comdlg32 crypt32 gdi32 kernel32 msi msimg32 msvcrt netapi32
    ntdll ole32 oleaut32 psapi rstrtmgr secur32 shell32 shlwapi user32 userenv uxtheme version
    winmm ws2_32 wtsapi32)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(import_names "")
foreach(entry IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
    string(TOLOWER "${dll}" dll)
    list(APPEND import_names "${dll}")
    string(REGEX REPLACE "\\.dll$" "" base "${dll}")
    if(NOT base IN_LIST system_dlls AND NOT base MATCHES "^api-ms-win-")
        fail("imports a DLL that Windows does not carry: ${dll}")
    endif()
endforeach()
if(NOT "kernel32.dll" IN_LIST import_names)
    fail("no kernel32.dll import: import table not read")
endif()

# Resources: RT_VERSION (16) id 1 and RT_MANIFEST (24) id 2.
if(NOT dump MATCHES "Entry: ID: 0x000010, Value: [^\n]+\n[^\n]*Name Table[^\n]*\n[^\n]*Entry: ID: 0x000001,")
    fail("no version resource (type 16, id 1)")
endif()
if(NOT dump MATCHES "Entry: ID: 0x000018, Value: [^\n]+\n[^\n]*Name Table[^\n]*\n[^\n]*Entry: ID: 0x000002,")
    fail("no manifest resource (type 24, id 2)")
endif()

# The version strings, as UTF-16 key/value pairs inside the file.
function(utf16_hex text out)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    set(${out} "${hex}" PARENT_SCOPE)
endfunction()
file(READ ${FILE} image HEX)
foreach(field "CompanyName=Norvella"
              "FileDescription=Velmor JOV Server Custom Action for Win32"
              "FileVersion=${VERSION}"
              "InternalName=CA_JOVServer"
              "LegalCopyright=Copyright (C) Norvella"
              "OriginalFilename=CA_JOVServer.dll"
              "ProductName=Ambrel Vantor Server"
              "ProductVersion=${VERSION}")
    string(REPLACE "=" ";" kv "${field}")
    list(GET kv 0 key)
    list(GET kv 1 value)
    utf16_hex("${key}" key_hex)
    utf16_hex("${value}" value_hex)
    if(NOT image MATCHES "${key_hex}0000(0000)?${value_hex}0000")
        fail("version field ${key} is not \"${value}\"")
    endif()
endforeach()
string(HEX "requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"" manifest_hex)
if(NOT image MATCHES "${manifest_hex}")
    fail("the manifest does not ask for asInvoker without UI access")
endif()

if(NOT failures STREQUAL "")
    message(FATAL_ERROR "${FILE}:\n${failures}")
endif()
list(LENGTH exported n)
message(STATUS "${FILE}: pei-i386, the ${n} entry points as in the .def file, system imports only, version and manifest present")
