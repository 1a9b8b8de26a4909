// A staging folder that an immediate pass makes of its own below a temporary
// folder, and that its deferred pass finds again as that very folder, taking
// from it only what the immediate pass placed there. Whoever else can write
// the temporary folder may have put a link, a folder or files under the
// staging name, or add entries to the staging folder between the passes.
#pragma once
#include <windows.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "APath.h"
#include "ConvString.h"
#include "FolderEnumerator.h"
#include "HandleTree.h"

// Makes a new folder "<temp><name>", or "<temp><name>-2", "-3"... while the
// name is taken (by anything: nothing that stands there is used), relative
// to the temporary folder opened from its drive root without following a
// link (its missing levels made). Gives the folder's text (folder form) and its identity (for
// OpenStagingFolder). Refused (Link, Changed, Missing or Failed with the
// error) when the temporary folder is or passes through a link, or no folder
// could be made.
EntryOpen MakeStagingFolder(const CConvString& tempFolder, const CConvString& name, CConvString& folder,
                            CConvString& identity, DWORD& error);

// Opens the handed-over staging folder from its drive root without
// following a link and checks that it is the folder that was made: Opened,
// Link, Changed (another folder stands there now), Missing or Failed.
EntryOpen OpenStagingFolder(const CConvString& folder, const CConvString& identity, FolderChain& chain,
                            DWORD& error);

// What was staged, as paths relative to the staging folder (a folder ending
// in a backslash), in one hand-over text and back. Items are separated by
// "*", which no file name holds and no double-byte character has as a
// trail byte.
CConvString JoinStagedList(const std::vector<CConvString>& items);
std::unordered_set<std::string> SplitStagedList(const CConvString& text);

// Called by a deferred pass once it holds the staging folder and has checked
// it, before anything in it is listed: whoever can write the temporary
// folder may rename it away and put another in its place at that moment
// (tests do it there).
using StagingHeldHook = void (*)();

// The records of what was staged, read through the held staging folder
// `staging` (a chain that holds the whole of it, as OpenStagingFolder gives
// it) and never by its path: the folder's own record and one for each
// staged folder, each opened below the held folder from a second handle of
// it (FolderChain::OpenBelow: no level a link, each the very folder its
// parent lists) and listed through its own handle, with the staged files
// that the listing shows as plain files (their attributes, times and sizes
// as listed). What the list does not hold (what someone else put there) is
// left out, and so is a staged folder that is missing, a link, changed or
// outside the held folder, and a staged file that is not listed or is no
// plain file. Keyed as FolderEnumerator keys its records; `out`'s root is
// the staging folder.
void EnumerateStaged(const FolderChain& staging, const std::unordered_set<std::string>& staged,
                     FolderEnumerator& out);
