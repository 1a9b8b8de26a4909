// Holds Wine's desktop for a whole test run.
//
// Wine starts its desktop process (explorer.exe /desktop) for the first
// process that needs the desktop (a window, the shell, the installer, COM),
// hands it that process's standard error, and ends it about a second after
// the last other user of the desktop is gone. Started for a test, the
// desktop keeps that test's output pipe open for as long as other tests use
// the desktop, which in a parallel run can be the rest of the run: ctest, or
// a test reading a program's output, then waits for an end of output that
// does not come. Started here, from a process whose standard handles are all
// the null device, and kept while the run lives, the run's one desktop holds
// nothing of any test.
//
//   wine_desktop <Linux PID>
// starts the holder detached and returns 0 once the desktop is up (1 when it
// did not come up within the time limit). The holder ends when the Linux
// process with that PID (the run's ctest) has ended, or with the wineserver.
#include "fileio.h"
#include "handle.h"
#include "process.h"
#include "text.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kStartLimitMs = 240000;  // a cold prefix on a loaded machine
constexpr DWORD kWatchEveryMs = 2000;

// Wine shows the Linux file system as drive Z:; a process's folder under
// /proc exists while the process does.
bool linuxProcessAlive(const std::wstring& pid) {
    return GetFileAttributesW((L"Z:\\proc\\" + pid).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int hold(const std::wstring& pid, const std::wstring& readyEvent) {
    if (GetDesktopWindow() == nullptr) return 1;  // returns once the desktop runs
    jov::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str()));
    if (ready) SetEvent(ready.get());
    while (linuxProcessAlive(pid)) Sleep(kWatchEveryMs);
    return 0;
}

// Starts "<this program> --hold <pid> <event>" detached, every standard
// handle the null device and nothing else inherited, and waits for the
// desktop.
int start(const std::wstring& pid) {
    const std::string event = "wine_desktop_ready_" + std::to_string(GetCurrentProcessId());
    jov::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, jov::widen(event).c_str()));
    jov::UniqueHandle in = jov::proc::openNul(false), out = jov::proc::openNul(true);
    const std::string exe = jov::fs::executablePath();
    if (!ready || !in || !out || exe.empty()) return 1;
    jov::proc::StartInfo si;
    si.program = exe;
    si.args = {exe, "--hold", jov::narrow(pid), event};
    si.stdIn = in.get();
    si.stdOut = si.stdErr = out.get();
    si.flags = DETACHED_PROCESS;
    jov::proc::Child holder;
    if (jov::Error e = jov::proc::start(si, holder)) {
        std::fprintf(stderr, "wine_desktop: cannot start the holder: %s\n", e.message().c_str());
        return 1;
    }
    const HANDLE waits[] = {ready.get(), holder.process.get()};
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, kStartLimitMs);
    if (w == WAIT_OBJECT_0) return 0;
    std::fprintf(stderr, "wine_desktop: %s\n", w == WAIT_TIMEOUT ? "the desktop did not come up in time"
                                                                  : "the holder ended before the desktop was up");
    return 1;
}

// A PID is digits only.
bool isPid(const wchar_t* text) {
    if (*text == L'\0') return false;
    for (; *text != L'\0'; ++text)
        if (*text < L'0' || *text > L'9') return false;
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"--hold") == 0 && isPid(argv[2])) return hold(argv[2], argv[3]);
    if (argc == 2 && isPid(argv[1])) return start(argv[1]);
    std::fprintf(stderr, "usage: wine_desktop <Linux PID>\n");
    return 2;
}
