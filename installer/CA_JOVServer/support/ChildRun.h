// A jovsvr run of the custom actions: started from its folder without a time
// limit, its output captured, and the run logged before and after.
#pragma once
#include <windows.h>

#include "ConvString.h"
#include "MsiBaseCAParameters.h"

// The start-up record is the caller's (its pipes made by the launcher);
// `prepare` may change it after the pipes are set up. Returns the launcher's
// result: the child's exit code, or the error when it did not start.
int RunLoggedChild(CMsiBaseCAParameters& context, const CConvString& application, const CConvString& folder,
                   const char* arguments, STARTUPINFOA& startup, void (*prepare)(STARTUPINFOA&, void*) = nullptr,
                   void* prepareData = nullptr);
