// VisitSupportSite: opens the package's support address with the shell.
#include <windows.h>

#include <shellapi.h>

#include <cstring>

#include "MsiBaseCAParameters.h"

extern "C" UINT __stdcall VisitSupportSite(MSIHANDLE hInstall);

namespace {

// Only a web address is opened: the shell would run any program or open any
// file that the text named.
bool IsWebAddress(const CConvString& address) {
    for (const char* scheme : {"https://", "http://"}) {
        size_t n = std::strlen(scheme);
        if (address.size() > n && CConvString(address.substr(0, n)).CompareNoCase(scheme) == 0) return true;
    }
    return false;
}

UINT visitSupportSite(MSIHANDLE hInstall) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_VisitSupportSite");
    context.Initialize(0);
    if (!context.immediate) return ERROR_SUCCESS;
    CConvString address;
    context.GetProperty(0, "URL_VisitSupportSite", address);
    if (IsWebAddress(address)) ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOW);
    return ERROR_SUCCESS;
}

} // namespace

extern "C" UINT __stdcall VisitSupportSite(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "VisitSupportSite", ERROR_SUCCESS, [&] { return visitSupportSite(hInstall); });
}
