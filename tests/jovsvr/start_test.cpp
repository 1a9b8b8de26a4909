// jovsvr start, restart and stop with the stand-in server: output, the
// server's arguments, folder and environment, the PID-file table, the JVM
// options and the start watch.
#include "servers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace jovtest;

namespace {

const char* kMain = "com.norvella.tessaline.jov.server.ServerMain";

RunOptions envOpts(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    RunOptions o;
    o.env = std::move(env);
    return o;
}

std::string slashed(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string running(DWORD pid) { return "Ambrel Vantor Server is running with PID " + std::to_string(pid) + ".\n"; }

std::string waiting(DWORD pid) {
    return "Waiting Ambrel Vantor Server with PID " + std::to_string(pid) + " to become ready...";
}

// Standard output of a start whose server shows nothing before its marker:
// the two lines, then one dot or more.
void expectQuietStart(const RunResult& r, DWORD pid) {
    const std::string head = "Starting jovsvr\n" + waiting(pid);
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const std::string dots = r.out.substr(head.size());
    EXPECT_FALSE(dots.empty()) << r.out;
    EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << r.out;
}

uint64_t heapFor(int percent) {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    GlobalMemoryStatusEx(&ms);
    return (ms.ullTotalPhys >> 20) * static_cast<uint64_t>(percent) / 100;
}

std::string xmxArg(const Record& rec) {
    for (const auto& a : rec.args)
        if (a.rfind("-Xmx", 0) == 0) return a;
    return {};
}

long long ticks(const FILETIME& t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// When the stand-in server wrote its start record (its last write time).
bool startRecordTime(const FixtureRoot& fx, long long& out) {
    WIN32_FILE_ATTRIBUTE_DATA rec{};
    if (!GetFileAttributesExA(fx.path("lib\\jdk\\bin\\last-start.txt").c_str(), GetFileExInfoStandard, &rec))
        return false;
    out = ticks(rec.ftLastWriteTime);
    return true;
}

// The started server's id, from its record.
DWORD serverPid(const FixtureRoot& fx, const char* word = "start") {
    Record rec;
    return lastRecord(fx, word, rec) ? rec.pid : 0;
}

const char* kQuiet = "start.stdout=\nstart.marker_delay_ms=50\n";

} // namespace

TEST(Start, StartsTheServerDetached) {
    FixtureRoot fx("start");
    ServerGuard guard({&fx});
    writeScript(fx, kQuiet);
    fx.write("data\\conf\\jovsvr.env", "MY_SETTING=from env file\n");
    RunOptions opt = envOpts({{"JOV_JAVA_OPTS", "-Xss2m"}});
    opt.cwd = fx.path("logs");
    RunResult r = fx.jovsvrRun({"start", "a b", "c%20d"}, opt);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    const std::string overriding = "Overiding ENV:  my_setting  =  from env file\n";
    ASSERT_EQ(r.out.substr(0, overriding.size()), overriding);
    r.out.erase(0, overriding.size());
    EXPECT_EQ(r.err, "");
    const DWORD pid = serverPid(fx);
    ASSERT_NE(pid, 0u);
    expectQuietStart(r, pid);
    EXPECT_TRUE(processAlive(pid)) << "the server ends with the controller";
    EXPECT_EQ(processImage(pid), fx.path("lib\\jdk\\bin\\java.exe"));

    Record rec;
    ASSERT_TRUE(lastRecord(fx, "start", rec));
    EXPECT_EQ(rec.cwd, fx.path("run"));
    const std::vector<std::string> want{
        "-Xss2m", "-Dfile.encoding=UTF-8",
        "--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-opens", "java.base/java.util=ALL-UNNAMED",
        "-Xmx" + std::to_string(heapFor(50)) + "m",
        "-XX:+UseZGC",
        "-Xlog:gc,safepoint:file=\"" + fx.path("logs\\gc.txt") + "\":tags,time,tid,level:filesize=10M,filecount=5",
        "-cp", fx.path("lib\\java\\*"), kMain,
        // Each argument arrives as it was typed.
        "start", "a b", "c%20d"};
    EXPECT_EQ(rec.args, want);
    EXPECT_EQ(rec.envValue("JOV_ROOT_DIR"), slashed(fx.root()));
    EXPECT_EQ(rec.envValue("JOV_LAUNCH_DIR"), slashed(fx.path("logs")));
    EXPECT_EQ(rec.envValue("JOV_PROG_NAME"), "jovsvr");
    EXPECT_EQ(rec.envValue("JOV_FIFO_PATH"), "dummy");
    EXPECT_EQ(rec.envValue("my_setting"), "from env file");

    // Both probes ran before the start.
    EXPECT_EQ(recordCount(fx, "util"), 1);
    EXPECT_EQ(recordCount(fx, "version"), 1);

    // A second start refuses.
    fx.remove("data\\conf\\jovsvr.env");
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 20u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Ambrel Vantor Server is running with PID " + std::to_string(pid) + ".\n");
    EXPECT_EQ(recordCount(fx, "start"), 1);

    // Stop: the server ends and its PID file goes with it.
    r = fx.jovsvrRun({"stop", "ignored"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
    ASSERT_TRUE(lastRecord(fx, "stop", rec));
    EXPECT_EQ(rec.args.back(), "stop") << "only the word reaches the stop command";
}

// Server output during the watch: the dots end with an empty line; log
// lines are filtered, warnings go to standard error.
TEST(Start, ServerOutputDuringTheWatch) {
    FixtureRoot fx("startoutput");
    ServerGuard guard({&fx});
    writeScript(fx,
                "start.stdout=12:00:01.250 E Store - failed to open [open]\\n"
                "12:00:01.251 I Server - ready [main]\\n"
                "12:00:01.252 W Disk - low space [check]\\n"
                "plain line\\r\\n\n"
                "start.marker_delay_ms=300\n");
    RunResult r = fx.jovsvrRun({"start"}, envOpts({{"JOV_DEBUG", "2"}}));
    EXPECT_EQ(r.code, 0u);
    const DWORD pid = serverPid(fx);
    const std::string head = "Starting jovsvr\n" + waiting(pid);
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const std::string rest = r.out.substr(head.size());
    const size_t nl = rest.find('\n');
    ASSERT_NE(nl, std::string::npos) << r.out;
    EXPECT_EQ(rest.substr(0, nl).find_first_not_of('.'), std::string::npos) << r.out;
    EXPECT_EQ(rest.substr(nl), "\nfailed to open \nplain line\n");
    EXPECT_EQ(r.err, "low space \n");
}

TEST(Start, MarkerMustBeTheWholeLine) {
    FixtureRoot fx("startmarker");
    ServerGuard guard({&fx});
    // "JOV_SERVER_STARTED " is not the marker; an over-long line before the
    // real one is cut and reading goes on.
    writeScript(fx, "start.stdout=JOV_SERVER_STARTED \\n" + std::string(70000, 'x') + "\\nafter\\n\n");
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_FALSE(r.timedOut);
    const std::string want = "\nJOV_SERVER_STARTED \n" + std::string(65536, 'x') + "\nafter\n";
    EXPECT_TRUE(r.out.ends_with(want)) << r.out.size();
}

// A server that ends at once: the watch notices at its check after nine
// seconds and start still exits 0.
TEST(Start, ServerThatEndsAtOnce) {
    FixtureRoot fx("startdies");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker=0\nstart.exit_after_ms=0\nstart.pidfile=0\n");
    RunResult r = fx.jovsvrRun({"start"});
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    EXPECT_EQ(r.code, 0u);
    EXPECT_FALSE(r.timedOut);
    expectQuietStart(r, serverPid(fx));
    // From the server's start (its record) to the controller's end: the
    // check after nine seconds saw it gone, not the one after nineteen;
    // the dots (one a second until then) show it was not an earlier one.
    long long started = 0;
    ASSERT_TRUE(startRecordTime(fx, started));
    const long long ms = (ticks(now) - started) / 10000;
    EXPECT_LT(ms, 17000) << "the server's end was noticed late";
    const size_t dots = r.out.size() - ("Starting jovsvr\n" + waiting(serverPid(fx))).size();
    EXPECT_EQ(dots, 9u) << "one dot a second until the check" << r.out;
}

// A marker after three seconds (of the server's own time): three or four
// dots, more only when the machine was slow to start the server, and no
// line end after them.
TEST(Start, DotsUntilALateMarker) {
    FixtureRoot fx("startdots");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=3000\n");
    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.err, "");
    const std::string head = "Starting jovsvr\n" + waiting(serverPid(fx));
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    const std::string dots = r.out.substr(head.size());
    EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << r.out;
    EXPECT_GE(dots.size(), 3u) << r.out;
    // The three seconds run from the server's own start: each second the
    // machine took to get there (at most the time from before the run to
    // the server's record) may add a dot.
    long long started = 0;
    ASSERT_TRUE(startRecordTime(fx, started));
    const long long lateMs = std::max(0LL, (started - ticks(before)) / 10000);
    EXPECT_LE(dots.size(), 4u + static_cast<size_t>((lateMs + 999) / 1000)) << r.out << " late " << lateMs << " ms";
}

// The watch ends (the server is gone at the check after nine seconds)
// while what the server left behind still prints: the reader of the output
// is ended before the controller exits, which exits 0, at once.
TEST(Start, WatchEndsWhileOutputGoesOn) {
    FixtureRoot fx("startprinter");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker=0\nstart.exit_after_ms=0\nstart.printer=1\n");
    const ULONGLONG t0 = GetTickCount64();
    RunResult r = fx.jovsvrRun({"start"});
    const ULONGLONG took = GetTickCount64() - t0;
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.err, "");
    const std::string head = "Starting jovsvr\n" + waiting(serverPid(fx));
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    const size_t lines = r.out.find_first_not_of('.', head.size());  // a dot comes first, or not
    const std::string first = "\nprinter line 0\nprinter line 1\n";
    EXPECT_EQ(r.out.substr(lines, first.size()), first);
    EXPECT_TRUE(r.out.ends_with("\n")) << "the last line shown is whole";
    EXPECT_GE(took, 9000u);
    EXPECT_LT(took, 40000u);
}

// A probe (util xmx, -version) whose Java leaves a process behind that holds
// its output open: the start goes on once the probe has ended, without
// waiting for that process, and still takes the probe's answer.
TEST(Start, ProbeLeavingAProcessThatHoldsItsOutput) {
    const struct {
        const char* fixture;
        const char* script;
    } cases[] = {
        {"startholdxmx", "util xmx.holder=1\n"},
        {"startholdversion", "version.holder=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        FixtureRoot fx(c.fixture);
        ServerGuard guard({&fx});
        writeScript(fx, std::string(kQuiet) + c.script);
        RunOptions opt;
        opt.timeoutMs = 120000;  // a bound for a start that waits for the holder
        RunResult r = fx.jovsvrRun({"start"}, opt);
        ASSERT_FALSE(r.timedOut) << "the start waited for the process that holds the probe's output";
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        const DWORD pid = serverPid(fx);
        ASSERT_NE(pid, 0u);
        expectQuietStart(r, pid);
        // The holder ended with the probe's job: only the server runs.
        const std::string java = fx.path("lib\\jdk\\bin\\java.exe");
        EXPECT_TRUE(waitUntil([&] { return liveProcessesOf(java).size() == 1; }, 30000)) << liveProcessesOf(java).size() << " processes of the root's java.exe";
        Record rec;
        ASSERT_TRUE(lastRecord(fx, "start", rec));
        EXPECT_EQ(xmxArg(rec), "-Xmx" + std::to_string(heapFor(50)) + "m");
        EXPECT_TRUE(rec.has("-XX:+UseZGC")) << "the -version probe's answer was taken";
    }
}

// Start and stop over every state of the PID file.
TEST(Start, PidFileTable) {
    FixtureRoot fx("startpid");
    FixtureRoot other("startpidother");
    ServerGuard guard({&fx, &other});
    writeScript(fx, kQuiet);
    const std::string pidFile = "run\\jovsvr.pid";
    const std::string emptyMsg =
        "unable to check if Ambrel Vantor Server is running.\nPID file " + fx.path(pidFile) + " is empty\n";

    for (const char* word : {"start", "stop"}) {
        fx.write(pidFile, "");
        RunResult r = fx.jovsvrRun({word});
        EXPECT_EQ(r.code, 18u) << word;
        EXPECT_EQ(r.err, emptyMsg) << word;
        EXPECT_TRUE(fx.exists(pidFile));
    }

    // Not a number: removed; stop has nothing to stop, start goes on.
    fx.write(pidFile, "abc\n");
    RunResult r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(fx.exists(pidFile));
    EXPECT_EQ(recordCount(fx, "stop"), 0);

    fx.write(pidFile, "abc\n");
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u) << r.err;
    DWORD first = serverPid(fx);
    EXPECT_TRUE(processAlive(first));
    EXPECT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
    EXPECT_FALSE(processAlive(first));

    // Another installation's live java.exe: by the rule status uses, the
    // file is stale: start removes it and starts this installation's own
    // server; the other is left alone.
    DWORD foreign = startServerDirectly(other);
    ASSERT_NE(foreign, 0u);
    fx.write(pidFile, std::to_string(foreign) + "\n");
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    DWORD second = serverPid(fx);
    EXPECT_NE(second, first);
    EXPECT_NE(second, foreign);
    EXPECT_TRUE(processAlive(second));
    EXPECT_EQ(recordCount(fx, "start"), 2);
    EXPECT_TRUE(processAlive(foreign)) << "another installation's server is left alone";
    EXPECT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
    EXPECT_FALSE(processAlive(second));

    // A stale file makes stop remove it and still ask the server to stop.
    fx.write(pidFile, std::to_string(foreign) + "\n");
    const int stops = recordCount(fx, "stop");
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_FALSE(fx.exists(pidFile));
    EXPECT_EQ(recordCount(fx, "stop"), stops + 1);
    EXPECT_TRUE(processAlive(foreign));
}

TEST(Start, StopFailures) {
    FixtureRoot fx("stopfail");
    ServerGuard guard({&fx});
    writeScript(fx, std::string(kQuiet) + "stop.signal=0\nstop.exit=5\nstop.stdout=refusing\\n\n");
    ASSERT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    const DWORD pid = serverPid(fx);

    RunResult r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 19u);
    EXPECT_EQ(r.out, "refusing\n");
    EXPECT_EQ(r.err, "exit status 5\n");
    EXPECT_TRUE(processAlive(pid));

    r = fx.jovsvrRun({"restart"});
    EXPECT_EQ(r.code, 19u);
    EXPECT_EQ(r.err, "exit status 5\n");
    EXPECT_EQ(recordCount(fx, "restart"), 0);

    // In debug-log mode the stop command's code is not its failure, and its
    // output is in the log; but a server that still runs is never a stop's
    // success.
    r = fx.jovsvrRun({"stop"}, envOpts({{"JOV_DEBUG_LOG", "1"}}));
    EXPECT_EQ(r.code, 19u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Ambrel Vantor Server with PID " + std::to_string(pid) +
                         " still runs; its stop command failed (see the command log).\n");
    EXPECT_EQ(fx.read("logs\\jovsvr-cmd.log"), "refusing\n");
    EXPECT_TRUE(processAlive(pid));
}

TEST(Start, RestartStopsThenStarts) {
    FixtureRoot fx("restart");
    ServerGuard guard({&fx});
    writeScript(fx, kQuiet);
    // With no server, restart is a start.
    RunResult r = fx.jovsvrRun({"restart"});
    EXPECT_EQ(r.code, 0u) << r.err;
    const DWORD first = serverPid(fx, "restart");
    expectQuietStart(r, first);
    EXPECT_EQ(recordCount(fx, "stop"), 0);
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "restart", rec));
    EXPECT_EQ(rec.args.back(), "restart");

    r = fx.jovsvrRun({"restart"});
    EXPECT_EQ(r.code, 0u) << r.err;
    const DWORD second = serverPid(fx, "restart");
    EXPECT_NE(second, first);
    EXPECT_EQ(recordCount(fx, "stop"), 1);
    EXPECT_FALSE(processAlive(first));
    EXPECT_TRUE(processAlive(second));
}

// A stop command that returns before the server has ended (the server
// takes three more seconds): restart waits for the old server before it
// starts the new one, so one server runs; stop waits before it returns.
TEST(Start, StopAndRestartWaitForTheServersEnd) {
    FixtureRoot fx("restartwait");
    ServerGuard guard({&fx});
    writeScript(fx, std::string(kQuiet) + "start.stop_delay_ms=3000\nstop.wait_ms=0\n");
    ASSERT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    const DWORD first = serverPid(fx);
    HANDLE old = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, first);
    ASSERT_NE(old, nullptr);
    RunResult r = fx.jovsvrRun({"restart"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(WaitForSingleObject(old, 0), (DWORD)WAIT_OBJECT_0) << "restart ended while the old server ran";
    const std::vector<DWORD> live = liveProcessesOf(fx.path("lib\\jdk\\bin\\java.exe"));
    EXPECT_EQ(live.size(), 1u) << "servers of the root";
    const DWORD second = serverPid(fx, "restart");
    EXPECT_NE(second, first);
    // The old server had ended before the new one was created.
    FILETIME oldEnd{}, newStart{}, x, y, z;
    HANDLE next = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, second);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(GetProcessTimes(old, &x, &oldEnd, &y, &z));
    ASSERT_TRUE(GetProcessTimes(next, &newStart, &x, &y, &z));
    EXPECT_LE(CompareFileTime(&oldEnd, &newStart), 0);
    CloseHandle(old);

    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(WaitForSingleObject(next, 0), (DWORD)WAIT_OBJECT_0) << "stop ended while the server ran";
    CloseHandle(next);
}

TEST(Start, LaunchFailureExits21) {
    FixtureRoot fx("startbadjava");
    fx.write("lib\\jdk\\bin\\java.exe", "not a program");
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 21u);
    const std::string head = "Starting jovsvr\nERROR: exec: \"" + fx.path("lib\\jdk\\bin\\java.exe") + "\": ";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    // No unfilled insert of the system's text anywhere.
    EXPECT_EQ(r.out.find("%1"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("%1"), std::string::npos) << r.err;
}

TEST(Start, BundleFoldersAreRemoved) {
    FixtureRoot fx("startcleanup");
    ServerGuard guard({&fx});
    writeScript(fx, kQuiet);
    fx.write("run\\jovsvr-collect-host-20240101-000000\\server.version", "x");
    fx.write("run\\jovsvr-collect-host-20240101-000000.zip", "zip");
    ASSERT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    EXPECT_FALSE(fx.exists("run\\jovsvr-collect-host-20240101-000000"));
    EXPECT_TRUE(fx.exists("run\\jovsvr-collect-host-20240101-000000.zip"));
}

// The heap share that the server names, and the collector by Java version.
TEST(Start, HeapAndCollectorOptions) {
    FixtureRoot fx("startjvm");
    ServerGuard guard({&fx});
    struct Case {
        const char* script;
        int percent;      // 0: the warning, no -Xmx
        bool zgc;
    };
    const Case cases[] = {
        {"util xmx.stdout=60%\\n\n", 60, true},
        {"util xmx.stdout=60 %\\n\n", 50, true},
        {"util xmx.stdout=Loading\\n60%\\n\n", 50, true},
        {"util xmx.exit=1\nutil xmx.stdout=60%\n", 50, true},
        {"util xmx.stdout=150%\n", 50, true},
        {"util xmx.stdout=0%\\n\n", 0, true},  // the warning and no heap option
        {"version.text=openjdk version \"11.0.20\" 2023-07-18\\n\n", 50, false},
        {"version.text=java version \"1.8.0_292\"\\n\n", 50, false},
        {"version.exit=1\nversion.text=openjdk version \"11.0.20\"\n", 50, true},  // a failed probe: Java 17
    };
    for (const auto& c : cases) {
        writeScript(fx, std::string(kQuiet) + c.script);
        RunResult r = fx.jovsvrRun({"start"});
        ASSERT_EQ(r.code, 0u) << c.script << r.err;
        Record rec;
        ASSERT_TRUE(lastRecord(fx, "start", rec));
        if (c.percent == 0) {
            EXPECT_EQ(r.err, "Warning: unable to calculate XMX value. Using default JVM XMX value.") << c.script;
            EXPECT_EQ(xmxArg(rec), "") << c.script;
        } else {
            EXPECT_EQ(r.err, "") << c.script;
            EXPECT_EQ(xmxArg(rec), "-Xmx" + std::to_string(heapFor(c.percent)) + "m") << c.script;
        }
        EXPECT_EQ(rec.has("-XX:+UseZGC"), c.zgc) << c.script;
        ASSERT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
    }
}

// Windows before 1803: the ZGC warning and no ZGC. Wine takes a program's
// Windows version from its AppDefaults key, so a copy named for the test
// runs as Windows 7.
TEST(Start, ZgcWarningOnOldWindows) {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "needs Wine";
    FixtureRoot fx("startoldwin");
    ServerGuard guard({&fx});
    writeScript(fx, kQuiet);
    const std::string exe = "jovsvr-w7-" + std::to_string(GetCurrentProcessId()) + ".exe";
    fx.install("jovsvr", "bin\\" + exe);
    const std::string key = "Software\\Wine\\AppDefaults\\" + exe;
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), "Version", REG_SZ, "win7", 5), ERROR_SUCCESS);
    RunResult r = run(fx.path("bin\\" + exe), {"start"}, [&] {
        RunOptions o;
        o.cwd = fx.root();
        return o;
    }());
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    EXPECT_EQ(r.code, 0u);
    const std::string stars(98, '*');
    EXPECT_EQ(r.err, stars + "\n" +
                         "***** WARNING: JOV Server is best used with ZGC which requires Windows version 1803 or later *****\n"
                         "*****          To avoid potential Server slow downs, consider updating your Windows version. *****\n" +
                         stars + "\n");
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "start", rec));
    EXPECT_FALSE(rec.has("-XX:+UseZGC"));
}

TEST(Start, DebugLevel10ListsTheArguments) {
    FixtureRoot fx("startlevel10");
    ServerGuard guard({&fx});
    writeScript(fx, kQuiet);
    RunResult r = fx.jovsvrRun({"start"}, envOpts({{"JOV_DEBUG", "10"}}));
    EXPECT_EQ(r.code, 0u);
    const std::string java = fx.path("lib\\jdk\\bin\\java.exe");
    const std::string want = "Starting jovsvr\nStarting " + java + "\n" + java + "\n-Dfile.encoding=UTF-8\n--add-opens\n";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    std::string tail = "\n";
    tail += kMain;
    tail += "\nstart\nWaiting ";
    EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
}

// Inside a job: a blocking command runs whether or not the job lets its
// children break away; the server must leave the job, so a start in a job
// that forbids it fails.
TEST(Start, InsideAJob) {
    FixtureRoot fx("startjob");
    ServerGuard guard({&fx});
    writeScript(fx, std::string(kQuiet) + "config.exit=7\n");
    HANDLE job = nullptr;
    EXPECT_EQ(runInJob(fx, {"config"}, false, job), 7u);
    CloseHandle(job);
    std::string output;
    EXPECT_EQ(runInJob(fx, {"start"}, false, job, &output), 21u);
    CloseHandle(job);
    EXPECT_EQ(recordCount(fx, "start"), 0);
    // The refusal says why.
    EXPECT_NE(output.find("ERROR: exec: \"" + fx.path("lib\\jdk\\bin\\java.exe") + "\": "), std::string::npos) << output;
    EXPECT_NE(output.find("\nThis jovsvr runs inside a job that lets no process break away from it, and the server must "
                          "run outside any job of its caller; start it from outside that job (a console, or the "
                          "jovservice service).\n"),
              std::string::npos)
        << output;

    ASSERT_EQ(runInJob(fx, {"start"}, true, job), 0u);
    const DWORD pid = serverPid(fx);
    HANDLE server = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(server, nullptr);
    BOOL inJob = TRUE;
    EXPECT_TRUE(IsProcessInJob(server, job, &inJob));
    EXPECT_FALSE(inJob) << "the server stayed in its caller's job";
    CloseHandle(server);
    CloseHandle(job);
    EXPECT_TRUE(processAlive(pid)) << "closing the caller's job ended the server";
}

// Roots holding a single quote, a percent code, a blank or letters outside
// ASCII: the server, a blocking command and the patch-mode root option each
// receive every argument exactly.
TEST(Start, RootsWithAnyLegalCharacter) {
    for (const char* name : {"O'B", "100%20x", "a b", "\xc3\xa0 l'\xc3\xa9t\xc3\xa9 \xd0\x96"}) {
        FixtureRoot fx(name);
        ServerGuard guard({&fx});
        writeScript(fx, kQuiet);
        const std::string cp = fx.path("lib\\java\\*");
        RunResult r = fx.jovsvrRun({"start", "it's", "x%20y"});
        ASSERT_EQ(r.code, 0u) << name << r.out << r.err;
        Record rec;
        ASSERT_TRUE(lastRecord(fx, "start", rec)) << name;
        const std::vector<std::string> tail{"-cp", cp, kMain, "start", "it's", "x%20y"};
        ASSERT_GE(rec.args.size(), tail.size()) << name;
        EXPECT_EQ(std::vector<std::string>(rec.args.end() - static_cast<std::ptrdiff_t>(tail.size()), rec.args.end()),
                  tail) << name;
        EXPECT_TRUE(rec.has("-Xlog:gc,safepoint:file=\"" + fx.path("logs\\gc.txt") +
                            "\":tags,time,tid,level:filesize=10M,filecount=5")) << name;
        EXPECT_EQ(rec.envValue("JOV_ROOT_DIR"), slashed(fx.root())) << name;
        EXPECT_TRUE(processAlive(rec.pid)) << name;
        EXPECT_EQ(fx.jovsvrRun({"status"}).code, 0u) << name;
        EXPECT_EQ(fx.jovsvrRun({"stop"}).code, 0u) << name;
        EXPECT_FALSE(processAlive(rec.pid)) << name;

        r = fx.jovsvrRun({"util", "xmx"});
        EXPECT_EQ(r.code, 0u) << name << r.err;
        ASSERT_TRUE(lastRecord(fx, "util-xmx", rec)) << name;
        EXPECT_EQ(rec.args, (std::vector<std::string>{"-Dfile.encoding=UTF-8", "-cp", cp, kMain, "util", "xmx"}))
            << name;

        RunOptions patch = envOpts({{"JOV_PATCH_DIR", fx.root()}});
        r = fx.jovsvrRun({"patch", "apply"}, patch);
        EXPECT_EQ(r.code, 0u) << name << r.out << r.err;
        ASSERT_TRUE(lastRecord(fx, "patch-apply", rec)) << name;
        EXPECT_EQ(rec.args, (std::vector<std::string>{"-Djovsvr-debug.serverdir=" + fx.root(), "-Dfile.encoding=UTF-8",
                                                      "-cp", cp, kMain, "patch", "apply"}))
            << name;
    }
}

// One server per installation however its root is spelt: a server started
// through another drive letter is seen, refused a second start and stopped
// through C:, and the other way round.
TEST(Start, AnySpellingOfTheRootIsTheSameInstallation) {
    FixtureRoot fx("spelling");
    ServerGuard guard({&fx});
    writeScript(fx, kQuiet);
    DriveLink drive(fx);
    ASSERT_FALSE(drive.root().empty()) << "no free drive letter";
    guard.alsoSpelt(drive.root(), fx);
    const std::string viaDrive = drive.root() + "\\bin\\jovsvr.exe";
    RunOptions opt;
    opt.cwd = drive.root() + "\\";

    RunResult r = run(viaDrive, {"start"}, opt);
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    const DWORD first = serverPid(fx);
    EXPECT_EQ(processImage(first), drive.root() + "\\lib\\jdk\\bin\\java.exe");
    r = fx.jovsvrRun({"status"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, running(first));
    r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 20u);
    EXPECT_EQ(r.err, running(first));
    EXPECT_EQ(recordCount(fx, "start"), 1) << "a second server was started";
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(first));

    ASSERT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    const DWORD second = serverPid(fx);
    r = run(viaDrive, {"status"}, opt);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, running(second));
    r = run(viaDrive, {"restart"}, opt);
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(second)) << "restart did not stop the server";
    EXPECT_EQ(recordCount(fx, "stop"), 2);
    EXPECT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
}

namespace {

// The root of the fixture in every spelling that names it: a drive letter
// linked to its folder (bare and with its separator), forward slashes,
// another letter case, a trailing dot, a "." component, the
// extended-length form and a ".." component.
struct Spellings {
    DriveLink drive;
    std::vector<std::string> all;
    std::vector<std::string> settled;  // the form each one is settled into
    explicit Spellings(const FixtureRoot& fx) : drive(fx) {
        const std::string& root = fx.root();
        std::string lower = root;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        all = {drive.root(), drive.root() + "\\", slashed(root), lower,
               root + ".",   root + "\\.\\",      "\\\\?\\" + root, root + "\\bin\\.."};
        settled = {drive.root() + "\\", drive.root() + "\\", root, lower, root, root, "\\\\?\\" + root, root};
    }
};

RunOptions via(const std::string& spelling) { return envOpts({{"JOV_ROOT_DIR", spelling}}); }

} // namespace

// A fixture root with its spellings, whose servers (seen through any of
// them) end with the test.
class RootSpellings : public ::testing::Test {
protected:
    FixtureRoot fx{"spellings"};
    ServerGuard guard{{&fx}};
    Spellings spellings{fx};
    void SetUp() override {
        ASSERT_FALSE(spellings.drive.root().empty()) << "no free drive letter";
        guard.alsoSpelt(spellings.drive.root(), fx);
        writeScript(fx, kQuiet);
    }
};

// JOV_ROOT_DIR in every spelling of the root: a server started through one
// runs, is seen with its PID file kept and is refused a second start,
// through that spelling and through the plain root, and is stopped through
// it. A bare drive letter names the drive's root folder, which every path
// joined onto it names too, also once the controller works from the run
// folder.
TEST_F(RootSpellings, StartedThroughEverySpellingOfTheRoot) {
    for (const std::string& spelling : spellings.all) {
        SCOPED_TRACE("JOV_ROOT_DIR=" + spelling);
        const int starts = recordCount(fx, "start") + 1;
        RunResult r = fx.jovsvrRun({"start"}, via(spelling));
        ASSERT_EQ(r.code, 0u) << r.out << r.err;
        const DWORD pid = serverPid(fx);
        ASSERT_TRUE(processAlive(pid));
        if (spelling.rfind(spellings.drive.root(), 0) == 0) {
            EXPECT_EQ(processImage(pid), spellings.drive.root() + "\\lib\\jdk\\bin\\java.exe");
        }
        for (const RunOptions& opt : {via(spelling), RunOptions{}}) {
            r = fx.jovsvrRun({"status"}, opt);
            EXPECT_EQ(r.code, 0u) << r.out;
            EXPECT_EQ(r.out, running(pid));
            EXPECT_TRUE(fx.exists("run\\jovsvr.pid")) << "status removed the PID file";
        }
        r = fx.jovsvrRun({"start"}, via(spelling));
        EXPECT_EQ(r.code, 20u) << r.out << r.err;
        EXPECT_EQ(r.err, running(pid));
        EXPECT_TRUE(fx.exists("run\\jovsvr.pid")) << "start removed the PID file";
        EXPECT_EQ(recordCount(fx, "start"), starts) << "a second server was started";
        r = fx.jovsvrRun({"stop"}, via(spelling));
        EXPECT_EQ(r.code, 0u) << r.err;
        EXPECT_FALSE(processAlive(pid)) << "stop did not stop the server";
        EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
    }
}

// A server started through the plain root is seen, with its PID file kept,
// and refused a second start through every spelling of the root; stop
// through a bare drive letter stops it.
TEST_F(RootSpellings, SeenThroughEverySpellingOfTheRoot) {
    ASSERT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    const DWORD pid = serverPid(fx);
    ASSERT_TRUE(processAlive(pid));
    for (const std::string& spelling : spellings.all) {
        SCOPED_TRACE("JOV_ROOT_DIR=" + spelling);
        RunResult r = fx.jovsvrRun({"status"}, via(spelling));
        EXPECT_EQ(r.code, 0u) << r.out;
        EXPECT_EQ(r.out, running(pid));
        EXPECT_TRUE(fx.exists("run\\jovsvr.pid")) << "status removed the PID file";
    }
    for (const std::string& spelling : {spellings.drive.root(), std::string("\\\\?\\") + fx.root()}) {
        RunResult r = fx.jovsvrRun({"start"}, via(spelling));
        EXPECT_EQ(r.code, 20u) << spelling << r.out << r.err;
        EXPECT_TRUE(fx.exists("run\\jovsvr.pid")) << spelling;
    }
    EXPECT_EQ(recordCount(fx, "start"), 1) << "a second server was started";
    RunResult r = fx.jovsvrRun({"stop"}, via(spellings.drive.root()));
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_FALSE(processAlive(pid)) << "stop did not stop the server";
    EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
}

// The root reaches the server settled: absolute and clean, a bare drive
// letter as the drive's root folder; in patch mode the root option says
// the same, with forward slashes where the root came with them.
TEST_F(RootSpellings, TheServerGetsTheSettledRoot) {
    for (size_t i = 0; i < spellings.all.size(); ++i) {
        const std::string& spelling = spellings.all[i];
        const std::string& settled = spellings.settled[i];
        SCOPED_TRACE("root " + spelling);
        RunResult r = fx.jovsvrRun({"config"}, via(spelling));
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        Record rec;
        ASSERT_TRUE(lastRecord(fx, "config", rec));
        EXPECT_EQ(rec.envValue("JOV_ROOT_DIR"), slashed(settled));
        // The run folder (an extended-length one shows without its prefix).
        const std::string folder = settled.rfind("\\\\?\\", 0) == 0 ? settled.substr(4) : settled;
        EXPECT_EQ(rec.cwd, folder.back() == '\\' ? folder + "run" : folder + "\\run");

        r = fx.jovsvrRun({"patch", "apply"}, envOpts({{"JOV_PATCH_DIR", spelling}}));
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        ASSERT_TRUE(lastRecord(fx, "patch-apply", rec));
        const bool slashes = spelling.find('/') != std::string::npos;
        ASSERT_FALSE(rec.args.empty());
        EXPECT_EQ(rec.args.front(), "-Djovsvr-debug.serverdir=" + (slashes ? slashed(settled) : settled));
        EXPECT_EQ(rec.envValue("JOV_ROOT_DIR"), slashed(settled));
    }
}

namespace {

// Arguments that the controller's own codes could change: "%" codes of
// every coded character, quotes, blanks, line ends, an empty argument.
const std::vector<std::string> kTyped{
    "x%25y%27z%0Aw", "%2520", "a%20b", "%25", "%27", "%0A", "%0d", "%20", "%22", "%09", "%zz%", "50%",
    "it's", "'", "\"q\"", "a b", "", "tab\there", "line\nfeed", "back\\\"slash\\", "\xc3\xa9t\xc3\xa9 \xd0\x96"};

struct TypedCase {
    const char* what;
    std::vector<std::string> words;
    const char* recorded;  // the command word the server sees
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Runs each case with the typed arguments after its words; the server must
// get them byte for byte. A case that starts a server is stopped again.
void expectArgumentsAsTyped(const FixtureRoot& fx, const std::vector<TypedCase>& cases, bool serves) {
    for (const auto& c : cases) {
        std::vector<std::string> args = c.words;
        args.insert(args.end(), kTyped.begin(), kTyped.end());
        RunResult r = fx.jovsvrRun(args, envOpts(c.env));
        EXPECT_EQ(r.code, 0u) << c.what << r.out << r.err;
        Record rec;
        ASSERT_TRUE(lastRecord(fx, c.recorded, rec)) << c.what;
        std::vector<std::string> want{kMain, c.recorded};
        want.insert(want.end(), kTyped.begin(), kTyped.end());
        ASSERT_GE(rec.exactArgs.size(), want.size()) << c.what;
        EXPECT_EQ(std::vector<std::string>(rec.exactArgs.end() - static_cast<std::ptrdiff_t>(want.size()),
                                           rec.exactArgs.end()),
                  want)
            << c.what;
        if (serves) {
            EXPECT_EQ(fx.jovsvrRun({"stop"}).code, 0u) << c.what;
            EXPECT_FALSE(processAlive(rec.pid)) << c.what;
        }
    }
}

} // namespace

// Every argument after the command word reaches Java byte for byte: the
// controller decodes only the codes it wrote itself.
TEST(Start, ArgumentsArriveAsTypedInBlockingRuns) {
    FixtureRoot fx("astypedblocking");
    expectArgumentsAsTyped(fx,
                           {{"blocking", {"util"}, "util", {}},
                            {"blocking into the command log", {"util"}, "util", {{"JOV_DEBUG_LOG", "1"}}},
                            {"jpda, blocking", {"jpda", "config"}, "config", {}},
                            {"jhiccup, blocking", {"jhiccup", "config"}, "config", {}}},
                           false);
}

TEST(Start, ArgumentsArriveAsTypedAtTheStart) {
    FixtureRoot fx("astypedstart");
    ServerGuard guard({&fx});
    writeScript(fx, kQuiet);
    expectArgumentsAsTyped(fx,
                           {{"start", {"start"}, "start", {}},
                            {"jpda start", {"jpda", "start"}, "start", {}},
                            {"jhiccup start", {"jhiccup", "start"}, "start", {}},
                            {"restart", {"restart"}, "restart", {}}},
                           true);
}
