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
#include "ScopedResource.h"
#include "ServiceManager.h"

// Exit code given to every terminated process.
constexpr UINT kTerminatedExitCode = 1467;
constexpr char kServerServiceName[] = "jovservice";

// The server feature is installed and being removed, or the patch-base
// component will be present.
bool ServerFilesAffected(MSIHANDLE hInstall);

// The calls that end listed processes; tests put stand-ins in their place
// (the systems they run on never refuse a right to open a process).
struct ProcessEnding {
    HANDLE(WINAPI* open)(DWORD access, BOOL inherit, DWORD processId) = OpenProcess;
    BOOL(WINAPI* terminate)(HANDLE process, UINT exitCode) = TerminateProcess;
    // How long the terminated processes are given to end, all of them
    // together.
    DWORD waitMs = 5000;
    // Called once the root is open and checked, before any process is
    // selected: whoever can write beside the root may rename it and put a
    // link in its place at that moment (tests do it there).
    void (*rootHeld)() = nullptr;
    // The calls that take the lists the processes are selected from.
    ProcessListCalls lists;
};

// Logs that the processes of the installation could not be selected (the
// error of the search), and `consequence`: what is therefore not done.
void LogSelectionFailure(CMsiBaseCAParameters& context, DWORD error, const char* consequence);

// Which processes a list holds, for the lines logged about each.
enum class ListedProcesses { ServerJava, Installation };

// Terminates the processes of a list taken earlier, in list order, with the
// installation's exit code, and logs each. A process is terminated only
// while its id still names the process listed (the same creation time); an
// id that names another process by now is logged and left alone. Then waits
// for the terminated processes together. The number terminated.
size_t TerminateListedProcesses(CMsiBaseCAParameters& context, const ProcessList& list, ListedProcesses kind,
                                const ProcessEnding& ending = {});

// Terminates every java.exe below lib\jdk of the held root (no level of
// lib\jdk a link) and logs each; the number of Java processes found. When
// they cannot be selected, that is logged and `selectionError` (when given)
// gets the search's error; else it is left as it is.
size_t TerminateServerJava(CMsiBaseCAParameters& context, HANDLE root, bool useToolhelp,
                           const ProcessEnding& ending = {}, DWORD* selectionError = nullptr);

// The root whose processes may be ended, opened once: the stop actions
// select and end (or register) against this handle, never against the text
// again, so that a root renamed and replaced by a link meanwhile leads them
// nowhere else. The root is refused, with a log line, when it holds "." or
// ".." elements or is no folder of an installation (a drive or share root,
// the Windows folder, a folder below it or one that holds it, a Program
// Files or program data folder itself, the users folder or a profile, a
// link; see CheckInstallationRoot, which the permission action shares): the
// handle is then null, as it is, without a line, for a root that cannot be
// opened. The root comes from a property that the command line can set; one
// without an exact ANSI form never reaches it (GetPathProperty).
ScopedKernelHandle HoldStopRoot(CMsiBaseCAParameters& context, const CConvString& root);
// The line of a refused root.
void LogStopRootRefusal(CMsiBaseCAParameters& context, const CConvString& root);

// The deferred pass of PrivilegedStopApps: the service, the Java processes
// (then a pause when there were any) and every other process below the root
// (the context's QBN_BROWSE_HOME_ROOT_64), unless the root is refused.
// `pause` waits the given milliseconds after Java processes were ended
// (tests give one that records the wait instead, and stand-ins that end
// nothing). Returns 0, or the error of the first selection of processes
// that could not be made (logged; the other one is still made).
using PauseFunction = void (*)(DWORD ms);
DWORD StopInstallationProcesses(CMsiBaseCAParameters& context, PauseFunction pause = nullptr,
                                const ProcessEnding& ending = {});

// Runs "jovsvr.exe stop" from the program folder and logs its output.
UINT RunServerStopCommand(MSIHANDLE hInstall, CMsiBaseCAParameters& context);

// RestartManagerFixup on a given Restart Manager; none: the library is
// missing and nothing happens. A refused root (HoldStopRoot) ends and
// registers no process; the service is still stopped or registered.
UINT RunRestartManagerFixup(MSIHANDLE hInstall, RestartManagerApi* restartManager,
                            const ProcessEnding& ending = {});

extern "C" UINT __stdcall SafelyStopServer(MSIHANDLE hInstall);
extern "C" UINT __stdcall PrivilegedStopApps(MSIHANDLE hInstall);
extern "C" UINT __stdcall RestartManagerFixup(MSIHANDLE hInstall);
