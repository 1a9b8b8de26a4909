// Two administrators at once: start, restart and stop of one installation
// meet at its start lock, so that however they overlap one server runs (or
// none, after a stop), the status says which and the PID file names it.
#include "servers.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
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
// The controllers are made suspended and let go together, so that each
// reaches its PID-file check before any server has written its PID file:
// the first probe of each start sleeps a second, longer than the controllers
// take to come up, so without the lock every start would launch a server.
TEST(StartLock, StartsAtTheSameInstant) {
    FixtureRoot fx("locksame");
    ServerGuard guard({&fx});
    writeScript(fx, "util xmx.sleep_ms=1000\nstart.stdout=\nstart.marker_delay_ms=50\n");
    constexpr int kStarts = 3;
    std::vector<std::unique_ptr<LiveRun>> runs;
    for (int i = 0; i < kStarts; ++i) {
        runs.push_back(std::make_unique<LiveRun>(fx, "start", true));
        ASSERT_TRUE(runs.back()->started());
    }
    for (auto& r : runs) ASSERT_TRUE(r->resume());
    std::vector<std::thread> readers;
    std::vector<DWORD> codes(kStarts);
    for (int i = 0; i < kStarts; ++i) readers.emplace_back([&, i] { codes[i] = runs[i]->finish(); });
    for (auto& t : readers) t.join();
    int started = 0;
    for (int i = 0; i < kStarts; ++i) {
        EXPECT_TRUE(codes[i] == 0 || codes[i] == 20) << codes[i] << runs[i]->err();
        started += codes[i] == 0;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(recordCount(fx, "start"), 1) << "servers launched";
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

// A command waiting for the lock says so once on standard error, and goes
// on as soon as its holder lets go (as the system lets go for a holder that
// dies).
TEST(StartLock, WaiterSaysSoAndGoesOnWhenTheHolderLetsGo) {
    FixtureRoot fx("lockwait");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    // The lock as a command makes it (its own list), held as a holder would.
    ASSERT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
    HANDLE held = CreateFileA(fx.path("run\\jovsvr.lock").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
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

namespace {

const char* kQuick = "start.stdout=\nstart.marker_delay_ms=50\n";

// Every account that the lock's list lets in is the system, the
// administrators or this installation's own (the administrative account,
// which here is the account running the tests).
testing::AssertionResult onlyOwnersLetIn(const FixtureRoot& fx) {
    return letsOnlyIn(fx.path("run\\jovsvr.lock"), {"S-1-5-18", "S-1-5-32-544", selfSid()});
}

// Plants at the lock's name a lock made by someone else, whose list lets
// everyone in (whatever stood there removed first).
bool plantOpenLock(const FixtureRoot& fx) {
    fx.remove("run\\jovsvr.lock");
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;FA;;;WD)", SDDL_REVISION_1, &sd, nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE made = CreateFileA(fx.path("run\\jovsvr.lock").c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
    LocalFree(sd);
    if (made == INVALID_HANDLE_VALUE) return false;
    CloseHandle(made);
    return true;
}

} // namespace

// The lock is made with a list of its own: the run folder's list lets every
// user read, the lock's lets no one in but the system, the administrators
// and the installation's administrative account. A lock whose list lets
// others in is removed as itself and made anew. (Wine keeps no list: it
// turns one into the file's Unix mode bits and shows a list made from them,
// in which the system, the file's owner and, where others may read,
// Everyone appear; that is what is read back here.)
TEST(StartLock, ItsListLetsNoOneElseIn) {
    FixtureRoot fx("locklist");
    ServerGuard guard({&fx});
    writeScript(fx, kQuick);
    fx.write("lib\\.admin-user", ".\\jovadmin\r\n" + selfSid());
    ASSERT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    EXPECT_TRUE(onlyOwnersLetIn(fx));
    ASSERT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
    EXPECT_TRUE(onlyOwnersLetIn(fx));

    // A lock made by someone else, whose list lets everyone read it.
    ASSERT_TRUE(plantOpenLock(fx));
    ASSERT_FALSE(onlyOwnersLetIn(fx)) << "the planted lock lets others in";
    RunResult r = fx.jovsvrRun({"start"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(onlyOwnersLetIn(fx)) << "the lock was made anew";
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

namespace {

// Whether the system keeps an access list set on an open file. Wine does
// not: it answers success and leaves the file's mode bits, and so the list
// it shows, as they were.
bool listsAreKept(const FixtureRoot& fx) {
    const std::string probe = fx.path("run\\list-probe.txt");
    PSECURITY_DESCRIPTOR open = nullptr, closed = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;FA;;;WD)", SDDL_REVISION_1, &open, nullptr);
    ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;SY)", SDDL_REVISION_1, &closed, nullptr);
    SECURITY_ATTRIBUTES sa{sizeof sa, open, FALSE};
    HANDLE h = CreateFileA(probe.c_str(), WRITE_DAC | READ_CONTROL, 0, &sa, CREATE_ALWAYS, 0, nullptr);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(closed, &present, &dacl, &defaulted);
    SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                    dacl, nullptr);
    CloseHandle(h);
    LocalFree(open);
    LocalFree(closed);
    const std::vector<std::string> granted = grantedTo(probe);
    fx.remove("run\\list-probe.txt");
    return std::find(granted.begin(), granted.end(), "S-1-1-0") == granted.end();
}

} // namespace

// A reader that holds the lock open, sharing reading and writing as most
// readers do, holds up neither a start nor a stop: neither on the lock as
// it is made, nor on one left with a list that let the reader in, which
// cannot be removed while the reader holds it and is given its own list.
// Where the system does not keep a list set on an open file (Wine), that
// lock is refused, naming it, and nothing is started.
TEST(StartLock, AReaderBlocksNothing) {
    FixtureRoot fx("lockreader");
    ServerGuard guard({&fx});
    writeScript(fx, kQuick);
    const std::string lock = fx.path("run\\jovsvr.lock");
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "a lock whose list lets everyone in" : "the lock as it is made");
        if (planted) {
            ASSERT_TRUE(plantOpenLock(fx));
        } else {
            ASSERT_EQ(fx.jovsvrRun({"stop"}).code, 0u);  // makes the lock
        }
        HANDLE reader = CreateFileA(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        RunOptions opt;
        opt.timeoutMs = 120000;
        RunResult start = fx.jovsvrRun({"start"}, opt);
        RunResult stop = fx.jovsvrRun({"stop"}, opt);
        const bool ownList = onlyOwnersLetIn(fx);
        CloseHandle(reader);
        if (planted && !listsAreKept(fx)) {
            const std::string refusal = "ERROR: cannot take the lock " + lock + ": " + lock +
                                        " lets others in and cannot be removed while a reader holds it; the system kept "
                                        "its list when it was given its own; try again when it is free\n";
            for (const RunResult* r : {&start, &stop}) {
                EXPECT_EQ(r->code, 31u) << r->err;
                EXPECT_EQ(r->err, refusal);
            }
            EXPECT_EQ(recordCount(fx, "start"), 1) << "nothing more was started";
            continue;
        }
        EXPECT_EQ(start.code, 0u) << start.err;
        EXPECT_EQ(start.err.find("waiting for it to end"), std::string::npos) << start.err;
        EXPECT_EQ(stop.code, 0u) << stop.err;
        EXPECT_EQ(stop.err, "");
        EXPECT_TRUE(ownList);
        ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 0));
    }
}

// What stands at the lock's name and is not the lock: an empty folder and a
// read-only second name of another file are removed as themselves (never
// what they lead to) and the lock made anew; start and stop work. What
// cannot be removed as itself is a failure that names it: a folder that
// holds something, and a folder link, which Wine (a Unix link standing in
// for it) opens only as its target, so that the link itself cannot be
// removed here; its target is never touched.
TEST(StartLock, WhatStandsAtItsNameIsRemovedAsItself) {
    FixtureRoot fx("lockname");
    FixtureRoot outside("lockname-outside", false);
    ServerGuard guard({&fx});
    writeScript(fx, kQuick);
    const std::string lock = fx.path("run\\jovsvr.lock");
    const std::string refused = "ERROR: cannot take the lock " + lock + ": " + lock + " is ";
    const std::string precious = outside.path("precious.txt"), target = outside.path("target");
    struct Case {
        const char* what;
        std::function<bool()> plant;
        const char* refusal;  // after "<lock> is ", when it cannot be removed; "" when it can
        std::function<void()> after;  // what it led to is as it was; the case's leftovers go
    };
    const Case cases[] = {
        {"an empty folder", [&] { return CreateDirectoryA(lock.c_str(), nullptr) != 0; }, "", [] {}},
        {"a read-only second name",
         [&] {
             outside.write("precious.txt", "keep me");
             return SetFileAttributesA(precious.c_str(), FILE_ATTRIBUTE_READONLY) &&
                    CreateHardLinkA(lock.c_str(), precious.c_str(), nullptr);
         },
         "",
         [&] {
             EXPECT_EQ(outside.read("precious.txt"), "keep me");
             EXPECT_TRUE(GetFileAttributesA(precious.c_str()) & FILE_ATTRIBUTE_READONLY) << "still read-only";
             HANDLE o = CreateFileA(precious.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
             BY_HANDLE_FILE_INFORMATION info{};
             EXPECT_TRUE(GetFileInformationByHandle(o, &info));
             CloseHandle(o);
             EXPECT_EQ(info.nNumberOfLinks, 1u) << "the lock is no name of it any more";
             SetFileAttributesA(precious.c_str(), FILE_ATTRIBUTE_NORMAL);
         }},
        {"a folder that holds a file",
         [&] {
             makeDirs(lock);
             writeFile(lock + "\\inside.txt", "keep me");
             return true;
         },
         "a folder that cannot be removed (",
         [&] { EXPECT_EQ(readFile(lock + "\\inside.txt"), "keep me"); }},
        {"a folder link",
         [&] {
             makeDirs(target);
             return makeUnixLink(target, lock);
         },
         "a link (reached through a link); it is not followed and cannot be removed as a link",
         [&] {
             EXPECT_TRUE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_DIRECTORY) << "the empty target is kept";
             EXPECT_TRUE(removeUnixLink(lock));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.plant());
        RunResult start = fx.jovsvrRun({"start"});
        RunResult stop = fx.jovsvrRun({"stop"});
        if (*c.refusal == 0) {
            EXPECT_EQ(start.code, 0u) << start.out << start.err;
            EXPECT_EQ(stop.code, 0u) << stop.out << stop.err;
            const DWORD attrs = GetFileAttributesA(lock.c_str());
            EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) << "the lock is a file";
            EXPECT_TRUE(onlyOwnersLetIn(fx));
        } else {
            for (const RunResult* r : {&start, &stop}) {
                EXPECT_EQ(r->code, 31u) << r->out << r->err;
                EXPECT_EQ(r->err.rfind(refused + c.refusal, 0), 0u) << r->err;
            }
        }
        c.after();
        ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 0));
        fx.remove("run\\jovsvr.lock");
    }
    EXPECT_EQ(recordCount(fx, "start"), 2) << "a server was started for each lock that could be made anew";
    // With the link gone, the start works.
    EXPECT_EQ(fx.jovsvrRun({"start"}).code, 0u);
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

namespace {

// The file behind a name: its volume and index, to tell whether a lock was
// made anew.
std::pair<DWORD, ULONGLONG> fileIdentity(const std::string& file) {
    HANDLE h = CreateFileA(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) return {0, 0};
    return {info.dwVolumeSerialNumber, (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace

// When lib\.admin-user cannot be read (held open by a reader that shares
// nothing, or naming an account that the system does not know), the lock's
// list is not judged by the account it would name: the lock is kept as it
// is (its list, which the service made with its account, is not taken for
// one that lets others in), and a line says why. (Wine keeps no list, so
// the entries of a list naming the service's account cannot be read back
// here; the rule that keeps such a list is the Rules test's.)
TEST(StartLock, AnUnreadableAdminUserFileKeepsTheLock) {
    FixtureRoot fx("lockadmin");
    ServerGuard guard({&fx});
    writeScript(fx, kQuick);
    const std::string lock = fx.path("run\\jovsvr.lock");
    fx.write("lib\\.admin-user", ".\\jovadmin\r\n" + selfSid());
    ASSERT_EQ(fx.jovsvrRun({"stop"}).code, 0u);  // makes the lock
    const auto made = fileIdentity(lock);
    ASSERT_NE(made.second, 0u);
    const std::string adminUser = fx.path("lib\\.admin-user");
    const std::string warning = "WARNING: the administrative account of this installation cannot be read (";
    const std::string judged = "); the list of " + lock + " is judged without it";
    struct Case {
        const char* what;
        std::string content;  // written to lib\.admin-user
        bool hold;            // held open without sharing while the commands run
        const char* why;      // in the warning
    };
    const Case cases[] = {
        {"held without sharing", ".\\jovadmin\r\n" + selfSid(), true, adminUser.c_str()},
        {"an account the system does not know", "NOSUCHDOMAIN\\no-such-account-45\r\n", false,
         "the account NOSUCHDOMAIN\\no-such-account-45 of "},
        {"a SID that is no SID", ".\\jovadmin\r\nS-1-x\r\n", false, " names no SID that the system knows (S-1-x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx.write("lib\\.admin-user", c.content);
        HANDLE holder = c.hold ? CreateFileA(adminUser.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                               : INVALID_HANDLE_VALUE;
        if (c.hold) {
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        for (const char* word : {"start", "stop"}) {
            RunResult r = fx.jovsvrRun({word});
            EXPECT_EQ(r.code, 0u) << word << ": " << r.err;
            EXPECT_EQ(r.err.rfind(warning, 0), 0u) << word << ": " << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << word << ": " << r.err;
            EXPECT_NE(r.err.find(judged), std::string::npos) << word << ": " << r.err;
        }
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        EXPECT_EQ(fileIdentity(lock), made) << "the lock was made anew";
    }
    // Without the file (no service was ever set up) nothing is said.
    fx.remove("lib\\.admin-user");
    RunResult r = fx.jovsvrRun({"status"});
    r = fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.err, "");
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 0));
}

// A lock whose list lets others in, held by a reader that shares reading
// but not writing (so that no holder can open it): its list is repaired
// before any wait on it, never waited on as it is. Where the system keeps
// no list set on an open file (Wine) the repair fails at once, naming it.
TEST(StartLock, ALockThatLetsOthersInIsRepairedBeforeAnyWait) {
    FixtureRoot fx("lockrepair");
    ServerGuard guard({&fx});
    writeScript(fx, kQuick);
    const std::string lock = fx.path("run\\jovsvr.lock");
    ASSERT_TRUE(plantOpenLock(fx));
    const bool kept = listsAreKept(fx);
    HANDLE reader = CreateFileA(lock.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    if (!kept) {
        RunOptions opt;
        opt.timeoutMs = 60000;  // a wait on the lock would last 15 minutes
        RunResult r = fx.jovsvrRun({"start"}, opt);
        CloseHandle(reader);
        EXPECT_EQ(r.code, 31u) << r.err;
        EXPECT_EQ(r.err, "ERROR: cannot take the lock " + lock + ": " + lock +
                             " lets others in and is held open by another process; the system kept its list when it "
                             "was given its own; try again when it is free\n");
        EXPECT_EQ(recordCount(fx, "start"), 0);
        return;
    }
    // The list is the owners' before the start waits; once the reader lets
    // go, the start goes on.
    LiveRun start(fx, "start");
    ASSERT_TRUE(start.started());
    EXPECT_TRUE(start.readUntil(kNotice)) << start.err();
    EXPECT_TRUE(onlyOwnersLetIn(fx));
    CloseHandle(reader);
    EXPECT_EQ(start.finish(), 0u) << start.err();
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));
}

// status removes a stale PID file only under the start lock: while a start
// holds it, the file is called stale and left (the start's server then
// writes its own).
TEST(StartLock, StatusRemovesAStaleFileOnlyUnderTheLock) {
    FixtureRoot fx("lockstatus");
    ServerGuard guard({&fx});
    writeScript(fx, heldStart(fx));
    RunResult started;
    std::thread t([&] { started = fx.jovsvrRun({"start"}); });
    const bool underWay = waitFor([&] { return probeStarted(fx); });
    fx.write("run\\jovsvr.pid", "4000000000\n");  // no such process
    RunResult st = fx.jovsvrRun({"status"});
    const bool kept = fx.exists("run\\jovsvr.pid");
    fx.write("run\\release-probe", "");
    t.join();
    ASSERT_TRUE(underWay) << "the start never probed";
    EXPECT_EQ(st.code, 23u) << st.out;
    EXPECT_EQ(st.out, "Ambrel Vantor Server is not running (stale PID file " + fx.path("run\\jovsvr.pid") + " found)\n");
    EXPECT_TRUE(kept) << "removed while the start held the lock";
    EXPECT_EQ(started.code, 0u) << started.err;
    ASSERT_NO_FATAL_FAILURE(expectOneTruth(fx, 1));

    // With the lock free, status removes a stale file.
    ASSERT_EQ(fx.jovsvrRun({"stop"}).code, 0u);
    fx.write("run\\jovsvr.pid", "4000000000\n");
    st = fx.jovsvrRun({"status"});
    EXPECT_EQ(st.code, 23u) << st.out;
    EXPECT_FALSE(fx.exists("run\\jovsvr.pid"));
}
