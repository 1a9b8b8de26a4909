#include "serverpid.h"

#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace jov::server;

namespace {

// A process list as the system lays it out for this build: records of the
// system's declared size followed by thread records, linked by offsets.
std::vector<unsigned char> processList(const std::vector<std::pair<ULONG_PTR, int64_t>>& procs, size_t threadBytes) {
    const size_t step = sizeof(SYSTEM_PROCESS_INFORMATION) + threadBytes;
    std::vector<unsigned char> buf(step * procs.size(), 0xCD);
    for (size_t i = 0; i < procs.size(); ++i) {
        SYSTEM_PROCESS_INFORMATION rec;
        memset(&rec, 0, sizeof rec);
        rec.NextEntryOffset = i + 1 < procs.size() ? static_cast<ULONG>(step) : 0;
        rec.UniqueProcessId = reinterpret_cast<HANDLE>(procs[i].first);
        memcpy(buf.data() + i * step, &rec, sizeof rec);
        // CreateTime: documented at 32 bytes in, in both widths.
        memcpy(buf.data() + i * step + 32, &procs[i].second, sizeof procs[i].second);
    }
    return buf;
}

} // namespace

TEST(ServerPid, ProcessListRecordsAreReadByTheirDeclaredLayout) {
    const std::vector<unsigned char> list = processList({{4, 111}, {812, 222}, {0x10000 + 5, 333}}, 3 * 80);
    struct C {
        uint32_t pid;
        bool found;
        int64_t created;
    } cases[] = {{4, true, 111}, {812, true, 222}, {0x10005, true, 333}, {5, false, 0}, {813, false, 0}};
    for (const C& c : cases) {
        int64_t created = 0;
        EXPECT_EQ(processListCreationTime(list.data(), list.size(), c.pid, created), c.found) << c.pid;
        if (c.found) {
            EXPECT_EQ(created, c.created) << c.pid;
        }
    }
    // A list cut inside a record is not read past its end.
    int64_t created = 0;
    EXPECT_FALSE(processListCreationTime(list.data(), sizeof(ProcessRecordHead) - 1, 4, created));
    EXPECT_FALSE(processListCreationTime(list.data(), 0, 4, created));
}
