// The installation's own files: every file that the console programs open
// by a fixed name below the installation root (the PID file, the start
// lock, the logs, the patch history and base, the settings and texts they
// read) is opened as itself. Each folder from the root down is opened
// relative to the one above it and must be that folder, not a link; the file
// must be itself, not a link, not reached through one, and not a second
// name (hard link) of another file. The handle walks of the tree removal,
// the extraction and the support bundle stand on the same tests, also here.
#pragma once
#include "error.h"
#include "handle.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace jov {

// Every sharing mode: the opens of the walks below must not keep others out.
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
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
// Removes the entry open as `h`, never what a link leads to; a read-only
// entry is made writable first. `h` needs DELETE and FILE_WRITE_ATTRIBUTES.
bool removeOpened(HANDLE h);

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
    explicit operator bool() const { return outcome == Outcome::Opened; }
    bool isLink() const { return outcome == Outcome::Link; }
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
