// Staging folders made fresh and found again through handles.
#include "StagingFolder.h"

#include <map>

namespace {

constexpr int kStagingNames = 50;
constexpr char kSeparator = '*';

}  // namespace

EntryOpen MakeStagingFolder(const CConvString& tempFolder, const CConvString& name, CConvString& folder,
                            CConvString& identity, DWORD& error) {
    folder.clear();
    identity.clear();
    error = 0;
    APath temp;
    if (temp.ParseFolder(tempFolder.c_str()) != 0 || !temp.IsValid() || temp.isRelative) {
        error = ERROR_INVALID_NAME;
        return EntryOpen::Failed;
    }
    // A temporary folder that is not there yet is made, as the copy into
    // it would make it.
    FolderChain chain;
    const EntryOpen opened = chain.OpenCreating(temp, error);
    if (opened != EntryOpen::Opened) return opened;
    for (int i = 1; i <= kStagingNames; ++i) {
        CConvString level(name);
        if (i > 1) level.AppendFormat("-%d", i);
        std::wstring wide;
        NarrowToWide(wide, level);
        ScopedKernelHandle made;
        const EntryCreate outcome = CreateEntry(chain.Folder(), wide, true,
                                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | DELETE | FILE_WRITE_ATTRIBUTES |
                                                    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                                                0, made, error);
        if (outcome == EntryCreate::Exists) continue;
        if (outcome == EntryCreate::Failed) return EntryOpen::Failed;
        identity = HandleIdentity(made.get());
        APath staging = temp;
        staging.directories.push_back(level);
        folder = staging.GetFolder();
        return EntryOpen::Opened;
    }
    error = ERROR_ALREADY_EXISTS;
    return EntryOpen::Failed;
}

EntryOpen OpenStagingFolder(const CConvString& folder, const CConvString& identity, FolderChain& chain,
                            DWORD& error) {
    error = 0;
    APath staging;
    if (identity.empty() || staging.ParseFolder(folder.c_str()) != 0 || !staging.IsValid() ||
        staging.directories.empty()) {
        error = ERROR_INVALID_NAME;
        return EntryOpen::Failed;
    }
    const EntryOpen opened = chain.Open(staging, error);
    if (opened != EntryOpen::Opened) return opened;
    if (HandleIdentity(chain.Folder()) != identity) return EntryOpen::Changed;
    return EntryOpen::Opened;
}

CConvString JoinStagedList(const std::vector<CConvString>& items) {
    CConvString text(std::string(1, kSeparator));
    for (const CConvString& item : items) {
        text += item;
        text += kSeparator;
    }
    return text;
}

std::unordered_set<std::string> SplitStagedList(const CConvString& text) {
    std::unordered_set<std::string> items;
    std::string item;
    for (char c : text) {
        if (c != kSeparator) {
            item.push_back(c);
            continue;
        }
        if (!item.empty()) items.insert(item);
        item.clear();
    }
    return items;
}

void EnumerateStaged(const FolderChain& staging, const std::unordered_set<std::string>& staged,
                     FolderEnumerator& out) {
    out.ClearFolders();
    out.rootFolder = staging.path;
    if (staging.levels.empty()) return;
    const CConvString root = staging.path.GetFolder();
    // The staged folders by their text (the staging folder's own among
    // them) and the names of the files staged in each. The path parser
    // splits the items, so that a trail byte 0x5C is taken for no separator:
    // an item with no file name is a folder.
    std::map<std::string, std::unordered_set<std::string>> wanted;
    wanted[root];
    std::vector<APath> files;
    for (const std::string& item : staged) {
        APath path((root + item).c_str(), true);
        if (path.fileName.empty())
            wanted[path.GetFolder()];
        else
            files.push_back(std::move(path));
    }
    for (const APath& file : files) {
        const auto at = wanted.find(file.GetFolder());
        if (at != wanted.end()) at->second.insert(file.fileName);
    }
    const size_t rootLevels = staging.path.directories.size();
    for (const auto& [text, names] : wanted) {
        // Each folder reached from the held folder's handle, never a link,
        // each level the very folder its parent lists; one that lies
        // outside the held folder is refused.
        const APath folder(text.c_str(), false);
        FolderChain below;
        DWORD error = 0;
        if (below.OpenBelow(staging, folder, error) != EntryOpen::Opened) continue;
        std::vector<FolderEntry> entries;
        if (!ListFolder(below.Folder(), entries, error)) continue;
        FolderEnumerationInfo record;
        record.folder = folder;
        record.attributes = FILE_ATTRIBUTE_DIRECTORY;
        record.depth = static_cast<int>(folder.directories.size() - rootLevels) + 1;
        record.valid = 1;
        for (const FolderEntry& entry : entries) {
            if ((entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
            std::string name;
            if (!ExactNarrow(entry.name, name) || names.count(name) == 0) continue;
            FileEnumerationInfo file;
            file.name = name;
            file.attributes = entry.attributes;
            file.creationTime = entry.creationTime;
            file.lastAccessTime = entry.lastAccessTime;
            file.lastWriteTime = entry.lastWriteTime;
            file.sizeHigh = static_cast<DWORD>(entry.size >> 32);
            file.sizeLow = static_cast<DWORD>(entry.size);
            file.depth = record.depth;
            file.valid = 1;
            record.files.push_back(std::move(file));
        }
        out.folders.emplace(folder.GetFolder(), std::move(record));
    }
}
