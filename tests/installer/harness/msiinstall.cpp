// Whole installs from a 64-bit driver.
#include "msiinstall.h"

#include <gtest/gtest.h>
#include <msi.h>

#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "msitest.h"
#include "wintext.h"

namespace msitest {
namespace {

// The arguments and the result of one MsiInstallProductW call, shared with the install thread; it
// lives in the caller's frame, and a timeout ends the process before runWithLimit can return, so
// the thread never outlives it.
struct InstallCall {
    std::string package, commandLine;
    UINT result = 0;
};

DWORD WINAPI installThread(LPVOID param)
{
    auto* call = static_cast<InstallCall*>(param);
    // The texts are UTF-8, as everywhere in the harness: a command line may
    // set a property to a value that the ANSI code page lacks.
    call->result = MsiInstallProductW(jovtest::widen(call->package).c_str(), jovtest::widen(call->commandLine).c_str());
    // The install result goes back through call->result, not through the thread's exit code.
    return 0;
}

// Runs the install on a thread of its own so that the wait can be bounded; a hung install cannot
// be stopped by itself, so a timeout ends the whole test process instead of returning; a thread
// that fails to start counts as ERROR_FUNCTION_FAILED.
UINT runWithLimit(InstallCall& call, DWORD limitMs)
{
    HANDLE thread = CreateThread(nullptr, 0, installThread, &call, 0, nullptr);
    if (!thread) {
        ADD_FAILURE() << "CreateThread: " << GetLastError();
        return ERROR_FUNCTION_FAILED;
    }
    if (WaitForSingleObject(thread, limitMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "MsiInstallProduct(%s, %s) did not end within %lu ms: the test program stops\n",
                     call.package.c_str(), call.commandLine.c_str(), static_cast<unsigned long>(limitMs));
        // Flushed because TerminateProcess skips the normal flushing of stdio buffers at exit.
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), ERROR_TIMEOUT);
    }
    CloseHandle(thread);
    return call.result;
}

} // namespace

std::string packagePath(const std::string& name)
{
    const char* dir = std::getenv("JOVTEST_MSI_PACKAGES");
    // An unset or empty variable fails the test and yields an empty path; otherwise name "basic"
    // with the variable "/tmp/p" gives the host form of /tmp/p/basic.msi.
    if (!dir || !*dir) {
        ADD_FAILURE() << "JOVTEST_MSI_PACKAGES is not set (run through whole_run.sh)";
        return {};
    }
    return jovtest::hostPath(std::string(dir) + "/" + name + ".msi");
}

bool InstallRun::has(const std::string& text) const { return hasLine(lines, text); }

bool InstallRun::contains(const std::string& text) const { return anyLineContains(lines, text); }

std::string InstallRun::lineStartingWith(const std::string& text) const
{
    for (const std::string& line : lines)
        if (line.rfind(text, 0) == 0)
            return line;
    return {};
}

std::string InstallRun::all() const { return joinLines(lines); }

InstallRun installProduct(const std::string& package, const std::string& commandLine, DWORD limitMs)
{
    InstallRun run;
    // UI level none keeps the install from waiting on dialogs; the capture exists before the call
    // starts and is read before it is destroyed, so it sees every INFO line of the run.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    LogCapture capture;
    InstallCall call{package, commandLine};
    run.result = runWithLimit(call, limitMs);
    run.lines = capture.lines();
    return run;
}

void ensureRemoved(const std::string& productCode, DWORD limitMs)
{
    // Any state other than installed (absent, advertised, unknown) leaves the product alone.
    if (MsiQueryProductStateA(productCode.c_str()) != INSTALLSTATE_DEFAULT)
        return;
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    char path[MAX_PATH + 1] = {};
    // The count excludes the terminating zero, which the extra byte of path holds; a path that
    // does not fit, or any other failure, skips the removal.
    DWORD n = MAX_PATH;
    if (MsiGetProductInfoA(productCode.c_str(), "LocalPackage", path, &n) != ERROR_SUCCESS)
        return;
    InstallCall call{path, "REMOVE=ALL"};
    // The result is ignored: this is a clean-up before a test, not a test of removal.
    runWithLimit(call, limitMs);
}

} // namespace msitest
