#include "StopApps.h"

#include <deque>

#include "DeferredHandOver.h"
#include "FolderGuard.h"
#include "MsiQueryHelper.h"
#include "ScopedResource.h"

namespace {

// The rights to terminate a listed process after confirming which process
// it is; the right to wait for its end is asked for too, and done without
// when it is refused.
constexpr DWORD kTerminateRights = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;

void LogBefore(CMsiBaseCAParameters& context, const ProcessEntry& entry, ListedProcesses kind) {
    if (kind == ListedProcesses::ServerJava)
        LogPrintf(context.log,
                  " Warning: JOVSvr Java (process %d) is from this installation -- is about to be forcibly closed.\r\n",
                  static_cast<int>(entry.processId));
    else
        LogPrintf(context.log, " Closing jovsvr processes %s (pid: %d).", entry.imagePath.c_str(),
                  static_cast<int>(entry.processId));
}

} // namespace

bool ServerFilesAffected(MSIHANDLE hInstall) {
    FeatureStateQuery feature(hInstall, "CoreJOVSERVER");
    ComponentStateQuery component(hInstall, "co64_jovsvr_patch_base_zip");
    if (IsInstalledState(feature.installed) && feature.action == INSTALLSTATE_ABSENT) return true;
    return component.WillBePresent();
}

size_t TerminateListedProcesses(CMsiBaseCAParameters& context, const ProcessList& list, ListedProcesses kind,
                                const ProcessEnding& ending) {
    size_t terminated = 0;
    // The terminated processes that can be waited for. Termination completes
    // asynchronously; a process that is still being torn down would show up
    // again in the next snapshot.
    std::deque<ScopedKernelHandle> toWaitFor;
    for (const ProcessEntry& entry : list) {
        LogBefore(context, entry, kind);
        bool waitable = true;
        HANDLE opened = ending.open(kTerminateRights | SYNCHRONIZE, FALSE, entry.processId);
        if (!opened && GetLastError() == ERROR_ACCESS_DENIED) {
            waitable = false;
            opened = ending.open(kTerminateRights, FALSE, entry.processId);
        }
        if (!opened) continue;
        ScopedKernelHandle& process = toWaitFor.emplace_back(opened);
        // The list was taken earlier: by now the id may name another process.
        const FILETIME created = ProcessCreationTime(process.get());
        const bool listed = (created.dwLowDateTime != 0 || created.dwHighDateTime != 0) &&
                            created.dwLowDateTime == entry.creationTime.dwLowDateTime &&
                            created.dwHighDateTime == entry.creationTime.dwHighDateTime;
        if (!listed) {
            LogPrintf(context.log, " Process %d was left running: it is not the process listed.\r\n",
                      static_cast<int>(entry.processId));
        } else if (ending.terminate(process.get(), kTerminatedExitCode)) {
            ++terminated;
            LogPrintf(context.log, " Process %d was closed.\r\n", static_cast<int>(entry.processId));
            if (waitable) continue;
        }
        toWaitFor.pop_back();
    }
    const ULONGLONG deadline = GetTickCount64() + ending.waitMs;
    for (const ScopedKernelHandle& process : toWaitFor) {
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(process.get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    }
    return terminated;
}

void LogSelectionFailure(CMsiBaseCAParameters& context, DWORD error, const char* consequence) {
    LogPrintf(context.log, " Warning: the processes of this installation could not be listed (error %d); %s.\r\n",
              static_cast<int>(error), consequence);
}

size_t TerminateServerJava(CMsiBaseCAParameters& context, HANDLE root, bool useToolhelp,
                           const ProcessEnding& ending, DWORD* selectionError) {
    ProcessList java;
    if (const DWORD error = FindProcessesByImageBelow(java, root, "lib\\jdk", "java.exe", true, useToolhelp,
                                                      ending.lists)) {
        LogSelectionFailure(context, error, "no JOVSvr Java of it is closed");
        if (selectionError != nullptr) *selectionError = error;
        return 0;
    }
    TerminateListedProcesses(context, java, ListedProcesses::ServerJava, ending);
    return java.size();
}

void LogStopRootRefusal(CMsiBaseCAParameters& context, const CConvString& root) {
    LogPrintf(context.log, " Refusing to close the processes below %s: it is no installation folder.\r\n",
              root.c_str());
}

ScopedKernelHandle HoldStopRoot(CMsiBaseCAParameters& context, const CConvString& root) {
    APath path;
    if (HasDotElements(root) || !IsFullyQualified(root.c_str()) || path.ParseFolder(root.c_str()) != 0) {
        LogStopRootRefusal(context, root);
        return {};
    }
    // Passed through: the searches open the levels below it relative to
    // this handle, and whoever holds the root open cannot keep them from it.
    ScopedKernelHandle held;
    if (HoldInstallationRoot(path, 0, held) != FolderRefusal::None) {
        LogStopRootRefusal(context, root);
        return {};
    }
    return held;
}
