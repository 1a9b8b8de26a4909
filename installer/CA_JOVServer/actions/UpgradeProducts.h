// Related products that an upgrade replaces, as the installer's search left
// them in the action properties of the Upgrade table.
#pragma once

#include "ConvString.h"
#include "MsiBaseCAParameters.h"
#include "VersionHelper.h"

#include <vector>

struct UpgradeProductEntry {
    VersionHelper version;
    CConvString RegPathVersion;  // "%d.%d%d" of major, minor and 0: 7.3.2.15 gives 7.30
    CConvString ProductCode;
    CConvString ProductName;
};

// The registry version folder of a product version.
CConvString RegPathVersionOf(const VersionHelper& version);

// Appends one record per related product; 0, or 1627 when the Upgrade table
// cannot be read. Outside the immediate pass it returns 0 at once.
UINT DetermineUpgradeList(CMsiBaseCAParameters& context, std::vector<UpgradeProductEntry>& list, bool firstCodeOnly);

// The records with the first of each product code (exact comparison), in order.
std::vector<UpgradeProductEntry> UniqueByProductCode(const std::vector<UpgradeProductEntry>& list);
