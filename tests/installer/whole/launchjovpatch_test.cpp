// The patch run in whole installs: the immediate pass schedules the deferred
// one, which runs the stand-in jovpatch.exe (tests/installer/launch_child)
// with the handed-over values and logs its result and output; nothing runs
// on repair or removal, and a missing program does not fail the install.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "wintext.h"
#include "msiinstall.h"

namespace {

const char kProductCode[] = "{B7D24E19-6A3C-4F85-9E21-4C7A0D3B5E68}";
// The package's jovsvrpatchbin.
const std::string kFolder = "C:\\jovtest\\launchjovpatch\\patch bin";
const std::string kProgram = kFolder + "\\jovpatch.exe";

const char kScheduling[] = "Velmor Setup Wizard::scheduling patch run for action.\r\n";
const char kRunning[] = "Velmor Setup Wizard::Running jovpatch to configure all available patches during install.";

// The stand-in in the patch program folder, with its script; removed at the end.
class StandIn {
public:
    explicit StandIn(const std::string& script, bool present = true) {
        jovtest::removeTree("C:\\jovtest\\launchjovpatch");
        jovtest::makeDirs(kFolder);
        if (present) jovtest::copyFile(jovtest::hostPath(JOVTEST_LAUNCH_CHILD_EXE), kProgram);
        jovtest::writeFile(kFolder + "\\jovpatch.script", script);
    }
    ~StandIn() { jovtest::removeTree("C:\\jovtest\\launchjovpatch"); }

    // One entry per run: its cmdline=, cwd= and JOV_DEBUG= lines.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> all(1);
        for (const std::string& line : jovtest::linesWith(jovtest::readFile(kFolder + "\\jovpatch.record"))) {
            if (line == "end")
                all.emplace_back();
            else
                all.back().push_back(line);
        }
        all.pop_back();
        return all;
    }
};

// The position of the line in the run's log; -1 when it is not there.
int Find(const msitest::InstallRun& run, const std::string& line) {
    for (size_t i = 0; i < run.lines.size(); ++i)
        if (run.lines[i] == line) return static_cast<int>(i);
    return -1;
}

void ExpectInOrder(const msitest::InstallRun& run, const std::vector<std::string>& lines) {
    int last = -1;
    for (const std::string& line : lines) {
        int at = Find(run, line);
        EXPECT_GT(at, last) << "missing or out of order: " << line << "\n" << run.all();
        last = at;
    }
}

void Remove() {
    msitest::InstallRun removal = msitest::installProduct(msitest::packagePath("launchjovpatch"), "REMOVE=ALL");
    EXPECT_EQ(removal.result, 0u) << removal.all();
    EXPECT_EQ(Find(removal, kScheduling), -1) << removal.all();
}

TEST(LaunchJovPatchInstall, RunsThePatchApplierWithTheHandedOverValues) {
    struct Case {
        const char* commandLine;
        const char* arguments;  // as the log line names them
        const char* debug;      // the child's JOV_DEBUG
    };
    const Case cases[] = {
        {"", "", "(unset)"},
        // Any non-empty value asks for the clean-up, also "0".
        {"UI_PATCHZIPCLEAN=0 JOV_DEBUG=2", "-clean=true", "2"},
    };
    for (const Case& c : cases) {
        msitest::ensureRemoved(kProductCode);
        StandIn standIn("out:patch one\\n\nout:[ProductCode] {x}\\n\nexit:3\n");
        msitest::InstallRun install = msitest::installProduct(msitest::packagePath("launchjovpatch"), c.commandLine);
        ASSERT_EQ(install.result, 0u) << install.all();

        // Without arguments two blanks stand between ">>" and "launching".
        ExpectInOrder(install, {kScheduling, kRunning,
                                std::string("Velmor Setup Wizard\r\n>> ") + c.arguments + " launching [" + kProgram + "].",
                                "Velmor Setup Wizard\r\n>> " + kProgram + " launched.\r\nResult = 3.\r\n",
                                // The output, brackets and all, each line marked, with the
                                // line ends that the dialog's run logs too.
                                "jovpatch> patch one\r\njovpatch> [ProductCode] {x}\r\n"});

        auto runs = standIn.runs();
        ASSERT_EQ(runs.size(), 1u) << c.commandLine;
        const std::vector<std::string> expected = {
            "cmdline=\"" + kProgram + "\" " + c.arguments, "cwd=" + kFolder, std::string("JOV_DEBUG=") + c.debug};
        EXPECT_EQ(runs[0], expected) << c.commandLine;

        Remove();
        EXPECT_EQ(standIn.runs().size(), 1u) << "removal ran the patch applier";
    }
}

TEST(LaunchJovPatchInstall, NothingRunsOnRepair) {
    msitest::ensureRemoved(kProductCode);
    StandIn standIn("exit:0\n");
    msitest::InstallRun install = msitest::installProduct(msitest::packagePath("launchjovpatch"), "");
    ASSERT_EQ(install.result, 0u) << install.all();
    ASSERT_EQ(standIn.runs().size(), 1u);

    msitest::InstallRun repair =
        msitest::installProduct(msitest::packagePath("launchjovpatch"), "REINSTALL=ALL REINSTALLMODE=omus");
    EXPECT_EQ(repair.result, 0u) << repair.all();
    EXPECT_EQ(Find(repair, kScheduling), -1) << repair.all();
    EXPECT_EQ(Find(repair, kRunning), -1) << repair.all();
    EXPECT_EQ(standIn.runs().size(), 1u) << "the repair ran the patch applier";
    Remove();
}

TEST(LaunchJovPatchInstall, MissingProgramIsLoggedAndTheInstallGoesOn) {
    msitest::ensureRemoved(kProductCode);
    StandIn standIn("exit:0\n", false);
    msitest::InstallRun install = msitest::installProduct(msitest::packagePath("launchjovpatch"), "");
    ASSERT_EQ(install.result, 0u) << install.all();
    ExpectInOrder(install, {kScheduling, kRunning, "Velmor Setup Wizard\r\n>>  launching [" + kProgram + "].",
                            "Velmor Setup Wizard\r\n>> " + kProgram + " launched.\r\nResult = 2.\r\n"});
    Remove();
}

} // namespace
