// VerifyWriteJovAdminUserSid: at installation, records the service account
// in lib\.admin-user and, when the package asks, grants it the right to log
// on as a service.
#include "AdminUserFile.h"

#include <sddl.h>

#include "AccountCheck.h"
#include "APath.h"
#include "DeferredHandOver.h"
#include "FolderGuard.h"
#include "HandleTree.h"
#include "ScopedResource.h"

namespace {

const char kFileName[] = "\\.admin-user";

using LocalSid = ScopedLocal<PSID>;
using LsaPolicy = ScopedResource<LSA_HANDLE, LsaClose>;

// A value that begins with a decimal number of 1 or more.
bool AsksForGrant(const CConvString& value) { return LeadingDecimal(value) >= 1; }

UINT verifyWriteJovAdminUserSid(MSIHANDLE hInstall) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_VerifyWriteJovAdminUserSid");
    context.Initialize(0);

    if (context.immediate) {
        CConvString cad, folder, name, sid, adjust;
        context.pairs.GetValue("CAD", cad, false);
        // No folder, or a refused one: no file is named.
        CConvString path;
        if (context.GetPathProperty(0, "jovsvrlib", folder) && !folder.empty()) {
            path = folder;
            path += ".admin-user";
        }
        context.GetProperty(0, "UI_JOVADMINNAME", name);
        context.GetProperty(0, "UI_JOVADMINSID", sid);
        context.GetProperty(0, "UI_ADJUSTLOGONSERVICEPRIVILEGE", adjust);
        AppendCADPair(cad, "JOV_ADMIN_USER_FILE", path);
        AppendCADPair(cad, "UI_JOVADMINNAME", name);
        AppendCADPair(cad, "UI_JOVADMINSID", sid);
        AppendCADPair(cad, "UI_ADJUSTLOGONSERVICEPRIVILEGE", adjust);
        LogPrintf(context.log,
                  "Velmor Setup Wizard:  JOVServer_VerifyWriteJovAdminUserSid_prep admin-user file path is = %s\r\n",
                  EscapeLogValue(path).c_str());
        AppendCADAction(cad, RemovingProduct(hInstall) ? "Remove" : "Install");
        ScheduleDeferredPass(context, hInstall, cad);
        return ERROR_SUCCESS;
    }
    WriteAdminUserDeferred(context);
    return ERROR_SUCCESS;
}

} // namespace

void WriteAdminUserDeferred(CMsiBaseCAParameters& context) {
    CConvString action, name, sid, path, adjust;
    context.GetProperty(0, "Action", action);
    context.GetProperty(0, "UI_JOVADMINNAME", name);
    context.GetProperty(0, "UI_JOVADMINSID", sid);
    context.GetPathProperty(0, "JOV_ADMIN_USER_FILE", path);
    context.GetProperty(0, "UI_ADJUSTLOGONSERVICEPRIVILEGE", adjust);
    if (action != "Install") return;
    LogPrintf(context.log,
              "Velmor Setup Wizard:  JOVServer_VerifyWriteJovAdminUserSid_prep deffered admin-user file path is = %s\r\n",
              EscapeLogValue(path).c_str());

    // A repair hands no account over: the file and the right stay as they are.
    if (name.empty()) return;
    if (!IsValidAdminAccountName(name)) {
        LogPrintf(context.log,
                  "Velmor Setup Wizard:  admin-user file not written: account name %s is invalid.\r\n",
                  EscapeLogValue(AdminAccountNameForMessages(name)).c_str());
        return;
    }
    // Only a SID, in its standard form, becomes the second line: the text
    // handed over may hold line breaks of its own.
    CConvString standardSid;
    if (!sid.empty() && !StandardSidText(sid, standardSid))
        LogPrintf(context.log,
                  "Velmor Setup Wizard:  admin-user file: the SID handed over is not a SID; its line is left "
                  "empty.\r\n");
    if (!IsAdminUserFilePath(path)) {
        LogPrintf(context.log, "Velmor Setup Wizard:  admin-user file not written: %s is not an admin-user file.\r\n",
                  EscapeLogValue(path).c_str());
    } else if (WriteAdminUserFile(path, AdminUserFileContent(name, standardSid)) == AdminUserWrite::Refused) {
        LogPrintf(context.log,
                  "Velmor Setup Wizard:  admin-user file not written: %s lies through a link or is not a plain "
                  "file of a plain folder.\r\n",
                  EscapeLogValue(path).c_str());
    }
    if (AsksForGrant(adjust)) GrantServiceLogonRight(context.hInstall, context, name, standardSid);
}

bool StandardSidText(const CConvString& text, CConvString& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    LocalSid sid;
    if (!ConvertStringSidToSidA(text.c_str(), sid.out())) return false;
    return SidToText(sid.get(), out);
}

CConvString AdminUserFileContent(const CConvString& name, const CConvString& sid) {
    CConvString content;
    content.Format("%s\r\n%s", name.c_str(), sid.c_str());
    return content;
}

bool IsAdminUserFilePath(const CConvString& path) {
    const size_t tail = sizeof kFileName - 1;
    if (path.size() <= tail) return false;
    // The separator must be a character of its own, not the trail byte of
    // a double-byte character.
    size_t at = 0;
    while (at < path.size() - tail) at += AnsiCharSize(path, at);
    if (at != path.size() - tail) return false;
    return CConvString(path.substr(path.size() - tail)).CompareNoCase(kFileName) == 0;
}

AdminUserWrite WriteAdminUserFile(const CConvString& path, const CConvString& content) {
    if (!IsAdminUserFilePath(path)) return AdminUserWrite::Refused;
    // The folder as written, with no "." or ".." that would make it another
    // one, then opened level by level without following a link.
    const CConvString folderText = path.substr(0, path.size() - (sizeof kFileName - 1) + 1);
    APath folder;
    if (CheckFolderText(folderText.c_str(), folder) != FolderRefusal::None) return AdminUserWrite::Refused;
    FolderChain chain;
    DWORD error = 0;
    const EntryOpen opened = chain.Open(folder, error);
    if (opened == EntryOpen::Link || opened == EntryOpen::Changed) return AdminUserWrite::Refused;
    if (opened != EntryOpen::Opened) return AdminUserWrite::Failed;

    // Whatever stands at the name (an earlier file, a link, a second name of
    // another file) is taken away, never written through; the file is then
    // made new, in that folder and under that name only.
    std::wstring name;
    NarrowToWide(name, kFileName + 1);
    const EntryOpen removed = RemoveEntryItself(chain.Folder(), name, error);
    if (removed == EntryOpen::Link || removed == EntryOpen::Changed) return AdminUserWrite::Refused;
    if (removed == EntryOpen::Failed) return AdminUserWrite::Failed;
    ScopedKernelHandle file;
    const EntryCreate made =
        CreateEntry(chain.Folder(), name, false, GENERIC_WRITE | DELETE, FILE_ATTRIBUTE_NORMAL, file, error);
    // Something that could not be taken away still stands at the name.
    if (made == EntryCreate::Exists) return AdminUserWrite::Refused;
    if (made != EntryCreate::Created) return AdminUserWrite::Failed;
    if (!IsSoleNameIn(file.get(), chain.Folder(), name)) {
        // The file just made is not where it should be: it goes again, so
        // that no empty admin-user file is left behind the refusal.
        DWORD ignored = 0;
        (void)DeleteThroughHandle(file.get(), ignored);
        return AdminUserWrite::Refused;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    return ok ? AdminUserWrite::Written : AdminUserWrite::Failed;
}

bool InitLsaString(LSA_UNICODE_STRING* out, const wchar_t* text) {
    if (out == nullptr) return false;
    size_t length = text != nullptr ? wcslen(text) : 0;
    if (length > 0x7FFE) return false;
    out->Buffer = const_cast<wchar_t*>(text);
    out->Length = static_cast<USHORT>(length * sizeof(wchar_t));
    out->MaximumLength = static_cast<USHORT>(out->Length + sizeof(wchar_t));
    return true;
}

DWORD GrantServiceLogonRight(MSIHANDLE, CMsiBaseCAParameters& context, const CConvString& name,
                             const CConvString& sidText) {
    LocalSid sid;
    // An empty text names no account (some systems read it as a SID all the same).
    if (sidText.empty() || !ConvertStringSidToSidA(sidText.c_str(), sid.out())) {
        DWORD error = sidText.empty() ? static_cast<DWORD>(ERROR_INVALID_SID) : GetLastError();
        LogPrintf(context.log,
                  "Velmor Setup Wizard:: Sid lookup failed %08X.  Unable to Adjust Logon as a Service Privilege\r\n",
                  static_cast<unsigned>(error));
        return error;
    }
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LsaPolicy policy;
    // Adding an account right needs these two rights of the policy only.
    DWORD error = LsaNtStatusToWinError(
        LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, policy.out()));
    if (error != 0) {
        LogPrintf(context.log,
                  "Velmor Setup Wizard:: Unable to Adjust Logon as a Service Privilege. OpenPolicy failed %0Xd\r\n",
                  static_cast<unsigned>(error));
        return error;
    }
    LSA_UNICODE_STRING right;
    if (!InitLsaString(&right, L"SeServiceLogonRight")) {
        error = GetLastError();
        LogPrintf(context.log,
                  "Velmor Setup Wizard:: Unable to Adjust Logon as a Service Privilege - InitLsaString %0dX\r\n",
                  static_cast<int>(error));
        return error;
    }
    error = LsaNtStatusToWinError(LsaAddAccountRights(policy.get(), sid.get(), &right, 1));
    if (error != 0)
        LogPrintf(context.log,
                  "Velmor Setup Wizard:: Unable to Adjust Logon as a Service Privilege. Privileged was not added - "
                  "%0Xd\r\n",
                  static_cast<unsigned>(error));
    else
        LogPrintf(context.log, "Velmor Setup Wizard:: Adjusted Logon as a Service Privilege to %s\r\n",
                  EscapeLogValue(name).c_str());
    return error;
}

extern "C" UINT __stdcall VerifyWriteJovAdminUserSid(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "VerifyWriteJovAdminUserSid", ERROR_SUCCESS,
                         [&] { return verifyWriteJovAdminUserSid(hInstall); });
}
