// The account check exports, called through the loaded DLL on a package
// session: properties written, log lines and the CustomActionData text.
#include <gtest/gtest.h>

#include <string>

#include "AccountCheck.h"
#include "msitest.h"

namespace {

std::string computerName()
{
    // The buffer starts zeroed, so the returned string ends at the first NUL whatever the call
    // writes.
    char name[MAX_COMPUTERNAME_LENGTH + 2] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

std::string userName()
{
    // Room for a user name of 256 characters and its terminator.
    char name[257] = {};
    DWORD n = sizeof name;
    GetUserNameA(name, &n);
    return name;
}

void addMessages(msitest::Package& pkg)
{
    // In each message [2] is filled with the typed account name when the action reports it.
    pkg.error(26253, "Account [2] is not a valid name.");
    pkg.error(26254, "No SID for [2].");
}

TEST(CheckAdminName, InstallFindsTheSidOfTheLocalUser)
{
    msitest::Package pkg;
    addMessages(pkg);
    pkg.property("RegPathVersion", "3.1");
    std::string name = computerName() + "\\" + userName();
    pkg.property("UI_JOVADMINNAME", name);
    MSIHANDLE h = pkg.open();
    msitest::LogCapture capture;
    msitest::Library dll;

    EXPECT_EQ(dll.call("CheckAdminNameInstall", h), 0u);
    EXPECT_EQ(pkg.get("JOV_ADMINNAMEVALID"), name);
    std::string sid = pkg.get("UI_JOVADMINSID");
    // rfind with position 0 returns 0 only when the SID starts with "S-1-5-21-", the prefix of a
    // local account.
    EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << sid;
    // The pairs are joined by two spaces, the name's pair is quoted as a whole, and
    // QBNDEBUGLevel=0 appears though the test never sets it.
    EXPECT_EQ(pkg.get("JOVServer_CheckAdminName_Install"),
              "RegPathVersion=3.1 QBNDEBUGLevel=0  \"UI_JOVADMINNAME=" + name + "\"  Action=Install ");
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:  Vadidation of JOV Admin account name success: Account name = " +
                            name + " is valid. \r\n"))
        << capture.all();
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:  Found Sid: " + sid + " for " + name + " account.\r\n"))
        << capture.all();
    EXPECT_EQ(pkg.get("WARNINGMSG"), "");
}

} // namespace
