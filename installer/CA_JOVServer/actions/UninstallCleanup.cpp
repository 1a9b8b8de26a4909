// UninstallCleanup: at a full uninstallation (not during an upgrade) removes
// the empty levels of the product's registry key and the installation's data,
// logs, run, lib, bin and patch folders with everything still in them.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <algorithm>

#include "APath.h"
#include "ConvString.h"
#include "DeferredHandOver.h"
#include "FolderEnumerator.h"
#include "FolderGuard.h"
#include "FolderOperations.h"
#include "LogWrite.h"
#include "MsiBaseCAParameters.h"
#include "ProgressInfo.h"
#include "PropertyPairs.h"
#include "RegistryCleanup.h"
#include "UninstallCleanup.h"

namespace {

constexpr const char* kActionName = "JOVServer_UninstallCleanup";
constexpr const char* kProductKey = "Software\\Norvella\\JOVServer";

struct CleanupFolder {
    const char* property;
    const char* logText;
};

// In the order of removal.
constexpr CleanupFolder kFolders[] = {
    {"jovsvrdata", "Velmor Setup Wizard::Cleanup data folder in %s."},
    {"jovsvrlogs", "Velmor Setup Wizard::Cleanup logs folders in %s."},
    {"jovsvrrun", "Velmor Setup Wizard::Cleanup run folders in %s."},
    {"jovsvrlib", "Velmor Setup Wizard::Cleanup lib folders in %s."},
    {"jovsvrbin", "Velmor Setup Wizard::Cleanup bin folders in %s."},
    {"jovsvrpatch", "Velmor Setup Wizard::Cleanup jovsvrpatch folders in %s."},
};

void LogRefusal(MsiLogWrite& log, const char* folderText, FolderRefusal refusal) {
    if (refusal == FolderRefusal::NotPlain)
        LogPrintf(log, "Velmor Setup Wizard::Folder %s has a name ending in a dot or a blank; left in place.",
                  folderText);
    else
        LogPrintf(log, "Velmor Setup Wizard::Folder %s is a drive root or a link; left in place.", folderText);
}

// Empties the folder and removes it with every subfolder and every parent
// left empty. A folder that is a drive or share root, or that lies through a
// link, is left alone; a link inside the tree is neither entered nor
// removed, so the folders that hold one stay.
void RemoveFolderTree(const char* folderText, ProgressInfo& sink, MsiLogWrite& log) {
    FolderEnumerator enumerator;
    enumerator.SetRoot(folderText);
    if (!enumerator.rootFolder.IsValid()) return;
    const FolderRefusal refusal = CheckFolderToEmpty(enumerator.rootFolder);
    if (refusal != FolderRefusal::None) {
        LogRefusal(log, folderText, refusal);
        return;
    }
    enumerator.keepEmptyFolders = 1;
    enumerator.maxDepth = 0;
    enumerator.filePattern.clear();
    enumerator.Enumerate();
    CConvString root;
    enumerator.GetRootFolder(root);
    FO_RemoveFolderEnumeration removal =
        std::for_each(enumerator.folders.begin(), enumerator.folders.end(), FO_RemoveFolderEnumeration(root, &sink));
    removal.MoveRootToBase(true);
    removal.RemoveEmptiedFolders();
    // The functor collects subfolders only: a folder that held files alone,
    // and the root of a tree, are tried here, and from them the parents.
    if (CheckFolderToEmpty(enumerator.rootFolder) == FolderRefusal::None) removal.RemoveFolderIfEmpty(root);
    enumerator.ClearFolders();
}

}  // namespace

UINT UninstallCleanupImmediate(MSIHANDLE hInstall, CMsiBaseCAParameters& ctx) {
    CConvString cad, value;
    ctx.pairs.GetValue("CAD", cad, false);
    ctx.GetProperty(0, "ALLUSERS", value);
    AppendCADAllUsers(cad, value);
    for (const char* name : {"RegPathVersion", "VersionNT64", "jovsvrdata", "jovsvrlogs", "jovsvrrun", "jovsvrlib",
                             "jovsvrbin", "jovsvrpatch"}) {
        ctx.GetProperty(0, name, value);
        AppendCADPair(cad, name, value);
    }
    if (MsiEvaluateConditionA(hInstall, "Installed AND REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE") !=
        MSICONDITION_FALSE) {
        AppendCADAction(cad, "Remove");
        ScheduleDeferredPass(ctx, hInstall, cad);
    }
    return ERROR_SUCCESS;
}

UINT UninstallCleanupDeferred(CMsiBaseCAParameters& ctx) {
    CConvString action, regPathVersion, versionNT64, allUsers;
    ctx.GetProperty(0, "Action", action);
    ctx.GetProperty(0, "RegPathVersion", regPathVersion);
    ctx.GetProperty(0, "VersionNT64", versionNT64);
    ctx.GetProperty(0, "ALLUSERS", allUsers);
    CConvString folders[std::size(kFolders)];
    for (size_t i = 0; i < std::size(kFolders); ++i) ctx.GetProperty(0, kFolders[i].property, folders[i]);
    if (action != "Remove") return ERROR_SUCCESS;

    const HKEY hive = AllUsersHive(allUsers);
    LogPrintf(ctx.log, "Velmor Setup Wizard::Cleanup empty keys.");
    if (LeadingDecimal(versionNT64) != 0) {
        RemoveEmptyRegistryLevels(hive, kProductKey, regPathVersion.c_str(), KEY_WOW64_64KEY);
    }
    // The library's own view: the 32-bit one on 64-bit Windows.
    RemoveEmptyRegistryLevels(hive, kProductKey, regPathVersion.c_str(), KEY_WOW64_32KEY);

    OutputDebugStringProgressInfo sink;
    for (size_t i = 0; i < std::size(kFolders); ++i) {
        LogPrintf(ctx.log, kFolders[i].logText, folders[i].c_str());
        RemoveFolderTree(folders[i].c_str(), sink, ctx.log);
    }
    return ERROR_SUCCESS;
}

namespace {

UINT uninstallCleanup(MSIHANDLE hInstall) {
    CMsiBaseCAParameters ctx(hInstall, kActionName);
    ctx.Initialize(0);
    if (ctx.immediate) return UninstallCleanupImmediate(hInstall, ctx);
    return UninstallCleanupDeferred(ctx);
}

}  // namespace

extern "C" UINT __stdcall UninstallCleanup(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "UninstallCleanup", ERROR_SUCCESS, [&] { return uninstallCleanup(hInstall); });
}
