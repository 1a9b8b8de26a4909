#include "fsutil_windows.h"

#include "fileio.h"
#include "handle.h"
#include "longpath.h"
#include "path.h"
#include "text.h"


namespace jovpatch {

using jov::Error;
using jov::fs::longPath;
using jov::widen;
namespace path = jov::path;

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
