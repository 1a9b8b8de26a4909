/*
 * Opens, creates, lists, removes, renames and copies entries below a root folder. It walks one
 * name at a time with handles opened relative to an already open folder, so no step follows a link
 * by path. Each new handle is checked by reachedEntry against the place (volume serial number plus
 * volume-relative name) of the folder it was opened from. Anything reached through a link is
 * refused; a reparse point or a hard-linked file is refused too, or removed as itself where the
 * caller replaces that name. A Dir from openRoot or openDir carries a handle, path and place and
 * must exist before the Dir-based calls; File results carry a handle, an Outcome and an Error.
 */
#include "ownfile.h"

#include "countedname.h"

#include "longpath.h"
#include "path.h"
#include "text.h"

#include <algorithm>
#include <cwchar>
#include <vector>

// Declared by the driver kit's headers only (ntifs.h); exported by ntdll.
extern "C" NTSYSAPI NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                                        PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                                        PVOID FileInformation, ULONG Length,
                                                        FILE_INFORMATION_CLASS FileInformationClass,
                                                        BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                                        BOOLEAN RestartScan);

namespace jov {

// Opens or creates `leaf` relative to the folder handle through NtCreateFile, case-insensitively
// and always with synchronous I/O; an empty leaf opens the folder itself anew. `out` is cleared
// first, and the raw NTSTATUS is left for the caller to map.
NTSTATUS createRelative(HANDLE folder, const std::wstring& leaf, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, HANDLE& out, PSECURITY_DESCRIPTOR sd) {
    out = nullptr;
    UNICODE_STRING name;
    if (!countedName(leaf, name)) return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE, folder, sd);
    IO_STATUS_BLOCK io{};
    return NtCreateFile(&out, access, &attrs, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

std::wstring entryPlace(HANDLE h) {
    // The name on its volume, as FileNameInfo gives it (Wine's final-path
    // query fails beyond MAX_PATH; this does not), behind the volume's serial
    // number.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return {};
    std::vector<char> buf(sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t));
    for (;;) {
        if (GetFileInformationByHandleEx(h, FileNameInfo, buf.data(), static_cast<DWORD>(buf.size()))) break;
        // The buffer starts with room for 1024 wide characters and grows fourfold on
        // ERROR_MORE_DATA; a failure once it is past 1 MiB ends the loop, so at most six queries
        // are made.
        if (GetLastError() != ERROR_MORE_DATA || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 4);
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buf.data());
    wchar_t serial[16];
    // %08lX pads the serial to eight hex digits, e.g. "1A2B3C4D", so it has a fixed width ahead of
    // the name.
    swprintf(serial, 16, L"%08lX", static_cast<unsigned long>(info.dwVolumeSerialNumber));
    // FileNameLength counts bytes and the name carries no terminating null, so the length is given
    // explicitly.
    return serial + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

namespace {

// Ordinal, case-insensitive comparison; no locale rules apply.
bool sameNoCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

} // namespace

// Classifies how the handle reached the entry `leaf` of the folder whose place is `folderPlace`. A
// reparse point is reported before any place is compared. A folder part that differs, or a last
// name that differs unless leafMayBeShort is set, gives ThroughLink, and only a non-folder with
// more than one link gives HardLinked. A failed query also gives ThroughLink, so a handle that
// cannot be checked is treated like one reached through a link.
Reached reachedEntry(HANDLE h, const std::wstring& folderPlace, std::wstring_view leaf, bool leafMayBeShort,
                     std::wstring* reachedPlace) {
    if (reachedPlace) reachedPlace->clear();
    // The attributes and the count of names from the entry alone: the
    // volume's serial number, which costs a query of the volume (about 1 ms
    // under Wine), is read once, by entryPlace.
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return Reached::ThroughLink;  // nothing to go by: refused
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Reached::ReparsePoint;
    const std::wstring reached = entryPlace(h);
    if (reachedPlace) *reachedPlace = reached;
    // With no place on either side there is nothing to compare, so the entry counts as reached
    // through a link.
    if (reached.empty() || folderPlace.empty()) return Reached::ThroughLink;
    // Splits a place such as "1A2B3C4D\logs\a.txt" at its last backslash into the folder part
    // "1A2B3C4D\logs" and the name "a.txt".
    const size_t cut = reached.find_last_of(L'\\');
    if (cut == std::wstring::npos) return Reached::ThroughLink;
    std::wstring_view folder = folderPlace;
    // The place of a root ends in a backslash, e.g. "1A2B3C4D\", while the folder part cut from a
    // child has none, so it is trimmed before the comparison.
    if (!folder.empty() && folder.back() == L'\\') folder.remove_suffix(1);  // a volume's root
    if (!sameNoCase(std::wstring_view(reached).substr(0, cut), folder)) return Reached::ThroughLink;
    // With leafMayBeShort the last name is not compared, so a leaf that the handle reports under
    // another spelling still passes.
    if (!leafMayBeShort && !sameNoCase(std::wstring_view(reached).substr(cut + 1), leaf)) return Reached::ThroughLink;
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && standard.NumberOfLinks > 1) return Reached::HardLinked;
    return Reached::Itself;
}

// Gives the wording placed inside link errors, e.g. "C:\r\x is a link (a reparse point); it is not
// followed".
const char* reachedText(Reached r) {
    switch (r) {
    case Reached::Itself: return "a plain entry";
    case Reached::ReparsePoint: return "a reparse point";
    case Reached::HardLinked: return "a file with more than one hard link";
    case Reached::ThroughLink: return "reached through a link";
    }
    return "";
}

bool clearReadOnly(HANDLE h) { return setReadOnlyOpened(h, false); }

// Returns true without writing when the flag is already in the wanted state. FILE_ATTRIBUTE_NORMAL
// is valid only on its own, so it is dropped when read-only is added. It is used when clearing
// leaves no attribute: a file whose only attribute is READONLY (0x1) would get 0 and gets NORMAL
// instead.
bool setReadOnlyOpened(HANDLE h, bool readOnly) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
    if (((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) == readOnly) return true;
    FILE_BASIC_INFO changed{};  // times of zero stay as they are
    changed.FileAttributes = readOnly ? (basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY
                                      : basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (changed.FileAttributes == 0) changed.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &changed, sizeof changed) != 0;
}

namespace {

// FileDispositionInfoEx (the SDK declares it for later Windows versions only).
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

bool readOnlyOpened(HANDLE h) {
    FILE_BASIC_INFO basic{};
    return GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
}

} // namespace

// First tries a single call that deletes with POSIX semantics and ignores the read-only flag. When
// that call fails, it falls back to the plain disposition: read-only is cleared for it and put
// back afterwards whether or not the delete worked. The delete's error code is saved across that
// restore, so a caller reading GetLastError sees the delete's error.
bool removeOpened(HANDLE h) {
    FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    if (SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) return true;
    const bool wasReadOnly = readOnlyOpened(h);
    // If read-only cannot be cleared, the delete is not attempted.
    if (wasReadOnly && !setReadOnlyOpened(h, false)) return false;
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool removed = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
    const DWORD e = GetLastError();
    if (wasReadOnly) setReadOnlyOpened(h, true);
    SetLastError(e);
    return removed;
}

// Grows the buffer to the size the call reports when it is too small, and strips the
// extended-length prefix: \\?\UNC\srv\share becomes \\srv\share and \\?\C:\x becomes C:\x.
std::string finalPathOf(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(n + 1);
    }
    std::string out = narrow(buf);
    if (out.rfind("\\\\?\\UNC\\", 0) == 0) return "\\" + out.substr(7);
    if (out.rfind("\\\\?\\", 0) == 0) return out.substr(4);
    return out;
}

// True for codes that report the file held by another open: a sharing violation, a lock violation
// or a user-mapped section.
bool inUse(unsigned long code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

namespace {

// A listing handle of the open folder: its own open, relative to it with an
// empty name, so that the held handle keeps its walk access.
NTSTATUS openListing(HANDLE folder, HANDLE& out) {
    return createRelative(folder, std::wstring(), kListAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, out);
}

// Orders by byte-wise comparison of the narrowed names, so case counts: "B" sorts before "a".
void sortByName(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

} // namespace

// The first query uses the restart class so the listing starts at its first entry; later queries
// continue it until ERROR_NO_MORE_FILES. Each 64 KB buffer holds a chain of records linked by
// NextEntryOffset, ending where that offset is 0. "." and ".." are dropped.
Error listOpened(HANDLE h, const std::string& folder, std::vector<FolderEntry>& entries, bool sorted) {
    entries.clear();
    HANDLE raw = nullptr;
    const NTSTATUS st = openListing(h, raw);
    if (!NT_SUCCESS(st)) return Error::fromWin32("open", folder, RtlNtStatusToDosError(st));
    const UniqueHandle lister(raw);
    std::vector<LONGLONG> buf(64 * 1024 / sizeof(LONGLONG));  // aligned for the records
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(lister.get(), kind, buf.data(),
                                          static_cast<DWORD>(buf.size() * sizeof(LONGLONG)))) {
            const DWORD e = GetLastError();
            if (e == ERROR_NO_MORE_FILES) break;
            return Error::fromWin32("readdir", folder, e);
        }
        kind = FileIdBothDirectoryInfo;
        const char* at = reinterpret_cast<const char*>(buf.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring_view n(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (n != L"." && n != L"..") {
                // For a reparse point, EaSize holds the reparse tag instead of an
                // extended-attribute size; other entries get tag 0.
                const DWORD tag = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info->EaSize : 0;
                entries.push_back({narrow(n), info->FileAttributes, tag});
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    if (sorted) sortByName(entries);
    return {};
}

} // namespace jov

namespace jov::own {

namespace {

constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000034L);       // STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);   // STATUS_OBJECT_PATH_NOT_FOUND
constexpr NTSTATUS kIsFolder = static_cast<NTSTATUS>(0xC00000BAL);       // STATUS_FILE_IS_A_DIRECTORY
constexpr NTSTATUS kNotAFolder = static_cast<NTSTATUS>(0xC0000103L);     // STATUS_NOT_A_DIRECTORY


constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);  // STATUS_DELETE_PENDING
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);     // STATUS_NO_SUCH_FILE

// A link refusal carries the code kLinkRefused together with the text built by linkText.
Error linkError(const std::string& path, std::string_view why) { return Error(linkText(path, why), kLinkRefused); }

// All three statuses are taken as nothing at that name, whether the last name or a folder before
// it is missing.
bool notFound(NTSTATUS st) { return st == kNotFound || st == kPathNotFound || st == kNoSuchFile; }

// Drops any handle the File holds, so a refused File never keeps an entry open, and moves the File
// out as the result.
File refused(File& f, Outcome outcome, Error err) {
    f.handle.reset();
    f.outcome = outcome;
    f.err = std::move(err);
    return std::move(f);
}

// The reason is also kept on its own in linkWhy, beside the full error text.
File refusedLink(File& f, std::string_view why) {
    f.linkWhy = std::string(why);
    return refused(f, Outcome::Link, linkError(f.path, why));
}

File failedWith(File& f, const std::string& op, NTSTATUS st) {
    return refused(f, Outcome::Failed, Error::fromWin32(op, f.path, RtlNtStatusToDosError(st)));
}

// Whether the open folder lists an entry of that name: a link that leads
// nowhere is listed although it cannot be opened. The whole folder is read
// (a name given as the search mask is looked up as an open would, and
// misses such a link).
bool listed(HANDLE folder, const std::wstring& leaf) {
    HANDLE raw = nullptr;
    if (!NT_SUCCESS(openListing(folder, raw))) return false;
    const UniqueHandle lister(raw);
    std::vector<LONGLONG> buf(8 * 1024);
    // Reads the listing in 64 KB batches, restarting the scan only on the first query, and
    // compares each name case-insensitively with `leaf`.
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io{};
        const NTSTATUS st = NtQueryDirectoryFile(lister.get(), nullptr, nullptr, nullptr, &io, buf.data(),
                                                 static_cast<ULONG>(buf.size() * sizeof(LONGLONG)),
                                                 FileNamesInformation, FALSE, nullptr, restart);
        if (!NT_SUCCESS(st)) return false;  // the end of the listing among them
        const char* at = reinterpret_cast<const char*>(buf.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_NAMES_INFORMATION*>(at);
            if (sameNoCase(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)), leaf)) return true;
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// Which file an open handle reached: its volume and file index.
struct FileId {
    // known stays false when the query failed; removeAsItself then removes nothing. The defaulted
    // equality compares all four fields.
    DWORD volume = 0, high = 0, low = 0;
    bool known = false;
    bool operator==(const FileId&) const = default;
};
FileId fileId(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION x{};
    if (!GetFileInformationByHandle(h, &x)) return {};
    return {x.dwVolumeSerialNumber, x.nFileIndexHigh, x.nFileIndexLow, true};
}

// A reparse point is never taken as a folder here, even one carrying the directory attribute, so a
// folder link is not walked into.
bool isFolder(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The names of a relative path; false when one is empty, "." or "..".
bool splitNames(std::string_view relative, std::vector<std::string>& names) {
    names.clear();
    size_t at = 0;
    // The loop runs once more after the last separator, so a trailing or doubled separator yields
    // an empty name and fails: "a\b" and "a/b" give {a, b}, while "a\" and "" fail.
    while (at <= relative.size()) {
        size_t end = relative.find_first_of("\\/", at);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view name = relative.substr(at, end - at);
        if (name.empty() || name == "." || name == "..") return false;
        names.emplace_back(name);
        at = end + 1;
    }
    return !names.empty();
}

// Removes the link or second name open as `seen` by a handle of its own that
// reaches the same entry in the same way.
bool removeAsItself(const Dir& dir, const std::wstring& leaf, const FileId& seen, Reached how,
                    bool leafMayBeShort = false) {
    // Opens the name again without following it, with remove access. It removes only when the new
    // handle is classified the same way as `how` and has the same volume and file index as `seen`,
    // so an entry swapped in meanwhile is left alone.
    HANDLE raw = nullptr;
    if (!seen.known || !NT_SUCCESS(createRelative(dir.get(), leaf, kRemoveAccess, kShareAll, FILE_OPEN,
                                                  FILE_OPEN_REPARSE_POINT, raw)))
        return false;
    UniqueHandle h(raw);
    if (reachedEntry(h.get(), dir.place, leaf, leafMayBeShort) != how || !(fileId(h.get()) == seen)) return false;
    return removeOpened(h.get());
}

std::string below(const std::string& folder, const std::string& leaf) { return path::join({folder, leaf}); }

} // namespace

std::string linkText(const std::string& path, std::string_view why) {
    return path + " is a link (" + std::string(why) + "); it is not followed";
}

// The root is the one name opened by full path, made long-path capable; backup semantics let
// CreateFileW open a folder. ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND give Missing, other
// open failures give Failed, and anything isFolder rejects gives NotAFile. Its place is read here
// so that children can be checked against it.
Outcome openRoot(const std::string& root, Dir& out, Error& err) {
    out = Dir{};
    out.path = root;
    out.handle.reset(CreateFileW(widen(fs::longPath(root)).c_str(), kWalkAccess, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!out.handle) {
        const DWORD e = GetLastError();
        err = Error::fromWin32("open", root, e);
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Outcome::Missing : Outcome::Failed;
    }
    if (!isFolder(out.get())) {
        out.handle.reset();
        err = Error("open " + root + ": not a folder");
        return Outcome::NotAFile;
    }
    out.place = entryPlace(out.get());
    err = {};
    return Outcome::Opened;
}

// Opens one folder below `parent` without following a link, creating it with FILE_OPEN_IF when
// `make` is set. After the open, the entry must reach Itself and be a real folder; the place read
// by reachedEntry becomes the new Dir's place.
Outcome openSub(const Dir& parent, const std::string& leaf, Dir& out, Error& err, bool make, bool leafMayBeShort) {
    Dir sub;
    sub.path = below(parent.path, leaf);
    const std::wstring wleaf = widen(leaf);
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(parent.get(), wleaf, kWalkAccess, kShareAll, make ? FILE_OPEN_IF : FILE_OPEN,
                                       FILE_OPEN_REPARSE_POINT | (make ? FILE_DIRECTORY_FILE : 0), raw);
    if (notFound(st)) {
        // Not there, or a link that leads nowhere (which is listed all the
        // same, and which a creation cannot pass).
        if (make || listed(parent.get(), wleaf)) {
            err = linkError(sub.path, "a link that leads nowhere");
            return Outcome::Link;
        }
        err = Error::fromWin32("open", sub.path, ERROR_PATH_NOT_FOUND);
        return Outcome::Missing;
    }
    // With make, FILE_DIRECTORY_FILE is requested, so a file standing at the name reports this
    // status.
    if (st == kNotAFolder) {
        err = Error("mkdir " + sub.path + ": a file, not a folder");
        return Outcome::NotAFile;
    }
    if (!NT_SUCCESS(st)) {
        err = Error::fromWin32(make ? "mkdir" : "open", sub.path, RtlNtStatusToDosError(st));
        return Outcome::Failed;
    }
    sub.handle.reset(raw);
    const Reached r = reachedEntry(sub.get(), parent.place, wleaf, leafMayBeShort, &sub.place);
    if (r != Reached::Itself) {
        err = linkError(sub.path, reachedText(r));
        return Outcome::Link;
    }
    if (!isFolder(sub.get())) {
        err = Error("open " + sub.path + ": a file, not a folder");
        return Outcome::NotAFile;
    }
    if (sub.place.empty()) sub.place = entryPlace(sub.get());
    out = std::move(sub);
    err = {};
    return Outcome::Opened;
}

// Probes by creating a uniquely named file (tick count, process and thread id) with exclusive
// sharing and delete-on-close. FILE_CREATE makes the call fail rather than touch an existing name.
// The handle closes when the function returns, which removes the file again.
bool writable(const Dir& d) {
    const std::wstring name = L".testfile-" + std::to_wstring(GetTickCount64()) + L"-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetCurrentThreadId());
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(d.get(), name, GENERIC_WRITE | DELETE | SYNCHRONIZE, 0, FILE_CREATE,
                                       FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, raw);
    const UniqueHandle made(raw);
    return NT_SUCCESS(st);
}

// Gives a second handle to the same folder, opened relative to it with an empty name, carrying the
// same path and place.
Outcome reopen(const Dir& d, Dir& out, Error& err) {
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(d.get(), std::wstring(), kWalkAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, raw);
    if (!NT_SUCCESS(st)) {
        err = Error::fromWin32("open", d.path, RtlNtStatusToDosError(st));
        return Outcome::Failed;
    }
    out.handle.reset(raw);
    out.place = d.place;
    out.path = d.path;
    err = {};
    return Outcome::Opened;
}

// Walks `relative` one name at a time, each step opened relative to the previous folder's handle
// so that no link on the way is followed; an empty path reopens `from`. For example, "a\b" opens a
// below from, then b below a. The first step that is not Opened ends the walk with its outcome and
// `err`, and `out` is set only when every step succeeds.
Outcome openDir(const Dir& from, std::string_view relative, Dir& out, Error& err, bool make) {
    std::vector<std::string> names;
    if (relative.empty()) return reopen(from, out, err);
    if (!splitNames(relative, names)) {
        err = Error("open " + from.path + "\\" + std::string(relative) + ": not a name below the root");
        return Outcome::Failed;
    }
    Dir at;
    const Dir* cur = &from;
    for (const std::string& name : names) {
        Dir next;
        const Outcome o = openSub(*cur, name, next, err, make);
        if (o != Outcome::Opened) return o;
        at = std::move(next);
        cur = &at;
    }
    out = std::move(at);
    return Outcome::Opened;
}

// Opens the root by path, then the rest relative to it. With an empty relative path, the root
// handle itself is returned rather than a reopened copy.
Outcome openDir(const std::string& root, std::string_view relative, Dir& out, Error& err, bool make) {
    Dir top;
    if (const Outcome o = openRoot(root, top, err); o != Outcome::Opened) return o;
    if (relative.empty()) {
        out = std::move(top);
        return Outcome::Opened;
    }
    return openDir(top, relative, out, err, make);
}

Error list(const Dir& d, std::vector<FolderEntry>& entries, bool sorted) { return listOpened(d.get(), d.path, entries, sorted); }

// Checks the whole relative path first, then opens the folder part (everything before the last
// separator) and hands the last name to openIn. For example, "logs\run.txt" opens "logs" below the
// root and then "run.txt" in it. The full path is set before any refusal so that errors name it,
// and it replaces the path openIn gives.
File open(const std::string& root, std::string_view relative, Use use, ACCESS_MASK access, ULONG share) {
    File f;
    std::vector<std::string> names;
    if (!splitNames(relative, names)) {
        f.path = root + "\\" + std::string(relative);
        return refused(f, Outcome::Failed, Error("open " + f.path + ": not a name below the root"));
    }
    f.path = path::join({root, std::string(relative)});
    Dir dir;
    Error err;
    const size_t cut = relative.find_last_of("\\/");
    const Outcome o = openDir(root, cut == std::string_view::npos ? std::string_view() : relative.substr(0, cut), dir, err);
    if (o != Outcome::Opened) {
        // A folder on the way that is missing, or is a file, leaves the file missing.
        if (o == Outcome::Missing || o == Outcome::NotAFile)
            return refused(f, Outcome::Missing, Error::fromWin32("open", f.path, ERROR_PATH_NOT_FOUND));
        return refused(f, o, std::move(err));
    }
    File in = openIn(dir, names.back(), use, access, share);
    in.path = f.path;
    return in;
}

// Opens or creates the file `name` in an open folder as `use` asks, in up to four rounds. Each
// round first opens an existing name without following it (skipped for CreateNew) and takes a
// plain file, emptying it for Rewrite. Otherwise it creates with FILE_CREATE, which fails on any
// existing name instead of following it. A collision sends the loop round again, so a file made
// meanwhile by someone else is opened in the next round. A replaced link also loops, to create
// afresh.
File openIn(const Dir& dir, const std::string& name, Use use, ACCESS_MASK access, ULONG share) {
    File f;
    f.path = below(dir.path, name);
    const std::wstring leaf = widen(name);
    // FILE_READ_ATTRIBUTES serves reachedEntry's queries, and SYNCHRONIZE the synchronous I/O that
    // createRelative always requests.
    const ACCESS_MASK want = access | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const bool makes = use != Use::Read;
    // Only these uses may drop a link or second name found at the name and make the file anew;
    // when replaces is false such an entry is refused.
    const bool replaces = use == Use::Append || use == Use::Rewrite || use == Use::Lock;
    bool collided = false;  // a creation found the name taken
    for (int round = 0; round < 4; ++round) {
        if (use != Use::CreateNew) {
            HANDLE raw = nullptr;
            NTSTATUS st = createRelative(dir.get(), leaf, want, share, FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
            // The entry could not be opened as asked. A second open with attribute access alone
            // tells a link, which is refused, from a real folder, which gives NotAFile.
            if (st == kIsFolder || st == kNotAFolder) {
                // Not opened for that access: what stands there decides.
                st = createRelative(dir.get(), leaf, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, FILE_OPEN,
                                    FILE_OPEN_REPARSE_POINT, raw);
                if (!NT_SUCCESS(st)) return failedWith(f, "open", st);
                UniqueHandle probe(raw);
                const Reached r = reachedEntry(probe.get(), dir.place, leaf);
                if (r != Reached::Itself) return refusedLink(f, reachedText(r));
                return refused(f, Outcome::NotAFile, Error("open " + f.path + ": a folder, not a file"));
            }
            if (NT_SUCCESS(st)) {
                f.handle.reset(raw);
                const Reached r = reachedEntry(f.handle.get(), dir.place, leaf);
                if (r == Reached::Itself) {
                    if (isFolder(f.handle.get()))
                        return refused(f, Outcome::NotAFile, Error("open " + f.path + ": a folder, not a file"));
                    if (use == Use::Rewrite) {
                        FILE_END_OF_FILE_INFO empty{};
                        if (!SetFileInformationByHandle(f.handle.get(), FileEndOfFileInfo, &empty, sizeof empty))
                            return refused(f, Outcome::Failed, Error::lastError("truncate", f.path));
                    }
                    f.outcome = Outcome::Opened;
                    return f;
                }
                // A link opened as itself or a second name: a log or a lock
                // loses that name and is made anew. What opened as some
                // other file is never removed: that would remove the other.
                if (replaces && (r == Reached::ReparsePoint || r == Reached::HardLinked)) {
                    // Closed first: its sharing may keep a removal out.
                    const FileId seen = fileId(f.handle.get());
                    f.handle.reset();
                    // On success the next round finds nothing at the name and creates the file;
                    // f.replaced tells the caller that a name was dropped.
                    if (removeAsItself(dir, leaf, seen, r)) {
                        f.replaced = true;
                        continue;
                    }
                }
                return refusedLink(f, reachedText(r));
            }
            // A file that its holder is removing as it lets go of it: busy
            // for a moment, as a held one is.
            if (st == kDeletePending)
                return refused(f, Outcome::Failed, Error::fromWin32("open", f.path, ERROR_SHARING_VIOLATION));
            if (!notFound(st)) return failedWith(f, "open", st);
            // Nothing opens there. A name that is listed all the same, or
            // that a creation found taken, is a link that leads nowhere.
            if (collided || (!makes && listed(dir.get(), leaf)))
                return refusedLink(f, "a link that leads nowhere");
            if (!makes) return refused(f, Outcome::Missing, Error::fromWin32("open", f.path, ERROR_FILE_NOT_FOUND));
        }
        // A new file: a creation never follows a link.
        HANDLE raw = nullptr;
        const NTSTATUS st =
            createRelative(dir.get(), leaf, want, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE, raw);
        if (NT_SUCCESS(st)) {
            f.handle.reset(raw);
            f.made = true;
            f.outcome = Outcome::Opened;
            return f;
        }
        // Not found although the folder is open: the name leads to a place
        // that is not there, a link that leads nowhere.
        if (notFound(st)) return refusedLink(f, "a link that leads nowhere");
        if (st != kNameCollision) return failedWith(f, "create", st);
        if (use == Use::CreateNew) {
            // Taken: by a file, or by a link that leads nowhere.
            raw = nullptr;
            // The probe's handle is closed by its UniqueHandle whatever the status; a not-found
            // here means the taken name leads nowhere.
            const NTSTATUS there = createRelative(dir.get(), leaf, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                                  FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
            UniqueHandle probe(raw);
            if (notFound(there)) return refusedLink(f, "a link that leads nowhere");
            return refused(f, Outcome::Present, Error::fromWin32("create", f.path, ERROR_FILE_EXISTS));
        }
        // Made by another meanwhile (opened next round), or a link that
        // leads nowhere (found again).
        collided = true;
    }
    // Reached only after four rounds in which the name changed between the open and the create.
    return refused(f, Outcome::Failed, Error("open " + f.path + ": it changed while it was opened"));
}

// Tells whether a name could be created by creating it (CreateNew, delete access) and removing it
// again. Missing means the name was free; any other outcome, with `why`, tells why it could not be
// made.
Outcome probeName(const std::string& root, std::string_view relative, Error& why) {
    File f = open(root, relative, Use::CreateNew, DELETE, kShareAll);
    why = f.err;
    if (f.outcome != Outcome::Opened) return f.outcome;
    removeOpened(f.handle.get());
    return Outcome::Missing;
}

// A name that is absent, or whose folder is absent, counts as removed. Open with Read refuses a
// link, so a link is reported with its error rather than removed, and a folder gives NotAFile.
Error remove(const std::string& root, std::string_view relative) {
    File f = open(root, relative, Use::Read, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll);
    if (f.outcome == Outcome::Missing) return {};
    if (!f) return f.err;
    if (!removeOpened(f.handle.get())) return Error::lastError("remove", f.path);
    return {};
}

// Reads from the start of the file and asks for at most one byte beyond what the limit leaves.
// With limit 10 and a 12-byte file, the first read asks for 11 bytes, the content passes 10, is
// cut to 10 and whole becomes false. A file of exactly 10 bytes reads 10, then 0, and stays whole.
Error readAll(HANDLE h, const std::string& name, size_t limit, std::string& content, bool& whole) {
    content.clear();
    whole = true;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return Error::lastError("read", name);
    std::string buf(64 * 1024, '\0');
    for (;;) {
        DWORD n = 0;
        const size_t room = limit - content.size() + 1;  // one byte beyond the limit tells a longer file
        if (!ReadFile(h, buf.data(), static_cast<DWORD>(std::min(buf.size(), room)), &n, nullptr))
            return Error::lastError("read", name);
        if (n == 0) return {};
        content.append(buf.data(), n);
        if (content.size() > limit) {
            content.resize(limit);
            whole = false;
            return {};
        }
    }
}

// A file larger than `limit` is an error here, and `content` is left empty on any failure.
File readFile(const std::string& root, std::string_view relative, std::string& content, size_t limit) {
    content.clear();
    File f = open(root, relative, Use::Read, GENERIC_READ, kShareAll);
    if (!f) return f;
    bool whole = true;
    Error e = readAll(f.handle.get(), f.path, limit, content, whole);
    if (!e && !whole) e = Error("read " + f.path + ": larger than " + std::to_string(limit) + " bytes");
    if (e) {
        content.clear();
        return refused(f, Outcome::Failed, std::move(e));
    }
    return f;
}

// Opens an existing entry of any kind, file or folder, as itself. A name that is listed but cannot
// be opened is a link that leads nowhere, and anything not reaching Itself is refused with its
// handle dropped.
File openEntry(const Dir& d, const std::string& leaf, ACCESS_MASK access, bool leafMayBeShort) {
    File f;
    f.path = below(d.path, leaf);
    const std::wstring wleaf = widen(leaf);
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(d.get(), wleaf, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, FILE_OPEN,
                                       FILE_OPEN_REPARSE_POINT, raw);
    if (notFound(st)) {
        if (listed(d.get(), wleaf)) return refusedLink(f, "a link that leads nowhere");
        return refused(f, Outcome::Missing, Error::fromWin32("open", f.path, ERROR_FILE_NOT_FOUND));
    }
    if (!NT_SUCCESS(st)) return failedWith(f, "open", st);
    f.handle.reset(raw);
    const Reached r = reachedEntry(f.get(), d.place, wleaf, leafMayBeShort);
    if (r != Reached::Itself) return refusedLink(f, reachedText(r));
    f.outcome = Outcome::Opened;
    return f;
}

// Creates `leaf` for writing with exclusive sharing, or takes over what stands there. A link or
// second name is removed and a new file made in its place. A plain file from an earlier run is
// reopened, checked again, stripped of its attributes and emptied. An entry reached through a
// link, and a real folder, are refused.
File make(const Dir& d, const std::string& leaf, ACCESS_MASK extra, bool leafMayBeShort) {
    File f;
    f.path = below(d.path, leaf);
    const std::wstring wleaf = widen(leaf);
    const ACCESS_MASK access = FILE_GENERIC_WRITE | extra;
    auto create = [&](NTSTATUS& st) {
        HANDLE raw = nullptr;
        st = createRelative(d.get(), wleaf, access, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, raw);
        if (!NT_SUCCESS(st)) return false;
        f.handle.reset(raw);
        f.made = true;
        f.outcome = Outcome::Opened;
        return true;
    };
    NTSTATUS st = 0;
    if (create(st)) return f;  // most files are new; a creation never follows a link
    if (notFound(st)) return refusedLink(f, "a link that leads nowhere");
    // kIsFolder also goes on, so that what stands at the name is examined below; a real folder
    // ends as NotAFile.
    if (st != kNameCollision && st != kIsFolder) return failedWith(f, "create", st);

    // Something stands there: seen as itself, not followed.
    HANDLE raw = nullptr;
    st = createRelative(d.get(), wleaf, kRemoveAccess, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
    if (notFound(st)) return refusedLink(f, "a link that leads nowhere");
    if (!NT_SUCCESS(st)) return failedWith(f, "open", st);
    UniqueHandle old(raw);
    const Reached r = reachedEntry(old.get(), d.place, wleaf, leafMayBeShort);
    if (r == Reached::ThroughLink) return refusedLink(f, reachedText(r));
    if (r != Reached::Itself) {
        // A link, or a second name of a file elsewhere: the name goes.
        if (!removeOpened(old.get())) return refused(f, Outcome::Failed, Error::lastError("remove", f.path));
        old.reset();
        // If the name is taken again before this create, the call fails instead of trying once
        // more.
        if (!create(st)) return failedWith(f, "create", st);
        f.replaced = true;
        return f;
    }
    if (isFolder(old.get())) return refused(f, Outcome::NotAFile, Error("open " + f.path + ": a folder, not a file"));
    // A file of an earlier run: writable, then opened again for writing and
    // checked once more before it is emptied, so a link put in its place
    // meanwhile is never written through.
    clearReadOnly(old.get());
    old.reset();
    st = createRelative(d.get(), wleaf, access, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, raw);
    if (!NT_SUCCESS(st)) return failedWith(f, "open", st);
    f.handle.reset(raw);
    if (const Reached again = reachedEntry(f.get(), d.place, wleaf, leafMayBeShort); again != Reached::Itself)
        return refusedLink(f, reachedText(again));
    FILE_BASIC_INFO plain{};  // hidden and system go, as with a new file
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(f.get(), FileBasicInfo, &plain, sizeof plain);
    FILE_END_OF_FILE_INFO empty{};
    if (!SetFileInformationByHandle(f.get(), FileEndOfFileInfo, &empty, sizeof empty))
        return refused(f, Outcome::Failed, Error::lastError("truncate", f.path));
    f.outcome = Outcome::Opened;
    return f;
}

// Removes the entry as itself, so a link or second name goes and not what it leads to. An absent
// name counts as removed, and only an entry reached through a link is refused.
Error removeIn(const Dir& d, const std::string& leaf) {
    const std::string p = below(d.path, leaf);
    const std::wstring wleaf = widen(leaf);
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(d.get(), wleaf, kRemoveAccess, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
    if (notFound(st)) return {};
    if (!NT_SUCCESS(st)) return Error::fromWin32("remove", p, RtlNtStatusToDosError(st));
    const UniqueHandle h(raw);
    const Reached r = reachedEntry(h.get(), d.place, wleaf);
    if (r == Reached::ThroughLink) return linkError(p, reachedText(r));
    if (!removeOpened(h.get())) return Error::lastError("remove", p);
    return {};
}

// Opens the entry with attribute write access through openEntry, so a link is refused, not
// changed.
Error setReadOnlyIn(const Dir& d, const std::string& leaf, bool readOnly, bool leafMayBeShort) {
    File f = openEntry(d, leaf, FILE_WRITE_ATTRIBUTES, leafMayBeShort);
    if (!f) return f.err;
    if (!setReadOnlyOpened(f.get(), readOnly)) return Error::lastError("chmod", f.path);
    return {};
}

// Moves the entry `leaf` of `from` to `newLeaf` in `to`. The new name is given relative to the
// destination folder's handle, so neither side is resolved by full path. The record,
// FILE_RENAME_INFO followed by the name, goes to NtSetInformationFile; with replace false, the
// call fails on an existing target.
Error renameIn(const Dir& from, const std::string& leaf, const Dir& to, const std::string& newLeaf, bool replace) {
    const std::string p = below(from.path, leaf);
    HANDLE raw = nullptr;
    const NTSTATUS st =
        createRelative(from.get(), widen(leaf), kRemoveAccess, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
    if (!NT_SUCCESS(st)) return Error::fromWin32("rename", p, RtlNtStatusToDosError(st));
    const UniqueHandle h(raw);
    if (const Reached r = reachedEntry(h.get(), from.place, widen(leaf)); r == Reached::ThroughLink)
        return linkError(p, reachedText(r));
    // The new name relative to the handle of its folder; the system's own
    // call makes a full path of it first (Wine's does), the native one not.
    const std::wstring name = widen(newLeaf);
    // One whole 8-byte unit more than the integer division gives, so the name fits behind the
    // header and the record stays aligned for its handle field.
    std::vector<LONGLONG> buf((sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t)) / sizeof(LONGLONG) + 1);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = to.get();
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS moved = NtSetInformationFile(h.get(), &io, info, static_cast<ULONG>(buf.size() * sizeof(LONGLONG)),
                                                static_cast<FILE_INFORMATION_CLASS>(10));  // FileRenameInformation
    if (!NT_SUCCESS(moved)) return Error::fromWin32("rename", p, RtlNtStatusToDosError(moved));
    return {};
}

namespace {

Error removeTreeOpened(HANDLE dir, const std::wstring& place, const std::string& folder, std::string_view keep,
                       const RemovalReport& report);

// Removes the entry `e` of the open folder `dir` (`p` is its path): opened
// as itself, relative to the folder; a link or a file's second name goes as
// itself, a real folder is emptied through its handle first.
Error removeChild(HANDLE dir, const std::wstring& dirPlace, const std::string& p, const FolderEntry& e,
                  const RemovalReport& report) {
    // Failures to remove a file or link are passed to `report`; those of a real folder, its open
    // or its removal, are returned unreported.
    auto failed = [&](const Error& err) {
        if (report) report("Failed to clean remove file: " + p);
        return err;
    };
    const std::wstring leaf = widen(e.name);
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(dir, leaf, kRemoveAccess, kShareAll, FILE_OPEN,
                                       FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, raw);
    if (notFound(st)) return {};  // gone meanwhile
    if (!NT_SUCCESS(st)) {
        const Error err = Error::fromWin32(e.isRealFolder() ? "open" : "remove", p, RtlNtStatusToDosError(st));
        return e.isRealFolder() ? err : failed(err);
    }
    UniqueHandle h(raw);
    std::wstring place;
    const Reached r = reachedEntry(h.get(), dirPlace, leaf, false, &place);
    // Not the entry listed (a link was followed to reach it): nothing of it is touched.
    if (r == Reached::ThroughLink) return failed(Error("remove " + p + ": " + reachedText(r)));
    // Only a real folder reached as itself is walked: its contents first, through this handle and
    // the place just read, then the emptied folder.
    if (r == Reached::Itself && isFolder(h.get())) {
        if (Error err = removeTreeOpened(h.get(), place, p, {}, report)) return err;
        if (!removeOpened(h.get())) return Error::lastError("remove", p);
        return {};
    }
    // A link or second name is removed as the entry itself, never what it leads to.
    if (!removeOpened(h.get())) return failed(Error::lastError("remove", p));
    return {};
}

// Removes what the open folder holds but the entry named `keep`.
Error removeTreeOpened(HANDLE dir, const std::wstring& place, const std::string& folder, std::string_view keep,
                       const RemovalReport& report) {
    // Lists first, then removes entry by entry, stopping at the first error.
    std::vector<FolderEntry> entries;
    if (Error e = listOpened(dir, folder, entries)) return e;
    // A caller with no place (removeTreeAt) has it read once here instead of once per child.
    const std::wstring at = place.empty() ? entryPlace(dir) : place;
    for (const FolderEntry& e : entries) {
        // keep is matched by exact bytes and only at the top level, since removeChild passes an
        // empty keep when it recurses.
        if (!keep.empty() && e.name == keep) continue;
        if (Error err = removeChild(dir, at, folder + "\\" + e.name, e, report)) return err;
    }
    return {};
}

} // namespace

// Removes `leaf` below `parent` together with all it holds. A link or second name is removed as
// itself without walking its target, and a name that opens only through a link fails with
// ERROR_CANT_ACCESS_FILE. With `keep` set, the folder itself and the entry of that name stay.
Error removeTree(const Dir& parent, const std::string& leaf, const RemovalReport& report, std::string_view keep) {
    const std::string p = below(parent.path, leaf);
    const std::wstring wleaf = widen(leaf);
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(parent.get(), wleaf, kRemoveAccess, kShareAll, FILE_OPEN,
                                       FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, raw);
    if (!NT_SUCCESS(st)) return Error::fromWin32("open", p, RtlNtStatusToDosError(st));
    const UniqueHandle h(raw);
    std::wstring place;
    const Reached r = reachedEntry(h.get(), parent.place, wleaf, false, &place);
    // A link that opens only as what it leads to: its target is not walked.
    if (r == Reached::ThroughLink) return Error::fromWin32("remove", p, ERROR_CANT_ACCESS_FILE);
    if (r != Reached::Itself) {
        if (!removeOpened(h.get())) return Error::lastError("remove", p);
        return {};
    }
    if (!isFolder(h.get())) return Error("readdir " + p + ": not a folder");
    if (Error e = removeTreeOpened(h.get(), place, p, keep, report)) return e;
    if (!keep.empty()) return {};
    if (!removeOpened(h.get())) return Error::lastError("remove", p);
    return {};
}

// Empties an open folder, leaving the folder and any entry named `keep`.
Error removeContents(const Dir& d, const RemovalReport& report, std::string_view keep) {
    return removeTreeOpened(d.get(), d.place, d.path, keep, report);
}

// Removes through a new handle with remove access, opened relative to the folder's own handle with
// an empty name.
Error removeItself(const Dir& d) {
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(d.get(), std::wstring(), kRemoveAccess, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, raw);
    if (!NT_SUCCESS(st)) return Error::fromWin32("remove", d.path, RtlNtStatusToDosError(st));
    const UniqueHandle h(raw);
    if (!removeOpened(h.get())) return Error::lastError("remove", d.path);
    return {};
}

// Starts from a full path rather than an open Dir and opens its last name without following it. A
// reparse point is removed as itself; a folder is emptied through its handle and then removed.
Error removeTreeAt(const std::string& folder, const RemovalReport& report) {
    const std::wstring w = widen(fs::longPath(folder));
    UniqueHandle dir(CreateFileW(w.c_str(), kRemoveAccess, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir) return Error::lastError("open", folder);
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(dir.get(), FileBasicInfo, &info, sizeof info)) return Error::lastError("open", folder);
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!removeOpened(dir.get())) return Error::lastError("remove", folder);
        return {};
    }
    // A system that opens a link's target although asked for the link shows
    // the link only by its name: the target is not walked then.
    const DWORD named = GetFileAttributesW(w.c_str());
    if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))
        return Error::fromWin32("remove", folder, ERROR_CANT_ACCESS_FILE);
    if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Error("readdir " + folder + ": not a folder");
    if (Error e = removeTreeOpened(dir.get(), {}, folder, {}, report)) return e;
    if (!removeOpened(dir.get())) return Error::lastError("remove", folder);
    return {};
}

// Copies in 64 KB reads until a read returns 0 bytes, writing each block out in full. A write that
// reports 0 bytes ends with an error so the inner loop cannot spin.
Error copyContent(HANDLE src, const std::string& source, HANDLE dst, const std::string& destination) {
    std::string buf(64 * 1024, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(src, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
            return Error::lastError("read", source);
        if (n == 0) break;
        DWORD done = 0;
        while (done < n) {
            DWORD w = 0;
            if (!WriteFile(dst, buf.data() + done, n - done, &w, nullptr)) return Error::lastError("write", destination);
            if (w == 0) return Error("write " + destination + ": short write");
            done += w;
        }
    }
    return {};
}

// A source that is a link is skipped with a note to `skipped`, not an error, and only an ordinary
// disk file is copied. The target is made by make, so a file already there is replaced. The
// read-only flag is set on the copy only after its content is written, and a failed close is an
// error too. *wasReadOnly reports the source's flag.
Error copyFileIn(const Dir& from, const std::string& leaf, const Dir& to, const CopyReport& skipped, bool* wasReadOnly) {
    File in = openEntry(from, leaf, GENERIC_READ);
    if (in.isLink()) {
        if (skipped) skipped("Not copied: " + in.err.message());
        return {};
    }
    if (!in) return in.err;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(in.get(), FileBasicInfo, &basic, sizeof basic)) return Error::lastError("stat", in.path);
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(in.get()) != FILE_TYPE_DISK)
        return Error(in.path + " is not a regular file");
    const bool readOnly = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (wasReadOnly) *wasReadOnly = readOnly;
    File out = make(to, leaf);
    if (!out) return out.err;
    if (Error e = copyContent(in.get(), in.path, out.get(), out.path)) return e;
    if (readOnly && !setReadOnlyOpened(out.get(), true)) return Error::lastError("chmod", out.path);
    if (!out.handle.close()) return Error::lastError("close", out.path);
    return {};
}

// Walks the listing in order: a file is copied by copyFileIn; a subfolder is opened without
// following links, made below `to` and copied recursively. Links are skipped with a note, and
// subfolders gone meanwhile are passed over.
Error copyTree(const Dir& from, const Dir& to, const CopyReport& skipped, bool folderModes) {
    std::vector<FolderEntry> entries;
    if (Error e = list(from, entries)) return e;
    for (const FolderEntry& e : entries) {
        if (!e.isDir()) {
            if (Error err = copyFileIn(from, e.name, to, skipped, nullptr)) return err;
            continue;
        }
        Dir src;
        Error err;
        const Outcome o = openSub(from, e.name, src, err);
        if (o == Outcome::Link) {
            if (skipped) skipped("Not copied: " + err.message());
            continue;
        }
        if (o == Outcome::Missing) continue;  // gone meanwhile
        if (o != Outcome::Opened) return err;
        Dir dst;
        if (openSub(to, e.name, dst, err, true) != Outcome::Opened) return err;
        if (Error c = copyTree(src, dst, skipped, folderModes)) return c;
        // With folderModes, a folder's read-only flag is copied only after its contents, so files
        // are written into it before it can become read-only.
        if (!folderModes) continue;
        const bool readOnly = readOnlyOpened(src.get());
        if (readOnly != readOnlyOpened(dst.get()))
            if (Error m = setReadOnlyIn(to, e.name, readOnly)) return m;
    }
    return {};
}

} // namespace jov::own
