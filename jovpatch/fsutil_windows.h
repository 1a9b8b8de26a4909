// File-system helpers of the patch applier's Windows work.
#pragma once
#include "error.h"

#include <windows.h>

#include <string>
#include <vector>

namespace jovpatch {

struct DirEntry {
    std::string name;
    DWORD attributes = 0;
    DWORD reparseTag = 0;
};

// The entries of a folder, "." and ".." left out, in the order the file
// system gives them (readDirSorted: by name).
jov::Error readDir(const std::string& dir, std::vector<DirEntry>& entries);
jov::Error readDirSorted(const std::string& dir, std::vector<DirEntry>& entries);
bool isLink(const DirEntry& e);
// Clears read-only (and hidden and system, which also stop an overwrite)
// on an existing file.
void makeWritable(const std::wstring& p);
void setReadOnly(const std::wstring& p, bool readOnly);
// Creates the folder and its parents, however long its path.
jov::Error makeDirsLong(const std::string& dir);

} // namespace jovpatch
