// The firewall action: the table pass over a package's DornWindowsFirewall
// rows (first installation in this process; reinstallation and removal in
// the whole-install tests), and the applying pass over the recording stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplyFirewallActions.h"
#include "FirewallRecorder.h"
#include "LogWrite.h"
#include "MsiBaseCAParameters.h"
#include "loglines.h"
#include "msitest.h"

namespace {

using fwtest::FirewallState;
using fwtest::RecordingSession;

// The table pass sets the property of this name to the installation text and this name plus "_RB"
// to the rollback text; DeferredContext also hands it to the context as the action name.
constexpr const char* kAction = "JOVServer_WindowsFirewallRegistration";

// Creates the table the table pass reads; Id is the primary key, and Component_, Condition2,
// Action and Params decide whether and how a row is handed over.
void addFirewallTable(msitest::Package& pkg)
{
    pkg.sql("CREATE TABLE `DornWindowsFirewall` (`Id` CHAR(72) NOT NULL, `Component_` CHAR(72), "
            "`Condition2` CHAR(255), `Action` CHAR(72), `Params` CHAR(255) PRIMARY KEY `Id`)");
}

// The values go into the SQL text between single quotes; an empty condition gives a row that is
// handed over whenever its component is installed, as R01 shows.
void addRule(msitest::Package& pkg, const std::string& id, const std::string& component,
             const std::string& condition, const std::string& action, const std::string& params)
{
    pkg.sql("INSERT INTO `DornWindowsFirewall` (`Id`, `Component_`, `Condition2`, `Action`, `Params`) VALUES ('" + id +
            "', '" + component + "', '" + condition + "', '" + action + "', '" + params + "')");
}

// Every handed-over text begins with this; with no entries it is the whole installation text, with
// no WindowsVolume pair, and its trailing space is part of what the tests compare.
std::string seed() { return "RegPathVersion=3.1 QBNDEBUGLevel=0 "; }

// A package whose one feature FWeb holds the component CWeb of a port rule.
void webPackage(msitest::Package& pkg)
{
    // One port rule, R01 on CWeb for 8080; tests add further rows to the same table before opening
    // the package.
    pkg.property("RegPathVersion", "3.1");
    pkg.featureWithComponent("FWeb", "CWeb");
    addFirewallTable(pkg);
    addRule(pkg, "R01", "CWeb", "", "Port", "8080|Web access");
}

// Gives the text LogWrite formats for an error code, so expected lines can hold exactly what the
// action logs, e.g. for S_OK or E_OUTOFMEMORY.
std::string lastErrorText(HRESULT hr)
{
    CConvString text;
    LogWrite::FormatLastErrorText(text, static_cast<DWORD>(hr));
    return text;
}

// A context of the deferred pass on an open session (so that its log lines
// reach the capture), holding the given CustomActionData.
struct DeferredContext {
    CMsiBaseCAParameters ctx;
    // Built on the open session so its log lines reach the capture; immediate 0 and scheduled 1
    // mark the deferred pass, and the given text is parsed into pairs in place of the session's
    // CustomActionData.
    DeferredContext(MSIHANDLE h, const std::string& cad) : ctx(h, kAction)
    {
        ctx.immediate = 0;
        ctx.scheduled = 1;
        ctx.pairs.Parse(cad.c_str());
    }
};

TEST(FirewallTablePass, FirstInstallationWritesEntriesAndTheirReversal)
{
    msitest::Package pkg;
    pkg.property("RegPathVersion", "3.1");
    pkg.featureWithComponent("FWeb", "CWeb");
    pkg.featureWithComponent("FApp", "CApp");
    pkg.featureWithComponent("FReg", "CReg");
    pkg.featureWithComponent("FOff", "COff");
    // Component attribute 4 makes CReg's key path a registry key, so its App rule R05 has no file
    // path and is handed over as "Registry key path|" with an empty path.
    pkg.sql("UPDATE `Component` SET `Attributes` = 4 WHERE `Component` = 'CReg'");
    addFirewallTable(pkg);
    addRule(pkg, "R01", "CWeb", "", "Port", "8080|Web access");
    // The action word matches in any case, and a third Params part is a protocol the rollback
    // keeps: "9090|Discovery|17" gives "DELPORT_2=9090|17", while R01 without one gives
    // "DELPORT_1=8080".
    addRule(pkg, "R02", "CWeb", "", "PORTS", "9090|Discovery|17");
    // The condition is a property name, true in this package; [TARGETDIR] in Params is formatted,
    // so the path arrives as TARGETDIR plus jovfw\server.exe.
    addRule(pkg, "R03", "CApp", "ProductName", "application", "Server|[TARGETDIR]jovfw\\server.exe");
    // An App row holding only a name gets the path of its component's key file, here TARGETDIR
    // plus CApp.txt.
    addRule(pkg, "R04", "CApp", "", "App", "Key file app");
    addRule(pkg, "R05", "CReg", "", "App", "Registry key path");
    // R06 to R10 are each left out: a false condition, a condition that does not parse, an action
    // word that names no kind, a component the package lacks, and a component whose feature is set
    // absent below; only R08 writes a log line. Entries are numbered counting handed-over rows
    // only, so R11 becomes entry 6.
    addRule(pkg, "R06", "CWeb", "1=0", "Port", "1|false condition");
    addRule(pkg, "R07", "CWeb", "((", "Port", "2|condition with a syntax error");
    addRule(pkg, "R08", "CWeb", "", "Service", "3|not a kind");
    addRule(pkg, "R09", "CUnknown", "", "Port", "4|unknown component");
    addRule(pkg, "R10", "COff", "", "Port", "5|component left out");
    addRule(pkg, "R11", "CWeb", "", "portal", "6|Port by its first four letters");
    MSIHANDLE h = pkg.open();
    pkg.cost();
    // Setting FOff absent after costing is what takes R10's component out of the installation.
    ASSERT_EQ(MsiSetFeatureStateA(h, "FOff", INSTALLSTATE_ABSENT), 0u);
    msitest::LogCapture capture;
    msitest::Library dll;

    EXPECT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);

    std::string volume = pkg.get("WindowsVolume");
    std::string target = pkg.get("TARGETDIR");
    std::string keyFile = target + "CApp.txt";
    // The WindowsVolume pair follows the seed; head ends in a space and each entry begins with
    // one, so the first entry comes two spaces after the pair.
    std::string head = seed() + " \"WindowsVolume=" + volume + "\" ";
    EXPECT_EQ(pkg.get(kAction), head + " \"ADDPORT_1=8080|Web access\" \"ADDPORT_2=9090|Discovery|17\""
                                       " \"ADD_3=Server|" + target + "jovfw\\server.exe\""
                                       " \"ADD_4=Key file app|" + keyFile + "\""
                                       " \"ADD_5=Registry key path|\""
                                       " \"ADDPORT_6=6|Port by its first four letters\"");
    // Rollback entries keep each entry's number; a port entry keeps its port and any protocol, an
    // application entry only its path, R05's being empty.
    EXPECT_EQ(pkg.get(std::string(kAction) + "_RB"),
              head + " \"DELPORT_1=8080\" \"DELPORT_2=9090|17\" \"DEL_3=" + target + "jovfw\\server.exe\""
                     " \"DEL_4=" + keyFile + "\" \"DEL_5=\" \"DELPORT_6=6\"");
    EXPECT_TRUE(capture.has("Norvella Setup Wizard:: ThisAction Service is invalid.\r\n")) << capture.all();
    // R08's line is the only log line: the unparsable condition, the unknown component and the
    // absent feature leave none.
    EXPECT_EQ(capture.lines().size(), 1u) << capture.all();
}

TEST(FirewallTablePass, NoEntriesLeavesTheSeedAndNoRollbackText)
{
    msitest::Package pkg;
    webPackage(pkg);
    MSIHANDLE h = pkg.open();
    pkg.cost();
    // With the only feature absent no row is handed over: the installation text is just the seed
    // and the rollback property stays empty rather than holding a seed.
    ASSERT_EQ(MsiSetFeatureStateA(h, "FWeb", INSTALLSTATE_ABSENT), 0u);
    msitest::Library dll;
    EXPECT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);
    EXPECT_EQ(pkg.get(kAction), seed());
    EXPECT_EQ(pkg.get(std::string(kAction) + "_RB"), "");
}

TEST(FirewallTablePass, WithoutElevatedRightsNothingIsHandedOver)
{
    msitest::Package pkg;
    webPackage(pkg);
    MSIHANDLE h = pkg.open();
    pkg.cost();
    // Clearing Privileged makes the session count as not elevated; the condition check confirms
    // that before the call.
    pkg.set("Privileged", "");
    ASSERT_EQ(MsiEvaluateConditionA(h, "NOT Privileged"), MSICONDITION_TRUE);
    msitest::LogCapture capture;
    msitest::Library dll;
    EXPECT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);
    EXPECT_EQ(pkg.get(kAction), seed());
    EXPECT_EQ(pkg.get(std::string(kAction) + "_RB"), "");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "Norvella Setup Wizard:: Windows Firewall adjustment requires elevated rights.  You will "
                                   "need to add/remove firewall exceptions manually.\r\n"}));
}

TEST(FirewallTablePass, PackageWithoutTheTable)
{
    msitest::Package pkg;
    pkg.property("RegPathVersion", "3.1");
    MSIHANDLE h = pkg.open();
    msitest::Library dll;
    // Without the table the action still returns 0 and hands over the seed alone.
    EXPECT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);
    EXPECT_EQ(pkg.get(kAction), seed());
    EXPECT_EQ(pkg.get(std::string(kAction) + "_RB"), "");
}

// The installation text of a first installation, applied: ports and
// applications reach the firewall, a missing application folder does not.
TEST(FirewallApplyPass, TableOutputReachesTheFirewall)
{
    msitest::Package pkg;
    webPackage(pkg);
    // cmd.exe in the system folder exists, so it is added; R03's folder under TARGETDIR is never
    // created, so that entry is only logged.
    addRule(pkg, "R02", "CWeb", "", "App", "Shell|[SystemFolder]cmd.exe");
    addRule(pkg, "R03", "CWeb", "", "App", "Missing|[TARGETDIR]jovfw-missing\\server.exe");
    MSIHANDLE h = pkg.open();
    pkg.cost();
    msitest::Library dll;
    ASSERT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);
    std::string install = pkg.get(kAction);
    std::string rollback = pkg.get(std::string(kAction) + "_RB");
    std::string cmd = pkg.get("SystemFolder") + "cmd.exe";
    std::string missing = pkg.get("TARGETDIR") + "jovfw-missing\\server.exe";

    // state is shared by both passes below, so the rollback pass works on what the installation
    // pass left.
    FirewallState state;
    RecordingSession session(state);
    {
        msitest::LogCapture capture;
        DeferredContext d(h, install);
        EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);
        // Ports are keyed by port and protocol; an entry without a protocol is recorded under 6.
        EXPECT_EQ(state.ports.at({8080, 6}).name, "Web access");
        EXPECT_EQ(state.apps.at(cmd).name, "Shell");
        EXPECT_EQ(state.apps.size(), 1u);
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "Norvella Setup Wizard:  Adding port 8080 with name Web access to Windows Firewall.\r\n",
                      "Norvella Setup Wizard:  Adding application " + cmd + " with name Shell to Windows Firewall.\r\n",
                      "Norvella Setup Wizard:  application " + missing +
                          " does not exist so can't be added to Windows Firewall [Try to perform a repair].\r\n"}));
    }
    // The rollback text takes it all back.
    state.events.clear();
    // A fresh context on the same session applies the rollback text; the events were cleared, so
    // the front and back checks cover only this pass.
    DeferredContext d(h, rollback);
    EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);
    EXPECT_TRUE(state.ports.empty());
    EXPECT_TRUE(state.apps.empty());
    // begin and end enclose every applying pass that has entries.
    EXPECT_EQ(state.events.front(), "begin");
    EXPECT_EQ(state.events.back(), "end");
}

// A program path whose folder has no exact ANSI form: the ANSI formatting
// gives a look-alike folder ("C:\Uslugi") that anyone may make. The table
// pass leaves the row out; a deferred pass whose hand-over did not carry
// the path exactly adds and removes no program for it.
TEST(FirewallTablePass, AProgramPathWithoutAnExactAnsiFormIsLeftOut)
{
    msitest::Package pkg;
    webPackage(pkg);
    addRule(pkg, "R02", "CWeb", "", "App", "Server|[JOVFWDIR]server.exe");
    MSIHANDLE h = pkg.open();
    pkg.cost();
    // Set after costing through the wide API, so the folder holds ł, which has no exact ANSI form;
    // the row's formatted path then cannot be handed over exactly.
    ASSERT_EQ(MsiSetPropertyW(h, L"JOVFWDIR", L"C:\\Us\u0142ugi\\jovfw\\"), 0u);
    msitest::LogCapture capture;
    msitest::Library dll;
    EXPECT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);
    const std::string head = seed() + " \"WindowsVolume=" + pkg.get("WindowsVolume") + "\" ";
    // The port rule is still handed over with its rollback; only the program row is dropped.
    EXPECT_EQ(pkg.get(kAction), head + " \"ADDPORT_1=8080|Web access\"");
    EXPECT_EQ(pkg.get(std::string(kAction) + "_RB"), head + " \"DELPORT_1=8080\"");
    // The refusal line names the row's unformatted Params path and the ANSI text it would have
    // become.
    EXPECT_TRUE(capture.has(PathRefusalLine("[JOVFWDIR]server.exe", "C:\\Uslugi\\jovfw\\server.exe")))
        << capture.all();
}

TEST(FirewallApplyPass, AProgramThatDidNotComeOverExactlyIsLeftAlone)
{
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    const std::string cmd = pkg.get("SystemFolder") + "cmd.exe";
    FirewallState state;
    RecordingSession session(state);
    msitest::LogCapture capture;
    DeferredContext d(h, seed() + " \"ADD_1=Shell|" + cmd + "\"  \"DEL_2=" + cmd + "\"  \"ADDPORT_3=8080|Web\"");
    // As the context marks the pairs of a hand-over that it read in UTF-16.
    d.ctx.inexactPairs = {"ADD_1", "DEL_2"};
    // ADD_1 and DEL_2 are refused while ADDPORT_3, not in the set, is applied.
    EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);
    EXPECT_TRUE(state.apps.empty());
    EXPECT_EQ(state.ports.at({8080, 6}).name, "Web");
    // Each refused pair is logged with its name and its value as handed over: the whole
    // "Shell|path" for ADD_1, the path alone for DEL_2.
    for (const char* name : {"ADD_1", "DEL_2"}) {
        const std::string value = std::string(name) == "ADD_1" ? "Shell|" + cmd : cmd;
        EXPECT_TRUE(capture.has(PathRefusalLine(name, value))) << capture.all();
    }
    // No recorded event touched an application, not even a lookup.
    for (const std::string& event : state.events) EXPECT_EQ(event.find(" app "), std::string::npos) << event;
}

TEST(FirewallApplyPass, NoEntriesLeavesComAlone)
{
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    FirewallState state;
    RecordingSession session(state);
    // A text holding only the seed and WindowsVolume has no entries, so the apartment is never
    // entered and nothing is recorded.
    DeferredContext d(h, seed() + " \"WindowsVolume=C:\\\" ");
    EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);
    EXPECT_TRUE(state.events.empty());

    // Entries in the immediate pass: the apartment is entered and left, nothing applied.
    d.ctx.immediate = 1;
    d.ctx.scheduled = 0;
    d.ctx.pairs.Parse(" \"ADDPORT_1=80|Web\"");
    EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);
    EXPECT_EQ(state.events, (std::vector<std::string>{"begin", "end"}));
}

TEST(FirewallApplyPass, FirewallThatCannotBeOpened)
{
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    FirewallState state;
    // The result the session reports when the profile is opened; a failure code here makes opening
    // fail.
    state.openResult = static_cast<HRESULT>(0x800706D9);
    RecordingSession session(state);
    msitest::LogCapture capture;
    DeferredContext d(h, seed() + " \"ADDPORT_1=80|Web\"");
    EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);
    // Opening is tried once; with no profile open no release is recorded and the entry is not
    // applied, yet the call returns 0.
    EXPECT_EQ(state.events, (std::vector<std::string>{"begin", "open profile", "end"}));
    // The failure code is logged in lower-case hex without a prefix.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "Norvella Setup Wizard:  Firewall could not be configured on this machine 800706d9\r\n"}));
}

// One parameterised case: the entries, the log lines they must give in order, and the events
// recorded between opening and releasing the profile.
struct EntryCase {
    const char* name;
    const char* cad;                      // entries after the seed
    std::vector<std::string> lines;       // log lines; "@ok" stands for the last-error text of S_OK
    std::vector<std::string> fwEvents;    // stand-in events between "open profile" and "release profile"
};

// Lets gtest print a case by its name alone in failure messages.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// Replaces the first "@ok" and the first "@oom" in a line with the formatted text of S_OK and
// E_OUTOFMEMORY, so expected lines match whatever text the platform gives for them.
std::string expand(std::string line)
{
    static const std::string ok = "@ok", oom = "@oom";
    for (auto [mark, hr] : {std::pair{ok, S_OK}, std::pair{oom, E_OUTOFMEMORY}}) {
        std::size_t at = line.find(mark);
        if (at != std::string::npos)
            line.replace(at, mark.size(), lastErrorText(hr));
    }
    return line;
}

class FirewallEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(FirewallEntries, AppliedAsWritten)
{
    const EntryCase& c = GetParam();
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    FirewallState state;
    // Port 8443 over protocol 6 and cmd.exe are listed before each case, so cases can show what
    // happens to entries already present; the second field of each is left as set here.
    state.ports[{8443, 6}] = {"Open already", true};
    state.apps["C:\\windows\\system32\\cmd.exe"] = {"Listed already", true};
    RecordingSession session(state);
    msitest::LogCapture capture;
    DeferredContext d(h, seed() + c.cad);
    EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);

    std::vector<std::string> expected;
    for (const std::string& line : c.lines)
        expected.push_back(expand(line));
    EXPECT_EQ(capture.lines(), expected);
    // Every case opens and releases the profile once, its own events in between, and begin and end
    // enclose them.
    std::vector<std::string> events{"begin", "open profile"};
    events.insert(events.end(), c.fwEvents.begin(), c.fwEvents.end());
    events.push_back("release profile");
    events.push_back("end");
    EXPECT_EQ(state.events, events);
}

// Lines of the applying pass start with this, two spaces after the colon; the table pass's lines
// use "::" instead.
const char* const P = "Norvella Setup Wizard:  ";

// Case names become test names, so each must be a valid identifier. 4294967302 is 2^32 + 6 and is
// refused, not read as port 6; a missing protocol is looked up as /6, an empty one as /0; an
// application already listed is not added again and its failure line carries the S_OK text; with a
// WindowsVolume pair a bad path is rebuilt on C:\, without one the entry is dropped; removals run
// in text order, whatever their numbers or letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirewallEntries,
    ::testing::Values(
        EntryCase{"PortAlreadyOpen", " \"ADDPORT_1=8443|Web\"",
                  {std::string(P) + "Adding port 8443 with name Web to Windows Firewall.\r\n",
                   std::string(P) + "Port 8443 is open in Windows Firewall already.\r\n"},
                  {"is port 8443/6"}},
        // Only 1 to 65535 name a port: anything else is refused before the firewall is asked.
        EntryCase{"PortsOutsideTheRange",
                  " \"ADDPORT_1=0|Zero\" \"ADDPORT_2=65536|Big\" \"ADDPORT_3=4294967302|Beyond 32 bits\""
                  " \"ADDPORT_4=-1|Negative\" \"ADDPORT_5=|Empty\" \"ADDPORT_6=80x|Letters\""
                  " \"DELPORT_7=70000\" \"DELPORT_8=0|17\" \"ADDPORT_9=65535|Top\" \"DELPORT_10=1\"",
                  {std::string(P) + "ERROR port '0' is not a number from 1 to 65535; not added to Windows Firewall.\r\n",
                   std::string(P) + "ERROR port '65536' is not a number from 1 to 65535; not added to Windows Firewall.\r\n",
                   std::string(P) +
                       "ERROR port '4294967302' is not a number from 1 to 65535; not added to Windows Firewall.\r\n",
                   std::string(P) + "ERROR port '-1' is not a number from 1 to 65535; not added to Windows Firewall.\r\n",
                   std::string(P) + "ERROR port '' is not a number from 1 to 65535; not added to Windows Firewall.\r\n",
                   std::string(P) + "ERROR port '80x' is not a number from 1 to 65535; not added to Windows Firewall.\r\n",
                   std::string(P) +
                       "ERROR port '70000' is not a number from 1 to 65535; not removed from Windows Firewall.\r\n",
                   std::string(P) + "ERROR port '0' is not a number from 1 to 65535; not removed from Windows Firewall.\r\n",
                   std::string(P) + "Adding port 65535 with name Top to Windows Firewall.\r\n",
                   std::string(P) + "Removing port 1 from Windows Firewall.\r\n"},
                  {"is port 65535/6", "add port 65535/6 Top", "is port 1/6"}},
        EntryCase{"PortNotOpenIsRemovedQuietly", " \"DELPORT_1=9000\"",
                  {std::string(P) + "Removing port 9000 from Windows Firewall.\r\n"},
                  {"is port 9000/6"}},
        EntryCase{"ProtocolEmptyAndMissing", " \"ADDPORT_1=80|Zero|\" \"ADDPORT_2=81|Tcp\" \"DELPORT_3=82|\"",
                  {std::string(P) + "Adding port 80 with name Zero to Windows Firewall.\r\n",
                   std::string(P) + "Adding port 81 with name Tcp to Windows Firewall.\r\n",
                   std::string(P) + "Removing port 82 from Windows Firewall.\r\n"},
                  {"is port 80/0", "add port 80/0 Zero", "is port 81/6", "add port 81/6 Tcp", "is port 82/0"}},
        EntryCase{"EmptyNames", " \"ADDPORT_1=83|\" \"ADD_2=|C:\\windows\\system32\\notepad.exe\"",
                  {std::string(P) + "Adding port 83 with name  to Windows Firewall.\r\n", "Failed to add port: @oom\r\n",
                   std::string(P) + "Adding application C:\\windows\\system32\\notepad.exe with name  to Windows Firewall.\r\n",
                   "Failed to add application: @oom\r\n"},
                  {"is port 83/6", "is app C:\\windows\\system32\\notepad.exe"}},
        EntryCase{"ApplicationListedAlready", " \"ADD_1=Shell|C:\\windows\\system32\\cmd.exe\"",
                  {std::string(P) + "Adding application C:\\windows\\system32\\cmd.exe with name Shell to Windows Firewall.\r\n",
                   "Failed to add application: @ok\r\n"},
                  {"is app C:\\windows\\system32\\cmd.exe"}},
        EntryCase{"ParseErrors", " \"ADDPORT_1=80\" \"DELPORT_2=\" \"ADD_3=lonely\" \"DEL_4=\"",
                  {std::string(P) + "ERROR parsing action parameter for addport firewall port.  80\r\n",
                   std::string(P) + "ERROR parsing action parameter for delport firewall port.  \r\n",
                   std::string(P) + "ERROR parsing action parameter for add firewall app.  lonely\r\n",
                   std::string(P) + "ERROR parsing action parameter for del firewall app.  \r\n"},
                  {}},
        EntryCase{"PathRebuiltOnTheWindowsVolume",
                  " \"WindowsVolume=C:\\\" \"ADD_1=Shell|WXYZ\\windows\\system32\\notepad.exe\"",
                  {"ERROR:  Application path 'WXYZ\\windows\\system32\\notepad.exe' appears to be invalid.\r\n",
                   std::string(P) + "Adding application WXYZ\\windows\\system32\\notepad.exe with name Shell to Windows Firewall.\r\n"},
                  {"is app C:\\windows\\system32\\notepad.exe", "add app C:\\windows\\system32\\notepad.exe Shell"}},
        EntryCase{"PathNotRebuiltWithoutAVolume", " \"ADD_1=Shell|WXYZ\\windows\\system32\\notepad.exe\"",
                  {"ERROR:  Application path 'WXYZ\\windows\\system32\\notepad.exe' appears to be invalid.\r\n"},
                  {}},
        EntryCase{"RemovalsInTextOrder", " \"DEL_2=C:\\windows\\system32\\cmd.exe\" \"DELPORT_2=8443\" \"del_1=C:\\other.exe\"",
                  {std::string(P) + "Removing application C:\\windows\\system32\\cmd.exe from Windows Firewall.\r\n",
                   std::string(P) + "Removing port 8443 from Windows Firewall.\r\n",
                   std::string(P) + "Removing application C:\\other.exe from Windows Firewall.\r\n"},
                  {"remove app C:\\windows\\system32\\cmd.exe", "is port 8443/6", "remove port 8443/6",
                   "remove app C:\\other.exe"}}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// A fault while applying: the rest is not applied, and every firewall
// object is released before the apartment ends.
TEST(FirewallApplyPass, ExceptionReleasesBeforeTheApartmentEnds)
{
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    FirewallState state;
    // The first AddPort call throws; the events show port 81 is never looked up and the profile is
    // still released before end.
    state.throwAt = "AddPort";
    RecordingSession session(state);
    msitest::LogCapture capture;
    DeferredContext d(h, seed() + " \"ADDPORT_1=80|Web\" \"ADDPORT_2=81|Other\"");
    // The call returns 0 even after the exception.
    EXPECT_EQ(ApplyFirewallActions(d.ctx, session), 0u);
    EXPECT_EQ(state.events, (std::vector<std::string>{"begin", "open profile", "is port 80/6", "add port 80/6 Web",
                                                      "release profile", "end"}));
    EXPECT_TRUE(capture.has(
        "Norvella Setup Wizard:  Could not register all applications in Windows Firewall due to exception.\r\n"))
        << capture.all();
}

} // namespace
