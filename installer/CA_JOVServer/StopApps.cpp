#include "StopApps.h"

#include "DeferredHandOver.h"
#include "MsiQueryHelper.h"
#include "ScopedResource.h"

namespace {

// How long a terminated process is given to end before the next step.
constexpr DWORD kTerminationWaitMs = 5000;

} // namespace

bool ServerFilesAffected(MSIHANDLE hInstall) {
    FeatureStateQuery feature(hInstall, "CoreJOVSERVER");
    ComponentStateQuery component(hInstall, "co64_jovsvr_patch_base_zip");
    if (IsInstalledState(feature.installed) && feature.action == INSTALLSTATE_ABSENT) return true;
    return component.WillBePresent();
}

bool TerminateListedProcess(DWORD processId) {
    ScopedKernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
    if (!process) return false;
    bool terminated = TerminateProcess(process.get(), kTerminatedExitCode) != 0;
    // Termination completes asynchronously; a process that is still being
    // torn down would show up again in the next snapshot.
    if (terminated) WaitForSingleObject(process.get(), kTerminationWaitMs);
    return terminated;
}

size_t TerminateServerJava(CMsiBaseCAParameters& context, const CConvString& root, bool useToolhelp) {
    APath jdk;
    jdk.ParseFolder(root.c_str());
    jdk.AppendDirectories("lib\\jdk");
    ProcessList java;
    FindProcessesByImage(java, jdk, "java.exe", true, useToolhelp);
    for (const ProcessEntry& entry : java) {
        LogPrintf(context.log,
                  " Warning: JOVSvr Java (process %d) is from this installation -- is about to be forcibly closed.\r\n",
                  static_cast<int>(entry.processId));
        if (TerminateListedProcess(entry.processId))
            LogPrintf(context.log, " Process %d was closed.\r\n", static_cast<int>(entry.processId));
    }
    return java.size();
}
