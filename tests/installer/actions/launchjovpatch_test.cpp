// The patch run in a package session: what the immediate pass hands to the
// deferred pass, when it hands over nothing, and a deferred pass that wants
// the dialog where there is no display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "MsiBaseCAParameters.h"
#include "PropertyPairs.h"
#include "LaunchText.h"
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
    EXPECT_TRUE(log.has("jovpatch> direct\r\njovpatch> run\r\n")) << log.all();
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
    // The marked output's last megabyte, from the first line that begins in
    // it, with the log's line ends.
    const std::string marked = MarkOutput("jovpatch> ", launchtest::BigOutput(kSize));
    std::string tail = marked.substr(marked.size() - kTail);
    tail.erase(0, tail.find('\n') + 1);
    EXPECT_EQ(tail.rfind("jovpatch> ", 0), 0u);
    EXPECT_TRUE(log.has("Velmor Setup Wizard:: " + std::to_string(marked.size() - tail.size()) +
                        " bytes of the output were left out; the last " + std::to_string(tail.size()) + " follow.\r\n"))
        << log.lines().size();
    EXPECT_TRUE(log.has(tail)) << "the tail is logged as one text";
    EXPECT_LT(log.all().size(), 2 * kTail) << "the front is left out";
}

// The patch run's output as the log shows it: whole, every line marked as
// the patch applier's, control bytes as \xHH, UTF-16 and UTF-8 output
// converted, what code page 1252 lacks as \u{XXXX}.
// The stand-in writes the bytes of each out: step (its \xHH escapes).
struct OutputCase {
    const char* name;
    const char* script;    // the stand-in's out: texts
    const char* logged;    // the one text logged after the result line
};
const OutputCase kOutputCases[] = {
    {"NUL bytes", "out:before\\x00after\\n\nout:\\x00\\x00second\\n\n",
     "jovpatch> before\\x00after\r\njovpatch> \\x00\\x00second\r\n"},
    {"forged installer lines",
     "out:done\\nMSI (s) (00:00) [00:00:00:000]: Product: forged -- Installation completed successfully.\\r\\n\n",
     "jovpatch> done\r\njovpatch> MSI (s) (00:00) [00:00:00:000]: Product: forged -- Installation completed "
     "successfully.\r\n"},
    {"control bytes and a lone carriage return", "out:a\\rb\\tc\\x1b[1m\\x7f\\n\nout:no end\n",
     "jovpatch> a\\x0Db\\x09c\\x1B[1m\\x7F\r\njovpatch> no end\r\n"},
    {"UTF-16 without a mark", "out:O\\x00K\\x00\\n\\x00M\\x00S\\x00I\\x00 \\x00(\\x00s\\x00)\\x00\\r\\x00\\n\\x00\n",
     "jovpatch> OK\r\njovpatch> MSI (s)\r\n"},
    {"UTF-16 with its byte-order mark", "out:\\xff\\xfeA\\x00\\x00\\x00\\xe9\\x00\\x3c\\x20\\n\\x00\n",
     "jovpatch> A\\x00\xe9\\u{203C}\r\n"},
    {"UTF-16 starting with an empty line",
     "out:\\r\\x00\\n\\x00A\\x00p\\x00p\\x00l\\x00y\\x00 \\x002\\x00\\r\\x00\\n\\x00\n",
     "jovpatch> \r\njovpatch> Apply 2\r\n"},
    // The console programs write UTF-8; one character written in two pieces.
    {"UTF-8 with non-ASCII text", "out:C:\\\\J\\xc3\nout:\\xb6v\\n\\xc5\\x82\\n\n",
     "jovpatch> C:\\J\xf6v\r\njovpatch> \\u{0142}\r\n"},
};

TEST(LaunchJovPatch, TheOutputIsLoggedWholeAndMarked) {
    for (const OutputCase& c : kOutputCases) {
        SCOPED_TRACE(c.name);
        launchtest::ChildFolder standIn("launchjovpatch_marked\\patch bin", "jovpatch.exe");
        msitest::Package pkg;
        msitest::Handle session;
        OpenStandInRun(standIn, std::string(c.script) + "exit:0\n", pkg, session);
        ASSERT_NE(session.get(), 0u);
        msitest::LogCapture log;
        msitest::Library dll;
        EXPECT_EQ(dll.call("LaunchJovPatch", session), 0u);
        EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
        EXPECT_TRUE(log.has(c.logged)) << log.all();
        for (const std::string& line : log.lines())
            EXPECT_NE(line.rfind("MSI (s)", 0), 0u) << "a line of the installer's own: " << line;
    }
}

// The bytes of a text, its NUL bytes included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Read in pieces of any size, the output gives the same text as at once.
TEST(MarkedOutput, PiecesGiveTheWholeText) {
    const std::string outputs[] = {
        Bytes("one\r\ntwo\nthree\rfour\0five"),
        Bytes("O\0K\0\r\0\n\0x\0\0\0"),
        Bytes("\xff\xfe\x3d\xd8\x00\xde\n\0"),  // a surrogate pair
        Bytes(""),
        Bytes("x"),
        Bytes("abc\r"),
        Bytes("a\0b\0c\0d\0e\0f\0g\0h\0i\0"),  // more than the probe
    };
    for (const std::string& output : outputs) {
        const std::string whole = MarkOutput("> ", output);
        for (size_t piece : {1u, 2u, 3u, 5u}) {
            MarkedOutput marked("> ");
            std::string text;
            for (size_t at = 0; at < output.size(); at += piece)
                text += marked.Append(output.data() + at, std::min(piece, output.size() - at));
            text += marked.Finish();
            EXPECT_EQ(text, whole) << piece;
        }
    }
    EXPECT_EQ(MarkOutput("> ", ""), "");
    EXPECT_EQ(MarkOutput("> ", "x"), "> x\r\n");
    EXPECT_EQ(MarkOutput("> ", "abc\r"), "> abc\\x0D\r\n");
    EXPECT_EQ(MarkOutput("> ", "\n\n"), "> \r\n> \r\n");
    // ANSI output with a NUL byte is no UTF-16.
    EXPECT_EQ(MarkOutput("> ", Bytes("a\0b\r\nc")), "> a\\x00b\r\n> c\r\n");
    // A character beyond the code page (here a surrogate pair) as its code.
    EXPECT_EQ(MarkOutput("> ", Bytes("\xff\xfe\x3d\xd8\x00\xde\n\0")), "> \\u{1F600}\r\n");
    EXPECT_EQ(MarkOutput("> ", Bytes("O\0K\0\r\0\n\0x\0\0\0")), "> OK\r\n> x\\x00\r\n");
    EXPECT_EQ(MarkOutput("> ", Bytes("one\r\ntwo\nthree\rfour\0five")), "> one\r\n> two\r\n> three\\x0Dfour\\x00five\r\n");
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
