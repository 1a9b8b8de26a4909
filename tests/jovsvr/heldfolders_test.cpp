// Any user can read the installation and hold any of its folders open
// without sharing. The controller walks its folders with access that takes
// part in no sharing check, so start, status and stop still work while the
// root, run, logs or lib is held so.
#include "servers.h"

#include <gtest/gtest.h>

using namespace jovtest;

TEST(HeldFolders, StartStatusAndStopWorkWhileAReaderHoldsAFolder) {
    for (const char* rel : {"", "run", "logs", "lib"}) {
        SCOPED_TRACE(*rel ? rel : "the root");
        FixtureRoot fx("heldfolder");
        ServerGuard guard({&fx});
        writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
        const HeldOpen holder(*rel ? fx.path(rel) : fx.root());
        ASSERT_TRUE(holder.held()) << GetLastError();

        RunResult r = fx.jovsvrRun({"start"});
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        Record rec;
        ASSERT_TRUE(lastRecord(fx, "start", rec)) << r.out << r.err;
        ASSERT_TRUE(waitForPidFile(fx, rec.pid));

        r = fx.jovsvrRun({"status"});
        EXPECT_EQ(r.code, 0u) << r.out << r.err;

        r = fx.jovsvrRun({"stop"});
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        EXPECT_TRUE(waitUntil([&] { return !processAlive(rec.pid); }, 30000)) << "the server was not stopped";
    }
}
