// A stand-in for the server's java.exe. It keeps the server's side of the
// contract that the controller relies on, driven by a script file beside it.
//
// Script: <bin>\standin.ini, KEY=value lines ("#" starts a comment line; a
// missing file means all defaults). A key is <command>.<field>, split at its
// last ".": <command> is a command word ("util", "config", "stop") or a word
// and its first argument with one blank between ("util xmx", "patch apply",
// "util collect.jovdb"). A run looks a field up under "<word> <arg>" first,
// then under "<word>", then takes the built-in default.
//
// Fields of every command:
//   stdout, stderr   text printed ("\n", "\r", "\t" and "\\" escapes), stdout first
//   stdout_file      a file whose bytes are then copied to standard output
//   stdout_to        a file that gets the stdout text (created or truncated)
//                    instead of standard output
//   stdout_to_then   what then becomes of that file: "truncate" (emptied),
//                    "rename" (renamed to the same name with ".moved" added)
//                    or "rewrite" (written over in place with as many "x")
//   stdout_to_wait   "<file>|<text>": before that, waits until the file holds
//                    the text (at most two minutes): a run held until another
//                    program has shown that it read what was written
//   stdin_echo       1: then reads one line of standard input and prints "got <line>\n"
//   sleep_ms         pause before exiting
//   wait_for         a file: then waits until it exists (at most two
//                    minutes) before exiting, a run held until a test lets go
//   exit             exit code (default 0)
// Built-in: "util xmx.stdout" is "50%\n".
// "stop" also ends a running stand-in server (below) and waits for it (at
// most "stop.wait_ms", default 30000), unless "stop.signal" is 0.
//
// -version prints "version.text" on standard error (default: a Java 17
// banner) and exits with "version.exit".
//
// "start" and "restart" serve: they write run\jovsvr.pid (unless
// "start.pidfile" is 0), print "start.stdout", wait "start.marker_delay_ms"
// (default 100), print the marker line JOV_SERVER_STARTED (unless
// "start.marker" is 0; "start.marker_stamp" names a file that then gets the
// performance counter read just before it) and run until a "stop" run (or a
// file run\standin-stop-<pid>) ends them: they remove the PID file and exit
// 0 ("start.stop_delay_ms" after removing the PID file: a server slow to
// exit; "start.stop_wait_for" a file: then it exits only once that exists,
// at most two minutes after). "start.exit_after_ms" makes them exit by
// themselves with "start.exit".
// "<command>.holder" 1 (also "version.holder" for -version) first starts a
// process of its own that holds the run's standard output and error open,
// writing nothing, for ten minutes (a probe that leaves a process behind).
// "start.printer" 1 first starts a process of its own that holds the
// server's output and prints a plain line every millisecond until the
// output is closed (a server that ends while something it left still
// prints).
// The run folder is JOV_ROOT_DIR\run.
//
// Every run writes a record <bin>\records\<word>-<n>.txt and overwrites
// <bin>\last-<word>.txt (and <bin>\last-<word>-<arg>.txt when the first
// argument is a plain name) with the same text: "pid=", "cwd=", one "arg="
// line per argument (argument 0 excluded), the same again as "hexarg=" lines
// (each argument's bytes in hexadecimal, so that line ends in an argument
// survive) and one "env=" line per variable.
// <word> is the command word (the argument after the main class), "version"
// for -version, or "none".
#include "../support/wintext.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using jovtest::narrow;
using jovtest::unescape;
using jovtest::widen;

bool readFile(const std::string& p, std::string& out) { return jovtest::readWholeFile(p, out); }
void writeFile(const std::string& p, const std::string& data) {
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n;
    WriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr);
    CloseHandle(h);
}
// Writes the file over in place with as many "x" as it holds bytes.
void rewriteInPlace(const std::string& p) {
    std::string old;
    if (!readFile(p, old)) return;
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::string same(old.size(), 'x');
    DWORD n;
    WriteFile(h, same.data(), (DWORD)same.size(), &n, nullptr);
    CloseHandle(h);
}
// Waits until the file holds the text, at most two minutes.
void awaitText(const std::string& p, const std::string& text) {
    for (ULONGLONG end = GetTickCount64() + 120000; GetTickCount64() < end; Sleep(20)) {
        std::string now;
        if (readFile(p, now) && now.find(text) != std::string::npos) return;
    }
}
// In pieces of 32 KiB: a larger pipe write can end a Wine process under load
// (see common/console.cpp).
void writeOut(DWORD which, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        DWORD n = 0;
        if (!WriteFile(GetStdHandle(which), s.data() + at, (DWORD)std::min<size_t>(s.size() - at, 32768), &n, nullptr) ||
            n == 0)
            return;
        at += n;
    }
}
void copyFileToStdout(const std::string& p) {
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<char> buf(1 << 15);  // pieces of 32 KiB, as writeOut
    DWORD n, w;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (ReadFile(h, buf.data(), (DWORD)buf.size(), &n, nullptr) && n)
        if (!WriteFile(out, buf.data(), n, &w, nullptr)) break;
    CloseHandle(h);
}
std::string envVar(const char* name) {
    std::vector<wchar_t> buf(32768);
    DWORD n = GetEnvironmentVariableW(widen(name).c_str(), buf.data(), (DWORD)buf.size());
    return n ? narrow(std::wstring(buf.data(), n)) : std::string();
}
long long toNumber(const std::string& s, long long def) {
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    return end && end != s.c_str() ? v : def;
}

std::string g_bin;
std::map<std::string, std::string> g_script;
std::string g_word, g_arg;  // command word and its first argument

// The field under "<word> <arg>", then "<word>", then the default.
std::string field(const std::string& name, const std::string& def = {}) {
    for (const std::string& cmd : {g_word + " " + g_arg, g_word}) {
        auto it = g_script.find(cmd + "." + name);
        if (it != g_script.end()) return it->second;
    }
    return def;
}
// A field of the serving command, whoever ("start" or "restart") serves.
std::string serveField(const std::string& name, const std::string& def = {}) {
    auto it = g_script.find("start." + name);
    return it == g_script.end() ? def : it->second;
}

bool plainName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

void record(const std::vector<std::string>& args) {
    std::string rec = "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    wchar_t cwd[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    rec += "cwd=" + narrow(std::wstring(cwd, n)) + "\n";
    for (size_t i = 1; i < args.size(); ++i) rec += "arg=" + args[i] + "\n";
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 1; i < args.size(); ++i) {
        rec += "hexarg=";
        for (unsigned char c : args[i]) {
            rec += hex[c >> 4];
            rec += hex[c & 15];
        }
        rec += "\n";
    }
    rec += jovtest::environmentRecord();
    CreateDirectoryW(widen(g_bin + "\\records").c_str(), nullptr);
    jovtest::writeNumberedFile(g_bin + "\\records\\" + g_word + "-", rec);
    writeFile(g_bin + "\\last-" + g_word + ".txt", rec);
    if (plainName(g_arg)) writeFile(g_bin + "\\last-" + g_word + "-" + g_arg + ".txt", rec);
}

std::string runDir() {
    std::string root = envVar("JOV_ROOT_DIR");
    for (char& c : root)
        if (c == '/') c = '\\';
    while (!root.empty() && root.back() == '\\') root.pop_back();  // a drive's root "S:\"
    return root + "\\run";
}

// Starts this program again with `mode` ("--printer", "--holder"), sharing
// our standard handles.
void startHelper(const wchar_t* mode) {
    std::wstring exe = widen(jovtest::modulePath());
    std::wstring cmd = L"\"" + exe + L"\" " + mode;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

int printForever() {
    for (unsigned long n = 0;; ++n) {
        const std::string line = "printer line " + std::to_string(n) + "\n";
        DWORD w;
        if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), (DWORD)line.size(), &w, nullptr)) return 0;
        Sleep(1);
    }
}

int serve() {
    std::string pidFile = runDir() + "\\jovsvr.pid";
    DWORD pid = GetCurrentProcessId();
    if (serveField("printer") == "1") startHelper(L"--printer");
    if (serveField("pidfile", "1") != "0") writeFile(pidFile, std::to_string(pid) + "\n");
    writeOut(STD_OUTPUT_HANDLE, unescape(serveField("stdout", "Starting server components\n")));
    Sleep((DWORD)toNumber(serveField("marker_delay_ms"), 100));
    if (serveField("marker", "1") != "0") {
        std::string stamp = serveField("marker_stamp");
        if (!stamp.empty()) {
            LARGE_INTEGER t;
            QueryPerformanceCounter(&t);
            writeFile(stamp, std::to_string(t.QuadPart) + "\n");
        }
        writeOut(STD_OUTPUT_HANDLE, "JOV_SERVER_STARTED\n");
    }
    long long exitAfter = toNumber(serveField("exit_after_ms"), -1);
    std::string stopFile = runDir() + "\\standin-stop-" + std::to_string(pid);
    for (long long waited = 0;; waited += 20) {
        if (GetFileAttributesW(widen(stopFile).c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(widen(stopFile).c_str());
            DeleteFileW(widen(pidFile).c_str());
            Sleep((DWORD)toNumber(serveField("stop_delay_ms"), 0));
            if (!serveField("stop_wait_for").empty()) jovtest::awaitFile(serveField("stop_wait_for"));
            return 0;
        }
        if (exitAfter >= 0 && waited >= exitAfter) return (int)toNumber(serveField("exit"), 0);
        Sleep(20);
    }
}

// Ends the server named by the PID file and waits for it.
void stopServer() {
    std::string text;
    if (!readFile(runDir() + "\\jovsvr.pid", text)) return;
    DWORD pid = std::strtoul(text.c_str(), nullptr, 10);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    writeFile(runDir() + "\\standin-stop-" + std::to_string(pid), "");
    if (h) {
        WaitForSingleObject(h, (DWORD)toNumber(field("wait_ms"), 30000));
        CloseHandle(h);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::string> args = jovtest::programArgs(argc, argv);
    if (args.size() == 2 && args[1] == "--printer") return printForever();
    if (args.size() == 2 && args[1] == "--holder") {
        Sleep(10 * 60 * 1000);
        return 0;
    }
    g_bin = jovtest::modulePath();
    g_bin = g_bin.substr(0, g_bin.find_last_of('\\'));
    std::string ini;
    if (readFile(g_bin + "\\standin.ini", ini)) g_script = jovtest::parseScript(ini);

    bool version = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-version") version = true;
        if (args[i] == "com.norvella.tessaline.jov.server.ServerMain") {
            if (i + 1 < args.size()) g_word = args[i + 1];
            if (i + 2 < args.size()) g_arg = args[i + 2];
            break;
        }
    }
    if (version) g_word = "version";
    if (g_word.empty()) g_word = "none";
    record(args);
    if (field("holder") == "1") startHelper(L"--holder");

    if (version) {
        writeOut(STD_ERROR_HANDLE, unescape(field("text",
            "openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment (build 17.0.9+9)\n"
            "OpenJDK 64-Bit Server VM (build 17.0.9+9, mixed mode, sharing)\n")));
        return (int)toNumber(field("exit"), 0);
    }
    if (g_word == "start" || g_word == "restart") return serve();

    const bool xmx = g_word == "util" && g_arg == "xmx";
    const std::string text = unescape(field("stdout", xmx ? "50%\n" : ""));
    const std::string divert = field("stdout_to");
    if (divert.empty()) writeOut(STD_OUTPUT_HANDLE, text);
    else {
        writeFile(divert, text);
        const std::string wait = field("stdout_to_wait");
        if (const size_t bar = wait.find('|'); bar != std::string::npos) awaitText(wait.substr(0, bar), wait.substr(bar + 1));
        const std::string then = field("stdout_to_then");
        if (then == "rewrite") rewriteInPlace(divert);
        if (then == "truncate") writeFile(divert, "");
        if (then == "rename") MoveFileExW(jovtest::widen(divert).c_str(), jovtest::widen(divert + ".moved").c_str(), 0);
    }
    writeOut(STD_ERROR_HANDLE, unescape(field("stderr")));
    std::string file = field("stdout_file");
    if (!file.empty()) copyFileToStdout(file);
    if (field("stdin_echo") == "1") {
        std::string line;
        char c;
        DWORD got;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got && c != '\n') line += c;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        writeOut(STD_OUTPUT_HANDLE, "got " + line + "\n");
    }
    if (g_word == "stop" && field("signal", "1") != "0") stopServer();
    Sleep((DWORD)toNumber(field("sleep_ms"), 0));
    if (!field("wait_for").empty()) jovtest::awaitFile(field("wait_for"));
    return (int)toNumber(field("exit"), 0);
}
