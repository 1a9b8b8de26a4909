// The immediate pass's hand-over to the deferred pass of the same name, and
// the installer states the actions branch on.
#pragma once
#include <windows.h>

#include <msi.h>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"

// ALLUSERS as it is handed over: its leading decimal digits only, the part
// that the deferred passes read. It travels unquoted, so nothing else of the
// value (a quote, a blank) may reach the text.
CConvString AllUsersHandOver(const CConvString& value);
// Appends "ALLUSERS=<leading digits> ".
void AppendCADAllUsers(CConvString& cad, const CConvString& value);
// Whether a handed-over ALLUSERS names a per-machine installation (its
// leading digits are a number other than 0), and the hive it then uses.
bool AllUsersMachineWide(const CConvString& allUsers);
HKEY AllUsersHive(const CConvString& allUsers);

// "Installed AND REMOVE="ALL"": the whole product is being removed.
bool RemovingProduct(MSIHANDLE hInstall);
// Stores the text as the pair "CAD", sets it as the value of the property
// named like the action and schedules the deferred action of that name.
void ScheduleDeferredPass(CMsiBaseCAParameters& context, MSIHANDLE hInstall, const CConvString& cad);
