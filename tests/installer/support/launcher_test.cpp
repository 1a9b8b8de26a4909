// The process launcher with real child processes (tests/installer/launch_child):
// command line and working folder, captured bytes and exit codes, the end of
// the output, time limits, standard input, long output and message pumping.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "LaunchAndWait.h"
#include "LaunchText.h"
#include "harness.h"
#include "launch_child.h"
#include "launch_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using launchtest::Capturing;
using launchtest::ChildFolder;
using launchtest::S;
using launchtest::SecondsSince;

DWORD ReadPid(const std::string& text) {
    size_t at = text.find("pid=");
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + 4));
}

// True when the process still runs from the folder; it is then ended. An
// id whose process has ended may already name another test's process: that
// one is left alone.
bool StillRunningThenEnd(DWORD pid, const std::string& folder) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    char image[MAX_PATH * 4];
    DWORD size = sizeof image;
    const std::string prefix = folder + "\\";
    bool ours = QueryFullProcessImageNameA(h, 0, image, &size) && size > prefix.size() &&
                CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, image, static_cast<int>(prefix.size()), prefix.c_str(),
                               static_cast<int>(prefix.size())) == CSTR_EQUAL;
    if (!ours) {
        CloseHandle(h);
        return false;
    }
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    return running;
}

TEST(LaunchText, CommandLinePaneTextAndTickLimit) {
    struct Line {
        const char* application;
        const char* arguments;
        const char* line;
    };
    const Line lines[] = {
        {"C:\\Program Files\\JOV\\patch\\bin\\jovpatch.exe", "-clean=true",
         "\"C:\\Program Files\\JOV\\patch\\bin\\jovpatch.exe\" -clean=true"},
        {"C:\\JOV\\jovpatch.exe", "-clean=true", "C:\\JOV\\jovpatch.exe -clean=true"},
        {"C:\\JOV\\jovpatch.exe", "", "C:\\JOV\\jovpatch.exe "},
        {"C:\\JOV\\a ", "x", "\"C:\\JOV\\a \" x"},
        {"", "", " "},
    };
    for (const Line& c : lines) EXPECT_EQ(BuildLaunchCommandLine(c.application, c.arguments), c.line) << c.application;

    struct Pane {
        std::string chunk;
        std::string shown;
    };
    const Pane panes[] = {
        {"a\r\nb\n", "a\r\nb\r\n"},
        {"a\rb", "ab"},
        {"\n\n", "\r\n\r\n"},
        {"x\r\r\n", "x\r\n"},
        {"", ""},
        {std::string("n\0l\n", 4), std::string("n\0l\r\n", 5)},
    };
    for (const Pane& c : panes) EXPECT_EQ(ToPaneText(c.chunk), c.shown) << c.chunk;

    EXPECT_EQ(LaunchTickLimit(2), 40);
    EXPECT_EQ(LaunchTickLimit(0), 0);
    EXPECT_EQ(LaunchTickLimit(-1), -1);
    EXPECT_EQ(LaunchTickLimit(-5), -1);
}

TEST(Launcher, ExactCommandLineAndWorkingFolder) {
    struct Case {
        const char* folder;
        const char* arguments;
        bool quoted;
    };
    const Case cases[] = {
        {"launch cmdline", "-clean=true cmdline cwd", true},
        {"launch_cmdline", "cmdline cwd", false},
    };
    for (const Case& c : cases) {
        ChildFolder child(c.folder);
        const std::string work = child.folder() + "\\work dir";
        jovtest::makeDirs(work);
        Capturing run(child.program(), c.arguments, -1);
        run.launcher.SetWorkingDirectory(work.c_str());
        EXPECT_EQ(run.run(), 0);
        const std::string app = c.quoted ? "\"" + child.program() + "\"" : child.program();
        EXPECT_EQ(S(run.launcher.capturedOutput), "cmdline=" + app + " " + c.arguments + "\ncwd=" + work + "\n");
    }
}

TEST(Launcher, EmptyWorkingFolderBecomesTheCurrentOne) {
    ChildFolder child("launch_cwd");
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(child.folder().c_str()));
    Capturing run(child.program(), "cwd", -1);
    int result = run.run();
    SetCurrentDirectoryA(before);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(S(run.launcher.workingDirectory), child.folder());
    EXPECT_EQ(S(run.launcher.capturedOutput), "cwd=" + child.folder() + "\n");
}

TEST(Launcher, CapturesTheBytesAndTheExitCode) {
    struct Case {
        const char* arguments;
        std::string captured;
        int result;
    };
    const Case cases[] = {
        {"out:a\\r\\nb\\n exit:7", "a\r\nb\n", 7},
        // Standard error goes into the same text, in the order written.
        {"out:one\\n err:two\\n out:three exit:0", "one\ntwo\nthree", 0},
        // Written just before the end, also when that comes before any wait.
        {"out:last exit:3", "last", 3},
        {"sleep:900 out:late\\r exit:4", "late\r", 4},
        {"out:x exit:3221225477", "x", static_cast<int>(0xC0000005u)},
        {"exit:0", "", 0},
    };
    ChildFolder child("launch_bytes");
    for (const Case& c : cases) {
        Capturing run(child.program(), c.arguments, -1);
        EXPECT_EQ(run.run(), c.result) << c.arguments;
        EXPECT_EQ(S(run.launcher.capturedOutput), c.captured) << c.arguments;
    }
}

TEST(Launcher, MoreThan64KiBOfOutputArrivesWhole) {
    ChildFolder child("launch_big");
    for (size_t size : {65536u * 3 + 17u, 65537u}) {
        Capturing run(child.program(), "big:" + std::to_string(size) + " exit:0", -1);
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.launcher.capturedOutput.size(), size);
        EXPECT_TRUE(run.launcher.capturedOutput == launchtest::BigOutput(size)) << "size " << size;
    }
}

TEST(Launcher, MissingProgramGivesTheCreationError) {
    ChildFolder child("launch_missing");
    for (bool pipes : {true, false}) {
        LaunchAndWait launcher;
        launcher.SetApplication((child.folder() + "\\jovpatch.exe").c_str());
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        if (pipes) launcher.CreateRedirectPipes(&startup);
        launcher.timeoutSeconds = -1;
        EXPECT_EQ(launcher.Run(pipes ? &startup : nullptr), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(S(launcher.capturedOutput), "");
    }
}

TEST(Launcher, ChildReadingStandardInputSeesItsEnd) {
    ChildFolder child("launch_stdin");
    struct Case {
        const char* input;
        const char* captured;
    };
    const Case cases[] = {{"", "stdin=\n"}, {"hello\r\nworld", "stdin=hello\r\nworld\n"}};
    for (const Case& c : cases) {
        // A limit only so that a fault shows as 1460 rather than a hung run.
        Capturing run(child.program(), "stdin exit:5", 60);
        run.launcher.pendingInput = c.input;
        auto start = Clock::now();
        EXPECT_EQ(run.run(), 5) << c.input;
        EXPECT_LT(SecondsSince(start), 30.0);
        EXPECT_EQ(S(run.launcher.capturedOutput), c.captured);
        EXPECT_EQ(S(run.launcher.pendingInput), "");
    }
}

TEST(Launcher, TimeLimitEndsTheWaitWhileTheChildLivesOn) {
    ChildFolder child("launch_limit");
    {
        Capturing run(child.program(), "pid sleep:120000", 2);
        auto start = Clock::now();
        EXPECT_EQ(run.run(), ERROR_TIMEOUT);
        // 41 ticks of 50 ms after the half-second pause.
        EXPECT_GE(SecondsSince(start), 2.4);
        EXPECT_LT(SecondsSince(start), 30.0);
        DWORD pid = ReadPid(run.launcher.capturedOutput);
        ASSERT_NE(pid, 0u) << run.launcher.capturedOutput;
        EXPECT_TRUE(StillRunningThenEnd(pid, child.folder()));
    }
    {
        // Without pipes: the message-pumping wait.
        const std::string pidFile = child.folder() + "\\pid.txt";
        LaunchAndWait launcher;
        launcher.SetApplication(child.program().c_str());
        launcher.SetArguments(("pidfile:" + pidFile + " sleep:120000").c_str());
        launcher.timeoutSeconds = 2;
        auto start = Clock::now();
        EXPECT_EQ(launcher.Run(nullptr), ERROR_TIMEOUT);
        EXPECT_GE(SecondsSince(start), 2.0);
        EXPECT_LT(SecondsSince(start), 30.0);
        for (int i = 0; i < 500 && jovtest::readFile(pidFile).empty(); ++i) Sleep(20);
        EXPECT_TRUE(StillRunningThenEnd(std::stoul(jovtest::readFile(pidFile)), child.folder()));
    }
}

TEST(Launcher, LimitZeroDoesNotWaitWithoutPipesAndOneTickWithThem) {
    ChildFolder child("launch_zero");
    {
        const std::string pidFile = child.folder() + "\\pid.txt";
        LaunchAndWait launcher;
        launcher.SetApplication(child.program().c_str());
        launcher.SetArguments(("pidfile:" + pidFile + " sleep:120000").c_str());
        launcher.timeoutSeconds = 0;
        auto start = Clock::now();
        EXPECT_EQ(launcher.Run(nullptr), 0);
        EXPECT_LT(SecondsSince(start), 5.0);
        for (int i = 0; i < 1000 && jovtest::readFile(pidFile).empty(); ++i) Sleep(20);
        EXPECT_TRUE(StillRunningThenEnd(std::stoul(jovtest::readFile(pidFile)), child.folder()));
    }
    {
        // The child may not have written its id to the pipe within the one
        // tick, so it also leaves it in a file: it must be ended either way,
        // or it holds the test's output for two minutes.
        const std::string pidFile = child.folder() + "\\pid2.txt";
        Capturing run(child.program(), "pidfile:" + pidFile + " pid sleep:120000", 0);
        EXPECT_EQ(run.run(), ERROR_TIMEOUT);
        for (int i = 0; i < 3000 && jovtest::readFile(pidFile).empty(); ++i) Sleep(20);
        EXPECT_TRUE(StillRunningThenEnd(std::stoul("0" + jovtest::readFile(pidFile)), child.folder()));
    }
    {
        // Ended during the pause: its exit code, not the time-out. The pause
        // is long here, so that a slow start on a loaded machine still ends
        // inside it; the child's end cuts it short.
        Capturing run(child.program(), "exit:9", 0);
        run.launcher.pauseMilliseconds = 60000;
        auto start = Clock::now();
        EXPECT_EQ(run.run(), 9);
        EXPECT_LT(SecondsSince(start), 30.0);
    }
}

TEST(Launcher, UnreadableExitCodeIsAnError) {
    ChildFolder child("launch_exitcode");
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::string line = child.program() + " exit:0";
    ASSERT_TRUE(CreateProcessA(child.program().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, 30000);
    // A handle that may wait for the process but not read its exit code.
    HANDLE waitOnly = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &waitOnly, SYNCHRONIZE,
                                FALSE, 0));
    DWORD code = 0;
    SetLastError(0);
    BOOL readable = GetExitCodeProcess(waitOnly, &code);
    DWORD error = GetLastError();
    if (readable) {
        CloseHandle(waitOnly);
        CloseHandle(info.hProcess);
        GTEST_SKIP() << "this system reads exit codes through a wait-only handle";
    }
    LaunchAndWait launcher;
    int finished = -1;
    EXPECT_EQ(launcher.WaitWithMessagePump(waitOnly, 5, finished), static_cast<int>(error));
    EXPECT_EQ(finished, 1);
    CConvString output;
    EXPECT_EQ(launcher.WaitCapturingOutput(waitOnly, 5, output), static_cast<int>(error));
    EXPECT_NE(error, 0u);
    CloseHandle(waitOnly);
    CloseHandle(info.hProcess);
}

int g_timerCalls = 0;
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerCalls; }

TEST(Launcher, MessagesAreDispatchedWhileWaiting) {
    ChildFolder child("launch_pump");
    for (bool pipes : {true, false}) {
        g_timerCalls = 0;
        UINT_PTR timer = SetTimer(nullptr, 0, 100, CountTimer);
        ASSERT_NE(timer, 0u);
        // A quit request found while waiting is left for the thread's own loop.
        PostQuitMessage(7);
        LaunchAndWait launcher;
        launcher.SetApplication(child.program().c_str());
        launcher.SetArguments("sleep:1500 exit:2");
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        if (pipes) launcher.CreateRedirectPipes(&startup);
        launcher.timeoutSeconds = 60;
        EXPECT_EQ(launcher.Run(pipes ? &startup : nullptr), 2);
        KillTimer(nullptr, timer);
        EXPECT_GE(g_timerCalls, 3) << (pipes ? "capturing" : "plain");
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 7u);
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
}

TEST(Launcher, TheChildInheritsOnlyItsPipeEnds) {
    ChildFolder child("launch_inherit");
    // An inheritable handle of this process that is none of the child's: the
    // write end of a pipe of its own.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE strayRead = nullptr, strayWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&strayRead, &strayWrite, &inheritable, 0));
    const std::string tell = "tell:" + std::to_string(reinterpret_cast<uintptr_t>(strayWrite)) + ":stray";
    struct Case {
        const char* name;
        bool standardHandles;  // false: dropped after the pipes were made, as a debug run does
        const char* arguments;
        const char* captured;
    };
    const Case cases[] = {
        {"standard handles on the pipes", true, " out:done exit:0", "done"},
        {"standard handles dropped", false, " exit:0", ""},
    };
    for (const Case& c : cases) {
        Capturing run(child.program(), tell + c.arguments, 60);
        if (!c.standardHandles) {
            run.startup.dwFlags = STARTF_USESHOWWINDOW;
            run.startup.wShowWindow = SW_SHOWMINNOACTIVE;
        }
        EXPECT_EQ(run.run(), 0) << c.name;
        EXPECT_EQ(S(run.launcher.capturedOutput), c.captured) << c.name;
        DWORD available = 0;
        ASSERT_TRUE(PeekNamedPipe(strayRead, nullptr, 0, nullptr, &available, nullptr));
        EXPECT_EQ(available, 0u) << c.name << ": the child wrote to a handle it should not have";
        char drain[64];
        DWORD got = 0;
        if (available) ReadFile(strayRead, drain, sizeof drain, &got, nullptr);
    }
    CloseHandle(strayRead);
    CloseHandle(strayWrite);
}

// The handles this process holds (GetProcessHandleCount reports 0 under
// Wine), found by asking for the flags of every handle value up to a bound
// far above what a test process uses. The system-wide handle table
// (NtQuerySystemInformation, class 64) would give them in one call, but Wine
// 8's server crashes on it while any process of the prefix has no handle yet,
// as a process just started has; the server then takes every test in flight
// down with it.
DWORD OwnHandleCount() {
    constexpr ULONG_PTR kHandleValueBound = 0x10000;
    DWORD own = 0;
    for (ULONG_PTR value = 4; value < kHandleValueBound; value += 4) {
        DWORD flags = 0;
        own += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1u : 0u;
    }
    return own;
}

TEST(Launcher, PipesMadeAgainReplaceTheEarlierOnes) {
    ChildFolder child("launch_pipes_again");
    DWORD before = OwnHandleCount(), during = 0, after = 0;
    ASSERT_NE(before, 0u) << "the handle table cannot be read";
    {
        LaunchAndWait launcher;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(launcher.CreateRedirectPipes(&startup), 0u);
        during = OwnHandleCount();
        // One set of four pipe handles (a few more for what else the
        // process opens meanwhile), not twenty.
        EXPECT_LE(during, before + 8);
        // The last set is the one in use.
        launcher.SetApplication(child.program().c_str());
        launcher.SetArguments("out:last exit:0");
        launcher.timeoutSeconds = 60;
        EXPECT_EQ(launcher.Run(&startup), 0);
        EXPECT_EQ(S(launcher.capturedOutput), "last");
    }
    after = OwnHandleCount();
    EXPECT_LE(after, before + 4);
}

TEST(Launcher, SettersCopyTheirTextAndTakeNull) {
    LaunchAndWait launcher;
    EXPECT_EQ(launcher.timeoutSeconds, 60);
    EXPECT_EQ(launcher.redirected, 0);
    launcher.SetApplication("C:\\x\\y.exe");
    launcher.SetApplication(launcher.application.c_str() + 3);  // a tail of itself
    EXPECT_EQ(S(launcher.application), "x\\y.exe");
    launcher.SetArguments(nullptr);
    EXPECT_EQ(S(launcher.arguments), "");
    launcher.SetWorkingDirectory("C:\\w");
    launcher.SetWorkingDirectory(nullptr);
    EXPECT_EQ(S(launcher.workingDirectory), "");

    STARTUPINFOA startup{};
    startup.cb = 1;
    ASSERT_EQ(launcher.CreateRedirectPipes(&startup), 0u);
    EXPECT_EQ(launcher.redirected, 1);
    EXPECT_EQ(startup.cb, sizeof(STARTUPINFOA));
    EXPECT_EQ(startup.dwFlags, static_cast<DWORD>(STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW));
    EXPECT_EQ(startup.wShowWindow, SW_HIDE);
    EXPECT_EQ(startup.hStdInput, launcher.childInputRead);
    EXPECT_EQ(startup.hStdOutput, launcher.childOutputWrite);
    EXPECT_EQ(startup.hStdError, launcher.childOutputWrite);
    EXPECT_EQ(launcher.pipeSecurity.nLength, sizeof(SECURITY_ATTRIBUTES));
    // The child's ends are inherited, the launcher's own are not.
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(launcher.childOutputWrite, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);
    ASSERT_TRUE(GetHandleInformation(launcher.parentOutputRead, &flags));
    EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);
    ASSERT_TRUE(GetHandleInformation(launcher.parentInputWrite, &flags));
    EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);
}

} // namespace
