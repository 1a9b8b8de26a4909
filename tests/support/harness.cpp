/*
 * Runs built programs under Wine with their output captured and their environment controlled, runs
 * Linux commands through /bin/sh and reads back their exit codes, and builds and tears down
 * fixture roots under C:\jovtest. run sets up pipes, a quoted command line and a sorted
 * environment block, and lets the child inherit only its three standard handles. It then drains
 * stdout and stderr on detached threads until the last holder of each write end lets go. The Unix
 * helpers map paths with Wine's wine_get_unix_file_name export. The file and process helpers back
 * FixtureRoot, plant/unplant and test cleanup.
 */
#include "harness.h"
#include "wintext.h"

#include "detached.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace jovtest {

namespace {

// Quotes one argument by the Windows command-line convention: a run of backslashes is doubled only
// when a quote or the closing quote follows it. Example: `a\"b` gives `"a\\\"b"`, and `c:\my dir\`
// gives `"c:\my dir\\"`.
std::string quote(const std::string& a) {
    // An empty argument still becomes `""`, so it keeps its place on the command line.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string o = "\"";
    size_t bs = 0;
    for (char c : a) {
        // Backslashes are held back, because how many to write depends on the character after
        // them.
        if (c == '\\') { ++bs; continue; }
        o.append(c == '"' ? bs * 2 + 1 : bs, '\\');
        bs = 0;
        o += c;
    }
    o.append(bs * 2, '\\');
    return o + "\"";
}

// Matches a "NAME=value" entry whose name equals `name`, ignoring case. For example, "Path=..."
// matches "PATH". The size check keeps the '=' index in range.
bool envNameIs(const std::wstring& entry, const std::wstring& name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           CompareStringOrdinal(entry.c_str(), (int)name.size(), name.c_str(), (int)name.size(), TRUE) == CSTR_EQUAL;
}

// Drops any variable whose name starts with JOV_, JAVA_ or JPDA_ (ignoring case), and exactly
// jovadminpwd.
bool isScrubbed(const std::wstring& entry) {
    for (const wchar_t* p : {L"JOV_", L"JAVA_", L"JPDA_"}) {
        size_t n = wcslen(p);
        if (entry.size() > n && CompareStringOrdinal(entry.c_str(), (int)n, p, (int)n, TRUE) == CSTR_EQUAL) return true;
    }
    return envNameIs(entry, L"jovadminpwd");
}

// Builds the child's block from this process's environment minus scrubbed names, then applies
// opt.env in order. Each pair first deletes every entry with that name, so a later pair for the
// same name wins and nullopt only deletes.
std::wstring buildEnv(const RunOptions& opt) {
    std::vector<std::wstring> vars;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
        if (!isScrubbed(p)) vars.emplace_back(p);
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : opt.env) {
        std::wstring wn = widen(name);
        std::erase_if(vars, [&](const std::wstring& e) { return envNameIs(e, wn); });
        if (value) vars.push_back(wn + L"=" + widen(*value));
    }
    // Entries are sorted as whole strings, ignoring case.
    std::sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    // Each entry keeps its terminating NUL, and one more NUL ends the block.
    for (auto& v : vars) out += v + L'\0';
    out += L'\0';
    return out;
}

// Shared between run and a detached reader thread; the shared_ptr keeps it alive if run gives up
// waiting. `done` is a manual-reset event set when reading stops, and `data` is the accumulated
// output.
struct Drain {
    HANDLE pipe;
    HANDLE done;
    std::string data;
};

// Reads until ReadFile fails, which happens once every write end is closed, or until it returns no
// bytes. Reading while the child runs keeps the child from blocking on a full pipe.
std::shared_ptr<Drain> startDrain(HANDLE pipe) {
    auto d = std::make_shared<Drain>();
    d->pipe = pipe;
    d->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    jov::startDetached([d] {
        char buf[65536];
        DWORD n;
        while (ReadFile(d->pipe, buf, sizeof buf, &n, nullptr) && n) d->data.append(buf, n);
        SetEvent(d->done);
    });
    return d;
}

// Waits up to 15 s after the child has exited. The handles are closed only once the reader has
// finished with them.
std::string finishDrain(const std::shared_ptr<Drain>& d, const std::string& exe) {
    if (WaitForSingleObject(d->done, 15000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << exe << " exited but its output pipe is still held open by another process";
        return {};  // the reader keeps its own reference and ends with the holder
    }
    CloseHandle(d->done);
    CloseHandle(d->pipe);
    return d->data;
}

} // namespace

std::string hostPath(const std::string& p) {
    // A path that already has a drive letter is returned unchanged; only Unix-style paths are
    // moved onto Z:.
    if (p.size() > 1 && p[1] == ':') return p;
    std::string w = "Z:" + p;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opt) {
    RunResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outR, outW, errR, errW, inR = nullptr, inW = nullptr;
    CreatePipe(&outR, &outW, &sa, 0);
    CreatePipe(&errR, &errW, &sa, 0);
    // The read ends stay in the parent. A child holding them would keep no output from ending.
    SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
    // The null device is used only when inputIsNul is set and no input was given. Otherwise the
    // child gets a pipe, which reaches end of file at once when the input is empty.
    if (opt.inputIsNul && opt.input.empty()) {
        inR = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    } else {
        CreatePipe(&inR, &inW, &sa, 0);
        SetHandleInformation(inW, HANDLE_FLAG_INHERIT, 0);
    }

    std::string cmd = quote(exe);
    for (const auto& a : args) cmd += " " + quote(a);
    std::wstring wcmd = widen(cmd);
    std::wstring env = buildEnv(opt);
    std::wstring cwd = opt.cwd ? widen(*opt.cwd) : std::wstring();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inR;
    si.StartupInfo.hStdOutput = outW;
    si.StartupInfo.hStdError = errW;
    // Limits inheritance to these three handles. Pipe ends that another thread's run made
    // inheritable then cannot leak into this child and hold its pipes open.
    HANDLE list[3] = {inR, outW, errW};
    SIZE_T size = 0;
    // The first call only reports the size the attribute list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attr(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr.data());
    InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size);
    UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, sizeof list, nullptr,
                              nullptr);
    PROCESS_INFORMATION pi{};
    // The exe is also passed as the application name, so it is not searched for. Its quoted form
    // stays the command line's first token.
    BOOL ok = CreateProcessW(widen(exe).c_str(), wcmd.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                             opt.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
    // Captured before the cleanup calls below can overwrite it.
    DWORD err = GetLastError();
    DeleteProcThreadAttributeList(si.lpAttributeList);
    // The parent's copies of the child's ends must be closed. Otherwise the pipes never report end
    // of file and each drain waits its full 15 s.
    CloseHandle(outW);
    CloseHandle(errW);
    CloseHandle(inR);
    if (!ok) {
        CloseHandle(outR);
        CloseHandle(errR);
        if (inW) CloseHandle(inW);
        ADD_FAILURE() << "cannot start " << exe << ": error " << err;
        // 0xFFFFFFFF marks "could not start", apart from any real exit code.
        r.code = 0xFFFFFFFF;
        return r;
    }
    // Draining starts before input is written, so a child that fills its output while the parent
    // blocks in WriteFile cannot deadlock the two.
    auto outD = startDrain(outR), errD = startDrain(errR);
    if (inW) {
        DWORD n;
        if (!opt.input.empty()) WriteFile(inW, opt.input.data(), (DWORD)opt.input.size(), &n, nullptr);
        // Closing the write end gives the child end of file on standard input.
        CloseHandle(inW);
    }
    if (WaitForSingleObject(pi.hProcess, opt.timeoutMs) == WAIT_TIMEOUT) {
        r.timedOut = true;
        // A timed-out child is killed with code 0xDEAD, which then becomes r.code.
        TerminateProcess(pi.hProcess, 0xDEAD);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &r.code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // The output ends when the last holder of the pipe's write end exits. A
    // detached grandchild that inherited it would hold it for ever: that is
    // a fault of the program under test, reported here.
    r.out = finishDrain(outD, exe);
    r.err = finishDrain(errD, exe);
    // Checked after draining, so a timed-out run still returns its output.
    EXPECT_FALSE(r.timedOut) << exe << " did not end in time";
    return r;
}

std::string unixPath(const std::string& winPath) {
    using Fn = char*(CDECL*)(LPCWSTR);
    // Through void*: GetProcAddress's type says nothing of the export's.
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // The export is missing outside Wine, which yields "".
    if (!fn) return {};
    char* p = fn(widen(winPath).c_str());
    if (!p) return {};
    std::string r = p;
    // The returned buffer is released on the process heap once it has been copied.
    HeapFree(GetProcessHeap(), 0, p);
    return r;
}

// Wine starts a Linux program detached: CreateProcess gives no process
// handle (so no wait and no exit code) and returns while the program may
// not have begun. A shell around the program leaves its exit code in a file
// once it has ended; the file appears whole (renamed into place).
DWORD runUnix(const std::vector<std::string>& argv) {
    // The process id plus a per-process counter keep status files apart across threads and
    // concurrent test processes.
    static std::atomic<int> counter{0};
    const std::string folder = "C:\\jovtest\\unixrun";
    makeDirs(folder);
    const std::string status =
        folder + "\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) + ".status";
    // A stale file from an earlier run would otherwise be read as this run's result.
    removeTree(status);
    const std::string unixStatus = unixPath(status);
    if (unixStatus.empty()) {
        ADD_FAILURE() << "no Unix path for " << status;
        return 0xFFFFFFFF;
    }
    // The status path becomes $0 and argv becomes "$@". For {"/bin/rm","-f",x}, sh runs rm -f x
    // with its standard streams on /dev/null, writes $? to "$0.tmp", then renames it over $0.
    std::string cmd = quote("/bin/sh") + " -c " +
                      quote("\"$@\" </dev/null >/dev/null 2>&1; echo $? >\"$0.tmp\" && mv -f \"$0.tmp\" \"$0\"") + " " +
                      quote(unixStatus);
    for (const auto& a : argv) cmd += " " + quote(a);
    std::wstring wcmd = widen(cmd);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Z:\bin\sh is /bin/sh as Wine maps it. Nothing is inherited.
    if (!CreateProcessW(L"Z:\\bin\\sh", wcmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << argv.at(0) << ": error " << GetLastError();
        return 0xFFFFFFFF;
    }
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    // Generous: a loaded machine can take seconds to start a program.
    const ULONGLONG deadline = GetTickCount64() + 120000;
    // Polls every 10 ms. The rename means the file is whole once it can be seen.
    while (!fileExists(status)) {
        if (GetTickCount64() >= deadline) {
            ADD_FAILURE() << argv.at(0) << " did not end in time";
            return 0xFFFFFFFF;
        }
        Sleep(10);
    }
    const std::string text = readFile(status);
    removeTree(status);
    char* end = nullptr;
    // "0\n" parses as 0. Text with no leading digits leaves end at the start and counts as
    // failure.
    const unsigned long code = strtoul(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        ADD_FAILURE() << "no exit code from " << argv.at(0) << ": \"" << text << "\"";
        return 0xFFFFFFFF;
    }
    return static_cast<DWORD>(code);
}

namespace {
// The Unix path of an entry that need not exist: its folder's and its name.
std::string unixEntryPath(const std::string& winPath) {
    // Only the folder is mapped, because unixPath needs an existing entry. "C:\a\b.txt" gives
    // unixPath("C:\a") + "/b.txt". A path with no backslash gives "".
    const size_t cut = winPath.find_last_of('\\');
    if (cut == std::string::npos) return {};
    const std::string folder = unixPath(winPath.substr(0, cut));
    return folder.empty() ? std::string() : folder + "/" + winPath.substr(cut + 1);
}
} // namespace

bool makeUnixLink(const std::string& target, const std::string& link) {
    const std::string to = unixPath(target), at = unixEntryPath(link);
    // True only when both paths map and ln exits with 0.
    return !to.empty() && !at.empty() && runUnix({"/bin/ln", "-s", to, at}) == 0;
}

bool removeUnixLink(const std::string& link) {
    const std::string at = unixEntryPath(link);
    // rm -f also exits with 0 when nothing is there, so an absent link counts as removed.
    return !at.empty() && runUnix({"/bin/rm", "-f", at}) == 0;
}

// Only "java" is always built in; each other name is recognised only when its macro is defined.
// Unknown names fail the test and give "".
std::string builtProgram(const char* name) {
    std::string n = name;
#ifdef JOVTEST_JOVSVR_EXE
    if (n == "jovsvr") return hostPath(JOVTEST_JOVSVR_EXE);
#endif
    if (n == "java") return hostPath(JOVTEST_JAVA_EXE);
#ifdef JOVTEST_JOVSERVICE_EXE
    if (n == "jovservice") return hostPath(JOVTEST_JOVSERVICE_EXE);
#endif
#ifdef JOVTEST_JOVPATCH_EXE
    if (n == "jovpatch") return hostPath(JOVTEST_JOVPATCH_EXE);
#endif
#ifdef JOVTEST_JOVCMD_EXE
    if (n == "jovcmd") return hostPath(JOVTEST_JOVCMD_EXE);
#endif
    ADD_FAILURE() << "no built program " << n;
    return {};
}

std::string readFile(const std::string& p) {
    std::string out;
    // Full sharing lets it read files that another process still holds open. Any open failure
    // gives "", the same as an empty file.
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD n;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return out;
}

bool fileExists(const std::string& p) { return GetFileAttributesW(widen(p).c_str()) != INVALID_FILE_ATTRIBUTES; }

void makeDirs(const std::string& p) {
    // Starts at 3 to skip the "C:\" root and creates each prefix in turn. "C:\a\b" creates C:\a,
    // then C:\a\b. Failures, such as a folder that already exists, are ignored.
    size_t pos = 3;
    while ((pos = p.find('\\', pos)) != std::string::npos) {
        CreateDirectoryW(widen(p.substr(0, pos)).c_str(), nullptr);
        ++pos;
    }
    CreateDirectoryW(widen(p).c_str(), nullptr);
}

void writeFile(const std::string& p, const std::string& content) {
    makeDirs(p.substr(0, p.find_last_of('\\')));
    // CREATE_ALWAYS truncates an existing file.
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // The assertion returns from writeFile only; the caller goes on.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot write " << p << ": error " << GetLastError();
    DWORD n;
    WriteFile(h, content.data(), (DWORD)content.size(), &n, nullptr);
    CloseHandle(h);
}

void copyFile(const std::string& from, const std::string& to) {
    makeDirs(to.substr(0, to.find_last_of('\\')));
    // FALSE lets the copy overwrite an existing target.
    ASSERT_TRUE(CopyFileW(widen(from).c_str(), widen(to).c_str(), FALSE)) << from << " -> " << to;
}

void removeTree(const std::string& p) {
    std::wstring wp = widen(p);
    DWORD a = GetFileAttributesW(wp.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // The read-only flag is cleared first, or the delete below would fail.
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wp.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    // Only real folders are entered. A folder that is a reparse point is removed as itself, so
    // nothing it leads to is deleted.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW((wp + L"\\*").c_str(), &fd);
        if (f != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = fd.cFileName;
                if (n != L"." && n != L"..") removeTree(p + "\\" + narrow(n));
            } while (FindNextFileW(f, &fd));
            FindClose(f);
        }
        RemoveDirectoryW(wp.c_str());
    } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(wp.c_str());
    } else {
        DeleteFileW(wp.c_str());
    }
}

FixtureRoot::FixtureRoot(const std::string& name, bool populate) {
    static std::atomic<int> counter{0};
    // The name, process id and counter make each root unique. A leftover with the same name is
    // removed before use.
    root_ = "C:\\jovtest\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    removeTree(root_);
    makeDirs(root_);
    if (!populate) return;
    install("jovsvr", "bin\\jovsvr.exe");
    install("java", "lib\\jdk\\bin\\java.exe");
    for (const char* d : {"lib\\java", "lib\\libexec\\windows-x64", "run", "logs", "data\\conf"}) makeDirs(path(d));
    write("lib\\scripts\\usage.txt", "Usage: jovsvr <command> [arguments]\r\n");
}

FixtureRoot::~FixtureRoot() {
    // The tree is left in place when the current test has failed.
    if (!::testing::Test::HasFailure()) removeTree(root_);
}

bool waitForPidFile(const FixtureRoot& fx, DWORD pid, DWORD timeoutMs) {
    const std::wstring file = widen(fx.path("run\\jovsvr.pid"));
    const std::string expected = std::to_string(pid) + "\n";
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // With no sharing, the open fails while the server still has the file open. The content
        // must then equal "<pid>\n" exactly.
        HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            char buf[64];
            DWORD n = 0;
            bool complete = ReadFile(h, buf, sizeof buf, &n, nullptr) && std::string(buf, n) == expected;
            CloseHandle(h);
            if (complete) return true;
        }
        if (GetTickCount64() >= deadline) return false;
        Sleep(25);
    }
}

// An empty rel gives the root itself.
std::string FixtureRoot::path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "\\" + rel; }
void FixtureRoot::write(const std::string& rel, const std::string& content) const { writeFile(path(rel), content); }
std::string FixtureRoot::read(const std::string& rel) const { return readFile(path(rel)); }
bool FixtureRoot::exists(const std::string& rel) const { return fileExists(path(rel)); }
void FixtureRoot::remove(const std::string& rel) const { removeTree(path(rel)); }
void FixtureRoot::install(const char* program, const std::string& rel) const { copyFile(builtProgram(program), path(rel)); }

RunResult FixtureRoot::jovsvrRun(const std::vector<std::string>& args, RunOptions opt) const {
    // opt is a copy, so defaulting cwd leaves the caller's options untouched.
    if (!opt.cwd) opt.cwd = root_;
    return run(jovsvr(), args, opt);
}

bool processAlive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A process that is gone, or one that cannot be opened, reads as not alive.
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

std::string processImage(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return {};
    wchar_t buf[MAX_PATH * 4];
    DWORD n = MAX_PATH * 4;
    // On success n holds the path's length in characters, so only that much is converted.
    std::string image = QueryFullProcessImageNameW(h, 0, buf, &n) ? narrow(std::wstring(buf, n)) : std::string();
    CloseHandle(h);
    return image;
}

bool waitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    for (ULONGLONG end = GetTickCount64() + timeoutMs; GetTickCount64() < end; Sleep(50))
        if (done()) return true;
    // One last check after the deadline, so a timeout of 0 still asks once.
    return done();
}

void endProcesses(const std::vector<DWORD>& pids) {
    for (DWORD pid : pids) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!h) continue;
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

HANDLE startOnNul(const std::wstring& commandLine, const std::string& cwd) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // One inheritable NUL handle serves all three standard handles. The parent's copy is closed
    // right after creation.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = commandLine;
    const std::wstring dir(cwd.begin(), cwd.end());
    const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, dir.c_str(),
                                   &si, &pi);
    CloseHandle(nul);
    // On success the caller owns the returned process handle.
    if (!ok) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

std::vector<DWORD> liveProcessesOf(const std::string& pathOrFolder) {
    auto lower = [](std::string t) {
        for (char& c : t) c = (char)tolower((unsigned char)c);
        return t;
    };
    const std::string want = lower(pathOrFolder);
    std::vector<DWORD> pids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        const std::string image = lower(processImage(pe.th32ProcessID));
        // Requiring a backslash after the folder keeps "C:\a" from matching "C:\ab\x.exe".
        // Processes whose image cannot be read give "" and are skipped.
        if ((image == want || image.rfind(want + "\\", 0) == 0) && processAlive(pe.th32ProcessID))
            pids.push_back(pe.th32ProcessID);
    }
    CloseHandle(snap);
    return pids;
}

const char* plantName(Plant p) {
    switch (p) {
    case Plant::UnixLink: return "link";
    case Plant::HardLink: return "second name";
    case Plant::Dangling: return "link that leads nowhere";
    }
    // Reached only for values outside the enumeration.
    return "";
}

void plant(const FixtureRoot& fx, const std::string& rel, const FixtureRoot& outside, Plant how) {
    if (fx.exists(rel)) fx.remove(rel);
    // A link from an earlier run is removed through rm, as a link.
    removeUnixLink(fx.path(rel));  // one left by an earlier run that failed
    const std::string at = fx.path(rel);
    makeDirs(at.substr(0, at.find_last_of('\\')));
    switch (how) {
    // Each failed assertion returns from plant only.
    case Plant::UnixLink: ASSERT_TRUE(makeUnixLink(outside.path("target.txt"), fx.path(rel))); break;
    case Plant::HardLink:
        ASSERT_TRUE(CreateHardLinkA(fx.path(rel).c_str(), outside.path("target.txt").c_str(), nullptr)) << GetLastError();
        break;
    case Plant::Dangling:
        // A link that leads nowhere is made by linking to a real file and then deleting that file.
        outside.write("missing.txt", "");
        ASSERT_TRUE(makeUnixLink(outside.path("missing.txt"), fx.path(rel)));
        ASSERT_TRUE(DeleteFileA(outside.path("missing.txt").c_str())) << GetLastError();
        break;
    }
}

void unplant(const FixtureRoot& fx, const std::string& rel, Plant how) {
    // Links are removed through rm so their target is untouched. A second name is deleted as a
    // file, which leaves target.txt under its first name.
    if (how != Plant::HardLink) removeUnixLink(fx.path(rel));
    else if (fx.exists(rel)) fx.remove(rel);
}

DWORD linkCount(const std::string& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    // Reading attributes is enough for GetFileInformationByHandle. Full sharing lets this succeed
    // while the file is held open elsewhere.
    HANDLE h = CreateFileA(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok ? info.nNumberOfLinks : 0;
}

// FILE_FLAG_BACKUP_SEMANTICS lets the handle open folders as well as files.
HeldOpen::HeldOpen(const std::string& path, DWORD access, DWORD share)
    : h_(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}

HeldOpen::~HeldOpen() {
    // Only a handle that actually opened is closed.
    if (held()) CloseHandle(h_);
}

} // namespace jovtest
