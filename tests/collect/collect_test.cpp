// jovsvr collect in fixture roots, with Wine's own system tools.
//
// Wine cannot fill every member: its systeminfo prints nothing, its net
// knows no "statistics" (the member holds its usage text), its wmic refuses
// the logicaldisk query and typeperf is missing. The last two fail, so here
// every bundle ends "created but some content failed." with exit 26; the
// exit-0 path runs with stand-ins for those tools (systools_test.cpp).
#include "bundle.h"
#include "servers.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace jovtest;
using namespace collecttest;

namespace {

const std::string kPerfCounterList =
    "\\Processor Information(*)\\% Idle Time\n"
    "\\Processor Information(*)\\Interrupts/sec\n"
    "\\Processor Information(*)\\% Privileged Time\n"
    "\\Processor Information(*)\\% User Time\n"
    "\\Processor Information(*)\\% Processor Time\n"
    "\\Processor(*)\\% Processor Time\n"
    "\\Processor(*)\\% User Time\n"
    "\\Processor(*)\\% Privileged Time\n"
    "\\Processor(*)\\% DPC Time\n"
    "\\Processor(*)\\% Interrupt Time\n"
    "\\Processor(*)\\% Idle Time\n"
    "\\LogicalDisk(*)\\Current Disk Queue Length\n"
    "\\LogicalDisk(*)\\% Disk Time\n"
    "\\LogicalDisk(*)\\% Disk Read Time\n"
    "\\LogicalDisk(*)\\% Disk Write Time\n"
    "\\LogicalDisk(*)\\% Idle Time\n"
    "\\Memory\\Available Bytes\n"
    "\\Memory\\Committed Bytes\n"
    "\\Memory\\Commit Limit\n"
    "\\Memory\\Cache Bytes\n"
    "\\Memory\\Cache Bytes Peak\n"
    "\\Memory\\Pool Paged Resident Bytes";

std::string binaryLog(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 23);
    }
    return s;
}

std::string quoted(const std::string& s) {
    std::string q(1, '"');
    q += s;
    q += '"';
    return q;
}

// run\jovsvr-collect-<host>-YYYY-MM-DD_HH.MM.SS.zip
bool wellNamed(const CollectRoot& root, const std::string& archive) {
    const std::string prefix = root.path("run\\jovsvr-collect-");
    if (archive.rfind(prefix, 0) != 0 || archive.size() < prefix.size() + 23) return false;
    const std::string stamp = archive.substr(archive.size() - 23);
    const std::string shape = "dddd-dd-dd_dd.dd.dd.zip";
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !isdigit((unsigned char)stamp[i]) : stamp[i] != shape[i]) return false;
    return true;
}

// What a finished run reports: its own archive, there and whole.
void expectWholeBundle(const CollectRoot& root, const RunResult& r) {
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    EXPECT_TRUE(r.code == 0u || r.code == 26u) << r.code << r.out << r.err;
    EXPECT_NE(r.out.find("Support information file: " + archive + " created"), std::string::npos) << r.out;
    ASSERT_TRUE(fileExists(archive)) << archive;
    std::vector<std::string> got = names(readArchive(archive));
    for (const char* always : {"server.systeminfo", "server.version", "system.logicaldisk",
                               "system.networkstationstats", "system.perfcounterfile", "system.processes",
                               "system.typeperf"})
        EXPECT_NE(std::find(got.begin(), got.end(), always), got.end()) << archive << ": " << always;
    EXPECT_EQ(std::find(got.begin(), got.end(), "collect.lock"), got.end()) << archive;
    (void)root;
}

class Collect : public ::testing::Test {
protected:
    CollectRoot root{"collect"};
};

TEST(CollectOptions, UnknownOptionIsRefusedBeforeAnythingIsMade) {
    const std::vector<std::vector<std::string>> cases = {
        {"--verbose"},
        {"--include-heap-dump", "--skip-thread-dump", "--skip-thread-dump", "--verbose", "--other"},
    };
    for (const auto& options : cases) {
        CollectRoot root("collect-options");
        RunResult r = root.collect(options);
        EXPECT_EQ(r.code, 87u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Unknown collect command option: --verbose");
        EXPECT_TRUE(root.bundleEntries().empty());
    }
}

TEST_F(Collect, BundleOfAStoppedServer) {
    const std::string big = binaryLog(700 * 1024);
    const std::vector<std::pair<std::string, std::string>> copied = {
        {"logs\\jovsvr.log", "2024-03-05 14:07:09 INFO started\r\n"},
        {"logs\\jovsvr-1.log", big},
        {"logs\\gc.txt", "gc now\n"},
        {"logs\\gc.txt.0", "gc before\n"},
        {"logs\\jhiccup.hlog", "#[Histogram log format version 1.2]\n"},
        {"run\\hs_err_pid42.log", "# A fatal error has been detected\n"},
        {"data\\conf\\server.properties", "port=8443\n"},
    };
    for (const auto& [rel, content] : copied) root.write(rel, content);
    // A read-only log is copied read-only; the bundle folder still goes.
    SetFileAttributesW(jov::widen(root.path("logs\\jhiccup.hlog")).c_str(), FILE_ATTRIBUTE_READONLY);
    // An invalid PID file: the server counts as stopped, and the file stays.
    root.write("run\\jovsvr.pid", "abc\n");
    // Not taken: other names, folders, and an archived log in a subfolder
    // (which sorts first and must not stop the current logs either).
    root.write("logs\\archive\\jovsvr-0.log", "archived\n");
    root.write("logs\\jovsvr-folder.log\\inside.txt", "in a folder\n");
    root.write("logs\\other.log", "other\n");
    root.write("run\\hs_err_pid42.txt", "not a log\n");
    // Left over by an interrupted run: its folder goes, its archive stays.
    root.write("run\\jovsvr-collect-old-2020-01-01_00.00.00\\server.version", "old\n");
    root.write("run\\jovsvr-collect-old-2020-01-01_00.00.00.zip", "old archive");

    // A process whose command line and folder hold characters that the list
    // writes escaped.
    FixtureRoot helperHome("collect-helper & co", false);
    ServerGuard guard({&helperHome});
    copyFile(toolsExe(), helperHome.path("holder.exe"));
    const std::string helperLine = quoted(helperHome.path("holder.exe")) + " \"<tag>\" a&b";
    const DWORD helper = startDetached(helperHome.path("holder.exe"), helperLine, helperHome.root());

    RunResult version = root.jovsvrRun({"version"});
    ASSERT_EQ(version.code, 0u) << version.err;
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    EXPECT_TRUE(wellNamed(root, archive)) << archive;
    EXPECT_EQ(r.code, 26u);
    EXPECT_EQ(r.out, "Collecting System Information...\n"
                     "Collecting JOV Server settings...\n"
                     "Creating " + archive + "...\n"
                     "Support information file: " + archive + " created but some content failed.\n");
    EXPECT_EQ(r.err, "");

    std::vector<Member> members = readArchive(archive);
    const std::vector<std::string> expected = {
        "gc.txt", "gc.txt.0", "hs_err_pid42.log", "jhiccup.hlog", "jovsvr-1.log", "jovsvr.log", "server.properties",
        "server.systeminfo", "server.version", "system.logicaldisk", "system.networkstationstats",
        "system.perfcounterfile", "system.processes", "system.typeperf"};
    EXPECT_EQ(names(members), expected);
    for (const Member& m : members) {
        EXPECT_EQ(m.method, 8) << m.name;
        EXPECT_EQ(m.dosDate, 0) << m.name;
        EXPECT_EQ(m.dosTime, 0) << m.name;
    }
    for (const auto& [rel, content] : copied) {
        const Member* m = find(members, rel.substr(rel.find_last_of('\\') + 1));
        ASSERT_NE(m, nullptr) << rel;
        EXPECT_TRUE(m->content == content) << rel;
    }
    ASSERT_NE(find(members, "server.version"), nullptr);
    EXPECT_EQ(find(members, "server.version")->content + "\n", version.out);
    EXPECT_EQ(find(members, "system.perfcounterfile")->content, kPerfCounterList);
    // typeperf is missing: the member holds the reason.
    EXPECT_NE(find(members, "system.typeperf")->content.find("typeperf.exe"), std::string::npos);

    // The process list: the helper with its command line and folder.
    const std::string list = find(members, "system.processes")->content;
    EXPECT_EQ(list.find_first_of("<>&"), std::string::npos);
    bool seen = false;
    for (const std::string& text : jsonObjects(list)) {
        auto j = nlohmann::ordered_json::parse(text);
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        ASSERT_EQ(keys, (std::vector<std::string>{"processId", "processName", "creationTime", "parentPid", "cwd",
                                                  "cmdLine"}));
        if (j["processId"] != helper) continue;
        seen = true;
        EXPECT_EQ(j["processName"], helperHome.path("holder.exe"));
        EXPECT_EQ(j["parentPid"], GetCurrentProcessId());
        EXPECT_EQ(j["cwd"], helperHome.root());
        EXPECT_EQ(j["cmdLine"], helperLine);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        int64_t nowMs = int64_t((ULARGE_INTEGER{{now.dwLowDateTime, now.dwHighDateTime}}.QuadPart -
                                 116444736000000000ULL) / 10000);
        int64_t created = j["creationTime"];
        EXPECT_LE(created, nowMs);
        EXPECT_GT(created, nowMs - 120000);
        EXPECT_NE(text.find("\\u003ctag\\u003e\\\" a\\u0026b"), std::string::npos) << text;
    }
    EXPECT_TRUE(seen) << "no entry for the helper process " << helper;

    EXPECT_EQ(root.read("run\\jovsvr.pid"), "abc\n");
    // The bundle folders are gone; the archives stay.
    const std::string own = archive.substr(archive.find_last_of('\\') + 1);
    std::vector<std::string> left = root.bundleEntries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"jovsvr-collect-old-2020-01-01_00.00.00.zip", own}));
}

TEST_F(Collect, ToolRunsAndDebugLines) {
    copyFile(toolsExe(), root.path("tools\\fakecmd.exe"));
    const std::string sys = systemFolder();
    struct Case {
        std::optional<std::string> comspec;
        std::string interpreter;
    };
    const Case cases[] = {
        {root.path("tools\\fakecmd.exe"), root.path("tools\\fakecmd.exe")},
        {std::string(), "C:\\windows\\system32\\cmd.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interpreter);
        RunOptions opt;
        opt.env = {{"JOV_DEBUG", "1"}, {"ComSpec", c.comspec}};
        RunResult r = root.collect({}, opt);
        EXPECT_EQ(r.code, 26u);
        const std::string archive = archiveOf(r.out);
        const std::string folder = archive.substr(0, archive.size() - 4);
        EXPECT_EQ(r.out.rfind("SUPPORT_PATH = " + folder + "\nCollecting System Information...\n", 0), 0u) << r.out;
        for (const std::string& line : {
                 "Writing to " + folder + "\\server.version",
                 "[" + sys + "\\systeminfo.exe]",
                 "[" + c.interpreter + " /c net statistics workstation ]",
                 "[" + sys + "\\wbem\\wmic.exe logicaldisk get Compressed, Deviceid, DriveType, Description, "
                             "FileSystem, FreeSpace]",
                 "[" + sys + "\\typeperf.exe -sc 5 -cf " + folder + "\\system.perfcounterfile]",
                 "Writing to " + folder + "\\system.processes",
             })
            EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
        // The counter file is written without a debug line.
        EXPECT_EQ(r.out.find("system.perfcounterfile\n"), std::string::npos) << r.out;
    }
    // The fake interpreter failed (exit 3) after printing: the member holds
    // what it printed, and the command text went to it whole.
    EXPECT_EQ(root.read("tools\\fakecmd.txt"),
              root.path("tools\\fakecmd.exe") + " /c \"net statistics workstation \"");
}

// What the command interpreter printed becomes the member: also when it
// failed (exit 3), and when it left a process behind holding its output,
// which must not hold up the collection (the holder waits a minute).
TEST_F(Collect, InterpreterOutputIsTheMember) {
    ServerGuard guard({&root});
    for (const char* tool : {"fakecmd.exe", "spawner.exe", "holder.exe"})
        copyFile(toolsExe(), root.path("tools\\" + std::string(tool)));
    const std::pair<const char*, const char*> cases[] = {
        {"fakecmd.exe", "fake interpreter output\r\n"},
        {"spawner.exe", "spawned\r\n"},
    };
    for (const auto& [interpreter, printed] : cases) {
        SCOPED_TRACE(interpreter);
        RunOptions opt;
        opt.env = {{"ComSpec", root.path("tools\\" + std::string(interpreter))}};
        opt.timeoutMs = 40000;
        RunResult r = root.collect({}, opt);
        EXPECT_EQ(r.code, 26u);
        std::vector<Member> members = readArchive(archiveOf(r.out));
        ASSERT_NE(find(members, "system.networkstationstats"), nullptr);
        EXPECT_EQ(find(members, "system.networkstationstats")->content, printed);
    }
}

TEST_F(Collect, MissingConfigXmlEndsWithExit2AndLeavesTheFolder) {
    root.remove("lib\\webapp");
    RunResult r = root.collect({});
    EXPECT_EQ(r.code, 2u);
    EXPECT_EQ(r.out, "Collecting System Information...\n");
    EXPECT_EQ(r.err, root.configXml() + " does not exist.\n"
                     "Please run jovpatch.exe to prepare first version of JOV Server application and retrieve "
                     "version information.\n");
    std::vector<std::string> left = root.bundleEntries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(root.exists("run\\" + left[0] + "\\"));
    EXPECT_EQ(left[0].find(".zip"), std::string::npos);
}

TEST_F(Collect, BundleFolderThatCannotBeMadeIsExit25) {
    // A file where the run folder should be: no bundle folder can go below it.
    root.remove("run");
    root.write("run", "not a folder");
    RunResult r = root.collect({});
    EXPECT_EQ(r.code, 25u);
    EXPECT_EQ(r.out.rfind("ERR: ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// An archive that cannot be written is a failure, never a bundle: exit 27,
// nothing deleted that the run did not write, the bundle folder kept for
// zipping by hand. (A name where something stands already is taken and the
// run goes to the next: a dangling link looks free, and creating through
// it fails. So does a link to /dev/full: taken, and left alone.)
TEST_F(Collect, ArchiveThatCannotBeWrittenIsExit27) {
    struct Case {
        const char* what;
        const char* target;  // of a link in place of each archive name
        bool fails;
    };
    for (const Case& c : {Case{"cannot be created", "/nonexistent-jovtest/bundle.zip", true},
                          Case{"a device in its place", "/dev/full", false}}) {
        SCOPED_TRACE(c.what);
        CollectRoot root("collect-broken");
        std::vector<std::string> targets;
        for (const std::string& name : root.bundleNamesAround(-2, 40)) targets.push_back(name + ".zip");
        root.linkInRun(targets, c.target);
        RunResult r = root.collect({});
        const std::string archive = archiveOf(r.out);
        ASSERT_FALSE(archive.empty()) << r.out;
        if (!c.fails) {
            EXPECT_TRUE(archive.ends_with("-2.zip")) << archive;
            expectWholeBundle(root, r);
        } else {
            EXPECT_EQ(r.code, 27u);
            EXPECT_TRUE(r.out.ends_with("Creating " + archive + "...\nSupport information file: " + archive +
                                        " failed.\n")) << r.out;
            EXPECT_EQ(r.out.find("created"), std::string::npos) << r.out;
            EXPECT_EQ(r.err.rfind("Zip Creation - ", 0), 0u) << r.err;
            const std::string folder = archive.substr(0, archive.size() - 4);
            EXPECT_TRUE(fileExists(folder + "\\server.version"));
            EXPECT_TRUE(fileExists(folder + "\\system.processes"));
        }
        // The links are not the run's: they stay.
        const std::string unixRun = unixPath(root.path("run"));
        for (const std::string& t : targets)
            EXPECT_EQ(runUnix({"/bin/sh", "-c", "test -L \"$1\"", "sh", unixRun + "/" + t}), 0u) << t;
        EXPECT_EQ(runUnix({"/bin/sh", "-c", "rm -f \"$1\"/*.zip", "sh", unixRun}), 0u);
    }
}

// A link planted in the bundle folder is neither archived through nor
// removed through.
TEST_F(Collect, LinksInTheBundleFolderAreNotFollowed) {
    FixtureRoot outside("collect-outside", false);
    outside.write("secret.txt", "secret\n");
    outside.write("deeper\\more.txt", "more\n");
    std::vector<std::string> links;
    for (const std::string& name : root.bundleNamesAround(-2, 40)) {
        makeDirs(root.path("run\\" + name));
        links.push_back(name + "/linked");
    }
    root.linkInRun(links, unixPath(outside.root()));
    RunResult r = root.collect({});
    EXPECT_EQ(r.code, 26u);
    std::vector<Member> members = readArchive(archiveOf(r.out));
    for (const Member& m : members) EXPECT_EQ(m.name.find("linked"), std::string::npos) << m.name;
    ASSERT_NE(find(members, "server.version"), nullptr);
    EXPECT_EQ(outside.read("secret.txt"), "secret\n");
    EXPECT_EQ(outside.read("deeper\\more.txt"), "more\n");
    EXPECT_TRUE(fileExists(archiveOf(r.out)));
    // Wine removes no Unix link through Windows calls (and a folder removal
    // of one removes an empty target instead), so the bundle folders that
    // hold one stay here; the links go from the Linux side.
    EXPECT_EQ(runUnix({"/bin/sh", "-c", "rm -f \"$1\"/*/linked", "sh", unixPath(root.path("run"))}), 0u);
}

// The bundle reads no file that has another name elsewhere or that is
// reached through a link: each one skipped is named in the bundle's own
// log, and what it leads to stays out of the archive.
TEST_F(Collect, HardLinkedAndLinkedLogsAreSkipped) {
    FixtureRoot outside("collect-linked-outside", false);
    // The outside files' texts are this run's own: the bundle's process
    // list shows the command lines of every process in the prefix, those
    // of tests running beside this one among them.
    const std::string mark = "outside-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    outside.write("secret.txt", mark + " of another\n");
    outside.write("other.txt", "other " + mark + "\n");
    ASSERT_TRUE(CreateHardLinkA(root.path("logs\\jovsvr-evil.log").c_str(), outside.path("secret.txt").c_str(), nullptr))
        << GetLastError();
    ASSERT_EQ(runUnix({"/bin/ln", "-s", unixPath(outside.path("other.txt")), unixPath(root.path("logs")) + "/jovsvr-linked.log"}), 0u);
    root.write("logs\\jovsvr.log", "plain log\n");

    RunResult r = root.collect({});
    EXPECT_EQ(r.code, 26u) << r.out << r.err;
    std::vector<Member> members = readArchive(archiveOf(r.out));
    EXPECT_EQ(find(members, "jovsvr-evil.log"), nullptr);
    EXPECT_EQ(find(members, "jovsvr-linked.log"), nullptr);
    for (const Member& m : members) EXPECT_EQ(m.content.find(mark), std::string::npos) << m.name;
    ASSERT_NE(find(members, "jovsvr.log"), nullptr);
    EXPECT_EQ(find(members, "jovsvr.log")->content, "plain log\n");
    const Member* log = find(members, "collect.log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->content, "Skipped " + root.path("logs\\jovsvr-evil.log") + ": a file with more than one hard link\r\n"
                            "Skipped " + root.path("logs\\jovsvr-linked.log") + ": reached through a link\r\n");
    EXPECT_EQ(outside.read("secret.txt"), mark + " of another\n");
    EXPECT_EQ(runUnix({"/bin/rm", "-f", unixPath(root.path("logs")) + "/jovsvr-linked.log"}), 0u);
}

// Second names put at members' names in the bundle folder while the system
// tools run (the server's account can write there): each member is made
// anew as itself, the files elsewhere keep their contents, and the bundle
// holds the members' own contents.
TEST_F(Collect, SecondNamesAtMemberNamesAreMadeAnew) {
    ServerGuard guard({&root});
    copyFile(toolsExe(), root.path("tools\\planter.exe"));
    const std::vector<std::string> planted = {"system.processes", "server.properties", "jovsvr.log"};
    std::string list;
    for (const std::string& m : planted) {
        root.write("tools\\outside-" + m, "outside " + m + "\n");
        list += m + "\n";
    }
    root.write("tools\\planter.txt", list);
    root.write("data\\conf\\server.properties", "port=8080\n");
    root.write("logs\\jovsvr.log", "plain log\n");
    RunOptions opt;
    opt.env = {{"ComSpec", root.path("tools\\planter.exe")}};
    RunResult r = root.collect({}, opt);
    EXPECT_EQ(r.code, 26u) << r.out << r.err;
    std::vector<Member> members = readArchive(archiveOf(r.out));
    ASSERT_NE(find(members, "system.networkstationstats"), nullptr);
    EXPECT_EQ(find(members, "system.networkstationstats")->content, "planted\r\n") << "the planter did not run";
    for (const std::string& m : planted) {
        EXPECT_EQ(root.read("tools\\outside-" + m), "outside " + m + "\n") << m << " was written through";
        EXPECT_EQ(linkCount(root.path("tools\\outside-" + m)), 1u) << m;
        const Member* member = find(members, m);
        ASSERT_NE(member, nullptr) << m;
        EXPECT_NE(member->content, "outside " + m + "\n") << m;
    }
    EXPECT_EQ(find(members, "server.properties")->content, "port=8080\n");
    EXPECT_EQ(find(members, "jovsvr.log")->content, "plain log\n");
    EXPECT_NE(find(members, "system.processes")->content.find("processId"), std::string::npos);
    EXPECT_EQ(find(members, "collect.log"), nullptr) << find(members, "collect.log")->content;
}

// Two runs at the same instant: each its own folder and archive (the
// second name with a suffix), both whole, and no folder left behind.
TEST_F(Collect, TwoRunsAtOnceEachHaveTheirOwnBundle) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        RunResult a, b;
        std::thread other([&] { b = root.collect({}); });
        a = root.collect({});
        other.join();
        expectWholeBundle(root, a);
        expectWholeBundle(root, b);
        EXPECT_NE(archiveOf(a.out), archiveOf(b.out));
        for (const std::string& e : root.bundleEntries()) EXPECT_TRUE(e.ends_with(".zip")) << e;
    }
}

// Starts while a run collects clean up the bundle folders: never the one
// in progress.
TEST_F(Collect, StartDuringARunKeepsItsBundleWhole) {
    ServerGuard guard({&root});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> done{false};
        RunResult c;
        std::thread collector([&] {
            c = root.collect({"--skip-thread-dump"});
            done = true;
        });
        int starts = 0;
        while (!done) {
            RunResult st = root.jovsvrRun({"start"});
            ++starts;
            (void)root.jovsvrRun({"stop"});
            if (st.code != 0u && st.code != 20u) ADD_FAILURE() << "start: " << st.code << st.out << st.err;
        }
        collector.join();
        EXPECT_GT(starts, 0);
        expectWholeBundle(root, c);
    }
}

// A name already taken, by a folder or an archive from elsewhere, is left
// alone: the run takes the next one.
TEST_F(Collect, TakenNamesGetASuffix) {
    std::vector<std::string> archives, folders;
    for (const std::string& name : root.bundleNamesAround(-2, 40)) {
        archives.push_back(name + ".zip");
        folders.push_back(name);
    }
    for (size_t i = 0; i < archives.size(); ++i)
        i % 2 ? makeDirs(root.path("run\\" + folders[i])) : root.write("run\\" + archives[i], "another archive");
    // Folders of a run in progress elsewhere (their lock held) stay too.
    std::vector<HANDLE> locks;
    for (size_t i = 1; i < folders.size(); i += 2)
        locks.push_back(CreateFileA(root.path("run\\" + folders[i] + "\\collect.lock").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    expectWholeBundle(root, r);
    EXPECT_TRUE(archive.ends_with("-2.zip")) << archive;
    for (size_t i = 0; i < archives.size(); ++i) {
        if (i % 2 == 0) EXPECT_EQ(root.read("run\\" + archives[i]), "another archive") << archives[i];
        else EXPECT_TRUE(fileExists(root.path("run\\" + folders[i]))) << folders[i];
    }
    for (HANDLE h : locks) CloseHandle(h);
}

} // namespace
