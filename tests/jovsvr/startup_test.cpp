// jovsvr start-up and command dispatch, run as Windows runs it, in fixture
// installation roots.
#include "harness.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

// Hint line that follows every refusal on standard error; the rows below append it to each
// "unrecognized command" message.
const std::string kTry = "Try 'jovsvr help' to print usage info.\n";

// One row of a dispatch table: name only labels failures, and out and err are compared whole, not
// as substrings.
struct Expect {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    DWORD code;
    std::string out;  // exact standard output
    std::string err;  // exact standard error
};

// Runs jovsvr in the fixture root with the row's environment and compares exit code and both
// streams; EXPECT rather than ASSERT, so one failing row does not stop the rest of a table.
void check(const FixtureRoot& fx, const Expect& e) {
    RunOptions opt;
    opt.env = e.env;
    RunResult r = fx.jovsvrRun(e.args, opt);
    // On a wrong exit code both captured streams are printed, since the cause usually shows there.
    EXPECT_EQ(r.code, e.code) << e.name << "\nout: " << r.out << "\nerr: " << r.err;
    EXPECT_EQ(r.out, e.out) << e.name;
    EXPECT_EQ(r.err, e.err) << e.name;
}

} // namespace

// The command table: every controller word and the refusals, in a root with
// everything in place. Server words are left to their own tests.
TEST(Dispatch, ControllerWordsAndRefusals) {
    FixtureRoot fx("dispatch");
    // Compared byte for byte, so the mixed "\r\n\n" ending is part of what is checked.
    const std::string usage = "Usage: jovsvr <command> [arguments]\r\n\n";
    // Only the exact word QMX-30517 makes monitor known, and even then the exit is 87 with text on
    // standard output; shorter, longer or other words give the unrecognized-command refusal. jpda
    // and jhiccup are refused as leading words, yet jpda with start reaches the JPDA_SUSPEND
    // check, where an upper-case Y exits 9.
    const Expect cases[] = {
        {"no argument prints usage", {}, {}, 0, usage, ""},
        {"help", {"help"}, {}, 0, usage, ""},
        {"help with extra words", {"help", "extra"}, {}, 0, usage, ""},
        {"jcmd", {"jcmd"}, {}, 0, "jcmd not implemented\n", ""},
        {"capital Start is unknown", {"Start"}, {}, 87, "", "unrecognized command 'Start'\n" + kTry},
        {"monitor alone", {"monitor"}, {}, 87, "", "unrecognized command 'monitor'\n" + kTry},
        {"monitor wrong word", {"monitor", "ABC-00000"}, {}, 87, "", "unrecognized command 'monitor'\n" + kTry},
        {"monitor short word", {"monitor", "QMX-3051"}, {}, 87, "", "unrecognized command 'monitor'\n" + kTry},
        {"monitor longer word", {"monitor", "QMX-305170"}, {}, 87, "", "unrecognized command 'monitor'\n" + kTry},
        {"monitor code word", {"monitor", "QMX-30517"}, {}, 87, "monitor not implemented\n", ""},
        {"bootstart alone", {"bootstart"}, {}, 87, "",
         "Wrong arguments for bootstart.\nTry 'jovsvr help' to print usage info.\n"},
        {"jpda alone is a word", {"jpda"}, {}, 87, "", "unrecognized command 'jpda'\n" + kTry},
        {"jpda before a controller word", {"jpda", "collect"}, {}, 87, "", "unrecognized command 'jpda'\n" + kTry},
        {"jhiccup before a controller word", {"jhiccup", "status"}, {}, 87, "",
         "unrecognized command 'jhiccup'\n" + kTry},
        {"bad JPDA_SUSPEND", {"jpda", "start"}, {{"JPDA_SUSPEND", "Y"}}, 9,
         "ERROR: JPDA_SUSPEND should be set to either 'y' or 'n'\n", ""},
    };
    // All rows share one root, so no row may change it.
    for (const auto& c : cases) check(fx, c);
}

TEST(Startup, UsageMissingExits24) {
    FixtureRoot fx("nousage");
    // Without the usage file, help exits 24 with an open error on standard output.
    fx.remove("lib\\scripts\\usage.txt");
    RunResult r = fx.jovsvrRun({"help"});
    EXPECT_EQ(r.code, 24u);
    // rfind at position 0 tests a prefix: the system's reason after ": " is not pinned down.
    EXPECT_EQ(r.out.rfind("ERROR: open " + fx.path("lib\\scripts\\usage.txt") + ": ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

TEST(Startup, PlatformFolder) {
    FixtureRoot fx("platform");
    // With the platform folder gone, even help stops with 34.
    fx.remove("lib\\libexec\\windows-x64");
    // The platform check comes before every command.
    check(fx, {"no platform folder", {"help"}, {}, 34, "ERROR: missing supported JOVDB directory\n", ""});
    // With both folders present the linux-x64 one is found first, giving exit 6 and the message on
    // standard error instead.
    fx.write("lib\\libexec\\linux-x64\\x", "");
    fx.write("lib\\libexec\\windows-x64\\x", "");
    check(fx, {"linux folder first", {"help"}, {}, 6, "",
               "This installation directory is intended for linux-x64 but you are running in linux-amd64\n"});
}

TEST(Startup, JavaMissingExits15ForServerWordsOnly) {
    FixtureRoot fx("nojava");
    fx.remove("lib\\jdk\\bin\\java.exe");
    // Server words (config here, util below) need java.exe and exit 15 naming the path tried.
    check(fx, {"server word", {"config", "a"}, {}, 15,
               "ERROR: Java command (" + fx.path("lib\\jdk\\bin\\java.exe") + ") not found\n", ""});
    // Controller words skip the Java check entirely.
    check(fx, {"controller word", {"jcmd"}, {}, 0, "jcmd not implemented\n", ""});
    // An empty JAVA_DIR is taken as the Java folder.
    check(fx, {"empty JAVA_DIR", {"util"}, {{"JAVA_DIR", ""}}, 15, "ERROR: Java command (\\bin\\java.exe) not found\n", ""});
}

TEST(Startup, RunFolderNotWritableExits14) {
    FixtureRoot fx("norun");
    fx.remove("run");
    // A missing run folder counts as not writable: exit 14.
    check(fx, {"no run folder", {"config"}, {}, 14,
               "ERROR: permission denied. Cannot write to " + fx.path("run") + "\n", ""});
}

// A root that refuses new files: the Linux immutable flag holds even for the
// root user that Wine runs as (Wine's own access checks do not).
TEST(Startup, RootNotWritableExits13) {
    FixtureRoot fx("rootro");
    // The flag is set through the host path of the root; if there is none or chattr fails, the
    // test is skipped rather than failed.
    const std::string unix = unixPath(fx.root());
    if (unix.empty() || runUnix({"/usr/bin/chattr", "+i", unix}) != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    // Clears the flag at scope end, after either check, so the fixture root can be removed later;
    // declared only after +i has succeeded.
    struct Unlock {
        std::string path;
        ~Unlock() { runUnix({"/usr/bin/chattr", "-i", path}); }
    } unlock{unix};
    check(fx, {"root refuses files", {"config"}, {}, 13,
               "ERROR: permission denied. Cannot write to " + fx.root() + "\n", ""});
    // Controller words need no writable root.
    check(fx, {"controller word", {"jcmd"}, {}, 0, "jcmd not implemented\n", ""});
}

TEST(Startup, RootFromEnvironmentOrExecutable) {
    FixtureRoot fx("rootsel");
    // Without lib\libexec this root would exit 34, which shows which root jovsvr picked.
    FixtureRoot other("rootother");
    other.remove("lib\\libexec");
    // JOV_ROOT_DIR names a root without a platform folder: it is used.
    check(fx, {"JOV_ROOT_DIR used", {"help"}, {{"JOV_ROOT_DIR", other.root()}}, 34,
               "ERROR: missing supported JOVDB directory\n", ""});
    // An empty JOV_ROOT_DIR counts as unset: the executable's root is used.
    check(fx, {"empty JOV_ROOT_DIR", {"jcmd"}, {{"JOV_ROOT_DIR", ""}}, 0, "jcmd not implemented\n", ""});
}

TEST(Startup, PatchModeAllowsOnlyPatchAndStatus) {
    FixtureRoot fx("patchmode");
    FixtureRoot other("patchother");
    // If JOV_ROOT_DIR were used, every run below would exit 34 instead of 16.
    other.remove("lib\\libexec");
    // The fixture root with backslashes turned into forward slashes, as JOV_PATCH_DIR carries it.
    const std::string slashRoot = [&] {
        std::string s = fx.root();
        for (char& c : s) if (c == '\\') c = '/';
        return s;
    }();
    // JOV_PATCH_DIR wins over JOV_ROOT_DIR, and arrives with forward slashes.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"JOV_PATCH_DIR", slashRoot}, {"JOV_ROOT_DIR", other.root()}};
    check(fx, {"version refused", {"version"}, env, 16,
               "ERROR: Java command (version) is not permitted from patch mode\n", ""});
    check(fx, {"help refused", {"help"}, env, 16, "ERROR: Java command (help) is not permitted from patch mode\n", ""});
    // Even the empty command is refused, shown as empty parentheses.
    check(fx, {"no word refused", {}, env, 16, "ERROR: Java command () is not permitted from patch mode\n", ""});
    check(fx, {"stop refused", {"stop"}, env, 16, "ERROR: Java command (stop) is not permitted from patch mode\n", ""});
}

TEST(Startup, EnvironmentFileComesBeforeTheDebugLevel) {
    FixtureRoot fx("envfile");
    // Keys are reported lower-cased in the Overiding lines, whatever their case in the file.
    fx.write("data\\conf\\jovsvr.env", "jov_debug=12\nJOV_HOSTNAME=build-host.example\n");
    RunResult r = fx.jovsvrRun({"jcmd"});
    EXPECT_EQ(r.code, 0u);
    const std::string root = fx.root();
    // Each line is looked for anywhere in the output; their order is not checked.
    for (const std::string& want : {
             std::string("Overiding ENV:  jov_debug  =  12\n"),
             std::string("Overiding ENV:  jov_hostname  =  build-host.example\n"),
             "JOV_ROOT_DIR:  " + root + "\n",
             "JAVA_DIR:  " + root + "\\lib\\jdk\n",
             "JOV_JAVA_CP:  " + root + "\\lib\\java\n",
             "JOV_RUN_DIR:  " + root + "\\run\n",
             "LOG_DIR:  " + root + "\\logs\n",
             "CONF_DIR:  " + root + "\\data\\conf\n",
             "PID_PATH:  " + root + "\\run\\jovsvr.pid\n",
             "POSTMASTERPID_PATH:  " + root + "\\data\\jovdata\\postmaster.pid\n",
             "JAVA_CMD = " + root + "\\lib\\jdk\\bin\\java.exe\n",
             "JCMD_CMD = " + root + "\\lib\\jdk\\bin\\jcmd.exe\n",
             std::string("JOV_HOSTNAME = build-host.example\n"),
         })
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "in:\n" << r.out;
    // The command's own output comes after all the debug lines.
    EXPECT_TRUE(r.out.ends_with("jcmd not implemented\n")) << r.out;

    // A broken file is ignored whole: none of its pairs apply.
    fx.write("data\\conf\\jovsvr.env", "jov_debug=12\nbroken line\n");
    r = fx.jovsvrRun({"jcmd"});
    EXPECT_EQ(r.out, "jcmd not implemented\n");
}

TEST(Startup, PatchHistorySeed) {
    FixtureRoot fx("seed");
    fx.write("lib\\.patch-base", "jovserver=3.1.0.100\n");
    // The run's result is not looked at; only the history file it leaves.
    fx.jovsvrRun({"jcmd"});
    // With no history present, the base file is copied into it.
    EXPECT_EQ(fx.read("lib\\.patch-history"), "jovserver=3.1.0.100\n");
    // An existing history is left alone.
    fx.write("lib\\.patch-base", "jovserver=9.9.9.9\n");
    fx.write("lib\\.patch-history", "kept=1\n");
    fx.jovsvrRun({"jcmd"});
    EXPECT_EQ(fx.read("lib\\.patch-history"), "kept=1\n");
}
