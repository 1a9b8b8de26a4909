// Folder-tree enumeration with FindFirstFileA / FindNextFileA.
#include "FolderEnumerator.h"

#include <cstring>

#include "ScopedResource.h"

namespace {

bool IsDot(const char* name) { return std::strcmp(name, ".") == 0; }
bool IsDotDot(const char* name) { return std::strcmp(name, "..") == 0; }

// Closes a find handle on every way out.
using FindHandle = ScopedResource<HANDLE, FindClose>;

}  // namespace

// valid marks a record filled from a real entry, which lets WalkFolder tell whether a folder's own
// record was found.
void FileEnumerationInfo::Assign(const WIN32_FIND_DATAA& record, int depth_) {
    attributes = record.dwFileAttributes;
    creationTime = record.ftCreationTime;
    lastAccessTime = record.ftLastAccessTime;
    lastWriteTime = record.ftLastWriteTime;
    sizeHigh = record.nFileSizeHigh;
    sizeLow = record.nFileSizeLow;
    name = record.cFileName;
    shortName = record.cAlternateFileName;
    depth = depth_;
    valid = 1;
}

// Earlier results are dropped; the return is Parse's code.
unsigned FolderEnumerator::SetRoot(const char* text) {
    folders.clear();
    return rootFolder.Parse(text, false);
}

void FolderEnumerator::GetRootFolder(CConvString& out) const { out = rootFolder.GetFolder(); }

void FolderEnumerator::ClearFolders() { folders.clear(); }

// folders is not cleared here, so a second run adds to what the first one stored.
int FolderEnumerator::Enumerate() {
    walkState.result = 0;
    walkState.fileCount = 0;
    walkState.depth = 1;
    walkState.currentFolder = rootFolder;
    if (!walkState.currentFolder.IsValid()) {
        walkState.result = ERROR_INVALID_PARAMETER;
        return walkState.result;
    }
    walkState.result = WalkFolder();
    return walkState.result;
}

int FolderEnumerator::WalkFolder() {
    // maxDepth 0 means no limit; with maxDepth 2 the root (depth 1) is entered but its subfolders
    // (depth 2) are not.
    const bool mayDescend = maxDepth == 0 || walkState.depth < maxDepth;
    FolderEnumerationInfo record;
    int result = ERROR_FILE_NOT_FOUND;
    const CConvString folderText = walkState.currentFolder.GetRoot() + walkState.currentFolder.GetFolderText();

    // Pass 0 lists everything with "*" to find subfolders and walk them; pass 1 lists the files
    // that match the pattern. At the depth limit only pass 1 runs.
    for (int pass = mayDescend ? 0 : 1; pass < 2; ++pass) {
        CConvString search = folderText;
        if (pass == 0) {
            search += "*";
        } else {
            search += filePattern.empty() ? CConvString("*") : filePattern;
        }
        WIN32_FIND_DATAA data{};
        FindHandle find(FindFirstFileA(search.c_str(), &data));
        // A failed search skips its pass; ERROR_FILE_NOT_FOUND is returned only when every pass
        // run failed.
        if (!find) continue;
        result = 0;
        do {
            // The "." entry carries the folder's own attributes; continue in a do-while still
            // reaches FindNextFileA.
            if (IsDot(data.cFileName)) {
                record.Assign(data, walkState.depth);
                record.folder = walkState.currentFolder;
                continue;
            }
            if (IsDotDot(data.cFileName)) continue;
            const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (pass == 0) {
                // Links to folders (junctions, symbolic links) are not entered.
                if (!isDirectory || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
                // currentFolder and depth are shared walk state, so both are put back after the
                // recursive call; its return value is not used.
                walkState.currentFolder.AppendDirectories(data.cFileName);
                ++walkState.depth;
                WalkFolder();
                --walkState.depth;
                walkState.currentFolder.RemoveLastDirectory();
                continue;
            }
            // A folder whose name matches the pattern is not counted as a file.
            if (isDirectory) continue;
            FileEnumerationInfo file;
            file.Assign(data, walkState.depth);
            if (!filePattern.empty() && !mayDescend && !record.valid) {
                // The folder's own record, which the pattern search does not give.
                WIN32_FIND_DATAA own{};
                FindHandle self(FindFirstFileA((folderText + "?").c_str(), &own));
                if (self) {
                    do {
                        if (IsDot(own.cFileName)) {
                            record.Assign(own, walkState.depth);
                            record.folder = walkState.currentFolder;
                            break;
                        }
                    } while (FindNextFileA(self.get(), &own));
                }
            }
            record.files.push_back(file);
            ++walkState.fileCount;
        } while (FindNextFileA(find.get(), &data));
    }

    // A folder is stored under its folder text only if it holds files or keepEmptyFolders is set;
    // subfolders are stored before their parent, as the walk finishes them first.
    if (!record.files.empty() || keepEmptyFolders) {
        const CConvString key = walkState.currentFolder.GetFolder();
        // A folder without its own record (a drive root) still names its path.
        if (!record.valid) record.folder = walkState.currentFolder;
        folders.emplace(key, record);
    }
    return result;
}
