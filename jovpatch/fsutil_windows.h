// File-system helpers of the patch applier's Windows work.
#pragma once
#include "error.h"
#include "files.h"

#include <windows.h>

#include <string>
#include <vector>

namespace jovpatch {

// A folder entry as jov::listFolder gives it.
using DirEntry = jov::FolderEntry;

// A symbolic link or junction among the entries, or a reparse point whose
// tag the listing does not give.
bool isLink(const DirEntry& e);
// Clears read-only (and hidden and system, which also stop an overwrite)
// on an existing file.
void makeWritable(const std::wstring& p);
void setReadOnly(const std::wstring& p, bool readOnly);
// Creates the folder and its parents, however long its path.
jov::Error makeDirsLong(const std::string& dir);

} // namespace jovpatch
