// The installation root's access-control list: a fixed protected list that
// gives the system, the administrators and the administrative account full
// control.
#pragma once
#include <windows.h>

#include <msi.h>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"

// The security-descriptor text for the account's SID text: the
// Administrators group as the owner, then the protected list. The SID is
// written in its canonical form; an empty SID, or one that is no SID, leaves
// the account's entry out (`sidUsed` tells which).
CConvString BuildFolderSddl(const CConvString& sidText, bool* sidUsed = nullptr);

// Applies the SDDL's owner and protected list to the folder in one call; when
// that is refused, sets the owner alone and tries both once more. 0, or the
// error of the conversion or of the last attempt (1 when the text holds no
// list or no owner).
DWORD ResetFolderPermissionToThisSDDL(MSIHANDLE hInstall, const CConvString& folder, const CConvString& sddl,
                                      int unused);

// The deferred pass: Action, QBN_BROWSE_HOME_ROOT_64 and UI_JOVADMINSID read
// through the context.
void ChangeFolderPermissionsDeferred(CMsiBaseCAParameters& context);

extern "C" UINT __stdcall ChangeJovServerFolderPermissions(MSIHANDLE hInstall);
