// RemoveJOVService: when the server feature is removed, turns boot start off
// through "jovsvr.exe bootstart disable", which removes the service.
#include "RemoveJOVService.h"

#include <msiquery.h>

#include "ChildRun.h"
#include "DeferredHandOver.h"
#include "MsiQueryHelper.h"
#include "StopApps.h"

namespace {

UINT removeJovService(MSIHANDLE hInstall) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_RemoveJOVService");
    context.Initialize(0);

    if (context.immediate) {
        CConvString cad;
        context.pairs.GetValue("CAD", cad, false);
        FeatureStateQuery feature(hInstall, "CoreJOVSERVER");
        if (feature.result > 5 || !IsInstalledState(feature.installed) || feature.action != INSTALLSTATE_ABSENT)
            return ERROR_SUCCESS;

        CConvString folder, program;
        context.GetPathProperty(0, "jovsvrbin", folder);
        AppendCADPair(cad, "jovsvrbin", folder);
        // The program's own path; without one, the program folder's (never
        // a name alone, which the system would look for elsewhere).
        if (context.FormatPath("[#F1_jovsvr.exe]", program) && program.empty() && !folder.empty()) {
            program = folder;
            program += "jovsvr.exe";
        }
        AppendCADPair(cad, "jovsvr.exe", program);
        ScheduleDeferredPass(context, hInstall, cad);
        LogPrintf(context.log, "Velmor Setup Wizard::scheduling josvr run for service removal action.\r\n");
        return ERROR_SUCCESS;
    }

    RunServiceRemoval(context);
    return ERROR_SUCCESS;
}

} // namespace

void RunServiceRemoval(CMsiBaseCAParameters& context) {
    CConvString program, folder;
    const bool exact = context.GetPathProperty(0, "jovsvr.exe", program);
    // A refused program or folder, or none handed over: nothing is run.
    if (!context.GetPathProperty(0, "jovsvrbin", folder) || !exact || program.empty()) {
        LogPrintf(context.log, "Velmor Setup Wizard::No program to remove the service with; jovsvr is not run.\r\n");
        return;
    }
    LogPrintf(context.log, "Velmor Setup Wizard::Running jovsvr to remove service.");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    RunLoggedChild(context, program, folder, "bootstart disable", startup);
}

extern "C" UINT __stdcall RemoveJOVService(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "RemoveJOVService", ERROR_SUCCESS, [&] { return removeJovService(hInstall); });
}
