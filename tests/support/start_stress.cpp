// Start stress: starts a program over and over from several threads, each
// start made exactly as the controller makes its starts of the server, and
// counts the starts that fail.
//
//   start_stress.exe [--threads N] [--starts N] [--mode detached|blocking|both] [--env NAME=VALUE ...]
//                    [program [args...]]
//
// detached: the server start (its own console without a window, outside the
// caller's job, standard output and error into an overlapped pipe, input the
// null device, shown hidden, the caller's environment with JOV_FIFO_PATH).
// blocking: a server command's run (outside the caller's job, two plain pipes
// of 64 KiB and the caller's standard input). Each start's output is read to
// its end and the child waited for, as the controller does.
//
// --env sets a variable in the environment the children get. Wine hands it
// to the Linux side of Linux children only: a Wine child's Linux side gets
// the Linux environment this program was started with.
// Without a program it starts itself with "--child" (a static program that
// ends at once, like the stand-in server's quick runs). Prints one line per
// failed start (thread, start number, error text), a progress line every 500
// starts, and at the end the totals:
// "starts=N failed=N seconds=S" and each error code seen with its count.
// Exit code: 0 when no start failed, 1 when some did, 2 on a usage error.
#include "env.h"
#include "process.h"
#include "text.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Mode { Detached, Blocking };

struct Options {
    int threads = 8;
    int starts = 1000;  // in all, shared out over the threads
    std::vector<Mode> modes{Mode::Detached};
    std::vector<std::string> argv;  // program and its arguments
    std::vector<std::pair<std::string, std::string>> childEnv;  // --env, for the children only
};

struct Tally {
    std::atomic<int> next{0}, done{0}, failed{0};
    std::mutex lock;
    std::map<DWORD, int> codes;
};

void drain(HANDLE h) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
}

// Overlapped read end: read it to its end with an event, as the start
// watch's line reader does.
void drainOverlapped(HANDLE h) {
    jov::UniqueHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    char buf[4096];
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = ev.get();
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return;
            if (!GetOverlappedResult(h, &ov, &n, TRUE)) return;
        }
        if (n == 0) return;
    }
}

jov::Error startDetached(const Options& o, jov::proc::Child& child, jov::UniqueHandle& output) {
    jov::proc::Pipe pipe;
    if (jov::Error e = jov::proc::Pipe::createOverlapped(pipe)) return e;
    jov::UniqueHandle nul = jov::proc::openNul(false);
    jov::proc::StartInfo si;
    si.program = o.argv.front();
    si.args = o.argv;
    si.stdIn = nul.get();
    si.stdOut = pipe.write.get();
    si.stdErr = pipe.write.get();
    si.showHidden = true;
    si.flags = CREATE_NEW_CONSOLE | CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB;
    jov::Error e = jov::proc::start(si, child);
    pipe.write.reset();
    if (!e) output = std::move(pipe.read);
    return e;
}

jov::Error startBlocking(const Options& o, jov::proc::Child& child, jov::UniqueHandle& out, jov::UniqueHandle& err) {
    constexpr DWORD kPipeBuffer = 64 * 1024;
    jov::proc::Pipe outPipe, errPipe;
    if (jov::Error e = jov::proc::Pipe::create(outPipe, kPipeBuffer); e || (e = jov::proc::Pipe::create(errPipe, kPipeBuffer)))
        return e;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    jov::proc::StartInfo si;
    si.program = o.argv.front();
    si.args = o.argv;
    si.stdIn = in == INVALID_HANDLE_VALUE ? nullptr : in;
    si.stdOut = outPipe.write.get();
    si.stdErr = errPipe.write.get();
    si.flags = CREATE_BREAKAWAY_FROM_JOB;
    jov::Error e = jov::proc::start(si, child);
    outPipe.write.reset();
    errPipe.write.reset();
    if (!e) {
        out = std::move(outPipe.read);
        err = std::move(errPipe.read);
    }
    return e;
}

void worker(const Options& o, Tally& t, int id) {
    for (int n; (n = t.next.fetch_add(1)) < o.starts;) {
        const Mode mode = o.modes[static_cast<size_t>(n) % o.modes.size()];
        jov::proc::Child child;
        jov::UniqueHandle out, err;
        jov::Error e = mode == Mode::Detached ? startDetached(o, child, out) : startBlocking(o, child, out, err);
        if (e) {
            t.failed.fetch_add(1);
            std::lock_guard<std::mutex> lock(t.lock);
            ++t.codes[e.code()];
            std::printf("thread %d start %d (%s): %s\n", id, n, mode == Mode::Detached ? "detached" : "blocking",
                        e.message().c_str());
            std::fflush(stdout);
        } else {
            std::thread errReader;
            if (err) errReader = std::thread([h = err.get()] { drain(h); });
            if (mode == Mode::Detached) drainOverlapped(out.get());
            else drain(out.get());
            if (errReader.joinable()) errReader.join();
            DWORD code = 0;
            (void)jov::proc::wait(child, code);
        }
        const int done = t.done.fetch_add(1) + 1;
        if (done % 500 == 0) {
            std::lock_guard<std::mutex> lock(t.lock);
            std::printf("progress: starts=%d failed=%d\n", done, t.failed.load());
            std::fflush(stdout);
        }
    }
}

bool parse(int argc, wchar_t** argv, Options& o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a.rfind(L"--", 0) != 0) break;
        if (i + 1 >= argc) return false;
        const std::wstring v = argv[++i];
        if (a == L"--threads") o.threads = _wtoi(v.c_str());
        else if (a == L"--starts") o.starts = _wtoi(v.c_str());
        else if (a == L"--mode" && v == L"detached") o.modes = {Mode::Detached};
        else if (a == L"--mode" && v == L"blocking") o.modes = {Mode::Blocking};
        else if (a == L"--mode" && v == L"both") o.modes = {Mode::Detached, Mode::Blocking};
        else if (a == L"--env" && v.find(L'=') != std::wstring::npos && v.find(L'=') > 0)
            o.childEnv.emplace_back(jov::narrow(v.substr(0, v.find(L'='))), jov::narrow(v.substr(v.find(L'=') + 1)));
        else return false;
    }
    for (; i < argc; ++i) o.argv.push_back(jov::narrow(argv[i]));
    if (o.argv.empty()) {
        wchar_t self[MAX_PATH * 2];
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
        if (n == 0 || n >= MAX_PATH * 2) return false;
        o.argv = {jov::narrow(std::wstring(self, n)), "--child"};
    }
    return o.threads > 0 && o.starts > 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--child") return 0;
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: start_stress [--threads N] [--starts N] [--mode detached|blocking|both] "
                             "[--env NAME=VALUE ...] [program [args...]]\n");
        return 2;
    }
    // The detached start hands the server this variable through the
    // caller's environment.
    jov::env::set("JOV_FIFO_PATH", "dummy");
    for (const auto& [name, value] : o.childEnv) jov::env::set(name, value);
    Tally t;
    const ULONGLONG begin = GetTickCount64();
    std::vector<std::thread> threads;
    for (int i = 0; i < o.threads; ++i) threads.emplace_back(worker, std::cref(o), std::ref(t), i);
    for (auto& th : threads) th.join();
    const double seconds = static_cast<double>(GetTickCount64() - begin) / 1000.0;
    std::printf("starts=%d failed=%d seconds=%.1f\n", t.done.load(), t.failed.load(), seconds);
    for (const auto& [code, count] : t.codes) std::printf("error %lu: %d\n", static_cast<unsigned long>(code), count);
    return t.failed.load() ? 1 : 0;
}
