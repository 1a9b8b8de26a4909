// One process selection of the custom-action library with many unrelated
// processes running: FindProcessesByImageBelow (java.exe below lib\jdk,
// both process lists) and FindProcessesBelow (everything below the root),
// in the root held open, as the stop actions call them. Starts the
// unrelated processes (copies of itself that only wait) and an
// installation's Java, measures interleaved rounds and prints the median of
// each.
//   processlist_bench.exe [<unrelated processes> [<rounds>]]
// Built by bench/processlist.sh against the library's support objects.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProcessList.h"

namespace {

const char kBase[] = "C:\\jovbench-processes";

// Owns every process it launched: the destructor terminates each, waits up to ten seconds and
// closes both handles, so the early error returns in main also clean up.
struct Started {
    std::vector<PROCESS_INFORMATION> processes;
    ~Started() {
        for (PROCESS_INFORMATION& p : processes) {
            TerminateProcess(p.hProcess, 0);
            WaitForSingleObject(p.hProcess, 10000);
            CloseHandle(p.hProcess);
            CloseHandle(p.hThread);
        }
    }
    bool Start(const std::string& exe) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        std::string command = "\"" + exe + "\" --wait";
        // The "--wait" argument sends each copy into the sleeping branch of main; DETACHED_PROCESS
        // gives it no console and no handles are inherited.
        if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                            &si, &pi))
            return false;
        processes.push_back(pi);
        return true;
    }
};

void MakeDirs(const std::string& path) {
    // The first prefix is the three-character drive root, whose creation just fails; each later
    // prefix ends before the next backslash, so parents are made before children.
    for (size_t at = 3; at != std::string::npos; at = path.find('\\', at + 1)) CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryA(path.c_str(), nullptr);
}

// Copies this executable to kBase plus rel after making its parent folders, so every started
// process runs this program under a chosen image name and path.
std::string Place(const std::string& self, const std::string& rel) {
    const std::string path = std::string(kBase) + "\\" + rel;
    MakeDirs(path.substr(0, path.rfind('\\')));
    CopyFileA(self.c_str(), path.c_str(), FALSE);
    return path;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // An empty list gives 0; for an even count the upper of the two middle values is taken.
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--wait") {
        // Ten minutes of sleep keeps each copy alive through the measurement; the parent
        // terminates it on exit.
        Sleep(600000);
        return 0;
    }
    // Non-numeric arguments become 0 through atoi; zero rounds leave every list empty, so each
    // median prints as 0.
    const int unrelated = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);

    Started started;
    for (int i = 0; i < unrelated; ++i)
        if (!started.Start(Place(self, "other\\app" + std::to_string(i) + "\\tool" + std::to_string(i % 7) + ".exe"))) {
            std::fprintf(stderr, "cannot start unrelated process %d: %lu\n", i, GetLastError());
            return 1;
        }
    // Only the java.exe below inst\lib\jdk matches the image search, and with jovsvr.exe it makes
    // the two processes expected below the root.
    started.Start(Place(self, "inst\\lib\\jdk\\bin\\java.exe"));
    started.Start(Place(self, "inst\\bin\\jovsvr.exe"));
    Sleep(2000);  // every process past its start-up

    const std::string root = std::string(kBase) + "\\inst\\";
    // The installation root is opened as a folder, which needs FILE_FLAG_BACKUP_SEMANTICS, with
    // full sharing; this one handle is passed to every selection.
    HANDLE held = CreateFileA(root.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s: %lu\n", root.c_str(), GetLastError());
        return 1;
    }
    struct Measure {
        const char* name;
        size_t expected;
        std::vector<double> ms;
    } measures[] = {{"FindProcessesByImageBelow java.exe, process-status list", 1, {}},
                    {"FindProcessesByImageBelow java.exe, Toolhelp list", 1, {}},
                    {"FindProcessesBelow root, Toolhelp list", 2, {}}};
    for (int r = 0; r < rounds; ++r) {
        // The three selections run in turn inside each round, so a slow period of the machine
        // affects all of them alike.
        for (int m = 0; m < 3; ++m) {
            ProcessList found;
            const auto start = std::chrono::steady_clock::now();
            if (m < 2)
                FindProcessesByImageBelow(found, held, "lib\\jdk", "java.exe", true, m == 1);
            else
                FindProcessesBelow(found, held, true, false, true);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            measures[m].ms.push_back(took.count());
            // A wrong count exits with 1 before any table is printed, so printed times only come
            // from runs that selected exactly the expected processes.
            if (found.size() != measures[m].expected) {
                std::fprintf(stderr, "%s selected %zu processes, not %zu\n", measures[m].name, found.size(),
                             measures[m].expected);
                return 1;
            }
        }
    }
    std::printf("one selection with %d unrelated processes running (median of %d rounds):\n", unrelated, rounds);
    for (const Measure& m : measures) std::printf("  %-55s %9.1f ms\n", m.name, Median(m.ms));
    CloseHandle(held);
    return 0;
}
