// The file helpers shared by the controller and the patch applier: file
// copies, the folder listing, the tree removal (on the link tests of an
// open entry, ownfile.h), and the controller's name patterns and bundle folders.
#pragma once
#include "error.h"
#include "handle.h"
#include "ownfile.h"

#include <windows.h>
#include <winternl.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jov {

// Copies one regular file (links followed); the destination is created or
// truncated. A failed read, write or close is an error.
Error Copy(const std::string& source, const std::string& destination);
// The same from a source already open for reading; `source` names it in errors.
Error CopyOpened(HANDLE source, const std::string& sourceName, const std::string& destination);
// The parts of a copy, for a destination opened otherwise: an open source
// that is not a regular file is "<source> is not a regular file"; the bytes
// of an open source written to an open destination (own::copyContent).
Error checkRegularFile(HANDLE source, const std::string& sourceName);
using own::copyContent;
// Re-creates the symbolic link at `source` as `destination` with the same target text.
Error CopySymLink(const std::string& source, const std::string& destination);
// Copies a small file through memory and reports failures on standard error.
void MemoryFileCopy(const std::string& source, const std::string& destination);
// True when a temporary ".testfile-*" file can be created in the folder.
bool IsWritableFolder(const std::string& folder);

// The entries of a folder ("." and ".." left out), however long its path:
// sorted by name (byte order of their UTF-8 text), or with `sorted` false
// in the order the file system gives them. A folder that cannot be opened
// or read to its end is an error ("open" or "readdir" and the folder).
Error listFolder(const std::string& folder, std::vector<FolderEntry>& entries, bool sorted = true);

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
// Where a removal reports a file it cannot remove: the controller prints the
// line on standard output (the default), the patch applier through its
// console-and-log printer.
using RemovalReport = own::RemovalReport;
void printRemovalFailure(const std::string& line);
// Removes the folder and everything below it (entries in name order, paths
// of any length), each entry opened relative to its open folder and removed
// through its own handle. A junction or symbolic link, or a file's second
// name, is removed as itself (its target untouched), also in place of the
// folder itself; an entry that opens as something else than itself is left
// as it is and fails the removal; a read-only entry is made writable first.
// A file that cannot be removed is reported as "Failed to clean remove file:
// <path>" and ends the removal with its error.
Error CompletelyDeleteFolder(const std::string& folder, const RemovalReport& report = printRemovalFailure);
// Removes the support-bundle folders ("jovsvr-collect-*") lying directly in
// the open run folder; archives of those names are files and stay, and so
// does the folder of a run in progress (it holds its lock file). Failures
// are ignored.
void collectCleanup(const own::Dir& run);
void collectCleanup(const std::string& runDir);  // the folder trusted as a root

// The lock file of a bundle folder: held, without sharing, by the run that
// fills the folder and by a clean-up that removes it. It goes with the
// handle that holds it, also when its process dies.
inline constexpr const char* kBundleLockName = "collect.lock";
// Claims a bundle of this run's own in the run folder (made when missing):
// the folder `base`, or `base`-2, -3, ... when a folder or an archive
// (".zip") of that name is there already; holds the folder's lock in `lock`.
// `name` is the name claimed.
// `folder` is the claimed folder, held.
Error claimBundleFolder(const own::Dir& run, const std::string& base, std::string& name, UniqueHandle& lock,
                        own::Dir& folder);
Error claimBundleFolder(const std::string& runDir, const std::string& base, std::string& name, UniqueHandle& lock);

} // namespace jov
