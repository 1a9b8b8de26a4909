// Stand-ins for the programs that jovsvr collect runs; the role comes from
// the name the program is installed under.
//
//   jcmd.exe     the Java runtime's jcmd. Appends its arguments (blank
//                separated) as one line to <its folder>\jcmd-runs.txt, prints
//                "<pid>:" and a line naming the command, and exits with the
//                value of "<command>.exit" in <its folder>\jcmd.ini (default
//                0). GC.heap_dump also writes the dump file it is given.
//   holder.exe   waits a minute (the test ends it sooner).
//   spawner.exe  a command interpreter that starts holder.exe (beside it),
//                which inherits its output, prints "spawned" and exits 0.
//   fakecmd.exe  a command interpreter: writes its raw command line to
//                <its folder>\fakecmd.txt, prints "fake interpreter output"
//                and exits 3.
//   planter.exe  a command interpreter that, in the bundle folder being
//                filled (the jovsvr-collect-* folder of its working folder),
//                puts a second name of <its folder>\outside-<member> at each
//                member named in <its folder>\planter.txt (one a line),
//                prints "planted" and exits 0: what the server's account
//                could do while the system tools run.
//   systeminfo.exe, wmic.exe, typeperf.exe
//                the system tools: write their raw command line to
//                C:\jovtest\systools-<name>.txt, print "<tool>.stdout" from
//                C:\jovtest\systools.ini (default "<name> stand-in output")
//                and exit with "<tool>.exit" (default 0).
#include "fileio.h"
#include "text.h"
#include "../support/wintext.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace {

using jov::narrow;

std::string readText(const std::string& p) {
    std::string out;
    (void)jov::fs::readFile(p, out);
    return out;
}

void writeText(const std::string& p, const std::string& text, bool append) {
    (void)(append ? jov::fs::appendFile(p, text) : jov::fs::writeFile(p, text));
}

void print(const std::string& s) {
    DWORD n;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), (DWORD)s.size(), &n, nullptr);
}

std::map<std::string, std::string> readIni(const std::string& p) { return jovtest::parseScript(readText(p)); }

int jcmd(const std::string& dir, const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
    writeText(dir + "\\jcmd-runs.txt", line + "\n", true);
    const std::string pid = args.size() > 1 ? args[1] : "", command = args.size() > 2 ? args[2] : "";
    print(pid + ":\n" + command + " of " + pid + " from the stand-in\n");
    if (command == "GC.heap_dump" && args.size() > 3) writeText(args[3], "JAVA PROFILE 1.0.2 stand-in\n", false);
    auto ini = readIni(dir + "\\jcmd.ini");
    auto it = ini.find(command + ".exit");
    return it == ini.end() ? 0 : std::stoi(it->second);
}

int systemTool(const std::string& tool) {
    writeText("C:\\jovtest\\systools-" + tool + ".txt", narrow(GetCommandLineW()), false);
    auto ini = readIni("C:\\jovtest\\systools.ini");
    auto out = ini.find(tool + ".stdout");
    print(out == ini.end() ? tool + " stand-in output\r\n" : out->second);
    auto exit = ini.find(tool + ".exit");
    return exit == ini.end() ? 0 : std::stoi(exit->second);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
    std::string self = narrow(std::wstring(exe, n));
    std::string dir = self.substr(0, self.find_last_of('\\'));
    std::string name = jov::toLowerAscii(self.substr(self.find_last_of('\\') + 1));

    if (name == "jcmd.exe") return jcmd(dir, args);
    if (name == "holder.exe") {
        Sleep(60000);
        return 0;
    }
    if (name == "spawner.exe") {
        // Leaves holder.exe behind with its own output handle.
        std::wstring cmd = L"\"" + jov::widen(dir) + L"\\holder.exe\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 101;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        print("spawned\r\n");
        return 0;
    }
    if (name == "fakecmd.exe") {
        writeText(dir + "\\fakecmd.txt", narrow(GetCommandLineW()), false);
        print("fake interpreter output\r\n");
        return 3;
    }
    if (name == "planter.exe") {
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW(L"jovsvr-collect-*", &fd);
        if (f == INVALID_HANDLE_VALUE) return 102;
        const std::wstring bundle = fd.cFileName;
        FindClose(f);
        const std::string list = readText(dir + "\\planter.txt");
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find('\n', at);
            if (end == std::string::npos) end = list.size();
            const std::string member = list.substr(at, end - at);
            at = end + 1;
            if (member.empty()) continue;
            const std::wstring target = jov::widen(dir + "\\outside-" + member);
            if (!CreateHardLinkW((bundle + L"\\" + jov::widen(member)).c_str(), target.c_str(), nullptr)) return 103;
        }
        print("planted\r\n");
        return 0;
    }
    if (name == "systeminfo.exe" || name == "wmic.exe" || name == "typeperf.exe")
        return systemTool(name.substr(0, name.size() - 4));
    return 100;
}
