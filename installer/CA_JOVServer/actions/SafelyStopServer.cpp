// SafelyStopServer: asks the server controller to stop the Java server in
// the orderly way before a major upgrade or a change of the installed server.
#include "ChildRun.h"
#include "DeferredHandOver.h"
#include "MsiQueryHelper.h"
#include "StopApps.h"

namespace {

struct DebugRun {
    const CConvString* level;
};

// With a debug level the controller shows its own minimised window; its
// output is then not captured.
void ShowMinimised(STARTUPINFOA& startup, void* data) {
    const CConvString& level = *static_cast<DebugRun*>(data)->level;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    SetEnvironmentVariableA("JOV_DEBUG", level.c_str());
}

UINT safelyStopServer(MSIHANDLE hInstall) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_SafelyStopServer");
    context.Initialize(0);
    if (!context.immediate) return ERROR_SUCCESS;

    FeatureStateQuery feature(hInstall, "CoreJOVSERVER");
    if (feature.result > 5) return ERROR_SUCCESS;
    if (MsiEvaluateConditionA(hInstall, "MAJORUPGRADE") == MSICONDITION_FALSE && !IsInstalledState(feature.installed))
        return ERROR_SUCCESS;
    return RunServerStopCommand(hInstall, context);
}

} // namespace

UINT RunServerStopCommand(MSIHANDLE hInstall, CMsiBaseCAParameters& context) {
    CConvString folder, level;
    // Without the program folder's own text there is nothing to run.
    if (!context.GetPathProperty(hInstall, "jovsvrbin", folder) || folder.empty()) return ERROR_SUCCESS;
    CConvString application = folder;
    application += "jovsvr.exe";
    context.GetProperty(hInstall, "JOV_DEBUG", level);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    DebugRun debug{&level};
    RunLoggedChild(context, application, folder, "stop", startup, level.empty() ? nullptr : ShowMinimised, &debug);
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall SafelyStopServer(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "SafelyStopServer", ERROR_SUCCESS, [&] { return safelyStopServer(hInstall); });
}
