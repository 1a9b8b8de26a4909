// APath: a Windows path taken apart into its root (a drive letter or a UNC
// server and share), the directory names below it and an optional file name.
// Used to normalise installer folder properties, to compare folders, to test
// whether one folder lies inside another and to rebuild a path below another
// root. Texts are read character by character in the ANSI code page of the
// process, so that the trail byte of a double-byte character (0x5C "\" or
// 0x7C "|" in code page 932) is never taken for a separator or a forbidden
// character.
#pragma once
#include "ConvString.h"

#include <deque>
#include <string>
#include <vector>

class APath {
public:
    APath() = default;
    // Parses the text; a text that does not parse leaves the path empty.
    APath(const char* text, bool hasFileName);
    APath(const APath&) = default;
    APath& operator=(const APath&) = default;
    virtual ~APath() = default;

    // Replaces the whole path. 0, or 87 (also set as the thread's last error)
    // for a text without a root or with an element that names no file.
    unsigned Parse(const char* text, bool hasFileName);
    // Parse with every element a directory.
    unsigned ParseFolder(const char* text);
    // Sets the UNC root from a text that begins with two backslashes.
    unsigned ParseUncRoot(const char* text);
    // Sets a drive root when the character is a letter.
    unsigned SetDrive(char letter);

    // "C:", "\\server\share" or "".
    CConvString GetRoot() const;
    // "\a\b\" for directories a and b; "\" without directories.
    CConvString GetFolderText() const;
    // Root and folder text: always ends with a backslash.
    CConvString GetFolder() const;
    // Folder and file name.
    CConvString GetFullPath() const;

    // A relative path (no root) with these directories and file name.
    APath GetRelativePath() const;
    // The same without the file name.
    APath GetRelativeFolder() const;

    // Cuts the first occurrence of a folder piece out of this path (case
    // ignored). The thread's last error tells the outcome: 87 when the piece
    // does not occur, or when nothing is left below it.
    APath& RemoveSubPath(const char* piece);
    // Drops the root; the path becomes relative.
    unsigned MakeRelative();
    // Empties everything but the relative flag.
    void Clear();
    unsigned SetFileName(const char* name);
    bool RemoveLastDirectory();
    bool IsValid() const;
    // Appends the directories of a backslash-separated text as they are
    // ("." skipped, ".." going one level up). 87 for an empty text.
    unsigned AppendDirectories(const char* text);

    // Equal roots, folders and file names, case ignored.
    bool operator==(const APath& other) const;
    // Whether `other` is this folder or lies below it: the same root, and
    // this path's directories are the first ones of `other` (case ignored).
    // File names are not looked at.
    bool ContainsFolder(const APath& other) const;

    // The full path for the wide file functions: "\\?\C:\a\b\name" or
    // "\\?\UNC\server\share\a\name"; a folder without its closing
    // backslash, a root with it. Such a path has no length limit and
    // its names are taken as they are (trailing dots and blanks stay). A
    // path without a valid root gives its full path as it is.
    std::wstring GetLongPathW() const;

    char drive = 0;
    CConvString server;
    CConvString share;
    bool isUnc = false;
    bool isRelative = false;
    std::deque<CConvString> directories;
    CConvString fileName;

private:
    bool SameRoot(const APath& other) const;
};

// The elements of a path text split at "\" and "/", empty ones included.
std::vector<CConvString> SplitPathElements(const std::string& text);
