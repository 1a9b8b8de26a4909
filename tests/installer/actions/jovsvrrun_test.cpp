// The controller runs of the custom actions: "jovsvr.exe stop" before files
// change and "jovsvr.exe bootstart disable" at removal, with a scripted
// stand-in jovsvr.exe that records how it was started.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "APath.h"
#include "RemoveJOVService.h"
#include "StopApps.h"
#include "harness.h"
#include "msitest.h"

namespace {

struct StandIn {
    explicit StandIn(const std::string& script) : fixture("castop-jovsvr", false) {
        jovtest::makeDirs(fixture.path("bin"));
        jovtest::copyFile(jovtest::hostPath(JOVTEST_LAUNCH_CHILD_EXE), fixture.path("bin\\jovsvr.exe"));
        fixture.write("bin\\jovsvr.script", script);
    }
    std::string bin() const { return fixture.path("bin") + "\\"; }
    std::string program() const { return bin() + "jovsvr.exe"; }
    bool ran() const { return fixture.exists("bin\\jovsvr.record"); }
    std::string record() const { return fixture.read("bin\\jovsvr.record"); }
    // Returns the text after the first "name=" in the record, up to the next newline or the end of
    // the record. For example, with "cwd=C:\b\n" in the record, field("cwd") gives "C:\b"; with no
    // such key it gives "(missing)".
    std::string field(const std::string& name) const {
        std::string r = record();
        size_t at = r.find(name + "=");
        if (at == std::string::npos) return "(missing)";
        at += name.size() + 1;
        return r.substr(at, r.find('\n', at) - at);
    }
    jovtest::FixtureRoot fixture;
};

// Compares the two folders as APath values, not as raw strings.
bool SameFolder(const std::string& a, const std::string& b) {
    return APath(a.c_str(), false) == APath(b.c_str(), false);
}

// SafelyStopServer on a package with the server feature, the program
// folder and the given properties.
struct StopRun {
    // Runs the immediate SafelyStopServer action on a costed package with the server feature and
    // the controller folder. The action is expected to return 0 even when the controller fails or
    // is missing.
    StopRun(const std::string& bin, const std::vector<std::pair<std::string, std::string>>& properties) {
        pkg.featureWithComponent("CoreJOVSERVER", "C_core");
        pkg.property("jovsvrbin", bin);
        for (const auto& [name, value] : properties) pkg.property(name, value);
        MSIHANDLE h = pkg.open();
        pkg.cost();
        msitest::Library dll;
        result = dll.call("SafelyStopServer", h);
        EXPECT_EQ(result, 0u);
    }
    msitest::Package pkg;
    // A member, so it is built before the constructor body runs and captures what the action logs
    // during dll.call.
    msitest::LogCapture log;
    UINT result = 0;
};

// Clears JOV_DEBUG from this process's environment on scope exit, so a later test still sees the
// variable unset in the controller.
struct DebugVariable {
    ~DebugVariable() { SetEnvironmentVariableA("JOV_DEBUG", nullptr); }
};

TEST(SafelyStopServer, MajorUpgradeRunsStopFromTheProgramFolder) {
    StandIn jovsvr("out:Server stopped\nexit:3\n");
    // MAJORUPGRADE is what makes the stop run happen; FirstInstallationRunsNothing leaves it out
    // and nothing is started.
    StopRun run(jovsvr.bin(), {{"MAJORUPGRADE", "{11111111-2222-3333-4444-555555555555}"}});
    const msitest::LogCapture& log = run.log;

    ASSERT_TRUE(jovsvr.ran());
    std::string cmdline = jovsvr.field("cmdline");
    // The command line must end in " stop", its last five characters.
    EXPECT_EQ(cmdline.substr(cmdline.size() - 5), " stop") << cmdline;
    EXPECT_TRUE(SameFolder(jovsvr.field("cwd"), jovsvr.bin())) << jovsvr.field("cwd");
    EXPECT_EQ(jovsvr.field("JOV_DEBUG"), "(unset)");
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> stop launching [" + jovsvr.program() + "].")) << log.all();
    // The controller's output line and its exit code 3 are both logged as one block.
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> Server stopped.\r\nResult = 3.\r\n")) << log.all();
}

TEST(SafelyStopServer, FirstInstallationRunsNothing) {
    StandIn jovsvr("exit:0\n");
    StopRun run(jovsvr.bin(), {});
    const msitest::LogCapture& log = run.log;
    EXPECT_FALSE(jovsvr.ran());
    EXPECT_FALSE(log.contains("launching")) << log.all();
}

TEST(SafelyStopServer, DebugLevelReachesTheControllerAndNothingIsCaptured) {
    DebugVariable restore;
    StandIn jovsvr("out:Server stopped\nexit:0\n");
    StopRun run(jovsvr.bin(), {{"MAJORUPGRADE", "1"}, {"JOV_DEBUG", "2"}});
    const msitest::LogCapture& log = run.log;
    ASSERT_TRUE(jovsvr.ran());
    EXPECT_EQ(jovsvr.field("JOV_DEBUG"), "2");
    // At debug level 2 the output is not captured, so the logged block is empty apart from the
    // result.
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> .\r\nResult = 0.\r\n")) << log.all();
}

TEST(SafelyStopServer, MissingControllerIsLoggedOnly) {
    jovtest::FixtureRoot empty("castop-jovsvr", false);
    StopRun run(empty.root() + "\\", {{"MAJORUPGRADE", "1"}});
    const msitest::LogCapture& log = run.log;
    // A missing jovsvr.exe is reported only as Result = 2 in the log; the action itself still
    // returns 0.
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> .\r\nResult = 2.\r\n")) << log.all();
}

TEST(RemoveJOVService, DeferredPassRunsBootstartDisable) {
    StandIn jovsvr("out:Service removed\nexit:0\n");
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    // The deferred pass reads the controller path and its folder from these two properties.
    pkg.set("jovsvr.exe", jovsvr.program());
    pkg.set("jovsvrbin", jovsvr.bin());
    msitest::LogCapture log;
    {
        CMsiBaseCAParameters context(h, "JOVServer_RemoveJOVService");
        RunServiceRemoval(context);
    }
    ASSERT_TRUE(jovsvr.ran());
    std::string cmdline = jovsvr.field("cmdline");
    // " bootstart disable" is 18 characters, so this checks the end of the command line.
    EXPECT_EQ(cmdline.substr(cmdline.size() - 18), " bootstart disable") << cmdline;
    EXPECT_TRUE(SameFolder(jovsvr.field("cwd"), jovsvr.bin()));
    EXPECT_TRUE(log.has("Velmor Setup Wizard::Running jovsvr to remove service.")) << log.all();
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> bootstart disable launching [" + jovsvr.program() + "]."))
        << log.all();
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> Service removed.\r\nResult = 0.\r\n")) << log.all();
}

TEST(RemoveJOVService, FirstInstallationSchedulesNothing) {
    msitest::Package pkg;
    pkg.featureWithComponent("CoreJOVSERVER", "C_core");
    pkg.property("RegPathVersion", "3.1");
    pkg.property("jovsvrbin", "C:\\x\\bin\\");
    MSIHANDLE h = pkg.open();
    pkg.cost();
    msitest::LogCapture log;
    msitest::Library dll;
    EXPECT_EQ(dll.call("RemoveJOVService", h), 0u);
    // Without an upgrade, the immediate pass writes only the seed, with no controller pairs, and
    // logs no scheduling.
    EXPECT_EQ(pkg.get("JOVServer_RemoveJOVService"), "RegPathVersion=3.1 QBNDEBUGLevel=0 ");
    EXPECT_FALSE(log.contains("scheduling")) << log.all();
}

} // namespace
