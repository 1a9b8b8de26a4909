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
// The install places a file only where none stood or where this product's
// earlier record of the same folder lists it, and records only what it
// placed; what it left is said in the installer log. At removal only
// recorded files and the recorded folders, once empty, go; and only when no
// other product is listed any more. A recorded file that cannot be deleted
// (held open, refused) is said in the log and stays in the record, with the
// recorded folders on the way to it, for a later removal to take. The
// folder named by the dialogs at uninstallation is never used for removal.
//
// The immediate pass stages the source in a folder of its own that it makes
// in the temporary folder, and hands over the folder, its identity and the
// list of what it staged; the deferred pass moves only that, and only from
// that very folder, which it holds from the identity check to the end and
// lists and moves through.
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
#include "StagingFolder.h"

#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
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


// Notes of the folder operations go to the installer log.
WalkNote LogNote(CMsiBaseCAParameters& ctx) {
    return [&ctx](const CConvString& line) { LogPrintf(ctx.log, "%s", line.c_str()); };
}

// ---- the record of what the copy placed -----------------------------------

CConvString ContentValueName(const CConvString& productCode) {
    CConvString name(kContentPrefix);
    name += productCode;
    return name;
}

void WriteContent(RegStorage& storage, const CConvString& section, const CConvString& valueName,
                  const CacheContent& content) {
    std::string data = SerializeCacheContent(content);
    storage.SetValue(REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()),
                     valueName, section);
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

// The folder `folder` below the cache folder that `cache` holds, reached
// from it: Opened, or Missing, a link or changed under the removal (noted),
// or Failed with the error.
EntryOpen OpenBelowCache(const FolderChain& cache, const APath& folder, FolderChain& out, const WalkNote& note,
                         DWORD& error) {
    const EntryOpen outcome = out.OpenBelow(cache, folder, error);
    if ((outcome == EntryOpen::Link || outcome == EntryOpen::Changed) && note)
        note(LeftInPlaceText(out.Reached().GetFolder(), outcome));
    return outcome;
}

CConvString NotRemovedText(const CConvString& path, DWORD error) {
    CConvString text;
    text.Format("Velmor Setup Wizard::%s could not be deleted (error %lu); left in place and kept in the record of "
                "the media cache.",
                path.c_str(), static_cast<unsigned long>(error));
    return text;
}

// Removes what a record says the copy placed, then the recorded folders that
// are left empty, deepest first, up to the outermost folder the move created.
// Nothing is removed unless the record's cache folder is one the install
// could have written, below a drive or share root; files and folders go only
// below it (the reader kept only entries that stay below). Everything is
// opened from the drive root down without following a link and deleted
// through its own handle, so a folder swapped for a link at any moment
// never leads the removal elsewhere: what changed is left, with a log line.
//
// Gives the record of what still stands and is still the product's: the
// files that could not be deleted (each said in the log), the recorded
// folders on the way to them, and the cache folder; an empty record
// (no files) when nothing is left to remove later. What is gone, and what
// is no longer the product's (a link, a file or folder put in place of its
// own), leaves the record.
CacheContent RemoveContent(const CacheContent& c, const WalkNote& note) {
    CacheContent left;
    APath cache;
    if (!IsRecordedCacheFolder(c.folder, cache)) return left;
    FolderChain chain;
    DWORD error = 0;
    const EntryOpen opened = chain.Open(cache, error);
    if (opened != EntryOpen::Opened) {
        if ((opened == EntryOpen::Link || opened == EntryOpen::Changed) && note)
            note(LeftInPlaceText(cache.GetFolder(), opened));
        if (opened != EntryOpen::Failed) return left;
        // Nothing of it could be reached: all of it may still stand.
        if (note) note(NotRemovedText(cache.GetFolder(), error));
        return c;
    }
    const CConvString root = cache.GetFolder();
    auto keep = [&](const CConvString& relative, const CConvString& path, DWORD why) {
        left.files.push_back(relative);
        if (note) note(NotRemovedText(path, why));
    };
    {
        // The folders of the files, each opened once. The path parser splits
        // the recorded texts (a trail byte 0x5C is no separator).
        const size_t levels = cache.directories.size();
        struct Reached {
            FolderChain chain;
            EntryOpen outcome = EntryOpen::Failed;
            DWORD error = 0;
        };
        std::map<CConvString, Reached> folders;
        for (const auto& file : c.files) {
            APath path((root + file).c_str(), true);
            if (path.fileName.empty() || path.directories.size() < levels) continue;
            HANDLE parent = chain.Folder();
            if (path.directories.size() > levels) {
                const CConvString key = path.GetFolder();
                auto at = folders.find(key);
                if (at == folders.end()) {
                    at = folders.emplace(key, Reached()).first;
                    at->second.outcome = OpenBelowCache(chain, path, at->second.chain, note, at->second.error);
                }
                if (at->second.outcome == EntryOpen::Failed) keep(file, path.GetFullPath(), at->second.error);
                if (at->second.outcome != EntryOpen::Opened) continue;
                parent = at->second.chain.Folder();
            }
            std::wstring wide;
            NarrowToWide(wide, path.fileName);
            ScopedKernelHandle handle;
            EntryOpen outcome = OpenEntry(parent, wide, false, DELETE | FILE_WRITE_ATTRIBUTES, nullptr, handle, error);
            // A link, or a second name of a file elsewhere, is left with its target.
            if (outcome == EntryOpen::Opened) outcome = DeleteEntryThroughHandle(handle.get(), parent, wide, error);
            if ((outcome == EntryOpen::Link || outcome == EntryOpen::Changed) && note)
                note(LeftInPlaceText(path.GetFullPath(), outcome));
            // Held open without delete sharing, refused: it still stands.
            if (outcome == EntryOpen::Failed) keep(file, path.GetFullPath(), error);
        }
    }
    std::vector<CConvString> dirs = c.dirs;
    std::sort(dirs.begin(), dirs.end(), [](const CConvString& a, const CConvString& b) { return a.size() > b.size(); });
    for (const auto& dir : dirs) {
        FolderChain below;
        if (OpenBelowCache(chain, APath((root + dir).c_str(), false), below, note, error) == EntryOpen::Opened &&
            below.MayDelete(below.levels.size() - 1))
            DeleteThroughHandle(below.Folder(), error);
    }
    if (!left.files.empty()) {
        left.folder = c.folder;
        left.created = c.created;
        // Both texts as the record holds them: a folder's ends in a
        // separator, so a prefix ends at a level.
        for (const auto& dir : c.dirs)
            if (std::any_of(left.files.begin(), left.files.end(),
                            [&dir](const CConvString& file) { return file.compare(0, dir.size(), dir) == 0; }))
                left.dirs.push_back(dir);
    }
    APath created;
    if (c.created.empty() || !IsRecordedCreatedFolder(c.created, cache, created)) return left;
    // The cache folder, then its parents up to the outermost one the move
    // created, each while it is empty, through the handles of the chain.
    for (size_t i = chain.levels.size() - 1; i > 0 && i >= created.directories.size(); --i) {
        if (!chain.MayDelete(i)) break;
        const bool removed = DeleteThroughHandle(chain.levels[i].get(), error);
        chain.levels[i].reset();
        if (!removed) break;
    }
    return left;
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
    ctx.GetPathProperty(0, "UI_CACHEINSTALLSOURCE_Dest", dest);
    AppendCADPair(text, "UI_CACHEINSTALLSOURCE_Dest", dest.c_str());
    ctx.GetProperty(0, "RegPathVersion", regPathVersion);
    AppendCADPair(text, "RegPathVersion", regPathVersion.c_str());

    if (MsiEvaluateConditionA(ctx.hInstall, "NOT Installed AND UI_CACHEINSTALLSOURCE") != MSICONDITION_FALSE) {
        CConvString sourceDir, tempFolder;
        ctx.GetPathProperty(0, "SourceDir", sourceDir);
        AppendCADAction(text, "Install");
        ctx.GetPathProperty(0, "TempFolder", tempFolder);
        // A staging folder of this pass's own: whoever can write the
        // temporary folder may have put a link or a folder of theirs under
        // the name. The source is copied into it before the hand-over, which
        // names the folder, its identity and what was staged in it.
        CConvString level(productCode);
        level += "_cache";
        CConvString stagingText, identity;
        DWORD error = 0;
        std::vector<CConvString> staged;
        if (MakeStagingFolder(tempFolder, level, stagingText, identity, error) == EntryOpen::Opened) {
            FolderEnumerator enumerator;
            enumerator.rootFolder.ParseFolder(sourceDir.c_str());
            enumerator.keepEmptyFolders = 1;
            enumerator.maxDepth = 0;
            enumerator.filePattern.clear();
            enumerator.Enumerate();
            PlacementRules rules;
            rules.newOnly = true;
            rules.note = LogNote(ctx);
            Placed placed = PlaceEnumeratedTree(enumerator, stagingText.c_str(), rules);
            staged = std::move(placed.folders);
            staged.insert(staged.end(), placed.files.begin(), placed.files.end());
        } else {
            LogPrintf(ctx.log, "Velmor Setup Wizard::No staging folder could be made in %s (error %lu); the installation media are not cached.",
                      tempFolder.c_str(), static_cast<unsigned long>(error));
        }
        AppendCADPair(text, "TempFolder", stagingText.c_str());
        AppendCADPair(text, "TempFolderId", identity.c_str());
        AppendCADPair(text, "Staged", JoinStagedList(staged).c_str());
        ScheduleDeferredPass(ctx, ctx.hInstall, text);
        MsiDoActionA(ctx.hInstall, "JOVServer_CacheMsiSourceMedia_RB");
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

// Moves what the immediate pass staged into the cache folder, placing a file
// only where none stands or where this product's earlier record of the same
// folder lists it, and records what it placed. The staging folder must be
// the one the immediate pass made, reached without a link.
void DeferredInstall(CMsiBaseCAParameters& ctx, RegStorage& storage, const CConvString& section,
                     const CConvString& productCode, const CConvString& dest, const CConvString& staging,
                     const CConvString& identity, const CConvString& stagedList, StagingHeldHook stagingHeld) {
    const WalkNote note = LogNote(ctx);
    APath destFolder;
    bool destValid = destFolder.ParseFolder(dest.c_str()) == 0 && destFolder.IsValid() && !destFolder.directories.empty();
    CConvString destRoot = destValid ? destFolder.GetFolder() : CConvString();

    // A reinstallation into the same folder may replace what the first one
    // placed, and keeps its record.
    CacheContent earlier;
    const bool haveEarlier = destValid && ReadContent(storage, section, ContentValueName(productCode), earlier) &&
                             APath(earlier.folder.c_str(), false) == destFolder;
    std::unordered_set<std::string> earlierFiles;
    if (haveEarlier) earlierFiles.insert(earlier.files.begin(), earlier.files.end());

    Placed placed;
    DWORD error = 0;
    // Checked and held: what was staged is listed and moved through this
    // very folder, never through its path again, so a folder renamed away
    // and replaced meanwhile gives nothing of the replacement.
    FolderChain proven;
    if (OpenStagingFolder(staging, identity, proven, error) == EntryOpen::Opened) {
        if (stagingHeld) stagingHeld();
        FolderEnumerator enumerator;
        EnumerateStaged(proven, SplitStagedList(stagedList), enumerator);
        PlacementRules rules;
        rules.move = true;
        rules.note = note;
        rules.mayReplace = [&earlierFiles](const CConvString& relative) { return earlierFiles.count(relative) != 0; };
        rules.from = &proven;
        placed = PlaceEnumeratedTree(enumerator, dest.c_str(), rules);
        // The staging folder itself once the move emptied it, through the
        // handle of the very folder that was made.
        if (proven.MayDelete(proven.levels.size() - 1)) DeleteThroughHandle(proven.Folder(), error);
    } else if (!staging.empty()) {
        CConvString line;
        line.Format("Velmor Setup Wizard::%s is not the staging folder that was made; nothing is moved from it.",
                    staging.c_str());
        note(line);
    }

    MsiSourceListAddSourceA(productCode.c_str(), nullptr, 0, dest.c_str());

    CConvString list;
    storage.GetString(list, "", "MediaCache", section);
    if (!MediaCacheLists(list, productCode)) storage.SetString(MediaCacheWith(list, productCode), "MediaCache", section);

    if (!destValid) return;
    CacheContent content;
    content.folder = destRoot;
    content.created = placed.createdOutermost;
    content.dirs = std::move(placed.folders);
    content.files = std::move(placed.files);
    if (haveEarlier) MergeEarlierContent(content, earlier);
    WriteContent(storage, section, ContentValueName(productCode), content);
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
        CacheContent content, left;
        if (ReadContent(storage, section, name, content))
            left = RemoveContent(content, [&](const CConvString& line) { LogPrintf(ctx.log, "%s", EscapeLogValue(line).c_str()); });
        // What still stands stays recorded, for a later removal to take.
        if (!left.files.empty())
            WriteContent(storage, section, name, left);
        else
            storage.DeleteValue(name, section);
    }
    storage.CloseKeys();
    RemoveEmptyRegistryLevels(AllUsersHive(allUsers), kSubPath, section, kView);
}

}  // namespace

void CacheMsiSourceMediaDeferred(CMsiBaseCAParameters& ctx, StagingHeldHook stagingHeld) {
    CConvString action, section, productCode, dest, staging, identity, staged, allUsers;
    ctx.GetProperty(0, "Action", action);
    ctx.GetProperty(0, "RegPathVersion", section);
    ctx.GetProperty(0, "ProductCode", productCode);
    ctx.GetPathProperty(0, "UI_CACHEINSTALLSOURCE_Dest", dest);
    ctx.GetPathProperty(0, "TempFolder", staging);
    ctx.GetProperty(0, "TempFolderId", identity);
    ctx.GetPathProperty(0, "Staged", staged);
    ctx.GetProperty(0, "ALLUSERS", allUsers);
    RegStorage storage(KeyPath(allUsers).c_str(), false, kView);
    if (action == "Remove")
        DeferredRemove(ctx, storage, section, allUsers);
    else if (action == "Install")
        DeferredInstall(ctx, storage, section, productCode, dest, staging, identity, staged, stagingHeld);
}

namespace {

void DeferredPass(CMsiBaseCAParameters& ctx) { CacheMsiSourceMediaDeferred(ctx); }

}  // namespace

extern "C" UINT __stdcall CacheMsiSourceMedia(MSIHANDLE hInstall)
{
    return RunTwoPassEntryPoint(hInstall, "CacheMsiSourceMedia", kActionName, ImmediatePass, DeferredPass);
}
