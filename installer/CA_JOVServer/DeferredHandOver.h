// The immediate pass's hand-over to the deferred pass of the same name, and
// the installer states the actions branch on.
#pragma once
#include <windows.h>

#include <msi.h>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"

// "Installed AND REMOVE="ALL"": the whole product is being removed.
bool RemovingProduct(MSIHANDLE hInstall);
// Stores the text as the pair "CAD", sets it as the value of the property
// named like the action and schedules the deferred action of that name.
void ScheduleDeferredPass(CMsiBaseCAParameters& context, MSIHANDLE hInstall, const CConvString& cad);
