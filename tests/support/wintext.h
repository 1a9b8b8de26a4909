// Text and file helpers shared by the test programs and the stand-alone
// stand-ins (which link nothing but the system): UTF-8 <-> UTF-16, whole-file
// reads, the KEY=value scripts of the stand-ins and line picking.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace jovtest {

inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

inline std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

// The program's arguments as UTF-8, argument 0 included.
inline std::vector<std::string> programArgs(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    return args;
}

// The running program's own path.
inline std::string modulePath() {
    wchar_t exe[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    return narrow(std::wstring(exe, n));
}

// The whole file; false when it cannot be opened.
inline bool readWholeFile(const std::string& path, std::string& out) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[65536];
    DWORD n;
    out.clear();
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return true;
}

// One "env=NAME=value" line per variable of this process.
inline std::string environmentRecord() {
    std::string rec;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) rec += "env=" + narrow(p) + "\n";
    FreeEnvironmentStringsW(env);
    return rec;
}

// Writes the text into the first of <stem>1.txt, <stem>2.txt, ... that does
// not exist yet (runs that overlap each get their own).
inline void writeNumberedFile(const std::string& stem, const std::string& text) {
    for (int i = 1; i < 100000; ++i) {
        HANDLE h = CreateFileW(widen(stem + std::to_string(i) + ".txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        DWORD w;
        WriteFile(h, text.data(), (DWORD)text.size(), &w, nullptr);
        CloseHandle(h);
        return;
    }
}

// The lines of a text (line ends removed) that begin with the prefix, each
// without it.
inline std::vector<std::string> linesWith(const std::string& text, const std::string& prefix = {}) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
        pos = nl + 1;
    }
    return out;
}

// Waits until a file exists, at most the limit: a stand-in held at one point
// for as long as a test wants, released when the test creates the file
// (the limit only keeps a test whose fault never releases it from hanging).
// False when the limit passed first.
inline bool awaitFile(const std::string& path, DWORD limitMs = 120000) {
    const std::wstring w = widen(path);
    for (ULONGLONG end = GetTickCount64() + limitMs; GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES; Sleep(20))
        if (GetTickCount64() >= end) return false;
    return true;
}

// KEY=value lines; "#" starts a comment line.
inline std::map<std::string, std::string> parseScript(const std::string& text) {
    std::map<std::string, std::string> script;
    for (const std::string& line : linesWith(text)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#') script[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return script;
}

// The escapes \n, \r, \t and \\ of a script value.
inline std::string unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[i + 1];
            if (c == 'n' || c == 'r' || c == 't' || c == '\\') {
                r += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}

} // namespace jovtest
