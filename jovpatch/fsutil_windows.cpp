#include "fsutil_windows.h"

#include "fileio.h"
#include "handle.h"
#include "longpath.h"
#include "path.h"
#include "text.h"

#include <algorithm>

namespace jovpatch {

using jov::Error;
using jov::fs::longPath;
using jov::widen;
namespace path = jov::path;

Error readDir(const std::string& dir, std::vector<DirEntry>& entries) {
    entries.clear();
    WIN32_FIND_DATAW fd;
    jov::FindHandle h(FindFirstFileExW(widen(longPath(path::join({dir, "*"}))).c_str(), FindExInfoBasic, &fd,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!h.valid()) return Error::lastError("open", dir);
    do {
        std::wstring_view n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        DWORD tag = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
        entries.push_back({jov::narrow(n), fd.dwFileAttributes, tag});
    } while (FindNextFileW(h.get(), &fd));
    if (GetLastError() != ERROR_NO_MORE_FILES) return Error::lastError("readdir", dir);
    return {};
}

Error readDirSorted(const std::string& dir, std::vector<DirEntry>& entries) {
    if (Error e = readDir(dir, entries)) return e;
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return {};
}

bool isLink(const DirEntry& e) {
    return (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (e.reparseTag == IO_REPARSE_TAG_SYMLINK || e.reparseTag == IO_REPARSE_TAG_MOUNT_POINT ||
            e.reparseTag == 0);
}

void makeWritable(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        SetFileAttributesW(p.c_str(), a & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

void setReadOnly(const std::wstring& p, bool readOnly) {
    DWORD a = GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    DWORD b = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~FILE_ATTRIBUTE_READONLY);
    if (b != a) SetFileAttributesW(p.c_str(), b);
}

Error makeDirsLong(const std::string& dir) { return jov::fs::makeDirs(longPath(dir)); }

} // namespace jovpatch
