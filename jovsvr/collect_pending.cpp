// Placeholder until the status command lands.
#include "jovsvr.h"

namespace jovsvr {

int JovCheckStatus(int& pid, jov::Error& err) {
    pid = 0;
    err = jov::Error("not available in this build");
    return 4;
}

} // namespace jovsvr
