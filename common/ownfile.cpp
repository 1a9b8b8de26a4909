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
        if (GetLastError() != ERROR_MORE_DATA || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 4);
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buf.data());
    wchar_t serial[16];
    swprintf(serial, 16, L"%08lX", static_cast<unsigned long>(info.dwVolumeSerialNumber));
    return serial + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

namespace {

bool sameNoCase(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

} // namespace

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
    if (reached.empty() || folderPlace.empty()) return Reached::ThroughLink;
    const size_t cut = reached.find_last_of(L'\\');
    if (cut == std::wstring::npos) return Reached::ThroughLink;
    std::wstring_view folder = folderPlace;
    if (!folder.empty() && folder.back() == L'\\') folder.remove_suffix(1);  // a volume's root
    if (!sameNoCase(std::wstring_view(reached).substr(0, cut), folder)) return Reached::ThroughLink;
    if (!leafMayBeShort && !sameNoCase(std::wstring_view(reached).substr(cut + 1), leaf)) return Reached::ThroughLink;
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && standard.NumberOfLinks > 1) return Reached::HardLinked;
    return Reached::Itself;
}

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

bool removeOpened(HANDLE h) {
    clearReadOnly(h);
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

} // namespace jov

namespace jov::own {

namespace {

constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000034L);       // STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);   // STATUS_OBJECT_PATH_NOT_FOUND
constexpr NTSTATUS kCollision = static_cast<NTSTATUS>(0xC0000035L);      // STATUS_OBJECT_NAME_COLLISION
constexpr NTSTATUS kIsFolder = static_cast<NTSTATUS>(0xC00000BAL);       // STATUS_FILE_IS_A_DIRECTORY
constexpr NTSTATUS kNotAFolder = static_cast<NTSTATUS>(0xC0000103L);     // STATUS_NOT_A_DIRECTORY

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);  // STATUS_DELETE_PENDING
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);     // STATUS_NO_SUCH_FILE

Error linkError(const std::string& path, std::string_view why) { return Error(linkText(path, why), kLinkRefused); }

bool notFound(NTSTATUS st) { return st == kNotFound || st == kPathNotFound || st == kNoSuchFile; }

File refused(File& f, Outcome outcome, Error err) {
    f.handle.reset();
    f.outcome = outcome;
    f.err = std::move(err);
    return std::move(f);
}

File failedWith(File& f, const std::string& op, NTSTATUS st) {
    return refused(f, Outcome::Failed, Error::fromWin32(op, f.path, RtlNtStatusToDosError(st)));
}

// Whether the open folder lists an entry of that name: a link that leads
// nowhere is listed although it cannot be opened. The whole folder is read
// (a name given as the search mask is looked up as an open would, and
// misses such a link).
bool listed(HANDLE folder, const std::wstring& leaf) {
    std::vector<LONGLONG> buf(8 * 1024);
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io{};
        const NTSTATUS st = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buf.data(),
                                                 static_cast<ULONG>(buf.size() * sizeof(LONGLONG)),
                                                 FileNamesInformation, FALSE, nullptr, restart);
        if (!NT_SUCCESS(st)) return false;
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
    DWORD volume = 0, high = 0, low = 0;
    bool known = false;
    bool operator==(const FileId&) const = default;
};
FileId fileId(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION x{};
    if (!GetFileInformationByHandle(h, &x)) return {};
    return {x.dwVolumeSerialNumber, x.nFileIndexHigh, x.nFileIndexLow, true};
}

bool isFolder(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The names of a relative path; false when one is empty, "." or "..".
bool splitNames(std::string_view relative, std::vector<std::string>& names) {
    names.clear();
    size_t at = 0;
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

// The folder that holds the file, opened from the root down, each folder
// relative to the one above it and each checked to be itself.
struct Folder {
    UniqueHandle handle;
    std::wstring place;
};

bool failFolder(File& f, Outcome outcome, Error err) {
    f.handle.reset();
    f.outcome = outcome;
    f.err = std::move(err);
    return false;
}

bool openFolders(File& f, const std::string& root, const std::vector<std::string>& names, Folder& out) {
    out.handle.reset(CreateFileW(widen(fs::longPath(root)).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!out.handle) {
        const DWORD e = GetLastError();
        const bool gone = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
        return failFolder(f, gone ? Outcome::Missing : Outcome::Failed, Error::fromWin32("open", root, e));
    }
    out.place = entryPlace(out.handle.get());
    std::string at = root;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        at = path::join({at, names[i]});
        const std::wstring leaf = widen(names[i]);
        HANDLE raw = nullptr;
        const NTSTATUS st = createRelative(out.handle.get(), leaf, kFolderAccess, kShareAll, FILE_OPEN,
                                           FILE_OPEN_REPARSE_POINT, raw);
        if (notFound(st)) {
            if (listed(out.handle.get(), leaf))
                return failFolder(f, Outcome::Link, linkError(at, "a link that leads nowhere"));
            return failFolder(f, Outcome::Missing, Error::fromWin32("open", f.path, ERROR_PATH_NOT_FOUND));
        }
        if (!NT_SUCCESS(st)) return failFolder(f, Outcome::Failed, Error::fromWin32("open", at, RtlNtStatusToDosError(st)));
        UniqueHandle h(raw);
        const Reached r = reachedEntry(h.get(), out.place, leaf);
        if (r != Reached::Itself) return failFolder(f, Outcome::Link, linkError(at, reachedText(r)));
        if (!isFolder(h.get()))
            return failFolder(f, Outcome::Missing, Error::fromWin32("open", f.path, ERROR_PATH_NOT_FOUND));
        out.place = entryPlace(h.get());
        out.handle = std::move(h);
    }
    return true;
}

// Removes the link or second name open as `seen` by a handle of its own that
// reaches the same entry in the same way.
bool removeAsItself(const Folder& dir, const std::wstring& leaf, const FileId& seen, Reached how) {
    HANDLE raw = nullptr;
    if (!seen.known || !NT_SUCCESS(createRelative(dir.handle.get(), leaf, kRemoveAccess, kShareAll, FILE_OPEN,
                                                  FILE_OPEN_REPARSE_POINT, raw)))
        return false;
    UniqueHandle h(raw);
    if (reachedEntry(h.get(), dir.place, leaf) != how || !(fileId(h.get()) == seen)) return false;
    return removeOpened(h.get());
}

} // namespace

std::string linkText(const std::string& path, std::string_view why) {
    return path + " is a link (" + std::string(why) + "); it is not followed";
}

File open(const std::string& root, std::string_view relative, Use use, ACCESS_MASK access, ULONG share) {
    File f;
    std::vector<std::string> names;
    if (!splitNames(relative, names)) {
        f.path = root + "\\" + std::string(relative);
        return refused(f, Outcome::Failed, Error("open " + f.path + ": not a name below the root"));
    }
    f.path = path::join({root, std::string(relative)});
    Folder dir;
    if (!openFolders(f, root, names, dir)) return f;

    const std::wstring leaf = widen(names.back());
    const ACCESS_MASK want = access | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const bool makes = use != Use::Read;
    const bool replaces = use == Use::Append || use == Use::Rewrite || use == Use::Lock;
    bool collided = false;  // a creation found the name taken
    for (int round = 0; round < 4; ++round) {
        if (use != Use::CreateNew) {
            HANDLE raw = nullptr;
            NTSTATUS st = createRelative(dir.handle.get(), leaf, want, share, FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
            if (st == kIsFolder || st == kNotAFolder) {
                // Not opened for that access: what stands there decides.
                st = createRelative(dir.handle.get(), leaf, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, FILE_OPEN,
                                    FILE_OPEN_REPARSE_POINT, raw);
                if (!NT_SUCCESS(st)) return failedWith(f, "open", st);
                UniqueHandle probe(raw);
                const Reached r = reachedEntry(probe.get(), dir.place, leaf);
                if (r != Reached::Itself) return refused(f, Outcome::Link, linkError(f.path, reachedText(r)));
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
                    if (removeAsItself(dir, leaf, seen, r)) {
                        f.replaced = true;
                        continue;
                    }
                }
                return refused(f, Outcome::Link, linkError(f.path, reachedText(r)));
            }
            // A file that its holder is removing as it lets go of it: busy
            // for a moment, as a held one is.
            if (st == kDeletePending)
                return refused(f, Outcome::Failed, Error::fromWin32("open", f.path, ERROR_SHARING_VIOLATION));
            if (!notFound(st)) return failedWith(f, "open", st);
            // Nothing opens there. A name that is listed all the same, or
            // that a creation found taken, is a link that leads nowhere.
            if (collided || (!makes && listed(dir.handle.get(), leaf)))
                return refused(f, Outcome::Link, linkError(f.path, "a link that leads nowhere"));
            if (!makes) return refused(f, Outcome::Missing, Error::fromWin32("open", f.path, ERROR_FILE_NOT_FOUND));
        }
        // A new file: a creation never follows a link.
        HANDLE raw = nullptr;
        const NTSTATUS st =
            createRelative(dir.handle.get(), leaf, want, share, FILE_CREATE, FILE_NON_DIRECTORY_FILE, raw);
        if (NT_SUCCESS(st)) {
            f.handle.reset(raw);
            f.made = true;
            f.outcome = Outcome::Opened;
            return f;
        }
        // Not found although the folder is open: the name leads to a place
        // that is not there, a link that leads nowhere.
        if (notFound(st)) return refused(f, Outcome::Link, linkError(f.path, "a link that leads nowhere"));
        if (st != kCollision) return failedWith(f, "create", st);
        if (use == Use::CreateNew) {
            // Taken: by a file, or by a link that leads nowhere.
            raw = nullptr;
            const NTSTATUS there = createRelative(dir.handle.get(), leaf, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                                  FILE_OPEN, FILE_OPEN_REPARSE_POINT, raw);
            UniqueHandle probe(raw);
            if (notFound(there)) return refused(f, Outcome::Link, linkError(f.path, "a link that leads nowhere"));
            return refused(f, Outcome::Present, Error::fromWin32("create", f.path, ERROR_FILE_EXISTS));
        }
        // Made by another meanwhile (opened next round), or a link that
        // leads nowhere (found again).
        collided = true;
    }
    return refused(f, Outcome::Failed, Error("open " + f.path + ": it changed while it was opened"));
}

Outcome probeName(const std::string& root, std::string_view relative, Error& why) {
    File f = open(root, relative, Use::CreateNew, DELETE, kShareAll);
    why = f.err;
    if (f.outcome != Outcome::Opened) return f.outcome;
    removeOpened(f.handle.get());
    return Outcome::Missing;
}

Error remove(const std::string& root, std::string_view relative) {
    File f = open(root, relative, Use::Read, DELETE | FILE_WRITE_ATTRIBUTES, kShareAll);
    if (f.outcome == Outcome::Missing) return {};
    if (!f) return f.err;
    if (!removeOpened(f.handle.get())) return Error::lastError("remove", f.path);
    return {};
}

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

} // namespace jov::own
