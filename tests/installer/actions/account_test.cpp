// The account check exports, called through the loaded DLL on a package
// session: properties written, log lines and the CustomActionData text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvString.h"
#include "PropertyPairs.h"

#include "AccountCheck.h"
#include "msitest.h"

namespace {

using msitest::computerName;
using msitest::userName;

void addMessages(msitest::Package& pkg)
{
    pkg.error(26253, "Account [2] is not a valid name.");
    pkg.error(26254, "No SID for [2].");
}

TEST(CheckAdminName, InstallFindsTheSidOfTheLocalUser)
{
    msitest::Package pkg;
    addMessages(pkg);
    pkg.property("RegPathVersion", "3.1");
    std::string name = msitest::localAccount();
    pkg.property("UI_JOVADMINNAME", name);
    MSIHANDLE h = pkg.open();
    msitest::LogCapture capture;
    msitest::Library dll;

    EXPECT_EQ(dll.call("CheckAdminNameInstall", h), 0u);
    // On success the valid-name property holds the name exactly as typed.
    EXPECT_EQ(pkg.get("JOV_ADMINNAMEVALID"), name);
    std::string sid = pkg.get("UI_JOVADMINSID");
    EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << sid;
    EXPECT_EQ(pkg.get("JOVServer_CheckAdminName_Install"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"UI_JOVADMINNAME=" + name + "\"  Action=Install ");
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:  Vadidation of JOV Admin account name success: Account name = " +
                            name + " is valid. \r\n"))
        << capture.all();
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:  Found Sid: " + sid + " for " + name + " account.\r\n"))
        << capture.all();
    EXPECT_EQ(pkg.get("WARNINGMSG"), "");
}

TEST(CheckAdminName, NameRules)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // The length limits traced at both ends: a user part of 20 characters passes and 21 fails; a
    // domain of 254 passes and 255 fails.
    const std::string u20(20, 'u'), d254(254, 'D');
    // A domain of "." or with a dot fails, as does a name with no backslash, two backslashes or an
    // empty side. Spaces inside a user part pass, but one of only dots and spaces fails. Byte 0xE9
    // passes in the user part; 0xC9 fails in the domain.
    std::vector<Case> cases = {
        {"VM\\" + u20, true},
        {"VM\\" + u20 + "u", false},
        {d254 + "\\root", true},
        {d254 + "D\\root", false},
        {"vm-01_x\\root", true},
        {".\\root", false},
        {"corp.example\\root", false},
        {"root", false},
        {"a\\b\\c", false},
        {"\\root", false},
        {"VM\\", false},
        {"", false},
        {"VM\\first last", true},
        {"VM\\...", false},
        {"VM\\. .", false},
        {"VM\\.a", true},
        {"VM\\ ", false},
        {"V M\\root", false},
        {"VM\\r\xe9my", true},
        {"V\xc9\\root", false},
    };
    // Each of these characters is refused inside the user part.
    for (char c : std::string("\"/[]:;|=,+*?<>"))
        cases.push_back({std::string("VM\\ro") + c + "ot", false});
    // Each of these is refused inside the domain; the list ends with a space, so a space there is
    // refused too.
    for (char c : std::string("!@#$%^&()'{}~` "))
        cases.push_back({std::string("VM") + c + "\\root", false});
    // A control character is in no name: a line break must not carry a
    // second line into the admin-user file.
    cases.push_back({"VM\\root\r\nS-1-5-18", false});
    // Every control byte from 1 to 31 is tried in three places: inside the user part, inside the
    // domain and at the very end.
    for (int c = 1; c < 0x20; ++c) {
        cases.push_back({std::string("VM\\ro") + static_cast<char>(c) + "ot", false});
        cases.push_back({std::string("V") + static_cast<char>(c) + "M\\root", false});
        cases.push_back({std::string("VM\\root") + static_cast<char>(c), false});
    }
    for (const Case& c : cases)
        EXPECT_EQ(IsValidAdminAccountName(c.name), c.valid) << "[" << c.name << "]";
}

// Each call of an export on its own session; the properties it may write
// start as "untouched".
struct AccountRun {
    // Each field is the value read back after the call; "untouched" means the export did not write
    // that property.
    std::string valid, sid, warning, cad;
    std::vector<std::string> lines;
};

// A fresh package per call keeps properties from carrying over between runs. For uninstall,
// Installed and REMOVE=ALL are set after opening, the state of a full removal.
AccountRun runCheck(const char* entry, const std::string& name, bool uninstall = false)
{
    msitest::Package pkg;
    addMessages(pkg);
    pkg.property("RegPathVersion", "3.1");
    pkg.property("UI_JOVADMINNAME", name);
    // Presetting these shows which of them the export writes and which it leaves.
    for (const char* p : {"JOV_ADMINNAMEVALID", "UI_JOVADMINSID", "WARNINGMSG"})
        pkg.property(p, "untouched");
    MSIHANDLE h = pkg.open();
    if (uninstall) {
        pkg.set("Installed", "00:00:00");
        pkg.set("REMOVE", "ALL");
    }
    msitest::LogCapture capture;
    msitest::Library dll;
    EXPECT_EQ(dll.call(entry, h), 0u);
    // The UI export writes its CustomActionData under the _UI name; any other entry writes it
    // under _Install.
    std::string action = std::string(entry) == "CheckAdminNameUI" ? "JOVServer_CheckAdminName_UI"
                                                                 : "JOVServer_CheckAdminName_Install";
    return AccountRun{pkg.get("JOV_ADMINNAMEVALID"), pkg.get("UI_JOVADMINSID"), pkg.get("WARNINGMSG"),
                      pkg.get(action), capture.lines()};
}

// The expected log lines keep the exact wording and spelling of the messages the exports write.
const char kValidLine[] = "Velmor Setup Wizard:  Vadidation of JOV Admin account name success: Account name = %s is valid. \r\n";
const char kInvalidLine[] = "Velmor Setup Wizard:  Vadidation of JOV Admin account name failed: Account name = %s is invalid. \r\n";

std::string with(const char* format, const std::string& name)
{
    std::string s = format;
    // Only the first "%s" is replaced; a format without one makes find return npos and replace
    // throw std::out_of_range.
    s.replace(s.find("%s"), 2, name);
    return s;
}

TEST(CheckAdminName, UiFindsTheSidAndLeavesTheWarning)
{
    std::string name = msitest::localAccount();
    AccountRun r = runCheck("CheckAdminNameUI", name);
    EXPECT_EQ(r.valid, name);
    EXPECT_EQ(r.sid.rfind("S-1-5-21-", 0), 0u) << r.sid;
    // On success the UI export leaves WARNINGMSG alone.
    EXPECT_EQ(r.warning, "untouched");
    EXPECT_EQ(r.lines, (std::vector<std::string>{with(kValidLine, name),
                                                 "Velmor Setup Wizard:  Found Sid: " + r.sid + " for " + name +
                                                     " account.\r\n"}));
    // The domain compares without regard to case.
    std::string lower = name;
    // Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative
    // values.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lowercased name has to resolve to the same SID as the name as typed.
    EXPECT_EQ(runCheck("CheckAdminNameInstall", lower).sid, r.sid);
}

TEST(CheckAdminName, InvalidNames)
{
    // The comma, one of the refused characters, makes the name invalid.
    const std::string name = computerName() + "\\ro,ot";
    AccountRun install = runCheck("CheckAdminNameInstall", name);
    // An invalid name sets the valid-name property to empty and leaves the SID property unwritten.
    EXPECT_EQ(install.valid, "");
    EXPECT_EQ(install.sid, "untouched");
    EXPECT_EQ(install.warning, "untouched");
    EXPECT_EQ(install.lines, std::vector<std::string>{with(kInvalidLine, name)});

    AccountRun ui = runCheck("CheckAdminNameUI", name);
    EXPECT_EQ(ui.valid, "");
    EXPECT_EQ(ui.sid, "untouched");
    // Only the UI export writes a warning, built from message 26253 with the name in [2].
    EXPECT_EQ(ui.warning, "Account " + name + " is not a valid name.");

    // Brackets typed in the name are shown, not resolved.
    AccountRun brackets = runCheck("CheckAdminNameUI", "VM\\[ProductName]");
    // "[ProductName]" stays literal in both the warning and the log line; it is not replaced by a
    // property's value.
    EXPECT_EQ(brackets.warning, "Account VM\\[ProductName] is not a valid name.");
    EXPECT_EQ(brackets.lines, std::vector<std::string>{with(kInvalidLine, "VM\\[ProductName]")});
}

// A name longer than the rules allow (254 + 1 + 20 characters) is refused
// before any message is made of it: the log line and the warning show its
// first 275 characters and "...". A long name of brackets kept the
// installer busy for minutes formatting them.
TEST(CheckAdminName, OverlongNamesAreShownCut)
{
    // 275 characters, the longest name the rules accept.
    const std::string longest = std::string(254, 'D') + "\\" + std::string(20, 'u');
    struct Case {
        std::string what, name, shown;
    };
    // "at the limit" is invalid, since it has no backslash, yet at 275 characters it is shown
    // whole with no "...".
    const Case cases[] = {
        {"one too many", longest + "u", longest + "..."},
        {"brackets", std::string(300, '['), std::string(275, '[') + "..."},
        {"256 KB of brackets", std::string(256 * 1024, ']'), std::string(275, ']') + "..."},
        {"at the limit", std::string(275, '['), std::string(275, '[')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AccountRun ui = runCheck("CheckAdminNameUI", c.name);
        EXPECT_EQ(ui.valid, "");
        EXPECT_EQ(ui.sid, "untouched");
        EXPECT_EQ(ui.warning, "Account " + c.shown + " is not a valid name.");
        EXPECT_EQ(ui.lines, std::vector<std::string>{with(kInvalidLine, c.shown)});
        AccountRun install = runCheck("CheckAdminNameInstall", c.name);
        EXPECT_EQ(install.valid, "");
        EXPECT_EQ(install.lines, std::vector<std::string>{with(kInvalidLine, c.shown)});
    }
}

// Under code page 932 (installer_dbcs): a control character after a lead
// byte is no trail byte and still refuses the name, and an overlong name is
// cut between characters, never inside one.
TEST(DoubleByteCodePage, AccountNamesUnderCodePage932)
{
    // Runs only when the variable is set, and then requires the ANSI code page to be 932.
    if (!std::getenv("JOVTEST_CODEPAGE_932"))
        GTEST_SKIP() << "runs as installer_dbcs, under code page 932";
    ASSERT_EQ(GetACP(), 932u);
    // The trail byte 0x5C is the backslash byte, so the check must read it as part of the
    // character, not as a second separator.
    const std::string hyo = "\x95\x5c";  // U+8868, its trail byte a backslash
    EXPECT_TRUE(IsValidAdminAccountName("VM\\r" + hyo));
    for (const char* tail : {"\r", "\n", "\t", "\x1f"}) {
        // 0x95 is a lead byte; a control byte after it forms no pair, and the control byte still
        // refuses the name.
        EXPECT_FALSE(IsValidAdminAccountName("VM\\r\x95" + std::string(tail))) << int(tail[0]);
        EXPECT_FALSE(IsValidAdminAccountName("VM\\r\x95" + std::string(tail) + "S-1-5-18")) << int(tail[0]);
    }
    std::string name;
    // 300 double-byte characters, 600 bytes.
    for (int i = 0; i < 300; ++i)
        name += hyo;
    AccountRun ui = runCheck("CheckAdminNameUI", "a" + name);
    // The cut counts characters, not bytes: "a" and 274 double-byte characters make 275
    // characters, 549 bytes.
    const std::string shown = "a" + name.substr(0, 274 * 2) + "...";
    EXPECT_EQ(ui.lines, std::vector<std::string>{with(kInvalidLine, shown)});
    EXPECT_EQ(ui.warning, "Account " + shown + " is not a valid name.");
}

TEST(CheckAdminName, NoSidFound)
{
    struct Case {
        std::string name, why;
    };
    // An unknown user, a user of this computer named under another domain, and a group account.
    const Case cases[] = {
        {computerName() + "\\nosuchuser", "unknown user"},
        // The system resolves the user part alone and names its own
        // domain: a namesake on this computer is not the account typed.
        {"OTHERDOM\\" + userName(), "another domain"},
        {"BUILTIN\\Administrators", "a group"},
    };
    for (const Case& c : cases) {
        AccountRun install = runCheck("CheckAdminNameInstall", c.name);
        // A name that passes the rules but has no SID is still written as valid, and the SID
        // property is set to empty.
        EXPECT_EQ(install.valid, c.name) << c.why;
        EXPECT_EQ(install.sid, "") << c.why;
        EXPECT_EQ(install.warning, "untouched") << c.why;
        EXPECT_EQ(install.lines,
                  (std::vector<std::string>{with(kValidLine, c.name), "Velmor Setup Wizard:  Error: Can't get SID for " +
                                                                          c.name + " account.\r\n"}))
            << c.why;

        AccountRun ui = runCheck("CheckAdminNameUI", c.name);
        EXPECT_EQ(ui.valid, c.name) << c.why;
        EXPECT_EQ(ui.sid, "") << c.why;
        // The UI export turns the failed lookup into message 26254 with the name in [2].
        EXPECT_EQ(ui.warning, "No SID for " + c.name + ".") << c.why;
        // The UI export's last log line asks the user to check the account.
        EXPECT_EQ(ui.lines.back(), "Velmor Setup Wizard Cannot locate the UserSID for '" + c.name +
                                       "'. Please make sure user account is valid for this machine.\r\n")
            << c.why;
    }
}

TEST(CheckAdminName, CustomActionDataAndUninstallation)
{
    // A typed quote is doubled: the value cannot end its pair early.
    const std::string name = "VM\\x\" \"ADMINFILE=C:\\evil";
    AccountRun typed = runCheck("CheckAdminNameInstall", name);
    EXPECT_EQ(typed.cad, "RegPathVersion=3.1 QBNDEBUGLevel=0  \"UI_JOVADMINNAME=VM\\x\"\" \"\"ADMINFILE=C:\\evil\"  "
                         "Action=Install ");
    CPropertyPairs back;
    back.Parse(typed.cad.c_str());
    CConvString value;
    back.GetValue("UI_JOVADMINNAME", value);
    EXPECT_EQ(value, name);
    EXPECT_FALSE(back.HasValue("ADMINFILE"));

    // A full uninstallation writes only the CustomActionData property.
    for (const char* entry : {"CheckAdminNameInstall", "CheckAdminNameUI"}) {
        // The name is invalid, but during a full removal no check runs, no line is logged, and the
        // text carries Action=Remove.
        AccountRun r = runCheck(entry, "VM\\bad,name", true);
        EXPECT_EQ(r.valid, "untouched") << entry;
        EXPECT_EQ(r.sid, "untouched") << entry;
        EXPECT_EQ(r.warning, "untouched") << entry;
        EXPECT_TRUE(r.lines.empty()) << entry;
        EXPECT_EQ(r.cad, "RegPathVersion=3.1 QBNDEBUGLevel=0  \"UI_JOVADMINNAME=VM\\bad,name\"  Action=Remove ") << entry;
    }
}

TEST(CheckAdminName, AccountLookupArguments)
{
    AccountLookup found;
    // A null name or a null result gives ERROR_INVALID_PARAMETER cast directly to HRESULT; a name
    // that maps to nothing gives HRESULT_FROM_WIN32(ERROR_NONE_MAPPED).
    EXPECT_EQ(ResolveAccountSid(nullptr, &found), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ResolveAccountSid(L"x", nullptr), static_cast<HRESULT>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ResolveAccountSid(L"nosuchuser-at-all", &found), HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
    std::wstring self = CConvStringW(CConvString(msitest::localAccount()));
    ASSERT_EQ(ResolveAccountSid(self.c_str(), &found), 0);
    // The current account resolves as SidTypeUser with a SID that IsValidSid accepts.
    EXPECT_EQ(found.use, SidTypeUser);
    EXPECT_TRUE(IsValidSid(found.sid.data()));
    CConvString text;
    EXPECT_TRUE(GetAccountSidText(msitest::localAccount(), text));
    EXPECT_EQ(text.rfind("S-1-5-21-", 0), 0u);
    // False for this user name under another domain, the same rule that NoSidFound checks.
    EXPECT_FALSE(GetAccountSidText("OTHERDOM\\" + userName(), text));
}

} // namespace
