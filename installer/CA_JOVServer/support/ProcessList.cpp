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

void Debug(const char* format, DWORD error, DWORD pid) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(error), static_cast<int>(pid));
    OutputDebugStringA(text);
}

// The ids of the running processes (EnumProcesses, into a list that grows
// until it comes back not full); false with the error when there is none.
bool EnumProcessIds(std::vector<DWORD>& ids, DWORD& error, BOOL(WINAPI* enumProcesses)(DWORD*, DWORD, DWORD*)) {
    ids.assign(4096, 0);
    DWORD bytes = 0;
    for (;;) {
        DWORD offered = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!enumProcesses(ids.data(), offered, &bytes)) {
            error = GetLastError();
            return false;
        }
        if (bytes < offered) break;
        ids.resize(ids.size() * 2);
    }
    ids.resize(bytes / sizeof(DWORD));
    return true;
}

// The modules of a process opened for querying and reading its memory,
// with the process-status functions: the executable's file name into
// imagePath (left as it is when it cannot be read) and, with withModules,
// the modules after it (at most 1024 handles). The debugger lines say what
// failed.
void ReadPsapiModules(HANDLE process, ProcessEntry& entry, bool withModules) {
    constexpr DWORD kMaxModules = 1024;
    std::vector<HMODULE> handles(kMaxModules);
    DWORD needed = 0;
    const DWORD offered = static_cast<DWORD>(handles.size() * sizeof(HMODULE));
    if (!EnumProcessModulesEx(process, handles.data(), offered, &needed, LIST_MODULES_ALL) &&
        !EnumProcessModules(process, handles.data(), offered, &needed)) {
        Debug("EnumProcessModulesEx failed %d for PID %d.\r\n", GetLastError(), entry.processId);
        return;
    }
    char name[MAX_PATH] = {};
    if (GetModuleBaseNameA(process, handles[0], name, MAX_PATH) != 0)
        entry.imagePath = name;
    else
        Debug("GetModuleBaseName failed %d for PID %d.\r\n", GetLastError(), entry.processId);
    if (!withModules) return;
    DWORD count = needed / sizeof(HMODULE);
    if (count > kMaxModules) count = kMaxModules;
    for (DWORD i = 1; i < count; ++i) {
        wchar_t file[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameExW(process, handles[i], file, MAX_PATH);
        if (length != 0) AppendModule(entry, std::wstring(file, length), nullptr);
    }
}

} // namespace

bool ReadToolhelpModules(ToolhelpSnapshotFunction snapshot, ProcessEntry& entry, bool withModules) {
    Handle modules(ModuleSnapshot(snapshot, entry.processId));
    if (!modules) return false;
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    if (!Module32FirstW(modules.get(), &module)) return false;
    entry.systemImagePath = module.szExePath;
    while (withModules && Module32NextW(modules.get(), &module)) AppendModule(entry, module.szExePath, module.szModule);
    return true;
}

FILETIME ProcessCreationTime(HANDLE process) {
    FILETIME created = {0, 0}, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return FILETIME{0, 0};
    return created;
}

namespace {

// One process of the list the searches start from: its id and, from the
// Toolhelp list, the image's file name as the list gives it.
struct ListedProcess {
    DWORD processId = 0;
    std::wstring name;
};

// The error of a call that failed; never 0.
DWORD FailureOf(DWORD error) { return error != 0 ? error : ERROR_GEN_FAILURE; }

// The running processes, from the chosen list; 0, or the error when the
// list could not be taken (a list without even the calling process in it
// is none).
DWORD ListProcesses(bool useToolhelp, const ProcessListCalls& calls, std::vector<ListedProcess>& listed) {
    listed.clear();
    if (!useToolhelp) {
        std::vector<DWORD> ids;
        DWORD error = 0;
        if (!EnumProcessIds(ids, error, calls.enumProcesses)) return FailureOf(error);
        if (ids.empty()) return ERROR_NO_MORE_FILES;
        for (DWORD id : ids) listed.push_back({id, {}});
        return 0;
    }
    Handle snapshot(calls.toolhelpSnapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return FailureOf(GetLastError());
    PROCESSENTRY32W record = {};
    record.dwSize = sizeof record;
    if (!Process32FirstW(snapshot.get(), &record)) return FailureOf(GetLastError());
    do {
        listed.push_back({record.th32ProcessID, record.szExeFile});
        record.dwSize = sizeof record;
    } while (Process32NextW(snapshot.get(), &record));
    return 0;
}

// Whether a file name as a process list or a reported path gives it may be
// the image's: the same name, case ignored, or a short (8.3) name, which
// the system may report for a program started by one; an empty name tells
// nothing.
bool MayNameImage(const std::wstring& name, const std::wstring& image) {
    return name.empty() || SameNamesNoCase(name, image) || name.find(L'~') != std::wstring::npos;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t at = path.find_last_of(L'\\');
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

// The entry of a process as far as the cheap calls give it: the creation
// time and the image's full path (empty when the system gives none).
ProcessEntry DescribeProcess(DWORD processId) {
    ProcessEntry entry;
    entry.processId = processId;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process) entry.creationTime = ProcessCreationTime(process.get());
    entry.systemImagePath = FullImagePath(process.get());
    return entry;
}

// The module list of a process, as the chosen snapshot kind reads it; for
// a process whose image path the system did not give, also the image as
// the module list names it (Toolhelp: its full path; the process-status
// functions: its file name, into imagePath).
void ReadModules(ProcessEntry& entry, bool useToolhelp) {
    if (useToolhelp) {
        const std::wstring known = entry.systemImagePath;
        ReadToolhelpModules(CreateToolhelp32Snapshot, entry, true);
        if (!known.empty()) entry.systemImagePath = known;
        return;
    }
    Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.processId));
    if (!process) return;
    const CConvString name = entry.imagePath;
    ReadPsapiModules(process.get(), entry, true);
    // The image's file name counts only where its path is not known.
    if (!entry.systemImagePath.empty()) entry.imagePath = name;
}

// The entry's text for the log: the image's full path, else the name the
// process list or the module list gave.
void SetLogName(ProcessEntry& entry, const std::wstring& listedName) {
    if (!entry.systemImagePath.empty())
        entry.imagePath = CConvString(entry.systemImagePath.c_str());
    else if (entry.imagePath.empty())
        entry.imagePath = listedName.empty() ? CConvString("<unknown>") : CConvString(listedName.c_str());
}

std::vector<std::wstring> SplitNames(const std::wstring& text) {
    std::vector<std::wstring> names;
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != L'\\' && text[at] != L'/') continue;
        if (at > start) names.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return names;
}

// The open folder the searches judge against, and the directories below it
// that a selected file must lie in.
struct SearchBase {
    HANDLE folder = nullptr;
    std::wstring finalPath;             // the folder's final path, read once
    std::vector<std::wstring> leading;  // directories below it ("lib", "jdk")
};

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the file that the system reports by `reported` lies below the
// search base: in its leading directories (allowDirect) or in a subfolder of
// them, by final path, and reached from the base's handle through the same
// names, no level a link, as the same file. `fileName`, when given, must be
// the file's name (case ignored).
bool LiesBelow(const SearchBase& base, const std::wstring& reported, bool allowDirect, const std::wstring* fileName) {
    if (reported.empty() || HasDotElements(reported)) return false;
    Handle file(CreateFileW(LongPathOf(reported).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return false;
    std::wstring final;
    DWORD error = 0;
    BY_HANDLE_FILE_INFORMATION wanted{};
    if (!FinalPathOfHandle(file.get(), final, error) || !GetFileInformationByHandle(file.get(), &wanted) ||
        (wanted.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsFinalPathBelow(final, base.finalPath, true))
        return false;
    size_t length = base.finalPath.size();
    while (length > 0 && base.finalPath[length - 1] == L'\\') --length;
    const std::vector<std::wstring> names = SplitNames(final.substr(length));
    if (names.size() < base.leading.size() + (allowDirect ? 1 : 2)) return false;
    for (size_t i = 0; i < base.leading.size(); ++i)
        if (!SameNamesNoCase(names[i], base.leading[i])) return false;
    if (fileName != nullptr && !SameNamesNoCase(names.back(), *fileName)) return false;

    // The same names from the base's handle, never through a link, each
    // level only passed through: no one who holds it open can deny that.
    Handle level;
    HANDLE at = base.folder;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        Handle next;
        if (OpenEntry(at, names[i], true, 0, nullptr, next, error) != EntryOpen::Opened) return false;
        level = std::move(next);
        at = level.get();
    }
    Handle reached;
    BY_HANDLE_FILE_INFORMATION found{};
    return OpenEntry(at, names.back(), false, 0, nullptr, reached, error) == EntryOpen::Opened &&
           GetFileInformationByHandle(reached.get(), &found) && SameFile(found, wanted);
}

// 0, or the error that keeps the folder from being searched.
DWORD MakeSearchBase(HANDLE folder, const char* subfolder, SearchBase& base) {
    DWORD error = 0;
    if (folder == nullptr || folder == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    if (!FinalPathOfHandle(folder, base.finalPath, error)) return FailureOf(error);
    base.folder = folder;
    if (subfolder != nullptr) {
        std::wstring text;
        NarrowToWide(text, subfolder);
        if (HasDotElements(text)) return ERROR_INVALID_PARAMETER;
        base.leading = SplitNames(text);
    }
    return 0;
}

} // namespace

DWORD FindProcessesBelow(ProcessList& out, HANDLE folder, bool clearOut, bool withModules, bool useToolhelp,
                         const ProcessListCalls& calls) {
    if (clearOut) out.clear();
    SearchBase base;
    if (const DWORD error = MakeSearchBase(folder, nullptr, base)) return error;
    std::vector<ListedProcess> running;
    if (const DWORD error = ListProcesses(useToolhelp, calls, running)) return error;
    const DWORD self = GetCurrentProcessId();
    for (const ListedProcess& listed : running) {
        if (listed.processId == self) continue;
        ProcessEntry entry = DescribeProcess(listed.processId);
        // Only a process whose image path the system does not give has its
        // modules read to find it.
        const bool known = !entry.systemImagePath.empty();
        if (!known) ReadModules(entry, useToolhelp);
        if (!LiesBelow(base, entry.systemImagePath, false, nullptr)) continue;
        if (withModules && known) ReadModules(entry, useToolhelp);
        SetLogName(entry, listed.name);
        out.push_back(std::move(entry));
    }
    return 0;
}

DWORD FindProcessesByImageBelow(ProcessList& out, HANDLE folder, const char* subfolder, const char* imageName,
                                bool clearOut, bool useToolhelp, const ProcessListCalls& calls) {
    if (clearOut) out.clear();
    if (imageName == nullptr || *imageName == '\0') return ERROR_INVALID_PARAMETER;
    SearchBase base;
    if (const DWORD error = MakeSearchBase(folder, subfolder, base)) return error;
    std::wstring image;
    NarrowToWide(image, imageName);
    // A level of the subfolder that is a link (or missing) holds nothing;
    // one that cannot be opened keeps the search from being made.
    {
        Handle level;
        HANDLE at = base.folder;
        for (const std::wstring& name : base.leading) {
            Handle next;
            DWORD error = 0;
            const EntryOpen outcome = OpenEntry(at, name, true, 0, nullptr, next, error);
            if (outcome == EntryOpen::Failed) return FailureOf(error);
            if (outcome != EntryOpen::Opened) return 0;
            level = std::move(next);
            at = level.get();
        }
    }
    std::vector<ListedProcess> running;
    if (const DWORD error = ListProcesses(useToolhelp, calls, running)) return error;
    const DWORD self = GetCurrentProcessId();
    for (const ListedProcess& listed : running) {
        if (listed.processId == self || !MayNameImage(FileNameOf(listed.name), image)) continue;
        ProcessEntry entry = DescribeProcess(listed.processId);
        bool keep = false;
        if (!entry.systemImagePath.empty()) {
            keep = MayNameImage(FileNameOf(entry.systemImagePath), image) &&
                   LiesBelow(base, entry.systemImagePath, true, &image);
        } else {
            ReadModules(entry, useToolhelp);
            if (!entry.systemImagePath.empty()) {
                keep = LiesBelow(base, entry.systemImagePath, true, &image);
            } else {
                // Known by its name only: one of its modules tells where it
                // runs from.
                std::wstring name = listed.name;
                if (!useToolhelp) NarrowToWide(name, entry.imagePath);
                if (SameNamesNoCase(name, image))
                    for (const APath& module : entry.modules)
                        if (module.IsValid() && !module.isRelative && LiesBelow(base, module.GetLongPathW(), false, nullptr)) {
                            keep = true;
                            break;
                        }
            }
        }
        if (!keep) continue;
        SetLogName(entry, listed.name);
        out.push_back(std::move(entry));
    }
    return 0;
}
