// PrivilegedStopApps: in its deferred pass, stops the server's service and
// terminates the installation's Java processes, then every other process
// that runs from below the installation root.
#include "DeferredHandOver.h"
#include "StopApps.h"

namespace {

constexpr DWORD kPauseAfterJavaMs = 5000;

UINT privilegedStopApps(MSIHANDLE hInstall) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_PrivilegedStopApps");
    if (context.rollback) return ERROR_SUCCESS;
    context.Initialize(0);

    if (context.immediate) {
        if (!ServerFilesAffected(hInstall)) return ERROR_SUCCESS;
        CConvString cad, root;
        context.pairs.GetValue("CAD", cad, false);
        context.GetProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);
        AppendCADPair(cad, "QBN_BROWSE_HOME_ROOT_64", root);
        ScheduleDeferredPass(context, hInstall, cad);
        return ERROR_SUCCESS;
    }

    StopInstallationProcesses(context);
    return ERROR_SUCCESS;
}

} // namespace

void StopInstallationProcesses(CMsiBaseCAParameters& context, PauseFunction pause) {
    CConvString root;
    context.GetProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);
    bool found = false;
    StopOldService(&context, kServerServiceName, &found);

    if (TerminateServerJava(context, root, false) > 0) {
        if (pause) pause(kPauseAfterJavaMs);
        else Sleep(kPauseAfterJavaMs);
    }

    ProcessList others;
    FindProcessesInFolder(others, root.c_str(), true, false, true);
    TerminateListedProcesses(context, others, ListedProcesses::Installation);
}

extern "C" UINT __stdcall PrivilegedStopApps(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "PrivilegedStopApps", ERROR_SUCCESS, [&] { return privilegedStopApps(hInstall); });
}
