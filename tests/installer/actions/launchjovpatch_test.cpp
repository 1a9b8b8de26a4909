// The patch run in a package session: what the immediate pass hands to the
// deferred pass, when it hands over nothing, and a deferred pass that wants
// the dialog where there is no display.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "MsiBaseCAParameters.h"
#include "PropertyPairs.h"
#include "UpdatesDialog.h"
#include "deferred_fixture.h"
#include "harness.h"
#include "launch_child.h"
#include "launch_fixture.h"
#include "msitest.h"
#include "wintext.h"

namespace {

const char kSeed[] = "RegPathVersion=3.1 QBNDEBUGLevel=0 ";
const char kScheduling[] = "Velmor Setup Wizard::scheduling patch run for action.\r\n";

// A package whose server feature installs jovpatch.exe (file key
// F1_jovsvr_jovpatch.exe) when `withFile`.
void MakePackage(msitest::Package& pkg, bool withFile) {
    pkg.property("RegPathVersion", "3.1");
    pkg.featureWithComponent("CoreJOVSERVER", "C_core");
    if (withFile)
        pkg.sql("INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Sequence`) "
                "VALUES ('F1_jovsvr_jovpatch.exe', 'C_core', 'jovpatch.exe', 1, 2)");
}

// A session whose script runs the patch run's deferred pass with a stand-in
// jovpatch that carries out `script`.
void OpenStandInRun(const launchtest::ChildFolder& standIn, const std::string& script, msitest::Package& pkg,
                    msitest::Handle& session) {
    jovtest::writeFile(standIn.folder() + "\\jovpatch.script", script);
    MakePackage(pkg, false);
    launchtest::OpenPatchRunSession(pkg, session, standIn.folder());
}

struct HandOver {
    const char* name;
    const char* folder;
    const char* clean;
    const char* debug;
    const char* uiLevel;  // nullptr: not set
    const char* client;   // nullptr: not set
    const char* tail;     // what follows the jovpatch.exe pair
};

TEST(LaunchJovPatch, ImmediatePassHandsTheValuesOver) {
    const HandOver cases[] = {
        {"full user interface", "C:\\JOV\\patch\\bin\\", "", "", "5", "4242",
         " \"UI_PATCHZIPCLEAN=\"  \"JOV_DEBUG=\"  \"CLIENTPROCESSID=4242\" "},
        {"basic user interface", "C:\\JOV\\patch\\bin\\", "0", "1", "3", "4242",
         " \"UI_PATCHZIPCLEAN=0\"  \"JOV_DEBUG=1\" "},
        {"no user interface level", "C:\\JOV\\patch\\bin\\", "yes", "true", nullptr, "4242",
         " \"UI_PATCHZIPCLEAN=yes\"  \"JOV_DEBUG=true\" "},
        {"reduced, no client process", "C:\\JOV\\patch\\bin\\", "", "", "4", nullptr,
         " \"UI_PATCHZIPCLEAN=\"  \"JOV_DEBUG=\"  \"CLIENTPROCESSID=\" "},
        {"level read as far as it holds digits", "C:\\JOV\\patch\\bin\\", "", "", "10x", "77",
         " \"UI_PATCHZIPCLEAN=\"  \"JOV_DEBUG=\"  \"CLIENTPROCESSID=77\" "},
        // A typed value cannot end its pair early: its quotes are doubled.
        {"quotes in a value", "C:\\P \"q\" A=b\\", "\" \"x=y", "", "2", nullptr,
         " \"UI_PATCHZIPCLEAN=\"\" \"\"x=y\"  \"JOV_DEBUG=\" "},
    };
    for (const HandOver& c : cases) {
        msitest::Package pkg;
        MakePackage(pkg, true);
        MSIHANDLE h = pkg.open();
        pkg.cost();
        pkg.set("jovsvrpatchbin", c.folder);
        pkg.set("UI_PATCHZIPCLEAN", c.clean);
        pkg.set("JOV_DEBUG", c.debug);
        pkg.set("UILevel", c.uiLevel ? c.uiLevel : "");
        if (c.client) pkg.set("CLIENTPROCESSID", c.client);
        const std::string program = pkg.get("TARGETDIR") + "jovpatch.exe";

        msitest::LogCapture log;
        msitest::Library dll;
        EXPECT_EQ(dll.call("LaunchJovPatch", h), 0u) << c.name;
        std::string folderPair = c.folder;
        for (size_t at = folderPair.find('"'); at != std::string::npos; at = folderPair.find('"', at + 2))
            folderPair.insert(at, 1, '"');
        const std::string cad = std::string(kSeed) + " \"jovsvrpatchbin=" + folderPair + "\"  \"jovpatch.exe=" +
                                program + "\" " + c.tail;
        EXPECT_EQ(pkg.get("JOVServer_LaunchJovPatch"), cad) << c.name;
        EXPECT_TRUE(log.has(kScheduling)) << c.name << "\n" << log.all();

        // Read back as the deferred pass reads it, every value is whole.
        CPropertyPairs pairs;
        pairs.Parse(cad.c_str());
        CConvString value;
        pairs.GetValue("jovsvrpatchbin", value);
        EXPECT_EQ(std::string(value), c.folder) << c.name;
        pairs.GetValue("UI_PATCHZIPCLEAN", value);
        EXPECT_EQ(std::string(value), c.clean) << c.name;
        pairs.GetValue("jovpatch.exe", value);
        EXPECT_EQ(std::string(value), program) << c.name;
    }
}

TEST(LaunchJovPatch, WithoutTheFileThePathComesFromTheFolder) {
    msitest::Package pkg;
    MakePackage(pkg, false);
    MSIHANDLE h = pkg.open();
    pkg.cost();
    pkg.set("jovsvrpatchbin", "C:\\JOV\\patch\\bin\\");
    msitest::Library dll;
    EXPECT_EQ(dll.call("LaunchJovPatch", h), 0u);
    EXPECT_NE(pkg.get("JOVServer_LaunchJovPatch").find(" \"jovpatch.exe=C:\\JOV\\patch\\bin\\jovpatch.exe\" "),
              std::string::npos)
        << pkg.get("JOVServer_LaunchJovPatch");
}

TEST(LaunchJovPatch, NothingIsScheduledUnlessTheServerFeatureIsBeingInstalled) {
    struct Case {
        const char* name;
        bool cost;
        INSTALLSTATE request;  // INSTALLSTATE_UNKNOWN: none
    };
    const Case cases[] = {
        {"feature left out", true, INSTALLSTATE_ABSENT},
        {"states not known (no costing)", false, INSTALLSTATE_UNKNOWN},
    };
    for (const Case& c : cases) {
        msitest::Package pkg;
        MakePackage(pkg, true);
        MSIHANDLE h = pkg.open();
        if (c.cost) pkg.cost();
        if (c.request != INSTALLSTATE_UNKNOWN) {
            ASSERT_EQ(MsiSetFeatureStateA(h, "CoreJOVSERVER", c.request), 0u);
        }
        msitest::LogCapture log;
        msitest::Library dll;
        EXPECT_EQ(dll.call("LaunchJovPatch", h), 0u);
        // Only the seed that every context writes.
        EXPECT_EQ(pkg.get("JOVServer_LaunchJovPatch"), kSeed) << c.name;
        EXPECT_FALSE(log.contains("Velmor Setup Wizard")) << c.name << "\n" << log.all();
    }
}

TEST(LaunchJovPatch, WithoutADisplayTheDialogGivesWayToTheDirectRun) {
    // A user interface is named, but this prefix has no display: the dialog
    // cannot be made, and the child runs directly, once.
    launchtest::ChildFolder standIn("launchjovpatch_direct\\patch bin", "jovpatch.exe");
    msitest::Package pkg;
    msitest::Handle session;
    OpenStandInRun(standIn, "out:direct\\nrun\\r\\n\nexit:7\n", pkg, session);
    ASSERT_NE(session.get(), 0u);

    msitest::LogCapture log;
    msitest::Library dll;
    EXPECT_EQ(dll.call("LaunchJovPatch", session), 0u);
    EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
    const std::string program = standIn.folder() + "\\jovpatch.exe";
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> " + program + " launched.\r\nResult = 7.\r\n")) << log.all();
    // The output with the line ends that the dialog's run logs too.
    EXPECT_TRUE(log.has("direct\r\nrun\r\n")) << log.all();
    EXPECT_FALSE(log.contains(">> app launched.")) << log.all();
    const auto runs = jovtest::linesWith(jovtest::readFile(standIn.folder() + "\\jovpatch.record"), "end");
    EXPECT_EQ(runs.size(), 1u);
}

// A patch run that prints 10 MB: the launcher reads while there is output,
// keeps the last megabyte for the log and says how much it left out. The
// time limit only bounds the fault (a run that read one chunk a tick and
// converted line ends in place took most of a minute).
TEST(LaunchJovPatch, AChattyRunKeepsTheTailOfItsOutput) {
    launchtest::ChildFolder standIn("launchjovpatch_chatty\\patch bin", "jovpatch.exe");
    constexpr size_t kSize = 10 * 1024 * 1024;
    constexpr size_t kTail = 1024 * 1024;
    msitest::Package pkg;
    msitest::Handle session;
    OpenStandInRun(standIn, "big:" + std::to_string(kSize) + "\nexit:3\n", pkg, session);
    ASSERT_NE(session.get(), 0u);

    msitest::LogCapture log;
    msitest::Library dll;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dll.call("LaunchJovPatch", session), 0u);
    EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
    EXPECT_LT(launchtest::SecondsSince(start), 120.0);
    const std::string program = standIn.folder() + "\\jovpatch.exe";
    EXPECT_TRUE(log.has("Velmor Setup Wizard\r\n>> " + program + " launched.\r\nResult = 3.\r\n"));
    EXPECT_TRUE(log.has("Velmor Setup Wizard:: " + std::to_string(kSize - kTail) +
                        " bytes of the output were left out; the last " + std::to_string(kTail) + " follow.\r\n"));
    // The output's last megabyte, with the log's line ends.
    const std::string all = launchtest::BigOutput(kSize);
    std::string tail;
    for (size_t i = kSize - kTail; i < kSize; ++i) {
        if (all[i] == '\n') tail += '\r';
        tail += all[i];
    }
    EXPECT_TRUE(log.has(tail)) << "the tail is logged as one text";
    EXPECT_LT(log.all().size(), 2 * kTail) << "the front is left out";
}

TEST(LaunchJovPatch, ChildOutputIsLoggedTheSameWayAtEveryLevel) {
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    const std::string output = "one\ntwo\r\nthree\n";
    for (unsigned level : {0u, 1u, 5u, 9u}) {
        SCOPED_TRACE(level);
        msitest::LogCapture log;
        CMsiBaseCAParameters params(h, "JOVServer_LaunchJovPatch");
        params.log.level = level;
        LogChildOutput(params.log, output);
        if (level == 0)
            EXPECT_TRUE(log.lines().empty()) << log.all();
        else
            EXPECT_EQ(log.lines(), std::vector<std::string>{"one\r\ntwo\r\nthree\r\n"}) << log.all();
    }
}

} // namespace
