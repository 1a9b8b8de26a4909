// The installation's own files, and every file operation below the
// installation root that the console programs make. Each folder from the
// root down is opened relative to the one above it and must be that folder,
// not a link; a file must be itself, not a link, not reached through one, and
// not a second name (hard link) of another file. The root is the one entry
// named by its path; everything below it is reached through a held folder:
// opened, made, listed, copied, removed, renamed and given its attributes
// relative to that handle.
//
// Folders are walked with access that takes part in no sharing check
// (attributes and synchronize), so a reader that holds any folder of the
// installation without sharing keeps no walk out; listing access is asked
// for only where a folder is listed.
#pragma once
#include "error.h"
#include "handle.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jov {

// Every sharing mode: the opens of the walks below must not keep others out.
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a folder on the way is opened with: no sharing check meets it, and a
// relative open needs no access to the folder it starts from.
inline constexpr ACCESS_MASK kWalkAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// What listing a folder needs (asked for only where one is listed).
inline constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// What a creation meets where the name is taken (STATUS_OBJECT_NAME_COLLISION).
inline constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
// What removing an entry as itself needs.
inline constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
// NtCreateFile of `leaf` (one name, no separator) relative to the open
// folder `folder`: what a folder handle holds is reached through it, whatever
// became of the folder's path. `out` is the new handle on success. `sd`,
// when given, is the security of an entry that the call makes.
NTSTATUS createRelative(HANDLE folder, const std::wstring& leaf, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, HANDLE& out, PSECURITY_DESCRIPTOR sd = nullptr);

// Where an open file or folder is: its volume and its path there, as one
// text to compare (letter case aside); "" when the system cannot tell.
std::wstring entryPlace(HANDLE h);
// What an open handle reached, for the rule that no link is followed.
enum class Reached {
    Itself,        // the entry named, a plain file or folder
    ReparsePoint,  // a symbolic link or junction, opened as itself
    HardLinked,    // a file with more than one name
    ThroughLink,   // something else than the entry named: a link was followed on the way
};
// `folderPlace`: the entryPlace of the folder that holds the entry; `leaf`:
// the entry's name there. A leaf that may be a short name is not compared,
// only the folder. Wine shows a Unix link to a file as a plain file and
// opens the target even when asked for the link itself: only the place
// reached tells it. With `reachedPlace`, the entryPlace of `h` that was
// compared is given back ("" when none was read), so that a caller that
// keeps it reads it once.
Reached reachedEntry(HANDLE h, const std::wstring& folderPlace, std::wstring_view leaf, bool leafMayBeShort = false,
                     std::wstring* reachedPlace = nullptr);
const char* reachedText(Reached r);  // "a link", ...: why an entry is refused
// Clears the read-only attribute of the entry open as `h` (which needs
// FILE_READ_ATTRIBUTES and FILE_WRITE_ATTRIBUTES).
bool clearReadOnly(HANDLE h);
// Sets or clears it, the same way.
bool setReadOnlyOpened(HANDLE h, bool readOnly);
// Removes the entry open as `h`, never what a link leads to. A read-only
// entry is removed without its attribute changing where the system can do
// so; elsewhere the attribute is cleared for the removal and set again (a
// second name's file keeps it). `h` needs DELETE and FILE_WRITE_ATTRIBUTES.
bool removeOpened(HANDLE h);

// One entry of a folder listing.
struct FolderEntry {
    std::string name;
    DWORD attributes = 0;
    DWORD reparseTag = 0;  // a reparse point's tag as the listing gives it (0 otherwise)
    bool isDir() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool isReparsePoint() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    // A folder that is no link or junction: one that a walk descends into.
    bool isRealFolder() const { return isDir() && !isReparsePoint(); }
};
// The entries of the folder open as `h` ("." and ".." left out), listed
// through a listing handle of its own opened relative to it: sorted by name
// (byte order of their UTF-8 text), or in the order the file system gives
// them. `folder` names it in errors ("open", "readdir").
Error listOpened(HANDLE h, const std::string& folder, std::vector<FolderEntry>& entries, bool sorted = true);
// The final path of an open file or folder ("\\\\?\\" taken off, a UNC
// path as "\\\\server\\..."); "" when it cannot be had.
std::string finalPathOf(HANDLE h);
// Whether the system's error means that another process holds the entry so
// that the operation cannot proceed.
bool inUse(unsigned long code);

} // namespace jov

namespace jov::own {

// How a file of the installation is used.
enum class Use {
    Read,       // an existing file, read (or removed); nothing is made
    Append,     // a log appended to: made when missing
    Record,     // a file that holds state, appended to: made when missing, a link refused
    Rewrite,    // a log written anew at each use: made when missing, else emptied
    CreateNew,  // made only when nothing stands at its name
    Lock,       // a lock file: made when missing, held as the caller's sharing says
};

enum class Outcome {
    Opened,    // `handle` is the file itself
    Missing,   // nothing stands at the name (or a folder on the way is missing)
    Present,   // CreateNew: something stands at the name already
    Link,      // the file, or a folder between it and the root, is a link or a second name
    NotAFile,  // a folder stands at the file's name
    Failed,    // any other failure (a sharing violation among them): `err`
};

// The error code of a Link refusal (the system's "name cannot be resolved").
inline constexpr unsigned long kLinkRefused = ERROR_CANT_RESOLVE_FILENAME;

struct File {
    UniqueHandle handle;
    Outcome outcome = Outcome::Failed;
    std::string path;     // the file's full path
    Error err;            // why it is not opened, naming the file or the folder refused
    bool made = false;    // the file was made by this open
    bool replaced = false;  // a link or second name stood at a log's name: removed as itself, the file made anew
    std::string linkWhy;    // Link: what it is ("a file with more than one hard link", ...)
    explicit operator bool() const { return outcome == Outcome::Opened; }
    bool isLink() const { return outcome == Outcome::Link; }
    HANDLE get() const { return handle.get(); }
};

// Opens <root>\<relative> as itself with `access` and `share` (the handle
// also carries FILE_READ_ATTRIBUTES and SYNCHRONIZE). What a link at the
// name gets depends on the use: a log (Append, Rewrite) or a lock has a
// link or second name removed as itself, never what it leads to, and is
// made anew; a file that is read, holds state or is made new is refused as
// Link (code kLinkRefused). A link that
// can only be opened as its target (as Wine opens a Unix link to a file), a
// link that leads nowhere, and a folder link on the way are refused for
// every use. Nothing outside the root is opened for writing, made or
// removed. The root itself is trusted as given.
File open(const std::string& root, std::string_view relative, Use use, ACCESS_MASK access, ULONG share);

// Whether a new file could be made at the name as itself: Missing when
// nothing stands there, Present when a file does, Link when a link (also
// one that leads nowhere, which Wine neither opens nor lists) or a linked
// folder on the way stands in the way. A probe file made for it is removed
// at once.
Outcome probeName(const std::string& root, std::string_view relative, Error& why);

// Removes the file as itself; a file that is missing counts as removed, a
// link is refused (nothing is removed).
Error remove(const std::string& root, std::string_view relative);

// An open folder of the installation: its handle (walk access), where it
// is (entryPlace, what entries opened in it are checked against) and its
// path (for messages only; nothing is opened by it).
struct Dir {
    UniqueHandle handle;
    std::wstring place;
    std::string path;
    HANDLE get() const { return handle.get(); }
    explicit operator bool() const { return handle.valid(); }
};

// Opens the root by its path (trusted as given): the one entry that the
// programs name by path. A missing root is Missing.
Outcome openRoot(const std::string& root, Dir& out, Error& err);
// Opens the folder `leaf` of `parent` as itself; with `make`, one that is
// missing is made. Missing, Link (also for a link that leads nowhere),
// NotAFile (a file stands there) or Failed, with `err`. `leafMayBeShort`:
// the name may be a short (8.3) name, whose long name is not compared.
Outcome openSub(const Dir& parent, const std::string& leaf, Dir& out, Error& err, bool make = false,
                bool leafMayBeShort = false);
// The folders of `relative` ("a\\b", "" for `from` itself) from `from`
// down, each as itself, made when missing with `make`.
Outcome openDir(const Dir& from, std::string_view relative, Dir& out, Error& err, bool make = false);
// The same from the root.
Outcome openDir(const std::string& root, std::string_view relative, Dir& out, Error& err, bool make = false);
// Whether a file can be made in the open folder: a temporary
// ".testfile-*" file is made in it and goes again as it closes.
bool writable(const Dir& d);
// A second handle of an open folder, for a walk that keeps its own.
Outcome reopen(const Dir& d, Dir& out, Error& err);
// The entries of an open folder (listOpened).
Error list(const Dir& d, std::vector<FolderEntry>& entries, bool sorted = true);

// Opens the file `leaf` of an open folder as itself, for `use` (as open).
File openIn(const Dir& d, const std::string& leaf, Use use, ACCESS_MASK access, ULONG share);
// Opens whatever stands at `leaf` (file or folder) as itself for `access`,
// every sharing: Link when it is a link, a second name or reached through
// one. For the walks of copies and removals.
File openEntry(const Dir& d, const std::string& leaf, ACCESS_MASK access, bool leafMayBeShort = false);
// Makes the file `leaf` in an open folder, for writing (plus `extra`
// access), shared with none: a new file, or the plain file of an earlier run
// that stands there, made writable and emptied. A link or a second name at
// the name is removed as itself, never followed, and the file made anew;
// one that opens only as what it leads to is refused (Link).
File make(const Dir& d, const std::string& leaf, ACCESS_MASK extra = 0, bool leafMayBeShort = false);
// Removes the entry `leaf` (a file, or a link or second name as itself);
// one that is missing counts as removed; one reached only through a link is
// refused.
Error removeIn(const Dir& d, const std::string& leaf);
// Sets or clears read-only on the entry `leaf`, opened as itself.
Error setReadOnlyIn(const Dir& d, const std::string& leaf, bool readOnly, bool leafMayBeShort = false);
// Renames the entry `leaf` of `from` to `newLeaf` in `to`, relative to the
// handles; an entry at the new name is replaced only with `replace`.
Error renameIn(const Dir& from, const std::string& leaf, const Dir& to, const std::string& newLeaf, bool replace);

// Where a removal reports an entry it cannot remove ("Failed to clean remove
// file: <path>").
using RemovalReport = std::function<void(const std::string& line)>;
// Removes the folder `leaf` of `parent` and everything below it (entries in
// name order), each entry opened relative to its open folder and removed
// through its own handle. A link or a file's second name is removed as
// itself (its target untouched), also in place of the folder itself; an
// entry that opens as something else than itself is left as it is and fails
// the removal; a read-only entry is made writable first. A file that cannot
// be removed is reported and ends the removal with its error. Everything
// but the entry named `keep` goes, and the folder itself only when `keep`
// is empty. A missing folder is an error ("open").
Error removeTree(const Dir& parent, const std::string& leaf, const RemovalReport& report, std::string_view keep = {});
// The same for a folder given by its path, which is then trusted as a root.
Error removeTreeAt(const std::string& folder, const RemovalReport& report);
// What the open folder `d` holds, but the entry named `keep`, removed as
// removeTree removes it; the folder itself stays.
Error removeContents(const Dir& d, const RemovalReport& report, std::string_view keep = {});
// Removes the open folder `d` itself (an empty one), through a handle of
// its own opened relative to it: never what stands at its name by then.
Error removeItself(const Dir& d);

// Copies the tree of the open folder `from` into the open folder `to`.
// Sources are opened as themselves: a link or a second name among them is
// skipped, with a line through `skipped` that says so, and nothing it leads
// to is read. Destinations are made as themselves (make, openSub). A file
// keeps its read-only attribute; a folder keeps it with `folderModes`.
using CopyReport = std::function<void(const std::string& line)>;
Error copyTree(const Dir& from, const Dir& to, const CopyReport& skipped, bool folderModes = true);
// One file of the tree copy: `leaf` of `from` into `to` (made as itself), a
// link or second name skipped as there; `wasReadOnly` gets the source's
// read-only attribute.
Error copyFileIn(const Dir& from, const std::string& leaf, const Dir& to, const CopyReport& skipped,
                 bool* wasReadOnly = nullptr);
// The bytes of an open source written to an open destination (neither is closed).
Error copyContent(HANDLE source, const std::string& sourceName, HANDLE destination, const std::string& destinationName);

// Reads an open file from its start, at most `limit` bytes; `whole` is false
// when it holds more.
Error readAll(HANDLE h, const std::string& name, size_t limit, std::string& content, bool& whole);

// Opens the file as itself for reading (Use::Read) and reads it whole: a
// file of more than `limit` bytes is a failure ("larger than ...").
File readFile(const std::string& root, std::string_view relative, std::string& content,
              size_t limit = 64 * 1024 * 1024);

// The refusal's text: "<path> is a link (<why>); it is not followed".
std::string linkText(const std::string& path, std::string_view why);

} // namespace jov::own
