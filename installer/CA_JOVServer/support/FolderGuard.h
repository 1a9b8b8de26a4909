// The rules for a folder that an action empties, removes or changes the
// security of, when the folder comes from outside (an installer property, a
// registry record): what the library judges must be what Windows acts on.
// The name rules are pure; the link test asks the file system.
#pragma once
#include "APath.h"
#include "ConvString.h"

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
};

// The name rules of CheckFolderToEmpty, without asking the file system.
FolderRefusal CheckFolderNames(const APath& folder);
// Whether a folder may be emptied and removed: a rooted path below a drive
// or share root, every name plain, no level a link.
FolderRefusal CheckFolderToEmpty(const APath& folder);

// Some element of the text, split at "\" and "/", is "." or "..": the path
// parser resolves them, so the folder acted on would not be the one the
// text seems to name ("C:\A\lib\..\..\V4\" is C:\V4\).
bool HasDotElement(const std::string& text);
// A folder named by outside text (an installer property, a hand-over) that
// an action writes into: fully qualified, no "." or ".." element, a parsed
// path below a drive or share root with plain names. `folder` gets the
// parsed path. The name rules only: whether a level is a link is a question
// for the handles that the action opens.
FolderRefusal CheckFolderText(const char* text, APath& folder);
