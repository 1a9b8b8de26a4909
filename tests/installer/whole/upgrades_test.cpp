// Related products and upgrades: older releases installed in the prefix,
// then a newer package's session with an Upgrade table and the action
// properties that the installer's search for related products fills, and
// the two exports on top of them.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>
#include <msiquery.h>

#include <map>
#include <string>
#include <vector>

#include "msiinstall.h"
#include "msitest.h"

namespace {

const char kFamily[] = "{4F3A9C10-7E21-4B5D-9A61-2C8E5D7B00FF}";
const char kOther[] = "{4F3A9C10-7E21-4B5D-9A61-2C8E5D7B01FF}";
const char kOld7[] = "{4F3A9C10-7E21-4B5D-9A61-2C8E5D7B0107}";
const char kOld9[] = "{4F3A9C10-7E21-4B5D-9A61-2C8E5D7B0109}";
const char kOld10[] = "{4F3A9C10-7E21-4B5D-9A61-2C8E5D7B0110}";
const char kGhost[] = "{4F3A9C10-7E21-4B5D-9A61-2C8E5D7B0999}";

// Each entry holds an installed release's product name, its version and the RegPathVersion folder
// that DetectMajorUpgrade is expected to report for it.
struct Old {
    const char* name;
    const char* version;
    const char* folder;
};
// The map's key is the product code, so any code read from an action property that is not listed
// here, such as kGhost, is left out of the expected lists.
const std::map<std::string, Old> kOlds = {
    {kOld7, {"JOV Server 7 'Classic'", "7.3.2.15", "7.30"}},
    {kOld9, {"JOV Server 9", "9.0.1", "9.00"}},
    {kOld10, {"JOV Server 10", "10.12", "10.120"}},
};

// Splits on ';'. Empty text gives no items rather than one empty item. For example, "A;B" finds
// ';' at 1, pushes "A", moves start to 2 and then pushes the rest, "B".
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    size_t start = 0;
    for (size_t at; (at = text.find(';', start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

// The inverse of split: separators go only between items, and an empty list gives "".
std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ";") + item;
    return out;
}

// The Upgrade table has the installer's standard columns. The ListBox table is where
// InitUpgradableProductList adds its _UpgradableProductList rows.
void addUpgradeTable(msitest::Package& pkg)
{
    pkg.sql("CREATE TABLE `Upgrade` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), `VersionMax` CHAR(20), "
            "`Language` CHAR(255), `Attributes` LONG NOT NULL, `Remove` CHAR(255), `ActionProperty` CHAR(72) NOT NULL "
            "PRIMARY KEY `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`)");
    pkg.sql("CREATE TABLE `ListBox` (`Property` CHAR(72) NOT NULL, `Order` SHORT NOT NULL, `Value` CHAR(64) NOT NULL, "
            "`Text` CHAR(64) PRIMARY KEY `Property`, `Order`)");
}

// VersionMax, Language and Remove stay empty. The arguments are placed into the SQL as quoted
// literals, so they must not contain single quotes.
void addUpgrade(msitest::Package& pkg, const std::string& code, const std::string& min, int attributes,
                const std::string& property)
{
    pkg.sql("INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, `Remove`, "
            "`ActionProperty`) VALUES ('" + code + "', '" + min + "', '', '', " + std::to_string(attributes) +
            ", '', '" + property + "')");
}

// The action properties of the Upgrade rows in the order the installer
// returns the rows, with the row's Attributes.
std::vector<std::pair<std::string, int>> upgradeRows(MSIHANDLE h)
{
    std::vector<std::pair<std::string, int>> rows;
    msitest::Handle db(MsiGetActiveDatabase(h)), view, rec;
    EXPECT_EQ(MsiDatabaseOpenViewA(db, "SELECT `ActionProperty`, `Attributes` FROM `Upgrade`", view.out()), 0u);
    MsiViewExecute(view, 0);
    while (MsiViewFetch(view, rec.out()) == ERROR_SUCCESS) {
        char name[80] = {};
        DWORD n = sizeof name;
        MsiRecordGetStringA(rec, 1, name, &n);
        rows.emplace_back(name, MsiRecordGetInteger(rec, 2));
    }
    return rows;
}

// Equality compares all three fields. PrintTo lets gtest show each row when the lists differ.
struct ListRow {
    int order;
    std::string value, text;
    bool operator==(const ListRow& o) const { return order == o.order && value == o.value && text == o.text; }
};
void PrintTo(const ListRow& r, std::ostream* os) { *os << r.order << " " << r.value << " " << r.text; }

std::vector<ListRow> listRows(MSIHANDLE h)
{
    std::vector<ListRow> rows;
    msitest::Handle db(MsiGetActiveDatabase(h)), view, rec;
    // If the view cannot be opened, for example when the package has no ListBox table, the result
    // is an empty list.
    if (MsiDatabaseOpenViewA(db, "SELECT `Order`, `Value`, `Text` FROM `ListBox` WHERE `Property` = '_UpgradableProductList'",
                             view.out()) != 0)
        return rows;
    MsiViewExecute(view, 0);
    while (MsiViewFetch(view, rec.out()) == ERROR_SUCCESS) {
        char value[80] = {}, text[200] = {};
        DWORD n = sizeof value, m = sizeof text;
        MsiRecordGetStringA(rec, 2, value, &n);
        MsiRecordGetStringA(rec, 3, text, &m);
        rows.push_back({MsiRecordGetInteger(rec, 1), value, text});
    }
    return rows;
}

class Upgrades : public ::testing::Test {
protected:
    // Installs the three older releases once for the whole suite. A failing ASSERT returns from
    // this function, so the packages after the failing one are not installed.
    static void SetUpTestSuite()
    {
        for (const char* name : {"upgrade_old7", "upgrade_old9", "upgrade_old10"}) {
            msitest::InstallRun run = msitest::installProduct(msitest::packagePath(name), "");
            ASSERT_EQ(run.result, 0u) << name << "\n" << run.all();
        }
    }
    static void TearDownTestSuite()
    {
        for (const char* code : {kOld7, kOld9, kOld10})
            msitest::ensureRemoved(code);
    }

    // A newer package over the installed releases: two rows of the family
    // (the second naming 9.0.1 again), a detect-only and an ordinary row of
    // the other code, and a row whose property names a code that is not
    // installed. The action properties hold what the installer's search
    // leaves in them (Wine's FindRelatedProducts misses 9.0.1 here).
    void makePackage(msitest::Package& pkg)
    {
        // OLDJOV names two codes, so a single row contributes both kOld7 and kOld9; RegPathVersion
        // is the new package's own value.
        pkg.property("RegPathVersion", "11.00");
        pkg.property("OLDJOV", std::string(kOld7) + ";" + kOld9);
        pkg.property("OLDJOV9", kOld9);
        pkg.property("DETECTED10", kOld10);
        pkg.property("OLD10", kOld10);
        pkg.property("GHOSTS", kGhost);
        addUpgradeTable(pkg);
        // Attributes 256 is the inclusive-minimum-version bit, and 2 marks the DETECTED10 row as
        // detect-only; both 0 rows are ordinary.
        addUpgrade(pkg, kFamily, "1.0", 0, "OLDJOV");
        addUpgrade(pkg, kFamily, "9.0", 256, "OLDJOV9");
        addUpgrade(pkg, kOther, "1.0", 2, "DETECTED10");
        addUpgrade(pkg, kOther, "10.0", 0, "OLD10");
        addUpgrade(pkg, "{4F3A9C10-7E21-4B5D-9A61-2C8E5D7B09FF}", "1.0", 0, "GHOSTS");
    }
};

TEST_F(Upgrades, DetectMajorUpgradeAndTheListBox)
{
    msitest::Package pkg;
    makePackage(pkg);
    MSIHANDLE h = pkg.open();

    // What the scan must list: the codes of every row that is not
    // detect-only, in row order, each with its version; the ghost skipped.
    std::vector<std::string> codes, versions, folders;
    // Traced with the rows in insertion order: OLDJOV gives kOld7 and kOld9, OLDJOV9 gives kOld9
    // again, DETECTED10 is skipped for bit 2, OLD10 gives kOld10, and kGhost is not in kOlds.
    for (const auto& [property, attributes] : upgradeRows(h)) {
        if (attributes & 2)
            continue;
        for (const std::string& code : split(pkg.get(property))) {
            auto old = kOlds.find(code);
            if (old == kOlds.end())
                continue;
            codes.push_back(code);
            versions.push_back(old->second.version);
            folders.push_back(old->second.folder);
        }
    }
    // Four entries, because 9.0.1 is counted once for each row that names it.
    ASSERT_EQ(codes.size(), 4u);

    msitest::LogCapture capture;
    msitest::Library dll;
    EXPECT_EQ(dll.call("DetectMajorUpgrade", h), 0u);
    EXPECT_EQ(pkg.get("OLDPRODUCTCODE"), join(codes));
    EXPECT_EQ(pkg.get("MAJORUPGRADE"), join(codes));
    EXPECT_EQ(pkg.get("OLDPRODUCTVERSION"), join(versions));
    EXPECT_EQ(pkg.get("OLDREGPATHVERSION"), join(folders));

    EXPECT_TRUE(capture.has("Velmor Setup Wizard:: Determining Upgrade List\r\n")) << capture.all();
    EXPECT_TRUE(capture.has(std::string("Velmor Setup Wizard:: Found Major Upgrade old ProductCode ") + kOld7 + ".\r\n"));
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:: Major Upgrade name JOV Server 7 'Classic'")) << capture.all();
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:: Found Major Upgrade old version 7.3.2.15.\r\n"));
    // 10.120 is kOld10's folder, so this line comes from the last product scanned.
    EXPECT_TRUE(capture.has("Velmor Setup Wizard:: Major Upgrade old RegPathVersion 10.120\r\n"));
    // The code that is not installed: both look-ups fail, and it is skipped.
    EXPECT_TRUE(capture.has(std::string("Velmor Setup Wizard:: Error Could not determine older product name for ") +
                            kGhost + " MsiGetProductInformation failed - err 1605\r\n"))
        << capture.all();
    EXPECT_TRUE(capture.has(std::string("Velmor Setup Wizard:: Error Could not determine older product version for ") +
                            kGhost + " MsiGetProductInformation failed - err 1605\r\n"));
    EXPECT_TRUE(capture.has(
        "Velmor Setup Wizard::  ERROR: Could not determine related product version {string }.  Skipping product.\r\n"))
        << capture.all();

    // The list box: one row per product, in the order first met.
    capture.clear();
    EXPECT_EQ(dll.call("InitUpgradableProductList", h), 0u);
    std::vector<ListRow> expected;
    // Duplicates keep their first position, and Order is numbered from one: kOld7 is 1, kOld9 is
    // 2, its repeat is dropped, and kOld10 is 3, with text such as "JOV Server 9 - v9.0.1".
    for (const std::string& code : codes) {
        bool seen = false;
        for (const ListRow& r : expected)
            seen = seen || r.value == code;
        if (!seen)
            expected.push_back({static_cast<int>(expected.size()) + 1, code,
                                std::string(kOlds.at(code).name) + " - v" + kOlds.at(code).version});
    }
    EXPECT_EQ(listRows(h), expected);
}

// With DISABLEMAJORUPGRADE set, the scan never starts: the preset OLDPRODUCTCODE survives,
// MAJORUPGRADE stays empty and nothing about the upgrade list is logged.
TEST_F(Upgrades, DisabledMajorUpgradeSetsNothing)
{
    msitest::Package pkg;
    makePackage(pkg);
    pkg.property("DISABLEMAJORUPGRADE", "1");
    pkg.property("OLDPRODUCTCODE", "untouched");
    MSIHANDLE h = pkg.open();
    msitest::LogCapture capture;
    msitest::Library dll;
    EXPECT_EQ(dll.call("DetectMajorUpgrade", h), 0u);
    EXPECT_EQ(pkg.get("OLDPRODUCTCODE"), "untouched");
    EXPECT_EQ(pkg.get("MAJORUPGRADE"), "");
    EXPECT_FALSE(capture.contains("Determining Upgrade List")) << capture.all();
}

// This package skips makePackage, so it has neither table. DetectMajorUpgrade returns
// ERROR_FUNCTION_FAILED (1627) after clearing the preset OLDPRODUCTCODE, while
// InitUpgradableProductList still succeeds and adds no rows.
TEST_F(Upgrades, PackageWithoutAnUpgradeTable)
{
    msitest::Package pkg;
    pkg.property("OLDPRODUCTCODE", "set before");
    MSIHANDLE h = pkg.open();
    msitest::LogCapture capture;
    msitest::Library dll;
    EXPECT_EQ(dll.call("DetectMajorUpgrade", h), 1627u);
    EXPECT_EQ(pkg.get("OLDPRODUCTCODE"), "");
    EXPECT_EQ(pkg.get("MAJORUPGRADE"), "");
    EXPECT_TRUE(capture.contains(
        "Velmor Setup Wizard:: Error MsiDatabaseOpenView failed - Select `UpgradeCode`, `VersionMin`, `VersionMax`, "
        "`Language`, `Attributes`, `Remove`, `ActionProperty` FROM `Upgrade`, err "))
        << capture.all();
    EXPECT_EQ(dll.call("InitUpgradableProductList", h), 0u);
    EXPECT_TRUE(listRows(h).empty());
}

} // namespace
