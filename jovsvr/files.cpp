/*
 * Implements the file helpers of files.h on Windows handles. A copy opens the source for reading
 * with full sharing, checks that it is a regular disk file, and writes its bytes into a
 * destination created with no sharing; a link copy reads the reparse data and makes the link
 * again. Name patterns are compiled into literal, any, star and class items over decoded code
 * points, then matched with backtracking over the last star; the tree walk and the bundle clean-up
 * both use that matcher. Bundle folders are coordinated through a lock file opened without sharing
 * and deleted on close: a claim creates it inside a newly made folder, and a clean-up must take it
 * before it empties and removes that folder through its handle.
 */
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

// Sharing read, write and delete lets the open succeed while other handles have the file open. The
// caller's flags replace the default attribute, for example to open a folder or the link itself.
UniqueHandle openForRead(const std::string& p, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return UniqueHandle(CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
}

// The layout of a symbolic-link reparse buffer (ntifs.h is not in the SDK).
struct SymlinkReparse {
    // Offsets and lengths of the two names are in bytes, counted from the start of `path`, where
    // the name buffer begins.
    ULONG tag;
    USHORT dataLength, reserved;
    USHORT substOffset, substLength, printOffset, printLength;
    ULONG flags;
    WCHAR path[1];
};

} // namespace

Error Copy(const std::string& source, const std::string& destination) {
    // Backup semantics lets a folder open too, so a folder source fails later as "not a regular
    // file" rather than at the open.
    UniqueHandle src = openForRead(source, FILE_FLAG_BACKUP_SEMANTICS);
    if (!src) return Error::lastError("open", source);
    return CopyOpened(src.get(), source, destination);
}

Error CopyOpened(HANDLE src, const std::string& source, const std::string& destination) {
    if (Error e = checkRegularFile(src, source)) return e;
    // No sharing and CREATE_ALWAYS: an existing destination is truncated, and no other handle can
    // open it while the copy runs.
    UniqueHandle dst(CreateFileW(widen(destination).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!dst) return Error::lastError("open", destination);
    if (Error e = copyContent(src, source, dst.get(), destination)) return e;
    // The close is checked, so a failure that is reported only when the handle closes still fails
    // the copy.
    if (!dst.close()) return Error::lastError("close", destination);
    return {};
}

Error checkRegularFile(HANDLE src, const std::string& source) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(src, &info)) return Error::lastError("stat", source);
    // A folder is refused, and so is a handle that is not on disk, such as a pipe or a character
    // device.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(src) != FILE_TYPE_DISK)
        return Error(source + " is not a regular file");
    return {};
}

Error CopySymLink(const std::string& source, const std::string& destination) {
    // Opening the reparse point itself reads the link rather than its target; a reparse point of
    // another kind, such as a junction, is refused by its tag below.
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
    // Unprivileged creation lets the link be made without the symbolic-link privilege where the
    // system allows it. A link that opens as a folder is made again as a folder link.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(widen(destination).c_str(), target.c_str(), flags))
        return Error::lastError("symlink", destination);
    return {};
}


// Reports and returns at the first failure, so a failed read creates no destination.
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
    own::Dir d;
    Error why;
    // Both steps must succeed; a folder that cannot be opened as a root counts as not writable.
    return own::openRoot(folder, d, why) == own::Outcome::Opened && own::writable(d);
}

} // namespace jov

namespace jov {

namespace {

// One code point of UTF-8 text (an invalid byte stands for itself).
char32_t nextChar(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four. Any other byte, or a sequence that runs past the end, is returned as a single byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n == 1 || i + n > s.size()) {
        ++i;
        return c;
    }
    // The lead byte keeps only its payload bits. For n=2, 0x7F>>2 is 0x1F, so C3 A9 gives
    // (0x03<<6)|0x29 = 0xE9. A following byte that is not 10xxxxxx makes the lead byte stand
    // alone, and the next call starts at the byte after it.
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

// One compiled element: `ch` is used by Literal, and `negated` with the inclusive `ranges` by
// Class; Any and Star use neither.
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
                // A member that ends the pattern is refused, so every class must be closed; this
                // also keeps p[i] in range where the caller then looks for "-".
                return i < p.size();
            };
            for (;;) {
                // A "]" closes the class only after one member. With no member yet it fails as a
                // member, so "[]" is a syntax error.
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
    // "?" matches any one character except "\" or "/".
    case PatternItem::Any: return !isSeparator(c);
    case PatternItem::Class: {
        bool in = false;
        for (auto [lo, hi] : it.ranges) in = in || (lo <= c && c <= hi);
        // A class matches when c lies in any of its ranges; "^" inverts the result.
        return in != it.negated;
    }
    default: return false;
    }
}

// On a mismatch after a star, the star takes one more character and matching resumes after it.
// Take "a*c" on "abxc": a matches; the star is noted at n=1; b and then x fail against c, so the
// star grows to n=2 and then n=3; c then matches, and the match succeeds.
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
    // Trailing stars match an empty rest; any other item left over fails, so "ab?" does not match
    // "ab".
    return p == items.size();
}

// Decoding both sides with nextChar makes "?" and class ranges work on whole characters rather
// than bytes.
std::u32string codePoints(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) out += nextChar(s, i);
    return out;
}

} // namespace

Error listFolder(const std::string& folder, std::vector<FolderEntry>& entries, bool sorted) {
    // Cleared first, so a folder that fails to open leaves the list empty.
    entries.clear();
    own::Dir d;
    Error err;
    if (own::openRoot(folder, d, err) != own::Outcome::Opened) return err;
    return own::list(d, entries, sorted);
}

namespace {

Error walkMatching(const std::string& path, const std::string& name, DWORD attributes,
                   const std::vector<PatternItem>& items, bool includeFolders, std::vector<std::string>& names) {
    // A reparse point counts as a file even when it is a folder link: it can be matched but is
    // never entered, so the walk stays inside the tree.
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // The entry's name is matched, not its path; a folder is entered whether or not it matched.
    if ((!folder || includeFolders) && matchItems(items, codePoints(name))) names.push_back(name);
    if (!folder) return {};
    std::vector<FolderEntry> entries;
    // listFolder sorts by default, which gives the walk its lexical order. The first error, here
    // or deeper, ends the whole walk and keeps the names collected so far.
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
    // Trailing separators are trimmed, but never below three characters, so "C:\" stays whole and
    // its element name is empty; "D:\logs\" becomes "D:\logs", named "logs".
    std::string top = root;
    while (top.size() > 3 && (top.back() == '\\' || top.back() == '/')) top.pop_back();
    size_t cut = top.find_last_of("\\/");
    std::string name = cut == std::string::npos ? top : top.substr(cut + 1);
    return walkMatching(top, name, data.dwFileAttributes, items, includeFolders, names);
}

namespace {

// Opens a bundle folder's lock file without sharing; it goes when the
// handle closes. Fails while another run or clean-up holds it.
NTSTATUS openBundleLock(const own::Dir& folder, ULONG disposition, UniqueHandle& lock) {
    HANDLE raw = nullptr;
    // No sharing with delete-on-close: any other open of the lock fails while a handle holds it,
    // and the file goes when that handle closes. FILE_OPEN_IF lets a clean-up take an existing or
    // a new lock; with FILE_CREATE, a claim succeeds only on a fresh one.
    const NTSTATUS st = createRelative(folder.get(), widen(kBundleLockName), GENERIC_WRITE | DELETE | SYNCHRONIZE, 0,
                                       disposition, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, raw);
    if (NT_SUCCESS(st)) lock.reset(raw);
    return st;
}

} // namespace

void printRemovalFailure(const std::string& line) { out::line(line); }

Error CompletelyDeleteFolder(const std::string& folder, const RemovalReport& report) {
    return own::removeTreeAt(folder, report);
}

// Works through the open run folder, so each entry is opened relative to it rather than by a path
// rebuilt from names.
void collectCleanup(const own::Dir& run) {
    std::vector<PatternItem> items;
    // If the run folder cannot be listed, nothing is removed.
    if (compilePattern("jovsvr-collect-*", items)) return;
    std::vector<FolderEntry> entries;
    if (own::list(run, entries)) return;
    for (const FolderEntry& e : entries) {
        if (!matchItems(items, codePoints(e.name))) continue;
        if (!e.isRealFolder()) {
            // A link goes as a link; an archive stays.
            if (e.isReparsePoint()) (void)own::removeTree(run, e.name, printRemovalFailure);
            continue;
        }
        own::Dir folder;
        Error err;
        if (own::openSub(run, e.name, folder, err) != own::Outcome::Opened) continue;
        // Held, the lock keeps any run from this folder while it goes; a
        // run in progress holds it already, and its folder stays.
        UniqueHandle lock;
        // A lock held elsewhere makes this open fail, and that folder is skipped.
        if (!NT_SUCCESS(openBundleLock(folder, FILE_OPEN_IF, lock))) continue;
        // The folder whose lock is held is the one emptied and removed:
        // through its handle, never again by its name.
        if (own::removeContents(folder, printRemovalFailure, kBundleLockName)) continue;
        // The lock is closed only after the contents are gone. Delete-on-close then removes the
        // lock file, which leaves the folder empty for removeItself. If removing the contents
        // fails, the lock is released when the loop moves on and the folder stays.
        lock.reset();
        (void)own::removeItself(folder);
    }
}

// A run folder that cannot be opened as a root is passed over without a report.
void collectCleanup(const std::string& runDir) {
    own::Dir run;
    Error err;
    if (own::openRoot(runDir, run, err) != own::Outcome::Opened) return;
    collectCleanup(run);
}

Error claimBundleFolder(const own::Dir& run, const std::string& base, std::string& name, UniqueHandle& lock,
                        own::Dir& folder, PSECURITY_DESCRIPTOR sd) {
    // Name 1 is `base` itself, then base-2 up to base-1000; with "collect" and "collect-2" taken,
    // "collect-3" is claimed.
    constexpr unsigned kNames = 1000;  // a bound: every name taken is a fault to report
    for (unsigned n = 1; n <= kNames; ++n) {
        name = n == 1 ? base : base + "-" + std::to_string(n);
        const std::string path = path::join({run.path, name});
        HANDLE raw = nullptr;
        // FILE_CREATE makes the folder only when the name is free. A collision moves on to the
        // next name; any other failure is returned as a Win32 error.
        NTSTATUS st = createRelative(run.get(), widen(name), kRemoveAccess, kShareAll, FILE_CREATE,
                                     FILE_DIRECTORY_FILE, raw, sd);
        if (st == kNameCollision) continue;
        if (!NT_SUCCESS(st)) return Error::fromWin32("mkdir", path, RtlNtStatusToDosError(st));
        UniqueHandle made(raw);
        // An archive of that name belongs to another run.
        own::File zip = own::openEntry(run, name + ".zip", 0);
        // Any outcome other than Missing, an open failure included, counts as taken: the new
        // folder is removed through its handle and the next name is tried.
        if (zip.outcome != own::Outcome::Missing) {
            zip.handle.reset();
            removeOpened(made.get());
            continue;
        }
        folder.handle = std::move(made);
        folder.place = entryPlace(folder.get());
        folder.path = path;
        // FILE_CREATE fails when a lock already exists, so a clean-up that took the new folder
        // first wins the race.
        st = openBundleLock(folder, FILE_CREATE, lock);
        if (NT_SUCCESS(st)) return {};
        // A clean-up that took the new folder first holds its lock and
        // removes it (or has removed it): the next name then. Anything else
        // is a failure.
        const DWORD err = RtlNtStatusToDosError(st);
        // These statuses are the ones seen when a clean-up holds the lock or has already removed
        // the folder; the next name is then tried.
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ||
            err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND || err == ERROR_ACCESS_DENIED)
            continue;
        // Any other failure removes the new folder, leaves `folder` empty, and returns the error
        // with the lock's path.
        removeOpened(folder.get());
        folder = own::Dir{};
        return Error::fromWin32("open", path + "\\" + kBundleLockName, err);
    }
    return Error("mkdir " + run.path + "\\" + base + ": every name up to -" + std::to_string(kNames) + " is taken");
}

Error claimBundleFolder(const std::string& runDir, const std::string& base, std::string& name, UniqueHandle& lock) {
    // The folder above the run folder is trusted as a root; the run folder is made when missing.
    own::Dir above, run, folder;
    Error err;
    if (own::openRoot(path::dir(runDir), above, err) != own::Outcome::Opened) return err;
    // The parent of runDir is opened as a root, and the run folder beneath it is opened, being
    // made when missing; the claim then uses no security descriptor.
    if (own::openSub(above, path::base(runDir), run, err, true) != own::Outcome::Opened) return err;
    return claimBundleFolder(run, base, name, lock, folder, nullptr);
}

} // namespace jov
