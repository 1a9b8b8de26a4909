// UninstallCleanup's two passes, callable with a context of one's own.
#pragma once
#include <windows.h>

#include <msi.h>

class CMsiBaseCAParameters;

// Immediate pass: hands ALLUSERS, RegPathVersion, VersionNT64 and the six
// folder properties over and schedules the deferred action at a full
// uninstallation that is not part of an upgrade. Returns 0.
UINT UninstallCleanupImmediate(MSIHANDLE hInstall, CMsiBaseCAParameters& ctx);
// Deferred pass: with the action word "Remove", deletes the empty levels of
// the product key and removes the six folders in their order. Returns 0.
UINT UninstallCleanupDeferred(CMsiBaseCAParameters& ctx);
