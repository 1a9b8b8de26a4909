#include "ProcessList.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

#include "FolderGuard.h"
#include "HandleTree.h"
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

// The executable's full path as the system reports it; empty when unknown.
std::wstring FullImagePath(HANDLE process) {
    if (process == nullptr) return {};
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    buffer.resize(size);
    return buffer;
}

// Appends a module reported by the system, when its path has an exact ANSI
// form and no "." or ".." element; `name` (the module's file name), when
// given, stands in for a path that does not parse.
void AppendModule(ProcessEntry& entry, const std::wstring& path, const wchar_t* name) {
    std::string exact;
    if (HasDotElements(path) || !ExactNarrow(path, exact)) return;
    APath module;
    if (module.Parse(exact.c_str(), true) == 0) {
        entry.modules.push_back(module);
        return;
    }
    if (name == nullptr || !ExactNarrow(name, exact)) return;
    module = APath();
    module.fileName = exact;
    entry.modules.push_back(module);
}

// The path for the wide file functions, taken as it is ("\\?\" form: no
// name is shortened or resolved against another).
std::wstring LongPathOf(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// The final path of a file that the system reports by `path`; false for a
// path with "." or ".." elements or a file that cannot be opened (a path
// that is not fully qualified opens nothing in the "\\?\" form).
bool FinalPathOfReported(const std::wstring& path, std::wstring& out) {
    if (path.empty() || HasDotElements(path)) return false;
    DWORD error = 0;
    return FinalPathOf(LongPathOf(path), out, error);
}

// The folder's final path; false when it cannot be opened.
bool FinalPathOfFolder(const APath& folder, std::wstring& out) {
    DWORD error = 0;
    return FinalPathOf(folder.GetLongPathW(), out, error);
}

bool SameFileName(const std::wstring& path, const std::wstring& name) {
    const size_t at = path.find_last_of(L'\\');
    const std::wstring last = at == std::wstring::npos ? path : path.substr(at + 1);
    return SameNamesNoCase(last, name);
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
                entry.systemImagePath = module.szExePath;
                while (withModules && Module32NextW(modules.get(), &module))
                    AppendModule(entry, module.szExePath, module.szModule);
            }
        }
        // No module list (a 64-bit process seen from the 32-bit library):
        // the system still names the executable by its full path.
        if (!haveFirstModule) entry.systemImagePath = FullImagePath(process.get());
        entry.imagePath = entry.systemImagePath.empty() ? CConvString(record.szExeFile)
                                                        : CConvString(entry.systemImagePath.c_str());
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
                    wchar_t file[MAX_PATH] = {};
                    const DWORD length = GetModuleFileNameExW(process.get(), handles[i], file, MAX_PATH);
                    if (length == 0) continue;
                    AppendModule(entry, std::wstring(file, length), nullptr);
                }
            }
        }
        // The process-status functions give a file name only: the system
        // names the executable by its full path.
        entry.systemImagePath = FullImagePath(process.get());
        if (!entry.systemImagePath.empty()) entry.imagePath = CConvString(entry.systemImagePath.c_str());
        out.push_back(std::move(entry));
    }
    return 0;
}

DWORD FindProcessesInFolder(ProcessList& out, const char* folderText, bool clearOut, bool withModules,
                            bool useToolhelp) {
    if (clearOut) out.clear();
    APath folder;
    std::wstring root;
    if (folderText == nullptr || folder.ParseFolder(folderText) != 0 || !folder.IsValid() ||
        folder.directories.empty() || !FinalPathOfFolder(folder, root))
        return 0;

    ProcessList all;
    if (useToolhelp)
        SnapshotProcessesToolhelp(all, withModules);
    else
        SnapshotProcessesPsapi(all, withModules);
    const DWORD self = GetCurrentProcessId();
    for (ProcessEntry& entry : all) {
        if (entry.processId == self) continue;
        std::wstring image;
        if (FinalPathOfReported(entry.systemImagePath, image) && IsFinalPathBelow(image, root, false))
            out.push_back(std::move(entry));
    }
    return 0;
}

DWORD FindProcessesByImage(ProcessList& out, const APath& folder, const char* imageName, bool clearOut,
                           bool useToolhelp) {
    if (clearOut) out.clear();
    std::wstring root;
    if (imageName == nullptr || *imageName == '\0' || folder.directories.empty() || !folder.IsValid() ||
        folder.isRelative || !FinalPathOfFolder(folder, root))
        return 0;
    std::wstring name;
    NarrowToWide(name, imageName);

    ProcessList all;
    if (useToolhelp)
        SnapshotProcessesToolhelp(all, true);
    else
        SnapshotProcessesPsapi(all, true);
    const DWORD self = GetCurrentProcessId();
    for (ProcessEntry& entry : all) {
        if (entry.processId == self) continue;
        bool keep = false;
        std::wstring final;
        if (!entry.systemImagePath.empty()) {
            keep = FinalPathOfReported(entry.systemImagePath, final) && SameFileName(final, name) &&
                   IsFinalPathBelow(final, root, true);
        } else if (entry.imagePath.CompareNoCase(imageName) == 0) {
            // Known by its name only: one of its modules tells where it runs from.
            for (const APath& module : entry.modules) {
                if (module.IsValid() && !module.isRelative && FinalPathOfReported(module.GetLongPathW(), final) &&
                    IsFinalPathBelow(final, root, false)) {
                    keep = true;
                    break;
                }
            }
        }
        if (keep) out.push_back(std::move(entry));
    }
    return 0;
}
