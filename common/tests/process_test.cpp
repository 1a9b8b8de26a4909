#include "process.h"
#include "text.h"

#include <gtest/gtest.h>

TEST(Process, ExitStatusTextShowsTheCodeUnsigned) {
    EXPECT_EQ(jov::proc::exitStatusText(7), "exit status 7");
    EXPECT_EQ(jov::proc::exitStatusText(0xFFFFFFFFu), "exit status 4294967295");
}

// A child asked for in a job of its own is in it from its creation (also
// while it is still suspended), and the job ends what is left once its
// handle closes.
TEST(Process, ChildIsMadeInsideItsJob) {
    jov::proc::StartInfo si;
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    si.program = jov::narrow(sys) + "\\cmd.exe";
    si.args = {si.program, "/c", "exit", "5"};
    si.inJob = true;
    si.flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB;
    jov::proc::Child child;
    ASSERT_FALSE(jov::proc::start(si, child));
    ASSERT_TRUE(child.job);
    BOOL inJob = FALSE;
    EXPECT_TRUE(IsProcessInJob(child.process.get(), child.job.get(), &inJob));
    EXPECT_TRUE(inJob) << "the suspended child is outside its job";
    ResumeThread(child.thread.get());
    DWORD code = 0;
    EXPECT_FALSE(jov::proc::wait(child, code, 30000));
    EXPECT_EQ(code, 5u);

    // What is left in the job ends when the run lets go of it.
    si.args = {si.program, "/c", "ping", "-n", "60", "127.0.0.1"};
    si.flags = CREATE_NO_WINDOW;
    jov::proc::Child held;
    ASSERT_FALSE(jov::proc::start(si, held));
    HANDLE process = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), held.process.get(), GetCurrentProcess(), &process, SYNCHRONIZE, FALSE, 0));
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child ended by itself";
    held = jov::proc::Child();
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0) << "the job's last handle closed and its child ran on";
    CloseHandle(process);
}
