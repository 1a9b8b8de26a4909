// A package file made by msitest::Package gets the library as a Binary row
// and the deferred actions that immediate passes schedule (LaunchJovPatch's
// and others): MsiDoAction("InstallExecute") then runs those passes in the
// installer's custom-action process, as an installation does.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <utility>
#include <vector>

#include "msitest.h"

namespace launchtest {

// Adds the library as a Binary row and, for each pair of an action name and
// an entry point, a deferred action that calls it (the actions that the
// immediate passes schedule) to a package file.
inline void AddDeferredActions(const std::string& package, const std::string& dll,
                               const std::vector<std::pair<std::string, std::string>>& actions) {
    msitest::Handle db;
    ASSERT_EQ(MsiOpenDatabaseA(package.c_str(), reinterpret_cast<LPCSTR>(MSIDBOPEN_TRANSACT), db.out()), 0u);
    auto exec = [&](const char* sql, MSIHANDLE record) {
        msitest::Handle view;
        UINT r = MsiDatabaseOpenViewA(db, sql, view.out());
        if (r == 0) r = MsiViewExecute(view, record);
        EXPECT_EQ(r, 0u) << sql;
        if (view) MsiViewClose(view);
    };
    exec("CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)", 0);
    exec("CREATE TABLE `CustomAction` (`Action` CHAR(72) NOT NULL, `Type` SHORT NOT NULL, `Source` CHAR(72), "
         "`Target` CHAR(255), `ExtendedType` LONG PRIMARY KEY `Action`)",
         0);
    msitest::Handle record(MsiCreateRecord(2));
    MsiRecordSetStringA(record, 1, "CaDll");
    ASSERT_EQ(MsiRecordSetStreamA(record, 2, dll.c_str()), 0u) << dll;
    exec("INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", record);
    for (const auto& [action, entry] : actions) {
        msitest::Handle row(MsiCreateRecord(2));
        MsiRecordSetStringA(row, 1, action.c_str());
        MsiRecordSetStringA(row, 2, entry.c_str());
        // A DLL from the Binary table (1), run from the script (1024).
        exec("INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES (?, 1025, 'CaDll', ?)", row);
    }
    ASSERT_EQ(MsiDatabaseCommit(db), 0u);
}

// The same with one deferred action: `action` calls the export `entry`
// (LaunchJovPatch's unless another is named).
inline void AddDeferredAction(const std::string& package, const std::string& dll,
                              const char* action = "JOVServer_LaunchJovPatch", const char* entry = "LaunchJovPatch") {
    AddDeferredActions(package, dll, {{action, entry}});
}

// Commits the package, adds the deferred action `action` (calling the export
// `entry`) and opens a session on it (user interface none).
inline void OpenDeferredSession(msitest::Package& pkg, msitest::Handle& session, const char* action,
                                const char* entry) {
    pkg.open();
    pkg.close();
    AddDeferredAction(pkg.path(), msitest::Library::caDllPath(), action, entry);
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    ASSERT_EQ(MsiOpenPackageA(pkg.path().c_str(), session.out()), 0u);
}

// Runs the deferred pass of `action` (export `entry`) from the installer's
// script with the CustomActionData `cad` set in UTF-16: what a package may
// hand over in a formatted text of its own, whatever the code page holds.
inline void RunDeferredWithHandOver(const char* action, const char* entry, const std::wstring& cad) {
    msitest::Package pkg;
    msitest::Handle session;
    OpenDeferredSession(pkg, session, action, entry);
    ASSERT_NE(session.get(), 0u);
    std::wstring name(action, action + std::char_traits<char>::length(action));
    ASSERT_EQ(MsiSetPropertyW(session, name.c_str(), cad.c_str()), 0u);
    MsiDoActionA(session, action);
    EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
}

// Commits the package, adds the deferred action and opens a session on it
// (user interface none) with the states costed, jovsvrpatchbin = the folder
// and a user interface that shows the dialog to this process (UILevel 5,
// CLIENTPROCESSID this process).
inline void OpenPatchRunSession(msitest::Package& pkg, msitest::Handle& session, const std::string& folder) {
    pkg.open();
    pkg.close();
    AddDeferredAction(pkg.path(), msitest::Library::caDllPath());
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    ASSERT_EQ(MsiOpenPackageA(pkg.path().c_str(), session.out()), 0u);
    for (const char* action : {"CostInitialize", "FileCost", "CostFinalize"})
        ASSERT_EQ(MsiDoActionA(session, action), 0u) << action;
    MsiSetPropertyA(session, "jovsvrpatchbin", (folder + "\\").c_str());
    MsiSetPropertyA(session, "UILevel", "5");
    MsiSetPropertyA(session, "CLIENTPROCESSID", std::to_string(GetCurrentProcessId()).c_str());
}

} // namespace launchtest
