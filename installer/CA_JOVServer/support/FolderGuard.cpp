// Folder rules for outside input.
#include "FolderGuard.h"

#include <windows.h>

bool EndsInDotOrBlank(const CConvString& name) {
    // Neither byte is a trail byte of a double-byte code page, so the last
    // byte of a name tells it in every code page.
    return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

bool HasNameEndingInDotOrBlank(const APath& path) {
    for (const CConvString& directory : path.directories)
        if (EndsInDotOrBlank(directory)) return true;
    return EndsInDotOrBlank(path.fileName);
}

bool IsDeviceNamespace(const APath& path) { return path.isUnc && (path.server == "?" || path.server == "."); }

bool IsFullyQualified(const char* text) {
    if (text == nullptr) return false;
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (separator(text[0])) return separator(text[1]);
    const bool letter = (text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z');
    return letter && text[1] == ':' && separator(text[2]);
}

bool HasLinkBelowRoot(const APath& path) {
    // Asked with "\\?\" paths, as the folder walk goes: a level deeper than
    // MAX_PATH is asked too.
    APath level = path;
    level.directories.clear();
    level.fileName.clear();
    for (const CConvString& directory : path.directories) {
        level.directories.push_back(directory);
        const DWORD attributes = GetFileAttributesW(level.GetLongPathW().c_str());
        // A level that is not there has nothing below it either.
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    }
    return false;
}

FolderRefusal CheckFolderNames(const APath& folder) {
    if (folder.isRelative || !folder.IsValid()) return FolderRefusal::Invalid;
    if (folder.directories.empty() || IsDeviceNamespace(folder)) return FolderRefusal::Root;
    if (HasNameEndingInDotOrBlank(folder)) return FolderRefusal::NotPlain;
    return FolderRefusal::None;
}

FolderRefusal CheckFolderToEmpty(const APath& folder) {
    const FolderRefusal refusal = CheckFolderNames(folder);
    if (refusal != FolderRefusal::None) return refusal;
    return HasLinkBelowRoot(folder) ? FolderRefusal::Link : FolderRefusal::None;
}

bool HasDotElement(const std::string& text) {
    for (const CConvString& element : SplitPathElements(text))
        if (element == "." || element == "..") return true;
    return false;
}

FolderRefusal CheckFolderText(const char* text, APath& folder) {
    folder.Clear();
    if (!IsFullyQualified(text) || HasDotElement(text) || folder.ParseFolder(text) != 0) return FolderRefusal::Invalid;
    return CheckFolderNames(folder);
}
