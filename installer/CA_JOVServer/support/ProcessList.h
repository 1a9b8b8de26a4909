// Process lists: snapshots of the running processes (Toolhelp or the
// process-status functions), optionally with every process's module paths,
// and the searches that keep the processes of an installation folder.
#pragma once
#include <windows.h>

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
    // whose path has no exact ANSI form is left out.
    std::vector<APath> modules;
};

using ProcessList = std::vector<ProcessEntry>;

// Takes a Toolhelp snapshot: CreateToolhelp32Snapshot, or a stand-in of a
// test's.
using ToolhelpSnapshotFunction = HANDLE(WINAPI*)(DWORD flags, DWORD processId);

// 0 or the error of the snapshot itself; the list is emptied first.
DWORD SnapshotProcessesToolhelp(ProcessList& out, bool withModules,
                                ToolhelpSnapshotFunction snapshot = CreateToolhelp32Snapshot);
DWORD SnapshotProcessesPsapi(ProcessList& out, bool withModules);

// The creation time of an open process (zero when it cannot be read).
FILETIME ProcessCreationTime(HANDLE process);

// The searches compare final paths: the folder and each executable (or
// module) are opened and named as Windows resolves them (long names, links
// followed, one drive letter for every spelling of a volume), so a folder
// given by its short name or reached through another drive letter selects
// its processes, and a name that only looks like a path ("x\uFF3C..\uFF3C"
// is one folder) selects nothing. A reported path with "." or ".." elements
// lies below no folder, nor does a folder that cannot be opened hold any.

// Appends the processes whose executable lies in a subfolder of the folder,
// at any depth (not those directly in it). A folder without a directory
// level (a drive or share root) selects nothing; nor is the calling process
// ever selected. Returns 0.
DWORD FindProcessesInFolder(ProcessList& out, const char* folderText, bool clearOut, bool withModules,
                            bool useToolhelp);
// Appends the processes of the image (a file name such as java.exe) that run
// from the folder or any folder below it, and those known only by that name
// with a module in a subfolder of the folder. Returns 0.
DWORD FindProcessesByImage(ProcessList& out, const APath& folder, const char* imageName, bool clearOut,
                           bool useToolhelp);

// True when the path lies in the folder (allowDirect) or in a subfolder of
// it: same root and the folder's directories leading the path's, case
// ignored. A folder without directories contains nothing. The rule on
// parsed texts alone, with nothing opened: it cannot tell a short name or
// another drive letter for the same folder, nor a look-alike read through
// the ANSI code page, so the searches above compare final paths instead.
bool IsPathBelowFolder(const APath& path, const APath& folder, bool allowDirect);
