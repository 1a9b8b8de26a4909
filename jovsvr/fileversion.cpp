// Four-part file versions and the version command.
#include "jovsvr.h"

namespace jovsvr {

std::string doversion() { return {}; }
Outcome versionCommand() { return failErr(1, "ERROR: version is not available in this build\n"); }

} // namespace jovsvr
