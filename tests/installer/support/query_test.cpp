// Installer queries and installer text on a package session: results and
// error texts, formatting, record fields, table texts, feature and
// component states.
#include <gtest/gtest.h>

#include <string>

#include "MsiBaseCAParameters.h"
#include "MsiQueryHelper.h"
#include "msitest.h"

namespace {

TEST(MsiQuery, RowsOfASuccessfulQuery)
{
    msitest::Package pkg;
    pkg.property("A_ONE", "1");
    MSIHANDLE h = pkg.open();
    // The helper borrows the session handle. Execute opens q.view, filling the ? from the
    // parameter record, and returns 0 on success.
    MsiQueryHelper q(&h);
    msitest::Handle params(MsiCreateRecord(1));
    MsiRecordSetStringA(params, 1, "A_ONE");
    ASSERT_EQ(q.Execute("SELECT `Value` FROM `Property` WHERE `Property` = ?", params), 0u) << q.lastErrorText;
    msitest::Handle row;
    ASSERT_EQ(MsiViewFetch(q.view, row.out()), 0u);
    CConvString value;
    // GetRecordString returns the field's length, here 1.
    EXPECT_EQ(GetRecordString(row, 1, value), 1u);
    EXPECT_EQ(value, "1");
    EXPECT_TRUE(q.CheckResult(0));
}

TEST(MsiQuery, FailureTextsNameTheQueryAndTheMessage)
{
    msitest::Package pkg;
    pkg.error(1615, "Bad SQL near [2] (from the package).");
    MSIHANDLE h = pkg.open();
    MsiQueryHelper q(&h);
    q.lastErrorText = "earlier";
    // A zero result counts as success and leaves the last error text as it was.
    EXPECT_TRUE(q.CheckResult(0));
    EXPECT_EQ(q.lastErrorText, "earlier");

    // Wine keeps no last error record, so a failed call reads "No record details".
    const char bad[] = "SELEC `Value` FORM `Property`";
    UINT r = q.Execute(bad);
    EXPECT_EQ(r, 1615u);
    // A failed query leaves no view open.
    EXPECT_EQ(q.view, 0u);
    msitest::Handle last(MsiGetLastErrorRecord());
    if (!last) {
        // "failed." is followed directly by the error text, with no blank between.
        EXPECT_EQ(q.lastErrorText, std::string("Query '") + bad + "' failed.ERROR 1615.  No record details.");
    } else {
        EXPECT_EQ(q.lastErrorText.rfind(std::string("Query '") + bad + "' failed.ERROR 1615: ", 0), 0u);
    }

    // The text of an error record: its message from the Error table, with
    // the record's fields; without a message, the field template.
    msitest::Handle record(MsiCreateRecord(3));
    MsiRecordSetInteger(record, 1, 1615);
    MsiRecordSetStringA(record, 2, "FORM");
    // The Error table message for the code is formatted with the record, so [2] takes field 2.
    q.DescribeError(1615, record);
    EXPECT_EQ(q.lastErrorText, "ERROR 1615: Bad SQL near FORM (from the package).");
    // No message exists for 2228, so the text falls back to a template listing each field by
    // number.
    q.DescribeError(2228, record);
    EXPECT_EQ(q.lastErrorText, "ERROR 2228: 1:1615, 2:FORM], 3:, 4:, 5:, 6:");

    // Borrowing only a database: no installation to format with.
    msitest::Handle db(MsiGetActiveDatabase(h));
    // Without an installation handle the record cannot be formatted, but queries on the database
    // still run.
    MsiQueryHelper borrowed(MsiQueryHelper::Borrow{db});
    borrowed.DescribeError(1615, record);
    EXPECT_EQ(borrowed.lastErrorText, "ERROR 1615.  No record details.");
    msitest::Handle row;
    ASSERT_EQ(borrowed.Execute("SELECT `Message` FROM `Error`"), 0u);
    EXPECT_EQ(MsiViewFetch(borrowed.view, row.out()), 0u);
}

TEST(MsiQuery, NoDatabaseIsNeverSuccess)
{
    MsiQueryHelper none(MsiQueryHelper::Borrow{0});
    SetLastError(0);
    // With no database the result is the thread's last error if it is set, here 6, and 1627 when
    // it is zero. The text names the query and the code, and ends in "\r\n".
    EXPECT_EQ(none.Execute("SELECT * FROM `Property`"), 1627u);
    EXPECT_EQ(none.lastErrorText,
              "MsiGetActiveDatabase does not have an active Query Database for query 'SELECT * FROM `Property`'. "
              "Error 1627.\r\n");
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_EQ(none.Execute("SELECT 1"), 6u);
    EXPECT_EQ(none.lastErrorText,
              "MsiGetActiveDatabase does not have an active Query Database for query 'SELECT 1'. Error 6.\r\n");

    const MSIHANDLE* nothing = nullptr;
    // A null handle pointer leaves the database at 0.
    MsiQueryHelper fromNull(nothing);
    EXPECT_EQ(fromNull.database, 0u);
    SetLastError(0);
    EXPECT_EQ(fromNull.Execute("SELECT 1"), 1627u);
}

TEST(MsiQuery, ContextLogsFailuresAtADebugLevel)
{
    msitest::Package pkg;
    pkg.property("QBNDEBUGLevel", "1");
    MSIHANDLE h = pkg.open();
    msitest::LogCapture capture;
    CMsiBaseCAParameters ctx(h, "JOVServer_Q");
    ctx.Initialize(0);
    EXPECT_NE(ctx.Execute("SELECT * FROM `Nope`"), 0u);
    // With the debug level at 1, a failed query is written to the log with its text.
    ASSERT_TRUE(capture.contains("Norvella Setup Wizard: Query 'SELECT * FROM `Nope`' failed.ERROR ")) << capture.all();

    // A deferred pass refuses every query before any installer call.
    ctx.immediate = 0;
    ctx.scheduled = 1;
    capture.clear();
    EXPECT_EQ(ctx.Execute("SELECT * FROM `Property`"), 1627u);
    EXPECT_TRUE(capture.has("Norvella Setup Wizard: Trying to use Query 'SELECT * FROM `Property`' in deferred action.\r\n"))
        << capture.all();
    ctx.debugLevel = 0;
    capture.clear();
    EXPECT_EQ(ctx.Execute("SELECT * FROM `Property`"), 1627u);
    EXPECT_TRUE(capture.lines().empty()) << capture.all();
}

TEST(MsiText, FormattingLongTextsAndFailures)
{
    msitest::Package pkg;
    std::string big(5000, 'b');
    // The last character differs, so a truncated result cannot match.
    big[4999] = 'E';
    pkg.property("BIG", big);
    MSIHANDLE h = pkg.open();
    CConvString out;
    EXPECT_EQ(FormatMsiText(h, "<[BIG]>", out), 0u);
    EXPECT_EQ(out, "<" + big + ">");
    // [ProductName] is filled from the package. The unknown property x becomes empty, leaving the
    // backslash.
    EXPECT_EQ(FormatMsiText(h, "[ProductName] \\[x]", out), 0u);
    EXPECT_EQ(out, "JOV test package \\");

    out = "stale";
    SetLastError(0);
    msitest::Handle notAnInstall(MsiCreateRecord(1));
    UINT r = FormatMsiText(notAnInstall, "[ProductName]", out);
    // Windows refuses a handle that is no installation; Wine formats without
    // properties. Either way a failure leaves no text and sets the last error.
    if (r != 0) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(GetLastError(), r);
    } else {
        EXPECT_EQ(out, "[ProductName]");
    }

    // Field 0 is the template; [1] and [2] take fields 1 and 2, and the integer prints as "2".
    msitest::Handle record(MsiCreateRecord(2));
    MsiRecordSetStringA(record, 0, "[1]-[2]");
    MsiRecordSetStringA(record, 1, "one");
    MsiRecordSetInteger(record, 2, 2);
    FormatMsiRecordText(h, record, out);
    EXPECT_EQ(out, "one-2");

    CConvString field("x");
    // Handle 0 returns 0 and clears the output.
    EXPECT_EQ(GetRecordString(0, 1, field), 0u);
    EXPECT_EQ(field, "");
    std::string long1(700, 'L');
    MsiRecordSetStringA(record, 1, long1.c_str());
    // The whole 700-character field comes back, with its length as the result.
    EXPECT_EQ(GetRecordString(record, 1, field), 700u);
    EXPECT_EQ(field, long1);
    // An integer field reads as its decimal text.
    EXPECT_EQ(GetRecordString(record, 2, field), 1u);
    EXPECT_EQ(field, "2");
}

TEST(MsiText, PackageTextsByKind)
{
    msitest::Package pkg;
    pkg.sql("CREATE TABLE `UIText` (`Key` CHAR(72) NOT NULL, `Text` CHAR(255) LOCALIZABLE PRIMARY KEY `Key`)");
    pkg.sql("INSERT INTO `UIText` (`Key`, `Text`) VALUES ('bytes', 'bytes text')");
    pkg.sqlWith("INSERT INTO `UIText` (`Key`, `Text`) VALUES (?, ?)", {"it's", "quoted key"});
    pkg.sql("CREATE TABLE `ActionText` (`Action` CHAR(72) NOT NULL, `Description` CHAR(64) LOCALIZABLE, "
            "`Template` CHAR(128) LOCALIZABLE PRIMARY KEY `Action`)");
    pkg.sql("INSERT INTO `ActionText` (`Action`, `Description`, `Template`) VALUES ('Stop', 'Stopping', 'Stop: [1]')");
    pkg.error(26253, "Account [2] is not valid.");
    pkg.property("PackageProp", "from table");
    MSIHANDLE h = pkg.open();
    pkg.set("LIVE", "live value");

    struct Case {
        const char* key;
        unsigned kind;
        const char* text;
    };
    const Case cases[] = {
        {"bytes", 0, "bytes text"},   {"bytes", 7, "bytes text"},      {"Stop", 1, "Stopping"},
        {"LIVE", 2, "live value"},    {"PackageProp", 3, "from table"}, {"26253", 5, "Account [2] is not valid."},
        {"Stop", 6, "Stop: [1]"},     {"it's", 0, "quoted key"},            {"missing", 0, ""},
        {"26254", 5, ""},             {"26253 OR 1=1", 5, ""},         {"x' OR '1'='1", 0, ""},
    };
    // Kind 4 reads the session's _Property table, which Wine does not offer.
    for (const Case& c : cases) {
        CConvString text("old");
        // The result is true only when text was found. Kinds 0 and 7 read UIText, 1 and 6 the
        // ActionText description and template, 2 the live property, 3 the Property table and 5 the
        // Error table. Keys holding quotes or SQL words are matched as plain data, so they find
        // nothing and the text is cleared.
        EXPECT_EQ(text.LoadPackageText(h, c.key, c.kind), *c.text != 0) << c.key << " " << c.kind;
        EXPECT_EQ(text, c.text) << c.key << " " << c.kind;
    }

    msitest::Handle db(MsiGetActiveDatabase(h));
    CConvString t;
    EXPECT_EQ(t.LoadTableText(db, "Error", "Error", "26253", 2, true), 0u);
    EXPECT_EQ(t, "Account [2] is not valid.");
    // With the key marked numeric, "abc" is refused with ERROR_INVALID_PARAMETER and the text is
    // cleared.
    EXPECT_EQ(t.LoadTableText(db, "Error", "Error", "abc", 2, true), static_cast<unsigned>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(t, "");
    // A missing key gives ERROR_NO_MORE_ITEMS, and a table name holding a backquote is refused.
    EXPECT_EQ(t.LoadTableText(db, "UIText", "Key", "missing", 2, false), static_cast<unsigned>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(t.LoadTableText(db, "UI`Text", "Key", "bytes", 2, false), static_cast<unsigned>(ERROR_INVALID_PARAMETER));
}

TEST(MsiStates, WillBePresentRules)
{
    struct Case {
        int installed, action;
        bool present;
    };
    const Case cases[] = {
        {3, -1, true}, {3, 2, false}, {-1, 4, true}, {4, 3, true}, {5, -1, true}, {2, -1, false},
        {-1, -1, false}, {2, 3, true}, {2, 2, false}, {-1, 5, false},
    };
    for (const Case& c : cases) {
        // Handle 0 makes the query fail. The states are then set by hand to test only the rule.
        ComponentStateQuery q(0, "none");
        EXPECT_NE(q.result, 0u);
        q.installed = static_cast<INSTALLSTATE>(c.installed);
        q.action = static_cast<INSTALLSTATE>(c.action);
        EXPECT_EQ(q.WillBePresent(), c.present) << c.installed << "/" << c.action;
    }
}

TEST(MsiStates, FeatureAndComponentAfterCosting)
{
    msitest::Package pkg;
    pkg.featureWithComponent("CoreJOVSERVER", "C_core");
    MSIHANDLE h = pkg.open();
    // Costing runs first, so the feature and component have their requested states.
    pkg.cost();

    FeatureStateQuery f(h, "CoreJOVSERVER");
    EXPECT_EQ(f.result, 0u);
    EXPECT_EQ(f.installed, INSTALLSTATE_ABSENT);
    EXPECT_EQ(f.action, INSTALLSTATE_LOCAL);
    ComponentStateQuery c(h, "C_core");
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.action, INSTALLSTATE_LOCAL);
    EXPECT_TRUE(c.WillBePresent());

    FeatureStateQuery unknown(h, "NoFeature");
    EXPECT_EQ(unknown.result, static_cast<UINT>(ERROR_UNKNOWN_FEATURE));
    ComponentStateQuery unknownC(h, "NoComponent");
    EXPECT_EQ(unknownC.result, static_cast<UINT>(ERROR_UNKNOWN_COMPONENT));
    // A component the query could not find does not count as present.
    EXPECT_FALSE(unknownC.WillBePresent());

    // Removing the feature: the component will be absent.
    ASSERT_EQ(MsiSetFeatureStateA(h, "CoreJOVSERVER", INSTALLSTATE_ABSENT), 0u);
    FeatureStateQuery removed(h, "CoreJOVSERVER");
    EXPECT_EQ(removed.action, INSTALLSTATE_ABSENT);
}

} // namespace
