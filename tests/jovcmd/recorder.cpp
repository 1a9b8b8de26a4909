// A stand-in command interpreter: records how it was started and ends.
// Writes <its folder>\cmdrecorder.txt with the lines "pid=", "cmdline=" (the
// raw command line) and "cwd=", complete or not at all (written aside, then
// renamed into place).
#include "fileio.h"
#include "text.h"

#include <windows.h>

#include <string>

int wmain(int, wchar_t**) {
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
    std::wstring dir(exe, n);
    dir.resize(dir.find_last_of(L'\\'));
    wchar_t cwd[32768];
    DWORD c = GetCurrentDirectoryW(32768, cwd);
    std::string rec = "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    rec += "cmdline=" + jov::narrow(GetCommandLineW()) + "\n";
    rec += "cwd=" + jov::narrow(std::wstring(cwd, c)) + "\n";
    const std::string tmp = jov::narrow(dir) + "\\cmdrecorder.tmp", done = jov::narrow(dir) + "\\cmdrecorder.txt";
    if (jov::fs::writeFile(tmp, rec)) return 1;
    if (!MoveFileExW(jov::widen(tmp).c_str(), jov::widen(done).c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
