// UninstallCleanup: at a full uninstallation (not during an upgrade) removes
// the empty levels of the product's registry key and the installation's data,
// logs, run, lib, bin and patch folders with everything still in them.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <iterator>
#include <set>
#include <string>

#include "APath.h"
#include "ConvString.h"
#include "DeferredHandOver.h"
#include "FolderGuard.h"
#include "HandleTree.h"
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
                  EscapeLogValue(folderText).c_str());
    else
        LogPrintf(log, "Velmor Setup Wizard::Folder %s is a drive root or a link; left in place.",
                  EscapeLogValue(folderText).c_str());
}

// Empties the folder and removes it with every subfolder and every parent
// left empty. A folder that is a drive or share root, or that lies through a
// link, is left alone. The tree is walked and emptied through open handles,
// each level opened without following a link: a link inside the tree is
// neither entered nor removed (so the folders that hold one stay), and a
// folder swapped for a link while the walk runs is left, with a log line.
void RemoveFolderTree(const char* folderText, ProgressInfo& sink, MsiLogWrite& log, const WalkNote& note) {
    APath folder;
    if (folder.Parse(folderText, false) != 0 || !folder.IsValid()) return;
    const FolderRefusal refusal = CheckFolderNames(folder);
    if (refusal == FolderRefusal::Invalid) return;
    if (refusal != FolderRefusal::None) {
        LogRefusal(log, folderText, refusal);
        return;
    }
    const EntryOpen opened = RemoveTreeThroughHandles(folder, &sink, note);
    if (opened == EntryOpen::Link || opened == EntryOpen::Changed) LogRefusal(log, folderText, FolderRefusal::Link);
}

}  // namespace

UINT UninstallCleanupImmediate(MSIHANDLE hInstall, CMsiBaseCAParameters& ctx) {
    CConvString cad, value;
    ctx.pairs.GetValue("CAD", cad, false);
    ctx.GetProperty(0, "ALLUSERS", value);
    AppendCADAllUsers(cad, value);
    for (const char* name : {"RegPathVersion", "VersionNT64"}) {
        ctx.GetProperty(0, name, value);
        AppendCADPair(cad, name, value);
    }
    // A folder without an exact ANSI form goes over empty: nothing is
    // removed for it.
    for (const CleanupFolder& folder : kFolders) {
        ctx.GetPathProperty(0, folder.property, value);
        AppendCADPair(cad, folder.property, value);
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
    if (action != "Remove") return ERROR_SUCCESS;
    for (size_t i = 0; i < std::size(kFolders); ++i) ctx.GetPathProperty(0, kFolders[i].property, folders[i]);

    const HKEY hive = AllUsersHive(allUsers);
    LogPrintf(ctx.log, "Velmor Setup Wizard::Cleanup empty keys.");
    const RegistryNote note = [&](const CConvString& line) {
        LogPrintf(ctx.log, "%s", EscapeLogValue(line).c_str());
    };
    if (LeadingDecimal(versionNT64) != 0) {
        RemoveEmptyRegistryLevels(hive, kProductKey, regPathVersion.c_str(), KEY_WOW64_64KEY, note);
    }
    // The library's own view: the 32-bit one on 64-bit Windows.
    RemoveEmptyRegistryLevels(hive, kProductKey, regPathVersion.c_str(), KEY_WOW64_32KEY, note);

    OutputDebugStringProgressInfo sink;
    // A parent that someone holds open (the root) is met again by the
    // removal of each folder below it: named once.
    std::set<std::string> named;
    const WalkNote walkNote = [&](const CConvString& line) {
        if (named.insert(line).second) LogPrintf(ctx.log, "%s", EscapeLogValue(line).c_str());
    };
    for (size_t i = 0; i < std::size(kFolders); ++i) {
        LogPrintf(ctx.log, kFolders[i].logText, EscapeLogValue(folders[i]).c_str());
        RemoveFolderTree(folders[i].c_str(), sink, ctx.log, walkNote);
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
