// Any user can hold any file or folder of the installation open. A folder
// held without sharing keeps no patch run out (folders are walked with
// access that meets no sharing check); a file that the run must write and
// cannot, because a reader holds it, fails the run by name.
#include "patchroot.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(PatchHeldFiles, AFolderHeldWithoutSharingKeepsNoRunOut) {
    for (const char* rel : {"", "run", "logs", "lib"}) {
        SCOPED_TRACE(*rel ? rel : "the root");
        PatchRoot fx("heldfolder");
        prepareInstalled(fx);
        const HeldOpen holder(*rel ? fx.path(rel) : fx.root());
        ASSERT_TRUE(holder.held()) << GetLastError();
        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Completed with code 0.")) << r.out;
        EXPECT_FALSE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
    }
}

// The patch folder is the one folder that a run must list: held without
// sharing, it keeps the run out, and the run says so by name.
TEST(PatchHeldFiles, APatchFolderHeldWithoutSharingIsNamed) {
    PatchRoot fx("heldpatch");
    prepareInstalled(fx);
    const HeldOpen holder(fx.path("patch"));
    ASSERT_TRUE(holder.held()) << GetLastError();
    RunResult r = fx.patch({"-clean"});
    EXPECT_EQ(r.code, 2u) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: the patch folder is in use by another process: open " + fx.path("patch") + ": "))
        << r.err;
    EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
}

// The history held for reading without write sharing: the components are
// installed but cannot be recorded, so the run fails with a line that names
// the history, and the packages stay for the next run.
TEST(PatchHeldFiles, HistoryThatCannotBeWrittenFailsTheRun) {
    PatchRoot fx("heldhistory");
    fx.write("lib\\.patch-history", "");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", ""));
    {
        const HeldOpen reader(fx.path("lib\\.patch-history"), GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(reader.held()) << GetLastError();
        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(r.code, 1u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "ERROR: the patch history records nothing of data_runtimes: " +
                                        fx.path("lib\\.patch-history") + " is in use by another process"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "Completed with code")) << r.out;
        EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
        expectMirrored(r, fx.log());
    }
    EXPECT_EQ(fx.read("lib\\.patch-history"), "");
}
