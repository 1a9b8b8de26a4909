// Benchmark driver for jovsvr, run under Wine by bench/jovsvr.sh. Every
// figure is measured side by side in this one run, in interleaved rounds
// (medians):
//   1. "jovsvr status" against an empty console program, start to exit,
//      with no server and with the stand-in server running;
//   2. the stand-in server's start marker to the exit of "jovsvr start";
//   3. the log filter: server output through "jovsvr util" (the stand-in
//      java.exe writing it) against the same bytes through a plain pipe
//      copy, with jovsvr's peak working set. Four inputs: short lines and
//      1 MB lines, each as a mix of both log layouts and plain lines and as
//      plain lines only (every byte passes); and 2 MB of lines built to make a
//      backtracking search run long, between plain lines of their length.
// With a second controller (an earlier build) every filter and status round
// runs it too, in the same rounds, for a before/after table.
//
// Usage: jovsvr_bench <jovsvr.exe> <stand-in java.exe> <empty.exe> [<earlier jovsvr.exe>]
//        jovsvr_bench --copy   (copies standard input to standard output)
// BENCH_MB sets the size of each filter input (default 100),
// BENCH_ROUNDS the rounds per filter case (default 5).
#include "fileio.h"
#include "text.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kRoot = "C:\\jovbench";

using jov::widen;

double nowMs() {
    static LARGE_INTEGER f = [] {
        LARGE_INTEGER x;
        QueryPerformanceFrequency(&x);
        return x;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}
double countsToMs(long long counts) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1000.0 * (double)counts / (double)f.QuadPart;
}

void mkdirs(const std::string& p) {
    for (size_t pos = 3; (pos = p.find('\\', pos)) != std::string::npos; ++pos)
        CreateDirectoryW(widen(p.substr(0, pos)).c_str(), nullptr);
    CreateDirectoryW(widen(p).c_str(), nullptr);
}
void writeFile(const std::string& p, const std::string& data) {
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr);
    CloseHandle(h);
}
std::string readFile(const std::string& p) {
    std::string out;
    (void)jov::fs::readFile(p, out);
    return out;
}
void removeTree(const std::string& p) {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(widen(p + "\\*").c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::string child = p + "\\" + std::string(n.begin(), n.end());
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(child);
            else DeleteFileW(widen(child).c_str());
        } while (FindNextFileW(f, &fd));
        FindClose(f);
    }
    RemoveDirectoryW(widen(p).c_str());
}

// A child with the given standard handles (null: the null device).
struct Child {
    HANDLE process = nullptr;
    DWORD pid = 0;
};
Child spawn(const std::string& exe, const std::string& args, HANDLE in, HANDLE out, HANDLE err,
            const std::wstring* env = nullptr) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nulIn = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE nulOut = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE std3[3] = {in ? in : nulIn, out ? out : nulOut, err ? err : nulOut};
    for (HANDLE h : std3) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std3[0];
    si.StartupInfo.hStdOutput = std3[1];
    si.StartupInfo.hStdError = std3[2];
    HANDLE list[3];
    size_t n = 0;
    for (HANDLE h : std3)
        if (std::find(list, list + n, h) == list + n) list[n++] = h;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attr(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr.data());
    InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size);
    UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, n * sizeof(HANDLE),
                              nullptr, nullptr);
    std::wstring cmd = widen("\"" + exe + "\" " + args);
    std::wstring cwd = widen(std::string(kRoot));
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                             env ? const_cast<wchar_t*>(env->c_str()) : nullptr, cwd.c_str(), &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(si.lpAttributeList);
    CloseHandle(nulIn);
    CloseHandle(nulOut);
    if (!ok) {
        fprintf(stderr, "cannot start %s: %lu\n", exe.c_str(), GetLastError());
        ExitProcess(1);
    }
    CloseHandle(pi.hThread);
    return {pi.hProcess, pi.dwProcessId};
}

// The process environment without the variables the controller reads, and
// with the given ones added.
std::wstring environment(const std::vector<std::string>& extra) {
    std::wstring out;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring e = p;
        std::wstring up = e;
        for (auto& c : up) c = towupper(c);
        if (up.rfind(L"JOV_", 0) == 0 || up.rfind(L"JAVA_", 0) == 0 || up.rfind(L"JPDA_", 0) == 0) continue;
        out += e + L'\0';
    }
    FreeEnvironmentStringsW(block);
    for (const auto& e : extra) out += widen(e) + L'\0';
    out += L'\0';
    return out;
}

double runToExit(const std::string& exe, const std::string& args, const std::wstring* env, DWORD* code = nullptr) {
    double t0 = nowMs();
    Child c = spawn(exe, args, nullptr, nullptr, nullptr, env);
    WaitForSingleObject(c.process, INFINITE);
    double t = nowMs() - t0;
    if (code) GetExitCodeProcess(c.process, code);
    CloseHandle(c.process);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads a pipe to its end, counting the bytes.
struct Drain {
    HANDLE pipe;
    unsigned long long bytes = 0;
    std::thread t;
    explicit Drain(HANDLE p) : pipe(p) {
        t = std::thread([this] {
            std::vector<char> buf(1 << 16);
            DWORD n;
            while (ReadFile(pipe, buf.data(), (DWORD)buf.size(), &n, nullptr) && n) bytes += n;
        });
    }
    void join() {
        t.join();
        CloseHandle(pipe);
    }
};

void pipe(HANDLE& r, HANDLE& w) {
    CreatePipe(&r, &w, nullptr, 1 << 16);
}

int copyMode() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::vector<char> buf(1 << 16);
    DWORD n, w;
    while (ReadFile(in, buf.data(), (DWORD)buf.size(), &n, nullptr) && n)
        if (!WriteFile(out, buf.data(), n, &w, nullptr)) return 1;
    return 0;
}

// The filter inputs: server output of about `target` bytes.
enum class Lines { Short, Long, Stairs };
enum class Mix { Mixed, Plain };

std::string padded(const std::string& head, const std::string& tail, size_t size) {
    static const std::string words = "request handled in 12 ms for client 10.0.0.17 region sessions key user:4711 ";
    std::string line = head;
    while (line.size() + tail.size() < size) line += words;
    line.resize(size - tail.size());
    return line + tail;
}

unsigned long long makeLog(const std::string& path, unsigned long long target, Lines lines, Mix mix) {
    // Both log layouts at every level, and plain lines.
    const std::pair<const char*, const char*> mixed[] = {
        {"12:00:01.250 I com.norvella.Server - request handled in 12 ms for client 10.0.0.17 ", "[http-nio-8443-exec-4]\n"},
        {"12:00:01.251 D com.norvella.Store - cache hit for key user:4711 region sessions ", "[pool-3-thread-1]\n"},
        {"12:00:01.252 W com.norvella.Disk - free space below 10 percent on volume C: ", "[monitor]\n"},
        {"12:00:01.253 E com.norvella.Mail - delivery failed for message 8812 retrying ", "[mailer]\n"},
        {"2023-04-05 12:00:01.254-0500 INFO [main] Scheduler job nightly cleanup finished ", "-- [Scheduler.java]\n"},
        {"2023-04-05 12:00:01.255-0500 DEBUG [worker] Index segment merge completed ", "-- [Index.java]\n"},
        {"Processed 1500 of 3000 items in the current batch, continuing with the next one", "\n"},
    };
    const std::pair<const char*, const char*> plain[] = {
        {"Processed 1500 of 3000 items in the current batch, continuing with the next one", "\n"},
        {"Applying core_java-3.1.0.200: copied 412 files, 18 folders, 96 MB", "\n"},
        {"Patch step 7 of 12 finished in 4.2 s", "\n"},
    };
    std::vector<std::string> kinds;
    if (lines == Lines::Stairs) {
        // A time of day and 16,000 times " - [", after a "]" (which made the
        // earlier filter fall back to its expression), and a plain line of
        // the same length.
        std::string stairs = "] 1:1:1.1 E ";
        for (int i = 0; i < 16000; ++i) stairs += " - [";
        kinds = {stairs + "\n", padded("", "\n", stairs.size() + 1)};
    }
    for (const auto& [h, t] : lines == Lines::Stairs ? std::vector<std::pair<const char*, const char*>>{}
                            : mix == Mix::Mixed ? std::vector(std::begin(mixed), std::end(mixed))
                                                 : std::vector(std::begin(plain), std::end(plain)))
        kinds.push_back(lines == Lines::Short ? std::string(h) + t : padded(h, t, 1u << 20));
    std::string chunk;
    while (chunk.size() < (1u << 20))
        for (const auto& l : kinds) chunk += l;
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    unsigned long long written = 0;
    DWORD n;
    while (written < target) {
        WriteFile(h, chunk.data(), (DWORD)chunk.size(), &n, nullptr);
        written += n;
    }
    CloseHandle(h);
    return written;
}

struct FilterRun {
    double ms;
    unsigned long long out;
    SIZE_T peak;
};

FilterRun filterRun(const std::string& jovsvr, const std::string& word, const std::wstring& env) {
    HANDLE r, w;
    pipe(r, w);
    double t0 = nowMs();
    Child c = spawn(jovsvr, "util " + word, nullptr, w, nullptr, &env);
    CloseHandle(w);
    Drain d(r);
    SIZE_T peak = 0;
    while (WaitForSingleObject(c.process, 20) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS pmc{};
        pmc.cb = sizeof pmc;
        if (GetProcessMemoryInfo(c.process, &pmc, sizeof pmc)) peak = std::max({peak, pmc.PeakWorkingSetSize, pmc.WorkingSetSize});
    }
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(c.process, &pmc, sizeof pmc)) peak = std::max(peak, pmc.PeakWorkingSetSize);
    d.join();
    double ms = nowMs() - t0;
    CloseHandle(c.process);
    return {ms, d.bytes, peak};
}

double copyRun(const std::string& java, const std::string& self, const std::string& javaArgs, const std::wstring& env) {
    HANDLE r1, w1, r2, w2;
    pipe(r1, w1);
    pipe(r2, w2);
    double t0 = nowMs();
    Child producer = spawn(java, javaArgs, nullptr, w1, nullptr, &env);
    Child copier = spawn(self, "--copy", r1, w2, nullptr);
    CloseHandle(w1);
    CloseHandle(r1);
    CloseHandle(w2);
    Drain d(r2);
    WaitForSingleObject(producer.process, INFINITE);
    WaitForSingleObject(copier.process, INFINITE);
    d.join();
    double ms = nowMs() - t0;
    CloseHandle(producer.process);
    CloseHandle(copier.process);
    return ms;
}

// One controller's figures in a filter case.
struct Measured {
    std::vector<double> ratio, ms;
    unsigned long long out = 0;
    SIZE_T peak = 0;
};

int envNumber(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && atoi(v) > 0 ? atoi(v) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--copy") return copyMode();
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: jovsvr_bench <jovsvr.exe> <java.exe> <empty.exe> [<earlier jovsvr.exe>]\n");
        return 2;
    }
    char selfPath[MAX_PATH];
    GetModuleFileNameA(nullptr, selfPath, MAX_PATH);
    const std::string root = kRoot;
    removeTree(root);
    for (const char* d : {"bin", "lib\\jdk\\bin", "lib\\java", "lib\\libexec\\windows-x64", "run", "logs", "data\\conf"})
        mkdirs(root + "\\" + d);
    const std::string java = root + "\\lib\\jdk\\bin\\java.exe";
    // The controllers under test: this build, then the earlier one if given.
    std::vector<std::pair<std::string, std::string>> ctl = {{"jovsvr", root + "\\bin\\jovsvr.exe"}};
    if (argc == 5) ctl.push_back({"earlier", root + "\\bin\\jovsvr_earlier.exe"});
    CopyFileW(widen(argv[1]).c_str(), widen(ctl[0].second).c_str(), FALSE);
    if (argc == 5) CopyFileW(widen(argv[4]).c_str(), widen(ctl[1].second).c_str(), FALSE);
    CopyFileW(widen(argv[2]).c_str(), widen(java).c_str(), FALSE);
    const std::string jovsvr = ctl[0].second;
    const std::string empty = argv[3];
    const std::string stamp = root + "\\marker.stamp";
    struct Input {
        const char* name;
        Lines lines;
        Mix mix;
        std::string word, file;
    };
    std::vector<Input> inputs = {
        {"short lines, mixed", Lines::Short, Mix::Mixed, "bench-mixed", root + "\\mixed.log"},
        {"short lines, all pass", Lines::Short, Mix::Plain, "bench-plain", root + "\\plain.log"},
        {"1 MB lines, mixed", Lines::Long, Mix::Mixed, "bench-mixed-1mb", root + "\\mixed1mb.log"},
        {"1 MB lines, all pass", Lines::Long, Mix::Plain, "bench-plain-1mb", root + "\\plain1mb.log"},
        {"64 KB stairs and plain lines", Lines::Stairs, Mix::Plain, "bench-stairs", root + "\\stairs.log"},
    };
    std::string ini = "start.stdout=\nstart.marker_delay_ms=200\nstart.marker_stamp=" + stamp + "\n";
    for (const Input& in : inputs) ini += "util " + in.word + ".stdout_file=" + in.file + "\n";
    writeFile(root + "\\lib\\jdk\\bin\\standin.ini", ini);
    const std::wstring env0 = environment({}), env6 = environment({"JOV_DEBUG=6"});

    // Status against an empty program, interleaved; without a server and
    // with the stand-in server running.
    const int rounds = 21;
    for (bool running : {false, true}) {
        if (running) runToExit(jovsvr, "start", &env0);
        std::vector<std::vector<double>> st(ctl.size());
        std::vector<double> em;
        for (const auto& c : ctl) {
            DWORD code = 0;
            runToExit(c.second, "status", &env0, &code);
            printf("status (%s, %s): exit code %lu\n", running ? "server running" : "no server", c.first.c_str(), code);
        }
        runToExit(empty, "", &env0);
        for (int i = 0; i < rounds; ++i) {
            for (size_t k = 0; k < ctl.size(); ++k) st[k].push_back(runToExit(ctl[k].second, "status", &env0));
            em.push_back(runToExit(empty, "", &env0));
        }
        const double emptyMs = median(em);
        for (size_t k = 0; k < ctl.size(); ++k) {
            const double statusMs = median(st[k]);
            printf("status (%s, %s): %.1f ms, empty program %.1f ms (medians of %d): ratio %.2f (target <= 1.50)\n",
                   running ? "server running" : "no server", ctl[k].first.c_str(), statusMs, emptyMs, rounds,
                   statusMs / emptyMs);
        }
        if (running) runToExit(jovsvr, "stop", &env0);
    }

    // From the marker to the exit of "jovsvr start".
    std::vector<double> lag;
    for (int i = 0; i < 7; ++i) {
        DeleteFileW(widen(stamp).c_str());
        Child c = spawn(jovsvr, "start", nullptr, nullptr, nullptr, &env0);
        WaitForSingleObject(c.process, INFINITE);
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        CloseHandle(c.process);
        const std::string s = readFile(stamp);
        if (!s.empty()) lag.push_back(countsToMs(end.QuadPart - std::stoll(s)));
        runToExit(jovsvr, "stop", &env0);
    }
    if (lag.empty()) {
        printf("watch: no marker was seen\n");
    } else {
        const double l = median(lag);
        printf("watch: marker to exit of jovsvr start %.1f ms (median of %zu): ratio to 100 ms %.2f (target <= 1.00)\n",
               l, lag.size(), l / 100.0);
    }

    // The filter against a plain pipe copy of the same bytes: in each
    // round a copy and every controller, in turns, each ratio against the
    // copy of its own round.
    const unsigned long long target = (unsigned long long)envNumber("BENCH_MB", 100) << 20;
    const int filterRounds = envNumber("BENCH_ROUNDS", 5);
    struct Case {
        const Input* in;
        const char* level;
        const std::wstring* env;
        const char* target;
    };
    std::vector<Case> cases;
    for (const Input& in : inputs) {
        cases.push_back({&in, "debug 0", &env0,
                         in.lines == Lines::Stairs ? "-" : in.mix == Mix::Plain ? ">= 0.75" : ">= 0.90"});
        if (in.mix == Mix::Mixed) cases.push_back({&in, "debug 6", &env6, "-"});
    }
    printf("\nfilter: %d rounds per case, each input %llu MB; ratio = plain copy time / filter time (median)\n",
           filterRounds, target >> 20);
    printf("| input | level | controller | plain copy ms | filter ms | MB/s | bytes out | ratio | target | peak MB |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Input& in : inputs) {
        // The stairs take the earlier filter about a second a line: 2 MB.
        const unsigned long long size =
            makeLog(in.file, in.lines == Lines::Stairs ? std::min(target, 2ull << 20) : target, in.lines, in.mix);
        const std::string javaArgs = "-cp x com.norvella.tessaline.jov.server.ServerMain util " + in.word;
        for (const Case& c : cases) {
            if (c.in != &in) continue;
            std::vector<double> copyMs;
            std::vector<Measured> m(ctl.size());
            // The earlier filter takes seconds a stair: three rounds of those.
            const int rounds = in.lines == Lines::Stairs ? std::min(filterRounds, 3) : filterRounds;
            for (int i = 0; i < rounds; ++i) {
                // The order turns each round, so no side always runs first.
                std::vector<int> order;
                for (int k = -1; k < (int)ctl.size(); ++k) order.push_back(k);
                std::rotate(order.begin(), order.begin() + i % order.size(), order.end());
                double copy = 0;
                std::vector<double> f(ctl.size());
                for (int k : order) {
                    if (k < 0) {
                        copy = copyRun(java, selfPath, javaArgs, *c.env);
                        continue;
                    }
                    FilterRun r = filterRun(ctl[k].second, in.word, *c.env);
                    f[k] = r.ms;
                    m[k].out = r.out;
                    m[k].peak = std::max(m[k].peak, r.peak);
                }
                copyMs.push_back(copy);
                for (size_t k = 0; k < ctl.size(); ++k) {
                    m[k].ms.push_back(f[k]);
                    m[k].ratio.push_back(copy / f[k]);
                }
            }
            for (size_t k = 0; k < ctl.size(); ++k) {
                const double ms = median(m[k].ms);
                printf("| %s | %s | %s | %.0f | %.0f | %.0f | %llu | **%.2f** | %s | %.1f |\n", in.name,
                       c.level, ctl[k].first.c_str(), median(copyMs), ms, (double)size / (1 << 20) / (ms / 1000), m[k].out,
                       median(m[k].ratio), c.target, (double)m[k].peak / (1 << 20));
            }
            fflush(stdout);
        }
        DeleteFileW(widen(in.file).c_str());
    }
    printf("(peak working set target: under 32 MB)\n");

    removeTree(root);
    return 0;
}
