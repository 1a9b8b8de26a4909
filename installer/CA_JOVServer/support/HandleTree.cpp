// Folder trees through open handles: relative opens with NtCreateFile, the
// listing with GetFileInformationByHandleEx, deletion with the handle's
// disposition.
#include "HandleTree.h"

#include <winternl.h>

#include "../../../common/countedname.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

#include "AsideMarks.h"

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG,
                                                BOOLEAN, PUNICODE_STRING, BOOLEAN);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

// The native calls, bound once from ntdll (always loaded in every process).
struct NativeCalls {
    NtCreateFileFn createFile = nullptr;
    NtQueryDirectoryFileFn queryDirectory = nullptr;
    NtSetInformationFileFn setInformation = nullptr;
    NtQueryInformationFileFn queryInformation = nullptr;
    RtlNtStatusToDosErrorFn toDosError = nullptr;
};

const NativeCalls& Native() {
    static const NativeCalls calls = [] {
        NativeCalls c;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            c.createFile = reinterpret_cast<NtCreateFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
            c.queryDirectory = reinterpret_cast<NtQueryDirectoryFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
            c.setInformation = reinterpret_cast<NtSetInformationFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
            c.queryInformation = reinterpret_cast<NtQueryInformationFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
            c.toDosError = reinterpret_cast<RtlNtStatusToDosErrorFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return c;
    }();
    return calls;
}

constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
constexpr ULONG kFileCreate = 2;  // FILE_CREATE: fail when the name is taken
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileInternalInformation = 6;
constexpr NTSTATUS kNotSameDevice = static_cast<NTSTATUS>(0xC00000D4L);
constexpr ULONG kFileIdBothDirectoryInformation = 37;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing takes part in the sharing checks of the folder listed, as
// deleting does in those of what is deleted: both are asked for only by the
// handle that lists or deletes, at that moment. A folder passed through is
// held with no more than reading its attributes and synchronising, which
// no other open can deny: enough to tell what it is and to open relative
// to it.
constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY;
constexpr ACCESS_MASK kPassAccess = 0;
constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_WRITE_ATTRIBUTES;

DWORD DosError(NTSTATUS status) {
    const NativeCalls& calls = Native();
    return calls.toDosError != nullptr ? calls.toDosError(status) : ERROR_GEN_FAILURE;
}

bool PlainName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

NTSTATUS CreateRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG attributesOfFile,
                        ULONG disposition, ULONG options, HANDLE& out) {
    out = nullptr;
    const NativeCalls& calls = Native();
    if (calls.createFile == nullptr) return static_cast<NTSTATUS>(0xC0000002L);  // not implemented
    UNICODE_STRING text;
    if (!jov::countedName(name, text)) return kNameInvalid;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    return calls.createFile(&out, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                            attributesOfFile, kShareAll, disposition,
                            options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
}

NTSTATUS OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options, HANDLE& out) {
    return CreateRelative(parent, name, access, 0, FILE_OPEN, options, out);
}

FILETIME AsFileTime(const LARGE_INTEGER& time) {
    FILETIME out;
    out.dwLowDateTime = time.LowPart;
    out.dwHighDateTime = static_cast<DWORD>(time.HighPart);
    return out;
}

void Assign(FolderEntry& entry, const FILE_ID_BOTH_DIR_INFO& info) {
    entry.name.assign(info.FileName, info.FileNameLength / sizeof(wchar_t));
    entry.attributes = info.FileAttributes;
    entry.fileId = static_cast<ULONGLONG>(info.FileId.QuadPart);
    entry.creationTime = AsFileTime(info.CreationTime);
    entry.lastAccessTime = AsFileTime(info.LastAccessTime);
    entry.lastWriteTime = AsFileTime(info.LastWriteTime);
    entry.size = static_cast<ULONGLONG>(info.EndOfFile.QuadPart);
}

// The parent's own entry of `name`, through a fresh handle of the parent:
// the name pattern of a directory query belongs to its handle.
EntryOpen LookUp(HANDLE parent, const std::wstring& name, FolderEntry& entry, DWORD& error) {
    const NativeCalls& calls = Native();
    HANDLE raw = nullptr;
    NTSTATUS status = OpenRelative(parent, L"", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, raw);
    ScopedKernelHandle again(raw);
    if (status < 0 || calls.queryDirectory == nullptr) {
        error = status < 0 ? DosError(status) : ERROR_INVALID_FUNCTION;
        return EntryOpen::Failed;
    }
    alignas(8) BYTE buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + MAX_PATH * 2 * sizeof(wchar_t)];
    UNICODE_STRING pattern;
    if (!jov::countedName(name, pattern)) {
        error = ERROR_INVALID_NAME;
        return EntryOpen::Failed;
    }
    IO_STATUS_BLOCK io{};
    status = calls.queryDirectory(again.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                  kFileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
    if (status == kNoSuchFile || status == kNameNotFound || status == static_cast<NTSTATUS>(0x80000006L))
        return EntryOpen::Missing;
    if (status < 0) {
        error = DosError(status);
        return EntryOpen::Failed;
    }
    Assign(entry, *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer));
    return EntryOpen::Opened;
}

// What an open entry is: its attributes, its file index and its count of
// names (the other fields stay 0). Read from the entry alone:
// GetFileInformationByHandle also asks the volume for its serial number,
// which Wine answers by reading the volume, about 1 ms an entry.
bool ReadEntryInfo(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    const NativeCalls& calls = Native();
    if (calls.queryInformation == nullptr) return GetFileInformationByHandle(handle, &info) != FALSE;
    info = BY_HANDLE_FILE_INFORMATION{};
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    LARGE_INTEGER index{};  // FILE_INTERNAL_INFORMATION: the file reference number
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = calls.queryInformation(handle, &io, &index, sizeof index, kFileInternalInformation);
    if (status < 0) {
        SetLastError(DosError(status));
        return false;
    }
    info.dwFileAttributes = basic.FileAttributes;
    info.nNumberOfLinks = standard.NumberOfLinks;
    info.nFileIndexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(index.QuadPart) >> 32);
    info.nFileIndexLow = static_cast<DWORD>(static_cast<ULONGLONG>(index.QuadPart));
    return true;
}

// Opens `name` in `parent` without following a link and reads what it is
// open on: Opened, Missing, Changed (a folder where a file was asked for or
// the reverse) or Failed with the error.
EntryOpen OpenInspected(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                        ScopedKernelHandle& out, BY_HANDLE_FILE_INFORMATION& info, DWORD& error) {
    HANDLE raw = nullptr;
    const NTSTATUS status = OpenRelative(parent, name, access, options | FILE_OPEN_REPARSE_POINT, raw);
    ScopedKernelHandle opened(raw);
    if (status == kNameNotFound || status == kPathNotFound || status == kNoSuchFile) return EntryOpen::Missing;
    if (status == kNotADirectory || status == kFileIsADirectory) return EntryOpen::Changed;
    if (status < 0) {
        error = DosError(status);
        return EntryOpen::Failed;
    }
    if (!ReadEntryInfo(opened.get(), info)) {
        error = GetLastError();
        return EntryOpen::Failed;
    }
    out = std::move(opened);
    return EntryOpen::Opened;
}

// Whether the file system names the open handle `name` in `folder`: its
// final path is the folder's followed by exactly that name; where a system
// opens a link's target rather than the link (Wine), the target's own name
// shows. Where the system gives no final path (Wine gives none past
// MAX_PATH), the names on the volume are compared instead, of the same
// volume.
bool NamedIn(HANDLE handle, HANDLE folder, const std::wstring& name) {
    std::wstring own, parent;
    DWORD error = 0;
    if (FinalPathOfHandle(handle, own, error) && FinalPathOfHandle(folder, parent, error))
        return NamesEntryOf(own, parent, name);
    BY_HANDLE_FILE_INFORMATION file{}, held{};
    if (!GetFileInformationByHandle(handle, &file) || !GetFileInformationByHandle(folder, &held) ||
        file.dwVolumeSerialNumber != held.dwVolumeSerialNumber)
        return false;
    own = NameOnVolume(handle);
    parent = NameOnVolume(folder);
    return !own.empty() && !parent.empty() && NamesEntryOf(own, parent, name);
}

ULONGLONG FileIdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace

EntryOpen OpenEntry(HANDLE parent, const std::wstring& name, bool directory, ACCESS_MASK access,
                    const FolderEntry* listed, ScopedKernelHandle& out, DWORD& error) {
    out.reset();
    error = 0;
    if (!PlainName(name)) {
        error = ERROR_INVALID_NAME;
        return EntryOpen::Failed;
    }
    // A link shows as one in its parent's listing even where opening it
    // does not keep to the link (Wine opens the target).
    if (listed != nullptr) {
        if ((listed->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryOpen::Link;
        if (((listed->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory) return EntryOpen::Changed;
    }

    ScopedKernelHandle opened;
    BY_HANDLE_FILE_INFORMATION info{};
    const EntryOpen outcome = OpenInspected(parent, name, access,
                                            directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, opened, info, error);
    if (outcome != EntryOpen::Opened) return outcome;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryOpen::Link;
    if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory) return EntryOpen::Changed;
    if (listed != nullptr) {
        // Swapped between the listing and the open: another file answers.
        if (listed->fileId != 0 && FileIdOf(info) != listed->fileId) return EntryOpen::Changed;
    } else if (directory && !NamedIn(opened.get(), parent, name)) {
        // Named otherwise than the entry: a link's target, or a spelling
        // that the names alone do not settle (a short name, a drive letter
        // that stands for this very folder). The parent's own entry of the
        // name decides, as its listing shows it, for the handle opened: only
        // here is the parent listed, and where it cannot be, the folder is
        // not told from a link.
        FolderEntry entry;
        DWORD lookUpError = 0;
        const EntryOpen found = LookUp(parent, name, entry, lookUpError);
        if (found == EntryOpen::Missing) return EntryOpen::Changed;
        if (found != EntryOpen::Opened || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return EntryOpen::Link;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (entry.fileId != 0 && FileIdOf(info) != entry.fileId))
            return EntryOpen::Changed;
    }
    out = std::move(opened);
    return EntryOpen::Opened;
}

EntryCreate CreateEntry(HANDLE parent, const std::wstring& name, bool directory, ACCESS_MASK access,
                        DWORD attributes, ScopedKernelHandle& out, DWORD& error) {
    out.reset();
    error = 0;
    if (!PlainName(name)) {
        error = ERROR_INVALID_NAME;
        return EntryCreate::Failed;
    }
    HANDLE raw = nullptr;
    const ULONG options = (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_OPEN_REPARSE_POINT;
    const NTSTATUS status =
        CreateRelative(parent, name, access, directory ? 0 : attributes, kFileCreate, options, raw);
    ScopedKernelHandle made(raw);
    if (status == kNameCollision) {
        error = ERROR_ALREADY_EXISTS;
        return EntryCreate::Exists;
    }
    if (status < 0) {
        error = DosError(status);
        return EntryCreate::Failed;
    }
    out = std::move(made);
    return EntryCreate::Created;
}

bool RenameThroughHandle(HANDLE handle, HANDLE folder, const std::wstring& name, bool replace, DWORD& error) {
    error = 0;
    if (!PlainName(name)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    const NativeCalls& calls = Native();
    if (calls.setInformation == nullptr) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    // The native call takes the name relative to the folder as it is; the
    // Win32 one would make a full path of it first.
    const size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, name.data(), bytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        calls.setInformation(handle, &io, info, static_cast<ULONG>(buffer.size()), kFileRenameInformation);
    if (status >= 0) return true;
    if (status == kNameCollision)
        error = ERROR_ALREADY_EXISTS;
    else if (status == kNotSameDevice)
        error = ERROR_NOT_SAME_DEVICE;
    else
        error = DosError(status);
    return false;
}

bool CopyThroughHandles(HANDLE source, HANDLE target, DWORD& error) {
    error = 0;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN) || !SetFilePointerEx(target, start, nullptr, FILE_BEGIN)) {
        error = GetLastError();
        return false;
    }
    // Left unfilled, and small enough to come from the heap rather than a
    // mapping of its own: making and clearing a 1 MiB buffer took longer
    // than copying a small file.
    constexpr DWORD kBuffer = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBuffer]);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(source, buffer.get(), kBuffer, &read, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (read == 0) break;
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!WriteFile(target, buffer.get() + done, read - done, &written, nullptr) || written == 0) {
                error = GetLastError();
                return false;
            }
            done += written;
        }
    }
    if (!SetEndOfFile(target)) {
        error = GetLastError();
        return false;
    }
    return true;
}

CConvString HandleIdentity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == nullptr || !GetFileInformationByHandle(handle, &info)) return CConvString();
    CConvString text;
    text.Format("%08lX-%08lX%08lX", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    return text;
}

namespace {

// The listing through a handle that may list.
bool ListThrough(HANDLE folder, std::vector<FolderEntry>& entries, DWORD& error) {
    entries.clear();
    alignas(8) BYTE buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
            error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) {
                error = 0;
                return true;
            }
            return false;
        }
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            FolderEntry entry;
            Assign(entry, *info);
            if (entry.name != L"." && entry.name != L"..") entries.push_back(std::move(entry));
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// Does `act` through the handle, and where the handle was opened without
// the `access` that the act needs (a folder passed through), through a
// second handle of the same file or folder with that access, opened now
// relative to the handle itself (whatever its name is by then). Whoever
// holds it without sharing what that access takes part in keeps it
// (ERROR_SHARING_VIOLATION).
template <class Act>
bool ActWithAccess(HANDLE handle, ACCESS_MASK access, DWORD& error, const Act& act) {
    error = 0;
    if (act(handle, error)) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    HANDLE raw = nullptr;
    const NTSTATUS status = OpenRelative(handle, L"", access, FILE_OPEN_REPARSE_POINT, raw);
    ScopedKernelHandle again(raw);
    if (status < 0) {
        error = DosError(status);
        return false;
    }
    return act(again.get(), error);
}

bool DeleteAsOpened(HANDLE handle, DWORD& error) {
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO writable{};
        writable.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &writable, sizeof writable);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return true;
    error = GetLastError();
    return false;
}

}  // namespace

bool ListFolder(HANDLE folder, std::vector<FolderEntry>& entries, DWORD& error) {
    return ActWithAccess(folder, kListAccess, error,
                         [&](HANDLE lister, DWORD& e) { return ListThrough(lister, entries, e); });
}

bool DeleteThroughHandle(HANDLE handle, DWORD& error) {
    return ActWithAccess(handle, kRemoveAccess, error, DeleteAsOpened);
}

EntryOpen FolderChain::Open(const APath& folder, DWORD& error) { return OpenLevels(folder, false, true, error); }

EntryOpen FolderChain::OpenCreating(const APath& folder, DWORD& error) { return OpenLevels(folder, true, true, error); }

EntryOpen FolderChain::OpenToList(const APath& folder, DWORD& error) { return OpenLevels(folder, false, false, error); }

EntryOpen FolderChain::OpenLevels(const APath& folder, bool create, bool mayDelete, DWORD& error) {
    levels.clear();
    deletable.clear();
    created.clear();
    path = folder;
    path.fileName.clear();
    firstDepth = 0;
    error = 0;
    if (folder.isRelative || !folder.IsValid()) {
        error = ERROR_INVALID_NAME;
        return EntryOpen::Failed;
    }
    APath root = folder;
    root.directories.clear();
    root.fileName.clear();
    ScopedKernelHandle top(CreateFileW(root.GetLongPathW().c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                       kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!top) {
        error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryOpen::Missing : EntryOpen::Failed;
    }
    levels.push_back(std::move(top));
    deletable.push_back(false);
    created.push_back(false);
    return OpenFrom(0, create, mayDelete, error);
}

EntryOpen FolderChain::OpenBelow(const FolderChain& above, const APath& folder, DWORD& error) {
    levels.clear();
    deletable.clear();
    created.clear();
    path = folder;
    path.fileName.clear();
    firstDepth = above.path.directories.size();
    error = 0;
    // Only a chain that holds the whole of its folder, and a folder in it.
    const bool holdsAll = !above.levels.empty() && above.firstDepth + above.levels.size() - 1 == firstDepth;
    if (!holdsAll || folder.isRelative || !folder.IsValid() || !above.path.ContainsFolder(folder)) {
        error = ERROR_INVALID_NAME;
        return EntryOpen::Failed;
    }
    HANDLE second = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), above.Folder(), GetCurrentProcess(), &second, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        error = GetLastError();
        return EntryOpen::Failed;
    }
    levels.emplace_back(second);
    deletable.push_back(above.MayDelete(above.levels.size() - 1));
    created.push_back(false);
    return OpenFrom(firstDepth, false, true, error);
}

APath FolderChain::Reached() const {
    APath reached = path;
    reached.directories.resize(std::min(reached.directories.size(), firstDepth + levels.size()));
    return reached;
}

EntryOpen FolderChain::OpenFrom(size_t first, bool create, bool mayDelete, DWORD& error) {
    for (size_t d = first; d < path.directories.size(); ++d) {
        std::wstring name;
        NarrowToWide(name, path.directories[d]);
        ScopedKernelHandle next;
        if (create) {
            const EntryCreate made = CreateEntry(levels.back().get(), name, true, kPassAccess, 0, next, error);
            if (made == EntryCreate::Created) {
                levels.push_back(std::move(next));
                deletable.push_back(true);
                created.push_back(true);
                continue;
            }
            // A level that stands where this caller may not create anything
            // (a system folder above the destination) is opened as it is.
            if (made == EntryCreate::Failed && error != ERROR_ACCESS_DENIED) return EntryOpen::Failed;
        }
        // Passed through: listing and deleting, where a caller does either,
        // are asked for by the handle that does it, at that moment.
        const EntryOpen outcome = OpenEntry(levels.back().get(), name, true, kPassAccess, nullptr, next, error);
        if (outcome != EntryOpen::Opened) return outcome;
        levels.push_back(std::move(next));
        deletable.push_back(mayDelete);
        created.push_back(false);
    }
    return EntryOpen::Opened;
}

CConvString NarrowName(const std::wstring& name) {
    std::string narrow;
    if (ExactNarrow(name, narrow)) return CConvString(narrow);
    // Without an exact form, what has none shows as "?": never as a
    // look-alike that best fit would make of it (a separator, a dot).
    const int n = static_cast<int>(name.size());
    const int need = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), n, nullptr, 0, "?", nullptr);
    if (need <= 0) return CConvString("?");
    narrow.assign(static_cast<size_t>(need), '\0');
    const int got = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), n, narrow.data(), need, "?", nullptr);
    narrow.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return CConvString(narrow);
}

CConvString LeftInPlaceText(const CConvString& path, EntryOpen outcome) {
    CConvString text;
    if (outcome == EntryOpen::Link)
        text.Format("Velmor Setup Wizard::%s is a link; left in place.", path.c_str());
    else
        text.Format("Velmor Setup Wizard::%s changed while it was being removed; left in place.", path.c_str());
    return text;
}

namespace {

// One open folder of the walk and the entries still to be handled.
struct WalkFrame {
    ScopedKernelHandle handle;
    APath path;
    std::vector<FolderEntry> entries;
    size_t next = 0;
    bool noted = false;  // named in a note already, as in use
};

// Lists the frame's folder: files before folders, each in name order, as
// the folder removal goes through its records. The listing's error, 0 when
// listed.
DWORD ListForRemoval(HANDLE folder, WalkFrame& frame, ProgressInfo* progress) {
    DWORD error = 0;
    if (!ListFolder(folder, frame.entries, error) && progress != nullptr) {
        progress->Printf("Directory '%s' could not be listed. ", frame.path.GetFolder().c_str());
        progress->WriteSystemMessage(static_cast<int>(error));
    }
    std::stable_sort(frame.entries.begin(), frame.entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        const bool aFolder = (a.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool bFolder = (b.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (aFolder != bFolder) return !aFolder;
        return a.name < b.name;
    });
    return error;
}

void Report(ProgressInfo* progress, bool ok, DWORD error) {
    if (progress == nullptr) return;
    if (ok) {
        progress->WriteLine(" (Success).");
    } else {
        progress->WriteLine(" (Failed).");
        progress->WriteSystemMessage(static_cast<int>(error));
    }
}

// Where the walk moves a file that cannot be deleted now: the temporary
// folder, reached as every folder is and held while the walk runs, opened
// the first time it is needed. Null when it cannot be had: a path without an
// exact ANSI form, a link on the way.
class AsideFolder {
public:
    HANDLE Get() {
        if (!tried) {
            tried = true;
            std::string text;
            APath folder;
            DWORD error = 0;
            if (ExactTempPath(text) && folder.ParseFolder(text.c_str()) == 0 && folder.IsValid() && !folder.directories.empty())
                opened = chain.Open(folder, error) == EntryOpen::Opened;
        }
        return opened ? chain.Folder() : nullptr;
    }
    CConvString Text() const { return chain.path.GetFolder(); }

private:
    FolderChain chain;
    bool tried = false;
    bool opened = false;
};

// Renames the open file into the aside folder as "_XYZ.<name>", through its
// own handle and the folder's: no path is read again. The new path in
// `movedTo`.
bool MoveAside(HANDLE file, const std::wstring& name, AsideFolder& aside, CConvString& movedTo, DWORD& error) {
    HANDLE folder = aside.Get();
    if (folder == nullptr) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    AsideMarks marks;
    for (int attempt = 0; attempt < AsideMarks::kTries; ++attempt) {
        const std::string mark = marks.Next();
        std::wstring wide;
        NarrowToWide(wide, mark);
        wide += name;
        if (RenameThroughHandle(file, folder, wide, false, error)) {
            movedTo = aside.Text() + mark + NarrowName(name);
            return true;
        }
        if (error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool InUse(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

CConvString NotDeletedText(const CConvString& path, DWORD error, const CConvString& movedTo) {
    const char* why = error == ERROR_SHARING_VIOLATION ? "is in use" : "could not be deleted";
    CConvString text;
    if (movedTo.empty())
        text.Format("Velmor Setup Wizard::%s %s; left in place.", path.c_str(), why);
    else
        text.Format("Velmor Setup Wizard::%s %s; moved aside to %s, not deleted.", path.c_str(), why, movedTo.c_str());
    return text;
}

// Deletes the file through its own handle, once that is found to be the
// folder's entry itself and its only name. A file that cannot be deleted now
// (held open elsewhere, a running program's image, refused) is never named
// by a path again: where its handle may be moved, it is renamed into the
// temporary folder; otherwise it stays. Neither is scheduled for deletion at
// the next restart, which would name it by a path that whoever can write
// here may redirect meanwhile; both are reported as failed and noted.
void RemoveFile(HANDLE parent, const FolderEntry& entry, const APath& folder, ProgressInfo* progress,
                const WalkNote& note, AsideFolder& aside) {
    const CConvString path = folder.GetFolder() + NarrowName(entry.name);
    ScopedKernelHandle file;
    DWORD error = 0;
    EntryOpen outcome = OpenEntry(parent, entry.name, false, kRemoveAccess, &entry, file, error);
    if (outcome == EntryOpen::Missing) return;
    if (outcome == EntryOpen::Opened) outcome = DeleteEntryThroughHandle(file.get(), parent, entry.name, error);
    if (outcome == EntryOpen::Link || outcome == EntryOpen::Changed) {
        if (note) note(LeftInPlaceText(path, outcome));
        return;
    }
    if (progress != nullptr) progress->Write(path + ".");
    if (outcome == EntryOpen::Opened) {
        Report(progress, true, 0);
        return;
    }
    if (!InUse(error)) {
        Report(progress, false, error);
        return;
    }
    // Opened for deletion but not deletable: the handle can still move it.
    CConvString movedTo;
    DWORD moveError = 0;
    if (file && MoveAside(file.get(), entry.name, aside, movedTo, moveError) && progress != nullptr) {
        CConvString moved;
        moved.Format("File is in use. Moved aside to %s. ", movedTo.c_str());
        progress->Write(moved);
    }
    Report(progress, false, error);
    if (note) note(NotDeletedText(path, error, movedTo));
}

// Removes the folder through its handle when it is empty now; a folder of
// the walked tree (`own`) that still holds something is reported and stays,
// and one that someone holds open is named in a note too (unless `noted`
// already). A parent above the tree that still holds something stays
// silently; one that is held open is named unless its listing shows it
// holds something (a held parent that cannot be listed may be empty).
bool RemoveFolder(HANDLE handle, const APath& folder, ProgressInfo* progress, bool own, const WalkNote& note,
                  bool noted) {
    DWORD error = 0;
    if (DeleteThroughHandle(handle, error)) return true;
    if (!own && error == ERROR_DIR_NOT_EMPTY) return false;
    if (!own && InUse(error)) {
        std::vector<FolderEntry> entries;
        DWORD listError = 0;
        const bool holdsSomething = ListFolder(handle, entries, listError) && !entries.empty();
        if (!holdsSomething && note) note(NotDeletedText(folder.GetFolder(), error, CConvString()));
        return false;
    }
    if (progress != nullptr) {
        progress->Printf("Directory '%s' could not be removed. Skipping removal. ", folder.GetFolder().c_str());
        progress->WriteSystemMessage(static_cast<int>(error));
    }
    if (own && InUse(error) && !noted && note) note(NotDeletedText(folder.GetFolder(), error, CConvString()));
    return false;
}

}  // namespace

EntryOpen RemoveTreeThroughHandles(const APath& root, ProgressInfo* progress, const WalkNote& note) {
    FolderChain chain;
    DWORD error = 0;
    const EntryOpen opened = chain.Open(root, error);
    if (opened != EntryOpen::Opened) return opened;

    // Depth first without recursion: a deep tree does not grow the stack.
    std::vector<WalkFrame> stack;
    auto enter = [&](ScopedKernelHandle handle, APath path) {
        WalkFrame frame;
        frame.handle = std::move(handle);
        frame.path = std::move(path);
        // A folder that someone holds without sharing its reading cannot be
        // listed: named, and what lies in it stays.
        const DWORD listError = ListForRemoval(frame.handle ? frame.handle.get() : chain.Folder(), frame, progress);
        if (InUse(listError) && note) {
            note(NotDeletedText(frame.path.GetFolder(), listError, CConvString()));
            frame.noted = true;
        }
        stack.push_back(std::move(frame));
    };
    AsideFolder aside;
    // The root's handle stays in the chain, which removes it at the end.
    enter(ScopedKernelHandle(), root);
    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        HANDLE here = stack.size() == 1 ? chain.Folder() : frame.handle.get();
        if (frame.next < frame.entries.size()) {
            const FolderEntry entry = frame.entries[frame.next++];
            if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveFile(here, entry, frame.path, progress, note, aside);
                continue;
            }
            APath childPath = frame.path;
            childPath.directories.push_back(NarrowName(entry.name));
            ScopedKernelHandle child;
            DWORD openError = 0;
            const EntryOpen outcome = OpenEntry(here, entry.name, true, kPassAccess, &entry, child, openError);
            if (outcome == EntryOpen::Opened) {
                enter(std::move(child), std::move(childPath));
            } else if (outcome == EntryOpen::Link || outcome == EntryOpen::Changed) {
                if (note) note(LeftInPlaceText(childPath.GetFolder(), outcome));
            } else if (outcome == EntryOpen::Failed && progress != nullptr) {
                progress->Printf("Directory '%s' could not be opened. ", childPath.GetFolder().c_str());
                progress->WriteSystemMessage(static_cast<int>(openError));
            }
            continue;
        }
        if (stack.size() == 1) break;
        // Content done: the folder goes once it is empty.
        RemoveFolder(frame.handle.get(), frame.path, progress, true, note, frame.noted);
        stack.pop_back();
    }
    const bool rootNoted = !stack.empty() && stack.front().noted;
    stack.clear();

    // The root, then each parent left empty, up to the first that still
    // holds something; never the drive or share root.
    APath level = root;
    for (size_t i = chain.levels.size() - 1; i > 0; --i) {
        if (!chain.MayDelete(i)) break;
        const bool own = i == chain.levels.size() - 1;
        const bool ok = RemoveFolder(chain.levels[i].get(), level, progress, own, note, own && rootNoted);
        chain.levels[i].reset();  // the removal takes effect as the handle closes
        if (!ok) break;
        level.RemoveLastDirectory();
    }
    return EntryOpen::Opened;
}

bool FinalPathOfHandle(HANDLE handle, std::wstring& out, DWORD& error) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = GetLastError();
            return false;
        }
        // Too small: the length asked for counts the terminating zero.
        if (length >= buffer.size()) {
            if (length > 32768) {
                error = ERROR_FILENAME_EXCED_RANGE;
                return false;
            }
            buffer.assign(length, L'\0');
            continue;
        }
        buffer.resize(length);
        break;
    }
    out = WithoutLongPathPrefix(buffer);
    return true;
}

std::wstring WithoutLongPathPrefix(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

bool FinalPathOf(const std::wstring& path, std::wstring& out, DWORD& error) {
    ScopedKernelHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        error = GetLastError();
        return false;
    }
    return FinalPathOfHandle(file.get(), out, error);
}

// ---------------------------------------------------------------------------
// Single entries: checked, removed

namespace {

// The elements of a folder path, each without the dots and blanks that end
// it.
std::vector<std::wstring> PlainElements(const std::wstring& path) {
    std::vector<std::wstring> elements;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(L'\\', at);
        if (end == std::wstring::npos) end = path.size();
        std::wstring element = path.substr(at, end - at);
        while (!element.empty() && (element.back() == L'.' || element.back() == L' ')) element.pop_back();
        if (end > at) elements.push_back(std::move(element));
        at = end + 1;
    }
    return elements;
}

// Whether two final paths name the same folder. Windows gives a folder's
// name as it is; Wine drops dots that end a folder's name, and not always
// as many (all of them where the folder is named itself, one where it
// stands inside a longer path). Such dots and blanks end no Win32 name, so
// past the exact comparison the elements are compared without them.
bool SameFolders(const std::wstring& a, const std::wstring& b) {
    if (SameNamesNoCase(a, b)) return true;
    const std::vector<std::wstring> x = PlainElements(a), y = PlainElements(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!SameNamesNoCase(x[i], y[i])) return false;
    return true;
}

}  // namespace

bool NamesEntryOf(const std::wstring& own, std::wstring folder, const std::wstring& name) {
    const size_t cut = own.rfind(L'\\');
    if (cut == std::wstring::npos || !SameNamesNoCase(own.substr(cut + 1), name)) return false;
    while (folder.size() > 1 && folder.back() == L'\\') folder.pop_back();
    if (folder == L"\\" && cut == 0) return true;  // in a volume's root
    return SameFolders(own.substr(0, cut), folder);
}

std::wstring NameOnVolume(HANDLE handle) {
    std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
    for (;;) {
        if (GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) break;
        if (GetLastError() != ERROR_MORE_DATA || buffer.size() > (1u << 20)) return std::wstring();
        buffer.resize(buffer.size() * 4);
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

bool IsSoleNameIn(HANDLE handle, HANDLE folder, const std::wstring& name) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks != 1) return false;
    return NamedIn(handle, folder, name);
}

EntryOpen DeleteEntryThroughHandle(HANDLE handle, HANDLE folder, const std::wstring& name, DWORD& error) {
    error = 0;
    if (!IsSoleNameIn(handle, folder, name)) return EntryOpen::Link;
    return DeleteThroughHandle(handle, error) ? EntryOpen::Opened : EntryOpen::Failed;
}

EntryOpen RemoveEntryItself(HANDLE parent, const std::wstring& name, DWORD& error) {
    error = 0;
    if (!PlainName(name)) {
        error = ERROR_INVALID_NAME;
        return EntryOpen::Failed;
    }
    // Opened without listing the folder first: whoever holds the folder
    // cannot keep its entry from being replaced. A link that leads nowhere
    // is not opened (Missing).
    ScopedKernelHandle opened;
    BY_HANDLE_FILE_INFORMATION info{};
    const EntryOpen outcome = OpenInspected(parent, name, kRemoveAccess, 0, opened, info, error);
    if (outcome != EntryOpen::Opened) return outcome;
    // Held on the link itself, or on a file's own name: deleting through
    // the handle takes that name away and nothing else. A folder, or a
    // link's target where a system opens that (Wine), is neither.
    const bool onLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool ownFileName = !onLink && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                             NamedIn(opened.get(), parent, name);
    if (!onLink && !ownFileName) return EntryOpen::Changed;
    if (!DeleteThroughHandle(opened.get(), error)) return EntryOpen::Failed;
    return EntryOpen::Opened;
}
