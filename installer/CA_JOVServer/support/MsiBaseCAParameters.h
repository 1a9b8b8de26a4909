// The context of one call of one custom action: run mode, debug level,
// CustomActionData pairs, installer log and database access.
#pragma once
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "ConvString.h"
#include "LogWrite.h"
#include "MsiQueryHelper.h"
#include "PropertyPairs.h"

class CMsiBaseCAParameters : public MsiQueryHelper {
public:
    CMsiBaseCAParameters(MSIHANDLE install, const char* name);
    ~CMsiBaseCAParameters() override = default;

    // Reads the debug level; deferred passes parse CustomActionData; the
    // immediate pass writes the CAD seed into the pair "CAD" and the
    // property named like the action. A zero handle means the context's own.
    UINT Initialize(MSIHANDLE install = 0);
    // Deferred passes read from the pairs, except UserSID, CustomActionData
    // and (outside the commit pass) ProductCode. Returns the value's length.
    unsigned GetProperty(MSIHANDLE install, const char* name, CConvString& out);
    // The immediate pass sets the installer property; deferred passes
    // change the pairs only (0, or 160 when that failed).
    UINT SetProperty(MSIHANDLE install, const char* name, const CConvString& value);
    // The one way to read a property that names a file or folder (or a
    // hand-over of one): as GetProperty reads it, and refused when the ANSI
    // text is not the value itself. The ANSI calls give a character that the
    // code page lacks as "?" or as a look-alike (a Polish l with stroke as a
    // plain l, a full-width letter as its plain one), a text that names
    // another folder. Read from the installer, the value is read in UTF-16
    // too and must have an exact ANSI form equal to the text; read from the
    // CustomActionData, the pair must have come over exactly (Initialize).
    // A refused value is logged with the property's name and `out` is
    // emptied: false. An empty value is no refusal.
    bool GetPathProperty(MSIHANDLE install, const char* name, CConvString& out);
    // The installer's formatting of a template that names a file or folder
    // ("[#File]"), refused the same way (FormatMsiPathText); the line names
    // the template. False when refused; `out` is then empty, as it is when
    // the installer formats nothing.
    bool FormatPath(const char* templ, CConvString& out);
    // Whether the deferred pass's pair came over exactly; when not, the
    // refusal is logged as GetPathProperty logs it.
    bool PairCameOverExactly(const char* name);
    // The line of a refused path: the property (or template, or table
    // field) named, and the text the ANSI calls gave.
    void LogPathRefusal(const char* name, const CConvString& ansi);
    CConvString GetLogPrefix() const { return logPrefix; }

    CConvString actionName;
    CConvString logPrefix;
    CPropertyPairs pairs = HandOverPairs();
    int scheduled = 0;
    int rollback = 0;
    int commit = 0;
    int immediate = 1;
    unsigned debugLevel = 0;
    MsiLogWrite log;
    MSIHANDLE hInstall = 0;
    // Deferred passes: the pairs whose values the CustomActionData did not
    // carry exactly in the ANSI code page.
    std::vector<std::string> inexactPairs;

private:
    // An empty reader of the CustomActionData as the pairs read it.
    static CPropertyPairs HandOverPairs() { return CPropertyPairs{1, 0, 3, 1}; }
    void ParseHandOver(MSIHANDLE install);
    bool ReadsFromInstaller(const char* name) const;
    bool IsInexactPair(const char* name) const;
};

// The debug level of a QBNDEBUGLevel text: base 16 when it holds an "x"
// anywhere, else base 10 (strtoul rules).
unsigned ParseDebugLevel(const CConvString& text);

// Logs that an entry point stopped on an exception (one line on the
// installation's log).
void LogEntryPointFailure(MSIHANDLE install, const char* entryPoint, const char* what) noexcept;

// Runs an entry point's body; no exception leaves it: one line is logged and
// `onFailure` is returned instead.
template <class Body>
UINT RunEntryPoint(MSIHANDLE install, const char* entryPoint, UINT onFailure, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        LogEntryPointFailure(install, entryPoint, e.what());
    } catch (...) {
        LogEntryPointFailure(install, entryPoint, "unknown exception");
    }
    return onFailure;
}

// Runs an action that has an immediate and a deferred pass: makes its
// context, initializes it and runs the pass this call is. Returns
// ERROR_SUCCESS, after an exception too (it is logged).
using PassBody = void (*)(CMsiBaseCAParameters&);
inline UINT RunTwoPassEntryPoint(MSIHANDLE install, const char* entryPoint, const char* actionName,
                                 PassBody immediate, PassBody deferred) noexcept
{
    return RunEntryPoint(install, entryPoint, ERROR_SUCCESS, [&]() -> UINT {
        CMsiBaseCAParameters ctx(install, actionName);
        ctx.Initialize(0);
        (ctx.immediate ? immediate : deferred)(ctx);
        return 0;
    });
}
