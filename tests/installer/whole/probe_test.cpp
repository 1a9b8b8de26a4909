// One whole install and removal: the account check runs in the immediate
// sequence, and the probe library hands values to its deferred and commit
// passes through CustomActionData.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>

#include <cctype>
#include <string>

#include "msiinstall.h"
#include "msitest.h"

namespace {

const char kProductCode[] = "{3C8E2A71-5D4B-4F19-A6C2-7E1B9D0F4A21}";

// The value of "Name=[...]" in a probe line.
std::string field(const std::string& line, const std::string& name)
{
    std::string key = " " + name + "=[";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "<missing>";
    at += key.size();
    // A value ends at "] " before the next "Name=[" or at the line's "]\r\n".
    for (size_t end = line.find("] ", at); end != std::string::npos; end = line.find("] ", end + 1)) {
        size_t p = end + 2;
        while (p < line.size() && std::isalpha(static_cast<unsigned char>(line[p])))
            ++p;
        if (p > end + 2 && line.compare(p, 2, "=[") == 0)
            return line.substr(at, end - at);
    }
    return line.substr(at, line.rfind("]\r\n") - at);
}

TEST(WholeInstall, ImmediateDeferredAndCommitPasses)
{
    msitest::ensureRemoved(kProductCode);
    std::string account = msitest::localAccount();
    std::string pkg = msitest::packagePath("probe");

    msitest::InstallRun install = msitest::installProduct(pkg, "UI_JOVADMINNAME=\"" + account + "\"");
    ASSERT_EQ(install.result, 0u) << install.all();

    // Both account checks of the immediate sequence.
    const std::string valid =
        "Velmor Setup Wizard:  Vadidation of JOV Admin account name success: Account name = " + account + " is valid. \r\n";
    int validLines = 0, sidLines = 0;
    for (const std::string& line : install.lines) {
        validLines += line == valid;
        sidLines += line.rfind("Velmor Setup Wizard:  Found Sid: S-1-5-21-", 0) == 0;
    }
    EXPECT_EQ(validLines, 2) << install.all();
    EXPECT_EQ(sidLines, 2) << install.all();

    // The immediate pass scheduled both twins.
    std::string immediate = install.lineStartingWith("probe immediate: ");
    EXPECT_EQ(immediate.rfind("probe immediate: scheduled 0, commit 0, CAD [RegPathVersion=3.1 QBNDEBUGLevel=16 ", 0),
              0u)
        << install.all();

    std::string scheduled, commit;
    for (const std::string& line : install.lines) {
        if (line.rfind("probe deferred: immediate=0 scheduled=1 rollback=0 commit=0 ", 0) == 0)
            scheduled = line;
        // Wine reports the commit pass as scheduled too.
        if (line.rfind("probe deferred: immediate=0 ", 0) == 0 && line.find(" rollback=0 commit=1 ") != std::string::npos)
            commit = line;
    }
    ASSERT_FALSE(scheduled.empty()) << install.all();
    ASSERT_FALSE(commit.empty()) << install.all();
    for (const std::string& line : {scheduled, commit}) {
        // Values from the handed-over pairs, not the live properties that the
        // immediate pass changed after scheduling.
        EXPECT_EQ(field(line, "RegPathVersion"), "3.1") << line;
        EXPECT_EQ(field(line, "ProbeValue"), "x \"y\" [z] A=b") << line;
        EXPECT_EQ(field(line, "Action"), "Install") << line;
        EXPECT_EQ(field(line, "userSID"), "cad-userSID") << line;
        EXPECT_NE(line.find(" debugLevel=16 "), std::string::npos) << line;
        // UserSID and CustomActionData come from the installer.
        EXPECT_EQ(field(line, "UserSID").rfind("S-1-5-", 0), 0u) << line;
        EXPECT_EQ(field(line, "CustomActionData").rfind("RegPathVersion=3.1 QBNDEBUGLevel=16 ", 0), 0u) << line;
    }
    // ProductCode: the installer's in the scheduled pass, the handed-over one in the commit pass.
    EXPECT_EQ(field(scheduled, "ProductCode"), kProductCode) << scheduled;
    EXPECT_EQ(field(commit, "ProductCode"), "{cad-product}") << commit;
    // Queries are refused in deferred passes (and said so at a debug level).
    EXPECT_TRUE(install.has("probe deferred query: 1627\r\n")) << install.all();
    EXPECT_TRUE(install.has("Norvella Setup Wizard: Trying to use Query 'SELECT * FROM `Property`' in deferred action.\r\n"))
        << install.all();

    msitest::InstallRun removal = msitest::installProduct(pkg, "REMOVE=ALL");
    ASSERT_EQ(removal.result, 0u) << removal.all();
    // A full removal: the account check writes only its CustomActionData.
    EXPECT_FALSE(removal.contains("Vadidation of JOV Admin account name")) << removal.all();
    EXPECT_FALSE(removal.contains("probe immediate")) << removal.all();
    EXPECT_NE(MsiQueryProductStateA(kProductCode), INSTALLSTATE_DEFAULT);
}

TEST(WholeInstall, RollbackPassOfAFailedInstall)
{
    const char productCode[] = "{A41C7E25-9D3B-4B6A-8F02-3E5D1C7B9A44}";
    msitest::ensureRemoved(productCode);
    msitest::InstallRun run = msitest::installProduct(msitest::packagePath("probe_rollback"), "");
    EXPECT_EQ(run.result, static_cast<UINT>(ERROR_INSTALL_FAILURE)) << run.all();
    EXPECT_TRUE(run.has("probe immediate rollback: scheduled 0, failing 0\r\n")) << run.all();
    EXPECT_TRUE(run.has("probe failing deferred action\r\n")) << run.all();
    std::string rollback;
    for (const std::string& line : run.lines)
        if (line.rfind("probe deferred: ", 0) == 0 && line.find(" rollback=1 commit=0 ") != std::string::npos)
            rollback = line;
    ASSERT_FALSE(rollback.empty()) << run.all();
    EXPECT_EQ(field(rollback, "ProbeValue"), "rollback-cad") << rollback;
    EXPECT_EQ(field(rollback, "RegPathVersion"), "3.2") << rollback;
    EXPECT_EQ(field(rollback, "Action"), "Remove") << rollback;
    // The rollback pass takes ProductCode from the installer.
    EXPECT_EQ(field(rollback, "ProductCode"), productCode) << rollback;
    EXPECT_NE(MsiQueryProductStateA(productCode), INSTALLSTATE_DEFAULT);
}

} // namespace
