// A scripted stand-in for a program that another program runs (jovsvr.exe
// under the service, jovservice.exe under jovsvr bootstart, icacls.exe for
// the elevation test). Copied into place under the name it stands for:
//
//   <dir>\<name>.ini            KEY=value lines (see below); missing: defaults
//   <dir>\<name>-records\<n>.txt  one record per run: "cmdline=", one "arg="
//                               line per argument (argument 0 excluded),
//                               "cwd=", "stdin=" (console, char, pipe, disk or
//                               none) and one "env=" line per variable
//
// Keys, with <w> the first argument (or "none"); "any.<key>" applies when
// "<w>.<key>" is missing:
//   <w>.stdout, <w>.stderr  text printed (escapes \n, \r, \t and \\ understood)
//   <w>.exit                exit code (default 0)
//   <w>.sleep_ms            pause after printing, before the server actions
//   <w>.wait_for            a file: then waits (after the pause) until it
//                           exists, at most two minutes: a run held until
//                           the test lets go
//   <w>.server              1: start the stand-in Java server of the root
//                           (<dir>\..\lib\jdk\bin\java.exe ... ServerMain
//                           start) detached and wait for its PID file
//   <w>.server_inherits     1: the server inherits this process's output
//                           handles (as a careless launcher would do)
//   <w>.stop_server         1: run the stand-in's "stop" and wait for it
// "recorder keep-alive" only sleeps: it keeps Wine's services running.
#include "../support/wintext.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace {

using jovtest::narrow;
using jovtest::unescape;
using jovtest::widen;

void writeOut(DWORD which, const std::string& s) {
    DWORD n;
    if (!s.empty()) WriteFile(GetStdHandle(which), s.data(), (DWORD)s.size(), &n, nullptr);
}
std::map<std::string, std::string> g_script;
std::string g_word;

std::string key(const std::string& k, const std::string& def = {}) {
    auto it = g_script.find(g_word + "." + k);
    if (it == g_script.end()) it = g_script.find("any." + k);
    return it == g_script.end() ? def : it->second;
}

std::string stdinKind() {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
    DWORD mode;
    if (GetConsoleMode(h, &mode)) return "console";
    switch (GetFileType(h)) {
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "disk";
    default: return "none";
    }
}

void record(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
    std::string rec = "cmdline=" + narrow(GetCommandLineW()) + "\n";
    for (size_t i = 1; i < args.size(); ++i) rec += "arg=" + args[i] + "\n";
    wchar_t cwd[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    rec += "cwd=" + narrow(std::wstring(cwd, n)) + "\n";
    rec += "stdin=" + stdinKind() + "\n";
    rec += jovtest::environmentRecord();
    std::string folder = dir + "\\" + name + "-records";
    CreateDirectoryW(widen(folder).c_str(), nullptr);
    jovtest::writeNumberedFile(folder + "\\", rec);
}

// Runs the stand-in Java server of the root with the command word.
bool runJava(const std::string& root, const std::string& word, bool inherit, bool wait) {
    std::string java = root + "\\lib\\jdk\\bin\\java.exe";
    std::wstring cmd = widen("\"" + java + "\" -cp x com.norvella.tessaline.jov.server.ServerMain " + word);
    SetEnvironmentVariableW(L"JOV_ROOT_DIR", widen(root).c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = inherit ? GetStdHandle(STD_OUTPUT_HANDLE) : nul;
    si.hStdError = inherit ? GetStdHandle(STD_ERROR_HANDLE) : nul;
    if (inherit) {
        SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(si.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(widen(java).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             wait ? CREATE_NO_WINDOW : (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP), nullptr, nullptr,
                             &si, &pi);
    CloseHandle(nul);
    if (!ok) return false;
    if (wait) WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!wait) {
        std::wstring pid = widen(root + "\\run\\jovsvr.pid");
        for (int i = 0; i < 200 && GetFileAttributesW(pid.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::string> args = jovtest::programArgs(argc, argv);
    const std::string path = jovtest::modulePath();
    std::string dir = path.substr(0, path.find_last_of('\\'));
    std::string name = path.substr(dir.size() + 1);
    if (name.size() > 4 && _wcsicmp(widen(name.substr(name.size() - 4)).c_str(), L".exe") == 0)
        name.resize(name.size() - 4);
    std::string root = dir.substr(0, dir.find_last_of('\\'));

    std::string ini;
    if (jovtest::readWholeFile(dir + "\\" + name + ".ini", ini)) g_script = jovtest::parseScript(ini);
    g_word = args.size() > 1 ? args[1] : "none";
    if (g_word == "keep-alive") {
        // Keeps Wine's services running while a test runs; ended by the
        // test's wineserver shutdown (or after 20 minutes).
        Sleep(20 * 60 * 1000);
        return 0;
    }
    record(dir, name, args);

    writeOut(STD_OUTPUT_HANDLE, unescape(key("stdout")));
    writeOut(STD_ERROR_HANDLE, unescape(key("stderr")));
    Sleep((DWORD)std::stoul(key("sleep_ms", "0")));
    if (!key("wait_for").empty()) jovtest::awaitFile(key("wait_for"));
    if (key("server") == "1" && !runJava(root, "start", key("server_inherits") == "1", false)) return 90;
    if (key("stop_server") == "1" && !runJava(root, "stop", false, true)) return 91;
    return (int)std::stoul(key("exit", "0"));
}
