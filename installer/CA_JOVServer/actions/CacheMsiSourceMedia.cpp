// CacheMsiSourceMedia: keeps a local copy of the installation media as an
// additional source of the product, and releases it when the last product
// that uses it is removed.
//
// What the copy placed in the cache folder is recorded beside the MediaCache
// list, one value per product ("MediaCacheContent_<ProductCode>", REG_MULTI_SZ):
//   folder=<cache folder>   the folder filled at installation
//   created=<folder>        the outermost folder the move created ("" when the
//                           cache folder existed already)
//   dir=<relative folder>   a folder the move created below the cache folder
//   file=<relative path>    a file the move placed there
// At removal only recorded files and the recorded folders, once empty, go; and
// only when no other product is listed any more. The folder named by the
// dialogs at uninstallation is never used for removal.
#include "APath.h"
#include "DeferredHandOver.h"
#include "FolderEnumerator.h"
#include "FolderGuard.h"
#include "FolderOperations.h"
#include "HandleTree.h"
#include "LogWrite.h"
#include "MediaCacheList.h"
#include "MsiBaseCAParameters.h"
#include "ProgressInfo.h"
#include "RegStorage.h"
#include "RegistryCleanup.h"

#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kActionName = "JOVServer_CacheMsiSourceMedia";
constexpr const char* kSubPath = "Software\\Norvella\\JOVServer";
constexpr const char* kContentPrefix = "MediaCacheContent_";
// The library is 32-bit: its registry access lands in the 32-bit view.
constexpr REGSAM kView = KEY_WOW64_32KEY;

CConvString KeyPath(const CConvString& allUsers) {
    CConvString path(AllUsersMachineWide(allUsers) ? "LM\\" : "CU\\");
    path += kSubPath;
    return path;
}

bool Exists(const CConvString& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

CConvString WithoutTrailingBackslash(CConvString text) {
    TrimTrailingBackslashes(text);
    return text;
}

// ---- the record of what the copy placed -----------------------------------

CConvString ContentValueName(const CConvString& productCode) {
    CConvString name(kContentPrefix);
    name += productCode;
    return name;
}

void WriteContent(RegStorage& storage, const CConvString& section, const CConvString& productCode,
                  const CacheContent& content) {
    std::string data = SerializeCacheContent(content);
    storage.SetValue(REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()),
                     ContentValueName(productCode), section);
}

bool ReadContent(RegStorage& storage, const CConvString& section, const CConvString& valueName, CacheContent& out) {
    BYTE* buffer = nullptr;
    DWORD size = 0, type = 0;
    UINT result = storage.QueryValue(nullptr, &buffer, &size, &type, valueName, section);
    std::unique_ptr<BYTE[]> owned(buffer);
    if (result != 0 || type != REG_MULTI_SZ || !buffer) return false;
    out = DeserializeCacheContent(reinterpret_cast<const char*>(buffer), size);
    return !out.folder.empty();
}

// The outermost folder of path that does not exist yet, or "" when it does.
CConvString OutermostMissing(const CConvString& path) {
    APath folder;
    if (folder.ParseFolder(path.c_str()) != 0 || !folder.IsValid()) return CConvString();
    CConvString missing;
    for (;;) {
        CConvString text = WithoutTrailingBackslash(folder.GetFolder());
        if (folder.directories.empty() || Exists(text)) break;
        missing = folder.GetFolder();
        folder.RemoveLastDirectory();
    }
    return missing;
}

// Relative text of folder below root (both in folder form), or "" when it is root.
CConvString Below(const CConvString& root, const CConvString& folder) {
    if (folder.size() <= root.size()) return CConvString();
    return folder.Mid(static_cast<int>(root.size()));
}

// The open folder `folder` below the cache folder that `cache` holds open,
// each level opened without following a link; null when a level is missing,
// a link or changed under the removal (noted).
ScopedKernelHandle OpenBelow(const FolderChain& cache, size_t cacheLevels, const APath& folder, const WalkNote& note) {
    ScopedKernelHandle current;
    HANDLE parent = cache.Folder();
    APath reached = folder;
    reached.directories.resize(cacheLevels);
    for (size_t i = cacheLevels; i < folder.directories.size(); ++i) {
        std::wstring name;
        NarrowToWide(name, folder.directories[i]);
        reached.directories.push_back(folder.directories[i]);
        ScopedKernelHandle next;
        DWORD error = 0;
        const EntryOpen outcome = OpenEntry(parent, name, true, FILE_LIST_DIRECTORY | FILE_TRAVERSE | DELETE |
                                                                    FILE_WRITE_ATTRIBUTES,
                                            nullptr, next, error);
        if (outcome != EntryOpen::Opened) {
            if ((outcome == EntryOpen::Link || outcome == EntryOpen::Changed) && note)
                note(LeftInPlaceText(reached.GetFolder(), outcome));
            return ScopedKernelHandle();
        }
        current = std::move(next);
        parent = current.get();
    }
    return current;
}

// Removes what a record says the copy placed, then the recorded folders that
// are left empty, deepest first, up to the outermost folder the move created.
// Nothing is removed unless the record's cache folder is one the install
// could have written, below a drive or share root; files and folders go only
// below it (the reader kept only entries that stay below). Everything is
// opened from the drive root down without following a link and deleted
// through its own handle, so a folder swapped for a link at any moment
// never leads the removal elsewhere: what changed is left, with a log line.
void RemoveContent(const CacheContent& c, const WalkNote& note) {
    APath cache;
    if (!IsRecordedCacheFolder(c.folder, cache)) return;
    FolderChain chain;
    DWORD error = 0;
    const EntryOpen opened = chain.Open(cache, error);
    if (opened != EntryOpen::Opened) {
        if ((opened == EntryOpen::Link || opened == EntryOpen::Changed) && note)
            note(LeftInPlaceText(cache.GetFolder(), opened));
        return;
    }
    const CConvString root = cache.GetFolder();
    {
        // The folders of the files, each opened once. The path parser splits
        // the recorded texts (a trail byte 0x5C is no separator).
        const size_t levels = cache.directories.size();
        std::map<CConvString, ScopedKernelHandle> folders;
        for (const auto& file : c.files) {
            APath path((root + file).c_str(), true);
            if (path.fileName.empty() || path.directories.size() < levels) continue;
            HANDLE parent = chain.Folder();
            if (path.directories.size() > levels) {
                const CConvString key = path.GetFolder();
                auto at = folders.find(key);
                if (at == folders.end()) at = folders.emplace(key, OpenBelow(chain, levels, path, note)).first;
                parent = at->second.get();
                if (parent == nullptr) continue;
            }
            std::wstring wide;
            NarrowToWide(wide, path.fileName);
            ScopedKernelHandle handle;
            const EntryOpen outcome = OpenEntry(parent, wide, false, DELETE | FILE_WRITE_ATTRIBUTES, nullptr, handle, error);
            if (outcome == EntryOpen::Opened)
                DeleteThroughHandle(handle.get(), error);
            else if ((outcome == EntryOpen::Link || outcome == EntryOpen::Changed) && note)
                note(LeftInPlaceText(path.GetFullPath(), outcome));
        }
    }
    std::vector<CConvString> dirs = c.dirs;
    std::sort(dirs.begin(), dirs.end(), [](const CConvString& a, const CConvString& b) { return a.size() > b.size(); });
    for (const auto& dir : dirs) {
        ScopedKernelHandle handle = OpenBelow(chain, cache.directories.size(), APath((root + dir).c_str(), false), note);
        if (handle) DeleteThroughHandle(handle.get(), error);
    }
    APath created;
    if (c.created.empty() || !IsRecordedCreatedFolder(c.created, cache, created)) return;
    // The cache folder, then its parents up to the outermost one the move
    // created, each while it is empty, through the handles of the chain.
    for (size_t i = chain.levels.size() - 1; i > 0 && i >= created.directories.size(); --i) {
        if (!chain.MayDelete(i)) break;
        const bool removed = DeleteThroughHandle(chain.levels[i].get(), error);
        chain.levels[i].reset();
        if (!removed) break;
    }
}

// ---- the passes -------------------------------------------------------------

void ImmediatePass(CMsiBaseCAParameters& ctx) {
    CConvString text;
    ctx.pairs.GetValue("CAD", text, false);
    CConvString productCode, allUsers, dest, regPathVersion;
    ctx.GetProperty(0, "ProductCode", productCode);
    ctx.GetProperty(0, "ALLUSERS", allUsers);
    // The immediate pass picks the hive from what it hands over, as the
    // deferred pass does.
    allUsers = AllUsersHandOver(allUsers);
    AppendCADAllUsers(text, allUsers);
    CConvString keyPath = KeyPath(allUsers);
    ctx.GetProperty(0, "UI_CACHEINSTALLSOURCE_Dest", dest);
    AppendCADPair(text, "UI_CACHEINSTALLSOURCE_Dest", dest.c_str());
    ctx.GetProperty(0, "RegPathVersion", regPathVersion);
    AppendCADPair(text, "RegPathVersion", regPathVersion.c_str());

    if (MsiEvaluateConditionA(ctx.hInstall, "NOT Installed AND UI_CACHEINSTALLSOURCE") != MSICONDITION_FALSE) {
        CConvString sourceDir, tempFolder;
        ctx.GetProperty(0, "SourceDir", sourceDir);
        AppendCADAction(text, "Install");
        ctx.GetProperty(0, "TempFolder", tempFolder);
        APath staging;
        staging.ParseFolder(tempFolder.c_str());
        CConvString level(productCode);
        level += "_cache";
        staging.AppendDirectories(level.c_str());
        CConvString stagingText = staging.GetFolder();
        AppendCADPair(text, "TempFolder", stagingText.c_str());
        ScheduleDeferredPass(ctx, ctx.hInstall, text);
        MsiDoActionA(ctx.hInstall, "JOVServer_CacheMsiSourceMedia_RB");

        FolderEnumerator enumerator;
        enumerator.rootFolder.ParseFolder(sourceDir.c_str());
        enumerator.keepEmptyFolders = 1;
        enumerator.maxDepth = 0;
        enumerator.filePattern.clear();
        enumerator.Enumerate();
        CopyEnumeratedTree(enumerator, stagingText.c_str(), false);
        return;
    }
    if (MsiEvaluateConditionA(ctx.hInstall, "Installed AND REMOVE=\"ALL\" AND NOT UI_CACHEINSTALLSOURCE_KEEP") !=
        MSICONDITION_FALSE) {
        RegStorage storage(keyPath.c_str(), true, kView);
        CConvString list;
        storage.GetString(list, "", "MediaCache", regPathVersion);
        if (!MediaCacheLists(list, productCode)) return;
        AppendCADAction(text, "Remove");
        AppendCADPair(text, "newval", MediaCacheWithout(list, productCode).c_str());
        ScheduleDeferredPass(ctx, ctx.hInstall, text);
    }
}

void DeferredInstall(RegStorage& storage, const CConvString& section,
                     const CConvString& productCode, const CConvString& dest, const CConvString& staging) {
    CacheContent content;
    APath destFolder;
    bool destValid = destFolder.ParseFolder(dest.c_str()) == 0 && destFolder.IsValid() && !destFolder.directories.empty();
    CConvString destRoot = destValid ? destFolder.GetFolder() : CConvString();
    content.folder = destRoot;
    content.created = destValid ? OutermostMissing(dest) : CConvString();

    FolderEnumerator enumerator;
    enumerator.SetRoot(staging.c_str());
    enumerator.keepEmptyFolders = 1;
    enumerator.Enumerate();
    CConvString root;
    enumerator.GetRootFolder(root);
    // What the move is about to create or place below the cache folder.
    std::vector<CConvString> newDirs, files;
    for (auto& [key, info] : enumerator.folders) {
        CConvString relative = Below(root, key);
        if (!destValid) break;
        if (!relative.empty() && !Exists(WithoutTrailingBackslash(destRoot + relative))) newDirs.push_back(relative);
        for (const auto& file : info.files) files.push_back(relative + file.name);
    }

    CopyEnumeratedTree(enumerator, dest.c_str(), true);
    RemoveDirectoryA(staging.c_str());

    MsiSourceListAddSourceA(productCode.c_str(), nullptr, 0, dest.c_str());

    CConvString list;
    storage.GetString(list, "", "MediaCache", section);
    if (!MediaCacheLists(list, productCode)) storage.SetString(MediaCacheWith(list, productCode), "MediaCache", section);

    if (!destValid) return;
    content.dirs = newDirs;
    for (const auto& file : files)
        if (Exists(destRoot + file)) content.files.push_back(file);
    // A reinstallation into the same folder keeps what the first one recorded.
    CacheContent earlier;
    if (ReadContent(storage, section, ContentValueName(productCode), earlier) && APath(earlier.folder.c_str(), false) == destFolder) {
        for (const auto& d : earlier.dirs)
            if (std::find(content.dirs.begin(), content.dirs.end(), d) == content.dirs.end()) content.dirs.push_back(d);
        for (const auto& f : earlier.files)
            if (std::find(content.files.begin(), content.files.end(), f) == content.files.end()) content.files.push_back(f);
        if (!earlier.created.empty()) content.created = earlier.created;
    }
    WriteContent(storage, section, productCode, content);
}

void DeferredRemove(CMsiBaseCAParameters& ctx, RegStorage& storage, const CConvString& section,
                    const CConvString& allUsers) {
    CConvString newval;
    ctx.GetProperty(0, "newval", newval);
    if (!newval.empty()) {
        // Other products still use the cache: it stays as it is.
        storage.SetString(newval, "MediaCache", section);
        return;
    }
    storage.DeleteValue("MediaCache", section);
    std::list<CConvString> names;
    storage.EnumValueNames(names, section);
    for (const auto& name : names) {
        if (name.compare(0, std::char_traits<char>::length(kContentPrefix), kContentPrefix) != 0) continue;
        CacheContent content;
        if (ReadContent(storage, section, name, content))
            RemoveContent(content, [&](const CConvString& line) { LogPrintf(ctx.log, "%s", EscapeLogValue(line).c_str()); });
        storage.DeleteValue(name, section);
    }
    storage.CloseKeys();
    RemoveEmptyRegistryLevels(AllUsersHive(allUsers), kSubPath, section, kView);
}

void DeferredPass(CMsiBaseCAParameters& ctx) {
    CConvString action, section, productCode, dest, staging, allUsers;
    ctx.GetProperty(0, "Action", action);
    ctx.GetProperty(0, "RegPathVersion", section);
    ctx.GetProperty(0, "ProductCode", productCode);
    ctx.GetProperty(0, "UI_CACHEINSTALLSOURCE_Dest", dest);
    ctx.GetProperty(0, "TempFolder", staging);
    ctx.GetProperty(0, "ALLUSERS", allUsers);
    RegStorage storage(KeyPath(allUsers).c_str(), false, kView);
    if (action == "Remove")
        DeferredRemove(ctx, storage, section, allUsers);
    else if (action == "Install")
        DeferredInstall(storage, section, productCode, dest, staging);
}

}  // namespace

extern "C" UINT __stdcall CacheMsiSourceMedia(MSIHANDLE hInstall)
{
    return RunTwoPassEntryPoint(hInstall, "CacheMsiSourceMedia", kActionName, ImmediatePass, DeferredPass);
}
