#include "process.h"

#include "env.h"
#include "text.h"

#include <algorithm>
#include <thread>

namespace jov::proc {

std::string quoteArg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line += ' ';
        line += quoteArg(argv[i]);
    }
    return line;
}

Error Pipe::create(Pipe& out, DWORD size) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, size)) return Error::lastError("CreatePipe", "");
    out.read.reset(r);
    out.write.reset(w);
    return {};
}

Error Pipe::createOverlapped(Pipe& out, DWORD size) {
    static LONG counter = 0;
    const std::wstring name = L"\\\\.\\pipe\\jov-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(InterlockedIncrement(&counter)) + L"-" + std::to_wstring(GetTickCount64());
    out.read.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, size ? size : 65536, 0, nullptr));
    if (!out.read) return Error::lastError("CreateNamedPipe", "");
    out.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.write) return Error::lastError("open pipe", "");
    return {};
}

UniqueHandle openNul(bool forWrite) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return UniqueHandle(CreateFileW(L"NUL", forWrite ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &sa, OPEN_EXISTING, 0, nullptr));
}

namespace {

// Makes the listed handles inheritable for the duration of a start and
// restores them after; the handle list still limits what the child gets to
// exactly these handles.
class InheritScope {
public:
    explicit InheritScope(const std::vector<HANDLE>& handles) {
        for (HANDLE h : handles) {
            DWORD flags = 0;
            if (!GetHandleInformation(h, &flags) || (flags & HANDLE_FLAG_INHERIT)) continue;
            if (SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) changed_.push_back(h);
        }
    }
    ~InheritScope() {
        for (HANDLE h : changed_) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    InheritScope(const InheritScope&) = delete;
    InheritScope& operator=(const InheritScope&) = delete;

private:
    std::vector<HANDLE> changed_;
};

} // namespace

namespace {

// A job that ends every process in it once its last handle closes.
Error killOnCloseJob(UniqueHandle& job) {
    job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!job) return Error::lastError("CreateJobObject", "");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return Error::lastError("SetInformationJobObject", "");
    return {};
}

} // namespace

Error start(const StartInfo& si, Child& out) {
    std::wstring cmd = widen(si.cmdLine ? *si.cmdLine : commandLine(si.args));
    std::wstring prog = widen(si.program);
    std::wstring cwd = si.cwd ? widen(*si.cwd) : std::wstring();
    // Every child is given its environment: the one asked for, else the
    // process's own (which holds what was laid over it).
    const std::wstring ownEnvironment = si.environment ? std::wstring() : env::processBlock();
    const std::wstring& environment = si.environment ? *si.environment : ownEnvironment;

    UniqueHandle job;
    if (si.inJob)
        if (Error e = killOnCloseJob(job)) return e;
    HANDLE jobHandle = job.get();  // the attribute list points at it during the start

    std::vector<HANDLE> list;
    for (HANDLE h : {si.stdIn, si.stdOut, si.stdErr})
        if (h && h != INVALID_HANDLE_VALUE && std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);

    STARTUPINFOEXW sx{};
    sx.StartupInfo.cb = sizeof sx;
    if (si.showHidden) {
        sx.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        sx.StartupInfo.wShowWindow = SW_HIDE;
    }
    const bool inherit = !list.empty();
    const DWORD attributeCount = (inherit ? 1 : 0) + (job ? 1 : 0);
    std::vector<char> attrBuf;
    LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
    bool madeInJob = false;
    if (attributeCount > 0) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, attributeCount, 0, &size);
        attrBuf.resize(size);
        attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
        if (!InitializeProcThreadAttributeList(attrs, attributeCount, 0, &size))
            return Error::lastError("InitializeProcThreadAttributeList", "");
        if (inherit) {
            sx.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
            sx.StartupInfo.hStdInput = si.stdIn;
            sx.StartupInfo.hStdOutput = si.stdOut;
            sx.StartupInfo.hStdError = si.stdErr;
            if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                           list.size() * sizeof(HANDLE), nullptr, nullptr)) {
                DWORD e = GetLastError();
                DeleteProcThreadAttributeList(attrs);
                return Error::fromWin32("UpdateProcThreadAttribute", "", e);
            }
        }
        // A system without job lists (before Windows 10) gets the child
        // suspended below instead.
        if (job)
            madeInJob = UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &jobHandle,
                                                  sizeof jobHandle, nullptr, nullptr) != FALSE;
        sx.lpAttributeList = attrs;
    }

    InheritScope inheritable(list);

    DWORD flags = si.flags | CREATE_UNICODE_ENVIRONMENT | (attrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (job) {
        flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
        if (!madeInJob) flags |= CREATE_SUSPENDED;  // so that nothing it starts is outside the job
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(prog.c_str(), cmd.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags,
                             const_cast<wchar_t*>(environment.c_str()), si.cwd ? cwd.c_str() : nullptr,
                             &sx.StartupInfo, &pi);
    DWORD err = GetLastError();
    if (attrs) DeleteProcThreadAttributeList(attrs);
    if (!ok) return Error::fromWin32("exec:", "\"" + si.program + "\"", err);
    Child c;
    c.process.reset(pi.hProcess);
    c.thread.reset(pi.hThread);
    c.pid = pi.dwProcessId;
    if (job && !madeInJob) {
        if (!AssignProcessToJobObject(job.get(), c.process.get())) {
            const DWORD code = GetLastError();
            BOOL inOther = FALSE;
            if (code == ERROR_ACCESS_DENIED && IsProcessInJob(c.process.get(), nullptr, &inOther) && inOther) {
                // A system that nests no jobs (before Windows 8), inside a
                // job of the caller's that lets nothing go: the child stays
                // in that job, which ends with whoever made it.
                job.reset();
            } else {
                Error e = Error::fromWin32("AssignProcessToJobObject", "\"" + si.program + "\"", code);
                TerminateProcess(c.process.get(), 1);
                WaitForSingleObject(c.process.get(), 5000);
                return e;
            }
        }
        if (!(si.flags & CREATE_SUSPENDED) && ResumeThread(c.thread.get()) == static_cast<DWORD>(-1)) {
            Error e = Error::lastError("ResumeThread", "\"" + si.program + "\"");
            if (job) TerminateJobObject(job.get(), 1);
            else TerminateProcess(c.process.get(), 1);
            return e;
        }
    }
    c.job = std::move(job);
    out = std::move(c);
    return {};
}

Error wait(const Child& c, DWORD& exitCode, DWORD timeoutMs) {
    DWORD r = WaitForSingleObject(c.process.get(), timeoutMs);
    if (r == WAIT_TIMEOUT) return Error("wait: timed out", WAIT_TIMEOUT);
    if (r != WAIT_OBJECT_0) return Error::lastError("wait", "");
    if (!GetExitCodeProcess(c.process.get(), &exitCode)) return Error::lastError("GetExitCodeProcess", "");
    return {};
}

std::string exitStatusText(DWORD code) { return "exit status " + std::to_string(code); }

namespace {

// Once the program has ended, its capture waits this long at a time for more
// output, and no longer than the grace in all.
constexpr DWORD kCaptureQuietMs = 50;
constexpr ULONGLONG kCaptureGraceMs = 1000;

// One output pipe of a captured run, its read end read overlapped so that the
// capture can stop while a read waits.
struct CapturePipe {
    UniqueHandle read, write, event;
    OVERLAPPED ov{};
    std::vector<char> buf = std::vector<char>(65536);
    bool open = true, pending = false;
    std::string* into = nullptr;

    Error create(std::string& sink) {
        into = &sink;
        Pipe p;
        if (Error e = Pipe::createOverlapped(p)) return e;
        read = std::move(p.read);
        write = std::move(p.write);
        event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) return Error::lastError("CreateEvent", "");
        return {};
    }
    // Issues reads until one is left pending or the pipe has ended; gives way
    // after a bounded amount so that a busy writer cannot hold the caller
    // (`ready` then says that data is waiting).
    void pump() {
        for (int i = 0; open && !pending && i < 64; ++i) {
            ov = OVERLAPPED{};
            ov.hEvent = event.get();
            DWORD n = 0;
            if (ReadFile(read.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, &ov)) {
                into->append(buf.data(), n);
                continue;
            }
            if (GetLastError() == ERROR_IO_PENDING) pending = true;
            else open = false;  // the end of the output (or a read that failed)
        }
    }
    bool ready() const { return open && !pending; }
    // Collects a completed read; false when none has completed.
    bool collect(bool wait) {
        if (!pending) return false;
        DWORD n = 0;
        if (!GetOverlappedResult(read.get(), &ov, &n, wait ? TRUE : FALSE)) {
            DWORD e = GetLastError();
            if (e == ERROR_IO_INCOMPLETE) return false;
            pending = false;
            if (e != ERROR_OPERATION_ABORTED) open = false;
            return true;
        }
        pending = false;
        into->append(buf.data(), n);
        return true;
    }
    void stop() {
        if (pending) {
            CancelIoEx(read.get(), &ov);
            collect(true);
        }
        open = false;
    }
};

// What a capture waits on: `first` (when given), then the events of the
// pipes' pending reads; `busy` when a pipe has data waiting to be read.
struct ReadWaits {
    HANDLE handles[3] = {};
    CapturePipe* owners[3] = {};
    DWORD count = 0;
    bool busy = false;
};
ReadWaits readWaits(const std::vector<CapturePipe*>& pipes, HANDLE first) {
    ReadWaits w;
    if (first) w.handles[w.count++] = first;
    for (CapturePipe* p : pipes) {
        w.busy = w.busy || p->ready();
        if (p->pending) {
            w.owners[w.count] = p;
            w.handles[w.count++] = p->event.get();
        }
    }
    return w;
}

// The captured run, with one pipe (`err` null: both streams into `out`) or two.
Error capture(StartInfo si, std::string& out, std::string* err, DWORD& exitCode) {
    CapturePipe o, e;
    if (Error x = o.create(out)) return x;
    if (err)
        if (Error x = e.create(*err)) return x;
    UniqueHandle nul = openNul(false);
    si.stdIn = nul.get();
    si.stdOut = o.write.get();
    si.stdErr = err ? e.write.get() : o.write.get();
    Child child;
    Error failed = start(si, child);
    o.write.reset();  // the child holds the only write ends now
    e.write.reset();
    if (failed) return failed;

    std::vector<CapturePipe*> pipes{&o};
    if (err) pipes.push_back(&e);
    for (CapturePipe* p : pipes) p->pump();
    // While the program runs: its end, or a read that completes.
    for (bool ended = false; !ended;) {
        const ReadWaits w = readWaits(pipes, child.process.get());
        DWORD r = WaitForMultipleObjects(w.count, w.handles, FALSE, w.busy ? 0 : INFINITE);
        if (r == WAIT_OBJECT_0) ended = true;
        else if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + w.count) w.owners[r - WAIT_OBJECT_0]->collect(false);
        else if (r != WAIT_TIMEOUT) {
            failed = Error::lastError("wait", "");
            break;
        }
        for (CapturePipe* p : pipes) p->pump();
    }
    // The program has ended. What it left in its job ends now (it would at
    // the run's end anyway), so that a pipe held only by those ends at once.
    if (child.job) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION acct{};
        if (QueryInformationJobObject(child.job.get(), JobObjectBasicAccountingInformation, &acct, sizeof acct, nullptr) &&
            acct.ActiveProcesses > 0)
            TerminateJobObject(child.job.get(), 1);
    }
    // What is still coming is taken while it comes, never past the grace;
    // a pipe that some other process holds ends the capture once it is quiet.
    const ULONGLONG deadline = GetTickCount64() + kCaptureGraceMs;
    while (!failed) {
        for (CapturePipe* p : pipes) p->pump();
        const ReadWaits w = readWaits(pipes, nullptr);
        if (!w.busy && w.count == 0) break;  // every pipe has ended
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        if (w.busy) continue;
        const DWORD timeout = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kCaptureQuietMs));
        DWORD r = WaitForMultipleObjects(w.count, w.handles, FALSE, timeout);
        if (r >= WAIT_OBJECT_0 + w.count) break;  // quiet (or the wait failed): the capture ends
        w.owners[r - WAIT_OBJECT_0]->collect(false);
    }
    for (CapturePipe* p : pipes) p->stop();
    if (failed) return failed;
    return wait(child, exitCode, 0);
}

HANDLE callerInput() {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

} // namespace

Error runCaptured(StartInfo si, std::string& output, DWORD& exitCode) {
    return capture(std::move(si), output, nullptr, exitCode);
}

Error runCaptured(StartInfo si, std::string& stdoutText, std::string& stderrText, DWORD& exitCode) {
    return capture(std::move(si), stdoutText, &stderrText, exitCode);
}

PipeSource::PipeSource(HANDLE h, HANDLE stop)
    : h_(h), stop_(stop), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeSource::~PipeSource() {
    if (event_) CloseHandle(event_);
}

bool PipeSource::read(char* buf, DWORD size, DWORD& got) {
    got = 0;
    if (!stop_) {
        if (ReadFile(h_, buf, size, &got, nullptr)) return true;
        const DWORD e = GetLastError();
        if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) error_ = e;
        return false;
    }
    if (!event_) {
        error_ = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return false;
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ResetEvent(event_);
    InterlockedExchange(&waiting_, 1);
    if (!ReadFile(h_, buf, size, nullptr, &ov)) {
        const DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING) {
            InterlockedExchange(&waiting_, 0);
            if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) error_ = e;
            return false;
        }
        HANDLE waits[2] = {event_, stop_};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIoEx(h_, &ov);
    }
    const BOOL ok = GetOverlappedResult(h_, &ov, &got, TRUE);
    const DWORD e = ok ? 0 : GetLastError();
    InterlockedExchange(&waiting_, 0);
    if (ok) {
        if (got > 0) InterlockedIncrement(&reads_);
        return true;  // also bytes that came just before the capture ended
    }
    if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF && e != ERROR_OPERATION_ABORTED) error_ = e;
    return false;
}

namespace {

// Once the child has ended, a capture waits this long at a time for bytes,
// and, while bytes keep coming from what the child left behind, no longer
// than the grace in all.
constexpr DWORD kPipedQuietMs = 50;
constexpr ULONGLONG kPipedGraceMs = 1000;

} // namespace

// Watches the readers of a piped run once its child has ended, and ends
// their capture (see runPiped).
class PipeWatch {
public:
    static void endCapture(const std::vector<PipeSource*>& sources, const std::vector<HANDLE>& done, HANDLE stop) {
        const ULONGLONG deadline = GetTickCount64() + kPipedGraceMs;
        for (;;) {
            LONG before = 0;
            for (PipeSource* p : sources) before += p->reads_;
            const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(done.size()), done.data(), TRUE, kPipedQuietMs);
            if (r < WAIT_OBJECT_0 + done.size()) return;  // every reader reached the output's end
            if (r != WAIT_TIMEOUT) break;
            LONG after = 0;
            bool allWaiting = true;
            for (size_t i = 0; i < sources.size(); ++i) {
                after += sources[i]->reads_;
                // A reader that has ended, or waits for bytes, has taken all
                // it was given; one that is busy with them is never cut off.
                if (WaitForSingleObject(done[i], 0) != WAIT_OBJECT_0 && !sources[i]->waiting_) allWaiting = false;
            }
            if (allWaiting && (after == before || GetTickCount64() >= deadline)) break;
        }
        SetEvent(stop);
    }
};

Error runPiped(StartInfo si, const PipedRun& how, const PipeReader& readOut, const PipeReader& readErr,
               DWORD& exitCode, bool& started) {
    started = false;
    Pipe outPipe, errPipe;
    if (Error e = Pipe::createOverlapped(outPipe, how.pipeBuffer)) return e;
    if (!how.merged)
        if (Error e = Pipe::createOverlapped(errPipe, how.pipeBuffer)) return e;
    UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) return Error::lastError("CreateEvent", "");
    UniqueHandle nul;
    if (how.consoleInput) {
        si.stdIn = callerInput();
    } else {
        nul = openNul(false);
        si.stdIn = nul.get();
    }
    si.stdOut = outPipe.write.get();
    si.stdErr = how.merged ? outPipe.write.get() : errPipe.write.get();
    Child child;
    Error e = start(si, child);
    if (e && e.code() == ERROR_ACCESS_DENIED && !si.inJob && (si.flags & CREATE_BREAKAWAY_FROM_JOB)) {
        // A job that forbids break-away: the child runs inside it.
        si.flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
        e = start(si, child);
    }
    outPipe.write.reset();  // the reads end when the child's copies close
    errPipe.write.reset();
    if (e) return e;
    started = true;

    PipeSource outSource(outPipe.read.get(), stop.get());
    PipeSource errSource(errPipe.read.get(), stop.get());
    std::vector<PipeSource*> sources{&outSource};
    if (!how.merged) sources.push_back(&errSource);
    std::vector<UniqueHandle> doneEvents;
    std::vector<HANDLE> done;
    for (size_t i = 0; i < sources.size(); ++i) {
        doneEvents.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!doneEvents.back()) {
            SetEvent(stop.get());
            return Error::lastError("CreateEvent", "");
        }
        done.push_back(doneEvents.back().get());
    }
    std::vector<std::thread> readers;
    for (size_t i = 0; i < sources.size(); ++i) {
        const PipeReader& reader = i == 0 ? readOut : readErr;
        readers.emplace_back([&reader, source = sources[i], event = done[i]] {
            reader(*source);
            SetEvent(event);
        });
    }
    Error waited;
    if (WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0) waited = Error::lastError("wait", "");
    if (waited) SetEvent(stop.get());
    else PipeWatch::endCapture(sources, done, stop.get());
    for (std::thread& t : readers) t.join();
    if (waited) return waited;
    return wait(child, exitCode, 0);
}

} // namespace jov::proc
