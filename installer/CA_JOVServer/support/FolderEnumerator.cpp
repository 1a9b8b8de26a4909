// Folder-tree enumeration with FindFirstFileW / FindNextFileW on "\\?\" paths.
#include "FolderEnumerator.h"

#include <cwchar>
#include <utility>
#include <vector>

#include "ScopedResource.h"

namespace {

bool IsDot(const wchar_t* name) { return std::wcscmp(name, L".") == 0; }
bool IsDotDot(const wchar_t* name) { return std::wcscmp(name, L"..") == 0; }

// Closes a find handle on every way out.
using FindHandle = ScopedResource<HANDLE, FindClose>;

// The search text: the folder followed by a name pattern.
std::wstring SearchPath(const APath& folder, const char* pattern) {
    APath search = folder;
    search.fileName = pattern;
    return search.GetLongPathW();
}

}  // namespace

namespace {

// The fields that the narrow and the wide find records share.
template <class Record>
void AssignCommon(FileEnumerationInfo& info, const Record& record, int depth) {
    info.attributes = record.dwFileAttributes;
    info.creationTime = record.ftCreationTime;
    info.lastAccessTime = record.ftLastAccessTime;
    info.lastWriteTime = record.ftLastWriteTime;
    info.sizeHigh = record.nFileSizeHigh;
    info.sizeLow = record.nFileSizeLow;
    info.depth = depth;
    info.valid = 1;
}

}  // namespace

void FileEnumerationInfo::Assign(const WIN32_FIND_DATAA& record, int depth_) {
    AssignCommon(*this, record, depth_);
    name = record.cFileName;
    shortName = record.cAlternateFileName;
}

bool FileEnumerationInfo::Assign(const WIN32_FIND_DATAW& record, int depth_) {
    CConvString ansiName;
    if (!ExactNarrow(record.cFileName, ansiName)) return false;
    CConvString ansiShortName;
    if (!ExactNarrow(record.cAlternateFileName, ansiShortName)) ansiShortName.clear();
    AssignCommon(*this, record, depth_);
    name = std::move(ansiName);
    shortName = std::move(ansiShortName);
    return true;
}

unsigned FolderEnumerator::SetRoot(const char* text) {
    folders.clear();
    return rootFolder.Parse(text, false);
}

void FolderEnumerator::GetRootFolder(CConvString& out) const { out = rootFolder.GetFolder(); }

void FolderEnumerator::ClearFolders() { folders.clear(); }

int FolderEnumerator::Enumerate() {
    walkState.result = 0;
    walkState.fileCount = 0;
    walkState.depth = 1;
    walkState.currentFolder = rootFolder;
    if (!walkState.currentFolder.IsValid()) {
        walkState.result = ERROR_INVALID_PARAMETER;
        return walkState.result;
    }
    // Folder by folder from a list of folders still to walk rather than
    // by recursion: the depth of a tree does not grow the stack. Each
    // folder's subfolders are walked before its later siblings, in the
    // order the search returned them.
    struct Pending {
        APath folder;
        int depth;
    };
    std::vector<Pending> pending;
    pending.push_back({rootFolder, 1});
    bool atRoot = true;
    while (!pending.empty()) {
        Pending next = std::move(pending.back());
        pending.pop_back();
        walkState.currentFolder = std::move(next.folder);
        walkState.depth = next.depth;
        std::list<CConvString> subfolders;
        const int result = WalkFolder(subfolders);
        // The result of a walk into a subfolder is not used.
        if (atRoot) walkState.result = result;
        atRoot = false;
        for (auto name = subfolders.rbegin(); name != subfolders.rend(); ++name) {
            APath child = walkState.currentFolder;
            // A name found on disk is one directory, whatever it holds.
            child.directories.push_back(*name);
            pending.push_back({std::move(child), next.depth + 1});
        }
    }
    walkState.currentFolder = rootFolder;
    walkState.depth = 1;
    return walkState.result;
}

int FolderEnumerator::WalkFolder(std::list<CConvString>& subfolders) {
    const bool mayDescend = maxDepth == 0 || walkState.depth < maxDepth;
    const APath& folder = walkState.currentFolder;
    FolderEnumerationInfo record;
    int result = ERROR_FILE_NOT_FOUND;

    for (int pass = mayDescend ? 0 : 1; pass < 2; ++pass) {
        const char* pattern = (pass == 0 || filePattern.empty()) ? "*" : filePattern.c_str();
        WIN32_FIND_DATAW data{};
        FindHandle find(FindFirstFileW(SearchPath(folder, pattern).c_str(), &data));
        if (!find) continue;
        result = 0;
        do {
            if (IsDot(data.cFileName)) {
                if (record.Assign(data, walkState.depth)) record.folder = folder;
                continue;
            }
            if (IsDotDot(data.cFileName)) continue;
            const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            FileEnumerationInfo file;
            // A name without an exact ANSI form cannot be named again: it
            // is left alone, and so is the folder that holds it.
            if (!file.Assign(data, walkState.depth)) continue;
            if (pass == 0) {
                // Links to folders (junctions, symbolic links) are not entered.
                if (isDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                    subfolders.push_back(file.name);
                continue;
            }
            if (isDirectory) continue;
            if (!filePattern.empty() && !mayDescend && !record.valid) {
                // The folder's own record, which the pattern search does not give.
                WIN32_FIND_DATAW own{};
                FindHandle self(FindFirstFileW(SearchPath(folder, "?").c_str(), &own));
                if (self) {
                    do {
                        if (IsDot(own.cFileName)) {
                            if (record.Assign(own, walkState.depth)) record.folder = folder;
                            break;
                        }
                    } while (FindNextFileW(self.get(), &own));
                }
            }
            record.files.push_back(file);
            ++walkState.fileCount;
        } while (FindNextFileW(find.get(), &data));
    }

    if (!record.files.empty() || keepEmptyFolders) {
        const CConvString key = folder.GetFolder();
        // A folder without its own record (a drive root) still names its path.
        if (!record.valid) record.folder = folder;
        folders.emplace(key, record);
    }
    return result;
}
