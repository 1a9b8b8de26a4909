#include "files.h"

#include "console.h"
#include "fileio.h"
#include "handle.h"
#include "longpath.h"
#include "path.h"
#include "text.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cwchar>
#include <random>
#include <vector>

namespace jov {

namespace {

UniqueHandle openForRead(const std::string& p, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return UniqueHandle(CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
}

// The layout of a symbolic-link reparse buffer (ntifs.h is not in the SDK).
struct SymlinkReparse {
    ULONG tag;
    USHORT dataLength, reserved;
    USHORT substOffset, substLength, printOffset, printLength;
    ULONG flags;
    WCHAR path[1];
};

} // namespace

Error Copy(const std::string& source, const std::string& destination) {
    UniqueHandle src = openForRead(source, FILE_FLAG_BACKUP_SEMANTICS);
    if (!src) return Error::lastError("open", source);
    return CopyOpened(src.get(), source, destination);
}

Error CopyOpened(HANDLE src, const std::string& source, const std::string& destination) {
    if (Error e = checkRegularFile(src, source)) return e;
    UniqueHandle dst(CreateFileW(widen(destination).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!dst) return Error::lastError("open", destination);
    if (Error e = copyContent(src, source, dst.get(), destination)) return e;
    if (!dst.close()) return Error::lastError("close", destination);
    return {};
}

Error checkRegularFile(HANDLE src, const std::string& source) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(src, &info)) return Error::lastError("stat", source);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(src) != FILE_TYPE_DISK)
        return Error(source + " is not a regular file");
    return {};
}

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

Error CopySymLink(const std::string& source, const std::string& destination) {
    UniqueHandle h = openForRead(source, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!h) return Error::lastError("readlink", source);
    std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD n = 0;
    if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &n,
                         nullptr))
        return Error::lastError("readlink", source);
    const auto* rp = reinterpret_cast<const SymlinkReparse*>(buf.data());
    if (rp->tag != IO_REPARSE_TAG_SYMLINK) return Error("readlink " + source + ": not a symbolic link");
    const wchar_t* names = rp->path;
    std::wstring target(names + rp->printOffset / sizeof(wchar_t), rp->printLength / sizeof(wchar_t));
    if (target.empty()) {
        target.assign(names + rp->substOffset / sizeof(wchar_t), rp->substLength / sizeof(wchar_t));
        if (target.rfind(L"\\??\\", 0) == 0) target.erase(0, 4);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h.get(), &info);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(widen(destination).c_str(), target.c_str(), flags))
        return Error::lastError("symlink", destination);
    return {};
}


void MemoryFileCopy(const std::string& source, const std::string& destination) {
    std::string content;
    if (Error e = fs::readFile(source, content)) {
        out::lineErr(out::joined("Error could not read ", source, "\n", e.message()));
        return;
    }
    if (Error e = fs::writeFile(destination, content))
        out::lineErr(out::joined("Error could not create ", destination, "\n", e.message()));
}

bool IsWritableFolder(const std::string& folder) {
    std::random_device rd;
    std::string name = folder + "\\.testfile-" + std::to_string(rd()) + std::to_string(GetCurrentProcessId());
    UniqueHandle h(CreateFileW(widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!h) return false;
    h.reset();
    DeleteFileW(widen(name).c_str());
    return true;
}

} // namespace jov

namespace jov {

namespace {

// One code point of UTF-8 text (an invalid byte stands for itself).
char32_t nextChar(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n == 1 || i + n > s.size()) {
        ++i;
        return c;
    }
    char32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t >> 6) != 2) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (t & 0x3F);
    }
    i += n;
    return cp;
}

struct PatternItem {
    enum Kind { Literal, Any, Star, Class };
    explicit PatternItem(Kind k, char32_t c = 0) : kind(k), ch(c) {}
    Kind kind;
    char32_t ch;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

bool isSeparator(char32_t c) { return c == '\\' || c == '/'; }

Error compilePattern(std::string_view p, std::vector<PatternItem>& items) {
    const Error bad("syntax error in pattern");
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '*') {
            ++i;
            items.emplace_back(PatternItem::Star);
        } else if (c == '?') {
            ++i;
            items.emplace_back(PatternItem::Any);
        } else if (c == '[') {
            PatternItem cls(PatternItem::Class);
            ++i;
            if (i < p.size() && p[i] == '^') {
                cls.negated = true;
                ++i;
            }
            // A class member is any character but "-" and "]"; "]" closes a
            // class that has at least one member.
            auto member = [&](char32_t& out) {
                if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
                out = nextChar(p, i);
                return i < p.size();
            };
            for (;;) {
                if (i < p.size() && p[i] == ']' && !cls.ranges.empty()) {
                    ++i;
                    break;
                }
                char32_t lo, hi;
                if (!member(lo)) return bad;
                hi = lo;
                if (p[i] == '-') {
                    ++i;
                    if (!member(hi)) return bad;
                }
                cls.ranges.emplace_back(lo, hi);
            }
            items.push_back(std::move(cls));
        } else {
            items.emplace_back(PatternItem::Literal, nextChar(p, i));
        }
    }
    return {};
}

bool matchOne(const PatternItem& it, char32_t c) {
    switch (it.kind) {
    case PatternItem::Literal: return it.ch == c;
    case PatternItem::Any: return !isSeparator(c);
    case PatternItem::Class: {
        bool in = false;
        for (auto [lo, hi] : it.ranges) in = in || (lo <= c && c <= hi);
        return in != it.negated;
    }
    default: return false;
    }
}

bool matchItems(const std::vector<PatternItem>& items, const std::u32string& name) {
    // Backtracking over the last star only, which suffices for shell patterns.
    size_t p = 0, n = 0, starP = SIZE_MAX, starN = 0;
    while (n < name.size()) {
        if (p < items.size() && items[p].kind == PatternItem::Star) {
            starP = p++;
            starN = n;
        } else if (p < items.size() && matchOne(items[p], name[n])) {
            ++p;
            ++n;
        } else if (starP != SIZE_MAX && !isSeparator(name[starN])) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < items.size() && items[p].kind == PatternItem::Star) ++p;
    return p == items.size();
}

std::u32string codePoints(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) out += nextChar(s, i);
    return out;
}

} // namespace

namespace {

// The order of a sorted listing: byte order of the names' UTF-8 text.
void sortByName(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

} // namespace

Error listFolder(const std::string& folder, std::vector<FolderEntry>& entries, bool sorted) {
    entries.clear();
    WIN32_FIND_DATAW fd;
    FindHandle f(FindFirstFileExW(widen(fs::longPath(path::join({folder, "*"}))).c_str(), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!f.valid()) return Error::lastError("open", folder);
    do {
        std::wstring_view n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        const DWORD tag = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
        entries.push_back({narrow(n), fd.dwFileAttributes, tag});
    } while (FindNextFileW(f.get(), &fd));
    if (DWORD e = GetLastError(); e != ERROR_NO_MORE_FILES) return Error::fromWin32("readdir", folder, e);
    if (sorted) sortByName(entries);
    return {};
}

namespace {

Error walkMatching(const std::string& path, const std::string& name, DWORD attributes,
                   const std::vector<PatternItem>& items, bool includeFolders, std::vector<std::string>& names) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if ((!folder || includeFolders) && matchItems(items, codePoints(name))) names.push_back(name);
    if (!folder) return {};
    std::vector<FolderEntry> entries;
    if (Error e = listFolder(path, entries)) return e;
    for (const FolderEntry& e : entries)
        if (Error err = walkMatching(path + "\\" + e.name, e.name, e.attributes, items, includeFolders, names))
            return err;
    return {};
}

} // namespace

Error matchPattern(std::string_view pattern, std::string_view name, bool& matched) {
    matched = false;
    std::vector<PatternItem> items;
    if (Error e = compilePattern(pattern, items)) return e;
    matched = matchItems(items, codePoints(name));
    return {};
}

Error getMatchingNames(const std::string& root, const std::string& pattern, bool includeFolders,
                       std::vector<std::string>& names) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widen(root).c_str(), GetFileExInfoStandard, &data))
        return Error::lastError("lstat", root);
    std::vector<PatternItem> items;
    if (Error e = compilePattern(pattern, items)) return e;
    std::string top = root;
    while (top.size() > 3 && (top.back() == '\\' || top.back() == '/')) top.pop_back();
    size_t cut = top.find_last_of("\\/");
    std::string name = cut == std::string::npos ? top : top.substr(cut + 1);
    return walkMatching(top, name, data.dwFileAttributes, items, includeFolders, names);
}

namespace {

// What a removal needs of an entry, and of a folder it walks.
constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kWalkAccess = kRemoveAccess | FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// The entries of the folder open as `h` (".", ".." left out), sorted by
// name; `folder` names it in the error ("readdir").
Error listOpenFolder(HANDLE h, const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::vector<LONGLONG> buf(64 * 1024 / sizeof(LONGLONG));  // aligned for the records
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(h, kind, buf.data(), static_cast<DWORD>(buf.size() * sizeof(LONGLONG)))) {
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
                const DWORD tag = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info->EaSize : 0;
                entries.push_back({narrow(n), info->FileAttributes, tag});
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    sortByName(entries);
    return {};
}

Error removeTreeOpened(HANDLE dir, const std::string& folder, std::string_view keep, const RemovalReport& report);

// Removes the entry `name` of the open folder `dir` (`p` is its path):
// opened as itself, relative to the folder; a link or a file's second name
// goes as itself, a real folder is emptied through its handle first.
Error removeChild(HANDLE dir, const std::wstring& dirPlace, const std::string& p, const FolderEntry& e,
                  const RemovalReport& report) {
    auto failed = [&](const Error& err) {
        if (report) report("Failed to clean remove file: " + p);
        return err;
    };
    const std::wstring leaf = widen(e.name);
    HANDLE raw = nullptr;
    const NTSTATUS st = createRelative(dir, leaf, e.isDir() ? kWalkAccess : kRemoveAccess, kShareAll, FILE_OPEN,
                                       FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, raw);
    if (!NT_SUCCESS(st)) {
        const Error err = Error::fromWin32(e.isRealFolder() ? "open" : "remove", p, RtlNtStatusToDosError(st));
        return e.isRealFolder() ? err : failed(err);
    }
    UniqueHandle h(raw);
    const Reached r = reachedEntry(h.get(), dirPlace, leaf);
    // Not the entry listed (a link was followed to reach it): nothing of it is touched.
    if (r == Reached::ThroughLink) return failed(Error("remove " + p + ": " + reachedText(r)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (r == Reached::Itself && GetFileInformationByHandle(h.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (Error err = removeTreeOpened(h.get(), p, {}, report)) return err;
        if (!removeOpened(h.get())) return Error::lastError("remove", p);
        return {};
    }
    if (!removeOpened(h.get())) return failed(Error::lastError("remove", p));
    return {};
}

// Removes what the open folder holds but the entry named `keep`.
Error removeTreeOpened(HANDLE dir, const std::string& folder, std::string_view keep, const RemovalReport& report) {
    std::vector<FolderEntry> entries;
    if (Error e = listOpenFolder(dir, folder, entries)) return e;
    const std::wstring place = entryPlace(dir);
    for (const FolderEntry& e : entries) {
        if (!keep.empty() && e.name == keep) continue;
        if (Error err = removeChild(dir, place, folder + "\\" + e.name, e, report)) return err;
    }
    return {};
}

// Removes what a folder holds but the entry named `keep`, then the folder
// itself unless `keep` is set (its holder removes it last). The folder is
// opened once; all below it is reached through that handle.
Error deleteTree(const std::string& folder, std::string_view keep, const RemovalReport& report) {
    const std::wstring w = widen(fs::longPath(folder));
    UniqueHandle dir(CreateFileW(w.c_str(), kWalkAccess, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir) return Error::lastError("open", folder);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(dir.get(), &info)) return Error::lastError("open", folder);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!removeOpened(dir.get())) return Error::lastError("remove", folder);
        return {};
    }
    // A system that opens a link's target although asked for the link shows
    // the link only by its name: the target is not walked then.
    const DWORD named = GetFileAttributesW(w.c_str());
    if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))
        return Error::fromWin32("remove", folder, ERROR_CANT_ACCESS_FILE);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Error("readdir " + folder + ": not a folder");
    if (Error e = removeTreeOpened(dir.get(), folder, keep, report)) return e;
    if (!keep.empty()) return {};
    if (!removeOpened(dir.get())) return Error::lastError("remove", folder);
    return {};
}

// Opens a bundle folder's lock file without sharing; it goes when the
// handle closes. Fails while another run or clean-up holds it.
UniqueHandle openBundleLock(const std::string& folder, DWORD disposition) {
    return UniqueHandle(CreateFileW(widen(folder + "\\" + kBundleLockName).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

} // namespace

void printRemovalFailure(const std::string& line) { out::line(line); }

Error CompletelyDeleteFolder(const std::string& folder, const RemovalReport& report) {
    return deleteTree(folder, {}, report);
}

void collectCleanup(const std::string& runDir) {
    std::vector<PatternItem> items;
    if (compilePattern("jovsvr-collect-*", items)) return;
    std::vector<FolderEntry> entries;
    if (listFolder(runDir, entries)) return;
    for (const FolderEntry& e : entries) {
        if (!matchItems(items, codePoints(e.name))) continue;
        const std::string folder = runDir + "\\" + e.name;
        if (!e.isRealFolder()) {
            (void)CompletelyDeleteFolder(folder);  // a link goes as a link; an archive stays
            continue;
        }
        // Held, the lock keeps any run from this folder while it goes; a
        // run in progress holds it already, and its folder stays.
        UniqueHandle lock = openBundleLock(folder, OPEN_ALWAYS);
        if (!lock) continue;
        if (deleteTree(folder, kBundleLockName, printRemovalFailure)) continue;
        lock.reset();
        RemoveDirectoryW(widen(folder).c_str());
    }
}

Error claimBundleFolder(const std::string& runDir, const std::string& base, std::string& name, UniqueHandle& lock) {
    if (Error e = fs::makeDirs(runDir)) return e;
    constexpr unsigned kNames = 1000;  // a bound: every name taken is a fault to report
    for (unsigned n = 1; n <= kNames; ++n) {
        name = n == 1 ? base : base + "-" + std::to_string(n);
        const std::string folder = runDir + "\\" + name;
        if (!CreateDirectoryW(widen(folder).c_str(), nullptr)) {
            const DWORD err = GetLastError();
            if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) continue;
            return Error::fromWin32("mkdir", folder, err);
        }
        // An archive of that name belongs to another run.
        if (GetFileAttributesW(widen(folder + ".zip").c_str()) != INVALID_FILE_ATTRIBUTES ||
            (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)) {
            RemoveDirectoryW(widen(folder).c_str());
            continue;
        }
        lock = openBundleLock(folder, CREATE_NEW);
        if (lock) return {};
        // A clean-up that took the new folder first holds its lock and
        // removes it (or has removed it): the next name then. Anything else
        // is a failure.
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_FILE_EXISTS || err == ERROR_PATH_NOT_FOUND) continue;
        if (GetFileAttributesW(widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        RemoveDirectoryW(widen(folder).c_str());
        return Error::fromWin32("open", folder + "\\" + kBundleLockName, err);
    }
    return Error("mkdir " + runDir + "\\" + base + ": every name up to -" + std::to_string(kNames) + " is taken");
}

} // namespace jov
