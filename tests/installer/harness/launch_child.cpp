// A child program for the launcher tests and a stand-in for jovpatch.exe.
// It carries out steps, in order, from its arguments (words without ":"
// that it does not know, such as -clean=true, are skipped):
//   out:TEXT    TEXT on standard output (escapes \n \r \t \\ and \xHH)
//   err:TEXT    the same on standard error
//   pid         "pid=<process id>\n"
//   pidfile:PATH  writes its process id into the file
//   cmdline     "cmdline=<its command line>\n"
//   cwd         "cwd=<its working folder>\n"
//   env:NAME    "NAME=<value>\n", or "NAME unset\n"
//   stdin       reads standard input to its end, then "stdin=<text>\n"
//   big:N       N bytes of BigOutput (launch_child.h), written in pieces of 32 KiB
//   sleep:MS    pauses
//   wait:PATH   waits until the file exists (at most ten minutes)
//   touch:PATH  creates the file
//   tell:H:TEXT TEXT written to the handle of value H (decimal): reaches the
//               parent's pipe only when the child inherited that handle
//   exit:N      ends with the exit code N
// Copied next to a file <name>.script (one step a line), it appends a record
// of its run to <name>.record first (cmdline=, cwd=, JOV_DEBUG=, then a line
// "end"), then carries out the script's steps, then those of its arguments.
// Output goes out with WriteFile, byte for byte.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../support/wintext.h"
#include "launch_child.h"

namespace {

// In pieces of 32 KiB: under Wine a larger pipe write can end the process
// while the machine is loaded ("wine client error: partial write").
void put(DWORD which, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        DWORD n = 0;
        const DWORD piece = static_cast<DWORD>(s.size() - at < 32768 ? s.size() - at : 32768);
        if (!WriteFile(GetStdHandle(which), s.data() + at, piece, &n, nullptr) || n == 0) return;
        at += n;
    }
}

std::string unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            r += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') r += '\n';
        else if (c == 'r') r += '\r';
        else if (c == 't') r += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            r += static_cast<char>(std::strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else r += c;
    }
    return r;
}

std::string currentDirectory() {
    char buf[MAX_PATH * 2];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    return std::string(buf, n < sizeof buf ? n : 0);
}

std::string variable(const char* name, bool& set) {
    char buf[32768];
    SetLastError(0);
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    set = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    return std::string(buf, n < sizeof buf ? n : 0);
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void appendFile(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
}

// Carries out one step; false for exit (code set).
bool step(const std::string& word, UINT& code) {
    size_t colon = word.find(':');
    std::string name = word.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : word.substr(colon + 1);
    if (name == "out") put(STD_OUTPUT_HANDLE, unescape(value));
    else if (name == "err") put(STD_ERROR_HANDLE, unescape(value));
    else if (name == "pid") put(STD_OUTPUT_HANDLE, "pid=" + std::to_string(GetCurrentProcessId()) + "\n");
    else if (name == "pidfile") appendFile(value, std::to_string(GetCurrentProcessId()));
    else if (name == "cmdline") put(STD_OUTPUT_HANDLE, std::string("cmdline=") + GetCommandLineA() + "\n");
    else if (name == "cwd") put(STD_OUTPUT_HANDLE, "cwd=" + currentDirectory() + "\n");
    else if (name == "env") {
        bool set = false;
        std::string v = variable(value.c_str(), set);
        put(STD_OUTPUT_HANDLE, set ? value + "=" + v + "\n" : value + " unset\n");
    } else if (name == "stdin") {
        std::string text;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
        put(STD_OUTPUT_HANDLE, "stdin=" + text + "\n");
    } else if (name == "big") {
        put(STD_OUTPUT_HANDLE, launchtest::BigOutput(std::strtoul(value.c_str(), nullptr, 10)));
    } else if (name == "sleep") {
        Sleep(std::strtoul(value.c_str(), nullptr, 10));
    } else if (name == "wait") {
        for (int i = 0; i < 30000 && !exists(value); ++i) Sleep(20);
    } else if (name == "touch") {
        appendFile(value, "");
    } else if (name == "tell") {
        size_t at = value.find(':');
        auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(value.substr(0, at).c_str(), nullptr, 10)));
        std::string text = at == std::string::npos ? std::string() : value.substr(at + 1);
        DWORD n = 0;
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    } else if (name == "exit") {
        code = static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> steps;
    char self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string stem(self, n);
    if (stem.size() > 4 && _stricmp(stem.c_str() + stem.size() - 4, ".exe") == 0) stem.resize(stem.size() - 4);
    if (exists(stem + ".script")) {
        bool set = false;
        std::string debug = variable("JOV_DEBUG", set);
        appendFile(stem + ".record", std::string("cmdline=") + GetCommandLineA() + "\ncwd=" + currentDirectory() +
                                         "\nJOV_DEBUG=" + (set ? debug : "(unset)") + "\nend\n");
        std::string script;
        jovtest::readWholeFile(stem + ".script", script);
        for (const std::string& line : jovtest::linesWith(script))
            if (!line.empty()) steps.push_back(line);
    }
    for (int i = 1; i < argc; ++i) steps.push_back(argv[i]);
    UINT code = 0;
    for (const std::string& s : steps)
        if (!step(s, code)) break;
    ExitProcess(code);
}
