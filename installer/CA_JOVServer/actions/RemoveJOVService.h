// RemoveJOVService: at removal of the server feature, boot start is turned
// off through the installed controller, which removes the service.
#pragma once
#include <windows.h>

#include <msi.h>

#include "MsiBaseCAParameters.h"

// The deferred pass: "bootstart disable" of the program in the context's
// "jovsvr.exe", from its folder "jovsvrbin".
void RunServiceRemoval(CMsiBaseCAParameters& context);

extern "C" UINT __stdcall RemoveJOVService(MSIHANDLE hInstall);
