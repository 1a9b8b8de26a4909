// Folder trees worked on through open handles rather than by path text: each
// folder is opened relative to its parent's handle without following a link
// (FILE_OPEN_REPARSE_POINT), checked to be what the parent listed (no
// reparse point, the same file identity), listed through its handle and its
// entries deleted through their own handles. Whoever can write inside the
// tree may swap a folder for a link at any moment; what is open stays what
// was checked, and a name that changed under the walk is left alone.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "APath.h"
#include "ConvString.h"
#include "ProgressInfo.h"
#include "ScopedResource.h"

// One entry of a folder listing.
struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
    ULONGLONG fileId = 0;  // 0 when the file system gives none
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
    ULONGLONG size = 0;
};

enum class EntryOpen {
    Opened,
    Missing,  // nothing of that name
    Link,     // a reparse point (a junction, a symbolic link)
    Changed,  // not what the listing showed: another kind, another file
    Failed,   // refused; the error says why
};

// Opens `name` in the open folder `parent` as a folder (`directory`) or a
// file, with `access` (read-attributes and synchronise are added), every
// sharing allowed. `listed` is the parent's listing entry of that name: the
// handle must be the file it lists. When null, the parent is not listed: a
// folder must be named by the file system as that entry of the parent (not
// a link's target), and only where the names do not settle it (a short
// name, a drive letter that stands for the folder) is the parent's entry
// looked up. Access 0 passes through: it takes part in no sharing check. A
// name with a separator, a wildcard or a stream colon, or "." and "..", is
// refused (ERROR_INVALID_NAME).
EntryOpen OpenEntry(HANDLE parent, const std::wstring& name, bool directory, ACCESS_MASK access,
                    const FolderEntry* listed, ScopedKernelHandle& out, DWORD& error);

enum class EntryCreate {
    Created,
    Exists,  // the name is taken (by whatever stands there: nothing was opened)
    Failed,  // refused; the error says why
};

// Creates `name` in the open folder `parent` as a new folder or file, never
// opening what stands there already (the create fails instead), with
// `access` (read-attributes and synchronise are added) and, for a file, the
// `attributes` given. The same names are refused as by OpenEntry.
EntryCreate CreateEntry(HANDLE parent, const std::wstring& name, bool directory, ACCESS_MASK access,
                        DWORD attributes, ScopedKernelHandle& out, DWORD& error);

// Renames what `handle` is open on (opened with DELETE) to `name` in the
// open folder `folder`, replacing an entry of that name only with `replace`
// (the entry itself, never what a link points to). ERROR_ALREADY_EXISTS when
// the name is taken, ERROR_NOT_SAME_DEVICE across volumes.
bool RenameThroughHandle(HANDLE handle, HANDLE folder, const std::wstring& name, bool replace, DWORD& error);

// Copies the data of one open file into another, from the start; the target
// ends where the source does.
bool CopyThroughHandles(HANDLE source, HANDLE target, DWORD& error);

// The identity of what the handle is open on: the volume's serial number and
// the file index, as "<serial>-<index>" in hexadecimal; "" when unknown.
CConvString HandleIdentity(HANDLE handle);

// Every entry of the open folder but "." and "..", in the order the file
// system gives them. A folder held without the right to list is opened
// again, relative to its handle, to be listed now: whoever holds it without
// sharing its reading keeps it from being listed (ERROR_SHARING_VIOLATION).
bool ListFolder(HANDLE folder, std::vector<FolderEntry>& entries, DWORD& error);

// Deletes what the handle is open on, clearing a read-only attribute first;
// a folder must be empty (ERROR_DIR_NOT_EMPTY otherwise). A handle opened
// without DELETE and FILE_WRITE_ATTRIBUTES (a folder passed through) is
// opened again, relative to itself, for the deletion alone: whoever holds
// it without sharing its deletion keeps it (ERROR_SHARING_VIOLATION). The
// entry goes when the last handle closes.
bool DeleteThroughHandle(HANDLE handle, DWORD& error);

// The one way the deferred passes reach a folder: the path's drive or share
// root and every folder below it down to the folder itself, each opened
// relative to the one above it without following a link. Every level is
// only passed through: opened to read its attributes and synchronise, which
// no other open can deny, and checked to be no link (by its own attributes,
// and by the name the file system gives it, where a system opens a link's
// target). Listing and deleting a level are asked for by ListFolder and
// DeleteThroughHandle when they are done.
class FolderChain {
public:
    // Opened, or the outcome of the first level that could not be opened.
    EntryOpen Open(const APath& folder, DWORD& error);
    // The same, creating each missing level below the root relative to the
    // level above it; `created` tells which levels were made here. A level
    // that stands already is opened as Open opens it (a link is refused).
    EntryOpen OpenCreating(const APath& folder, DWORD& error);
    // The same as Open, no level to be deleted (MayDelete false): for
    // holding the folders above one that an action acts on, where a
    // deletion is no part of the work.
    EntryOpen OpenToList(const APath& folder, DWORD& error);
    // The levels of `folder` below the folder that `above` holds open, as
    // Open opens them, starting from a second handle of that folder: what
    // lies above it is not reached again. `folder` must lie in (or be) the
    // folder `above` opened (ERROR_INVALID_NAME otherwise).
    EntryOpen OpenBelow(const FolderChain& above, const APath& folder, DWORD& error);
    HANDLE Folder() const { return levels.empty() ? nullptr : levels.back().get(); }
    // Whether level i (0: the first held) may be deleted: below the drive or
    // share root, in a chain not opened only to list.
    bool MayDelete(size_t i) const { return i < deletable.size() && deletable[i]; }
    // The folder asked for, cut after the first level that is not held: the
    // level that could not be opened (the folder itself once all are).
    APath Reached() const;

    std::vector<ScopedKernelHandle> levels;
    std::vector<bool> deletable;
    std::vector<bool> created;
    // The folder asked for, and how many of its directories the first held
    // level stands for (0: the drive or share root).
    APath path;
    size_t firstDepth = 0;

private:
    // `mayDelete`: whether the levels opened (not created) below the root
    // may be deleted.
    EntryOpen OpenLevels(const APath& folder, bool create, bool mayDelete, DWORD& error);
    EntryOpen OpenFrom(size_t first, bool create, bool mayDelete, DWORD& error);
};

// What a handle walk has to say beyond the per-file reports: a line for the
// installer log.
using WalkNote = std::function<void(const CConvString&)>;

// Deletes everything below `root` through handles, each folder after its
// content, then the root itself and each parent left empty, up to the first
// that still holds something (never a drive or share root). Links inside
// the tree are neither entered nor removed; an entry that changed under the
// walk is left; both are noted. Files are reported to `progress` as the
// folder removal reports them ("<path>." and " (Success)." or " (Failed).").
// A file is deleted only when its handle is the folder's entry itself and
// its only name (else it is noted as a link and left). A file that cannot
// be deleted now is reported as failed and noted: moved aside into the
// temporary folder through its own handle where that handle allows it,
// otherwise left in place; none is scheduled for deletion at the next
// restart. Returns the outcome of opening the root (nothing is done unless
// Opened).
EntryOpen RemoveTreeThroughHandles(const APath& root, ProgressInfo* progress, const WalkNote& note);

// The final path of what the handle is open on, as Windows resolves it: long
// names (never a short 8.3 name), links and junctions followed, and one drive
// letter for every spelling of the volume ("C:\a\b", "\\server\share\a";
// no "\\?\" prefix). False with the error when the system gives none.
bool FinalPathOfHandle(HANDLE handle, std::wstring& out, DWORD& error);
// The path without its "\\?\" or "\\?\UNC\" prefix ("C:\a", "\\server\share\a").
std::wstring WithoutLongPathPrefix(const std::wstring& path);
// The final path of a file or folder by its path: opened for its attributes
// only, every sharing allowed, links followed.
bool FinalPathOf(const std::wstring& path, std::wstring& out, DWORD& error);

// The ANSI text of a name, for reports only: a character without an exact
// ANSI form shows as "?".
CConvString NarrowName(const std::wstring& name);
// The text of a note about an entry that was left: "<path> is a link; left
// in place." or "<path> changed while it was being removed; left in place.".
CConvString LeftInPlaceText(const CConvString& path, EntryOpen outcome);

// Whether `own`, a name that the file system gives an open entry (a final
// path, or a name on the volume), is the folder named `folder` in the same
// form followed by `name`: names compared as the file system compares them,
// and folder names as Wine gives them (it drops the dots that end one).
bool NamesEntryOf(const std::wstring& own, std::wstring folder, const std::wstring& name);
// The name of what the handle is open on, on its volume ("\a\b"), as the
// file system resolved it at the open; "" when it gives none. Unlike the
// final path it has no length limit under Wine, and it takes no volume
// query.
std::wstring NameOnVolume(HANDLE handle);

// Whether the open file `handle` is `name` in the open folder `folder` and
// that name is its only one: the file system names it so (not a target
// reached through a link) and it has no second, hard-linked name.
bool IsSoleNameIn(HANDLE handle, HANDLE folder, const std::wstring& name);

// Deletes the entry `name` of the open folder `folder` through `handle`
// (opened on that entry with DELETE and FILE_WRITE_ATTRIBUTES), only when
// the handle is that entry itself and its only name (IsSoleNameIn). Opened:
// deleted; Link: a file reached through a link, or one with a second name,
// left as it is; Failed with the error of the deletion.
EntryOpen DeleteEntryThroughHandle(HANDLE handle, HANDLE folder, const std::wstring& name, DWORD& error);

// Removes the entry `name` of the open folder `parent` itself: a link (the
// link, never its target) or a file's own name (of several hard-linked
// names the others stay), never a folder. Opened: removed; Missing;
// Changed: a folder, or the handle was not on the entry itself (where a
// system opens a link's target, the link cannot be told from it and is
// left); Failed with the error.
EntryOpen RemoveEntryItself(HANDLE parent, const std::wstring& name, DWORD& error);
