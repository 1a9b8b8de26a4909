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
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str());
    if (ready != nullptr) {
        SetEvent(ready);
        CloseHandle(ready);
    }
    while (linuxProcessAlive(pid)) Sleep(kWatchEveryMs);
    return 0;
}

// Starts "<this program> --hold <pid> <event>" detached, every standard
// handle the null device and nothing else inherited, and waits for the
// desktop.
int start(const std::wstring& pid) {
    wchar_t exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4) return 1;
    const std::wstring event = L"wine_desktop_ready_" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    if (ready == nullptr) return 1;

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return 1;
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attributes(size, '\0');
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size);
    UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul, sizeof nul, nullptr,
                              nullptr);
    std::wstring cmd = L"\"" + std::wstring(exe, n) + L"\" --hold " + pid + L" " + event;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(exe, cmd.data(), nullptr, nullptr, TRUE,
                                   DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                   &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(si.lpAttributeList);
    CloseHandle(nul);
    if (!ok) {
        std::fprintf(stderr, "wine_desktop: cannot start the holder: error %lu\n", GetLastError());
        CloseHandle(ready);
        return 1;
    }
    CloseHandle(pi.hThread);
    const HANDLE waits[] = {ready, pi.hProcess};
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, kStartLimitMs);
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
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
