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
        // A root without an exact ANSI form would reach the deferred pass as
        // the text of another folder: an empty root goes instead.
        context.GetPathProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);
        AppendCADPair(cad, "QBN_BROWSE_HOME_ROOT_64", root);
        ScheduleDeferredPass(context, hInstall, cad);
        return ERROR_SUCCESS;
    }

    StopInstallationProcesses(context);
    return ERROR_SUCCESS;
}

} // namespace

DWORD StopInstallationProcesses(CMsiBaseCAParameters& context, PauseFunction pause, const ProcessEnding& ending) {
    CConvString root;
    const bool exactRoot = context.GetPathProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);
    bool found = false;
    StopOldService(&context, kServerServiceName, &found);
    // Held until the processes below it are ended.
    const ScopedKernelHandle held = exactRoot ? HoldStopRoot(context, root) : ScopedKernelHandle();
    if (!held) return 0;
    if (ending.rootHeld) ending.rootHeld();

    DWORD failure = 0;
    if (TerminateServerJava(context, held.get(), false, ending, &failure) > 0) {
        if (pause) pause(kPauseAfterJavaMs);
        else Sleep(kPauseAfterJavaMs);
    }

    ProcessList others;
    if (const DWORD error = FindProcessesBelow(others, held.get(), true, false, true, ending.lists)) {
        LogSelectionFailure(context, error, "none of its processes is closed");
        return failure != 0 ? failure : error;
    }
    TerminateListedProcesses(context, others, ListedProcesses::Installation, ending);
    return failure;
}

extern "C" UINT __stdcall PrivilegedStopApps(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "PrivilegedStopApps", ERROR_SUCCESS, [&] { return privilegedStopApps(hInstall); });
}
