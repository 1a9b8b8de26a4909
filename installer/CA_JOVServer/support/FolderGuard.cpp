// Folder rules for outside input.
#include "FolderGuard.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "HandleTree.h"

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

namespace {

template <class Text>
bool IsDotElement(const Text& element) {
    return element.size() <= 2 && !element.empty() && element.find_first_not_of('.') == Text::npos;
}

size_t WithoutTrailingSeparators(const std::wstring& text) {
    size_t length = text.size();
    while (length > 0 && (text[length - 1] == L'\\' || text[length - 1] == L'/')) --length;
    return length;
}

bool SameFinalPath(const std::wstring& a, const std::wstring& b) {
    return SameNamesNoCase(a.data(), WithoutTrailingSeparators(a), b.data(), WithoutTrailingSeparators(b));
}

// A folder directly in `parent`.
bool IsDirectlyIn(const std::wstring& folder, const std::wstring& parent) {
    return IsFinalPathBelow(folder, parent, true) && !IsFinalPathBelow(folder, parent, false);
}

void AddFolder(std::vector<std::wstring>& list, const std::wstring& path) {
    if (path.empty()) return;
    list.push_back(path);
    std::wstring final;
    DWORD error = 0;
    if (FinalPathOf(path, final, error) && !SameFinalPath(final, path)) list.push_back(final);
}

void AddKnownFolder(std::vector<std::wstring>& list, REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr) AddFolder(list, path);
    CoTaskMemFree(path);
}

// A value of the 64-bit view of the system's own settings: a 32-bit process
// is told the 32-bit Program Files folder by the known folders.
void AddNativeSetting(std::vector<std::wstring>& list, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    wchar_t value[MAX_PATH + 1] = {};
    DWORD type = 0, size = sizeof(value) - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        AddFolder(list, value);
    RegCloseKey(key);
}

}  // namespace

bool HasDotElements(const std::string& text) {
    for (const CConvString& element : SplitPathElements(text))
        if (IsDotElement(element)) return true;
    return false;
}

bool HasDotElements(const std::wstring& text) {
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != L'\\' && text[at] != L'/') continue;
        if (IsDotElement(text.substr(start, at - start))) return true;
        start = at + 1;
    }
    return false;
}

bool IsFinalPathBelow(const std::wstring& path, const std::wstring& folder, bool allowDirect) {
    const size_t length = WithoutTrailingSeparators(folder);
    if (length == 0 || path.size() <= length + 1 || path[length] != L'\\') return false;
    if (!SameNamesNoCase(path.data(), length, folder.data(), length)) return false;
    const std::wstring rest = path.substr(length + 1, WithoutTrailingSeparators(path) - length - 1);
    if (rest.empty() || rest.front() == L'\\') return false;
    return allowDirect || rest.find(L'\\') != std::wstring::npos;
}

bool IsProtectedFolder(const std::wstring& folder, const ProtectedFolders& protectedFolders) {
    for (const std::wstring& tree : protectedFolders.trees)
        if (SameFinalPath(folder, tree) || IsFinalPathBelow(folder, tree, true) || IsFinalPathBelow(tree, folder, true))
            return true;
    for (const std::wstring& one : protectedFolders.folders)
        if (SameFinalPath(folder, one)) return true;
    for (const std::wstring& parent : protectedFolders.parents)
        if (SameFinalPath(folder, parent) || IsDirectlyIn(folder, parent)) return true;
    return false;
}

ProtectedFolders SystemProtectedFolders() {
    ProtectedFolders out;
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH) AddFolder(out.trees, windows);
    const UINT systemLength = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (systemLength > 0 && systemLength < MAX_PATH) AddFolder(out.trees, windows);
    AddKnownFolder(out.trees, FOLDERID_Windows);

    for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_ProgramFilesX64,
                                FOLDERID_ProgramFilesCommon, FOLDERID_ProgramFilesCommonX86,
                                FOLDERID_ProgramFilesCommonX64, FOLDERID_ProgramData, FOLDERID_Profile,
                                FOLDERID_Public})
        AddKnownFolder(out.folders, id);
    for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir", L"CommonFilesDir",
                                L"CommonFilesDir (x86)", L"CommonW6432Dir"})
        AddNativeSetting(out.folders, name);
    AddKnownFolder(out.parents, FOLDERID_UserProfiles);
    return out;
}

namespace {

// The system-folder test of an installation root: by the path as given and
// by the final path of the folder (of `opened` when given, else of the
// path's folder), so that short names, links above it and other drive
// letters are resolved.
FolderRefusal CheckRootIsNoSystemFolder(const std::wstring& longPath, HANDLE opened) {
    const ProtectedFolders protectedFolders = SystemProtectedFolders();
    if (IsProtectedFolder(WithoutLongPathPrefix(longPath), protectedFolders)) return FolderRefusal::System;
    std::wstring final;
    DWORD error = 0;
    const bool named = opened != nullptr ? FinalPathOfHandle(opened, final, error) : FinalPathOf(longPath, final, error);
    if (named && IsProtectedFolder(final, protectedFolders)) return FolderRefusal::System;
    return FolderRefusal::None;
}

}  // namespace

FolderRefusal CheckInstallationRoot(const APath& root) {
    ScopedKernelHandle held;
    return HoldInstallationRoot(root, 0, held);
}

FolderRefusal HoldInstallationRoot(const APath& root, ACCESS_MASK access, ScopedKernelHandle& held) {
    held.reset();
    const FolderRefusal refusal = CheckFolderNames(root);
    if (refusal != FolderRefusal::None) return refusal;
    // Every level from the drive or share root down to the root's parent is
    // opened relative to the one above it, none through a link: a link
    // anywhere above the root would lead the action to its target's
    // folder while the text still names this one.
    APath parentPath = root;
    parentPath.fileName.clear();
    parentPath.RemoveLastDirectory();
    FolderChain parent;
    DWORD error = 0;
    const EntryOpen above = parent.OpenToList(parentPath, error);
    if (above == EntryOpen::Link) return FolderRefusal::Link;
    if (above == EntryOpen::Changed) return FolderRefusal::Invalid;
    ScopedKernelHandle opened;
    if (above == EntryOpen::Opened) {
        std::wstring name;
        NarrowToWide(name, root.directories.back());
        switch (OpenEntry(parent.Folder(), name, true, access, nullptr, opened, error)) {
        case EntryOpen::Link:
            return FolderRefusal::Link;
        case EntryOpen::Changed:
            return FolderRefusal::Invalid;  // a file, or swapped while it was opened
        default:
            break;
        }
    }
    const FolderRefusal system = CheckRootIsNoSystemFolder(root.GetLongPathW(), opened.get());
    if (system == FolderRefusal::None) held = std::move(opened);
    return system;
}

FolderRefusal CheckFolderText(const char* text, APath& folder) {
    folder.Clear();
    if (!IsFullyQualified(text) || HasDotElements(text) || folder.ParseFolder(text) != 0) return FolderRefusal::Invalid;
    return CheckFolderNames(folder);
}
