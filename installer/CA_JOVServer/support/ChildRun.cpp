/*
 * Runs a child program through a LaunchAndWait with its output piped back and logs it on both
 * sides of the run. An optional callback may adjust the caller's start-up record after the pipes
 * are placed in it and before the launch. The escaped command is logged first, then the captured
 * output and the result.
 */
#include "ChildRun.h"

#include "LaunchAndWait.h"

int RunLoggedChild(CMsiBaseCAParameters& context, const CConvString& application, const CConvString& folder,
                   const char* arguments, STARTUPINFOA& startup, void (*prepare)(STARTUPINFOA&, void*),
                   void* prepareData) {
    LaunchAndWait launcher;
    launcher.SetApplication(application.c_str());
    launcher.SetWorkingDirectory(folder.c_str());
    launcher.CreateRedirectPipes(&startup);
    // The callback runs after CreateRedirectPipes, so it sees, and may replace, the pipe handles
    // already set in the record.
    if (prepare != nullptr) prepare(startup, prepareData);
    launcher.SetArguments(arguments);
    launcher.timeoutSeconds = -1;
    LogPrintf(context.log, "Velmor Setup Wizard\r\n>> %s launching [%s].", EscapeLogValue(arguments).c_str(),
              EscapeLogValue(application).c_str());
    int result = launcher.Run(&startup);
    LogPrintf(context.log, "Velmor Setup Wizard\r\n>> %s.\r\nResult = %d.\r\n", launcher.capturedOutput.c_str(),
              result);
    return result;
}
