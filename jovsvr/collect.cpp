// The support bundle.
#include "jovsvr.h"

namespace jovsvr {

Outcome docollect(const std::vector<std::string>&) {
    return failErr(1, "ERROR: collect is not available in this build\n");
}

} // namespace jovsvr
