// File-system helpers of the patch applier's Windows work.
#pragma once
#include "error.h"
#include "files.h"

#include <windows.h>

#include <string>
#include <vector>

namespace jovpatch {

// A folder entry as a listing gives it.
using DirEntry = jov::FolderEntry;

// A symbolic link or junction among the entries, or a reparse point whose
// tag the listing does not give.
bool isLink(const DirEntry& e);

} // namespace jovpatch
