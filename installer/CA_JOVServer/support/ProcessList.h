// Process lists: snapshots of the running processes (Toolhelp or the
// process-status functions), optionally with every process's module paths,
// and the searches that keep the processes of an installation folder.
#pragma once
#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "APath.h"
#include "ConvString.h"

struct ProcessEntry {
    // The executable's full path; only a file name when the system gives no
    // path (a process that cannot be opened for querying).
    CConvString imagePath;
    DWORD processId = 0;
    // As GetProcessTimes reports it; zero when the process cannot be queried.
    FILETIME creationTime = {0, 0};
    // The modules after the first one (the executable itself).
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
// ignored. A folder without directories contains nothing.
bool IsPathBelowFolder(const APath& path, const APath& folder, bool allowDirect);
