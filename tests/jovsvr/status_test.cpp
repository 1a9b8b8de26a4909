// jovsvr status, and the PID-file check that start and stop share.
#include "servers.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

const std::string kNotRunning = "Ambrel Vantor Server is not running.\n";

std::string running(DWORD pid) { return "Ambrel Vantor Server is running with PID " + std::to_string(pid) + ".\n"; }
std::string stale(const FixtureRoot& fx) {
    return "Ambrel Vantor Server is not running (stale PID file " + fx.path("run\\jovsvr.pid") + " found)\n";
}
std::string invalid(const FixtureRoot& fx) {
    return "Ambrel Vantor Server is not running (invalid PID file " + fx.path("run\\jovsvr.pid") + " found)\n";
}
std::string cannotCheck(const std::string& second) {
    return "unable to check if Ambrel Vantor Server is running.\n" + second + "\n";
}

// A process that has exited but whose handle this test still holds, so its
// id stays taken and its image is this root's java.exe.
struct ExitedJava {
    HANDLE process = nullptr;
    DWORD pid = 0;
    explicit ExitedJava(const FixtureRoot& fx) {
        const std::string path = fx.path("lib\\jdk\\bin\\java.exe");
        const std::wstring exe(path.begin(), path.end());  // fixture paths are ASCII
        std::wstring cmd = L"java.exe -version";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                            &pi)) {
            ADD_FAILURE() << "cannot start java.exe";
            return;
        }
        CloseHandle(pi.hThread);
        WaitForSingleObject(pi.hProcess, 30000);
        process = pi.hProcess;
        pid = pi.dwProcessId;
    }
    ~ExitedJava() {
        if (process) CloseHandle(process);
    }
};

} // namespace

// Every state of the PID file, as the status command reports it.
TEST(Status, PidFileTable) {
    FixtureRoot fx("status");
    FixtureRoot other("statusother");
    ServerGuard guard({&fx, &other});
    const std::string pidFile = "run\\jovsvr.pid";

    RunResult r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 3u);
    EXPECT_EQ(r.out, kNotRunning);

    fx.write(pidFile, "");
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u);
    EXPECT_EQ(r.out, cannotCheck("PID file " + fx.path(pidFile) + " is empty"));
    EXPECT_TRUE(fx.exists(pidFile)) << "an empty PID file is kept";

    fx.write(pidFile, "abc\n");
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u);
    EXPECT_EQ(r.out, invalid(fx));
    EXPECT_FALSE(fx.exists(pidFile));

    fx.write(pidFile, " 42\n");  // a blank makes it no number
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.out, invalid(fx));

    {
        ExitedJava dead(fx);
        fx.write(pidFile, std::to_string(dead.pid) + "\n");
        r = fx.jovsvrRun({"status"});
        EXPECT_EQ(r.code, 23u);
        EXPECT_EQ(r.out, stale(fx)) << "an exited process is not alive";
        EXPECT_FALSE(fx.exists(pidFile));
    }

    // Another installation's live java.exe.
    DWORD foreign = startServerDirectly(other);
    ASSERT_NE(foreign, 0u);
    fx.write(pidFile, std::to_string(foreign) + "\n");
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u);
    EXPECT_EQ(r.out, stale(fx));
    EXPECT_FALSE(fx.exists(pidFile));
    EXPECT_TRUE(processAlive(foreign));

    // This installation's server; the id on the first non-empty line.
    DWORD mine = startServerDirectly(fx);
    ASSERT_NE(mine, 0u);
    fx.write(pidFile, "\r\n\n" + std::to_string(mine) + "\r\nignored\n");
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, running(mine));
    EXPECT_EQ(r.err, "");
}

TEST(Status, OnlyThisRootsJavaCounts) {
    FixtureRoot fx("statusimage");
    ServerGuard guard({&fx});
    // A live server of this root whose program is not named java.exe.
    fx.install("java", "lib\\jdk\\bin\\javaw.exe");
    DWORD pid = startServerDirectly(fx, "lib\\jdk\\bin\\javaw.exe");
    ASSERT_NE(pid, 0u);
    RunResult r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u);
    EXPECT_EQ(r.out, stale(fx));
}

// A copy of the runtime in a folder the server's account writes (run) with
// its id in the PID file is not the server: status calls the file stale,
// start removes it and starts this installation's server, stop stops that
// one; the copy lives on untouched.
TEST(Status, ARuntimeCopyBelowTheRootIsNotTheServer) {
    FixtureRoot fx("statuscopy");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    fx.install("java", "run\\java.exe");
    const DWORD copy = startServerDirectly(fx, "run\\java.exe");
    ASSERT_NE(copy, 0u);
    ASSERT_EQ(fx.read("run\\jovsvr.pid"), std::to_string(copy) + "\n");

    RunResult r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u) << r.out;
    EXPECT_EQ(r.out, stale(fx));
    EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));

    fx.write("run\\jovsvr.pid", std::to_string(copy) + "\n");
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    const std::vector<DWORD> servers = liveProcessesOf(fx.path("lib\\jdk\\bin\\java.exe"));
    ASSERT_EQ(servers.size(), 1u) << "this installation's server was started";
    ASSERT_TRUE(waitForPidFile(fx, servers[0]));
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_EQ(r.out, running(servers[0]));
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(servers[0]));
    EXPECT_TRUE(processAlive(copy)) << "the copy is no server of this installation and is left alone";
}

// In patch mode the root arrives with forward slashes and a live server is
// still seen.
TEST(Status, PatchModeRootWithForwardSlashes) {
    FixtureRoot fx("statuspatch");
    ServerGuard guard({&fx});
    DWORD pid = startServerDirectly(fx);
    ASSERT_NE(pid, 0u);
    std::string slashed = fx.root();
    for (char& c : slashed)
        if (c == '\\') c = '/';
    RunOptions opt;
    opt.env = {{"JOV_PATCH_DIR", slashed + "/"}};
    RunResult r = fx.jovsvrRun({"status"}, opt);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, running(pid));
}

TEST(Status, UnreadableOrUnremovableFile) {
    FixtureRoot fx("statuslocked");
    const std::string pidFile = fx.path("run\\jovsvr.pid");
    fx.write("run\\jovsvr.pid", "abc\n");
    // Open without sharing: the file cannot be read; it is kept.
    HANDLE h = CreateFileA(pidFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    RunResult r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u);
    EXPECT_EQ(r.out, cannotCheck("Cannot read PID file " + pidFile));
    CloseHandle(h);
    EXPECT_TRUE(fx.exists("run\\jovsvr.pid"));

    // Shared for reading only: an invalid file that cannot be removed.
    h = CreateFileA(pidFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 22u);
    EXPECT_EQ(r.out, "Unable to remove PID file " + pidFile + ".");
    for (const char* word : {"start", "stop"}) {
        r = fx.jovsvrRun({word});
        EXPECT_EQ(r.code, 17u) << word;
        EXPECT_EQ(r.out, "") << word;
        EXPECT_EQ(r.err, "Unable to remove PID file " + pidFile + ".") << word;
    }
    CloseHandle(h);
    EXPECT_EQ(recordCount(fx, "start"), 0);
}

namespace {

FILETIME creationTime(DWORD pid) {
    FILETIME c{}, x, y, z;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h) {
        GetProcessTimes(h, &c, &x, &y, &z);
        CloseHandle(h);
    }
    return c;
}

FILETIME plusSeconds(FILETIME t, int seconds) {
    ULARGE_INTEGER v{{t.dwLowDateTime, t.dwHighDateTime}};
    v.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(seconds) * 10000000LL);
    return FILETIME{v.LowPart, v.HighPart};
}

// Rewrites the PID file with the id and gives it the last write time.
void writePidFile(const FixtureRoot& fx, DWORD pid, FILETIME written) {
    fx.write("run\\jovsvr.pid", std::to_string(pid) + "\n");
    HANDLE h = CreateFileA(fx.path("run\\jovsvr.pid").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
}

} // namespace

// A PID file's times never overrule identity: a file naming this
// installation's live server is the server's however old it is (a clock
// stepped back after the boot, a file restored with its old time), and one
// naming anything else is stale however new it is. Only for a process that
// cannot be inspected do the times decide, which Wine cannot show: it never
// denies OpenProcess.
TEST(Status, PidFileTimesNeverOverruleIdentity) {
    FixtureRoot fx("statustimes");
    FixtureRoot other("statustimesother");
    ServerGuard guard({&fx, &other});
    const DWORD mine = startServerDirectly(fx);
    ASSERT_NE(mine, 0u);
    const DWORD foreign = startServerDirectly(other);
    ASSERT_NE(foreign, 0u);
    SYSTEMTIME longAgo{2020, 1, 3, 1, 12, 0, 0, 0};
    FILETIME beforeBoot;
    ASSERT_TRUE(SystemTimeToFileTime(&longAgo, &beforeBoot));
    struct Case {
        const char* what;
        bool thisServer;
        int secondsFromCreation;  // the file's last write, from the process's creation
        bool beforeBoot;          // instead: a time before the last boot
    };
    const Case cases[] = {
        {"this server, written before the boot", true, 0, true},
        {"this server, written before it was created", true, -10, false},
        {"this server, written within the allowance", true, -1, false},
        {"this server, written after", true, 5, false},
        {"another root's java.exe, written before the boot", false, 0, true},
        {"another root's java.exe, written before it was created", false, -10, false},
        {"another root's java.exe, written after", false, 5, false},
    };
    for (const auto& c : cases) {
        const DWORD pid = c.thisServer ? mine : foreign;
        writePidFile(fx, pid, c.beforeBoot ? beforeBoot : plusSeconds(creationTime(pid), c.secondsFromCreation));
        RunResult r = fx.jovsvrRun({"status"});
        EXPECT_EQ(r.code, c.thisServer ? 0u : 23u) << c.what;
        EXPECT_EQ(r.out, c.thisServer ? running(pid) : stale(fx)) << c.what;
        EXPECT_EQ(fx.exists("run\\jovsvr.pid"), c.thisServer) << c.what;
        EXPECT_TRUE(processAlive(pid)) << c.what;
    }
    // An exited java.exe of this root is stale whatever the file's time.
    {
        ExitedJava dead(fx);
        writePidFile(fx, dead.pid, plusSeconds(creationTime(dead.pid), 5));
        RunResult r = fx.jovsvrRun({"status"});
        EXPECT_EQ(r.code, 23u);
        EXPECT_EQ(r.out, stale(fx));
        EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
    }

    // Start refuses while the old file names the live server, and keeps
    // the file; stop then stops the server.
    writePidFile(fx, mine, beforeBoot);
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 20u);
    EXPECT_EQ(r.err, running(mine));
    EXPECT_TRUE(fx.exists("run\\jovsvr.pid"));
    EXPECT_EQ(recordCount(fx, "start"), 1) << "a second server was started";
    writePidFile(fx, mine, plusSeconds(creationTime(mine), -10));
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(mine)) << "stop did not stop the server";
    EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
    EXPECT_TRUE(processAlive(foreign));
}
