// Patching end to end: the staged copy of the real controller runs in patch
// mode and starts the stand-in Java server of the staged runtime with the
// stage's class path.
#include "patchroot.h"

#include "wintext.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
} // namespace

TEST(PatchEndToEnd, StagedControllerRunsThePatchCommand) {
    const std::string running = "ERROR: Cannot apply patch while JOV Server is running.";
    struct Case {
        const char* what;
        std::string script;
        DWORD code;
        bool cleanRuns;
    } cases[] = {
        {"applied", "patch apply.stdout=" + escaped("Applying core_java-3.1.0.200\n"), 0, true},
        {"server running", "patch apply.stdout=" + escaped(running + "\n"), 1701, true},
        {"critical failure",
         "patch apply.stdout=" + escaped("CRITICAL FAILURE: Patch apply core_java-3.1.0.200 failed\n"), 1702, true},
        {"Java's own code", "patch apply.exit=3", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("e2e");
        fx.write("lib\\.patch-history", kInstalledHistory);
        const std::string script = c.script + "\npatch clean.stdout=" + escaped("Removed the patch stage\n");
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", script, true, false));
        RunResult r = fx.patch({"-clean", "-cleanAppStage=false"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\nCompleted with code " + std::to_string(c.code) + ".\n")) << r.out;
        EXPECT_EQ(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"), c.code != 0);
        EXPECT_EQ(contains(r.out, "\nClean patch-stage folder.\nRemoved the patch stage\n\n"), c.cleanRuns) << r.out;
        expectMirrored(r, fx.log());

        // The staged Java runtime ran, with the stage's class path and the
        // installation root as the server folder.
        const std::string records = "run\\appstage\\lib\\jdk\\bin\\records\\";
        const std::string apply = fx.read(records + "patch-1.txt");
        ASSERT_FALSE(apply.empty()) << r.out;
        const auto args = recordValues(apply, "arg");
        auto has = [](const std::vector<std::string>& v, const std::string& x) {
            return std::find(v.begin(), v.end(), x) != v.end();
        };
        EXPECT_TRUE(has(args, "-Djovsvr-debug.serverdir=" + fx.slashRoot())) << apply;
        EXPECT_TRUE(has(args, fx.path("run\\appstage\\lib\\java\\*"))) << apply;
        ASSERT_GE(args.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
                  (std::vector<std::string>{"patch", "apply", "-v"}));
        EXPECT_EQ(recordValues(apply, "cwd"), std::vector<std::string>{fx.path("run")});
        EXPECT_TRUE(has(recordValues(apply, "env"), "JOV_ROOT_DIR=" + fx.slashRoot())) << apply;

        const std::string clean = fx.read(records + "patch-2.txt");
        EXPECT_EQ(!clean.empty(), c.cleanRuns);
        if (c.cleanRuns) {
            const auto cargs = recordValues(clean, "arg");
            EXPECT_EQ(std::vector<std::string>(cargs.end() - 2, cargs.end()), (std::vector<std::string>{"patch", "clean"}));
        }
        EXPECT_FALSE(fx.exists(records + "patch-3.txt"));
    }
}

// Debug-log mode, set in the environment or in data\conf\jovsvr.env, does
// not hide the patch command's outcome: a refused patch is never reported
// as applied, and its package stays under -clean.
TEST(PatchEndToEnd, DebugLogModeKeepsTheOutcome) {
    const struct Text {
        const char* what;
        std::string line;
        DWORD code;
    } texts[] = {
        {"server running", "ERROR: Cannot apply patch while JOV Server is running.", 1701},
        {"critical failure", "CRITICAL FAILURE: Patch apply core_java-3.1.0.200 failed", 1702},
    };
    const struct Mode {
        const char* what;
        bool inEnvFile;
    } modes[] = {{"environment", false}, {"jovsvr.env", true}};
    for (const Mode& m : modes) {
        for (const Text& t : texts) {
            SCOPED_TRACE(std::string(m.what) + ", " + t.what);
            PatchRoot fx("e2edebuglog");
            fx.write("lib\\.patch-history", kInstalledHistory);
            std::vector<std::pair<std::string, std::optional<std::string>>> env;
            if (m.inEnvFile) fx.write("data\\conf\\jovsvr.env", "jov_debug_log=1\n");
            else env.push_back({"JOV_DEBUG_LOG", "1"});
            fx.package("JOVServer-3.1.0.200-windows-x64.zip",
                       basePackage("3.1.0.200", "patch apply.stdout=" + escaped(t.line + "\n"), true, false));
            RunResult r = fx.patch({"-clean"}, env);
            EXPECT_EQ(r.code, t.code) << r.out << r.err;
            EXPECT_TRUE(contains(r.out, "\n" + t.line + "\n")) << r.out;
            EXPECT_TRUE(contains(r.out, "\nCompleted with code " + std::to_string(t.code) + ".\n")) << r.out;
            EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
            EXPECT_FALSE(contains(r.out, "Clean all existing patch zips.")) << r.out;
        }
    }
}

// A staged controller that sends the command's output to its command log
// and prints nothing (as earlier controllers did in debug-log mode): the
// log's new content is shown and scanned as the run's output.
TEST(PatchEndToEnd, OutputSentToTheCommandLogIsScanned) {
    const std::string running = "ERROR: Cannot apply patch while JOV Server is running.";
    struct Case {
        const char* what;
        std::string text;
        DWORD code;
    } cases[] = {
        {"server running", running + "\n", 1701},
        {"critical failure", "CRITICAL FAILURE: Patch apply core_bin-3.1.0.200\n", 1702},
        {"applied", "Applying core_java-3.1.0.200\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("cmdlog");
        fx.write("lib\\.patch-history", kInstalledHistory);
        fx.write("logs\\jovsvr-cmd.log", "an earlier command's output: " + running + "\n");
        const std::string script = "none.stdout=" + escaped(c.text) + "\nnone.stdout_to=" + fx.path("logs\\jovsvr-cmd.log") + "\n";
        fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", script, false, false));
        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\n" + c.text)) << r.out;
        EXPECT_TRUE(contains(fx.log(), " " + c.text)) << fx.log();
        EXPECT_EQ(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"), c.code != 0);
    }
    // An unchanged command log is an earlier command's: it does not count.
    PatchRoot fx("cmdlogold");
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.write("logs\\jovsvr-cmd.log", running + "\n");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip",
               basePackage("3.1.0.200", "none.stdout=" + escaped("Applied\n"), false, false));
    RunResult r = fx.patch({"-clean"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_FALSE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
}


// A staged controller that ends at once but leaves a process holding its
// output (for ten minutes) does not hold the patch run: the run goes on
// with the controller's result, and nothing of it is left in the stage.
TEST(PatchEndToEnd, ProcessLeftHoldingTheOutputDoesNotHoldTheRun) {
    PatchRoot fx("e2eheld");
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip",
               basePackage("3.1.0.200", "none.holder=1\nnone.stdout=" + escaped("Applied it\n"), false, false));
    RunResult r = fx.patch({"-clean", "-cleanAppStage=false"});
    const std::string stage = fx.path("run\\appstage");
    const bool clean = waitUntil([&] { return liveProcessesOf(stage).empty(); }, 30000);
    endProcesses(liveProcessesOf(stage));
    ASSERT_FALSE(r.timedOut) << "the run waited for the process the staged controller left";
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Applied it\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nCompleted with code 0.\n")) << r.out;
    EXPECT_TRUE(clean) << "a process of the staged run outlived it";
}

// A staged controller left suspended in the stage (by a patch run that was
// ended at its start) does not make every later run fail on its file: the
// next run ends it and builds the stage.
TEST(PatchEndToEnd, LeftoverOfTheStageIsEnded) {
    PatchRoot fx("e2eleft");
    fx.write("lib\\.patch-history", kInstalledHistory);
    const std::string controller = "run\\appstage\\bin\\jovsvr.exe";
    CreateDirectoryW(widen(fx.path("run\\appstage")).c_str(), nullptr);
    CreateDirectoryW(widen(fx.path("run\\appstage\\bin")).c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(widen(builtProgram("java")).c_str(), widen(fx.path(controller)).c_str(), FALSE));
    std::wstring cmd = L"\"" + widen(fx.path(controller)) + L"\" patch apply -v";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi));
    CloseHandle(pi.hThread);

    fx.package("JOVServer-3.1.0.200-windows-x64.zip",
               basePackage("3.1.0.200", "none.stdout=" + escaped("Applied it\n"), false, false));
    RunResult r = fx.patch({"-clean", "-cleanAppStage=false"});
    const bool leftoverEnded = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    if (!leftoverEnded) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    EXPECT_TRUE(leftoverEnded) << "the leftover still sits in the stage";
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Applied it\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Sharing violation")) << r.out;
}
