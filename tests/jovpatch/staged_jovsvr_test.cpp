// Patching end to end: the staged copy of the real controller runs in patch
// mode and starts the stand-in Java server of the staged runtime with the
// stage's class path.
#include "patchroot.h"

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
