// Two administrators at once: start, restart and stop of one installation
// meet at its start lock, so that however they overlap one server runs (or
// none, after a stop), the status says which and the PID file names it.
#include "servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace jovtest;

namespace {

std::vector<DWORD> servers(const FixtureRoot& fx) { return liveProcessesOf(fx.path("lib\\jdk\\bin\\java.exe")); }

bool waitFor(const std::function<bool()>& done, DWORD timeoutMs = 60000) {
    for (ULONGLONG end = GetTickCount64() + timeoutMs; GetTickCount64() < end; Sleep(50))
        if (done()) return true;
    return done();
}

// A start that has passed its PID-file check: its first probe ran.
bool probeStarted(const FixtureRoot& fx) { return fx.exists("lib\\jdk\\bin\\last-util-xmx.txt"); }

std::string running(DWORD pid) { return "Ambrel Vantor Server is running with PID " + std::to_string(pid) + ".\n"; }

const char* kNotice = "in this installation is under way; waiting for it to end (at most 15 minutes)...\n";

// What a test may end with: exactly `expected` servers of the root (0 or
// 1), the status agreeing, and the PID file naming the one that runs.
void expectOneTruth(const FixtureRoot& fx, size_t expected) {
    const std::vector<DWORD> live = servers(fx);
    ASSERT_EQ(live.size(), expected) << "servers of the root";
    RunResult st = fx.jovsvrRun({"status"});
    if (expected == 0) {
        EXPECT_EQ(st.code, 3u) << st.out;
        EXPECT_EQ(st.out, "Ambrel Vantor Server is not running.\n");
        EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
        return;
    }
    EXPECT_EQ(st.code, 0u) << st.out;
    EXPECT_EQ(st.out, running(live[0]));
    EXPECT_EQ(fx.read("run\\jovsvr.pid"), std::to_string(live[0]) + "\n");
}

// A run of jovsvr whose standard error is read while it runs.
class LiveRun {
public:
    LiveRun(const FixtureRoot& fx, const std::string& args) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE w = nullptr;
        CreatePipe(&read_, &w, &sa, 0);
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                 OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nul;
        si.hStdOutput = nul;
        si.hStdError = w;
        const std::string exe = fx.jovsvr(), root = fx.root();
        std::wstring cmd = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\" " + std::wstring(args.begin(), args.end());
        std::wstring cwd(root.begin(), root.end());
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
        CloseHandle(w);
        CloseHandle(nul);
    }
    ~LiveRun() {
        if (process_) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
        CloseHandle(read_);
    }
    bool started() const { return process_ != nullptr; }
    // Reads standard error until it holds the text (or ends).
    bool readUntil(const std::string& text) {
        char buf[512];
        DWORD n = 0;
        while (err_.find(text) == std::string::npos) {
            if (!ReadFile(read_, buf, sizeof buf, &n, nullptr) || n == 0) return false;
            err_.append(buf, n);
        }
        return true;
    }
    DWORD finish(DWORD timeoutMs = 120000) {
        readUntil("\x01");  // to the end of the output
        DWORD code = 0;
        if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code))
            return 0xFFFFFFFF;
        return code;
    }
    const std::string& err() const { return err_; }

private:
    HANDLE process_ = nullptr, read_ = nullptr;
    std::string err_;
};

// The first probe of a start is held until the test lets it go: the start
// holds the installation (and its lock) until then.
std::string heldStart(const FixtureRoot& fx) {
    return "util xmx.wait_for=" + fx.path("run\\release-probe") + "\nstart.stdout=\nstart.marker_delay_ms=50\n";
}

// Runs the first command and, once it is under way (its first probe ran and
// is held), the second; as soon as the second says that it waits for the
// lock, the first's probe is let go. So the second always meets the first
// under way, however slow the machine, and the wait is no longer than it
// takes the second to reach the lock. (Without the lock the second never
// says so: its own probe is then held too, until the stand-in's limit, and
// the test fails.) Both results; the second's output is its standard error.
std::pair<RunResult, RunResult> overlapping(const FixtureRoot& fx, const char* first, const char* second) {
    RunResult a, b;
    std::thread t([&] { a = fx.jovsvrRun({first}); });
    const bool underWay = waitFor([&] { return probeStarted(fx); });
    bool waited = false;
    if (underWay) {
        LiveRun run(fx, second);
        waited = run.started() && run.readUntil(kNotice);
        fx.write("run\\release-probe", "");
        b.code = run.started() ? run.finish() : 0xFFFFFFFF;
        b.err = run.err();
    } else {
        fx.write("run\\release-probe", "");
    }
    t.join();
    EXPECT_TRUE(underWay) << first << " never probed";
    EXPECT_TRUE(waited) << second << " did not wait for the lock: " << b.err;
    return {a, b};
}

} // namespace

// A second start while the first is under way waits for it, then finds its
// server (exit 20): one server.
TEST(StartLock, StartDuringAStartFindsItsServer) {
    FixtureRoot fx("lockstart");
    ServerGuard guard({&fx});
    writeScript(fx, heldStart(fx));
    auto [first, second] = overlapping(fx, "start", "start");
    EXPECT_EQ(first.code, 0u) << first.out << first.err;
    EXPECT_EQ(second.code, 20u) << second.out << second.err;
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
    EXPECT_NE(second.err.find(running(servers(fx)[0])), std::string::npos) << second.err;
    EXPECT_EQ(recordCount(fx, "start"), 1);
}

// Two restarts: the second restarts the first one's server; one is left.
TEST(StartLock, RestartDuringARestartLeavesOneServer) {
    FixtureRoot fx("lockrestart");
    ServerGuard guard({&fx});
    writeScript(fx, heldStart(fx));
    ASSERT_NE(startServerDirectly(fx), 0u);
    auto [first, second] = overlapping(fx, "restart", "restart");
    EXPECT_EQ(first.code, 0u) << first.out << first.err;
    EXPECT_EQ(second.code, 0u) << second.out << second.err;
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

// A stop while a start is under way waits for it and stops its server.
TEST(StartLock, StopDuringAStartStopsItsServer) {
    FixtureRoot fx("lockstop");
    ServerGuard guard({&fx});
    writeScript(fx, heldStart(fx));
    auto [first, stop] = overlapping(fx, "start", "stop");
    EXPECT_EQ(first.code, 0u) << first.out << first.err;
    EXPECT_EQ(stop.code, 0u) << stop.out << stop.err;
    EXPECT_EQ(recordCount(fx, "stop"), 1) << "the stop command ran";
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 0));
}

// Starts at the same instant: one starts the server, the others find it.
TEST(StartLock, StartsAtTheSameInstant) {
    FixtureRoot fx("locksame");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    constexpr int kStarts = 3;
    std::vector<RunResult> results(kStarts);
    std::vector<std::thread> runs;
    for (int i = 0; i < kStarts; ++i) runs.emplace_back([&, i] { results[i] = fx.jovsvrRun({"start"}); });
    for (auto& t : runs) t.join();
    int started = 0;
    for (const RunResult& r : results) {
        EXPECT_TRUE(r.code == 0 || r.code == 20) << r.code << r.out << r.err;
        started += r.code == 0;
    }
    EXPECT_EQ(started, 1);
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

// A command waiting for the lock says so once on standard error, and goes
// on as soon as its holder lets go (as the system lets go for a holder that
// dies).
TEST(StartLock, WaiterSaysSoAndGoesOnWhenTheHolderLetsGo) {
    FixtureRoot fx("lockwait");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    HANDLE held = CreateFileA(fx.path("run\\jovsvr.lock").c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LiveRun start(fx, "start");
    ASSERT_TRUE(start.started());
    ASSERT_TRUE(start.readUntil(kNotice)) << start.err();
    EXPECT_FALSE(probeStarted(fx)) << "nothing is started while the lock is held";
    CloseHandle(held);
    EXPECT_EQ(start.finish(), 0u) << start.err();
    const std::string notice = "Another start, restart or stop of Ambrel Vantor Server " + std::string(kNotice);
    EXPECT_EQ(start.err().rfind(notice, 0), 0u) << start.err();
    EXPECT_EQ(start.err().find(notice, 1), std::string::npos) << "said once: " << start.err();
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

// A start that was ended during its watch leaves no lock behind.
TEST(StartLock, AHolderThatDiedHoldsNothing) {
    FixtureRoot fx("lockdead");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker=0\n");
    LiveRun first(fx, "start");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitFor([&] { return servers(fx).size() == 1 && fx.exists("run\\jovsvr.pid"); }));
    const std::vector<DWORD> controllers = liveProcessesOf(fx.jovsvr());
    ASSERT_EQ(controllers.size(), 1u);
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, controllers[0]);
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 9);
    WaitForSingleObject(h, 30000);
    CloseHandle(h);
    const DWORD server = servers(fx)[0];
    ASSERT_TRUE(waitForPidFile(fx, server));
    RunResult second = fx.jovsvrRun({"start"});
    EXPECT_EQ(second.code, 20u) << second.err;
    EXPECT_EQ(second.err, running(server));
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

// A link planted as the lock file is removed as a link; what it names
// stays as it was.
TEST(StartLock, APlantedLinkIsNotTheLock) {
    FixtureRoot fx("locklink");
    FixtureRoot outside("locklink-outside", false);
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    outside.write("precious.txt", "keep me");
    ASSERT_TRUE(CreateHardLinkA(fx.path("run\\jovsvr.lock").c_str(), outside.path("precious.txt").c_str(), nullptr));
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(outside.read("precious.txt"), "keep me");
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE o = CreateFileA(outside.path("precious.txt").c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(o, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileInformationByHandle(o, &info));
    CloseHandle(o);
    EXPECT_EQ(info.nNumberOfLinks, 1u) << "the lock is a file of its own now";
    EXPECT_TRUE(fx.exists("run\\jovsvr.lock"));
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}
