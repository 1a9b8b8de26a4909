// Staging folders made fresh and found again through handles.
#include "StagingFolder.h"

#include <algorithm>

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
    // The items in byte order: those below a folder follow its text. A
    // prefix that ends in a separator appended here ends at a level (the
    // bytes before it are whole names, so no trail byte 0x5C is taken for
    // one).
    std::vector<std::string> items(staged.begin(), staged.end());
    std::sort(items.begin(), items.end());
    auto holdsItems = [&items](const std::string& prefix) {
        const auto at = std::lower_bound(items.begin(), items.end(), prefix);
        return at != items.end() && at->compare(0, prefix.size(), prefix) == 0;
    };
    struct Level {
        ScopedKernelHandle handle;  // null: the staging folder itself
        APath folder;
        std::string relative;       // "" or names each ending in a separator
    };
    std::vector<Level> pending;
    pending.push_back(Level{ScopedKernelHandle(), staging.path, std::string()});
    const size_t rootLevels = staging.path.directories.size();
    while (!pending.empty()) {
        Level level = std::move(pending.back());
        pending.pop_back();
        HANDLE here = level.handle ? level.handle.get() : staging.Folder();
        std::vector<FolderEntry> entries;
        DWORD error = 0;
        if (!ListFolder(here, entries, error)) continue;
        // Only the staged folders have records; a folder on the way to one
        // is only passed through.
        const bool record = level.relative.empty() || staged.count(level.relative) != 0;
        FolderEnumerationInfo info;
        info.folder = level.folder;
        info.attributes = FILE_ATTRIBUTE_DIRECTORY;
        info.depth = static_cast<int>(level.folder.directories.size() - rootLevels) + 1;
        info.valid = 1;
        for (const FolderEntry& entry : entries) {
            std::string name;
            if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !ExactNarrow(entry.name, name)) continue;
            if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                std::string relative = level.relative + name + '\\';
                if (!holdsItems(relative)) continue;
                // Opened from the listing, through no link, as the very
                // folder listed.
                ScopedKernelHandle child;
                if (OpenEntry(here, entry.name, true, FILE_LIST_DIRECTORY | FILE_TRAVERSE, &entry, child, error) !=
                    EntryOpen::Opened)
                    continue;
                APath folder = level.folder;
                folder.directories.push_back(name);
                pending.push_back(Level{std::move(child), std::move(folder), std::move(relative)});
                continue;
            }
            if (!record || staged.count(level.relative + name) == 0) continue;
            FileEnumerationInfo file;
            file.name = name;
            file.attributes = entry.attributes;
            file.creationTime = entry.creationTime;
            file.lastAccessTime = entry.lastAccessTime;
            file.lastWriteTime = entry.lastWriteTime;
            file.sizeHigh = static_cast<DWORD>(entry.size >> 32);
            file.sizeLow = static_cast<DWORD>(entry.size);
            file.depth = info.depth;
            file.valid = 1;
            info.files.push_back(std::move(file));
        }
        if (record) out.folders.emplace(level.folder.GetFolder(), std::move(info));
    }
}
