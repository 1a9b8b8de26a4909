// Runs a program and reports its wall time and peak working set:
//   peakws.exe <program> [arguments...]
// prints "exit=<code> seconds=<s> peak_working_set_mb=<mb>" on standard error.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

// Returns 2 when no program is given and 3 when it cannot be started; otherwise it returns 0
// whatever the child's exit code, which is only printed.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring cmd;
    // Each argument, the program path included, is wrapped in double quotes and separated by one
    // space, so paths with spaces stay one argument.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmd += L' ';
        cmd += L'"';
        cmd += argv[i];
        cmd += L'"';
    }
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    if (!CreateProcessW(argv[1], cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
    SIZE_T peak = 0;
    for (;;) {
        PROCESS_MEMORY_COUNTERS pmc{sizeof pmc};
        // Sampled before each 20 ms wait; the largest of the peak and current working set seen on
        // any pass is kept.
        if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc)) {
            if (pmc.PeakWorkingSetSize > peak) peak = pmc.PeakWorkingSetSize;
            if (pmc.WorkingSetSize > peak) peak = pmc.WorkingSetSize;
        }
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    }
    QueryPerformanceCounter(&t1);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // Seconds are counter ticks over the frequency, for example 5,000,000 ticks at 10 MHz gives
    // 0.50.
    std::fprintf(stderr, "exit=%ld seconds=%.2f peak_working_set_mb=%.1f\n", (long)code,
                 double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart), double(peak) / (1024.0 * 1024.0));
    return 0;
}
