// A patch run that is ended while the staged controller runs leaves nothing
// of it running in the stage: the controller and its Java end with it.
#include "patchroot.h"

#include <gtest/gtest.h>


using namespace jovtest;

TEST(PatchJob, EndedPatchRunLeavesNoStagedProcess) {
    PatchRoot fx("patchjob");
    fx.write("lib\\.patch-history", kInstalledHistory);
    // The staged Java's "patch apply" takes its time.
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "patch apply.sleep_ms=120000\n", true, false));
    const std::string stage = fx.path("run\\appstage");

    const std::string exe = fx.jovpatch();
    std::wstring cmd = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\" -clean -cleanAppStage=false";
    const std::string cwd = fx.path("patch\\bin");
    HANDLE process = startOnNul(cmd, cwd);
    ASSERT_NE(process, nullptr);

    // The staged controller and its Java both run.
    const bool staged = waitUntil([&] { return fx.exists("run\\appstage\\lib\\jdk\\bin\\records\\patch-1.txt"); }, 120000);
    const std::vector<DWORD> during = liveProcessesOf(stage);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
    ASSERT_TRUE(staged) << "the staged run did not begin";
    EXPECT_EQ(during.size(), 2u) << "the staged controller and its Java";

    const bool ended = waitUntil([&] { return liveProcessesOf(stage).empty(); }, 30000);
    const std::vector<DWORD> left = liveProcessesOf(stage);
    endProcesses(left);
    EXPECT_TRUE(ended) << left.size() << " processes left running under " << stage;
}
