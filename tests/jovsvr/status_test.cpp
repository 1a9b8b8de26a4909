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
    // Open without sharing for longer than any reader is waited for: the
    // file cannot be read, and that is said; it is kept.
    HANDLE h = CreateFileA(pidFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    RunResult r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u);
    EXPECT_EQ(r.out, cannotCheck("Cannot read PID file " + pidFile + ": another process holds it open and shares no reading"));
    EXPECT_EQ(r.err, "The PID file " + pidFile +
                         " is held open by another process that shares no reading; waiting for it (at most 5 seconds)...\n");
    CloseHandle(h);
    EXPECT_TRUE(fx.exists("run\\jovsvr.pid"));

    // Shared for reading only: an invalid file that cannot be removed, and
    // that a server could not write either: start refuses; stop has no
    // server to stop and says the file stays.
    h = CreateFileA(pidFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 22u);
    EXPECT_EQ(r.out, "Unable to remove PID file " + pidFile + ".");
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 17u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unable to remove PID file " + pidFile + ".");
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.err.rfind("WARNING: Unable to remove PID file " + pidFile + " (", 0), 0u) << r.err;
    CloseHandle(h);
    EXPECT_EQ(recordCount(fx, "start"), 0);
}

// A reader of the PID file blocks nothing: one that shares reading and
// writing but not deletion (as most viewers do) keeps a stale file from
// going, and start goes on all the same, its server writing its own; one
// that shares nothing for a moment is waited out by start and stop.
TEST(Status, ReadersOfThePidFileBlockNothing) {
    FixtureRoot fx("statusreaders");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    const std::string pidFile = fx.path("run\\jovsvr.pid");
    fx.write("run\\jovsvr.pid", "4000000000\n");  // no such process
    HANDLE viewer = CreateFileA(pidFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_NE(r.err.find("WARNING: Unable to remove PID file " + pidFile), std::string::npos) << r.err;
    const std::vector<DWORD> live = liveProcessesOf(fx.path("lib\\jdk\\bin\\java.exe"));
    ASSERT_EQ(live.size(), 1u);
    // Written by the server in place of the stale one (the viewer shares writing).
    EXPECT_TRUE(waitUntil([&] { return fx.read("run\\jovsvr.pid") == std::to_string(live[0]) + "\n"; }, 30000));
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_EQ(r.out, running(live[0]));
    // The server cannot remove its file as it ends while the viewer holds
    // it: stop still stops it, and waits for its end.
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(live[0]));
    CloseHandle(viewer);

    // Held without any sharing while start and stop read it: each waits,
    // says so, and goes on once the holder lets go.
    ASSERT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    const std::vector<DWORD> second = liveProcessesOf(fx.path("lib\\jdk\\bin\\java.exe"));
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(waitForPidFile(fx, second[0]));
    const std::string notice = "The PID file " + pidFile + " is held open by another process that shares no reading";
    for (const char* word : {"start", "stop"}) {
        HANDLE holder = CreateFileA(pidFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        LiveRun run(fx, word);
        const bool waited = run.started() && run.readUntil(notice);
        CloseHandle(holder);
        const DWORD code = run.finish();
        EXPECT_TRUE(waited) << word << ": " << run.err();
        EXPECT_EQ(code, std::string(word) == "start" ? 20u : 0u) << word << ": " << run.err();
    }
    EXPECT_FALSE(processAlive(second[0])) << "stop did not stop the server";
    EXPECT_EQ(recordCount(fx, "start"), 2);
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
TEST(Status, PidFileTimesShowAnIdTakenLater) {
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
        bool runs;                // the verdict: the server runs
    };
    const Case cases[] = {
        {"this root's runtime, written before the boot", true, 0, true, false},
        {"this root's runtime, written before it was created", true, -10, false, false},
        {"this server, written within the allowance", true, -1, false, true},
        {"this server, written after", true, 5, false, true},
        {"another root's java.exe, written before the boot", false, 0, true, false},
        {"another root's java.exe, written before it was created", false, -10, false, false},
        {"another root's java.exe, written after", false, 5, false, false},
    };
    for (const auto& c : cases) {
        const DWORD pid = c.thisServer ? mine : foreign;
        writePidFile(fx, pid, c.beforeBoot ? beforeBoot : plusSeconds(creationTime(pid), c.secondsFromCreation));
        RunResult r = fx.jovsvrRun({"status"});
        EXPECT_EQ(r.code, c.runs ? 0u : 23u) << c.what;
        EXPECT_EQ(r.out, c.runs ? running(pid) : stale(fx)) << c.what;
        EXPECT_EQ(fx.exists("run\\jovsvr.pid"), c.runs) << c.what;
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

    // Start refuses while the file names the live server, and keeps the
    // file; stop then stops the server.
    writePidFile(fx, mine, plusSeconds(creationTime(mine), 5));
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 20u);
    EXPECT_EQ(r.err, running(mine));
    EXPECT_TRUE(fx.exists("run\\jovsvr.pid"));
    EXPECT_EQ(recordCount(fx, "start"), 1) << "a second server was started";
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(mine)) << "stop did not stop the server";
    EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
    EXPECT_TRUE(processAlive(foreign));
}

// A stale PID file whose id a later java.exe of this root's runtime took
// (any user may run it): that process is not the server. status calls the
// file stale, and start starts the server; the other process is left alone.
TEST(Status, AStaleIdTakenByALaterJavaOfTheRuntime) {
    FixtureRoot fx("statustaken");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\nutil hold.wait_for=" + fx.path("run\\release-util") + "\n");
    const std::string java = fx.path("lib\\jdk\\bin\\java.exe");
    std::wstring cmd = L"java.exe -cp x com.norvella.tessaline.jov.server.ServerMain util hold";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(std::wstring(java.begin(), java.end()).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // The file was written two days before that process was created.
    writePidFile(fx, pi.dwProcessId, plusSeconds(creationTime(pi.dwProcessId), -2 * 24 * 3600));
    RunResult r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 23u) << r.out;
    EXPECT_EQ(r.out, stale(fx));
    writePidFile(fx, pi.dwProcessId, plusSeconds(creationTime(pi.dwProcessId), -2 * 24 * 3600));
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(recordCount(fx, "start"), 1);
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_NE(r.out, running(pi.dwProcessId));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "the other java.exe was ended";
    EXPECT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
    fx.write("run\\release-util", "");
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
}

// A server started with another JAVA_DIR is the server for every caller,
// whatever its own JAVA_DIR: status keeps its PID file, a second start
// finds it, and stop stops it.
TEST(Status, AServerOfAnotherJavaDir) {
    FixtureRoot fx("statusjavadir");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    fx.install("java", "jdk2\\bin\\java.exe");
    fx.write("jdk2\\bin\\standin.ini", "start.stdout=\nstart.marker_delay_ms=50\n");
    RunOptions other;
    other.env = {{"JAVA_DIR", fx.path("jdk2")}};
    RunResult r = fx.jovsvrRun({"start"}, other);
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    const std::vector<DWORD> live = liveProcessesOf(fx.path("jdk2\\bin\\java.exe"));
    ASSERT_EQ(live.size(), 1u);
    ASSERT_TRUE(waitForPidFile(fx, live[0]));
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 0u) << r.out;
    EXPECT_EQ(r.out, running(live[0]));
    EXPECT_TRUE(fx.exists("run\\jovsvr.pid"));
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 20u) << r.out << r.err;
    EXPECT_EQ(liveProcessesOf(fx.path("lib\\jdk\\bin\\java.exe")).size(), 0u) << "a second server";
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(live[0]));
}
