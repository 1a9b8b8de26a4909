// RestartManagerFixup: stops the service and the installation's Java
// processes, then hands what still runs from the installation (and the
// service, when it would not stop) to the installer's Restart Manager
// session.
#include "StopApps.h"

#include <vector>

// Returns ERROR_SUCCESS on every path, so the installation goes on whatever fails. Results are
// only logged.
UINT RunRestartManagerFixup(MSIHANDLE hInstall, RestartManagerApi* rm, const ProcessEnding& ending) {
    CMsiBaseCAParameters context(hInstall, "JOVServer_RestartManagerFixup");
    // With no Restart Manager functions, or in rollback, nothing is stopped or registered. The
    // check comes before Initialize.
    if (context.rollback || rm == nullptr) return ERROR_SUCCESS;
    context.Initialize(0);
    // Only the immediate pass works, since registration uses the installer's Restart Manager
    // session key.
    if (!context.immediate) return ERROR_SUCCESS;

    CConvString sessionKey, root;
    context.GetProperty(0, "MsiRestartManagerSessionKey", sessionKey);
    if (!ServerFilesAffected(hInstall)) return ERROR_SUCCESS;
    // Without an exact root no folder is held, so no process is terminated or listed. Only the
    // service can then be registered.
    const bool exactRoot = context.GetPathProperty(0, "QBN_BROWSE_HOME_ROOT_64", root);

    bool found = false;
    DWORD stopResult = StopOldService(&context, kServerServiceName, &found);
    ProcessList remaining;
    // Held until what runs below it is registered.
    const ScopedKernelHandle held = exactRoot ? HoldStopRoot(context, root) : ScopedKernelHandle();
    if (held) {
        if (ending.rootHeld) ending.rootHeld();
        TerminateServerJava(context, held.get(), true, ending);
        if (const DWORD error = FindProcessesBelow(remaining, held.get(), true, false, true, ending.lists))
            LogSelectionFailure(context, error, "none of its processes is registered with the restart manager session");
    }
    // The service is handed over only when it exists and StopOldService returned non-zero for it.
    bool registerService = found && stopResult != 0;
    if (remaining.empty() && !registerService) return ERROR_SUCCESS;

    // Processes have already been ended by now. Only the registration is skipped.
    if (!rm->HasFunctions()) {
        LogPrintf(context.log, " Required Restart Manager api unavailable.\r\n");
        return ERROR_SUCCESS;
    }
    // The session key is passed in wide form to JoinSession.
    CConvStringW key(sessionKey);

    if (registerService) {
        DWORD session = 0;
        // The service and the processes are registered in separate joins. Each session is ended
        // before the next is joined.
        DWORD joined = rm->JoinSession(&session, key.c_str());
        if (joined == ERROR_SUCCESS) {
            LogPrintf(context.log, " Adding service shutdown to restart manager session.");
            // The service is registered under the literal name "jovservice", while the log names
            // kServerServiceName.
            LPCWSTR services[] = {L"jovservice"};
            DWORD registered = rm->RegisterResources(session, 0, nullptr, 0, nullptr, 1, services);
            LogPrintf(context.log, " RmRegisterResource %s [service] = %d\r\n", kServerServiceName,
                      static_cast<int>(registered));
            rm->EndSession(session);
        } else {
            LogPrintf(context.log, " FAILED to call RmRegisterResource %s [service] = %d\r\n", kServerServiceName,
                      static_cast<int>(joined));
        }
    }

    if (!remaining.empty()) {
        DWORD session = 0;
        DWORD joined = rm->JoinSession(&session, key.c_str());
        if (joined == ERROR_SUCCESS) {
            LogPrintf(context.log, " Adding all jovsvr processes to restart manager session.");
            for (const ProcessEntry& entry : remaining) {
                // The process ID is paired with its creation time, so a reused ID is not taken for
                // this process.
                RM_UNIQUE_PROCESS process = {entry.processId, entry.creationTime};
                DWORD registered = rm->RegisterResources(session, 0, nullptr, 1, &process, 0, nullptr);
                LogPrintf(context.log, " RmRegisterResource %s [pid %d] = %d\r\n", entry.imagePath.c_str(),
                          static_cast<int>(entry.processId), static_cast<int>(registered));
            }
            rm->EndSession(session);
        } else {
            LogPrintf(context.log, " FAILED to call RmRegisterResource pids = %d\r\n", static_cast<int>(joined));
        }
    }
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall RestartManagerFixup(MSIHANDLE hInstall) {
    return RunEntryPoint(hInstall, "RestartManagerFixup", ERROR_SUCCESS, [&] {
        RestartManagerLibrary library;
        // The library object lives for the whole call. When it fails to load, the fixup gets a
        // null pointer and does nothing.
        return RunRestartManagerFixup(hInstall, library.Loaded() ? &library : nullptr);
    });
}
