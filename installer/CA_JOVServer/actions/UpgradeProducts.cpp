// DetermineUpgradeList and the two exports built on it: DetectMajorUpgrade
// publishes the old versions, folders and codes; InitUpgradableProductList
// fills the dialogs' list box.
#include "UpgradeProducts.h"

#include "LogWrite.h"
#include "MsiHandle.h"
#include "MsiQueryHelper.h"

#include <msi.h>
#include <msiquery.h>

#include <memory>

namespace {

constexpr UINT kDetectOnly = 2;  // Upgrade.Attributes: msidbUpgradeAttributesOnlyDetect


// One product property: 0 with the text, or the installer's error.
UINT ReadProductInfo(const CConvString& code, const char* property, CConvString& out) {
    return ReadSizedText([&](char* buffer, DWORD* size) { return MsiGetProductInfoA(code.c_str(), property, buffer, size); },
                         out);
}

// Reads one related product. A failed name read is only logged and the entry is still returned;
// only a version that cannot be parsed empties RegPathVersion, and DetermineUpgradeList then drops
// the entry.
UpgradeProductEntry ReadProduct(CMsiBaseCAParameters& ctx, const CConvString& code) {
    UpgradeProductEntry entry;
    entry.ProductCode = code;
    LogPrintf(ctx.log, "Velmor Setup Wizard:: Found Major Upgrade old ProductCode %s.\r\n",
              EscapeLogValue(code).c_str());
    UINT result = ReadProductInfo(code, "ProductName", entry.ProductName);
    if (result != 0)
        LogPrintf(ctx.log,
                  "Velmor Setup Wizard:: Error Could not determine older product name for %s MsiGetProductInformation failed - err %d\r\n",
                  EscapeLogValue(code).c_str(), static_cast<int>(result));
    else
        LogPrintf(ctx.log, "Velmor Setup Wizard:: Major Upgrade name %s",
                  EscapeLogValue(entry.ProductName).c_str());
    CConvString versionText;
    result = ReadProductInfo(code, "VersionString", versionText);
    if (result != 0)
        LogPrintf(ctx.log,
                  "Velmor Setup Wizard:: Error Could not determine older product version for %s MsiGetProductInformation failed - err %d\r\n",
                  EscapeLogValue(code).c_str(), static_cast<int>(result));
    else
        LogPrintf(ctx.log, "Velmor Setup Wizard:: Found Major Upgrade old version %s.\r\n",
                  EscapeLogValue(versionText).c_str());
    if (entry.version.Parse(versionText.c_str())) {
        // For example, a version 12.1 gives "12.10": major 12, minor 1, then the fixed 0.
        entry.RegPathVersion = RegPathVersionOf(entry.version);
        LogPrintf(ctx.log, "Velmor Setup Wizard:: Major Upgrade old RegPathVersion %s\r\n", entry.RegPathVersion.c_str());
    } else {
        LogPrintf(ctx.log,
                  "Velmor Setup Wizard::  ERROR: Could not determine related product version {string %s}.  Skipping product.\r\n",
                  EscapeLogValue(versionText).c_str());
        versionText.clear();
        entry.RegPathVersion.clear();
    }
    // If the version read failed, versionText is empty, so the entry never keeps a RegPathVersion,
    // whatever Parse made of the empty text.
    if (versionText.empty()) entry.RegPathVersion.clear();
    return entry;
}

// Joins one field of each entry with ";" in list order, so the three properties published from the
// same list line up by position. An empty list gives an empty text.
CConvString Join(const std::vector<UpgradeProductEntry>& list, CConvString (*pick)(const UpgradeProductEntry&)) {
    CConvString out;
    for (const auto& entry : list) {
        if (!out.empty()) out += ";";
        out += pick(entry);
    }
    return out;
}

}  // namespace

CConvString RegPathVersionOf(const VersionHelper& version) {
    CConvString out;
    out.Format("%d.%d%d", static_cast<int>(version.part1), static_cast<int>(version.part2), 0);
    return out;
}

// For each Upgrade row, takes the value of the property named in its ActionProperty column, splits
// it on ";" and reads each code. The same code can be appended more than once when several rows
// name it.
UINT DetermineUpgradeList(CMsiBaseCAParameters& ctx, std::vector<UpgradeProductEntry>& list, bool firstCodeOnly) {
    // Only the immediate pass can read the database, so the list is left as it was.
    if (!ctx.immediate) return 0;
    MsiHandle database(MsiGetActiveDatabase(ctx.hInstall));
    LogPrintf(ctx.log, "Velmor Setup Wizard:: Determining Upgrade List\r\n");
    const char* query =
        "Select `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, `Remove`, `ActionProperty` FROM `Upgrade`";
    MsiHandle view;
    UINT result = MsiDatabaseOpenViewA(database.get(), query, view.out());
    if (result != 0) {
        LogPrintf(ctx.log, "Velmor Setup Wizard:: Error MsiDatabaseOpenView failed - %s, err %d", query,
                  static_cast<int>(result));
        return ERROR_FUNCTION_FAILED;
    }
    result = MsiViewExecute(view.get(), 0);
    if (result != 0) {
        LogPrintf(ctx.log, "Velmor Setup Wizard:: Error MsiViewExecute failed - err %d", static_cast<int>(result));
        return ERROR_FUNCTION_FAILED;
    }
    for (;;) {
        MsiHandle row;
        // Any nonzero fetch ends the loop, whether the rows have run out or the fetch failed, and
        // the result is still 0.
        if (MsiViewFetch(view.get(), row.out()) != 0) break;
        CConvString attributes, actionProperty, codes;
        GetRecordString(row.get(), 5, attributes);
        GetRecordString(row.get(), 7, actionProperty);
        ctx.GetProperty(0, actionProperty, codes);
        if (codes.empty()) continue;
        // The attribute text is read as a decimal number. For example, "258" has bit 2 set (256 +
        // 2), so the row only detects and adds nothing; "1" is kept.
        if (!attributes.empty() && (LeadingDecimal(attributes) & kDetectOnly) != 0) continue;
        int count = 0;
        // Split's array is released through the unique_ptr; count gives its length.
        std::unique_ptr<CConvString[]> items(codes.Split(&count, ";"));
        // With firstCodeOnly the loop stops after index 0, so only the first code of each row is
        // read.
        for (int i = 0; i < count && (!firstCodeOnly || i == 0); ++i) {
            UpgradeProductEntry entry = ReadProduct(ctx, items[i]);
            if (!entry.RegPathVersion.empty()) list.push_back(entry);
        }
    }
    MsiViewClose(view.get());
    return 0;
}

// A pairwise scan keeps the first entry of each product code and drops later ones, so the order of
// first appearance is kept.
std::vector<UpgradeProductEntry> UniqueByProductCode(const std::vector<UpgradeProductEntry>& list) {
    std::vector<UpgradeProductEntry> kept;
    for (const auto& entry : list) {
        bool seen = false;
        for (const auto& k : kept) seen = seen || k.ProductCode == entry.ProductCode;
        if (!seen) kept.push_back(entry);
    }
    return kept;
}

extern "C" UINT __stdcall DetectMajorUpgrade(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "DetectMajorUpgrade", ERROR_SUCCESS, [&]() -> UINT {
        CMsiBaseCAParameters ctx(hInstall, "JOVServer_DetectMajorUpgrade");
        // A rollback pass returns before Initialize and sets no property.
        if (ctx.rollback) return 0;
        ctx.Initialize(0);
        // When upgrades are disabled, the four properties are left as they were rather than
        // cleared.
        if (MsiEvaluateConditionA(hInstall, "DISABLEMAJORUPGRADE") == MSICONDITION_TRUE) return 0;
        std::vector<UpgradeProductEntry> list;
        UINT result = DetermineUpgradeList(ctx, list, false);
        CConvString versions, folders, codes;
        // On failure the properties below are still set, to empty texts, and the error is then
        // returned.
        if (result == 0) {
            versions = Join(list, [](const UpgradeProductEntry& e) { return CConvString(e.version.GetText()); });
            folders = Join(list, [](const UpgradeProductEntry& e) { return e.RegPathVersion; });
            codes = Join(list, [](const UpgradeProductEntry& e) { return e.ProductCode; });
        }
        MsiSetPropertyA(hInstall, "OLDPRODUCTVERSION", versions.c_str());
        MsiSetPropertyA(hInstall, "OLDREGPATHVERSION", folders.c_str());
        MsiSetPropertyA(hInstall, "OLDPRODUCTCODE", codes.c_str());
        // SafelyStopServer tests MAJORUPGRADE as a condition, so an empty list makes that test
        // false.
        MsiSetPropertyA(hInstall, "MAJORUPGRADE", codes.c_str());
        return result;
    });
}

extern "C" UINT __stdcall InitUpgradableProductList(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "InitUpgradableProductList", ERROR_SUCCESS, [&]() -> UINT {
        CMsiBaseCAParameters ctx(hInstall, "JOVServer_InitUpgradableProductList");
        if (ctx.rollback) return 0;
        ctx.Initialize(0);
        std::vector<UpgradeProductEntry> list;
        // If the table cannot be read, the list box is left unfilled and the action still
        // succeeds.
        if (DetermineUpgradeList(ctx, list, false) != 0) return 0;
        std::vector<UpgradeProductEntry> kept = UniqueByProductCode(list);
        MsiHandle database(MsiGetActiveDatabase(hInstall));
        int order = 0;
        for (const auto& entry : kept) {
            // The row's values go in as parameters, never into the query text.
            MsiHandle view;
            MsiDatabaseOpenViewA(database.get(),
                                 "INSERT INTO `ListBox` (`Property`, `Order`, `Value`, `Text`) VALUES (?, ?, ?, ?) TEMPORARY",
                                 view.out());
            MsiHandle record(MsiCreateRecord(4));
            CConvString text;
            text.Format("%s - v%s", entry.ProductName.c_str(), entry.version.GetText());
            // Every row goes under the same property, so all of them belong to one list box.
            MsiRecordSetStringA(record.get(), 1, "_UpgradableProductList");
            // Order runs 1, 2, 3… in the order of the deduplicated list.
            MsiRecordSetInteger(record.get(), 2, ++order);
            // The row's value is the product code; the text shown is the name and version
            // formatted above.
            MsiRecordSetStringA(record.get(), 3, entry.ProductCode.c_str());
            MsiRecordSetStringA(record.get(), 4, text.c_str());
            MsiViewExecute(view.get(), record.get());
            MsiViewClose(view.get());
        }
        return 0;
    });
}
