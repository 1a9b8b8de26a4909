// ChangeJovServerFolderPermissions: at installation, replaces the
// installation root's access-control list with the product's own.
#include "FolderPermissions.h"

#include <aclapi.h>
#include <sddl.h>

#include "APath.h"
#include "DeferredHandOver.h"
#include "FolderGuard.h"
#include "MsiBaseCAParameters.h"
#include "PrivMgr.h"
#include "ScopedResource.h"

namespace {

// The owner, BUILTIN\Administrators, goes with the list: a root that someone
// else made beforehand would otherwise keep that user as its owner, who may
// always rewrite the list and then replace programs that run elevated.
const char kFixedEntries[] =
    "O:BA"
    "D:P"
    "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)"
    "(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;AU)(A;OICI;0x1200a9;;;WD)";

// The root as the permission may be set on it: a fully qualified path that
// is a folder of an installation (CheckInstallationRoot: at least one
// directory below its drive or share, no name that Windows would shorten
// ("C:\..." names the drive root), not itself a link, no folder of the
// system), short enough for the log's texts, opened once and judged through
// that handle. `checked` gets the text rebuilt from the parsed path (for the
// log), `held` the handle the list is set on: whoever can write beside the
// root may swap it for a link after the check, and a call by path would
// then change the link's target.
DWORD CheckRoot(const CConvString& folder, CConvString& checked, ScopedKernelHandle& held) {
    if (folder.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    if (!IsFullyQualified(folder.c_str())) return ERROR_INVALID_PARAMETER;
    APath path;
    if (path.ParseFolder(folder.c_str()) != 0) return ERROR_INVALID_PARAMETER;
    checked = path.GetFolder();
    if (checked.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    if (HoldInstallationRoot(path, READ_CONTROL, held) != FolderRefusal::None) return ERROR_INVALID_PARAMETER;
    // Not there, or not to be opened: nothing to set the list on.
    if (!held) return ERROR_PATH_NOT_FOUND;
    return 0;
}

// The owner and the protected list, in one call.
constexpr SECURITY_INFORMATION kOwnerAndList =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

// Sets the parts of the descriptor on the folder that `held` is open on,
// through a second handle of that same folder with the rights the parts
// need (reopened from the handle, never by the path).
DWORD SetOnHeldFolder(HANDLE held, SECURITY_INFORMATION parts, PSID owner, PACL dacl) {
    ACCESS_MASK access = READ_CONTROL;
    if (parts & OWNER_SECURITY_INFORMATION) access |= WRITE_OWNER;
    if (parts & DACL_SECURITY_INFORMATION) access |= WRITE_DAC;
    ScopedKernelHandle writer(ReOpenFile(held, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!writer) {
        const DWORD error = GetLastError();
        return error != 0 ? error : ERROR_ACCESS_DENIED;
    }
    return SetSecurityInfo(writer.get(), SE_FILE_OBJECT, parts, owner, nullptr, dacl, nullptr);
}

UINT changeJovServerFolderPermissions(MSIHANDLE hInstall) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_ChangeJovServerFolderPermissions");
    try {
        context.Initialize(0);
        if (context.immediate) {
            CConvString cad, root, sid;
            context.pairs.GetValue("CAD", cad, false);
            context.GetPathProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);
            context.GetProperty(0, "UI_JOVADMINSID", sid);
            AppendCADPair(cad, "QBN_BROWSE_HOME_ROOT_64", root);
            AppendCADPair(cad, "UI_JOVADMINSID", sid);
            AppendCADAction(cad, RemovingProduct(hInstall) ? "Remove" : "Install");
            ScheduleDeferredPass(context, hInstall, cad);
            return ERROR_SUCCESS;
        }

        ChangeFolderPermissionsDeferred(context);
    } catch (...) {
        LogPrintf(context.log, "Velmor Setup Wizard: Exception when trying to change permissions for JOVServer folder.\r\n");
    }
    return ERROR_SUCCESS;
}

} // namespace

void ChangeFolderPermissionsDeferred(CMsiBaseCAParameters& context) {
    CConvString action, root, sid;
    context.GetProperty(0, "Action", action);
    // A refused root reads as none: nothing is changed.
    context.GetPathProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);
    context.GetProperty(0, "UI_JOVADMINSID", sid);
    if (action == "Install") {
        LogPrintf(context.log, "Velmor Setup Wizard:  JOVServer_ChangeJovServerFolderPermissions Action=%s.\r\n",
                  action.c_str());
        if (root.empty()) {
            LogPrintf(context.log, "Velmor Setup Wizard:  SetPermissions %s (blank).  SDDL:%s.  Failed %d.\r\n",
                      root.c_str(), "", static_cast<int>(ERROR_INVALID_PARAMETER));
            return;
        }
        bool sidUsed = false;
        CConvString sddl = BuildFolderSddl(sid, &sidUsed);
        if (!sidUsed)
            LogPrintf(context.log,
                      "Velmor Setup Wizard:  SetPermissions: no valid SID for the admin account (%s); its entry "
                      "is left out.\r\n",
                      EscapeLogValue(sid).c_str());
        DWORD result = ResetFolderPermissionToThisSDDL(context.hInstall, root, sddl, 2);
        if (result == 0)
            LogPrintf(context.log, "Velmor Setup Wizard:  SetPermissions %s.  SDDL:%s.  Success.\r\n",
                      EscapeLogValue(root).c_str(), sddl.c_str());
        else
            LogPrintf(context.log, "Velmor Setup Wizard:  SetPermissions %s.  SDDL:%s.  Failed %d.\r\n",
                      EscapeLogValue(root).c_str(), sddl.c_str(), static_cast<int>(result));
    } else if (action == "Remove") {
        LogPrintf(context.log, "Velmor Setup Wizard:  JOVServer_ChangeJovServerFolderPermissions Action=%s.\r\n",
                  action.c_str());
    }
}

CConvString BuildFolderSddl(const CConvString& sidText, bool* sidUsed) {
    CConvString sddl = kFixedEntries;
    bool used = false;
    ScopedLocal<PSID> sid;
    if (!sidText.empty() && ConvertStringSidToSidA(sidText.c_str(), sid.out()) && IsValidSid(sid.get())) {
        ScopedLocal<char*> canonical;
        if (ConvertSidToStringSidA(sid.get(), canonical.out())) {
            sddl.AppendFormat("(A; OICI; FA;;;%s)", canonical.get());
            used = true;
        }
    }
    if (sidUsed != nullptr) *sidUsed = used;
    return sddl;
}

DWORD ResetFolderPermissionToThisSDDL(MSIHANDLE hInstall, const CConvString& folder, const CConvString& sddl, int) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_ResetFolderPermissionToThisSDDL");
    LogPrintf(context.log, "Velmor Setup Wizard: ResetFolderPermissionToThisSDDL started.\r\n");
    DWORD result = 0;
    ScopedLocal<PSECURITY_DESCRIPTOR> descriptor;
    try {
        PrivMgrImpl privileges;
        ScopedPrivilege takeOwnership("SeTakeOwnershipPrivilege", privileges);
        takeOwnership.Enable();
        LogPrintf(context.log, "Velmor Setup Wizard    Changing permissions for TargetPath %s.\r\n",
                  EscapeLogValue(folder).c_str());
        LogPrintf(context.log, "Velmor Setup Wizard    SDDL: %s.\r\n", sddl.c_str());

        BOOL present = FALSE, defaulted = FALSE, ownerDefaulted = FALSE;
        PACL dacl = nullptr;
        PSID owner = nullptr;
        CConvString checked;
        ScopedKernelHandle held;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, descriptor.out(),
                                                                  nullptr)) {
            result = GetLastError();
            LogPrintf(context.log, "Velmor Setup Wizard  ERROR: Cannot convert %s to SecurityDescriptor. Error %d.\r\n",
                      sddl.c_str(), static_cast<int>(result));
        } else if ((result = CheckRoot(folder, checked, held)) != 0) {
            LogPrintf(context.log, "Velmor Setup Wizard    Refusing to change permissions of %s (%d).\r\n",
                      EscapeLogValue(folder).c_str(), static_cast<int>(result));
        } else if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present ||
                   dacl == nullptr || !GetSecurityDescriptorOwner(descriptor.get(), &owner, &ownerDefaulted) ||
                   owner == nullptr) {
            LogPrintf(context.log, "Velmor Setup Wizard    Failed to get Security Descriptor for target. (%d).\r\n",
                      static_cast<int>(GetLastError()));
            result = 1;
        } else {
            ScopedLocal<char*> ownerText;
            ConvertSidToStringSidA(owner, ownerText.out());
            LogPrintf(context.log, "Velmor Setup Wizard    Setting owner %s and the protected list (flags 0x%08lx).\r\n",
                      ownerText ? ownerText.get() : "", static_cast<unsigned long>(kOwnerAndList));
            result = SetOnHeldFolder(held.get(), kOwnerAndList, owner, dacl);
            LogPrintf(context.log, "Velmor Setup Wizard    Setting Permission on %s (%d).\r\n",
                      EscapeLogValue(checked).c_str(),
                      static_cast<int>(result));
            if (result == 0) {
                LogPrintf(context.log, "Velmor Setup Wizard    Changed permission success.\r\n");
            } else {
                // Refused as it stands: the owner alone first (the privilege
                // to take ownership allows it), then both once more.
                DWORD changed = SetOnHeldFolder(held.get(), OWNER_SECURITY_INFORMATION, owner, nullptr);
                LogPrintf(context.log, "Velmor Setup Wizard    Changing owner to %s  (%d).\r\n",
                          ownerText ? ownerText.get() : "", static_cast<int>(changed));
                result = SetOnHeldFolder(held.get(), kOwnerAndList, owner, dacl);
                LogPrintf(context.log, "Velmor Setup Wizard    Last attempt: Setting Permission on %s (%d).\r\n",
                          EscapeLogValue(checked).c_str(), static_cast<int>(result));
            }
        }
    } catch (...) {
        LogPrintf(context.log, "Velmor Setup WizardException in ResetFolderPermissionToThisSDDL. GetLastError= %lu\r\n",
                  GetLastError());
    }
    descriptor.reset();
    LogPrintf(context.log, "Velmor Setup Wizard: ResetFolderPermissionToThisSDDL completed.  (%lu)\r\n",
              static_cast<unsigned long>(result));
    return result;
}

extern "C" UINT __stdcall ChangeJovServerFolderPermissions(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "ChangeJovServerFolderPermissions", ERROR_SUCCESS,
                         [&] { return changeJovServerFolderPermissions(hInstall); });
}
