// LaunchJovPatch: runs the patch applier while the product is installed, so
// that every patch package that the installation placed in the patch folder
// is applied before it ends. The immediate pass decides and hands its values
// over; the deferred pass runs jovpatch.exe without a time limit, in the
// updates dialog when the installer has a user interface to show it in, and
// logs its result and output. The installation never fails because of it.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include "DeferredHandOver.h"
#include "LaunchAndWait.h"
#include "LaunchText.h"
#include "LogWrite.h"
#include "MsiBaseCAParameters.h"
#include "MsiQueryHelper.h"
#include "PropertyPairs.h"
#include "UpdatesDialog.h"

namespace {

constexpr char kAction[] = "JOVServer_LaunchJovPatch";
constexpr char kFeature[] = "CoreJOVSERVER";
constexpr char kDialogTitle[] = "Ambrel Vantor Server Updates";
// Begins every line of the patch run's output in the log and the dialog; no
// line of the installer's own begins so.
constexpr char kOutputMark[] = "jovpatch> ";

bool BeingInstalled(const FeatureStateQuery& feature) {
    const bool requested = feature.action == INSTALLSTATE_LOCAL || feature.action == INSTALLSTATE_SOURCE;
    return !IsInstalledState(feature.installed) && requested;
}

void SchedulePatchRun(CMsiBaseCAParameters& params) {
    const MSIHANDLE hInstall = params.hInstall;
    CConvString cad;
    params.pairs.GetValue("CAD", cad, false);

    FeatureStateQuery feature(hInstall, kFeature);
    if (feature.result > 5 || !BeingInstalled(feature)) return;

    CConvString folder;
    params.GetPathProperty(0, "jovsvrpatchbin", folder);
    AppendCADPair(cad, "jovsvrpatchbin", folder.c_str());

    // The program's own path; without one, the patch program folder's
    // (never a name alone, which the system would look for elsewhere).
    CConvString program;
    if (params.FormatPath("[#F1_jovsvr_jovpatch.exe]", program) && program.empty() && !folder.empty())
        program = folder + "jovpatch.exe";
    AppendCADPair(cad, "jovpatch.exe", program.c_str());

    CConvString clean, debug;
    params.GetProperty(0, "UI_PATCHZIPCLEAN", clean);
    AppendCADPair(cad, "UI_PATCHZIPCLEAN", clean.c_str());
    params.GetProperty(0, "JOV_DEBUG", debug);
    AppendCADPair(cad, "JOV_DEBUG", debug.c_str());

    // Reduced or full user interface: the dialog may be shown in the
    // installer's user-interface process.
    CConvString uiLevel;
    params.GetProperty(0, "UILevel", uiLevel);
    if (!uiLevel.empty() && LeadingDecimal(uiLevel) > 3) {
        CConvString client;
        params.GetProperty(0, "CLIENTPROCESSID", client);
        AppendCADPair(cad, "CLIENTPROCESSID", client.c_str());
    }

    ScheduleDeferredPass(params, hInstall, cad);
    LogPrintf(params.log, "Velmor Setup Wizard::scheduling patch run for action.\r\n");
}

// Runs the child in the updates dialog. False when the dialog could not be
// had and the child is still to be run directly.
bool RunInDialog(UpdatesDialogContext& context, const CConvString& clientProcess) {
    HWND owner = FindMainWindowOfProcess(LeadingDecimal(clientProcess));
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, UpdatesLaunchThread, &context, CREATE_SUSPENDED, &threadId);
    if (!thread) return false;
    context.thread = thread;
    context.threadId = threadId;
    int shown = RunUpdatesDialog(owner, &context);
    // The thread uses the launcher, the start-up record and the context, all
    // on this pass's stack: they stay until it has ended, also when the user
    // closed the dialog while the child runs on.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return shown != ERROR_FUNCTION_FAILED;
}

void RunPatch(CMsiBaseCAParameters& params) {
    CConvString program, folder, clean, debug, clientProcess;
    const bool exact = params.GetPathProperty(0, "jovpatch.exe", program);
    // A refused program or folder, or none handed over: nothing is run.
    if (!params.GetPathProperty(0, "jovsvrpatchbin", folder) || !exact || program.empty()) {
        LogPrintf(params.log, "Velmor Setup Wizard::No patch program to run; jovpatch is not run.\r\n");
        return;
    }
    params.GetProperty(0, "UI_PATCHZIPCLEAN", clean);
    params.GetProperty(0, "JOV_DEBUG", debug);
    params.GetProperty(0, "CLIENTPROCESSID", clientProcess);
    LogPrintf(params.log, "Velmor Setup Wizard::Running jovpatch to configure all available patches during install.");

    LaunchAndWait launcher;
    // The run's output reaches the log and the dialog whole, each line
    // marked as the patch applier's: it can hold any byte, also lines that
    // look like the installer's own.
    MarkedOutput marks(kOutputMark);
    launcher.outputMarks = &marks;
    launcher.SetWorkingDirectory(folder.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    launcher.CreateRedirectPipes(&startup);
    launcher.SetApplication(program.c_str());
    // The child inherits it; it stays set in this process.
    if (!debug.empty()) SetEnvironmentVariableA("JOV_DEBUG", debug.c_str());
    launcher.SetArguments(clean.empty() ? "" : "-clean=true");
    launcher.timeoutSeconds = -1;
    LogPrintf(params.log, "Velmor Setup Wizard\r\n>> %s launching [%s].", EscapeLogValue(launcher.arguments).c_str(),
              EscapeLogValue(launcher.application).c_str());

    UpdatesDialogContext context;
    context.title = kDialogTitle;
    context.launcher = &launcher;
    context.startupInfo = &startup;
    context.params = &params;
    if (!clientProcess.empty() && RunInDialog(context, clientProcess)) return;

    // No user interface to show the run in, or no dialog to be had.
    launcher.outputWindow = nullptr;
    int result = launcher.Run(&startup);
    LogPrintf(params.log, "Velmor Setup Wizard\r\n>> %s launched.\r\nResult = %d.\r\n",
              EscapeLogValue(launcher.application).c_str(), result);
    params.log.Bind(params.hInstall);
    LogChildOutput(params.log, launcher.capturedOutput, launcher.outputLeftOut);
}

} // namespace

extern "C" UINT __stdcall LaunchJovPatch(MSIHANDLE hInstall) {
    return RunTwoPassEntryPoint(hInstall, "LaunchJovPatch", kAction, SchedulePatchRun, RunPatch);
}
