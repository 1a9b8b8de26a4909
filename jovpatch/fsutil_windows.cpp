/*
 * Decides from a listing entry's attributes and reparse tag alone whether it is a link.
 */
#include "fsutil_windows.h"


namespace jovpatch {

bool isLink(const DirEntry& e) {
    return (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (e.reparseTag == IO_REPARSE_TAG_SYMLINK || e.reparseTag == IO_REPARSE_TAG_MOUNT_POINT ||
            e.reparseTag == 0);
}

} // namespace jovpatch
