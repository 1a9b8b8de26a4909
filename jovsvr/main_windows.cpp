// The controller's Windows work: platform queries of start-up, the server
// status from the PID file, blocking server commands, captured runs, the JVM
// option probes, and the start (with its watch), restart and stop of the
// server.
#include "env.h"
#include "fileio.h"
#include "handle.h"
#include "jovsvr.h"
#include "layout.h"
#include "linereader.h"
#include "logfilter.h"
#include "ownfile.h"
#include "path.h"
#include "process.h"
#include "rules.h"
#include "secretmask.h"
#include "serverpid.h"
#include "text.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace jovsvr {

namespace out = jov::out;
namespace path = jov::path;
namespace proc = jov::proc;
using jov::Error;
using jov::UniqueHandle;

jov::Error fullyQualifiedHostName(std::string& name) {
    DWORD n = 0;
    GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &n);
    std::wstring buf(n + 1, L'\0');
    if (n == 0 || !GetComputerNameExW(ComputerNameDnsFullyQualified, buf.data(), &n))
        return jov::Error::lastError("GetComputerNameEx", "");
    buf.resize(n);
    name = jov::narrow(buf);
    if (name.empty()) return jov::Error("no host name");
    return {};
}

jov::Error currentUserName(std::string& name) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return jov::Error::lastError("OpenProcessToken", "");
    jov::UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
        return jov::Error::lastError("GetTokenInformation", "");
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    wchar_t user[256], domain[256];
    DWORD un = 256, dn = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, user, &un, domain, &dn, &use))
        return jov::Error::lastError("LookupAccountSid", "");
    name = jov::narrow(domain) + "\\" + jov::narrow(user);
    return {};
}

namespace {

const std::string kProduct = kProductName;

using jov::server::fileTimeValue;

// The PID file below the root.
std::string pidFileName() { return path::join({jov::layout::kRunFolder, jov::layout::kPidFileName}); }

PidStatus pidStatus(int status, long long pid, std::string error, bool cannotInspect = false, bool linked = false) {
    PidStatus st;
    st.status = status;
    st.pid = pid;
    st.error = std::move(error);
    st.cannotInspect = cannotInspect;
    st.linked = linked;
    return st;
}

} // namespace

PidStatus JovCheckStatus() {
    const std::string& file = settings().PID_PATH;
    const std::string& root = settings().JOV_ROOT_DIR;
    const std::string cannotCheck = "unable to check if " + kProduct + " is running.\n";
    // The file itself, never what a link there leads to: the verdict may
    // remove it. A reader that shares nothing is waited out for a moment.
    const jov::server::PidFileRead r = jov::server::readPidFile(root, jov::server::kPidShareWaitMs, [&] {
        out::lineErr("The PID file " + file + " is held open by another process that shares no reading; waiting for it (at most " +
                     std::to_string(jov::server::kPidShareWaitMs / 1000) + " seconds)...");
    });
    switch (r.kind) {
    case jov::server::PidFileRead::Kind::Missing: return pidStatus(3, 0, "");
    case jov::server::PidFileRead::Kind::Link: return pidStatus(4, 0, cannotCheck + r.err.message(), false, true);
    case jov::server::PidFileRead::Kind::Unreadable:
        return pidStatus(4, 0,
                cannotCheck + "Cannot read PID file " + file +
                    (r.heldUnshared ? ": another process holds it open and shares no reading" : ""));
    case jov::server::PidFileRead::Kind::Empty: return pidStatus(4, 0, cannotCheck + "PID file " + file + " is empty");
    case jov::server::PidFileRead::Kind::Read: break;
    }
    long long pid = 0;
    if (!jov::parseInt(r.firstLine, pid))
        return pidStatus(3, 0, kProduct + " is not running (invalid PID file " + file + " found)");
    jov::server::PidInspection in = jov::server::inspectPid(jov::server::serverRuntimes(root), pid, r.written);
    switch (in.verdict) {
    case PidVerdict::Server: {
        PidStatus st = pidStatus(0, pid, "");
        st.process = std::make_shared<UniqueHandle>(std::move(in.process));
        st.canWait = in.canWait;
        st.created = in.created;
        return st;
    }
    case PidVerdict::CannotInspect:
        return pidStatus(4, pid, cannotCheck + "Cannot inspect process " + std::to_string(pid) + " named in PID file " + file,
                true);
    default: return pidStatus(3, pid, kProduct + " is not running (stale PID file " + file + " found)");
    }
}

namespace {

// Removes the PID file as itself (a link that stands there meanwhile is left).
bool removePidFile() { return !jov::own::remove(settings().JOV_ROOT_DIR, pidFileName()); }

// The refusal of a PID file that is a link: never read, never removed.
Outcome linkedPidFile(const PidStatus& st) { return failErr(kExitInstallationLink, "ERROR: " + st.error + "\n"); }

std::string runningMessage(long long pid) { return kProduct + " is running with PID " + std::to_string(pid) + ".\n"; }

// Whether the server could write the PID file where a stale one stands.
bool pidFileWritable() {
    return static_cast<bool>(
        jov::own::open(settings().JOV_ROOT_DIR, pidFileName(), jov::own::Use::Read, FILE_WRITE_DATA, jov::kShareAll));
}

// The PID-file check of start, restart and stop: an invalid or stale file is
// removed; one that cannot be removed (a reader that does not share
// deletion) is left, since it names no server and the server writes its
// own, unless the server could not write it either (exit 17). A file that
// cannot be judged ends the run with 18, saying what to do when it names no
// server.
std::optional<Outcome> checkPidFile(PidStatus& st) {
    st = JovCheckStatus();
    if (st.error.empty()) return std::nullopt;
    if (st.linked) return linkedPidFile(st);
    if (st.status != 3) {
        std::string text = st.error + "\n";
        if (st.cannotInspect)
            text += "If no " + kProduct + " is running, remove " + settings().PID_PATH + " and try again.\n";
        return failErr(kExitPidUnreadable, text);
    }
    if (Error e = jov::own::remove(settings().JOV_ROOT_DIR, pidFileName())) {
        if (settings().action != Action_stop && !pidFileWritable())
            return failErr(kExitPidRemove, "Unable to remove PID file " + settings().PID_PATH + ".");
        out::lineErr("WARNING: Unable to remove PID file " + settings().PID_PATH + " (" + e.message() +
                     "); it names no running " + kProduct + " and is left as it is.");
    }
    return std::nullopt;
}

// The hand-over note for a service that supervises the server; a note that
// cannot be written is named, and the command goes on.
void noteHandover(const jov::server::Handover& h) {
    if (Error e = jov::server::writeHandover(settings().JOV_ROOT_DIR, h))
        out::lineErr("WARNING: " + e.message() + "; a service that supervises " + kProduct +
                     " will take the server's end for a failure.");
}

// ---------------------------------------------------------------------------
// Blocking server commands

// Java, the base list with the controller's own codes restored, then the
// arguments as they are.
std::vector<std::string> javaArguments(const std::vector<std::string>& args) {
    std::vector<std::string> argv{settings().JOV_JavaCmd};
    for (const auto& a : settings().Base_cmdArray) argv.push_back(UnsafeSpace(a));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the Java command with the console's input and both output streams
// through the log filter of the debug level, in a job that ends with the
// controller (a controller that is ended leaves nothing of the command
// running); waits for it, and once it has ended, for no process it left
// holding its output. `started` tells a child that could not
// be started (-1 and "cmd.Start() error: ...") from one that ran and itself
// ended with -1.
int blockingLaunchJavaCmd(const std::vector<std::string>& args, Error& err, bool& started) {
    proc::StartInfo si;
    si.program = settings().JOV_JavaCmd;
    si.args = javaArguments(args);
    si.inJob = true;
    proc::PipedRun how;
    how.consoleInput = true;
    // A buffer of 64 KiB: a child that writes much (a server command's log)
    // then waits less often for the filter to take its output.
    how.pipeBuffer = 64 * 1024;
    const std::string words = getDefaultFilterString(getDebugLevel());
    jov::Logfilter outFilter = NewLogfilter(nullptr, "stdout", false, words);
    jov::Logfilter errFilter = NewLogfilter(nullptr, "stderr", false, words);
    jov::FilteredResult r = jov::runFiltered(std::move(si), how, outFilter, &errFilter, true);
    err = std::move(r.err);
    started = r.started;
    return r.code;
}

// The stop request of restart and stop: exit 19 when it cannot be started
// or (outside debug-log mode) ends with a non-zero code. `ended` is false
// when it ran in debug-log mode and ended with a non-zero code (which does
// not fail it there).
std::optional<Outcome> runStopCommand(bool& ended) {
    Settings& s = settings();
    Error err;
    ended = true;
    if (s.dEBUG_LOGGING <= 0) {
        bool started = false;
        blockingLaunchJavaCmd({"stop"}, err, started);
    } else {
        s.SUPPORT_PATH = s.LOG_DIR;
        ended = JavaRun("jovsvr-cmd.log", {"stop"}, err) == 0;
    }
    if (err) return failErr(kExitStopFailed, err.message() + "\n");
    return std::nullopt;
}

// Whether the server's process has ended within `ms`.
bool serverEnded(const PidStatus& st, ULONGLONG ms) {
    if (!st.process || !*st.process) return true;
    HANDLE h = st.process->get();
    if (st.canWait) return WaitForSingleObject(h, static_cast<DWORD>(ms)) != WAIT_TIMEOUT;
    for (const ULONGLONG end = GetTickCount64() + ms;; Sleep(200)) {
        DWORD code = 0;
        if (!GetExitCodeProcess(h, &code) || code != STILL_ACTIVE) return true;
        if (GetTickCount64() >= end) return false;
    }
}

// The stop of stop and restart: the hand-over note first (for a server that
// runs), then the stop command, then a bounded wait for the server's end, so
// that no command goes on while the server it stopped still runs. Exit 19
// when the command fails or the server does not end.
std::optional<Outcome> stopServer(const PidStatus& st, jov::server::Handover::Kind kind) {
    const bool server = st.status == 0;
    if (server) {
        jov::server::Handover h;
        h.kind = kind;
        h.pid = static_cast<uint32_t>(st.pid);
        h.created = st.created;
        noteHandover(h);
    }
    bool succeeded = true;
    if (auto failed = runStopCommand(succeeded)) {
        if (server) noteHandover({});
        return failed;
    }
    // A stop command that failed does not end the server: it is not waited for.
    if (server && !serverEnded(st, succeeded ? kServerEndWaitMs : 0)) {
        noteHandover({});
        if (!succeeded)
            return failErr(kExitStopFailed, "ERROR: " + kProduct + " with PID " + std::to_string(st.pid) +
                                                " still runs; its stop command failed (see the command log).\n");
        return failErr(kExitStopFailed, "ERROR: " + kProduct + " with PID " + std::to_string(st.pid) + " still runs " +
                                            std::to_string(kServerEndWaitMs / 1000) +
                                            " seconds after its stop command ended.\n");
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Captured runs

// How a captured run's output reaches its file: as the child writes it, or
// (what a bundle takes of the server) with its secrets masked.
enum class Capture { AsWritten, Masked };

int captureRun(std::vector<std::string> argv, const std::string& fileName, Error& err,
               Capture how = Capture::AsWritten) {
    auto fail = [&](const Error& e) {
        setCollectFailed();
        out::lineErr("Falled to collect " + fileName + ": " + e.message());
        err = e;
        return -1;
    };
    // The command log and the bundle's files lie below the root: each is
    // written as itself, a link or second name at its name replaced; a
    // bundle's file is made in the bundle folder held.
    const std::string& root = settings().JOV_ROOT_DIR;
    const std::string file = path::join({settings().SUPPORT_PATH, fileName});
    jov::own::File opened;
    if (const jov::own::Dir* bundle = supportFolder()) {
        opened = jov::own::openIn(*bundle, fileName, jov::own::Use::Rewrite, GENERIC_WRITE, FILE_SHARE_READ);
    } else {
        const std::string relative = path::below(root, file);
        if (relative.empty()) return fail(Error("open " + file + ": not below the installation root " + root));
        opened = jov::own::open(root, relative, jov::own::Use::Rewrite, GENERIC_WRITE, FILE_SHARE_READ);
    }
    if (!opened) return fail(opened.err);
    UniqueHandle output = std::move(opened.handle);
    if (how == Capture::Masked) {
        // The whole output first: a secret's value may come in any piece.
        proc::StartInfo si;
        si.program = argv.front();
        si.args = std::move(argv);
        si.inJob = true;  // ends with the controller
        std::string text, errors;
        DWORD code = 0;
        const Error e = proc::runCaptured(std::move(si), text, errors, code);
        if (Error w = jov::fs::writeAll(output.get(), jov::maskSettingsAndOptions(text), file)) return fail(w);
        if (e) return fail(e);
        return static_cast<int>(code);
    }
    UniqueHandle nulIn = proc::openNul(false), nulOut = proc::openNul(true);
    proc::StartInfo si;
    si.program = argv.front();
    si.args = std::move(argv);
    si.stdIn = nulIn.get();
    si.stdOut = output.get();
    si.stdErr = nulOut.get();
    si.inJob = true;  // ends with the controller
    proc::Child child;
    if (Error e = proc::start(si, child)) return fail(e);
    DWORD code = 0;
    if (proc::wait(child, code)) return -1;
    return static_cast<int>(code);
}

// ---------------------------------------------------------------------------
// JVM option decisions

std::string heapOptions() {
    const Settings& s = settings();
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    if (!GlobalMemoryStatusEx(&ms)) {
        Error e = Error::lastError("GlobalMemoryStatusEx", "");
        out::printErr("Unable to determine memory using default JVM memory limits. " + e.message());
        out::printErr("Warning: unable to determine Total Memory. Using default JVM XMX value.");
        return {};
    }
    const uint64_t totalMiB = ms.ullTotalPhys >> 20;

    proc::StartInfo si;
    si.program = s.JOV_JavaCmd;
    si.args = {s.JOV_JavaCmd, "-cp", path::join({s.JOV_JAVA_CP, "/*"}), kServerMainClass, "util", "xmx"};
    si.inJob = true;  // the probes end with the controller
    std::string answer;
    DWORD code = 0;
    long long percent = 50;
    bool parsed = false;
    if (!proc::runCaptured(si, answer, code) && code == 0) parsed = parseHeapPercent(answer, percent);
    const uint64_t heap = heapMegabytes(totalMiB, usableHeapPercent(parsed, percent));
    if (heap == 0) {
        out::printErr("Warning: unable to calculate XMX value. Using default JVM XMX value.");
        return {};
    }
    return " -Xmx" + std::to_string(heap) + "m ";
}

jov::FileVersion getJavaVersion() {
    proc::StartInfo si;
    si.program = settings().JOV_JavaCmd;
    si.args = {si.program, "-version"};
    si.inJob = true;
    std::string output;
    DWORD code = 0;
    if (proc::runCaptured(si, output, code) || code != 0) output.clear();
    return javaVersionFromOutput(output);
}

jov::FileVersion GetWindowsVersion() {
    using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);
    jov::FileVersion v;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (!proc) return v;
    RTL_OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;  // 284
    if (reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(proc))(&info) != 0) return v;
    v.Major = static_cast<uint16_t>(info.dwMajorVersion);
    v.Minor = static_cast<uint16_t>(info.dwMinorVersion);
    v.Patch = static_cast<uint16_t>(info.dwBuildNumber & 0xFFFF);
    return v;
}

std::string collectorOptions() {
    if (jov::FileVersion::compareMajor(getJavaVersion(), 15) < 0) return {};
    if (windowsRunsZgc(GetWindowsVersion())) return zgcOptions(settings().LOG_DIR);
    out::printErr(zgcWarning());
    return {};
}

// ---------------------------------------------------------------------------
// Start and the start watch

constexpr ULONGLONG kWatchMs = 600 * 1000;

// Launches the server detached: its own console without a window, outside
// the caller's job, its output into a pipe of ours, its input the null
// device, and no other handle of ours.
// Whether this process is in a job that lets none of its processes break
// away (so the server, which must outlive any job of its caller, cannot be
// started).
bool inJobWithoutBreakaway() {
    BOOL inJob = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        return false;
    return (limits.BasicLimitInformation.LimitFlags & (JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)) == 0;
}

Error LaunchJavaCmdForWatch(const std::string& program, const std::string& javaArgs, const std::string& appArgs,
                            long long& pid, int64_t& created, UniqueHandle& output) {
    pid = -1;
    proc::Pipe pipe;  // our end overlapped, so that the reader can be stopped while it waits
    if (Error e = proc::Pipe::createOverlapped(pipe)) return e;
    jov::env::set("JOV_FIFO_PATH", "dummy");
    const std::string text = "\"" + SafeSpace(program) + "\" " + javaArgs + " " + appArgs;
    std::vector<std::string> args = splitCommandText(text);
    for (auto& a : args) a = UnsafeSpace(a);
    if (IsDebugLevelAt(10)) {
        out::line("Starting " + program);
        for (const auto& a : shownCommandArguments(text)) out::line(a);  // an option may carry a secret
    }
    UniqueHandle nul = proc::openNul(false);
    proc::StartInfo si;
    si.program = program;
    si.args = std::move(args);
    si.stdIn = nul.get();
    si.stdOut = pipe.write.get();
    si.stdErr = pipe.write.get();
    si.showHidden = true;
    si.flags = CREATE_NEW_CONSOLE | CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB;
    proc::Child child;
    Error e = proc::start(si, child);
    pipe.write.reset();
    if (e) {
        if (e.code() == ERROR_FILE_NOT_FOUND || e.code() == ERROR_PATH_NOT_FOUND)
            out::line("Executable not found at: " + program);
        if (e.code() == ERROR_ACCESS_DENIED && inJobWithoutBreakaway())
            return Error(e.message() + "\nThis jovsvr runs inside a job that lets no process break away from it, and the "
                         "server must run outside any job of its caller; start it from outside that job (a console, or "
                         "the jovservice service).", e.code());
        return e;
    }
    pid = child.pid;
    if (!jov::server::processCreated(child.process.get(), created)) created = 0;
    output = std::move(pipe.read);
    return {};
}

// The two deadlines of the watch, shared by the dots loop and the reader.
struct Watch {
    UniqueHandle markerSeen{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // cancels the watch deadline
    UniqueHandle outputShown{CreateEventW(nullptr, TRUE, FALSE, nullptr)}; // cancels the dots deadline
    UniqueHandle stopReading{CreateEventW(nullptr, TRUE, FALSE, nullptr)}; // ends the reader when the watch is over
    ULONGLONG deadline = GetTickCount64() + kWatchMs;
    std::mutex console;  // held while the reader prints, so nothing follows the end of the watch
    bool ended = false;

    bool timeUp() const { return GetTickCount64() >= deadline; }
    static bool isSet(const UniqueHandle& e) { return WaitForSingleObject(e.get(), 0) == WAIT_OBJECT_0; }
    bool watchOver() const { return timeUp() || isSet(markerSeen); }
    bool dotsOver() const { return timeUp() || isSet(outputShown); }
};

// The reader: shows the server's filtered output until the start marker.
void scanForText(Watch* w, UniqueHandle output) {
    const std::string words = getDefaultFilterString(getDebugLevel());
    // The rest of a line longer than 64 KiB is dropped.
    jov::LineReader reader(output.get(), 64 * 1024, w->stopReading.get());
    bool first = true;
    for (std::string line; !w->watchOver() && reader.next(line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == jov::layout::kStartMarker) {
            SetEvent(w->markerSeen.get());
            return;
        }
        auto [text, level] = filterText(line, words);
        if (text.empty()) continue;
        std::lock_guard<std::mutex> lock(w->console);
        if (w->ended) return;
        if (first) {
            first = false;
            SetEvent(w->outputShown.get());
            out::print("\n");
        }
        if (level >= 3 && level <= 5) out::lineErr(text);
        else out::line(text);
    }
}

// The dots and the liveness test, every second; ends at the marker, when the
// server is gone (tested after 9 seconds and then every 10) or at the deadline.
void printDot(Watch& w, long long pid) {
    bool dots = true;
    for (int counter = 0;;) {
        if (w.watchOver()) break;
        {
            std::lock_guard<std::mutex> lock(w.console);  // no dot after the first server line
            if (w.dotsOver()) dots = false;
            else if (dots) out::print(".");
        }
        WaitForSingleObject(w.markerSeen.get(), 1000);
        ++counter;
        if (counter % 10 == 9 && pid != -1) {
            Error err;
            if (!JavaPidExists2(pid, err)) break;
        }
    }
    std::lock_guard<std::mutex> lock(w.console);
    w.ended = true;
}

} // namespace

bool JavaPidExists2(long long pid, jov::Error& err) {
    // No file to judge against: any process that exists now is old enough.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    jov::server::Runtimes runtimes = jov::server::serverRuntimes(settings().JOV_ROOT_DIR);
    runtimes.images.push_back(settings().JOV_JavaCmd);  // the program this run launched
    jov::server::PidInspection in = jov::server::inspectPid(runtimes, pid, fileTimeValue(now));
    err = std::move(in.err);
    return in.verdict == PidVerdict::Server;
}

Outcome statusCommand() {
    PidStatus st = JovCheckStatus();
    if (st.linked) return exitWith(kExitInstallationLink, "ERROR: " + st.error + "\n");
    if (!st.error.empty()) {
        // Removed only under the start lock, and only when the verdict is
        // the same there; while another command holds the lock (or it
        // cannot be had) the file stays.
        if (st.status == 3) {
            StartLock lock;
            if (lock.tryOnce()) {
                const PidStatus again = JovCheckStatus();
                if (again.status == 3 && !again.error.empty() && !again.linked && !removePidFile())
                    return exitWith(kExitStatusPidRemove, "Unable to remove PID file " + settings().PID_PATH + ".");
            }
        }
        return exitWith(kExitStatusBadPid, st.error + "\n");
    }
    if (st.pid < 1) return exitWith(st.status, kProduct + " is not running.\n");
    return exitWith(st.status, runningMessage(st.pid));
}

Outcome blockingServerCommand() {
    Settings& s = settings();
    if (!s.JPDA_HINT.empty()) out::line(s.JPDA_HINT);
    const std::vector<std::string> args(s.args.begin() + static_cast<std::ptrdiff_t>(s.firstArg), s.args.end());
    Error err;
    // In patch mode the caller reads the output for the command's outcome:
    // debug-log mode never takes it away.
    if (s.dEBUG_LOGGING > 0 && !s.patchMode) {
        s.SUPPORT_PATH = s.LOG_DIR;
        return exitWith(JavaRun("jovsvr-cmd.log", args, err));
    }
    bool started = false;
    int code = blockingLaunchJavaCmd(args, err, started);
    if (!started) out::lineErr(err.message());  // it never started: say why; a child's own -1 passes as it is
    return exitWith(code);
}

Outcome startCommand() {
    Settings& s = settings();
    // Held from the PID-file check until the watch has ended: a second
    // start finds this one's server, a stop stops it.
    StartLock lock;
    if (auto busy = lock.take()) return *busy;
    PidStatus st;
    if (auto early = checkPidFile(st)) return *early;
    const bool restarting = s.action == Action_restart && st.pid > 0;
    const bool handover = restarting && st.status == 0;  // a running server is replaced
    if (st.pid > 0) {
        if (restarting) {
            if (auto failed = stopServer(st, jov::server::Handover::Kind::Restart)) return *failed;
        } else if (st.status == 0) {
            // The same rule as status: only this installation's server
            // runs; a file naming any other process was stale and is gone.
            return failErr(kExitAlreadyRunning, runningMessage(st.pid));
        }
    }
    // Tells a service that supervised the old server how the restart went.
    auto restarted = [&](long long pid, int64_t created) {
        if (!handover) return;
        jov::server::Handover h;
        h.kind = jov::server::Handover::Kind::Restart;
        h.pid = static_cast<uint32_t>(st.pid);
        h.created = st.created;
        h.next = pid > 0 ? jov::server::Handover::Next::Started : jov::server::Handover::Next::Failed;
        h.newPid = pid > 0 ? static_cast<uint32_t>(pid) : 0;
        h.newCreated = created;
        noteHandover(h);
    };
    // The server writes the PID file: nothing may stand at its name that
    // would lead its write elsewhere (a link that leads nowhere is neither
    // opened nor listed by every system, so the name is tried).
    {
        Error why;
        if (jov::own::probeName(s.JOV_ROOT_DIR, pidFileName(), why) == jov::own::Outcome::Link) {
            restarted(-1, 0);
            return failErr(kExitInstallationLink, "ERROR: " + why.message() + "\n");
        }
    }
    if (!s.JPDA_HINT.empty()) out::line(s.JPDA_HINT);
    out::line("Starting jovsvr");
    collectCleanup();

    std::string options =
        s.JOV_JAVA_OPTS + " --add-opens java.base/java.lang=ALL-UNNAMED --add-opens java.base/java.util=ALL-UNNAMED ";
    options += heapOptions();
    options += collectorOptions();
    // Each program argument reaches the server as it was typed.
    std::string appArgs = s.word;
    for (size_t i = s.firstArg + 1; i < s.args.size(); ++i) appArgs += " " + SafeArgument(s.args[i]);
    const std::string javaArgs = s.JPDA_OPTS + " " + options + " -cp " + SafeSpace(path::join({s.JOV_JAVA_CP, "/*"})) +
                                 " " + kServerMainClass;

    // What counts as the server from now on, for every caller whatever its
    // JAVA_DIR: the runtime launched here.
    const std::string runtime = jov::fs::fullPath(s.JOV_JavaCmd);
    if (Error e = jov::server::writeRuntimeRecord(s.JOV_ROOT_DIR, runtime.empty() ? s.JOV_JavaCmd : runtime))
        out::lineErr("WARNING: " + e.message() + "; a server of another JAVA_DIR may then be taken for none.");
    long long pid = -1;
    int64_t created = 0;
    UniqueHandle output;
    if (Error e = LaunchJavaCmdForWatch(s.JOV_JavaCmd, javaArgs, appArgs, pid, created, output)) {
        restarted(-1, 0);
        return exitWith(kExitLaunchFailed, "ERROR: " + e.message() + "\n");
    }
    restarted(pid, created);
    out::print("Waiting " + kProduct + " with PID " + std::to_string(pid) + " to become ready...");

    Watch watch;
    std::thread reader(scanForText, &watch, std::move(output));
    printDot(watch, pid);
    // The reader is ended here, not left running while the program's
    // static objects are destroyed: a server still printing cannot reach
    // them, and the exit code stays 0.
    SetEvent(watch.stopReading.get());
    reader.join();
    return exitWith(kExitOk);
}

Outcome stopCommand() {
    // A start under way ends first; then its server is stopped.
    StartLock lock;
    if (auto busy = lock.take()) return *busy;
    PidStatus st;
    if (auto early = checkPidFile(st)) return *early;
    if (st.pid > 0)
        if (auto failed = stopServer(st, jov::server::Handover::Kind::Stop)) return *failed;
    return exitWith(kExitOk);
}

void collectCleanup() {
    jov::own::Dir run;
    jov::Error why;
    if (jov::own::openDir(settings().JOV_ROOT_DIR, jov::layout::kRunFolder, run, why) == jov::own::Outcome::Opened)
        jov::collectCleanup(run);
}

void setCollectFailed() { settings().collectFAILED = true; }

namespace {
const jov::own::Dir* gSupportFolder = nullptr;
} // namespace

void setSupportFolder(const jov::own::Dir* folder) { gSupportFolder = folder; }
const jov::own::Dir* supportFolder() { return gSupportFolder; }

void JcmdRun(const std::string& fileName, const std::vector<std::string>& args) {
    std::vector<std::string> argv{settings().JOV_JcmdCmd};
    argv.insert(argv.end(), args.begin(), args.end());
    Error err;
    // A jcmd that answers with a failure leaves the bundle as incomplete as
    // one that cannot start. What it tells of the server (its properties,
    // flags and command line) goes into the bundle with its secrets masked.
    if (captureRun(std::move(argv), fileName, err, Capture::Masked) != 0) setCollectFailed();
}

int JavaRun(const std::string& fileName, const std::vector<std::string>& args, jov::Error& err, bool masked) {
    if (settings().Base_cmdArray.empty()) {
        setCollectFailed();
        out::lineErr("Falled to collect " + fileName + ". Wrong cmdArray");
        err = Error("Wrong arguments specified to JavaRun");
        return -1;
    }
    return captureRun(javaArguments(args), fileName, err, masked ? Capture::Masked : Capture::AsWritten);
}

} // namespace jovsvr
