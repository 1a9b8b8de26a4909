// Process lists: the searches that keep the running processes of an open
// installation folder, from the Toolhelp list or the process-status
// functions, optionally with every process's module paths.
#pragma once
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "APath.h"
#include "ConvString.h"

struct ProcessEntry {
    // The executable's full path in the ANSI code page, for the log; only a
    // file name when the system gives no path (a process that cannot be
    // opened for querying). The ANSI form of a name can be a look-alike of
    // another ("\uFF3C" read as "\\"): searches go by `systemImagePath`.
    CConvString imagePath;
    // The executable's full path as the system reports it (UTF-16); empty
    // when the system gives no path.
    std::wstring systemImagePath;
    DWORD processId = 0;
    // As GetProcessTimes reports it; zero when the process cannot be queried.
    FILETIME creationTime = {0, 0};
    // The modules after the first one (the executable itself); a module
    // whose path has no exact ANSI form is left out. The searches read them
    // only when asked to, or when the system gives no image path.
    std::vector<APath> modules;
};

using ProcessList = std::vector<ProcessEntry>;

// Takes a Toolhelp snapshot: CreateToolhelp32Snapshot, or a stand-in of a
// test's.
using ToolhelpSnapshotFunction = HANDLE(WINAPI*)(DWORD flags, DWORD processId);

// The module list of one process from a Toolhelp module snapshot, taken
// again (a bounded number of times) while the system refuses it with
// ERROR_BAD_LENGTH, as it does while the list changes: the executable's full
// path into systemImagePath and, with withModules, the modules after it.
// False when the list gives no first module.
bool ReadToolhelpModules(ToolhelpSnapshotFunction snapshot, ProcessEntry& entry, bool withModules);

// The creation time of an open process (zero when it cannot be read).
FILETIME ProcessCreationTime(HANDLE process);

// The searches compare final paths: the folder and each executable (or
// module) are opened and named as Windows resolves them (long names, links
// followed, one drive letter for every spelling of a volume), so a folder
// given by its short name or reached through another drive letter selects
// its processes, and a name that only looks like a path ("x\uFF3C..\uFF3C"
// is one folder) selects nothing. A reported path with "." or ".." elements
// lies below no folder, nor does a folder that cannot be opened hold any.
//
// They judge against an open folder: an executable is selected only when
// its final path lies below the folder's final path and the names between
// them, opened one by one from the folder's handle without following a link,
// reach the very file the executable is (no level a link, the same file
// identity). So a folder that is renamed and replaced by a link while it is
// held selects nothing of what the link leads to, and a link inside it leads
// to nothing either.
//
// What they ask the system, in this order: the process list itself (ids,
// and with the Toolhelp list the image names); the image's full path of the
// processes that can still be selected; the final path of that image; and
// the module list only of a process whose image path the system does not
// give.

// The calls that take the list of running processes the searches start
// from; tests put failing stand-ins in their place.
struct ProcessListCalls {
    ToolhelpSnapshotFunction toolhelpSnapshot = CreateToolhelp32Snapshot;
    BOOL(WINAPI* enumProcesses)(DWORD* ids, DWORD bytes, DWORD* bytesReturned) = EnumProcesses;
};

// Appends the processes whose executable lies in a subfolder of the open
// folder, at any depth (not those directly in it); nor is the calling
// process ever selected. withModules: the entries carry their module lists.
// Returns 0, or the error that kept the selection from being made: the list
// of running processes could not be taken, or the folder gives no final
// path (nothing is then appended, which does not mean that nothing runs
// there).
DWORD FindProcessesBelow(ProcessList& out, HANDLE folder, bool clearOut, bool withModules, bool useToolhelp,
                         const ProcessListCalls& calls = {});
// Appends the processes of the image (a file name such as java.exe) that run
// from `subfolder` (directories below the open folder, such as "lib\jdk";
// empty: the folder itself) or any folder below it, and those known only by
// that name with a module in a subfolder of it. A level of `subfolder` that
// is a link, or missing, selects nothing (and is no failure). Returns 0 or
// the error, as FindProcessesBelow; ERROR_INVALID_PARAMETER without an image
// name.
DWORD FindProcessesByImageBelow(ProcessList& out, HANDLE folder, const char* subfolder, const char* imageName,
                                bool clearOut, bool useToolhelp, const ProcessListCalls& calls = {});
