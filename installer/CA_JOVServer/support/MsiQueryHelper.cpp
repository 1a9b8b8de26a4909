// MsiQueryHelper, the state queries, installer text and the table-text
// members of CConvString.
#include "MsiQueryHelper.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "LogWrite.h"
#include "MsiBaseCAParameters.h"

namespace {

// The empty field template of a message without its own text.
const char kDefaultTemplate[] = "1:[1], 2:[2]], 3:[3], 4:[4], 5:[5], 6:[6]";

// Closes a nonzero handle and zeroes the variable, so a second close of the same member
// (CloseView, then the destructor) does nothing.
void closeHandle(MSIHANDLE& h)
{
    if (h) {
        MsiCloseHandle(h);
        h = 0;
    }
}

// A free-standing helper has no owner and never logs; an owned one logs only at a nonzero debug
// level.
bool ownerLogs(const CMsiBaseCAParameters* owner) { return owner && owner->debugLevel != 0; }

} // namespace

// The helper owns the database handle it opens here; a null address or a zero installation leaves
// both handles 0, so Execute later reports that there is no database.
MsiQueryHelper::MsiQueryHelper(const MSIHANDLE* install)
{
    installHandle = install ? *install : 0;
    database = installHandle ? MsiGetActiveDatabase(installHandle) : 0;
    ownsDatabase = 1;
}

// ownsDatabase 0 keeps the destructor and Attach from closing the lent handle; installHandle stays
// 0, so DescribeError can look up the Error table but cannot format the message.
MsiQueryHelper::MsiQueryHelper(Borrow borrowed)
{
    database = borrowed.database;
    ownsDatabase = 0;
}

MsiQueryHelper::~MsiQueryHelper()
{
    CloseView();
    if (ownsDatabase)
        closeHandle(database);
}

// Execute calls this first, so each query replaces the view of the one before it.
void MsiQueryHelper::CloseView()
{
    if (view) {
        MsiViewClose(view);
        closeHandle(view);
    }
}

// What was held is released first (the view, and the database only if owned); the new database is
// owned even when the old one was borrowed.
void MsiQueryHelper::Attach(CMsiBaseCAParameters* newOwner, MSIHANDLE install)
{
    owner = newOwner;
    CloseView();
    if (ownsDatabase)
        closeHandle(database);
    installHandle = install;
    database = install ? MsiGetActiveDatabase(install) : 0;
    ownsDatabase = 1;
}

UINT MsiQueryHelper::Execute(const CConvString& query, MSIHANDLE params)
{
    CloseView();
    // On a context that is not the immediate pass, every query fails with ERROR_FUNCTION_FAILED
    // before the database is touched.
    if (owner && !owner->immediate) {
        if (owner->debugLevel != 0)
            LogPrintf(owner->log, "%s: Trying to use Query '%s' in deferred action.\r\n", owner->logPrefix.c_str(),
                      query.c_str());
        return ERROR_FUNCTION_FAILED;
    }
    if (!database) {
        // Never success without a database: the last error when there is one.
        UINT result = GetLastError();
        if (result == 0)
            result = ERROR_FUNCTION_FAILED;
        lastErrorText.Format("MsiGetActiveDatabase does not have an active Query Database for query '%s'. Error %d.\r\n",
                             query.c_str(), static_cast<int>(result));
        if (ownerLogs(owner))
            LogPrintf(owner->log, "%s: %s", owner->logPrefix.c_str(), lastErrorText.c_str());
        return result;
    }
    UINT result = MsiDatabaseOpenViewA(database, query, &view);
    // Both the open and the execute go through CheckResult, so a failed execute also leaves its
    // description in lastErrorText; the view stays held until the next Execute or CloseView.
    if (CheckResult(result)) {
        UINT executed = MsiViewExecute(view, params);
        CheckResult(executed);
        return executed;
    }
    // CheckResult has just written the error details; they are kept so that the query's own line
    // comes first, e.g. "Query 'SELECT …' failed.ERROR 1615: …".
    CConvString details = lastErrorText;
    lastErrorText.Format("Query '%s' failed.", query.c_str());
    lastErrorText += details;
    if (ownerLogs(owner))
        LogPrintf(owner->log, "%s: %s", owner->logPrefix.c_str(), lastErrorText.c_str());
    CloseView();
    return result;
}

bool MsiQueryHelper::CheckResult(UINT result)
{
    if (result == ERROR_SUCCESS)
        return true;
    // PMSIHANDLE closes the error record when the function returns.
    PMSIHANDLE error = MsiGetLastErrorRecord();
    if (!error) {
        lastErrorText.Format("ERROR %d.  No record details.", static_cast<int>(result));
        return false;
    }
    DescribeError(result, error);
    return false;
}

void MsiQueryHelper::DescribeError(UINT result, MSIHANDLE error)
{
    CConvString templ;
    // nested_ bounds the recursion: the look-up helper's own failures reach DescribeError again,
    // but with nested_ set they skip the look-up, so at most one Error-table query is made per
    // failure.
    if (!nested_ && (installHandle || database)) {
        // A separate helper keeps this helper's current view open; it has no owner, so its Execute
        // skips the deferred-pass check and logs nothing. With an installation it opens and closes
        // its own database handle; otherwise it borrows this one's.
        std::unique_ptr<MsiQueryHelper> made = installHandle ? std::make_unique<MsiQueryHelper>(&installHandle)
                                                             : std::make_unique<MsiQueryHelper>(Borrow{database});
        MsiQueryHelper& lookup = *made;
        lookup.nested_ = true;
        CConvString query;
        // The result goes into the query as a number; 1615 gives "… `Error`.`Error` = 1615".
        query.Format("Select `Message` from `Error` where `Error`.`Error` = %d", static_cast<int>(result));
        if (lookup.Execute(query) == ERROR_SUCCESS) {
            PMSIHANDLE row;
            if (MsiViewFetch(lookup.view, &row) == ERROR_SUCCESS)
                GetRecordString(row, 1, templ);
        }
    }
    // When no Error-table message is found, a template of numbered fields is used, so the
    // formatted text still shows the record's fields.
    if (templ.empty())
        templ = kDefaultTemplate;
    // Field 0 is the template that MsiFormatRecord expands with fields 1 and up.
    MsiRecordSetStringA(error, 0, templ);
    // Formatting needs an installation handle; a helper on a borrowed database keeps only the
    // error number.
    if (installHandle) {
        CConvString text;
        FormatMsiRecordText(installHandle, error, text);
        lastErrorText.Format("ERROR %d: %s", static_cast<int>(result), text.c_str());
    } else {
        lastErrorText.Format("ERROR %d.  No record details.", static_cast<int>(result));
    }
}

ComponentStateQuery::ComponentStateQuery(MSIHANDLE install, const CConvString& component)
    : hInstall(install), name(component)
{
    // The state is read once, here; later changes are not seen. result holds the call's return
    // code.
    result = MsiGetComponentStateA(hInstall, name, &installed, &action);
}

bool IsInstalledState(INSTALLSTATE state)
{
    return state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE || state == INSTALLSTATE_DEFAULT;
}

// For example, installed LOCAL with action UNKNOWN (no change) gives true; installed LOCAL with
// action ABSENT gives false; installed ABSENT with action SOURCE gives true. Action DEFAULT counts
// only for a component that is already installed.
bool ComponentStateQuery::WillBePresent() const
{
    if (IsInstalledState(installed) && action != INSTALLSTATE_ABSENT)
        return true;
    return action == INSTALLSTATE_LOCAL || action == INSTALLSTATE_SOURCE;
}

FeatureStateQuery::FeatureStateQuery(MSIHANDLE install, const CConvString& feature) : hInstall(install), name(feature)
{
    result = MsiGetFeatureStateA(hInstall, name, &installed, &action);
}

namespace {

UINT formatRecord(MSIHANDLE install, MSIHANDLE record, CConvString& out)
{
    // The first try uses 4096 characters. On ERROR_MORE_DATA, count holds the needed length
    // without the terminator, so for a 5000-character text the second call gets a buffer of 5001.
    out.GetBufferSetLength(4096);
    DWORD count = 4096;
    UINT r = MsiFormatRecordA(install, record, &out[0], &count);
    out.ReleaseBuffer();
    if (r == ERROR_MORE_DATA) {
        out.GetBufferSetLength(static_cast<int>(count) + 1);
        count += 1;
        r = MsiFormatRecordA(install, record, &out[0], &count);
        out.ReleaseBuffer();
    }
    // Any failure other than a short buffer leaves the text empty.
    if (r != ERROR_SUCCESS)
        out.clear();
    return r;
}

} // namespace

UINT FormatMsiText(MSIHANDLE install, const char* templ, CConvString& out)
{
    // A one-field record carries the template in field 0; a null template formats as empty.
    PMSIHANDLE record = MsiCreateRecord(1);
    if (!record) {
        out.clear();
        // The thread's last error is set on every failure path, so callers that read GetLastError
        // see the same code that is returned.
        SetLastError(ERROR_FUNCTION_FAILED);
        return ERROR_FUNCTION_FAILED;
    }
    MsiRecordSetStringA(record, 0, templ ? templ : "");
    UINT r = formatRecord(install, record, out);
    if (r != ERROR_SUCCESS)
        SetLastError(r);
    return r;
}

void FormatMsiRecordText(MSIHANDLE install, MSIHANDLE record, CConvString& out)
{
    // The return code is dropped; a failure shows only as an empty `out`.
    formatRecord(install, record, out);
}

unsigned GetRecordString(MSIHANDLE record, unsigned field, CConvString& out)
{
    out.clear();
    if (!record)
        return 0;
    DWORD size = MsiRecordDataSize(record, field);
    // A data size of 0 (an empty or null field) returns 0 without a string read.
    if (size == 0)
        return 0;
    UINT r = ERROR_MORE_DATA;
    // Each try offers the known length plus the terminator; ERROR_MORE_DATA puts the needed length
    // in count, and the loop tries again with it.
    while (r == ERROR_MORE_DATA) {
        out.GetBufferSetLength(static_cast<int>(size) + 2);
        DWORD count = size + 1;
        r = MsiRecordGetStringA(record, field, &out[0], &count);
        out.ReleaseBuffer();
        size = count;
        if (size == 0) {
            out.clear();
            return 0;
        }
    }
    if (r != ERROR_SUCCESS) {
        out.clear();
        return 0;
    }
    return size;
}

unsigned CConvString::LoadTableText(unsigned long database, const char* table, const char* keyColumn, const char* key,
                                    unsigned field, bool rawKey)
{
    // The text is emptied first, so any refused or failed look-up leaves it empty.
    clear();
    // The key travels as a parameter, never inside the query text; a raw
    // key is a number. Table and column names come from the program.
    if (!table || !keyColumn || std::strchr(table, '`') || std::strchr(keyColumn, '`'))
        return ERROR_INVALID_PARAMETER;
    PMSIHANDLE params = MsiCreateRecord(1);
    // A raw key must be a whole decimal number: "42" is set as the integer 42, while a null key,
    // "" or "4x" gives ERROR_INVALID_PARAMETER.
    if (rawKey) {
        char* end = nullptr;
        long number = std::strtol(key ? key : "", &end, 10);
        if (!key || !*key || *end)
            return ERROR_INVALID_PARAMETER;
        MsiRecordSetInteger(params, 1, static_cast<int>(number));
    } else {
        MsiRecordSetStringA(params, 1, key ? key : "");
    }
    CConvString query;
    // Table "Error" with column "Error" gives SELECT * FROM `Error` where `Error`.`Error` = ?.
    query.Format("SELECT * FROM `%s` where `%s`.`%s` = ?", table, table, keyColumn);
    PMSIHANDLE view, row;
    UINT r = MsiDatabaseOpenViewA(database, query, &view);
    if (r == ERROR_SUCCESS)
        r = MsiViewExecute(view, params);
    if (r == ERROR_SUCCESS)
        r = MsiViewFetch(view, &row);
    if (r == ERROR_SUCCESS) {
        DWORD size = MsiRecordDataSize(row, field);
        if (size != 0) {
            GetBufferSetLength(static_cast<int>(size) + 2);
            DWORD count = size + 2;
            UINT read = MsiRecordGetStringA(row, field, &(*this)[0], &count);
            if (read == ERROR_MORE_DATA) {
                // Double-byte code pages: ask again with the size reported.
                GetBufferSetLength(static_cast<int>(count) + 2);
                count += 1;
                read = MsiRecordGetStringA(row, field, &(*this)[0], &count);
            }
            ReleaseBuffer();
            // A failed field read empties the text but is not reported: r reflects only the open,
            // the execute and the fetch.
            if (read != ERROR_SUCCESS)
                clear();
        }
    }
    // PMSIHANDLE closes the params, view and row handles on return.
    if (view)
        MsiViewClose(view);
    return r;
}

bool CConvString::LoadPackageText(unsigned long hInstall, const char* key, unsigned kind)
{
    clear();
    // Kind 2 reads an installer property; the other kinds select a row of `sources`, kind 5
    // (Error) takes a numeric key, and the result is whether any text was found.
    if (kind == 2) {
        char none[1] = "";
        DWORD n = 0;
        // The call with a zero size only reports the length in n; the second call gets n+1 for the
        // terminator.
        MsiGetPropertyA(hInstall, key, none, &n);
        GetBufferSetLength(static_cast<int>(n) + 2);
        n += 1;
        if (MsiGetPropertyA(hInstall, key, &(*this)[0], &n) == ERROR_SUCCESS)
            ReleaseBuffer();
        else
            clear();
        return !empty();
    }
    struct Source {
        const char* table;
        const char* column;
        unsigned field;
    };
    static const Source sources[] = {
        {"UIText", "Key", 2},     {"ActionText", "Action", 2}, {nullptr, nullptr, 0},     {"Property", "Property", 2},
        {"_Property", "Property", 2}, {"Error", "Error", 2},   {"ActionText", "Action", 3},
    };
    // Kinds above 6 fall back to the first entry (UIText, field 2).
    const Source& s = sources[kind > 6 ? 0 : kind];
    PMSIHANDLE database = MsiGetActiveDatabase(hInstall);
    if (database)
        LoadTableText(database, s.table, s.column, key, s.field, kind == 5);
    return !empty();
}

UINT ReadSizedText(const std::function<UINT(char* buffer, DWORD* size)>& read, CConvString& out) {
    out.clear();
    DWORD size = 0;
    char empty[1] = {0};
    // The sizing call may return ERROR_MORE_DATA or success; any other code returns at once with
    // `out` empty. size then grows by one for the terminator.
    UINT result = read(empty, &size);
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return result;
    ++size;
    std::unique_ptr<char[]> buffer(new char[size + 1]());
    result = read(buffer.get(), &size);
    if (result != ERROR_SUCCESS) return result;
    out = buffer.get();
    return 0;
}

namespace {

// The installer's two-call read of a UTF-16 text: `read` is asked for the
// size with an empty buffer, then for the text.
bool ReadSizedWide(const std::function<UINT(wchar_t* buffer, DWORD* size)>& read, std::wstring& out)
{
    out.clear();
    wchar_t empty[1] = L"";
    DWORD length = 0;
    const UINT sized = read(empty, &length);
    if (sized != ERROR_MORE_DATA && sized != ERROR_SUCCESS)
        return false;
    // length+1 leaves room for the terminator. After a successful read, count is the character
    // count without it, and resize trims to that count.
    std::wstring value(static_cast<size_t>(length) + 1, L'\0');
    DWORD count = length + 1;
    if (read(value.data(), &count) != ERROR_SUCCESS)
        return false;
    value.resize(count);
    out = std::move(value);
    return true;
}

bool IsExactAnsiOf(const std::wstring& value, const CConvString& ansi)
{
    std::string exact;
    // Both conditions must hold: ExactNarrow succeeds on the UTF-16 value, and its narrow form
    // equals `ansi` byte for byte.
    return ExactNarrow(value, exact) && exact == ansi;
}

} // namespace

bool ReadWideProperty(MSIHANDLE install, const char* name, std::wstring& out)
{
    std::wstring wideName;
    // The property name is widened from ANSI; a null name is read as empty.
    NarrowToWide(wideName, name ? name : "");
    return ReadSizedWide(
        [&](wchar_t* buffer, DWORD* size) { return MsiGetPropertyW(install, wideName.c_str(), buffer, size); }, out);
}

bool PropertyIsExactAnsi(MSIHANDLE install, const char* name, const CConvString& ansi)
{
    std::wstring value;
    return ReadWideProperty(install, name, value) && IsExactAnsiOf(value, ansi);
}

bool RecordStringIsExactAnsi(MSIHANDLE record, unsigned field, const CConvString& ansi)
{
    std::wstring value;
    // A zero record gives false without a read.
    return record &&
           ReadSizedWide([&](wchar_t* buffer, DWORD* size) { return MsiRecordGetStringW(record, field, buffer, size); },
                         value) &&
           IsExactAnsiOf(value, ansi);
}

UINT FormatMsiPathText(MSIHANDLE install, const char* templ, CConvString& out)
{
    const UINT formatted = FormatMsiText(install, templ, out);
    // A failed or empty ANSI formatting is returned unchanged, so an empty result counts as no
    // refusal.
    if (formatted != ERROR_SUCCESS || out.empty())
        return formatted;
    // The same template is formatted again in UTF-16 on its own record. Success requires the
    // UTF-16 read and the exact comparison with the ANSI text to both succeed; any failure, record
    // creation included, clears `out` and gives ERROR_NO_UNICODE_TRANSLATION.
    std::wstring wideTemplate, wide;
    NarrowToWide(wideTemplate, templ ? templ : "");
    PMSIHANDLE record = MsiCreateRecord(1);
    const bool read =
        record && MsiRecordSetStringW(record, 0, wideTemplate.c_str()) == ERROR_SUCCESS &&
        ReadSizedWide([&](wchar_t* buffer, DWORD* size) { return MsiFormatRecordW(install, record, buffer, size); },
                      wide);
    if (read && IsExactAnsiOf(wide, out))
        return ERROR_SUCCESS;
    out.clear();
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return ERROR_NO_UNICODE_TRANSLATION;
}
