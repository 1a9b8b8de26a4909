// Stopping what runs from the installation: which children of a fixture tree
// are terminated (exit code 1467) and which live on, the pause after the
// Java processes, the log lines, and what the Restart Manager is given.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "StopApps.h"
#include "apptree.h"
#include "rm_recorder.h"
#include "msitest.h"

namespace {

using apptree::Tree;

// Fixture paths relative to the tree root. Both Java paths and jovsvr lie under inst. The helper
// is a java.exe outside the JDK folder, and it is closed in the second search, not with the Java
// processes.
const char kServerJava[] = "inst\\lib\\jdk\\bin\\java.exe";
const char kRuntimeJava[] = "inst\\lib\\jdk\\jre\\bin\\java.exe";
const char kJovsvr[] = "inst\\bin\\jovsvr.exe";
const char kHelper[] = "inst\\lib\\helper\\java.exe";
// These must survive: a java.exe directly in inst, copies under the sibling inst-x whose name
// starts like the root, and one at the tree root.
const std::vector<std::string> kLiveOn = {"inst\\java.exe", "inst-x\\lib\\jdk\\bin\\java.exe", "inst-x\\bin\\jovsvr.exe",
                                          "java.exe"};


// A package in which the server's files are affected: the patch-base
// component is being installed.
struct Session {
    // An empty root or key leaves that property unset. cost() runs after open, so the component's
    // install state is known before the code under test asks for it.
    explicit Session(const std::string& root, const std::string& key = "key-1") {
        pkg.featureWithComponent("CoreJOVSERVER", "co64_jovsvr_patch_base_zip");
        if (!root.empty()) pkg.property("QBN_BROWSE_HOME_ROOT_64", root);
        if (!key.empty()) pkg.property("MsiRestartManagerSessionKey", key);
        handle = pkg.open();
        pkg.cost();
    }
    msitest::Package pkg;
    MSIHANDLE handle = 0;
};

// The child's pid as text, as it appears in log lines.
std::string Pid(Tree& tree, const char* rel) { return std::to_string(tree.child(rel).pid()); }

// Each listed child must have exited with 1467, the code the stopping code gives the processes it
// terminates.
void ExpectTerminated(Tree& tree, const std::vector<std::string>& rels) {
    for (const auto& rel : rels) EXPECT_EQ(tree.child(rel).exitCode(), 1467u) << rel;
}

void ExpectRunning(Tree& tree, const std::vector<std::string>& rels) {
    for (const auto& rel : rels) EXPECT_TRUE(tree.child(rel).running()) << rel;
}

// For both Java processes, there must be a warning line and a closed line, each carrying its pid.
void ExpectJavaLines(const msitest::LogCapture& log, Tree& tree) {
    for (const char* rel : {kServerJava, kRuntimeJava}) {
        std::string pid = Pid(tree, rel);
        EXPECT_TRUE(log.has(" Warning: JOVSvr Java (process " + pid +
                            ") is from this installation -- is about to be forcibly closed.\r\n"))
            << log.all();
        EXPECT_TRUE(log.has(" Process " + pid + " was closed.\r\n")) << log.all();
    }
}

// The elapsed time must reach 5000 ms, because the real pause after the Java processes runs here.
TEST(PrivilegedStopApps, TerminatesJavaThenPausesThenTheRest) {
    Tree tree(apptree::usualPrograms());
    Session s(tree.root());
    msitest::LogCapture log;
    CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
    auto start = std::chrono::steady_clock::now();
    StopInstallationProcesses(context);
    auto elapsed = std::chrono::steady_clock::now() - start;

    ExpectTerminated(tree, {kServerJava, kRuntimeJava, kJovsvr, kHelper});
    ExpectRunning(tree, kLiveOn);
    EXPECT_GE(elapsed, std::chrono::milliseconds(5000)) << "the pause after the Java processes";

    // The fixture installs no service, so the service lookup reports it cannot be found.
    EXPECT_TRUE(log.has("Velmor Setup Wizard Cannot locate old service jovservice.\r\n")) << log.all();
    ExpectJavaLines(log, tree);
    for (const char* rel : {kJovsvr, kHelper}) {
        std::string pid = Pid(tree, rel);
        EXPECT_TRUE(log.contains(" Closing jovsvr processes ")) << log.all();
        bool named = false;
        // The 26-character prefix " Closing jovsvr processes " is followed by the path up to "
        // (pid". That path is compared through APath with the child's path, not as raw text.
        for (const std::string& line : log.lines())
            named |= line.rfind(" Closing jovsvr processes ", 0) == 0 && line.find("(pid: " + pid + ").") != std::string::npos &&
                     APath(line.substr(26, line.find(" (pid") - 26).c_str(), true) == APath(tree.path(rel).c_str(), true);
        EXPECT_TRUE(named) << rel << "\n" << log.all();
        EXPECT_TRUE(log.has(" Process " + pid + " was closed.\r\n")) << log.all();
    }
    // Each process is handled once: the Java processes are gone before the
    // second search.
    int closing = 0;
    // Exactly two closing lines, for jovsvr and the helper. The Java processes were terminated
    // earlier, so the second search cannot list them.
    for (const std::string& line : log.lines()) closing += line.rfind(" Closing jovsvr processes ", 0) == 0;
    EXPECT_EQ(closing, 2) << log.all();
}

TEST(PrivilegedStopApps, NoPauseWithoutJava) {
    Tree tree({"inst\\bin\\jovsvr.exe", "inst-x\\lib\\jdk\\bin\\java.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
    // The pause is recorded, not waited: a loaded machine can make the rest
    // of the work take as long as the pause would.
    static DWORD paused;
    paused = 0;
    StopInstallationProcesses(context, [](DWORD ms) { paused += ms; });
    ExpectTerminated(tree, {kJovsvr});
    ExpectRunning(tree, {"inst-x\\lib\\jdk\\bin\\java.exe"});
    EXPECT_EQ(paused, 0u) << "no pause without a Java process";
    EXPECT_FALSE(log.contains("JOVSvr Java")) << log.all();
}

TEST(PrivilegedStopApps, RootsThatSelectNothing) {
    Tree tree({"inst\\bin\\jovsvr.exe", "inst\\lib\\jdk\\bin\\java.exe"});
    // The first three characters give the drive root, such as "C:\".
    std::string drive = tree.root().substr(0, 3);  // "C:\"
    // An unset root, a bare drive root and a relative root must each select nothing, so both
    // processes keep running.
    for (const std::string& root : {std::string(), drive, std::string("inst\\")}) {
        SCOPED_TRACE(root);
        Session s(root);
        CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
        StopInstallationProcesses(context);
        ExpectRunning(tree, {kJovsvr, kServerJava});
    }
}

TEST(PrivilegedStopApps, ImmediatePassHandsTheRootOver) {
    msitest::Package pkg;
    pkg.featureWithComponent("CoreJOVSERVER", "co64_jovsvr_patch_base_zip");
    pkg.property("RegPathVersion", "3.1");
    pkg.property("QBN_BROWSE_HOME_ROOT_64", "C:\\Program Files\\JOV Server\\");
    MSIHANDLE h = pkg.open();
    pkg.cost();
    msitest::Library dll;
    EXPECT_EQ(dll.call("PrivilegedStopApps", h), 0u);
    // The handed-over data is the seed plus the quoted root pair.
    EXPECT_EQ(pkg.get("JOVServer_PrivilegedStopApps"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"QBN_BROWSE_HOME_ROOT_64=C:\\Program Files\\JOV Server\\\" ");
}

TEST(PrivilegedStopApps, ImmediatePassWithoutServerChangesDoesNothing) {
    msitest::Package pkg;
    pkg.featureWithComponent("CoreJOVSERVER", "co64_jovsvr_patch_base_zip");
    pkg.property("QBN_BROWSE_HOME_ROOT_64", "C:\\x\\");
    // No feature installs, so no server file is affected. RegPathVersion is unset here, so the
    // seed carries it empty.
    pkg.property("INSTALLLEVEL", "0");  // no feature is installed
    MSIHANDLE h = pkg.open();
    pkg.cost();
    msitest::Library dll;
    EXPECT_EQ(dll.call("PrivilegedStopApps", h), 0u);
    EXPECT_EQ(pkg.get("JOVServer_PrivilegedStopApps"), "RegPathVersion= QBNDEBUGLevel=0 ") << "only the seed";
}

// The fixup ends only the Java processes. Each survivor under the root is then registered in its
// own call within the one joined session, 41, and that session is ended once.
TEST(RestartManagerFixup, RegistersWhatStillRuns) {
    Tree tree(apptree::usualPrograms());
    Session s(tree.root());
    msitest::LogCapture log;
    RecordingRestartManager rm;
    EXPECT_EQ(RunRestartManagerFixup(s.handle, &rm), 0u);

    ExpectTerminated(tree, {kServerJava, kRuntimeJava});
    ExpectRunning(tree, {kJovsvr, kHelper});
    ExpectRunning(tree, kLiveOn);
    ExpectJavaLines(log, tree);

    ASSERT_EQ(rm.joins.size(), 1u) << "the service was not found: only the processes are registered";
    EXPECT_EQ(rm.joins[0], L"key-1");
    ASSERT_EQ(rm.registrations.size(), 2u);
    std::vector<std::string> registered;
    for (const auto& r : rm.registrations) {
        EXPECT_EQ(r.session, 41u);
        EXPECT_TRUE(r.services.empty());
        ASSERT_EQ(r.processes.size(), 1u);
        for (const char* rel : {kJovsvr, kHelper}) {
            apptree::Child& child = tree.child(rel);
            if (r.processes[0].dwProcessId != child.pid()) continue;
            registered.push_back(rel);
            FILETIME created = child.creationTime();
            // The registered start time must equal the child's creation time, because Restart
            // Manager identifies a process by its pid and start time.
            EXPECT_EQ(r.processes[0].ProcessStartTime.dwLowDateTime, created.dwLowDateTime);
            EXPECT_EQ(r.processes[0].ProcessStartTime.dwHighDateTime, created.dwHighDateTime);
        }
    }
    EXPECT_EQ(registered.size(), 2u);
    EXPECT_EQ(rm.ends, std::vector<DWORD>{41u});
    EXPECT_TRUE(log.has(" Adding all jovsvr processes to restart manager session.")) << log.all();
    for (const char* rel : {kJovsvr, kHelper}) {
        // Each registration line ends with the child's pid and the result code 0.
        std::string suffix = " [pid " + Pid(tree, rel) + "] = 0\r\n";
        bool found = false;
        for (const std::string& line : log.lines())
            found |= line.rfind(" RmRegisterResource ", 0) == 0 && line.size() > suffix.size() &&
                     line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
        EXPECT_TRUE(found) << rel << "\n" << log.all();
    }
}

// The recorder refuses an empty key with 87. Nothing is registered, the failure is logged with
// that code, and jovsvr keeps running.
TEST(RestartManagerFixup, EmptySessionKeyFailsTheJoin) {
    Tree tree({"inst\\bin\\jovsvr.exe"});
    Session s(tree.root(), "");
    msitest::LogCapture log;
    RecordingRestartManager rm;
    RunRestartManagerFixup(s.handle, &rm);
    ASSERT_EQ(rm.joins.size(), 1u);
    EXPECT_EQ(rm.joins[0], L"");
    EXPECT_TRUE(rm.registrations.empty());
    EXPECT_TRUE(log.has(" FAILED to call RmRegisterResource pids = 87\r\n")) << log.all();
    ExpectRunning(tree, {kJovsvr});
}

// Once the Java process is ended, nothing under the root is left to register. No session is
// joined, and no log line mentions Restart Manager.
TEST(RestartManagerFixup, NothingToRegisterNoCall) {
    Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\java.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    RecordingRestartManager rm;
    RunRestartManagerFixup(s.handle, &rm);
    ExpectTerminated(tree, {kServerJava});
    ExpectRunning(tree, {"inst\\java.exe"});
    EXPECT_TRUE(rm.joins.empty());
    EXPECT_TRUE(rm.registrations.empty());
    EXPECT_FALSE(log.contains("Restart Manager")) << log.all();
}

// The Java process is still ended. Only the joining and registering are skipped, and the log says
// the API is unavailable.
TEST(RestartManagerFixup, MissingFunctionsSkipOnlyTheRegistration) {
    Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\bin\\jovsvr.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    RecordingRestartManager rm;
    rm.functions = false;
    RunRestartManagerFixup(s.handle, &rm);
    ExpectTerminated(tree, {kServerJava});
    ExpectRunning(tree, {kJovsvr});
    EXPECT_TRUE(rm.joins.empty());
    EXPECT_TRUE(log.has(" Required Restart Manager api unavailable.\r\n")) << log.all();
}

// Without an API object, nothing is stopped, not even Java, and nothing is logged.
TEST(RestartManagerFixup, WithoutTheLibraryNothingHappens) {
    Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\bin\\jovsvr.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    EXPECT_EQ(RunRestartManagerFixup(s.handle, nullptr), 0u);
    ExpectRunning(tree, {kServerJava, kJovsvr});
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

// Goes through the exported entry point, which loads the system's own library.
TEST(RestartManagerFixup, ExportWithNothingToRegister) {
    // The system's library is loaded; with nothing left to register it is
    // never called (Wine's own session join would end the process).
    Tree tree({"inst\\lib\\jdk\\bin\\java.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    msitest::Library dll;
    EXPECT_EQ(dll.call("RestartManagerFixup", s.handle), 0u);
    ExpectTerminated(tree, {kServerJava});
    EXPECT_TRUE(log.has("Velmor Setup Wizard Cannot locate old service jovservice.\r\n")) << log.all();
}

} // namespace

namespace {

// Run by the ctest test castop_rstrtmgr_absent, where Wine is told to have
// no Rstrtmgr.dll; in the ordinary run the library is there and the test
// has nothing to show.
TEST(RestartManagerAbsent, ExportDoesNothingAtAll) {
    // If the library loads, the reference from this probe is released and the test is skipped.
    HMODULE library = LoadLibraryA("Rstrtmgr.dll");
    if (library != nullptr) {
        FreeLibrary(library);
        GTEST_SKIP() << "the Restart Manager library is present";
    }
    Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\bin\\jovsvr.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    msitest::Library dll;
    // The export still succeeds but stops nothing, and it never gets as far as looking for the
    // service.
    EXPECT_EQ(dll.call("RestartManagerFixup", s.handle), 0u);
    ExpectRunning(tree, {kServerJava, kJovsvr});
    EXPECT_FALSE(log.contains("jovservice")) << log.all();
}

} // namespace
