// Stopping what runs from the installation: which children of a fixture tree
// are terminated (exit code 1467) and which live on, the pause after the
// Java processes, the log lines, and what the Restart Manager is given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StopApps.h"
#include "apptree.h"
#include "rm_recorder.h"
#include "folderfixture.h"
#include "failinglists.h"
#include "loglines.h"
#include "msitest.h"
#include "wintext.h"

namespace {

using apptree::Tree;

const char kServerJava[] = "inst\\lib\\jdk\\bin\\java.exe";
const char kRuntimeJava[] = "inst\\lib\\jdk\\jre\\bin\\java.exe";
const char kJovsvr[] = "inst\\bin\\jovsvr.exe";
const char kHelper[] = "inst\\lib\\helper\\java.exe";
const std::vector<std::string> kLiveOn = {"inst\\java.exe", "inst-x\\lib\\jdk\\bin\\java.exe", "inst-x\\bin\\jovsvr.exe",
                                          "java.exe"};


// A package in which the server's files are affected: the patch-base
// component is being installed.
struct Session {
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

std::string Pid(Tree& tree, const char* rel) { return std::to_string(tree.child(rel).pid()); }

void ExpectTerminated(Tree& tree, const std::vector<std::string>& rels) {
    for (const auto& rel : rels) EXPECT_EQ(tree.child(rel).exitCode(), 1467u) << rel;
}

void ExpectRunning(Tree& tree, const std::vector<std::string>& rels) {
    for (const auto& rel : rels) EXPECT_TRUE(tree.child(rel).running()) << rel;
}

void ExpectJavaLines(const msitest::LogCapture& log, Tree& tree) {
    for (const char* rel : {kServerJava, kRuntimeJava}) {
        std::string pid = Pid(tree, rel);
        EXPECT_TRUE(log.has(" Warning: JOVSvr Java (process " + pid +
                            ") is from this installation -- is about to be forcibly closed.\r\n"))
            << log.all();
        EXPECT_TRUE(log.has(" Process " + pid + " was closed.\r\n")) << log.all();
    }
}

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

    EXPECT_TRUE(log.has("Velmor Setup Wizard Cannot locate old service jovservice.\r\n")) << log.all();
    ExpectJavaLines(log, tree);
    for (const char* rel : {kJovsvr, kHelper}) {
        std::string pid = Pid(tree, rel);
        EXPECT_TRUE(log.contains(" Closing jovsvr processes ")) << log.all();
        bool named = false;
        for (const std::string& line : log.lines())
            named |= line.rfind(" Closing jovsvr processes ", 0) == 0 && line.find("(pid: " + pid + ").") != std::string::npos &&
                     APath(line.substr(26, line.find(" (pid") - 26).c_str(), true) == APath(tree.path(rel).c_str(), true);
        EXPECT_TRUE(named) << rel << "\n" << log.all();
        EXPECT_TRUE(log.has(" Process " + pid + " was closed.\r\n")) << log.all();
    }
    // Each process is handled once: the Java processes are gone before the
    // second search.
    int closing = 0;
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
    std::string drive = tree.root().substr(0, 3);  // "C:\"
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
    EXPECT_EQ(pkg.get("JOVServer_PrivilegedStopApps"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"QBN_BROWSE_HOME_ROOT_64=C:\\Program Files\\JOV Server\\\" ");
}

TEST(PrivilegedStopApps, ImmediatePassWithoutServerChangesDoesNothing) {
    msitest::Package pkg;
    pkg.featureWithComponent("CoreJOVSERVER", "co64_jovsvr_patch_base_zip");
    pkg.property("QBN_BROWSE_HOME_ROOT_64", "C:\\x\\");
    pkg.property("INSTALLLEVEL", "0");  // no feature is installed
    MSIHANDLE h = pkg.open();
    pkg.cost();
    msitest::Library dll;
    EXPECT_EQ(dll.call("PrivilegedStopApps", h), 0u);
    EXPECT_EQ(pkg.get("JOVServer_PrivilegedStopApps"), "RegPathVersion= QBNDEBUGLevel=0 ") << "only the seed";
}

// The processes of the tree below the root, as the stop actions list them.
ProcessList ListedBelowRoot(Tree& tree) {
    ProcessList list;
    apptree::HeldFolder root(tree.root());
    FindProcessesBelow(list, root.get(), true, false, true);
    return list;
}

ProcessEntry& EntryOf(ProcessList& list, Tree& tree, const char* rel) {
    for (ProcessEntry& entry : list)
        if (entry.processId == tree.child(rel).pid()) return entry;
    ADD_FAILURE() << rel << " is not listed";
    static ProcessEntry none;
    return none;
}

TEST(TerminateListedProcesses, AnIdThatNamesAnotherProcessIsLeftAlone) {
    // The list was taken earlier; since then the id may have been given to
    // another process, which shows in its creation time.
    struct Case {
        const char* rel;
        int shift;  // added to the listed creation time; 0: as listed
        bool zero;  // the creation time was not known when listed
        bool closed;
    };
    const Case cases[] = {
        {"inst\\bin\\jovsvr.exe", 0, false, true},
        {"inst\\bin\\later.exe", -1, false, false},
        {"inst\\bin\\earlier.exe", 10000000, false, false},
        {"inst\\bin\\unknown.exe", 0, true, false},
    };
    std::vector<std::string> programs;
    for (const Case& c : cases) programs.push_back(c.rel);
    Tree tree(programs);
    Session s(tree.root());
    msitest::LogCapture log;
    CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
    ProcessList list = ListedBelowRoot(tree);
    ASSERT_EQ(list.size(), std::size(cases));
    for (const Case& c : cases) {
        FILETIME& time = EntryOf(list, tree, c.rel).creationTime;
        ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
        value.QuadPart = c.zero ? 0 : value.QuadPart + c.shift;
        time = {value.LowPart, value.HighPart};
    }

    EXPECT_EQ(TerminateListedProcesses(context, list, ListedProcesses::Installation), 1u);
    for (const Case& c : cases) {
        const std::string pid = Pid(tree, c.rel);
        if (c.closed) {
            EXPECT_EQ(tree.child(c.rel).exitCode(), 1467u) << c.rel;
        } else {
            EXPECT_TRUE(tree.child(c.rel).running()) << c.rel;
        }
        EXPECT_EQ(log.has(" Process " + pid + " was closed.\r\n"), c.closed) << c.rel << "\n" << log.all();
        EXPECT_EQ(log.has(" Process " + pid + " was left running: it is not the process listed.\r\n"), !c.closed)
            << c.rel << "\n" << log.all();
    }
}

// Stand-ins for the calls that end a process: the rights asked for, and a
// system that refuses the right to wait.
std::vector<DWORD> g_rightsAsked;
HANDLE WINAPI OpenRefusingSynchronize(DWORD access, BOOL inherit, DWORD processId) {
    g_rightsAsked.push_back(access);
    if (access & SYNCHRONIZE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return OpenProcess(access, inherit, processId);
}
HANDLE WINAPI OpenRecording(DWORD access, BOOL inherit, DWORD processId) {
    g_rightsAsked.push_back(access);
    return OpenProcess(access, inherit, processId);
}
// Reports success and leaves the process running: its end never comes.
BOOL WINAPI TerminateNot(HANDLE, UINT) { return TRUE; }

TEST(TerminateListedProcesses, WithoutTheRightToWaitTheProcessIsStillTerminated) {
    // Wine grants every right asked for: the refusal is the stand-in's.
    Tree tree({kServerJava, kRuntimeJava});
    Session s(tree.root());
    msitest::LogCapture log;
    CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
    ProcessList list = ListedBelowRoot(tree);
    ASSERT_EQ(list.size(), 2u);
    g_rightsAsked.clear();
    ProcessEnding ending;
    ending.open = OpenRefusingSynchronize;
    EXPECT_EQ(TerminateListedProcesses(context, list, ListedProcesses::ServerJava, ending), 2u);
    ExpectTerminated(tree, {kServerJava, kRuntimeJava});
    const DWORD rights = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
    EXPECT_EQ(g_rightsAsked, (std::vector<DWORD>{rights | SYNCHRONIZE, rights, rights | SYNCHRONIZE, rights}));
    for (const char* rel : {kServerJava, kRuntimeJava}) {
        const std::string pid = Pid(tree, rel);
        EXPECT_TRUE(log.has(" Warning: JOVSvr Java (process " + pid +
                            ") is from this installation -- is about to be forcibly closed.\r\n"))
            << log.all();
        EXPECT_TRUE(log.has(" Process " + pid + " was closed.\r\n")) << log.all();
    }
}

TEST(TerminateListedProcesses, TheTerminatedAreWaitedForTogether) {
    // Processes that do not end after their termination: one wait of the
    // given time for all of them, not one each.
    std::vector<std::string> programs;
    for (int i = 0; i < 6; ++i) programs.push_back("inst\\bin\\slow" + std::to_string(i) + ".exe");
    Tree tree(programs);
    Session s(tree.root());
    CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
    ProcessList list = ListedBelowRoot(tree);
    ASSERT_EQ(list.size(), programs.size());
    g_rightsAsked.clear();
    ProcessEnding ending;
    ending.open = OpenRecording;
    ending.terminate = TerminateNot;
    ending.waitMs = 1000;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TerminateListedProcesses(context, list, ListedProcesses::Installation, ending), programs.size());
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900)) << "the terminated processes are waited for";
    // One wait each would take six seconds.
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
    ExpectRunning(tree, programs);
    EXPECT_EQ(g_rightsAsked, std::vector<DWORD>(programs.size(), PROCESS_TERMINATE |
                                                                    PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE));
}

// Stand-in for opening a process that opens nothing and records the ids
// asked for: a root that would select the system's own processes must not
// end them even when the refusal under test is missing.
std::vector<DWORD> g_openAsked;
HANDLE WINAPI OpenNothing(DWORD, BOOL, DWORD processId) {
    g_openAsked.push_back(processId);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string RefusalLine(const std::string& root) {
    return " Refusing to close the processes below " + root + ": it is no installation folder.\r\n";
}

// Roots that would select processes (the system's own below the Windows
// folder, the tree's below a root read through a look-alike) but are no
// installation folder: refused with a line, nothing is opened, the service
// is still looked for.
std::vector<std::string> RefusedRoots(Tree& tree) {
    const std::string windows = Env("windir"), profile = Env("USERPROFILE");
    EXPECT_FALSE(windows.empty() || profile.empty());
    return {
        windows + "\\",
        windows + "\\system32\\",
        tree.root() + "..\\..\\..\\" + windows.substr(3) + "\\",  // C:\T\..\Windows\ and the like
        "\\\\?\\" + windows + "\\",
        Env("ProgramFiles") + "\\",
        Env("ProgramData") + "\\",
        profile.substr(0, profile.rfind('\\')) + "\\",
        profile + "\\",
        windows.substr(0, 3),
        // "x\uFF3C\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cinst" in the ANSI form that a best-fit conversion gives.
        tree.path("O") + "\\x\\..\\..\\inst\\",
        tree.root() + ".\\",
    };
}

TEST(PrivilegedStopApps, RootsThatAreNoInstallationFolderAreRefused) {
    Tree tree({kJovsvr, kServerJava});
    for (const std::string& root : RefusedRoots(tree)) {
        SCOPED_TRACE(root);
        Session s(root);
        msitest::LogCapture log;
        CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
        g_openAsked.clear();
        ProcessEnding ending;
        ending.open = OpenNothing;
        StopInstallationProcesses(context, [](DWORD) {}, ending);
        EXPECT_TRUE(log.has(RefusalLine(root))) << log.all();
        EXPECT_TRUE(g_openAsked.empty()) << g_openAsked.size() << " processes would have been ended";
        EXPECT_FALSE(log.contains("Closing jovsvr processes")) << log.all();
        EXPECT_FALSE(log.contains("JOVSvr Java")) << log.all();
        EXPECT_TRUE(log.has("Velmor Setup Wizard Cannot locate old service jovservice.\r\n")) << log.all();
        ExpectRunning(tree, {kJovsvr, kServerJava});
    }
}

TEST(RestartManagerFixup, RootsThatAreNoInstallationFolderAreRefused) {
    Tree tree({kJovsvr, kServerJava});
    for (const std::string& root : RefusedRoots(tree)) {
        SCOPED_TRACE(root);
        Session s(root);
        msitest::LogCapture log;
        RecordingRestartManager rm;
        g_openAsked.clear();
        ProcessEnding ending;
        ending.open = OpenNothing;
        EXPECT_EQ(RunRestartManagerFixup(s.handle, &rm, ending), 0u);
        EXPECT_TRUE(log.has(RefusalLine(root))) << log.all();
        EXPECT_TRUE(g_openAsked.empty()) << g_openAsked.size() << " processes would have been ended";
        EXPECT_TRUE(rm.joins.empty());
        EXPECT_TRUE(rm.registrations.empty()) << rm.registrations.size() << " processes registered";
        ExpectRunning(tree, {kJovsvr, kServerJava});
    }
}

struct ListFailureCase {
    const char* name;
    bool toolhelpFails;
    bool idsFail;
};
const ListFailureCase kListFailures[] = {
    {"ToolhelpFails", true, false}, {"IdListFails", false, true}, {"BothFail", true, true}};

ProcessEnding FailingLists(const ListFailureCase& c) {
    ProcessEnding ending;
    ending.open = OpenNothing;
    if (c.toolhelpFails) ending.lists.toolhelpSnapshot = failinglists::NoSnapshot;
    if (c.idsFail) ending.lists.enumProcesses = failinglists::NoProcessIds;
    return ending;
}

const std::string kJavaNotListed =
    " Warning: the processes of this installation could not be listed (error %d); no JOVSvr Java of it is closed.\r\n";
std::string NotListedLine(const std::string& format, DWORD error) {
    return format.substr(0, format.find("%d")) + std::to_string(error) + format.substr(format.find("%d") + 2);
}

// A list that cannot be taken is no list of nothing to stop: the action
// says so, ends nothing of what it could not select, and reports the
// failure; the selection it could make is still made.
TEST(PrivilegedStopApps, AProcessListThatCannotBeTakenIsSaid) {
    Tree tree({kJovsvr, kServerJava});
    for (const ListFailureCase& c : kListFailures) {
        SCOPED_TRACE(c.name);
        Session s(tree.root());
        msitest::LogCapture log;
        CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
        g_openAsked.clear();
        const ProcessEnding ending = FailingLists(c);
        // Java is selected from the id list, the rest from the Toolhelp list.
        const DWORD result = StopInstallationProcesses(context, [](DWORD) {}, ending);
        EXPECT_EQ(result, c.idsFail ? DWORD(ERROR_ACCESS_DENIED) : DWORD(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(log.has(NotListedLine(kJavaNotListed, ERROR_ACCESS_DENIED)), c.idsFail) << log.all();
        EXPECT_EQ(log.has(NotListedLine(" Warning: the processes of this installation could not be listed (error %d); "
                                        "none of its processes is closed.\r\n",
                                        ERROR_NOT_ENOUGH_MEMORY)),
                  c.toolhelpFails)
            << log.all();
        const std::set<DWORD> asked(g_openAsked.begin(), g_openAsked.end());
        // The second selection takes every process below the root, Java too.
        EXPECT_EQ(asked.count(tree.child(kServerJava).pid()), c.idsFail && c.toolhelpFails ? 0u : 1u);
        EXPECT_EQ(asked.count(tree.child(kJovsvr).pid()), c.toolhelpFails ? 0u : 1u);
        ExpectRunning(tree, {kJovsvr, kServerJava});
    }
}

// RestartManagerFixup takes both from the Toolhelp list: nothing is
// registered of what it could not list, and the log says why.
TEST(RestartManagerFixup, AProcessListThatCannotBeTakenIsSaid) {
    Tree tree({kJovsvr, kServerJava});
    Session s(tree.root());
    msitest::LogCapture log;
    RecordingRestartManager rm;
    g_openAsked.clear();
    EXPECT_EQ(RunRestartManagerFixup(s.handle, &rm, FailingLists(kListFailures[0])), 0u);
    EXPECT_TRUE(log.has(NotListedLine(kJavaNotListed, ERROR_NOT_ENOUGH_MEMORY))) << log.all();
    EXPECT_TRUE(log.has(NotListedLine(" Warning: the processes of this installation could not be listed (error %d); "
                                      "none of its processes is registered with the restart manager session.\r\n",
                                      ERROR_NOT_ENOUGH_MEMORY)))
        << log.all();
    EXPECT_TRUE(g_openAsked.empty());
    EXPECT_TRUE(rm.registrations.empty());
    ExpectRunning(tree, {kJovsvr, kServerJava});
}

// A root whose value has no exact ANSI form: the ANSI calls read a
// full-width backslash as "\", and the text then names another folder.
const wchar_t kLookAlikeRoot[] = L"C:\\jovtest\\T\uFF3Clib\\";

TEST(PrivilegedStopApps, ImmediatePassHandsNoRootWithoutAnExactAnsiForm) {
    msitest::Package pkg;
    pkg.featureWithComponent("CoreJOVSERVER", "co64_jovsvr_patch_base_zip");
    pkg.property("RegPathVersion", "3.1");
    MSIHANDLE h = pkg.open();
    pkg.cost();
    ASSERT_EQ(MsiSetPropertyW(h, L"QBN_BROWSE_HOME_ROOT_64", kLookAlikeRoot), 0u);
    msitest::LogCapture log;
    msitest::Library dll;
    EXPECT_EQ(dll.call("PrivilegedStopApps", h), 0u);
    EXPECT_EQ(pkg.get("JOVServer_PrivilegedStopApps"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"QBN_BROWSE_HOME_ROOT_64=\" ");
    EXPECT_TRUE(log.has(PathRefusalLine("QBN_BROWSE_HOME_ROOT_64", "C:\\jovtest\\T\\lib\\"))) << log.all();
}

TEST(RestartManagerFixup, ARootWithoutAnExactAnsiFormIsRefused) {
    // The root's ANSI text is inst\lib\, which holds a program.
    Tree tree({"inst\\lib\\bin\\helper.exe"});
    std::wstring root = jovtest::widen(tree.root());
    root.back() = L'\uFF3C';
    root += L"lib\\";
    std::string ansi;
    WideToNarrow(ansi, root);
    ASSERT_EQ(ansi, tree.root() + "lib\\") << "the best-fit form";
    Session s("");
    ASSERT_EQ(MsiSetPropertyW(s.handle, L"QBN_BROWSE_HOME_ROOT_64", root.c_str()), 0u);
    msitest::LogCapture log;
    RecordingRestartManager rm;
    EXPECT_EQ(RunRestartManagerFixup(s.handle, &rm), 0u);
    EXPECT_TRUE(log.has(PathRefusalLine("QBN_BROWSE_HOME_ROOT_64", ansi))) << log.all();
    EXPECT_TRUE(rm.registrations.empty()) << log.all();
    ExpectRunning(tree, {"inst\\lib\\bin\\helper.exe"});
}

// Programs below folders whose names a best-fit conversion to the ANSI code
// page turns into "\..\..\inst" are not the installation's: the stop
// actions leave them running and end only what lies below the root.
TEST(PrivilegedStopApps, LookAlikeFoldersBesideTheRootLiveOn) {
    const std::wstring lookAlikes[] = {
        L"O\\x\uFF3C\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cinst", L"O\\y\u2215..\u2215..\u2215inst",
        L"O\\z\uFF0F..\uFF0F..\uFF0Finst", L"O\\w\u2044..\u2044..\u2044inst"};
    std::vector<std::string> liveOn;
    for (const std::wstring& folder : lookAlikes) {
        liveOn.push_back(jovtest::narrow(folder + L"\\bin\\helper.exe"));
        liveOn.push_back(jovtest::narrow(folder + L"\\lib\\jdk\\bin\\java.exe"));
    }
    std::vector<std::string> programs = {kJovsvr, kServerJava};
    programs.insert(programs.end(), liveOn.begin(), liveOn.end());
    Tree tree(programs);
    {
        Session s(tree.root());
        msitest::LogCapture log;
        CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
        StopInstallationProcesses(context, [](DWORD) {});
        ExpectTerminated(tree, {kJovsvr, kServerJava});
        ExpectRunning(tree, liveOn);
        int closing = 0;
        for (const std::string& line : log.lines()) closing += line.rfind(" Closing jovsvr processes ", 0) == 0;
        EXPECT_EQ(closing, 1) << log.all();
    }
}

TEST(RestartManagerFixup, LookAlikeFoldersBesideTheRootAreNotRegistered) {
    const std::string liveOn[] = {jovtest::narrow(L"O\\x\uFF3C\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cinst\\bin\\helper.exe"),
                                  jovtest::narrow(L"O\\x\uFF3C\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E\uFF3Cinst\\lib\\jdk\\bin\\java.exe")};
    Tree tree({kJovsvr, liveOn[0], liveOn[1]});
    Session s(tree.root());
    RecordingRestartManager rm;
    RunRestartManagerFixup(s.handle, &rm);
    ExpectRunning(tree, {liveOn[0], liveOn[1]});
    ASSERT_EQ(rm.registrations.size(), 1u);
    ASSERT_EQ(rm.registrations[0].processes.size(), 1u);
    EXPECT_EQ(rm.registrations[0].processes[0].dwProcessId, tree.child(kJovsvr).pid());
}

// The root by its short (8.3) name, and processes started through a second
// drive letter that stands for the root: the actions end (or register) them
// all, as they do for the root's usual spelling.
struct Spellings {
    Spellings()
        : tree({"LongInstallRoot\\bin\\jovsvr.exe", "LongInstallRoot\\lib\\jdk\\bin\\java.exe",
                "LongInstallRootX\\bin\\jovsvr.exe"}),
          longRoot(tree.path("LongInstallRoot")), drive(longRoot) {
        char name[MAX_PATH] = {};
        if (GetShortPathNameA(longRoot.c_str(), name, MAX_PATH) > 0) shortRoot = name;
        if (drive.letter() != 0) {
            server = std::make_unique<apptree::Child>(drive.root() + "bin\\jovsvr.exe");
            java = std::make_unique<apptree::Child>(drive.root() + "lib\\jdk\\bin\\java.exe");
        }
    }
    Tree tree;
    std::string longRoot, shortRoot;
    foldertest::FixtureDrive drive;
    std::unique_ptr<apptree::Child> server, java;
};

TEST(PrivilegedStopApps, EverySpellingOfTheRootIsStopped) {
    for (bool byShortName : {true, false}) {
        Spellings f;
        ASSERT_FALSE(f.shortRoot.empty() || f.shortRoot == f.longRoot) << f.shortRoot;
        ASSERT_NE(f.drive.letter(), 0) << "no free drive letter";
        ASSERT_TRUE(f.drive.AwaitFinalPathThroughLetter(f.longRoot));
        const std::string root = (byShortName ? f.shortRoot : f.longRoot) + "\\";
        SCOPED_TRACE(root);
        Session s(root);
        msitest::LogCapture log;
        CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
        StopInstallationProcesses(context, [](DWORD) {});
        ExpectTerminated(f.tree, {"LongInstallRoot\\bin\\jovsvr.exe", "LongInstallRoot\\lib\\jdk\\bin\\java.exe"});
        EXPECT_EQ(f.server->exitCode(), 1467u) << log.all();
        EXPECT_EQ(f.java->exitCode(), 1467u) << log.all();
        ExpectRunning(f.tree, {"LongInstallRootX\\bin\\jovsvr.exe"});
        EXPECT_FALSE(log.contains("Refusing")) << log.all();
    }
}

TEST(RestartManagerFixup, EverySpellingOfTheRootIsRegistered) {
    Spellings f;
    ASSERT_FALSE(f.shortRoot.empty() || f.shortRoot == f.longRoot) << f.shortRoot;
    ASSERT_NE(f.drive.letter(), 0) << "no free drive letter";
    ASSERT_TRUE(f.drive.AwaitFinalPathThroughLetter(f.longRoot));
    Session s(f.shortRoot + "\\");
    RecordingRestartManager rm;
    RunRestartManagerFixup(s.handle, &rm);
    ExpectTerminated(f.tree, {"LongInstallRoot\\lib\\jdk\\bin\\java.exe"});
    EXPECT_EQ(f.java->exitCode(), 1467u);
    std::set<DWORD> registered;
    for (const auto& r : rm.registrations)
        for (const RM_UNIQUE_PROCESS& p : r.processes) registered.insert(p.dwProcessId);
    EXPECT_EQ(registered, (std::set<DWORD>{f.tree.child("LongInstallRoot\\bin\\jovsvr.exe").pid(), f.server->pid()}));
}

// The root renamed and replaced by a link to another folder after the
// action has checked it: the other folder holds programs of the same names
// (a Java below lib\jdk, a helper below bin), one more is started through
// the link once it stands. Nothing of the other folder is ended or
// registered; whatever is, is the installation's own.
struct SwappedRoot {
    static constexpr const char* kOwn[] = {"inst\\bin\\helper.exe", "inst\\lib\\jdk\\bin\\java.exe"};
    static constexpr const char* kOther[] = {"pub\\bin\\helper.exe", "pub\\lib\\jdk\\bin\\java.exe",
                                             "pub\\jovprobe\\probe.exe"};
    SwappedRoot() : tree({kOwn[0], kOwn[1], kOther[0], kOther[1], kOther[2]}) { current = this; }
    ~SwappedRoot() {
        foldertest::RemoveUnixLink(tree.path("inst"));
        current = nullptr;
    }
    // The swap, as the hooks call it.
    static void Swap() {
        SwappedRoot& f = *current;
        if (f.swapped) return;
        f.swapped = true;
        ASSERT_TRUE(MoveFileA(f.tree.path("inst").c_str(), f.tree.path("inst-moved").c_str())) << GetLastError();
        ASSERT_TRUE(foldertest::UnixLink(f.tree.path("inst"), f.tree.path("pub")));
        f.throughLink = std::make_unique<apptree::Child>(f.tree.path("inst\\jovprobe\\probe.exe"));
    }
    std::vector<DWORD> others() {
        std::vector<DWORD> pids;
        for (const char* rel : kOther) pids.push_back(tree.child(rel).pid());
        if (throughLink) pids.push_back(throughLink->pid());
        return pids;
    }
    void expectOthersRunning() {
        ASSERT_TRUE(swapped);
        ExpectRunning(tree, {kOther[0], kOther[1], kOther[2]});
        ASSERT_NE(throughLink, nullptr);
        EXPECT_TRUE(throughLink->running());
    }
    // Every process named in a line of the log, or registered, is one of
    // the installation's.
    void expectOnlyOwn(const msitest::LogCapture& log, const std::vector<DWORD>& registered = {}) {
        std::set<DWORD> own;
        for (const char* rel : kOwn) own.insert(tree.child(rel).pid());
        for (DWORD pid : others()) {
            EXPECT_FALSE(log.contains("(pid: " + std::to_string(pid) + ")")) << log.all();
            EXPECT_FALSE(log.contains("(process " + std::to_string(pid) + ")")) << log.all();
        }
        for (DWORD pid : registered) EXPECT_EQ(own.count(pid), 1u) << pid;
    }

    Tree tree;
    bool swapped = false;
    std::unique_ptr<apptree::Child> throughLink;
    static SwappedRoot* current;
};
SwappedRoot* SwappedRoot::current = nullptr;

TEST(PrivilegedStopApps, ARootSwappedForALinkLeadsNowhereElse) {
    // Swapped once the root is checked, or in the pause after the Java
    // processes (then the installation's Java is ended before).
    for (bool inThePause : {false, true}) {
        SCOPED_TRACE(inThePause ? "in the pause" : "once checked");
        SwappedRoot f;
        Session s(f.tree.root());
        msitest::LogCapture log;
        CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
        ProcessEnding ending;
        if (!inThePause) ending.rootHeld = SwappedRoot::Swap;
        const PauseFunction swapInThePause = [](DWORD) { SwappedRoot::Swap(); };
        const PauseFunction noPause = [](DWORD) {};
        StopInstallationProcesses(context, inThePause ? swapInThePause : noPause, ending);
        f.expectOthersRunning();
        f.expectOnlyOwn(log);
        if (inThePause) ExpectTerminated(f.tree, {SwappedRoot::kOwn[1]});
    }
}

TEST(RestartManagerFixup, ARootSwappedForALinkLeadsNowhereElse) {
    SwappedRoot f;
    Session s(f.tree.root());
    msitest::LogCapture log;
    RecordingRestartManager rm;
    ProcessEnding ending;
    ending.rootHeld = SwappedRoot::Swap;
    EXPECT_EQ(RunRestartManagerFixup(s.handle, &rm, ending), 0u);
    f.expectOthersRunning();
    std::vector<DWORD> registered;
    for (const auto& r : rm.registrations)
        for (const RM_UNIQUE_PROCESS& p : r.processes) registered.push_back(p.dwProcessId);
    f.expectOnlyOwn(log, registered);
}

// A link below the root leads to another product's programs: neither the
// Java processes there nor any other is the installation's, whether started
// from the other folder or through the link. The installation's own are.
TEST(PrivilegedStopApps, ALinkBelowTheRootSelectsNothingBehindIt) {
    struct Case {
        const char* link;    // below the fixture folder
        const char* target;  // the folder it leads to
        const char* program; // below the target
    } cases[] = {
        {"inst\\lib\\jdk", "other\\jre", "bin\\java.exe"},
        {"inst\\lib\\jdk\\jre", "other\\jre", "bin\\java.exe"},
        {"inst\\lib\\jdk\\bin", "other\\jre\\bin", "java.exe"},
        {"inst\\tools", "other\\tools", "bin\\helper.exe"},
    };
    for (const Case& c : cases) {
        for (bool restartManager : {false, true}) {
            SCOPED_TRACE(std::string(c.link) + (restartManager ? " RestartManagerFixup" : " PrivilegedStopApps"));
            const std::string behind = std::string(c.target) + "\\" + c.program;
            Tree tree({kJovsvr, behind});
            const std::string link = tree.path(c.link);
            jovtest::makeDirs(link.substr(0, link.rfind('\\')));
            ASSERT_TRUE(foldertest::UnixLink(link, tree.path(c.target)));
            apptree::Child throughLink(link + "\\" + c.program);
            Session s(tree.root());
            msitest::LogCapture log;
            std::set<DWORD> registered;
            if (restartManager) {
                RecordingRestartManager rm;
                RunRestartManagerFixup(s.handle, &rm);
                for (const auto& r : rm.registrations)
                    for (const RM_UNIQUE_PROCESS& p : r.processes) registered.insert(p.dwProcessId);
                EXPECT_EQ(registered, std::set<DWORD>{tree.child(kJovsvr).pid()});
            } else {
                CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
                StopInstallationProcesses(context, [](DWORD) {});
                ExpectTerminated(tree, {kJovsvr});
            }
            ExpectRunning(tree, {behind});
            EXPECT_TRUE(throughLink.running());
            EXPECT_FALSE(log.contains("JOVSvr Java")) << log.all();
            foldertest::RemoveUnixLink(link);
        }
    }
}

// A link above the root: the root's text names A\T, and A leads to another
// folder whose T holds programs of the same names. Neither action ends or
// registers them, and the refusal names the root, whichever level of the
// path is the link.
TEST(PrivilegedStopApps, ALinkAboveTheRootIsRefused) {
    struct Case {
        const char* link;  // below the fixture folder: a link to "pub"
        const char* root;  // below the fixture folder
    } cases[] = {
        {"A", "A\\T"},
        {"A", "A\\T\\U"},
    };
    for (const Case& c : cases) {
        for (bool restartManager : {false, true}) {
            SCOPED_TRACE(std::string(c.root) + (restartManager ? " RestartManagerFixup" : " PrivilegedStopApps"));
            const std::string rest = std::string(c.root).substr(std::string(c.link).size());
            const std::vector<std::string> behind = {"pub" + rest + "\\bin\\probe.exe",
                                                     "pub" + rest + "\\lib\\jdk\\bin\\java.exe"};
            Tree tree(behind);
            ASSERT_TRUE(foldertest::UnixLink(tree.path(c.link), tree.path("pub")));
            const std::string root = tree.path(c.root) + "\\";
            Session s(root);
            msitest::LogCapture log;
            g_openAsked.clear();
            ProcessEnding ending;
            ending.open = OpenNothing;
            if (restartManager) {
                RecordingRestartManager rm;
                EXPECT_EQ(RunRestartManagerFixup(s.handle, &rm, ending), 0u);
                EXPECT_TRUE(rm.registrations.empty()) << rm.registrations.size() << " processes registered";
            } else {
                CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
                StopInstallationProcesses(context, [](DWORD) {}, ending);
            }
            EXPECT_TRUE(log.has(RefusalLine(root))) << log.all();
            EXPECT_TRUE(g_openAsked.empty()) << g_openAsked.size() << " processes would have been ended";
            EXPECT_FALSE(log.contains("JOVSvr Java")) << log.all();
            ExpectRunning(tree, behind);
            foldertest::RemoveUnixLink(tree.path(c.link));
        }
    }
}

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
            EXPECT_EQ(r.processes[0].ProcessStartTime.dwLowDateTime, created.dwLowDateTime);
            EXPECT_EQ(r.processes[0].ProcessStartTime.dwHighDateTime, created.dwHighDateTime);
        }
    }
    EXPECT_EQ(registered.size(), 2u);
    EXPECT_EQ(rm.ends, std::vector<DWORD>{41u});
    EXPECT_TRUE(log.has(" Adding all jovsvr processes to restart manager session.")) << log.all();
    for (const char* rel : {kJovsvr, kHelper}) {
        std::string suffix = " [pid " + Pid(tree, rel) + "] = 0\r\n";
        bool found = false;
        for (const std::string& line : log.lines())
            found |= line.rfind(" RmRegisterResource ", 0) == 0 && line.size() > suffix.size() &&
                     line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
        EXPECT_TRUE(found) << rel << "\n" << log.all();
    }
}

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

TEST(RestartManagerFixup, WithoutTheLibraryNothingHappens) {
    Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\bin\\jovsvr.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    EXPECT_EQ(RunRestartManagerFixup(s.handle, nullptr), 0u);
    ExpectRunning(tree, {kServerJava, kJovsvr});
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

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

// An installation root directly below a folder of the drive root, with a
// program below its data folder beside the server's: any user may hold any
// of these folders open for reading without sharing, and the stop actions
// must still reach every process below the root.
struct HeldTree {
    static constexpr const char* kPrograms[] = {"inst\\bin\\jovsvr.exe", "inst\\lib\\jdk\\bin\\java.exe",
                                                "inst\\data\\tools\\helper.exe"};
    HeldTree() {
        for (const char* rel : kPrograms) {
            const std::string full = top.At(rel);
            jovtest::makeDirs(full.substr(0, full.rfind('\\')));
            jovtest::copyFile(apptree::sleeperExe(), full);
        }
        for (const char* rel : kPrograms) children.push_back(std::make_unique<apptree::Child>(top.At(rel)));
    }
    std::string root() const { return top.At("inst") + "\\"; }
    foldertest::TopFolder top;
    std::vector<std::unique_ptr<apptree::Child>> children;  // after top: they end before the folder goes
};

// Runs `stop` on a fresh tree once with each of its folders held open: the
// folder directly in the drive root, the root itself and its data folder.
template <class Stop>
void WithEachFolderHeld(const Stop& stop) {
    for (const char* held : {"", "inst", "inst\\data"}) {
        HeldTree f;
        SCOPED_TRACE(f.top.At(held));
        foldertest::HeldOpen holder(f.top.At(held));
        ASSERT_TRUE(holder.held()) << GetLastError();
        Session s(f.root());
        msitest::LogCapture log;
        stop(f, s, log);
    }
}

TEST(PrivilegedStopApps, AFolderHeldOpenKeepsNoProcessRunning) {
    WithEachFolderHeld([](HeldTree& f, Session& s, msitest::LogCapture& log) {
        CMsiBaseCAParameters context(s.handle, "JOVServer_PrivilegedStopApps");
        StopInstallationProcesses(context, [](DWORD) {});
        for (const auto& child : f.children) EXPECT_EQ(child->exitCode(), 1467u) << child->path() << "\n" << log.all();
        EXPECT_FALSE(log.contains("Refusing")) << log.all();
    });
}

TEST(RestartManagerFixup, AFolderHeldOpenKeepsNoProcessFromTheSession) {
    WithEachFolderHeld([](HeldTree& f, Session& s, msitest::LogCapture& log) {
        RecordingRestartManager rm;
        RunRestartManagerFixup(s.handle, &rm);
        EXPECT_EQ(f.children[1]->exitCode(), 1467u) << "the server's Java\n" << log.all();
        std::set<DWORD> registered;
        for (const auto& r : rm.registrations)
            for (const RM_UNIQUE_PROCESS& p : r.processes) registered.insert(p.dwProcessId);
        EXPECT_EQ(registered, (std::set<DWORD>{f.children[0]->pid(), f.children[2]->pid()})) << log.all();
    });
}

} // namespace

namespace {

// Run by the ctest test castop_rstrtmgr_absent, where Wine is told to have
// no Rstrtmgr.dll; in the ordinary run the library is there and the test
// has nothing to show.
TEST(RestartManagerAbsent, ExportDoesNothingAtAll) {
    HMODULE library = LoadLibraryA("Rstrtmgr.dll");
    if (library != nullptr) {
        FreeLibrary(library);
        GTEST_SKIP() << "the Restart Manager library is present";
    }
    Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\bin\\jovsvr.exe"});
    Session s(tree.root());
    msitest::LogCapture log;
    msitest::Library dll;
    EXPECT_EQ(dll.call("RestartManagerFixup", s.handle), 0u);
    ExpectRunning(tree, {kServerJava, kJovsvr});
    EXPECT_FALSE(log.contains("jovservice")) << log.all();
}

} // namespace
