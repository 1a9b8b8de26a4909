// The firewall action over installed components. The install and the
// removal apply their entries to Wine's own firewall objects, which report
// every port as open (so an add is refused after a successful look-up and
// logged as a port open already) and do not implement port removal. A
// maintenance session keeps one feature (reinstalled: add entries, no
// reversal) and removes the other (removal entries whatever the condition
// says, additions for rollback).
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "msiinstall.h"
#include "msitest.h"

namespace {

const char kCode[] = "{9D5B7F31-2E4A-4C96-B8DA-3F7C1E5A9B61}";

std::string property(MSIHANDLE h, const char* name)
{
    char value[4096] = {};
    DWORD n = sizeof value;
    MsiGetPropertyA(h, name, value, &n);
    return value;
}

TEST(WholeFirewall, ReinstalledAndRemovedComponents)
{
    msitest::ensureRemoved(kCode);
    std::string pkg = msitest::packagePath("fw_states");
    msitest::InstallRun run = msitest::installProduct(pkg, "");
    ASSERT_EQ(run.result, 0u) << run.all();
    const std::string P = "Norvella Setup Wizard:  ";
    std::string server = run.lineStartingWith(P + "Adding application ");
    EXPECT_NE(server.find("server.exe with name Server to Windows Firewall.\r\n"), std::string::npos) << run.all();
    EXPECT_TRUE(run.has(P + "Adding port 8080 with name Web access to Windows Firewall.\r\n")) << run.all();
    EXPECT_TRUE(run.has(P + "Adding port 9000 with name Tool port to Windows Firewall.\r\n")) << run.all();
    // Wine reads every port as open already: the add says so, not that it failed.
    EXPECT_TRUE(run.has(P + "Port 8080 is open in Windows Firewall already.\r\n")) << run.all();
    EXPECT_FALSE(run.contains("Failed to add port")) << run.all();
    EXPECT_FALSE(run.contains("Failed to add application")) << run.all();
    {
        msitest::Handle h;
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        ASSERT_EQ(MsiOpenPackageA(pkg.c_str(), h.out()), 0u);
        MsiSetPropertyA(h, "REMOVE", "FTool");
        for (const char* action : {"CostInitialize", "FileCost", "CostFinalize"})
            ASSERT_EQ(MsiDoActionA(h, action), 0u) << action;
        INSTALLSTATE installed, action;
        ASSERT_EQ(MsiGetComponentStateA(h, "C_tool", &installed, &action), 0u);
        ASSERT_EQ(installed, INSTALLSTATE_LOCAL);
        ASSERT_EQ(action, INSTALLSTATE_ABSENT);

        msitest::Library dll;
        EXPECT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);
        std::string dir = property(h, "INSTALLDIR");
        std::string head = "RegPathVersion=3.1 QBNDEBUGLevel=0  \"WindowsVolume=" + property(h, "WindowsVolume") + "\" ";
        EXPECT_EQ(property(h, "JOVServer_WindowsFirewallRegistration"),
                  head + " \"ADDPORT_1=8080|Web access\" \"ADD_2=Server|" + dir + "server.exe\" \"DEL_3=" + dir +
                      "tool.dll\" \"DELPORT_4=9000|17\"");
        EXPECT_EQ(property(h, "JOVServer_WindowsFirewallRegistration_RB"),
                  head + " \"ADD_3=Tool|" + dir + "tool.dll\" \"ADDPORT_4=9000|Tool port|17\"");
    }
    msitest::InstallRun removal = msitest::installProduct(pkg, "REMOVE=ALL");
    EXPECT_EQ(removal.result, 0u) << removal.all();
    EXPECT_TRUE(removal.has(P + "Removing port 8080 from Windows Firewall.\r\n")) << removal.all();
    EXPECT_TRUE(removal.has(P + "Removing port 9000 from Windows Firewall.\r\n")) << removal.all();
    EXPECT_TRUE(removal.contains("Failed to remove port: Last Error = 0x80004001, ")) << removal.all();
    EXPECT_TRUE(removal.contains("tool.dll from Windows Firewall.")) << removal.all();
    EXPECT_FALSE(removal.contains("Failed to remove application")) << removal.all();
}

} // namespace
