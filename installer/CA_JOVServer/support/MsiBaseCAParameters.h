// The context of one call of one custom action: run mode, debug level,
// CustomActionData pairs, installer log and database access.
#pragma once
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <exception>
#include <utility>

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
    CConvString GetLogPrefix() const { return logPrefix; }

    CConvString actionName;
    CConvString logPrefix;
    CPropertyPairs pairs{1, 0, 3, 1};
    int scheduled = 0;
    int rollback = 0;
    int commit = 0;
    int immediate = 1;
    unsigned debugLevel = 0;
    MsiLogWrite log;
    MSIHANDLE hInstall = 0;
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
