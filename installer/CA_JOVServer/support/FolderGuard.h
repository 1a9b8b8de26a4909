// The rules for a folder that an action empties, removes or changes the
// security of, when the folder comes from outside (an installer property, a
// registry record): what the library judges must be what Windows acts on.
// The name rules are pure; the link test asks the file system.
#pragma once
#include <string>
#include <vector>

#include "APath.h"
#include "ConvString.h"
#include "ScopedResource.h"

// A name that Windows shortens when it opens a path: one that ends in a dot
// or a blank ("...", ".. ", "name."), so that it names another folder than
// the one the path parser saw.
bool EndsInDotOrBlank(const CConvString& name);
// Any directory or the file name of the path is such a name.
bool HasNameEndingInDotOrBlank(const APath& path);
// "\\?\..." and "\\.\...": the device namespace, whose roots the path parser
// takes for a server and share.
bool IsDeviceNamespace(const APath& path);
// The text names its root in full: a drive letter, a colon and a separator,
// or two separators before a server and share. "C:name" (relative to the
// drive's current folder) and "\name" are not.
bool IsFullyQualified(const char* text);
// Some level of the path below its root (its first directory, the first two,
// ... the whole folder) is a reparse point: a junction or a link to a folder.
bool HasLinkBelowRoot(const APath& path);

enum class FolderRefusal {
    None,
    Invalid,   // not a rooted path
    Root,      // a drive or share root, or a device-namespace path
    NotPlain,  // a name that Windows would shorten
    Link,      // a level that is a link
    System,    // a folder of the system (below)
};

// The name rules of CheckFolderToEmpty, without asking the file system.
FolderRefusal CheckFolderNames(const APath& folder);
// Whether a folder may be emptied and removed: a rooted path below a drive
// or share root, every name plain, no level a link.
FolderRefusal CheckFolderToEmpty(const APath& folder);

// "." or ".." among the elements of a path text (split at "\\" and "/", the
// ANSI text character by character). A path that the system reports with
// such an element names no folder plainly, and a root given with one may
// have been a look-alike ("\uFF0E\uFF0E" read as "..") before it became ANSI.
bool HasDotElements(const std::string& text);
bool HasDotElements(const std::wstring& text);

// Whether `path` lies in `folder` (allowDirect) or in a subfolder of it, both
// in the final form that FinalPathOf gives: whole names, case ignored.
bool IsFinalPathBelow(const std::wstring& path, const std::wstring& folder, bool allowDirect);
// The system's folders that no installation root may be, in final form.
struct ProtectedFolders {
    // The folder, every folder below it and every folder that holds it: the
    // Windows folder (a root above it would hold the system's processes).
    std::vector<std::wstring> trees;
    std::vector<std::wstring> folders;  // the folder itself: Program Files, program data, a profile
    std::vector<std::wstring> parents;  // the folder and every folder directly in it: the users folder
};
// Whether the folder (in final form) is one of the protected folders. A drive
// or share root is refused by its name (CheckFolderNames); in final form a
// folder can name a root only through a link, refused as such, or, under
// Wine, when a drive letter stands for the folder itself.
bool IsProtectedFolder(const std::wstring& folder, const ProtectedFolders& protectedFolders);
// The protected folders of this system: the Windows folder, the Program
// Files and common files folders of both views, the program data folder,
// the users folder, the current user's profile and the public profile; each
// by its final path and, where that differs, by the path the system gives.
ProtectedFolders SystemProtectedFolders();

// Whether a folder may be taken for an installation root, whose permissions
// an action replaces or whose processes it ends: the name rules of
// CheckFolderNames, the folder itself not a link, and neither by its text
// nor by its final path (short names, links and other drive letters
// resolved) a folder of the system.
FolderRefusal CheckInstallationRoot(const APath& root);
// The same, holding the folder: it is opened once, as an entry of its
// parent folder, which is reached from the drive or share root level by
// level (FolderChain), never through a link at any level (a link there is
// refused as such, also where the system would open its target), and the
// system-folder test asks that handle's final path.
// With no refusal, `held` is open on the root with `access` (reading its
// attributes and synchronising added), or null when it is not there or
// cannot be opened (then judged by its text alone). What was judged is
// what the caller goes on to act on through the handle.
FolderRefusal HoldInstallationRoot(const APath& root, ACCESS_MASK access, ScopedKernelHandle& held);

// A folder named by outside text (an installer property, a hand-over) that
// an action writes into: fully qualified, no "." or ".." element, a parsed
// path below a drive or share root with plain names. `folder` gets the
// parsed path. The name rules only: whether a level is a link is a question
// for the handles that the action opens.
FolderRefusal CheckFolderText(const char* text, APath& folder);
