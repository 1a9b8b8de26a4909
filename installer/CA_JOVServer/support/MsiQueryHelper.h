// Installer database queries with readable error texts, feature and
// component states, and installer-formatted text.
#pragma once
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <functional>
#include <string>

#include "ConvString.h"

class CMsiBaseCAParameters;

class MsiQueryHelper {
public:
    // A database handle lent by its owner (not closed here).
    struct Borrow {
        MSIHANDLE database;
    };

    MsiQueryHelper() = default;
    // Free-standing, on the active database of an installation (a null
    // address means no installation).
    explicit MsiQueryHelper(const MSIHANDLE* install);
    explicit MsiQueryHelper(Borrow borrowed);
    virtual ~MsiQueryHelper();
    MsiQueryHelper(const MsiQueryHelper&) = delete;
    MsiQueryHelper& operator=(const MsiQueryHelper&) = delete;

    // Runs the query (its "?" markers filled from `params`, or 0); the rows
    // are fetched from `view`.
    UINT Execute(const CConvString& query, MSIHANDLE params = 0);
    // True for 0; otherwise sets lastErrorText from the installer's last
    // error record and the package's Error table.
    bool CheckResult(UINT result);
    // lastErrorText for a failure and its error record (field 0 becomes the
    // Error table's message of the result, or the field template).
    void DescribeError(UINT result, MSIHANDLE errorRecord);
    // Closes what is held and takes the active database of the installation.
    void Attach(CMsiBaseCAParameters* owner, MSIHANDLE install);
    void CloseView();

    int ownsDatabase = 0;
    MSIHANDLE installHandle = 0;
    MSIHANDLE database = 0;
    MSIHANDLE view = 0;
    CConvString lastErrorText;
    CMsiBaseCAParameters* owner = nullptr;

private:
    bool nested_ = false;  // an Error-table look-up: its failures are not looked up again
};

// Installed locally, from the source or by default.
bool IsInstalledState(INSTALLSTATE state);

struct ComponentStateQuery {
    ComponentStateQuery(MSIHANDLE install, const CConvString& component);
    // Installed and staying, or being installed.
    bool WillBePresent() const;

    MSIHANDLE hInstall;
    CConvString name;
    INSTALLSTATE installed = static_cast<INSTALLSTATE>(-1);
    INSTALLSTATE action = static_cast<INSTALLSTATE>(-1);
    UINT result = ERROR_NOT_READY;
};

struct FeatureStateQuery {
    FeatureStateQuery(MSIHANDLE install, const CConvString& feature);

    MSIHANDLE hInstall;
    CConvString name;
    INSTALLSTATE installed = static_cast<INSTALLSTATE>(-1);
    INSTALLSTATE action = static_cast<INSTALLSTATE>(-1);
    UINT result = ERROR_NOT_READY;
};

// The installer's formatting of a template ("[Property]", "[#File]"...);
// on failure `out` is empty and the thread's last error is the result.
UINT FormatMsiText(MSIHANDLE install, const char* templ, CConvString& out);
// The same on a caller's record (its field 0 is the template).
void FormatMsiRecordText(MSIHANDLE install, MSIHANDLE record, CConvString& out);
// The installer's two-call read of a text: `read` is asked for the size with
// an empty buffer, then for the text. 0 with the text, or the installer's
// error (`out` then empty).
UINT ReadSizedText(const std::function<UINT(char* buffer, DWORD* size)>& read, CConvString& out);
// A record field as text; returns its length.
unsigned GetRecordString(MSIHANDLE record, unsigned field, CConvString& out);
// Whether the installer property holds exactly the ANSI text `ansi` that the
// ANSI calls gave for it: read in UTF-16, a value with a character that the
// code page lacks reads through them as "?" or a best-fit look-alike (a
// full-width backslash as "\\"), a text that names another file.
bool PropertyIsExactAnsi(MSIHANDLE install, const char* name, const CConvString& ansi);
// The property's value in UTF-16; false when the installer gives none.
bool ReadWideProperty(MSIHANDLE install, const char* name, std::wstring& out);
// Whether field `field` of the record holds exactly the ANSI text `ansi`
// (read in UTF-16 and compared as PropertyIsExactAnsi compares).
bool RecordStringIsExactAnsi(MSIHANDLE record, unsigned field, const CConvString& ansi);
// The installer's formatting of a template that names a file or folder
// ("[#File]", "[INSTALLDIR]bin\\"), as FormatMsiText gives it, and the same
// formatting in UTF-16: when the formatted text has no exact ANSI form, the
// ANSI text names another file, and the result is
// ERROR_NO_UNICODE_TRANSLATION with `out` empty.
UINT FormatMsiPathText(MSIHANDLE install, const char* templ, CConvString& out);
