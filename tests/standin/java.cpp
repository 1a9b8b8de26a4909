// A stand-in for the server's java.exe. It keeps the server's side of the
// contract that the controller relies on, driven by a script file beside it:
//
//   <bin>\standin.ini   KEY=value lines (see below); missing: defaults
//
// Every run writes a record <bin>\records\<word>-<n>.txt and overwrites
// <bin>\last-<word>.txt with the same text: "cwd=", one "arg=" line per
// argument (argument 0 excluded) and one "env=" line per variable. <word> is
// the server command word (the argument after the main class), or "version"
// for -version.
//
// Keys, with <w> the command word:
//   <w>.stdout, <w>.stderr  text printed ("\n" and "\r" escapes understood)
//   <w>.stdout_file         a file whose bytes are copied to standard output
//   <w>.exit                exit code (default 0)
//   <w>.sleep_ms            pause before exiting
//   xmx                     answer of "util xmx" (default 50%)
//   version.text            what -version prints on standard error
//   start.marker_delay_ms   pause before JOV_SERVER_STARTED (default 100)
//   start.marker            0: never print the marker
//   start.pidfile           0: write no PID file
//   start.exit_after_ms     exit by itself after this long
// A started server runs until a "stop" run (or a file run\standin-stop-<pid>)
// tells it to end; it then removes its PID file and exits 0.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

bool readFile(const std::string& p, std::string& out) {
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[65536];
    DWORD n;
    out.clear();
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return true;
}
void writeFile(const std::string& p, const std::string& data) {
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n;
    WriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr);
    CloseHandle(h);
}
void writeOut(DWORD which, const std::string& s) {
    DWORD n;
    WriteFile(GetStdHandle(which), s.data(), (DWORD)s.size(), &n, nullptr);
}
std::string unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
            r += s[++i] == 'n' ? '\n' : '\r';
        } else {
            r += s[i];
        }
    }
    return r;
}
std::string envVar(const char* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(widen(name).c_str(), buf, 32768);
    return n ? narrow(std::wstring(buf, n)) : std::string();
}

std::string g_bin;
std::map<std::string, std::string> g_script;

std::string key(const std::string& k, const std::string& def = {}) {
    auto it = g_script.find(k);
    return it == g_script.end() ? def : it->second;
}

void record(const std::string& word, const std::vector<std::string>& args) {
    std::string rec;
    wchar_t cwd[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    rec += "cwd=" + narrow(std::wstring(cwd, n)) + "\n";
    for (size_t i = 1; i < args.size(); ++i) rec += "arg=" + args[i] + "\n";
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) rec += "env=" + narrow(p) + "\n";
    FreeEnvironmentStringsW(env);
    CreateDirectoryW(widen(g_bin + "\\records").c_str(), nullptr);
    for (int i = 1; i < 100000; ++i) {
        std::string p = g_bin + "\\records\\" + word + "-" + std::to_string(i) + ".txt";
        HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        DWORD w;
        WriteFile(h, rec.data(), (DWORD)rec.size(), &w, nullptr);
        CloseHandle(h);
        break;
    }
    writeFile(g_bin + "\\last-" + word + ".txt", rec);
}

std::string runDir() {
    std::string root = envVar("JOV_ROOT_DIR");
    for (char& c : root)
        if (c == '/') c = '\\';
    return root + "\\run";
}

int serve() {
    std::string pidFile = runDir() + "\\jovsvr.pid";
    DWORD pid = GetCurrentProcessId();
    if (key("start.pidfile", "1") != "0") writeFile(pidFile, std::to_string(pid) + "\n");
    writeOut(STD_OUTPUT_HANDLE, unescape(key("start.stdout", "Starting server components\n")));
    Sleep((DWORD)std::stoul(key("start.marker_delay_ms", "100")));
    if (key("start.marker", "1") != "0") writeOut(STD_OUTPUT_HANDLE, "JOV_SERVER_STARTED\n");
    long long exitAfter = std::stoll(key("start.exit_after_ms", "-1"));
    std::string stopFile = runDir() + "\\standin-stop-" + std::to_string(pid);
    for (long long waited = 0;; waited += 50) {
        if (GetFileAttributesW(widen(stopFile).c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(widen(stopFile).c_str());
            DeleteFileW(widen(pidFile).c_str());
            return 0;
        }
        if (exitAfter >= 0 && waited >= exitAfter) return std::stoi(key("start.exit", "0"));
        Sleep(50);
    }
}

int stopServer() {
    std::string text;
    if (!readFile(runDir() + "\\jovsvr.pid", text)) return std::stoi(key("stop.exit", "0"));
    DWORD pid = std::strtoul(text.c_str(), nullptr, 10);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    writeFile(runDir() + "\\standin-stop-" + std::to_string(pid), "");
    if (h) {
        WaitForSingleObject(h, 30000);
        CloseHandle(h);
    }
    return std::stoi(key("stop.exit", "0"));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    wchar_t exe[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
    g_bin = narrow(std::wstring(exe, n));
    g_bin = g_bin.substr(0, g_bin.find_last_of('\\'));
    std::string ini;
    if (readFile(g_bin + "\\standin.ini", ini)) {
        size_t pos = 0;
        while (pos < ini.size()) {
            size_t end = ini.find('\n', pos);
            if (end == std::string::npos) end = ini.size();
            std::string line = ini.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t eq = line.find('=');
            if (eq != std::string::npos && line[0] != '#') g_script[line.substr(0, eq)] = line.substr(eq + 1);
            pos = end + 1;
        }
    }

    std::string word, sub;
    bool version = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-version") version = true;
        if (args[i] == "com.norvella.tessaline.jov.server.ServerMain") {
            if (i + 1 < args.size()) word = args[i + 1];
            if (i + 2 < args.size()) sub = args[i + 2];
            break;
        }
    }
    if (version) word = "version";
    if (word.empty()) word = "none";
    record(word, args);

    if (version) {
        writeOut(STD_ERROR_HANDLE, unescape(key("version.text",
            "openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment (build 17.0.9+9)\n"
            "OpenJDK 64-Bit Server VM (build 17.0.9+9, mixed mode, sharing)\n")));
        return std::stoi(key("version.exit", "0"));
    }
    if (word == "start") return serve();
    if (word == "stop" && key("stop.exit", "") == "") return stopServer();
    if (word == "util" && sub == "xmx" && key("util.stdout", "") == "") {
        writeOut(STD_OUTPUT_HANDLE, key("xmx", "50%") + "\n");
        return std::stoi(key("util.exit", "0"));
    }
    if (word == "stop") stopServer();
    writeOut(STD_OUTPUT_HANDLE, unescape(key(word + ".stdout")));
    writeOut(STD_ERROR_HANDLE, unescape(key(word + ".stderr")));
    std::string file = key(word + ".stdout_file");
    if (!file.empty()) {
        std::string data;
        if (readFile(file, data)) writeOut(STD_OUTPUT_HANDLE, data);
    }
    Sleep((DWORD)std::stoul(key(word + ".sleep_ms", "0")));
    return std::stoi(key(word + ".exit", "0"));
}
