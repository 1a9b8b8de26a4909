// Boot start: drives jovservice for the account of lib/.admin-user.
#include "jovsvr.h"

namespace jovsvr {

Outcome bootstart(const std::vector<std::string>&) {
    return failErr(1, "ERROR: bootstart is not available in this build\n");
}

} // namespace jovsvr
