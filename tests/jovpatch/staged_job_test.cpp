// A patch run that is ended while the staged controller runs leaves nothing
// of it running in the stage: the controller and its Java end with it.
#include "patchroot.h"

#include <gtest/gtest.h>

#include <functional>

using namespace jovtest;

namespace {

bool waitFor(const std::function<bool()>& done, DWORD timeoutMs) {
    for (ULONGLONG end = GetTickCount64() + timeoutMs; GetTickCount64() < end; Sleep(50))
        if (done()) return true;
    return done();
}

void endAll(const std::vector<DWORD>& pids) {
    for (DWORD pid : pids) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!h) continue;
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

} // namespace

TEST(PatchJob, EndedPatchRunLeavesNoStagedProcess) {
    PatchRoot fx("patchjob");
    fx.write("lib\\.patch-history", kInstalledHistory);
    // The staged Java's "patch apply" takes its time.
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "patch apply.sleep_ms=120000\n", true, false));
    const std::string stage = fx.path("run\\appstage");

    const std::string exe = fx.jovpatch();
    std::wstring cmd = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\" -clean -cleanAppStage=false";
    const std::string cwd = fx.path("patch\\bin");
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               std::wstring(cwd.begin(), cwd.end()).c_str(), &si, &pi));
    CloseHandle(nul);
    CloseHandle(pi.hThread);

    // The staged controller and its Java both run.
    const bool staged = waitFor([&] { return fx.exists("run\\appstage\\lib\\jdk\\bin\\records\\patch-1.txt"); }, 120000);
    const std::vector<DWORD> during = liveProcessesOf(stage);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(staged) << "the staged run did not begin";
    EXPECT_EQ(during.size(), 2u) << "the staged controller and its Java";

    const bool ended = waitFor([&] { return liveProcessesOf(stage).empty(); }, 30000);
    const std::vector<DWORD> left = liveProcessesOf(stage);
    endAll(left);
    EXPECT_TRUE(ended) << left.size() << " processes left running under " << stage;
}
