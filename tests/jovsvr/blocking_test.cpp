// Blocking server commands: arguments, exit codes, console input, the log
// filter by debug level, and the debug-log mode.
#include "servers.h"

#include "wintext.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

const char* kMain = "com.norvella.tessaline.jov.server.ServerMain";

// Lines of both layouts and every level, and a plain one.
const char* kLogScript =
    "config.stdout=12:00:01.250 E Store - failed to open [open]\\n"
    "12:00:01.251 I Server - ready [main]\\n"
    "12:00:01.252 D Net - tick [loop]\\n"
    "12:00:01.253 X Odd - odd type [t]\\n"
    "2023-04-05 12:00:01.254-0500 ERROR [main] Store closing -- [Store.java]\\n"
    "2023-04-05 12:00:01.255-0500 INFO [main] Server started -- [Server.java]\\n"
    "Done.\\n"
    "last without end\n"
    "config.stderr=12:00:01.260 W Disk - low space [check]\\n"
    "2023-04-05 12:00:01.261-0500 WARN [main] Disk nearly full -- [Disk.java]\\n"
    "plain error line\\n\n";

RunOptions envOpts(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    RunOptions o;
    o.env = std::move(env);
    return o;
}

} // namespace

TEST(Blocking, ArgumentsAndExitCode) {
    FixtureRoot fx("blocking");
    writeScript(fx, "config.exit=1701\nutil.exit=3\ncluster.exit=-1\ncluster.stderr=own text\\n\n");
    RunOptions opt;
    opt.env = {{"JOV_JAVA_OPTS", "-Xss2m -Dp=a%20b"}};
    RunResult r = fx.jovsvrRun({"config", "a b", "c"}, opt);
    EXPECT_EQ(r.code, 1701u) << "the full exit code passes through";
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "config", rec));
    const std::vector<std::string> want{"-Xss2m", "-Dp=a b", "-Dfile.encoding=UTF-8", "-cp",
                                        fx.path("lib\\java\\*"), kMain, "config", "a b", "c"};
    EXPECT_EQ(rec.args, want);
    EXPECT_EQ(rec.cwd, fx.path("run"));
    std::string slashed = fx.root();
    for (char& c : slashed)
        if (c == '\\') c = '/';
    EXPECT_EQ(rec.envValue("JOV_ROOT_DIR"), slashed);
    EXPECT_EQ(rec.envValue("JOV_PROG_NAME"), "jovsvr");

    r = fx.jovsvrRun({"util"});
    EXPECT_EQ(r.code, 3u);
    // A child that itself exits -1 passes it through with nothing added:
    // only a child that cannot start gets the start error's line.
    r = fx.jovsvrRun({"cluster"});
    EXPECT_EQ(r.code, 0xFFFFFFFFu);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "own text\n");
    r = fx.jovsvrRun({"patch", "apply", "-v"});
    EXPECT_EQ(r.code, 0u);
    ASSERT_TRUE(lastRecord(fx, "patch-apply", rec));
    EXPECT_EQ(std::vector<std::string>(rec.args.end() - 3, rec.args.end()),
              (std::vector<std::string>{"patch", "apply", "-v"}));
}

TEST(Blocking, PrefixAgentsComeFirst) {
    FixtureRoot fx("blockingjpda");
    RunResult r = fx.jovsvrRun({"jpda", "config", "x"}, envOpts({{"JOV_HOSTNAME", "h.example"}}));
    EXPECT_EQ(r.code, 0u);
    const std::string rule(75, '=');
    EXPECT_EQ(r.out.rfind(rule + "\nRemote debugging:       Enabled\n", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with("Module classpath: [jovcore]\n" + rule + "\n\n")) << r.out;  // printed as a line
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "config", rec));
    ASSERT_FALSE(rec.args.empty());
    EXPECT_EQ(rec.args[0], "-agentlib:jdwp=transport=dt_socket,address=*:8000,server=y,suspend=n");
    EXPECT_EQ(rec.args.back(), "x");
    EXPECT_FALSE(rec.has("jpda"));

    r = fx.jovsvrRun({"jhiccup", "util", "xmx"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "50%\n");
    ASSERT_TRUE(lastRecord(fx, "util-xmx", rec));
    EXPECT_EQ(rec.args[0], "-javaagent:" + fx.path("lib\\java\\jHiccup.jar") + "=-d,10000,-i,1000,-l,../logs/jhiccup.hlog");
}

// The console filter by debug level, over both layouts and both streams.
TEST(Blocking, LogFilterByDebugLevel) {
    FixtureRoot fx("blockingfilter");
    writeScript(fx, kLogScript);
    struct Row {
        const char* debug;
        std::string out, err;
    };
    const std::string tail = "Done.\nlast without end";
    // Layout 2's class is its first word: the text is what follows.
    const std::string warnings = "low space \nnearly full\nplain error line\n";
    const Row rows[] = {
        {"0", tail, "plain error line\n"},
        {"1", "failed to open \nodd type \nclosing\n" + tail, "plain error line\n"},
        {"2", "failed to open \nodd type \nclosing\n" + tail, warnings},
        {"4", "failed to open \nready \nodd type \nclosing\nstarted\n" + tail, warnings},
        {"6", "failed to open \nready \ntick \nodd type \nclosing\nstarted\n" + tail, warnings},
    };
    for (const auto& row : rows) {
        RunResult r = fx.jovsvrRun({"config"}, envOpts({{"JOV_DEBUG", row.debug}}));
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.out, row.out) << "JOV_DEBUG=" << row.debug;
        EXPECT_EQ(r.err, row.err) << "JOV_DEBUG=" << row.debug;
    }
}

TEST(Blocking, LayoutTwoTextIsWordsOnly) {
    // Layout 2 allows only words and blanks in its text: a line with other
    // characters is no log line of that layout and passes whole.
    FixtureRoot fx("blockinglayout");
    writeScript(fx, "config.stdout=2023-04-05 12:00:01.254-0500 ERROR [main] Store closing, now -- [Store.java]\\n\n");
    RunResult r = fx.jovsvrRun({"config"});
    EXPECT_EQ(r.out, "2023-04-05 12:00:01.254-0500 ERROR [main] Store closing, now -- [Store.java]\n");
}

TEST(Blocking, ReadsTheConsoleInput) {
    FixtureRoot fx("blockinginput");
    writeScript(fx, "config.stdout=Question? \nconfig.stdin_echo=1\n");
    RunOptions opt;
    opt.input = "yes\r\n";
    RunResult r = fx.jovsvrRun({"config"}, opt);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "Question? got yes\n");
}

TEST(Blocking, LongLinesPassThrough) {
    FixtureRoot fx("blockinglong");
    std::string big(300000, 'y');
    fx.write("big.txt", "12:00:01.250 E Big - " + big + " [f]\n" + big + "\nend\n");
    writeScript(fx, "config.stdout_file=" + fx.path("big.txt") + "\n");
    RunResult r = fx.jovsvrRun({"config"});
    EXPECT_EQ(r.code, 0u);
    // At level 0 no log line shows; a log line longer than the filter holds
    // back arrives in pieces that pass as they are.
    EXPECT_TRUE(r.out.ends_with(big + "\nend\n")) << r.out.size();
    EXPECT_LE(r.out.size(), big.size() * 2 + 40);
}

TEST(Blocking, JavaThatCannotStartExitsMinusOne) {
    FixtureRoot fx("blockingbadjava");
    fx.write("lib\\jdk\\bin\\java.exe", "not a program");
    const std::string quoted = "\"" + fx.path("lib\\jdk\\bin\\java.exe") + "\"";
    for (const auto& args : {std::vector<std::string>{"config"}, std::vector<std::string>{"util", "x"}}) {
        RunResult r = fx.jovsvrRun(args);
        EXPECT_EQ(r.code, 0xFFFFFFFFu);
        const std::string head = "cmd.Start() error: exec: " + quoted + ": ";
        ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        // The system's text names the program where it has a place for it.
        EXPECT_EQ(r.err.find("%1"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("%1"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(quoted, head.size()), std::string::npos) << r.err;
    }
}

// With JOV_DEBUG_LOG the output goes to logs\jovsvr-cmd.log, unfiltered,
// standard error is discarded and there is no console input.
TEST(Blocking, DebugLogModeWritesTheCommandLog) {
    FixtureRoot fx("blockinglog");
    writeScript(fx, "config.stdout=12:00:01.251 I Server - ready [main]\\nhello\\n\nconfig.stderr=oops\\n\n"
                    "config.stdin_echo=1\nconfig.exit=3\n");
    fx.write("logs\\jovsvr-cmd.log", std::string(5000, 'o'));  // truncated by the next command
    RunOptions opt;
    opt.env = {{"JOV_DEBUG_LOG", "1"}};
    opt.input = "typed\n";
    RunResult r = fx.jovsvrRun({"config"}, opt);
    EXPECT_EQ(r.code, 3u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fx.read("logs\\jovsvr-cmd.log"), "12:00:01.251 I Server - ready [main]\nhello\ngot \n");

    // A log that cannot be created: the command does not run.
    fx.remove("logs");
    r = fx.jovsvrRun({"config"}, opt);
    EXPECT_EQ(r.code, 0xFFFFFFFFu);
    EXPECT_EQ(r.err.rfind("Falled to collect jovsvr-cmd.log: open " + fx.path("logs\\jovsvr-cmd.log") + ": ", 0), 0u)
        << r.err;
}

// In patch mode debug-log mode (from the environment or from jovsvr.env)
// does not take the output away: the patch applier reads it for the
// command's outcome.
TEST(Blocking, PatchModeOutputReachesTheCaller) {
    FixtureRoot fx("blockingpatchlog");
    writeScript(fx, "patch.stdout=ERROR: Cannot apply patch while JOV Server is running.\\n\n");
    for (bool inEnvFile : {false, true}) {
        SCOPED_TRACE(inEnvFile ? "jovsvr.env" : "environment");
        RunOptions opt = envOpts({{"JOV_PATCH_DIR", fx.root()}});
        if (inEnvFile) fx.write("data\\conf\\jovsvr.env", "jov_debug_log=1\n");
        else opt.env.push_back({"JOV_DEBUG_LOG", "1"});
        RunResult r = fx.jovsvrRun({"patch", "apply", "-v"}, opt);
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        EXPECT_TRUE(r.out.ends_with("\nERROR: Cannot apply patch while JOV Server is running.\n") ||
                    r.out == "ERROR: Cannot apply patch while JOV Server is running.\n")
            << r.out;
        EXPECT_FALSE(fx.exists("logs\\jovsvr-cmd.log"));
    }
}

// Patch mode hands the root to Java in one argument, blanks and all.
TEST(Blocking, PatchModePassesTheRootAsOneArgument) {
    FixtureRoot fx("blocking patch");
    std::string root = fx.root();
    for (char& c : root)
        if (c == '\\') c = '/';
    RunResult r = fx.jovsvrRun({"patch", "apply", "-v"}, envOpts({{"JOV_PATCH_DIR", root}}));
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "patch-apply", rec));
    std::string want = "-Djovsvr-debug.serverdir=";
    want += root;
    EXPECT_TRUE(rec.has(want)) << fx.read("lib\\jdk\\bin\\last-patch-apply.txt");
}

// The remote-debugging banner byte for byte, with the address, port and
// suspend value taken from the environment; JPDA_OPTS replaces the agent
// option but not what the banner says.
TEST(Blocking, RemoteDebuggingBannerWithOverrides) {
    FixtureRoot fx("jpdabanner");
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string address, port, suspend, agent;
    };
    const Case cases[] = {
        {{{"JPDA_ADDRESS", "10.1.2.3"}, {"JPDA_PORT", "9009"}, {"JPDA_SUSPEND", "y"}}, "10.1.2.3", "9009", "y",
         "-agentlib:jdwp=transport=dt_socket,address=10.1.2.3:9009,server=y,suspend=y"},
        {{{"JPDA_OPTS", "-agentlib:own=1"}, {"JPDA_PORT", "7000"}}, "*", "7000", "n", "-agentlib:own=1"},
        {{{"JPDA_ADDRESS", ""}, {"JPDA_PORT", ""}}, "", "", "n", "-agentlib:jdwp=transport=dt_socket,address=:,server=y,suspend=n"},
    };
    for (const auto& c : cases) {
        RunOptions opt;
        opt.env = c.env;
        opt.env.push_back({"JOV_HOSTNAME", "h.example"});
        RunResult r = fx.jovsvrRun({"jpda", "config"}, opt);
        EXPECT_EQ(r.code, 0u) << c.agent << r.err;
        const std::string rule(75, '=');
        const std::string pad(24, ' ');
        const std::string banner = rule + "\n"
                                   "Remote debugging:       Enabled\n" +
                                   pad + "JPDA_ADDRESS=" + c.address + "\n" +
                                   pad + "JPDA_PORT=" + c.port + "\n" +
                                   pad + "JPDA_SUSPEND=" + c.suspend + "\n"
                                   "Debug Configuration:    Type:             Remote\n" +
                                   pad + "Debugger mode:    Attach to remote JVM\n" +
                                   pad + "Transport:        Socket\n" +
                                   pad + "Host:             [h.example] Port: [" + c.port + "]\n" +
                                   pad + "Module classpath: [jovcore]\n" +
                                   rule + "\n\n";
        EXPECT_EQ(r.out, banner) << c.agent;
        Record rec;
        ASSERT_TRUE(lastRecord(fx, "config", rec));
        ASSERT_FALSE(rec.args.empty());
        EXPECT_EQ(rec.args[0], c.agent);
    }
}

// JAVA_DIR and JOV_JAVA_CP from the environment, even where jovsvr.env
// names others (the file only reaches Java's environment); a
// -Dfile.encoding=UTF-8 already given is not added again.
TEST(Blocking, JavaFolderClassPathAndEncoding) {
    FixtureRoot fx("javadir");
    FixtureRoot other("javadirother");
    fx.write("data\\conf\\jovsvr.env", "java_dir=C:\\nowhere\njov_java_cp=C:\\elsewhere\n");
    RunOptions opt;
    opt.env = {{"JAVA_DIR", other.path("lib\\jdk")}, {"JOV_JAVA_CP", "C:\\cp dir"},
               {"JOV_JAVA_OPTS", "-Xss2m -Dfile.encoding=UTF-8"}};
    RunResult r = fx.jovsvrRun({"config"}, opt);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    Record rec;
    EXPECT_FALSE(lastRecord(fx, "config", rec)) << "the root's own Java ran";
    ASSERT_TRUE(lastRecord(other, "config", rec));
    EXPECT_EQ(rec.args, (std::vector<std::string>{"-Xss2m", "-Dfile.encoding=UTF-8", "-cp", "C:\\cp dir\\*", kMain,
                                                  "config"}));
    EXPECT_EQ(rec.envValue("java_dir"), "C:\\nowhere");

    // The same for a start, and from jovsvr.env's own option text.
    fx.write("data\\conf\\jovsvr.env", "jov_java_opts=-Dfile.encoding=UTF-8\n");
    writeScript(other, "start.stdout=\nstart.marker_delay_ms=50\n");
    opt.env = {{"JAVA_DIR", other.path("lib\\jdk")}};
    ServerGuard guard({&fx, &other});
    r = fx.jovsvrRun({"start"}, opt);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    ASSERT_TRUE(lastRecord(other, "start", rec));
    EXPECT_EQ(std::count(rec.args.begin(), rec.args.end(), "-Dfile.encoding=UTF-8"), 1) << rec.args.size();
    EXPECT_EQ(rec.args.front(), "-Dfile.encoding=UTF-8");
    EXPECT_EQ(fx.jovsvrRun({"stop"}, opt).code, 0u);
}


// A Java that exits at once and leaves a process holding its output (for
// ten minutes) does not hold the command: it returns the Java's code, with
// its output, and what it left behind ends with it.
TEST(Blocking, ProcessLeftHoldingTheOutputDoesNotHoldTheCommand) {
    FixtureRoot fx("blockheld");
    ServerGuard guard({&fx});
    writeScript(fx, "config.holder=1\nconfig.stdout=last words\\n\nconfig.exit=3\n");
    RunOptions opt;
    opt.timeoutMs = 60000;  // far longer than the fault's wait would need to show: the holder lives ten minutes
    RunResult r = fx.jovsvrRun({"config", "x"}, opt);
    ASSERT_FALSE(r.timedOut) << "the command waited for the process its Java left";
    EXPECT_EQ(r.code, 3u) << r.err;
    EXPECT_NE(r.out.find("last words\n"), std::string::npos) << r.out;
    const std::string jdk = fx.path("lib\\jdk");
    EXPECT_TRUE(waitUntil([&] { return liveProcessesOf(jdk).empty(); }, 30000)) << "the holder outlived the command";
}

// A stop that is ended while its Java stop command runs leaves that command
// running nowhere: the controller's children end with it.
TEST(Blocking, KilledStopLeavesNoChild) {
    FixtureRoot fx("stopkilled");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\nstop.signal=0\nstop.sleep_ms=300000\n");
    ASSERT_NE(startServerDirectly(fx), 0u);

    std::wstring cmd = L"\"" + widen(fx.jovsvr()) + L"\" stop";
    HANDLE process = startOnNul(cmd, fx.root());
    ASSERT_NE(process, nullptr);
    // The stand-in makes its numbered record before it writes the last one,
    // so the wait is for a whole last record (its working folder follows the
    // process id in one write), not for the first file to appear.
    Record rec;
    const bool recorded = waitUntil([&] { return lastRecord(fx, "stop", rec) && !rec.cwd.empty(); }, 60000);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
    ASSERT_TRUE(recorded) << "the stop command did not begin";
    ASSERT_NE(rec.pid, 0u);
    const bool gone = waitUntil([&] { return !processAlive(rec.pid); }, 30000);
    if (!gone) endProcesses({rec.pid});
    EXPECT_TRUE(gone) << "the Java stop command outlived the controller that ran it";
}
