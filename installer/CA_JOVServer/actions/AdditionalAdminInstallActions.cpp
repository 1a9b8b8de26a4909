// AdditionalAdminInstallActions: brings the further files that AdminList names
// from the installation source into an administrative image. The immediate
// pass stages them under the temporary folder; the deferred pass moves the
// staged tree into TARGETDIR.
#include "APath.h"
#include "AdminList.h"
#include "FolderEnumerator.h"
#include "FolderOperations.h"
#include "MsiBaseCAParameters.h"
#include "ProgressInfo.h"

#include <msi.h>
#include <msiquery.h>

#include <memory>

namespace {

constexpr const char* kActionName = "JOVServer_AdditionalAdminInstallActions";

CConvString StagingFolder(const CConvString& productCode) {
    char temp[MAX_PATH + 1] = {0};
    GetTempPathA(MAX_PATH, temp);
    APath folder;
    folder.ParseFolder(temp);
    CConvString level(productCode);
    level += "_admin";
    folder.AppendDirectories(level.c_str());
    return folder.GetFolder();
}

bool IsNetworkTarget(const APath& target) {
    if (target.isUnc) return true;
    CConvString root = target.GetRoot();
    AppendBackslash(root);
    return GetDriveTypeA(root.c_str()) == DRIVE_REMOTE;
}

void StageEntry(const AdminListEntry& entry, const CConvString& sourceDir, const CConvString& staging) {
    APath source;
    source.ParseFolder(sourceDir.c_str());
    APath destination;
    destination.ParseFolder(staging.c_str());
    if (!entry.subfolder.empty()) {
        source.AppendDirectories(entry.subfolder.c_str());
        destination.AppendDirectories(entry.subfolder.c_str());
    }
    FolderEnumerator enumerator;
    enumerator.SetRoot(source.GetFolder().c_str());
    enumerator.filePattern = entry.mask;
    enumerator.maxDepth = entry.depth;
    enumerator.keepEmptyFolders = 0;
    enumerator.Enumerate();
    CopyEnumeratedTree(enumerator, destination.GetFolder().c_str(), false);
}

void Immediate(CMsiBaseCAParameters& ctx) {
    CConvString text;
    ctx.pairs.GetValue("CAD", text, false);
    CConvString productCode, targetDir, sourceDir, adminList;
    ctx.GetProperty(0, "ProductCode", productCode);
    ctx.GetProperty(0, "TARGETDIR", targetDir);
    AppendCADPair(text, "TARGETDIR", targetDir.c_str());
    APath target;
    target.ParseFolder(targetDir.c_str());
    ctx.GetProperty(0, "SourceDir", sourceDir);
    CConvString staging = StagingFolder(productCode);
    AppendCADPair(text, "TempFolder", staging.c_str());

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

    ctx.GetProperty(0, "AdminList", adminList);
    for (const AdminListEntry& entry : ParseAdminList(adminList)) StageEntry(entry, sourceDir, staging);
}

void Deferred(CMsiBaseCAParameters& ctx) {
    CConvString action, staging, targetDir;
    ctx.GetProperty(0, "Action", action);
    ctx.GetProperty(0, "TempFolder", staging);
    ctx.GetProperty(0, "TARGETDIR", targetDir);
    if (action != "AdminInstall" && action != "AdminInstallUser" && action != "AdminInstallSystem") return;
    FolderEnumerator enumerator;
    enumerator.SetRoot(staging.c_str());
    enumerator.keepEmptyFolders = 1;
    enumerator.maxDepth = 0;
    enumerator.Enumerate();
    CopyEnumeratedTree(enumerator, targetDir.c_str(), true);
    RemoveDirectoryA(staging.c_str());
}

}  // namespace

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

// Exported under its decorated name only (see the module definition file).
extern "C" UINT __stdcall AdditionalAdminInstallActions(MSIHANDLE hInstall)
{
    return RunTwoPassEntryPoint(hInstall, "AdditionalAdminInstallActions", kActionName, Immediate, Deferred);
}
