// The admin-user file (lib\.admin-user: the account name, CR LF, its SID
// text) and the right of that account to log on as a service.
#pragma once
#include <windows.h>

#include <msi.h>
#include <ntsecapi.h>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"

// The file's content: name, CR LF, SID text; nothing after the SID.
CConvString AdminUserFileContent(const CConvString& name, const CConvString& sid);
// The standard text form ("S-1-5-18") of a text that reads as a SID
// (ConvertStringSidToSid); false for anything else, also for a text that
// holds a control character or a blank, and for an empty one.
bool StandardSidText(const CConvString& text, CConvString& out);
// Only a path that names the admin-user file itself is written to.
bool IsAdminUserFilePath(const CConvString& path);
enum class AdminUserWrite {
    Written,
    Refused,  // not the admin-user file of a plain folder: a "." or "..", a link, a second name
    Failed,   // the file system refused
};
// Replaces the file whole with one write: whatever stood at its name (a
// link, another name of some other file) is removed, never written through,
// and the file is made new in its folder, every level of which is opened
// without following a link.
AdminUserWrite WriteAdminUserFile(const CConvString& path, const CConvString& content);

// Grants SeServiceLogonRight to the account of the SID text; 0 or the
// Windows error of the failed step, one log line either way.
DWORD GrantServiceLogonRight(MSIHANDLE hInstall, CMsiBaseCAParameters& context, const CConvString& name,
                             const CConvString& sid);
// False without a record or for a text longer than 32766 characters.
bool InitLsaString(LSA_UNICODE_STRING* out, const wchar_t* text);

// The deferred pass: Action, UI_JOVADMINNAME, UI_JOVADMINSID,
// JOV_ADMIN_USER_FILE and UI_ADJUSTLOGONSERVICEPRIVILEGE read through the
// context. Only an installation with a name that passes the account check
// writes the file (and grants the right when asked); its second line is the
// SID in its standard form, or empty when the text handed over is no SID.
void WriteAdminUserDeferred(CMsiBaseCAParameters& context);

extern "C" UINT __stdcall VerifyWriteJovAdminUserSid(MSIHANDLE hInstall);
