// A stand-in command interpreter: records how it was started and ends.
// Writes <its folder>\cmdrecorder.txt with the lines "pid=", "cmdline=" (the
// raw command line) and "cwd=", complete or not at all (written aside, then
// renamed into place).
#include <windows.h>

#include <string>

namespace {

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

} // namespace

int wmain(int, wchar_t**) {
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
    std::wstring dir(exe, n);
    dir.resize(dir.find_last_of(L'\\'));
    wchar_t cwd[32768];
    DWORD c = GetCurrentDirectoryW(32768, cwd);
    std::string rec = "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    rec += "cmdline=" + narrow(GetCommandLineW()) + "\n";
    rec += "cwd=" + narrow(std::wstring(cwd, c)) + "\n";
    std::wstring tmp = dir + L"\\cmdrecorder.tmp", done = dir + L"\\cmdrecorder.txt";
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD w = 0;
    BOOL ok = WriteFile(h, rec.data(), (DWORD)rec.size(), &w, nullptr);
    CloseHandle(h);
    if (!ok || !MoveFileExW(tmp.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
