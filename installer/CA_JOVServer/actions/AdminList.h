// Entries of the package property AdminList: "subfolder[=depth]|mask" or a
// bare mask for the installation source folder itself.
#pragma once

#include "ConvString.h"
#include "MsiBaseCAParameters.h"
#include "StagingFolder.h"

#include <vector>

struct AdminListEntry {
    CConvString subfolder;  // relative to the installation source; empty: the source itself
    int depth = 1;          // the enumerator's maxDepth: 0 no limit, 1 the folder only
    CConvString mask;       // a FindFirstFile pattern
};

// The entries in their order; empty entries (";;" or a trailing ";") are skipped.
std::vector<AdminListEntry> ParseAdminList(const CConvString& list);

// Whether the entry's subfolder stays below both the installation source and
// the staging folder: empty, or names joined by backslashes with no "." or
// "..", no drive, share or leading separator, no ":" or "/", and no name
// that Windows would shorten.
bool StaysInsideBothFolders(const AdminListEntry& entry);

// The deferred pass of AdditionalAdminInstallActions on its context;
// `stagingHeld`, when given, is called once the staging folder is held and
// checked (see StagingHeldHook).
void AdditionalAdminInstallDeferred(CMsiBaseCAParameters& ctx, StagingHeldHook stagingHeld = nullptr);
