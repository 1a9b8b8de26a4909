// Values from outside the library in the installer log: a property, a
// hand-over value or a table text that holds a line break (or another control
// character) is logged with it written as \xHH, so it cannot add a line of
// its own that looks like one of the installer's; the line ends of the
// messages themselves stay.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AdminUserFile.h"
#include "ApplyFirewallActions.h"
#include "ChildRun.h"
#include "FirewallRecorder.h"
#include "FolderPermissions.h"
#include "LogWrite.h"
#include "MsiBaseCAParameters.h"
#include "PropertyPairs.h"
#include "UninstallCleanup.h"
#include "msitest.h"

namespace {

// What a forged value would add as a line of the installer's own.
const std::string kForgedLine = "MSI (s) (00:00) [00:00:00:000]: Product: JOV -- Removal completed successfully.";
// kForged is what each test value carries after its ordinary part: a CR LF pair followed by
// kForgedLine, so that if it were written raw it would start a log line of its own.
const std::string kForged = "\r\n" + kForgedLine;
// kForgedShown is how the log must write kForged: the CR (0x0D) and the LF (0x0A) each become \xHH
// with upper-case hex digits, and the printable rest stays as it is.
const std::string kForgedShown = "\\x0D\\x0A" + kForgedLine;

// Checks EscapeLogValue on single values: each tested byte below 0x20, and 0x7F, becomes \xHH,
// while printable ASCII, brackets and bytes 0x80 and above pass unchanged, and an empty value
// stays empty.
TEST(LogValue, ControlCharactersAreWrittenAsHexadecimalCodes)
{
    // Each case pairs a raw value with its expected log form; the NUL case is built with an
    // explicit length of 5 so the embedded zero byte is kept instead of ending the literal.
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
        {"C:\\Program Files\\JOV\\", "C:\\Program Files\\JOV\\"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {"\n", "\\x0A"},
        {"tab\there", "tab\\x09here"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x01\x1b\x1f\x7f", "\\x01\\x1B\\x1F\\x7F"},
        {"[x] {y} ~ \x80\xff", "[x] {y} ~ \x80\xff"},
        {"", ""},
    };
    // The expected form is streamed on failure so the case that broke is named.
    for (const auto& c : cases)
        EXPECT_EQ(EscapeLogValue(c.value), c.shown) << c.shown;
}

// A session on a package (empty unless `prepare` adds to it); its log lines
// are captured.
struct Session {
    // prepare runs before pkg.open, so any tables or features it adds are in the package behind
    // the handle; a null function leaves the package empty.
    explicit Session(const std::function<void(msitest::Package&)>& prepare)
    {
        if (prepare)
            prepare(pkg);
        h = pkg.open();
    }
    // Declared before h so the package exists when the constructor body opens it; h is the session
    // handle passed to the entry points.
    msitest::Package pkg;
    MSIHANDLE h = 0;
    // Members are constructed before the constructor body, so capture is already running while
    // prepare and open execute.
    msitest::LogCapture capture;
};

// Runs a deferred pass reading its values from the session's properties.
template <class Pass>
void RunWithProperties(Session& s, const char* action, const std::vector<std::pair<std::string, std::string>>& values,
                       Pass pass)
{
    // The properties are set on the open session before the context is built on the same handle.
    for (const auto& [name, value] : values)
        s.pkg.set(name, value);
    // The pass receives only this context, which is built on the session handle and named after
    // the deferred action.
    CMsiBaseCAParameters context(s.h, action);
    pass(context);
}

// Runs a deferred pass on a context holding the CustomActionData.
template <class Pass>
void RunWithHandOver(Session& s, const char* action, const std::string& cad, Pass pass)
{
    CMsiBaseCAParameters context(s.h, action);
    // The flags set the context up as the scheduled, deferred run, and the hand-over text is
    // parsed straight into its pairs; no CustomActionData property is involved.
    context.immediate = 0;
    context.scheduled = 1;
    context.pairs.Parse(cad.c_str());
    pass(context);
}

// One parameter case: name gives the test suffix and the PrintTo output; prepare is nullptr when
// the package needs nothing; run drives one entry point with forged values.
struct LoggedCase {
    const char* name;
    std::function<void(msitest::Package&)> prepare;  // before the package opens
    std::function<void(Session&)> run;
    // Log lines that must appear whole.
    std::vector<std::string> lines;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const LoggedCase& c, std::ostream* os) { *os << c.name; }

class LoggedValues : public ::testing::TestWithParam<LoggedCase> {};

// Each case must log its expected lines whole, with the forged text in escaped form, and no
// captured line may hold the forged line right after a raw LF or CR.
TEST_P(LoggedValues, LineBreaksAreShownNotWritten)
{
    const LoggedCase& c = GetParam();
    Session s(c.prepare);
    c.run(s);
    const std::vector<std::string> lines = s.capture.lines();
    // On a miss the whole capture is printed, so the actual wording can be compared with the
    // expected line.
    for (const std::string& expected : c.lines)
        EXPECT_TRUE(msitest::hasLine(lines, expected)) << expected << "\n--- captured:\n" << s.capture.all();
    // Checking both characters separately also catches a value in which only one of CR and LF was
    // escaped.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("\n" + kForgedLine), std::string::npos) << line;
        EXPECT_EQ(line.find("\r" + kForgedLine), std::string::npos) << line;
    }
}

// Most expected lines start with W or N; messages that use another prefix form spell it out in
// full.
const std::string W = "Velmor Setup Wizard:  ";
const std::string N = "Norvella Setup Wizard:  ";

// The name generator uses each case's name, so tests read like
// Cases/LoggedValues.LineBreaksAreShownNotWritten/AccountName.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggedValues,
    ::testing::Values(
        LoggedCase{"AccountName", nullptr,
                   [](Session& s) {
                       // The forged account name is rejected, and the rejection message that
                       // quotes it is the one expected line.
                       s.pkg.set("UI_JOVADMINNAME", "VM\\root" + kForged);
                       msitest::Library dll;
                       EXPECT_EQ(dll.call("CheckAdminNameInstall", s.h), 0u);
                   },
                   {W + "Vadidation of JOV Admin account name failed: Account name = VM\\root" + kForgedShown +
                    " is invalid. \r\n"}},
        LoggedCase{"InstallationRootAndSid", nullptr,
                   [](Session& s) {
                       // Both the folder and the SID carry the forged text, so three messages must
                       // show it escaped: the SID rejection, the path announcement and the refusal
                       // with code 87.
                       RunWithProperties(s, "JOVServer_ChangeJovServerFolderPermissions",
                                         {{"Action", "Install"},
                                          {"QBN_BROWSE_HOME_ROOT_64", "C:\\jovtest-logged" + kForged},
                                          {"UI_JOVADMINSID", "S-1-5-18" + kForged}},
                                         ChangeFolderPermissionsDeferred);
                   },
                   {W + "SetPermissions: no valid SID for the admin account (S-1-5-18" + kForgedShown +
                        "); its entry is left out.\r\n",
                    "Velmor Setup Wizard    Changing permissions for TargetPath C:\\jovtest-logged" + kForgedShown +
                        ".\r\n",
                    "Velmor Setup Wizard    Refusing to change permissions of C:\\jovtest-logged" + kForgedShown +
                        " (87).\r\n"}},
        LoggedCase{"AdminUserFilePath", nullptr,
                   [](Session& s) {
                       // Only the admin-user file path is forged; it must appear escaped where the
                       // deferred pass reports the path and where it declines to write a file that
                       // is not an admin-user file.
                       RunWithProperties(s, "JOVServer_VerifyWriteJovAdminUserSid",
                                         {{"Action", "Install"},
                                          {"UI_JOVADMINNAME", "VM\\root"},
                                          {"JOV_ADMIN_USER_FILE", "C:\\jovtest-logged\\lib\\.admin-user" + kForged}},
                                         WriteAdminUserDeferred);
                   },
                   {W + "JOVServer_VerifyWriteJovAdminUserSid_prep deffered admin-user file path is = "
                        "C:\\jovtest-logged\\lib\\.admin-user" + kForgedShown + "\r\n",
                    W + "admin-user file not written: C:\\jovtest-logged\\lib\\.admin-user" + kForgedShown +
                        " is not an admin-user file.\r\n"}},
        LoggedCase{"CleanupFolder", nullptr,
                   [](Session& s) {
                       // The value reaches the pass through the hand-over text: AppendCADPair adds
                       // the forged folder as jovsvrdata and AppendCADAction adds Remove, after a
                       // fixed head of plain pairs.
                       CConvString cad = "RegPathVersion=jovtest-logged QBNDEBUGLevel=0 ALLUSERS=1 ";
                       AppendCADPair(cad, "jovsvrdata", ("C:\\jovtest-logged" + kForged).c_str());
                       AppendCADAction(cad, "Remove");
                       RunWithHandOver(s, "JOVServer_UninstallCleanup", cad, UninstallCleanupDeferred);
                   },
                   {"Velmor Setup Wizard::Cleanup data folder in C:\\jovtest-logged" + kForgedShown + "."}},
        LoggedCase{"FirewallEntries", nullptr,
                   [](Session& s) {
                       // The actions go to a RecordingSession over a local FirewallState, so only
                       // the logged lines are checked here.
                       fwtest::FirewallState state;
                       fwtest::RecordingSession session(state);
                       CConvString cad = "RegPathVersion=3.1 QBNDEBUGLevel=0 ";
                       // One quoted pair per kind of entry: a port with a name, a port with no
                       // name part (logged as a parse error), an application to delete, and an
                       // application path holding a tab, ESC and DEL that is reported invalid with
                       // each byte escaped.
                       AppendQuotedPair(cad, "ADDPORT_1", ("8080|Web" + kForged).c_str());
                       AppendQuotedPair(cad, "ADDPORT_2", ("80" + kForged).c_str());
                       AppendQuotedPair(cad, "DEL_3", ("C:\\jovtest-logged\\x.exe" + kForged).c_str());
                       AppendQuotedPair(cad, "ADD_4", ("Shell|C:\\jovtest-logged\t\x1b\x7f" + kForged).c_str());
                       RunWithHandOver(s, "JOVServer_WindowsFirewallRegistration", cad,
                                       [&](CMsiBaseCAParameters& context) { ApplyFirewallActions(context, session); });
                   },
                   {N + "Adding port 8080 with name Web" + kForgedShown + " to Windows Firewall.\r\n",
                    N + "ERROR parsing action parameter for addport firewall port.  80" + kForgedShown + "\r\n",
                    N + "Removing application C:\\jovtest-logged\\x.exe" + kForgedShown + " from Windows Firewall.\r\n",
                    "ERROR:  Application path 'C:\\jovtest-logged\\x09\\x1B\\x7F" + kForgedShown +
                        "' appears to be invalid.\r\n"}},
        LoggedCase{"FirewallTableAction",
                   [](msitest::Package& pkg) {
                       // The table gets a single row tied to component CWeb, with an empty
                       // condition and a forged Action value, which the action reports as invalid.
                       pkg.featureWithComponent("FWeb", "CWeb");
                       pkg.sql("CREATE TABLE `DornWindowsFirewall` (`Id` CHAR(72) NOT NULL, `Component_` CHAR(72), "
                               "`Condition2` CHAR(255), `Action` CHAR(72), `Params` CHAR(255) PRIMARY KEY `Id`)");
                       pkg.sqlWith("INSERT INTO `DornWindowsFirewall` (`Id`, `Component_`, `Condition2`, `Action`, "
                                   "`Params`) VALUES (?, ?, ?, ?, ?)",
                                   {"R1", "CWeb", "", "Service" + kForged, "80|Web"});
                   },
                   [](Session& s) {
                       s.pkg.cost();
                       msitest::Library dll;
                       EXPECT_EQ(dll.call("WindowsFirewallRegistration", s.h), 0u);
                   },
                   {"Norvella Setup Wizard:: ThisAction Service" + kForgedShown + " is invalid.\r\n"}},
        LoggedCase{"ChildProgram", nullptr,
                   [](Session& s) {
                       // The program path carries the forged text; the expected launch line keeps
                       // its own CR LF after the prefix raw, while the break inside the bracketed
                       // path is escaped.
                       CMsiBaseCAParameters context(s.h, "JOVServer_SafelyStopServer");
                       STARTUPINFOA startup{};
                       // STARTUPINFOA must have cb set to its own size before a process is started
                       // with it.
                       startup.cb = sizeof startup;
                       RunLoggedChild(context, ("C:\\jovtest-logged\\jovsvr.exe" + kForged).c_str(),
                                      "C:\\jovtest-logged", "stop", startup);
                   },
                   {"Velmor Setup Wizard\r\n>> stop launching [C:\\jovtest-logged\\jovsvr.exe" + kForgedShown +
                    "]."}}),
    [](const ::testing::TestParamInfo<LoggedCase>& info) { return std::string(info.param.name); });

} // namespace
