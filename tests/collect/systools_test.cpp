// jovsvr collect with stand-ins for systeminfo, wmic and typeperf (Wine's
// own fail or are missing): the verdict of the bundle, exit 0 included.
#include "bundle.h"
#include "servers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

using namespace jovtest;
using namespace collecttest;

namespace {

const char* const kTools[] = {"systeminfo", "wmic", "typeperf"};

// Each test gets a fresh fixture: an empty script and no leftover records. Records live under the
// fixed folder C:\jovtest, which outlives a test, so any record read afterwards was written by
// this test's collect run.
class Systools : public ::testing::Test {
protected:
    void SetUp() override {
        script("");
        for (const char* t : kTools) removeTree(record(t));
    }
    static std::string record(const std::string& tool) { return "C:\\jovtest\\systools-" + tool + ".txt"; }
    // Overwrites the whole script, so keys from an earlier call never survive. For example,
    // script("typeperf.exit=4\n") leaves systeminfo and wmic at their defaults.
    static void script(const std::string& ini) { writeFile("C:\\jovtest\\systools.ini", ini); }
    // The last two lines collect prints. For archive "B.zip" and how "created successfully.", this
    // gives "Creating B.zip...\nSupport information file: B.zip created successfully.\n".
    std::string done(const std::string& archive, const char* how) const {
        return "Creating " + archive + "...\nSupport information file: " + archive + " " + how + "\n";
    }
    CollectRoot root{"systools"};
};

TEST_F(Systools, EveryStepSucceedsIsExit0) {
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "Collecting System Information...\nCollecting JOV Server settings...\n" +
                         done(archive, "created successfully."));
    EXPECT_EQ(r.err, "");
    std::vector<Member> members = readArchive(archive);
    // On failure, lists every member with at most 300 characters of its content, so the message
    // shows which step failed without dumping whole captures.
    if (r.code != 0) {
        // Which step failed: its member holds what it printed or the reason.
        std::string all;
        for (const Member& m : members) all += "--- " + m.name + "\n" + m.content.substr(0, 300) + "\n";
        ADD_FAILURE() << "bundle members:\n" << all;
    }
    for (const char* t : kTools) {
        // Maps each tool to the member its output lands in: wmic's goes to system.logicaldisk, and
        // typeperf's goes to system.typeperf.
        const std::string member = std::string(t) == "systeminfo" ? "server.systeminfo"
                                   : std::string(t) == "wmic"     ? "system.logicaldisk"
                                                                  : "system.typeperf";
        ASSERT_NE(find(members, member), nullptr) << member;
        EXPECT_EQ(find(members, member)->content, std::string(t) + " stand-in output\r\n");
    }
    // Each tool from the system folder, with its arguments.
    const std::string sys = systemFolder(), folder = archive.substr(0, archive.size() - 4);
    EXPECT_EQ(readFile(record("systeminfo")), sys + "\\systeminfo.exe");
    EXPECT_EQ(readFile(record("wmic")),
              sys + "\\wbem\\wmic.exe logicaldisk get Compressed, Deviceid, DriveType, Description, FileSystem, "
                    "FreeSpace");
    // The bundle folder is the archive path minus ".zip" (4 characters), so "...\\B.zip" gives
    // "...\\B". typeperf is told to read its counter list from a file inside that folder.
    EXPECT_EQ(readFile(record("typeperf")), sys + "\\typeperf.exe -sc 5 -cf " + folder + "\\system.perfcounterfile");
}

// A tool that fails keeps what it printed, or the reason when it printed
// nothing, and the bundle is incomplete.
TEST_F(Systools, FailingToolIsKeptAndMarksTheBundleIncomplete) {
    struct Case {
        std::string ini, member, content;
    };
    // The first case keeps a failing tool's non-empty output as is. The second prints nothing, so
    // the member holds the reason "exit status 4" instead. Both must end with exit 26, the
    // incomplete bundle.
    const Case cases[] = {
        {"systeminfo.exit=1\nsysteminfo.stdout=Host Name: partial\n", "server.systeminfo", "Host Name: partial"},
        {"typeperf.exit=4\ntypeperf.stdout=\n", "system.typeperf", "exit status 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // Replacing the script per case leaves exactly one tool failing, and the earlier case's
        // failure is gone.
        script(c.ini);
        RunResult r = root.collect({});
        const std::string archive = archiveOf(r.out);
        EXPECT_EQ(r.code, 26u);
        EXPECT_TRUE(r.out.ends_with(done(archive, "created but some content failed."))) << r.out;
        std::vector<Member> members = readArchive(archive);
        ASSERT_NE(find(members, c.member), nullptr);
        EXPECT_EQ(find(members, c.member)->content, c.content);
    }
}

// A log that cannot be read (another process holds it without sharing)
// does not keep the other logs of its pattern out of the bundle, and does
// not make the bundle incomplete: the bundle's log names it and why, and
// the exit code is that of the rest.
TEST_F(Systools, UnreadableLogIsNamedAndTheOthersAreCopied) {
    root.write("logs\\jovsvr-a.log", "first log\n");
    root.write("logs\\jovsvr-b.log", "second log\n");
    root.write("logs\\jovsvr-c.log", "third log\n");
    root.write("logs\\gc.txt", "gc\n");
    const std::string locked = root.path("logs\\jovsvr-a.log");
    // Share mode 0 keeps collect from opening this log until CloseHandle, which therefore must
    // come after collect returns.
    HANDLE h = CreateFileW(std::wstring(locked.begin(), locked.end()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    RunResult r = root.collect({});
    CloseHandle(h);
    const std::string archive = archiveOf(r.out);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, "Collecting System Information...\nCollecting JOV Server settings...\n" +
                         done(archive, "created successfully."));
    EXPECT_TRUE(r.err.starts_with("Collect skipped " + locked + ". Error: ")) << r.err;
    // Exactly one stderr line: only the locked log is reported, and the others copy silently.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<Member> members = readArchive(archive);
    EXPECT_EQ(find(members, "jovsvr-a.log"), nullptr);
    const Member* log = find(members, "collect.log");
    ASSERT_NE(log, nullptr) << "the bundle does not say what it left out";
    EXPECT_TRUE(log->content.starts_with("Skipped " + locked + ": ")) << log->content;
    // The three readable files must arrive with their exact bytes despite the failure on
    // jovsvr-a.log.
    for (const auto& [name, content] : {std::pair<std::string, std::string>{"jovsvr-b.log", "second log\n"},
                                        {"jovsvr-c.log", "third log\n"}, {"gc.txt", "gc\n"}}) {
        ASSERT_NE(find(members, name), nullptr) << name;
        EXPECT_EQ(find(members, name)->content, content) << name;
    }
}

// With the server running: the jcmd members, the two server reports, and
// the options that leave out the thread dump or add a heap dump. A jcmd run
// or a report that exits non-zero makes the bundle incomplete.
TEST_F(Systools, RunningServer) {
    // Written before the server starts. Each case then rewrites it with its own scripted failure
    // added.
    root.write("lib\\jdk\\bin\\standin.ini",
               "util collect.jovdb.stdout=jovdb report\\n\nutil collect.serverstatus.stdout=status report\\n\n");
    ServerGuard guard({&root});
    const std::string id = std::to_string(startServerDirectly(root));
    struct Case {
        std::vector<std::string> options;
        std::string jcmdIni, standinIni;  // failures scripted
        bool threads, heap;
        unsigned code;
    };
    const Case cases[] = {
        {{}, "", "", true, false, 0},
        {{"--skip-thread-dump"}, "", "", false, false, 0},
        {{"--include-heap-dump", "--skip-thread-dump"}, "", "", false, true, 0},
        {{"--include-heap-dump"}, "", "", true, true, 0},
        {{}, "VM.flags.exit=1\n", "", true, false, 26},
        {{}, "", "util collect.serverstatus.exit=5\n", true, false, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.jcmdIni + c.standinIni);
        // An empty text clears the previous case's jcmd failure.
        root.write("lib\\jdk\\bin\\jcmd.ini", c.jcmdIni);
        root.write("lib\\jdk\\bin\\standin.ini", "util collect.jovdb.stdout=jovdb report\\n\n"
                                                 "util collect.serverstatus.stdout=status report\\n\n" + c.standinIni);
        root.remove("lib\\jdk\\bin\\jcmd-runs.txt");
        RunResult r = root.collect(c.options);
        const std::string archive = archiveOf(r.out);
        const std::string folder = archive.substr(0, archive.size() - 4);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "Collecting System Information...\nCollecting Running JOV Server Information...\n"
                         "Collecting JOV Server settings...\n" +
                             done(archive, c.code ? "created but some content failed." : "created successfully."));

        // The expected order of jcmd runs: Thread.print first unless skipped, then the four fixed
        // commands, then the heap dump last, into the bundle folder. For id 1234 with no options
        // this gives "1234 Thread.print\n1234 VM.system_properties\n1234 VM.flags\n1234
        // VM.uptime\n1234 GC.class_histogram\n".
        std::string runs = c.threads ? id + " Thread.print\n" : "";
        for (const char* command : {"VM.system_properties", "VM.flags", "VM.uptime", "GC.class_histogram"})
            runs += id + " " + command + "\n";
        if (c.heap) runs += id + " GC.heap_dump " + folder + "\\Java.GC.heap_dump.hprof\n";
        EXPECT_EQ(root.read("lib\\jdk\\bin\\jcmd-runs.txt"), runs);

        std::vector<Member> members = readArchive(archive);
        std::vector<std::string> java;
        for (const Member& m : members)
            if (m.name.rfind("Java.", 0) == 0) java.push_back(m.name);
        std::vector<std::string> expected = {"Java.GC.class_histogram"};
        if (c.heap) expected.insert(expected.end(), {"Java.GC.heap_dump", "Java.GC.heap_dump.hprof"});
        if (c.threads) expected.push_back("Java.Thread.print");
        expected.insert(expected.end(), {"Java.VM.flags", "Java.VM.system_prop", "Java.VM.uptime"});
        EXPECT_EQ(java, expected);
        ASSERT_NE(find(members, "Java.VM.flags"), nullptr);
        EXPECT_EQ(find(members, "Java.VM.flags")->content, id + ":\nVM.flags of " + id + " from the stand-in\n");
        if (c.heap) {
            ASSERT_NE(find(members, "Java.GC.heap_dump.hprof"), nullptr);
            EXPECT_EQ(find(members, "Java.GC.heap_dump.hprof")->content, "JAVA PROFILE 1.0.2 stand-in\n");
        }
        ASSERT_NE(find(members, "server.jovdb"), nullptr);
        EXPECT_EQ(find(members, "server.jovdb")->content, "jovdb report\n");
        ASSERT_NE(find(members, "server.status"), nullptr);
        EXPECT_EQ(find(members, "server.status")->content, "status report\n");
    }
    // The reports ran as server commands, from the run folder.
    const std::string last = root.read("lib\\jdk\\bin\\last-util.txt");
    EXPECT_NE(last.find("cwd=" + root.path("run") + "\n"), std::string::npos) << last;
    EXPECT_NE(last.find("arg=com.norvella.tessaline.jov.server.ServerMain\narg=util\narg=collect.serverstatus\n"),
              std::string::npos) << last;
}

} // namespace
