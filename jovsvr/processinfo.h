// What one running process can tell about itself: its executable, creation
// time, working folder and command line. The last two are read from the
// process parameters in its memory, which works wherever the process can
// be opened for reading, also where Windows offers no query for them.
#pragma once
#include "error.h"

#include <cstdint>
#include <string>

namespace jovsvr {

struct ProcessDetails {
    std::string image;             // full path of the executable; "" when unreadable
    int64_t createdMs = 0;         // milliseconds since 1970-01-01 UTC
    std::string cwd, cmdline;
    jov::Error timeErr, cwdErr, cmdlineErr;
};

ProcessDetails inspectProcess(uint32_t pid);

} // namespace jovsvr
