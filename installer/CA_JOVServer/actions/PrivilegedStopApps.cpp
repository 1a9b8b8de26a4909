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

void StopInstallationProcesses(CMsiBaseCAParameters& context, PauseFunction pause, const ProcessEnding& ending) {
    CConvString root;
    const bool exactRoot = context.GetPathProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);
    bool found = false;
    StopOldService(&context, kServerServiceName, &found);
    // Held until the processes below it are ended.
    const ScopedKernelHandle held = exactRoot ? HoldStopRoot(context, root) : ScopedKernelHandle();
    if (!held) return;
    if (ending.rootHeld) ending.rootHeld();

    if (TerminateServerJava(context, held.get(), false, ending) > 0) {
        if (pause) pause(kPauseAfterJavaMs);
        else Sleep(kPauseAfterJavaMs);
    }

    ProcessList others;
    FindProcessesBelow(others, held.get(), true, false, true);
    TerminateListedProcesses(context, others, ListedProcesses::Installation, ending);
}

extern "C" UINT __stdcall PrivilegedStopApps(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "PrivilegedStopApps", ERROR_SUCCESS, [&] { return privilegedStopApps(hInstall); });
}
