// Whole installs of a package with the admin-user file, the stop of the
// installation's processes and the service removal: the deferred passes as
// the installer schedules them, a repair and a removal.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "apptree.h"
#include "harness.h"
#include "loglines.h"
#include "msiinstall.h"
#include "msitest.h"
#include "wintext.h"

namespace {

const char kProductCode[] = "{5A0C7E42-93D1-4B6E-8F27-0C3D9A1B6E54}";

std::string programFiles() {
    char folder[MAX_PATH] = {};
    GetEnvironmentVariableA("ProgramW6432", folder, MAX_PATH);
    if (folder[0] == '\0') GetEnvironmentVariableA("ProgramFiles", folder, MAX_PATH);
    return folder;
}

std::string sidLine(const msitest::InstallRun& run) {
    std::string line = run.lineStartingWith("Velmor Setup Wizard:  Found Sid: ");
    if (line.empty()) return "";
    line.erase(0, std::string("Velmor Setup Wizard:  Found Sid: ").size());
    return line.substr(0, line.find(' '));
}

TEST(WholeInstallStop, AdminUserFileAtInstallationOnly) {
    msitest::ensureRemoved(kProductCode);
    std::string pkg = msitest::packagePath("castop");
    std::string account = msitest::localAccount();
    std::string file = programFiles() + "\\JOVCaStop\\lib\\.admin-user";
    jovtest::writeFile(file, std::string(500, 'z'));  // a longer file of an earlier installation

    auto install = msitest::installProduct(pkg, "UI_JOVADMINNAME=\"" + account + "\" UI_ADJUSTLOGONSERVICEPRIVILEGE=1");
    ASSERT_EQ(install.result, 0u) << install.all();
    std::string sid = sidLine(install);
    ASSERT_EQ(sid.rfind("S-1-5-", 0), 0u) << install.all();
    EXPECT_EQ(jovtest::readFile(file), account + "\r\n" + sid);
    EXPECT_TRUE(install.has("Velmor Setup Wizard:  JOVServer_VerifyWriteJovAdminUserSid_prep deffered admin-user file "
                            "path is = " + file + "\r\n"))
        << install.all();
    EXPECT_TRUE(install.has("Velmor Setup Wizard:: Adjusted Logon as a Service Privilege to " + account + "\r\n"))
        << install.all();

    // A repair hands no account name over: the file stays as it is.
    jovtest::writeFile(file, "kept\r\nS-1-5-18");
    auto repair = msitest::installProduct(pkg, "REINSTALL=ALL REINSTALLMODE=omus");
    ASSERT_EQ(repair.result, 0u) << repair.all();
    EXPECT_EQ(jovtest::readFile(file), "kept\r\nS-1-5-18");
    EXPECT_FALSE(repair.contains("Logon as a Service")) << repair.all();

    // The orderly stop runs once the server feature is installed (not at the
    // first installation, which is no major upgrade).
    const std::string stop =
        "Velmor Setup Wizard\r\n>> stop launching [" + programFiles() + "\\JOVCaStop\\bin\\jovsvr.exe].";
    EXPECT_FALSE(install.has(stop)) << install.all();
    EXPECT_TRUE(repair.has(stop)) << repair.all();

    // The removal: the deferred pass sees Action=Remove and leaves the file.
    auto removal = msitest::installProduct(pkg, "REMOVE=ALL");
    ASSERT_EQ(removal.result, 0u) << removal.all();
    EXPECT_EQ(jovtest::readFile(file), "kept\r\nS-1-5-18");
    EXPECT_FALSE(removal.contains("deffered admin-user file")) << removal.all();
    // The service removal runs the installed controller (here a text file,
    // which does not start) with its arguments.
    EXPECT_TRUE(removal.has("Velmor Setup Wizard::scheduling josvr run for service removal action.\r\n"))
        << removal.all();
    EXPECT_TRUE(removal.has("Velmor Setup Wizard\r\n>> bootstart disable launching [" + programFiles() +
                            "\\JOVCaStop\\bin\\jovsvr.exe]."))
        << removal.all();
    EXPECT_FALSE(install.contains("bootstart disable")) << "nothing to remove at installation";
    jovtest::removeTree(programFiles() + "\\JOVCaStop");
}

TEST(WholeInstallStop, NameThatFailsTheCheckWritesNothing) {
    msitest::ensureRemoved(kProductCode);
    std::string pkg = msitest::packagePath("castop");
    std::string file = programFiles() + "\\JOVCaStop\\lib\\.admin-user";
    jovtest::removeTree(programFiles() + "\\JOVCaStop");
    auto install = msitest::installProduct(pkg, "UI_JOVADMINNAME=justaname UI_ADJUSTLOGONSERVICEPRIVILEGE=1");
    ASSERT_EQ(install.result, 0u) << install.all();
    EXPECT_FALSE(jovtest::fileExists(file));
    EXPECT_FALSE(install.contains("Logon as a Service")) << install.all();
    auto removal = msitest::installProduct(pkg, "REMOVE=ALL");
    EXPECT_EQ(removal.result, 0u) << removal.all();
    jovtest::removeTree(programFiles() + "\\JOVCaStop");
}

TEST(WholeInstallStop, DeferredPassEndsTheInstallationsProcesses) {
    msitest::ensureRemoved(kProductCode);
    apptree::Tree tree({"inst\\lib\\jdk\\bin\\java.exe", "inst\\run\\helper.exe", "inst\\java.exe",
                        "inst-x\\lib\\jdk\\bin\\java.exe", "java.exe"});
    std::string pkg = msitest::packagePath("castop");
    auto install = msitest::installProduct(pkg, "QBN_BROWSE_HOME_ROOT_64=\"" + tree.root() + "\"");
    ASSERT_EQ(install.result, 0u) << install.all();

    EXPECT_EQ(tree.child("inst\\lib\\jdk\\bin\\java.exe").exitCode(), 1467u);
    EXPECT_EQ(tree.child("inst\\run\\helper.exe").exitCode(), 1467u);
    for (const char* rel : {"inst\\java.exe", "inst-x\\lib\\jdk\\bin\\java.exe", "java.exe"})
        EXPECT_TRUE(tree.child(rel).running()) << rel;
    std::string java = std::to_string(tree.child("inst\\lib\\jdk\\bin\\java.exe").pid());
    EXPECT_TRUE(install.has(" Warning: JOVSvr Java (process " + java +
                            ") is from this installation -- is about to be forcibly closed.\r\n"))
        << install.all();
    EXPECT_TRUE(install.has("Velmor Setup Wizard Cannot locate old service jovservice.\r\n")) << install.all();
    EXPECT_TRUE(install.contains(" Closing jovsvr processes ")) << install.all();

    auto removal = msitest::installProduct(pkg, "REMOVE=ALL");
    EXPECT_EQ(removal.result, 0u) << removal.all();
}

// The root outside the ANSI code page: every folder of it reads through the
// ANSI calls as a look-alike, where anyone may put programs. At the
// installation, the repair and the removal nothing there is ended or run,
// and no admin-user file is written there; each refusal names its property.
TEST(WholeInstallStop, ARootOutsideTheAnsiCodePageActsOnNoLookAlike) {
    msitest::ensureRemoved(kProductCode);
    apptree::Tree tree({"Uslugi\\lib\\jdk\\bin\\java.exe", "Uslugi\\run\\helper.exe"});
    jovtest::copyFile(jovtest::hostPath(JOVTEST_LAUNCH_CHILD_EXE), tree.path("Uslugi\\bin\\jovsvr.exe"));
    jovtest::writeFile(tree.path("Uslugi\\bin\\jovsvr.script"), "exit:0\n");
    const std::string root = tree.path(jovtest::narrow(L"Us\u0142ugi")) + "\\";
    const std::string lookAlike = tree.path("Uslugi") + "\\";
    const std::string rootProperty = "QBN_BROWSE_HOME_ROOT_64=\"" + root + "\"";
    std::string pkg = msitest::packagePath("castop");

    auto install = msitest::installProduct(pkg, rootProperty + " UI_JOVADMINNAME=\"" + msitest::localAccount() + "\"");
    ASSERT_EQ(install.result, 0u) << install.all();
    ASSERT_TRUE(jovtest::fileExists(root + "bin\\jovsvr.exe")) << "installed into the root itself";
    for (const char* property : {"QBN_BROWSE_HOME_ROOT_64", "jovsvrlib"}) {
        const std::string ansi = std::string(property) == "jovsvrlib" ? lookAlike + "lib\\" : lookAlike;
        EXPECT_TRUE(install.has(PathRefusalLine(property, ansi))) << property << "\n" << install.all();
    }
    auto repair = msitest::installProduct(pkg, "REINSTALL=ALL REINSTALLMODE=omus " + rootProperty);
    EXPECT_EQ(repair.result, 0u) << repair.all();
    EXPECT_TRUE(repair.has(PathRefusalLine("jovsvrbin", lookAlike + "bin\\"))) << repair.all();
    auto removal = msitest::installProduct(pkg, "REMOVE=ALL " + rootProperty);
    EXPECT_EQ(removal.result, 0u) << removal.all();
    EXPECT_TRUE(removal.has(PathRefusalLine("[#F1_jovsvr.exe]", lookAlike + "bin\\jovsvr.exe"))) << removal.all();

    for (const char* rel : {"Uslugi\\lib\\jdk\\bin\\java.exe", "Uslugi\\run\\helper.exe"})
        EXPECT_TRUE(tree.child(rel).running()) << rel;
    EXPECT_FALSE(jovtest::fileExists(tree.path("Uslugi\\bin\\jovsvr.record"))) << "the planted controller ran";
    EXPECT_FALSE(jovtest::fileExists(tree.path("Uslugi\\lib\\.admin-user")));
    for (const auto* run : {&install, &repair, &removal}) {
        EXPECT_FALSE(run->contains("launching")) << run->all();
        EXPECT_FALSE(run->contains("Closing jovsvr processes")) << run->all();
    }
    jovtest::removeTree(root);
}

} // namespace
