// VisitSupportSite: opens the package's support address with the shell.
#include <windows.h>

#include <shellapi.h>

#include "MsiBaseCAParameters.h"

extern "C" UINT __stdcall VisitSupportSite(MSIHANDLE hInstall);

namespace {

UINT visitSupportSite(MSIHANDLE hInstall) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_VisitSupportSite");
    context.Initialize(0);
    // Only the immediate pass opens the address; any other pass returns success without acting.
    if (!context.immediate) return ERROR_SUCCESS;
    CConvString address;
    context.GetProperty(0, "URL_VisitSupportSite", address);
    // An empty property opens nothing; ShellExecuteA's result is not checked, so the action always
    // reports success.
    if (!address.empty()) ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOW);
    return ERROR_SUCCESS;
}

} // namespace

extern "C" UINT __stdcall VisitSupportSite(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "VisitSupportSite", ERROR_SUCCESS, [&] { return visitSupportSite(hInstall); });
}
