#include "ProcessList.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

#include "ScopedResource.h"

namespace {

using Handle = ScopedKernelHandle;

// A module snapshot fails with ERROR_BAD_LENGTH while the process's module
// list changes (it is starting, or loading or unloading a library); it is
// taken again, a bounded number of times.
constexpr int kModuleSnapshotTries = 100;

HANDLE ModuleSnapshot(ToolhelpSnapshotFunction snapshot, DWORD processId) {
    for (int attempt = 1;; ++attempt) {
        HANDLE modules = snapshot(TH32CS_SNAPMODULE, processId);
        if (modules != INVALID_HANDLE_VALUE || GetLastError() != ERROR_BAD_LENGTH || attempt == kModuleSnapshotTries)
            return modules;
        Sleep(0);
    }
}

// The executable's full path in the ANSI code page; empty when unknown.
CConvString FullImagePath(HANDLE process) {
    char buffer[MAX_PATH * 2] = {};
    DWORD size = static_cast<DWORD>(sizeof buffer);
    if (process == nullptr || !QueryFullProcessImageNameA(process, 0, buffer, &size)) return {};
    return CConvString(buffer, size);
}

void Debug(const char* format, DWORD error, DWORD pid) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(error), static_cast<int>(pid));
    OutputDebugStringA(text);
}

bool SameRoot(const APath& a, const APath& b) {
    if (a.isUnc != b.isUnc) return false;
    if (a.isUnc) return a.server.CompareNoCase(b.server) == 0 && a.share.CompareNoCase(b.share) == 0;
    return a.drive != 0 && AsciiLower(a.drive) == AsciiLower(b.drive);
}

} // namespace

FILETIME ProcessCreationTime(HANDLE process) {
    FILETIME created = {0, 0}, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return FILETIME{0, 0};
    return created;
}

bool IsPathBelowFolder(const APath& path, const APath& folder, bool allowDirect) {
    if (folder.isRelative || path.isRelative || !folder.IsValid() || !path.IsValid()) return false;
    if (folder.directories.empty() || !SameRoot(path, folder)) return false;
    size_t depth = folder.directories.size();
    if (path.directories.size() < depth + (allowDirect ? 0 : 1)) return false;
    for (size_t i = 0; i < depth; ++i)
        if (path.directories[i].CompareNoCase(folder.directories[i]) != 0) return false;
    return true;
}

DWORD SnapshotProcessesToolhelp(ProcessList& out, bool withModules, ToolhelpSnapshotFunction snapshotFunction) {
    out.clear();
    Handle snapshot(snapshotFunction(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return GetLastError();

    PROCESSENTRY32W record = {};
    record.dwSize = sizeof record;
    if (!Process32FirstW(snapshot.get(), &record)) return 0;
    do {
        ProcessEntry entry;
        entry.processId = record.th32ProcessID;
        Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, record.th32ProcessID));
        if (process) entry.creationTime = ProcessCreationTime(process.get());

        bool haveFirstModule = false;
        Handle modules(ModuleSnapshot(snapshotFunction, record.th32ProcessID));
        if (modules) {
            MODULEENTRY32W module = {};
            module.dwSize = sizeof module;
            if (Module32FirstW(modules.get(), &module)) {
                haveFirstModule = true;
                entry.imagePath = CConvString(module.szExePath);
                while (withModules && Module32NextW(modules.get(), &module)) {
                    APath path;
                    CConvString text = CConvString(module.szExePath);
                    if (path.Parse(text.c_str(), true) != 0) {
                        path = APath();
                        path.fileName = CConvString(module.szModule);
                    }
                    entry.modules.push_back(path);
                }
            }
        }
        if (!haveFirstModule) {
            // No module list (a 64-bit process seen from the 32-bit library):
            // the system still names the executable by its full path.
            entry.imagePath = FullImagePath(process.get());
            if (entry.imagePath.empty()) entry.imagePath = CConvString(record.szExeFile);
        }
        out.push_back(std::move(entry));
        record.dwSize = sizeof record;
    } while (Process32NextW(snapshot.get(), &record));
    return 0;
}

DWORD SnapshotProcessesPsapi(ProcessList& out, bool withModules) {
    out.clear();
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    for (;;) {
        DWORD offered = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!EnumProcesses(ids.data(), offered, &bytes)) return GetLastError();
        if (bytes < offered) break;
        ids.resize(ids.size() * 2);
    }
    ids.resize(bytes / sizeof(DWORD));

    constexpr DWORD kMaxModules = 1024;
    std::vector<HMODULE> handles(kMaxModules);
    for (DWORD pid : ids) {
        Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
        if (!process) continue;
        ProcessEntry entry;
        entry.processId = pid;
        entry.imagePath = "<unknown>";
        entry.creationTime = ProcessCreationTime(process.get());

        DWORD needed = 0;
        DWORD offered = static_cast<DWORD>(handles.size() * sizeof(HMODULE));
        bool listed = EnumProcessModulesEx(process.get(), handles.data(), offered, &needed, LIST_MODULES_ALL) ||
                      EnumProcessModules(process.get(), handles.data(), offered, &needed);
        if (!listed) {
            Debug("EnumProcessModulesEx failed %d for PID %d.\r\n", GetLastError(), pid);
        } else {
            char name[MAX_PATH] = {};
            if (GetModuleBaseNameA(process.get(), handles[0], name, MAX_PATH) != 0)
                entry.imagePath = name;
            else
                Debug("GetModuleBaseName failed %d for PID %d.\r\n", GetLastError(), pid);
            if (withModules) {
                DWORD count = needed / sizeof(HMODULE);
                if (count > kMaxModules) count = kMaxModules;
                for (DWORD i = 1; i < count; ++i) {
                    char file[MAX_PATH] = {};
                    if (GetModuleFileNameExA(process.get(), handles[i], file, MAX_PATH) == 0) continue;
                    APath path;
                    if (path.Parse(file, true) == 0) entry.modules.push_back(path);
                }
            }
        }
        // The process-status functions give a file name only: the system
        // names the executable by its full path.
        CConvString full = FullImagePath(process.get());
        if (!full.empty()) entry.imagePath = full;
        out.push_back(std::move(entry));
    }
    return 0;
}

DWORD FindProcessesInFolder(ProcessList& out, const char* folderText, bool clearOut, bool withModules,
                            bool useToolhelp) {
    if (clearOut) out.clear();
    APath folder;
    if (folderText == nullptr || folder.ParseFolder(folderText) != 0 || !folder.IsValid() ||
        folder.directories.empty())
        return 0;

    ProcessList all;
    if (useToolhelp)
        SnapshotProcessesToolhelp(all, withModules);
    else
        SnapshotProcessesPsapi(all, withModules);
    const DWORD self = GetCurrentProcessId();
    for (ProcessEntry& entry : all) {
        if (entry.processId == self) continue;
        APath image;
        if (image.Parse(entry.imagePath.c_str(), true) != 0) continue;
        if (IsPathBelowFolder(image, folder, false)) out.push_back(std::move(entry));
    }
    return 0;
}

DWORD FindProcessesByImage(ProcessList& out, const APath& folder, const char* imageName, bool clearOut,
                           bool useToolhelp) {
    if (clearOut) out.clear();
    if (imageName == nullptr || *imageName == '\0' || folder.directories.empty() || !folder.IsValid())
        return 0;

    ProcessList all;
    if (useToolhelp)
        SnapshotProcessesToolhelp(all, true);
    else
        SnapshotProcessesPsapi(all, true);
    const DWORD self = GetCurrentProcessId();
    for (ProcessEntry& entry : all) {
        if (entry.processId == self) continue;
        APath image;
        bool keep = false;
        if (image.Parse(entry.imagePath.c_str(), true) == 0 && image.IsValid()) {
            keep = image.fileName.CompareNoCase(imageName) == 0 && IsPathBelowFolder(image, folder, true);
        } else if (entry.imagePath.CompareNoCase(imageName) == 0) {
            for (const APath& module : entry.modules) {
                if (IsPathBelowFolder(module, folder, false)) {
                    keep = true;
                    break;
                }
            }
        }
        if (keep) out.push_back(std::move(entry));
    }
    return 0;
}
