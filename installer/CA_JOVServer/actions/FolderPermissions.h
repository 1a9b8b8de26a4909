// The installation root's access-control list: a fixed protected list that
// gives the system, the administrators and the administrative account full
// control.
#pragma once
#include <windows.h>

#include <msi.h>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"

// The security-descriptor text for the account's SID text. The SID is
// written in its canonical form; an empty SID, or one that is no SID, leaves
// the account's entry out (`sidUsed` tells which).
CConvString BuildFolderSddl(const CConvString& sidText, bool* sidUsed = nullptr);

// Applies the SDDL's list to the folder; when that is refused, makes the
// administrators the folder's owner and tries once more. 0, or the error of
// the conversion or of the last attempt (1 when the text holds no list).
DWORD ResetFolderPermissionToThisSDDL(MSIHANDLE hInstall, const CConvString& folder, const CConvString& sddl,
                                      int unused);

// The deferred pass: Action, QBN_BROWSE_HOME_ROOT_64 and UI_JOVADMINSID read
// through the context.
void ChangeFolderPermissionsDeferred(CMsiBaseCAParameters& context);

extern "C" UINT __stdcall ChangeJovServerFolderPermissions(MSIHANDLE hInstall);
