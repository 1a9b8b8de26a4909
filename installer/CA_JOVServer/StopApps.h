// Stopping the installed server before its files are replaced or removed:
// the orderly stop through jovsvr, the service, and the processes that run
// from the installation.
#pragma once
#include <windows.h>

#include <msi.h>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"
#include "ProcessList.h"
#include "RestartManager.h"
#include "ServiceManager.h"

// Exit code given to every terminated process.
constexpr UINT kTerminatedExitCode = 1467;
constexpr char kServerServiceName[] = "jovservice";

// The server feature is installed and being removed, or the patch-base
// component will be present.
bool ServerFilesAffected(MSIHANDLE hInstall);

// Terminates every java.exe below <root>\lib\jdk and logs each; the number
// of Java processes found.
size_t TerminateServerJava(CMsiBaseCAParameters& context, const CConvString& root, bool useToolhelp);
// Terminates one process with the installation's exit code and waits a
// little for it to end; true when it was terminated.
bool TerminateListedProcess(DWORD processId);

// The deferred pass of PrivilegedStopApps: the service, the Java processes
// (then a pause when there were any) and every other process below the root
// (the context's QBN_BROWSE_HOME_ROOT_64).
// `pause` waits the given milliseconds after Java processes were ended
// (tests give one that records the wait instead).
using PauseFunction = void (*)(DWORD ms);
void StopInstallationProcesses(CMsiBaseCAParameters& context, PauseFunction pause = nullptr);

// Runs "jovsvr.exe stop" from the program folder and logs its output.
UINT RunServerStopCommand(MSIHANDLE hInstall, CMsiBaseCAParameters& context);

// RestartManagerFixup on a given Restart Manager; none: the library is
// missing and nothing happens.
UINT RunRestartManagerFixup(MSIHANDLE hInstall, RestartManagerApi* restartManager);

// The deferred pass of RemoveJOVService: "bootstart disable" of the program
// in the context's "jovsvr.exe", from its folder "jovsvrbin".
void RunServiceRemoval(CMsiBaseCAParameters& context);

extern "C" UINT __stdcall RemoveJOVService(MSIHANDLE hInstall);
extern "C" UINT __stdcall SafelyStopServer(MSIHANDLE hInstall);
extern "C" UINT __stdcall PrivilegedStopApps(MSIHANDLE hInstall);
extern "C" UINT __stdcall RestartManagerFixup(MSIHANDLE hInstall);
