// Per-user/per-machine coexistence: members of the product family (the
// build's upgrade code) installed per user and per machine, and packages of
// either kind that meet them.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "msiinstall.h"
#include "msitest.h"

namespace {

const char kMachine[] = "{5B7D2E31-8C4A-4D6F-B1E2-3A9C6D8F0201}";
const char kUser[] = "{5B7D2E31-8C4A-4D6F-B1E2-3A9C6D8F0202}";
const char kRealTime[] = "{5B7D2E31-8C4A-4D6F-B1E2-3A9C6D8F0203}";
const char kEvil[] = "{5B7D2E31-8C4A-4D6F-B1E2-3A9C6D8F0204}";

void install(const char* name)
{
    msitest::InstallRun run = msitest::installProduct(msitest::packagePath(name), "");
    ASSERT_EQ(run.result, 0u) << name << "\n" << run.all();
}

void removeAll()
{
    for (const char* code : {kMachine, kUser, kRealTime, kEvil})
        msitest::ensureRemoved(code);
}

struct Outcome {
    UINT result;
    std::string product, description;
    std::vector<std::string> errors;  // error messages shown
};

// Captures the error messages that the installer is asked to show.
std::vector<std::string>* g_errors = nullptr;
INT CALLBACK onError(LPVOID, UINT type, LPCSTR message)
{
    if ((type & 0xFF000000u) == static_cast<UINT>(INSTALLMESSAGE_ERROR) && g_errors && message)
        g_errors->emplace_back(message);
    return IDOK;
}

Outcome run(MSIHANDLE h)
{
    Outcome out{};
    g_errors = &out.errors;
    INSTALLUI_HANDLERA previous = MsiSetExternalUIA(onError, INSTALLLOGMODE_ERROR, nullptr);
    msitest::Library dll;
    out.result = dll.call("CheckPerUserPerMachineCoexistence", h);
    MsiSetExternalUIA(previous, 0, nullptr);
    g_errors = nullptr;
    char value[512] = {};
    DWORD n = sizeof value;
    MsiGetPropertyA(h, "FoundWrongPerUserPerMachineProduct", value, &n);
    out.product = value;
    n = sizeof value;
    value[0] = 0;
    MsiGetPropertyA(h, "FoundWrongPerUserPerMachineProductDescription", value, &n);
    out.description = value;
    return out;
}

// A first installation of a package of the given kind.
Outcome newPackage(const char* perUserPackage)
{
    msitest::Package pkg;
    pkg.error(26251, "Machine-wide [2] found.");
    pkg.error(26252, "Per-user [2] found.");
    if (perUserPackage)
        pkg.property("PerUserPackage", perUserPackage);
    return run(pkg.open());
}

class Coexistence : public ::testing::Test {
protected:
    void SetUp() override { removeAll(); }
    void TearDown() override { removeAll(); }
};

TEST_F(Coexistence, PerMachinePackageMeetsAPerUserInstallation)
{
    install("coexist_user");
    for (const char* kind : {static_cast<const char*>(nullptr), "No", "yes"}) {
        SCOPED_TRACE(kind ? kind : "(no PerUserPackage)");
        Outcome o = newPackage(kind);
        EXPECT_EQ(o.result, 0u);
        EXPECT_EQ(o.product, "JOV Server User");
        EXPECT_EQ(o.description, "Per-user JOV Server User found.");
        EXPECT_TRUE(o.errors.empty());
    }
    // A per-user package may stand beside it.
    for (const char* kind : {"Yes", "YesPlease"}) {
        SCOPED_TRACE(kind);
        Outcome o = newPackage(kind);
        EXPECT_EQ(o.result, 0u);
        EXPECT_EQ(o.product, "");
        EXPECT_EQ(o.description, "");
    }
}

TEST_F(Coexistence, PerUserPackageMeetsAPerMachineInstallation)
{
    install("coexist_machine");
    Outcome o = newPackage("Yes");
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.product, "JOV Server Machine");
    EXPECT_EQ(o.description, "Machine-wide JOV Server Machine found.");
    // A per-machine package may stand beside it.
    Outcome same = newPackage(nullptr);
    EXPECT_EQ(same.product, "");
}

TEST_F(Coexistence, RealTimeEditionIsPassedOver)
{
    install("coexist_realtime");
    EXPECT_EQ(newPackage(nullptr).product, "");
    // The next related product is still examined: the first, installed per
    // machine, matches a per-machine package; the per-user one is found.
    install("coexist_machine");
    install("coexist_user");
    Outcome o = newPackage(nullptr);
    EXPECT_EQ(o.product, "JOV Server User");
}

// This product installed already (maintenance): the conflict is shown as an
// error and ends the action with 1602; both properties are set as well.
TEST_F(Coexistence, MaintenanceRunIsRefused)
{
    install("coexist_machine");
    install("coexist_user");
    msitest::Handle h;
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    ASSERT_EQ(MsiOpenPackageA(msitest::packagePath("coexist_machine").c_str(), h.out()), 0u);
    char installed[8] = {};
    DWORD n = sizeof installed;
    MsiGetPropertyA(h, "Installed", installed, &n);
    ASSERT_STRNE(installed, "");
    Outcome o = run(h);
    EXPECT_EQ(o.result, 1602u);
    EXPECT_EQ(o.product, "JOV Server User");
    EXPECT_EQ(o.description, "A per-user installation of JOV Server User exists.");
    EXPECT_EQ(o.errors, (std::vector<std::string>{"A per-user installation of JOV Server User exists."}));
}

// Another product's name is outside text (a standard user may register a
// per-user product of any name): it shows as it is, never formatted.
TEST_F(Coexistence, AProductNameIsNeverFormatted)
{
    install("coexist_evil");
    const std::string name = "Evil [UI_JOVADMINSID] env=[%WINEPREFIX] [ProductCode]";
    msitest::Package pkg;
    pkg.error(26251, "Machine-wide [2] found.");
    pkg.error(26252, "Per-user [2] found.");
    pkg.property("UI_JOVADMINSID", "S-1-5-21-9-9-9-4242");
    Outcome o = run(pkg.open());
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.product, name);
    EXPECT_EQ(o.description, "Per-user " + name + " found.");
}

TEST_F(Coexistence, NoRelatedProduct)
{
    Outcome o = newPackage(nullptr);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.product, "");
}

} // namespace
