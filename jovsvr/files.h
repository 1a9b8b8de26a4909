// File copies shared by the controller and the patch applier, and the
// folder tests and removals of the controller.
#pragma once
#include "error.h"

#include <string>
#include <string_view>
#include <vector>

namespace jov {

// Copies one regular file (links followed); the destination is created or
// truncated. A failed read, write or close is an error.
Error Copy(const std::string& source, const std::string& destination);
// Re-creates the symbolic link at `source` as `destination` with the same target text.
Error CopySymLink(const std::string& source, const std::string& destination);
// Copies a small file through memory and reports failures on standard error.
void MemoryFileCopy(const std::string& source, const std::string& destination);
// True when a temporary ".testfile-*" file can be created in the folder.
bool IsWritableFolder(const std::string& folder);

// Matches one path element against a shell pattern: "*" any run of
// characters, "?" one character, "[...]" a class of characters and ranges
// ("[^...]" negated); never across a path separator. A malformed pattern is
// an error ("syntax error in pattern").
Error matchPattern(std::string_view pattern, std::string_view name, bool& matched);
// Walks the tree under `root` (the root included) in lexical order and
// collects the last path element of every entry that matches the pattern:
// files and links always, folders when `includeFolders` is set. Links are
// never followed. An entry that cannot be read ends the walk with its error.
Error getMatchingNames(const std::string& root, const std::string& pattern, bool includeFolders,
                       std::vector<std::string>& names);
// Removes the folder and everything below it. A junction or symbolic link is
// removed as a link (its target untouched), a read-only entry is made
// writable first. A file that cannot be removed prints
// "Failed to clean remove file: <path>" and ends the removal with its error.
Error CompletelyDeleteFolder(const std::string& folder);
// Removes the support-bundle folders ("jovsvr-collect-*") lying directly in
// the run folder; archives of those names are files and stay. Failures are
// ignored.
void collectCleanup(const std::string& runDir);

} // namespace jov
