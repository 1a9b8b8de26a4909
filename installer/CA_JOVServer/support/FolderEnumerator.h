// Folder-tree enumeration: for every folder that holds matching files, a
// record of the folder and its matching files, in a dictionary keyed by the
// folder's text (parents before their subfolders). The walk uses "\\?\"
// paths, so a tree deeper than MAX_PATH is walked whole and names are taken
// as they are on disk.
#pragma once
#include <windows.h>

#include <list>
#include <map>
#include <string>

#include "APath.h"
#include "ConvString.h"

// One find result.
class FileEnumerationInfo {
public:
    FileEnumerationInfo() = default;
    FileEnumerationInfo(const FileEnumerationInfo&) = default;
    FileEnumerationInfo& operator=(const FileEnumerationInfo&) = default;
    virtual ~FileEnumerationInfo() = default;

    void Assign(const WIN32_FIND_DATAA& record, int depth);
    // The same from a wide record; false, and nothing changed, when the
    // name has no exact form in the ANSI code page (it would name another
    // file, or none).
    bool Assign(const WIN32_FIND_DATAW& record, int depth);

    DWORD attributes = 0;
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
    DWORD sizeHigh = 0;
    DWORD sizeLow = 0;
    CConvString name;
    CConvString shortName;
    int depth = 0;
    int valid = 0;
};

// A folder (its own "." record in the base), its path and its matching files.
class FolderEnumerationInfo : public FileEnumerationInfo {
public:
    FolderEnumerationInfo() = default;
    FolderEnumerationInfo(const FolderEnumerationInfo&) = default;
    FolderEnumerationInfo& operator=(const FolderEnumerationInfo&) = default;
    ~FolderEnumerationInfo() override = default;

    APath folder;
    std::list<FileEnumerationInfo> files;
};

// Byte-wise order of the folder texts: a folder precedes its subfolders.
using FolderDictionary = std::map<std::string, FolderEnumerationInfo>;

class FolderEnumerator {
public:
    FolderEnumerator() = default;
    virtual ~FolderEnumerator() = default;

    // Empties the dictionary and parses the root as a folder: 0 or 87.
    unsigned SetRoot(const char* text);
    // Walks the tree: 0, 2 (root cannot be searched) or 87 (invalid root).
    int Enumerate();
    void GetRootFolder(CConvString& out) const;
    void ClearFolders();

    struct WalkState {
        int result = 0;
        int depth = 0;
        int fileCount = 0;
        APath currentFolder;
    };

    APath rootFolder;
    CConvString filePattern;
    int maxDepth = 0;
    int keepEmptyFolders = 0;
    FolderDictionary folders;
    WalkState walkState;

private:
    // Searches the folder of walkState; adds the names of its subfolders
    // that are to be walked to `subfolders`.
    int WalkFolder(std::list<CConvString>& subfolders);
};
