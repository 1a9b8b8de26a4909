// Staging folders made fresh and found again through handles.
#include "StagingFolder.h"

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

void KeepOnlyStaged(FolderEnumerator& enumerator, const std::unordered_set<std::string>& staged) {
    CConvString root;
    enumerator.GetRootFolder(root);
    for (auto at = enumerator.folders.begin(); at != enumerator.folders.end();) {
        const std::string& key = at->first;
        if (key.compare(0, root.size(), root) != 0) {
            at = enumerator.folders.erase(at);
            continue;
        }
        const std::string relative = key.substr(root.size());
        if (!relative.empty() && staged.count(relative) == 0) {
            at = enumerator.folders.erase(at);
            continue;
        }
        auto& files = at->second.files;
        for (auto file = files.begin(); file != files.end();) {
            if (staged.count(relative + file->name) == 0)
                file = files.erase(file);
            else
                ++file;
        }
        ++at;
    }
}
