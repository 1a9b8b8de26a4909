// AdditionalAdminInstallActions: brings the further files that AdminList names
// from the installation source into an administrative image. The immediate
// pass stages them in a folder that it makes new under the temporary folder;
// the deferred pass moves the staged tree into TARGETDIR, but only out of
// that very folder (its identity travels with the hand-over), held from the
// identity check to the end and listed and moved through.
#include "APath.h"
#include "AdminList.h"
#include "FolderEnumerator.h"
#include "FolderOperations.h"
#include "MediaCacheList.h"
#include "MsiBaseCAParameters.h"
#include "ProgressInfo.h"
#include "StagingFolder.h"

#include <msi.h>
#include <msiquery.h>

#include <memory>
#include <vector>

namespace {

constexpr const char* kActionName = "JOVServer_AdditionalAdminInstallActions";

// The staging folder of this run: made new below the temporary folder, as
// "<ProductCode>_admin" or, when that name is taken (by an earlier run or by
// someone else, as a folder or as a link), under a free name beside it.
// `text` is its folder text and `identity` the proof of it; when no folder
// could be made, `text` is the usual name and `identity` stays empty, so
// that the deferred pass moves nothing.
bool MakeAdminStaging(const CConvString& productCode, CConvString& text, CConvString& identity) {
    // The temporary folder's own text: its ANSI form would best-fit what
    // the code page lacks and name another folder.
    std::string temp;
    if (!ExactTempPath(temp)) {
        text.clear();
        identity.clear();
        return false;
    }
    APath usual;
    usual.ParseFolder(temp.c_str());
    CConvString level(productCode);
    level += "_admin";
    usual.AppendDirectories(level.c_str());
    DWORD error = 0;
    if (MakeStagingFolder(CConvString(temp), level, text, identity, error) == EntryOpen::Opened) return true;
    text = usual.GetFolder();
    identity.clear();
    return false;
}

bool IsNetworkTarget(const APath& target) {
    if (target.isUnc) return true;
    CConvString root = target.GetRoot();
    AppendBackslash(root);
    return GetDriveTypeA(root.c_str()) == DRIVE_REMOTE;
}

// Copies one entry's files from below the installation source to the same
// place below the staging folder, and adds what it copied to `staged` (as
// paths relative to both folders); an entry that would reach outside either
// folder copies nothing.
void StageEntry(CMsiBaseCAParameters& ctx, const AdminListEntry& entry, const APath& sourceRoot,
                const APath& stagingRoot, std::vector<CConvString>& staged) {
    if (!StaysInsideBothFolders(entry)) {
        LogPrintf(ctx.log, "Velmor Setup Wizard:: AdminList entry with folder %s leaves its folders; skipped.\r\n",
                  EscapeLogValue(entry.subfolder).c_str());
        return;
    }
    APath source = sourceRoot;
    APath destination = stagingRoot;
    if (!entry.subfolder.empty()) {
        source.AppendDirectories(entry.subfolder.c_str());
        destination.AppendDirectories(entry.subfolder.c_str());
    }
    if (!sourceRoot.IsValid() || !sourceRoot.ContainsFolder(source) || !stagingRoot.ContainsFolder(destination))
        return;
    FolderEnumerator enumerator;
    enumerator.SetRoot(source.GetFolder().c_str());
    enumerator.filePattern = entry.mask;
    enumerator.maxDepth = entry.depth;
    enumerator.keepEmptyFolders = 0;
    enumerator.Enumerate();
    CopyEnumeratedTree(enumerator, destination.GetFolder().c_str(), false);
    const CConvString rootText = sourceRoot.GetFolder();
    for (const auto& [key, record] : enumerator.folders) {
        if (key.compare(0, rootText.size(), rootText) != 0) continue;
        const CConvString relative(key.substr(rootText.size()));
        if (!relative.empty()) staged.push_back(relative);
        for (const FileEnumerationInfo& file : record.files) staged.push_back(relative + file.name);
    }
}

void Immediate(CMsiBaseCAParameters& ctx) {
    CConvString text;
    ctx.pairs.GetValue("CAD", text, false);
    CConvString productCode, targetDir, sourceDir, adminList;
    ctx.GetProperty(0, "ProductCode", productCode);
    ctx.GetPathProperty(0, "TARGETDIR", targetDir);
    AppendCADPair(text, "TARGETDIR", targetDir.c_str());
    APath target;
    target.ParseFolder(targetDir.c_str());
    ctx.GetPathProperty(0, "SourceDir", sourceDir);
    CConvString staging, identity;
    const bool made = MakeAdminStaging(productCode, staging, identity);
    AppendCADPair(text, "TempFolder", staging.c_str());
    AppendCADPair(text, "TempFolderId", identity.c_str());

    // Staged before the hand-over is written: the list of what was staged
    // travels with it, and the deferred pass moves nothing else.
    std::vector<CConvString> staged;
    if (made) {
        APath sourceRoot;
        sourceRoot.ParseFolder(sourceDir.c_str());
        APath stagingRoot;
        stagingRoot.ParseFolder(staging.c_str());
        ctx.GetPathProperty(0, "AdminList", adminList);
        for (const AdminListEntry& entry : ParseAdminList(adminList))
            StageEntry(ctx, entry, sourceRoot, stagingRoot, staged);
    } else {
        LogPrintf(ctx.log,
                  "Velmor Setup Wizard:: No staging folder could be made in the temporary folder; nothing "
                  "staged.\r\n");
    }
    AppendCADPair(text, "TempFolderList", JoinStagedList(staged).c_str());

    CConvString action(kActionName);
    if (IsNetworkTarget(target)) {
        AppendCADAction(text, "AdminInstallUser");
        action += "_impersonate";
    } else {
        AppendCADAction(text, "AdminInstallSystem");
    }
    ctx.pairs.Set("CAD", text);
    ctx.SetProperty(0, action, text);
    MsiDoActionA(ctx.hInstall, action.c_str());
}

void Deferred(CMsiBaseCAParameters& ctx) { AdditionalAdminInstallDeferred(ctx); }

}  // namespace

void AdditionalAdminInstallDeferred(CMsiBaseCAParameters& ctx, StagingHeldHook stagingHeld) {
    CConvString action, staging, identity, list, targetDir;
    ctx.GetProperty(0, "Action", action);
    ctx.GetPathProperty(0, "TempFolder", staging);
    ctx.GetProperty(0, "TempFolderId", identity);
    ctx.GetPathProperty(0, "TempFolderList", list);
    ctx.GetPathProperty(0, "TARGETDIR", targetDir);
    if (action != "AdminInstall" && action != "AdminInstallUser" && action != "AdminInstallSystem") return;
    // Only the folder that the immediate pass made, reached through no
    // link, is emptied: anything else at that name may belong to anyone.
    // It is held from the check to the end: what was staged is listed and
    // moved through it, never through its path again.
    FolderChain chain;
    DWORD error = 0;
    if (OpenStagingFolder(staging, identity, chain, error) != EntryOpen::Opened) {
        LogPrintf(ctx.log,
                  "Velmor Setup Wizard:: %s is not the staging folder of this installation; nothing moved.\r\n",
                  EscapeLogValue(staging).c_str());
        return;
    }
    if (stagingHeld) stagingHeld();
    FolderEnumerator enumerator;
    EnumerateStaged(chain, SplitStagedList(list), enumerator);
    PlacementRules rules;
    rules.move = true;
    rules.from = &chain;
    // What the move leaves (a link, a folder that moved away) is said.
    rules.note = [&ctx](const CConvString& line) { LogPrintf(ctx.log, "%s", EscapeLogValue(line).c_str()); };
    PlaceEnumeratedTree(enumerator, targetDir.c_str(), rules);
    // The staging folder itself, once the move emptied it, through the
    // handle of the very folder that was made.
    if (chain.MayDelete(chain.levels.size() - 1)) DeleteThroughHandle(chain.Folder(), error);
}

std::vector<AdminListEntry> ParseAdminList(const CConvString& list) {
    std::vector<AdminListEntry> out;
    int count = 0;
    std::unique_ptr<CConvString[]> items(CConvString(list).Split(&count, ";"));
    for (int i = 0; i < count; ++i) {
        const CConvString& item = items[i];
        if (item.empty()) continue;
        AdminListEntry entry;
        // A trail byte 0x7C of a double-byte character is no separator.
        std::size_t bar = FindAnsiChar(item, '|');
        if (bar == std::string::npos) {
            entry.mask = item;
            out.push_back(entry);
            continue;
        }
        CConvString folder = item.Left(static_cast<int>(bar));
        CConvString rest = item.Mid(static_cast<int>(bar) + 1);
        std::size_t second = FindAnsiChar(rest, '|');
        entry.mask = second == std::string::npos ? rest : CConvString(rest.Left(static_cast<int>(second)));
        std::size_t equals = folder.find('=');
        if (equals == std::string::npos) {
            entry.subfolder = folder;
            entry.depth = 1;
        } else {
            entry.subfolder = folder.Left(static_cast<int>(equals));
            entry.depth = static_cast<int>(LeadingDecimal(folder.Mid(static_cast<int>(equals) + 1)));
        }
        out.push_back(entry);
    }
    return out;
}

bool StaysInsideBothFolders(const AdminListEntry& entry) {
    if (entry.subfolder.empty()) return true;
    // In the form of a relative folder below a root, each name plain.
    CConvString folder = entry.subfolder;
    AppendBackslash(folder);
    return StaysBelow(folder, false);
}

// Exported under its decorated name only (see the module definition file).
extern "C" UINT __stdcall AdditionalAdminInstallActions(MSIHANDLE hInstall)
{
    return RunTwoPassEntryPoint(hInstall, "AdditionalAdminInstallActions", kActionName, Immediate, Deferred);
}
