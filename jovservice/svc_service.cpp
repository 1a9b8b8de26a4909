// The service body: reports the service states, runs <root>\bin\jovsvr.exe
// start, adopts the Java server that run\jovsvr.pid names and stays Running
// while it lives; a stop request runs jovsvr.exe stop. The runners hand
// their reports to the handler through unbuffered hand-off queues.
#include "console.h"
#include "detached.h"
#include "env.h"
#include "handle.h"
#include "jovservice.h"
#include "ownfile.h"
#include "layout.h"
#include "linereader.h"
#include "path.h"
#include "process.h"
#include "serverpid.h"
#include "text.h"

#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace jovservice {

namespace out = jov::out;

// ---------------------------------------------------------------- event log

bool EventLog::open(const std::string& source) {
    h_ = RegisterEventSourceW(nullptr, jov::widen(source).c_str());
    return h_ != nullptr;
}

void EventLog::close() {
    if (h_) DeregisterEventSource(h_);
    h_ = nullptr;
}

void EventLog::report(WORD type, DWORD id, const std::string& text) const {
    if (!h_) return;
    std::wstring w = jov::widen(text);
    const wchar_t* strings[] = {w.c_str()};
    ReportEventW(h_, type, 0, id, nullptr, 1, 0, strings, nullptr);
}

// ------------------------------------------------------------ service test

namespace {

bool processImage(HANDLE process, std::wstring& image) {
    std::wstring buf(32768, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(process, 0, buf.data(), &n)) return false;
    buf.resize(n);
    image = buf;
    return true;
}

bool createdBefore(HANDLE a, HANDLE b) {
    FILETIME ca, cb, x, y, z;
    if (!GetProcessTimes(a, &ca, &x, &y, &z) || !GetProcessTimes(b, &cb, &x, &y, &z)) return false;
    return CompareFileTime(&ca, &cb) <= 0;
}

} // namespace

// The Service Control Manager starts every service process itself: this
// process is a service when its parent is the system's services.exe (and
// that parent is older than this process, so a reused id cannot pass).
// A parent that cannot be opened is judged by its entry in the snapshot.
jov::Error isWindowsService(bool& service) {
    service = false;
    const DWORD self = GetCurrentProcessId();
    jov::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return jov::Error::lastError("CreateToolhelp32Snapshot", "");
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    DWORD parent = 0;
    bool found = false;
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe))
        if (pe.th32ProcessID == self) {
            parent = pe.th32ParentProcessID;
            found = true;
            break;
        }
    if (!found) return jov::Error("this process is not in the process list");

    wchar_t sysdir[MAX_PATH];
    UINT n = GetSystemDirectoryW(sysdir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return jov::Error::lastError("GetSystemDirectory", "");
    ParentFacts f;
    f.servicesPath = jov::narrow(std::wstring(sysdir, n) + L"\\services.exe");

    jov::Error openError;
    jov::UniqueHandle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
    if (p) {
        f.open = ParentFacts::Open::Opened;
        std::wstring image;
        if (processImage(p.get(), image)) {
            f.imageRead = true;
            f.image = jov::narrow(image);
            f.olderThanThis = createdBefore(p.get(), GetCurrentProcess());
        } else {
            openError = jov::Error::lastError("QueryFullProcessImageName", std::to_string(parent));
        }
    } else {
        const DWORD e = GetLastError();
        f.open = e == ERROR_INVALID_PARAMETER ? ParentFacts::Open::Gone : ParentFacts::Open::Failed;
        openError = jov::Error::fromWin32("OpenProcess", std::to_string(parent), e);
    }
    if (!f.imageRead) {
        pe = PROCESSENTRY32W{};
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe))
            if (pe.th32ProcessID == parent) {
                f.listed = true;
                f.listedName = jov::narrow(pe.szExeFile);
                break;
            }
    }
    switch (judgeServiceMode(f)) {
    case ServiceMode::Service: service = true; return {};
    case ServiceMode::Console: return {};
    case ServiceMode::Undecided: break;
    }
    return jov::Error("the parent process " + std::to_string(parent) + " cannot be inspected: " + openError.message());
}

// ---------------------------------------------------------------- hand-off

namespace {

// While a state is pending, progress is shown at this interval, with
// this wait hint.
constexpr DWORD kHeartbeatMs = 1000;
constexpr DWORD kPendingWaitHintMs = 10000;

struct JovSvrArg {
    jov::Error err;
    int64_t result = 0;
    int64_t exitcode = 0;
};

struct ControlRequest {
    DWORD cmd = 0, eventType = 0;
    uintptr_t eventData = 0;
    SERVICE_STATUS current{};
    uintptr_t context = 0;
};

// The handler's inbox: control requests (kept here, so the dispatcher
// never blocks) and the start and stop queues, where a send waits until the
// handler has taken the record. Once closed, sends return at once.
//
// Requests cannot flood the handler: stop and shutdown requests are taken
// before anything else; interrogations waiting at once are answered with
// one report; of the other requests at most kMaxOtherRequests wait, the
// rest are only counted.
class Inbox {
public:
    static constexpr size_t kMaxOtherRequests = 64;

    bool send(Queue q, JovSvrArg a) {
        std::unique_lock lock(m_);
        Slot& s = slot(q);
        cv_.wait(lock, [&] { return !s.rec || closed_; });
        if (closed_) return false;
        s.rec = std::move(a);
        const uint64_t mine = ++s.placed;
        cv_.notify_all();
        cv_.wait(lock, [&] { return s.taken >= mine || closed_; });
        if (s.taken >= mine) return true;
        s.rec.reset();
        return false;
    }
    void post(const ControlRequest& r) {
        std::lock_guard lock(m_);
        if (r.cmd == SERVICE_CONTROL_STOP || r.cmd == SERVICE_CONTROL_SHUTDOWN) stops_.push_back(r);
        else if (r.cmd == SERVICE_CONTROL_INTERROGATE) interrogate_ = true;
        else if (others_.size() < kMaxOtherRequests) others_.push_back(r);
        else ++dropped_;
        cv_.notify_all();
    }
    struct Item {
        enum { Control, Record } kind;
        Queue queue = Queue::Start;
        JovSvrArg rec;
        ControlRequest req;
        uint64_t dropped = 0;  // other requests left out before this one
    };
    Item take() { return *takeFor(std::chrono::milliseconds::max()); }
    // As take, but nothing once `wait` has passed with nothing to take.
    std::optional<Item> takeFor(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_);
        auto ready = [&] { return !stops_.empty() || interrogate_ || !others_.empty() || start_.rec || stop_.rec; };
        if (wait == std::chrono::milliseconds::max()) cv_.wait(lock, ready);
        else if (!cv_.wait_for(lock, wait, ready)) return std::nullopt;
        Item it{};
        it.kind = Item::Control;
        if (!stops_.empty()) {
            it.req = stops_.front();
            stops_.pop_front();
            return it;
        }
        if (interrogate_) {
            interrogate_ = false;
            it.req.cmd = SERVICE_CONTROL_INTERROGATE;
            it.req.current = status_;
            return it;
        }
        if (!others_.empty()) {
            it.req = others_.front();
            others_.pop_front();
            it.dropped = std::exchange(dropped_, 0);
            return it;
        }
        it.kind = Item::Record;
        it.queue = start_.rec ? Queue::Start : Queue::Stop;
        Slot& s = slot(it.queue);
        it.rec = std::move(*s.rec);
        s.rec.reset();
        ++s.taken;
        cv_.notify_all();
        return it;
    }
    void close() {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }
    SERVICE_STATUS status() {
        std::lock_guard lock(m_);
        return status_;
    }
    void setStatus(const SERVICE_STATUS& s) {
        std::lock_guard lock(m_);
        status_ = s;
    }
    // The server process that a runner adopted: the handler waits for it
    // to end before it reports Stopped.
    void adopt(DWORD pid, HANDLE process) {
        HANDLE dup = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &dup, SYNCHRONIZE, FALSE, 0)) return;
        std::lock_guard lock(m_);
        adopted_.emplace_back(dup);
        adoptedPid_ = pid;
    }
    // The id of the process adopted last, when any was.
    std::optional<DWORD> adoptedPid() {
        std::lock_guard lock(m_);
        return adoptedPid_;
    }
    // Every adopted process that still runs, each as a handle of its own.
    std::vector<jov::UniqueHandle> adoptedRunning() {
        std::lock_guard lock(m_);
        std::vector<jov::UniqueHandle> out;
        for (const auto& h : adopted_) {
            HANDLE dup = nullptr;
            if (WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT &&
                DuplicateHandle(GetCurrentProcess(), h.get(), GetCurrentProcess(), &dup, SYNCHRONIZE, FALSE, 0))
                out.emplace_back(dup);
        }
        return out;
    }

private:
    struct Slot {
        std::optional<JovSvrArg> rec;
        uint64_t placed = 0, taken = 0;
    };
    Slot& slot(Queue q) { return q == Queue::Start ? start_ : stop_; }
    std::mutex m_;
    std::condition_variable cv_;
    Slot start_, stop_;
    std::deque<ControlRequest> stops_, others_;
    bool interrogate_ = false;
    uint64_t dropped_ = 0;
    SERVICE_STATUS status_{};
    std::vector<jov::UniqueHandle> adopted_;
    std::optional<DWORD> adoptedPid_;
    bool closed_ = false;
};

// ----------------------------------------------------------- adoption

struct Candidate {
    DWORD pid = 0;
    int64_t created = 0;
    jov::UniqueHandle process;  // open for waiting
};

std::optional<Candidate> getExistingJOVServerProcess() {
    const EventLog& elog = settings().elog;
    const std::string& root = settings().JOV_ROOT_DIR;
    // The file itself, never what a link at its name leads to; a reader that
    // shares nothing is waited out for a moment.
    const jov::server::PidFileRead r = jov::server::readPidFile(root, jov::server::kPidShareWaitMs);
    switch (r.kind) {
    case jov::server::PidFileRead::Kind::Missing: elog.info(22, kPidMissingText); return std::nullopt;
    case jov::server::PidFileRead::Kind::Link: elog.info(22, pidLinkedText(r.err.message())); return std::nullopt;
    case jov::server::PidFileRead::Kind::Unreadable: elog.info(22, kPidUnreadableText); return std::nullopt;
    case jov::server::PidFileRead::Kind::Empty: elog.info(22, kPidEmptyText); return std::nullopt;
    case jov::server::PidFileRead::Kind::Read: break;
    }
    long long pid = 0;
    if (!jov::parseInt(r.firstLine, pid)) {
        elog.info(22, pidBadValueText(r.firstLine));
        return std::nullopt;
    }

    // The controller's identity rule: a live process of this installation's
    // runtime (the one jovsvr start launched, or the default one), created
    // before the file was written.
    jov::server::PidInspection in = jov::server::inspectPid(jov::server::serverRuntimes(root), pid, r.written);
    switch (in.verdict) {
    case jov::server::PidVerdict::Server: break;
    case jov::server::PidVerdict::CannotInspect:
        elog.info(22, pidCannotVerifyText(pid, in.err.message()));
        return std::nullopt;
    case jov::server::PidVerdict::NotServer:
        if (!in.opened || !in.running) elog.info(22, pidNoProcessText(pid));
        else if (in.image.empty()) elog.info(22, pidCannotVerifyText(pid, in.err.message()));
        else elog.info(22, pidWrongProcessText(pid, jov::path::base(in.image)));
        return std::nullopt;
    }
    Candidate c;
    c.pid = static_cast<DWORD>(pid);
    c.created = in.created;
    if (in.canWait) c.process = std::move(in.process);
    elog.info(22, pidCandidateText(pid));
    return c;
}

// The new server of a controller's restart, as its hand-over note names it:
// this installation's server, with the id and creation time of the note.
std::optional<Candidate> restartedServer(const jov::server::Handover& h) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    jov::server::PidInspection in = jov::server::inspectPid(jov::server::serverRuntimes(settings().JOV_ROOT_DIR),
                                                            h.newPid, jov::server::fileTimeValue(now));
    if (in.verdict != jov::server::PidVerdict::Server || !in.canWait || in.created != h.newCreated) return std::nullopt;
    Candidate c;
    c.pid = h.newPid;
    c.created = in.created;
    c.process = std::move(in.process);
    return c;
}

// The hand-over note once the adopted server `c` has ended: while it tells
// of a restart of that server that has not launched its new one yet, it is
// read again (the restart holds the start lock for at most as long as any
// command waits for it).
jov::server::Handover handoverAfterEnd(const Candidate& c) {
    const ULONGLONG end = GetTickCount64() + kRestartHandoverWaitMs;
    for (;;) {
        const jov::server::Handover h = jov::server::readHandover(settings().JOV_ROOT_DIR);
        if (!h.names(c.pid, c.created) || h.kind != jov::server::Handover::Kind::Restart ||
            h.next != jov::server::Handover::Next::Pending || GetTickCount64() >= end)
            return h;
        Sleep(250);
    }
}

// ------------------------------------------------------------ runners

// Waits for the adopted server; when it ends, the controller's hand-over
// note tells a stop (the service then ends without an error) or a restart,
// whose new server is adopted in its place.
void waitOnProcess(Inbox& q, Queue queue, Candidate& c) {
    const EventLog& elog = settings().elog;
    if (!c.process) {
        q.send(queue, {{}, RunJovSvr_Exited, -1});
        return;
    }
    q.adopt(c.pid, c.process.get());
    if (!q.send(queue, {{}, RunJovSvr_Started_Waiting, 0})) return;
    for (;;) {
        elog.info(44, "Adoption candidate process found - converting " + std::to_string(c.pid) + " to service process.");
        int64_t code = -1;
        DWORD exitCode = 0;
        if (WaitForSingleObject(c.process.get(), INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(c.process.get(), &exitCode))
            code = exitCode;
        elog.info(55, "Existing application process " + std::to_string(c.pid) + " exited " + std::to_string(code) + ".");
        const jov::server::Handover h = handoverAfterEnd(c);
        if (h.names(c.pid, c.created) && h.kind == jov::server::Handover::Kind::Stop) {
            q.send(queue, {{}, RunJovSvr_StoppedByController, code});
            return;
        }
        if (h.names(c.pid, c.created) && h.next == jov::server::Handover::Next::Started) {
            if (std::optional<Candidate> next = restartedServer(h)) {
                elog.info(1, restartAdoptedText(c.pid, next->pid));
                c = std::move(*next);
                q.adopt(c.pid, c.process.get());
                if (!q.send(queue, {{}, RunJovSvr_Started_Waiting, 0})) return;
                continue;
            }
        }
        q.send(queue, {{}, RunJovSvr_Exited, code});
        return;
    }
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

int64_t RunJovSvrFromService(Inbox& q, Queue queue, const std::vector<std::string>& words) {
    const EventLog& elog = settings().elog;
    if (!q.send(queue, {{}, RunJovSvr_StartPending, 0})) return 0;

    const std::string program = jov::path::join({settings().JOV_ROOT_DIR, "bin", "jovsvr.exe"});
    jov::env::Block env = jov::env::Block::current();
    env.unset("JOV_ROOT_DIR");
    const std::wstring block = env.build();
    jov::proc::StartInfo si;
    si.program = program;
    si.args = {program};
    si.args.insert(si.args.end(), words.begin(), words.end());
    si.environment = &block;
    si.flags = CREATE_NO_WINDOW;

    const std::string commandText = program + " " + joinWords(words);
    elog.info(200, "Starting " + commandText);
    if (IsDebug()) out::print(controllerRunDump(commandText, env.entries()));

    std::string stdoutText, stderrText;
    DWORD exitCode = 0;
    // Once jovsvr has ended, a process it left behind holding its output does
    // not hold the service.
    jov::Error err = jov::proc::runCaptured(si, stdoutText, stderrText, exitCode);
    int64_t code = exitCode;
    if (err) {
        out::line("Could not get exit code for failed program: " + program + ", " + joinWords(words));
        if (stderrText.empty()) stderrText = err.message();
        code = 1;
    } else if (exitCode != 0) {
        err = jov::Error(jov::proc::exitStatusText(exitCode), exitCode);
    }
    // The child's output is recorded as soon as it has ended, before any
    // hand-off, so it is kept even when the service ends first.
    if (!stdoutText.empty()) elog.info(300, stdoutText);
    if (!stderrText.empty()) elog.info(400, stderrText);

    if (err) {
        q.send(queue, {err, RunJovSvr_Fail, code});
        return code;
    }
    if (!q.send(queue, {{}, RunJovSvr_Started_Waiting, 0})) return code;
    if (auto c = getExistingJOVServerProcess()) waitOnProcess(q, queue, *c);
    else q.send(queue, {{}, RunJovSvr_Exited, 0});
    return code;
}

struct Service;
void heartbeat(Service& svc);

// After jovsvr stop has run, the service stays StopPending until every
// server process it adopted has ended, however long that takes, showing
// progress meanwhile. Then the watch of the adopted server is about to
// record its exit (and the exit code): the service waits a little for that
// record instead of ending under the watch.
void awaitAdoptedExit(Service& svc, Inbox& q) {
    using namespace std::chrono;
    for (const jov::UniqueHandle& h : q.adoptedRunning())
        while (WaitForSingleObject(h.get(), kHeartbeatMs) == WAIT_TIMEOUT) heartbeat(svc);
    const auto end = steady_clock::now() + seconds(10);
    for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
        std::optional<Inbox::Item> it = q.takeFor(duration_cast<milliseconds>(end - now));
        if (!it) return;
        if (it->kind == Inbox::Item::Record && it->queue == Queue::Start &&
            (it->rec.result == RunJovSvr_Exited || it->rec.result == RunJovSvr_StoppedByController ||
             it->rec.result == RunJovSvr_Fail))
            return;
    }
}

void startRunner(const std::shared_ptr<Inbox>& q, Queue queue, std::vector<std::string> words) {
    jov::startDetached([q, queue, words = std::move(words)] { RunJovSvrFromService(*q, queue, words); });
}

// ------------------------------------------------------------ handler

struct Service {
    std::string name;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    SERVICE_STATUS last{};

    // A pending state carries a check point that grows with every report
    // and a wait hint, so that the Service Control Manager sees progress;
    // other states carry neither.
    void report(State state, bool acceptStop, DWORD win32ExitCode = NO_ERROR, DWORD specificExitCode = 0) {
        SERVICE_STATUS st{};
        st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        st.dwCurrentState = static_cast<DWORD>(state);
        st.dwControlsAccepted = acceptStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        st.dwWin32ExitCode = win32ExitCode;
        st.dwServiceSpecificExitCode = specificExitCode;
        if (state == State::StartPending || state == State::StopPending) {
            st.dwCheckPoint = last.dwCurrentState == st.dwCurrentState ? last.dwCheckPoint + 1 : 1;
            st.dwWaitHint = kPendingWaitHintMs;
        }
        reportRaw(st);
    }
    void reportRaw(const SERVICE_STATUS& st) {
        last = st;
        inbox->setStatus(st);
        SetServiceStatus(statusHandle, const_cast<SERVICE_STATUS*>(&st));
    }
};

// Shows progress while a state is pending: the same state again with the
// next check point.
void heartbeat(Service& svc) {
    const DWORD state = svc.last.dwCurrentState;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        svc.report(static_cast<State>(state), svc.last.dwControlsAccepted != 0);
}

// The one service of this process, for the dispatcher's callbacks. It is
// never freed: runners may still use it while the process ends.
Service* g_service = nullptr;

// How the service ended: the exit codes of its last status.
struct ServiceEnd {
    DWORD win32ExitCode = NO_ERROR;
    DWORD specificExitCode = 0;
};

ServiceEnd endOf(const ServiceExit& how) {
    if (!how.failed) return {};
    return {ERROR_SERVICE_SPECIFIC_ERROR, how.code};
}

// The control loop of Execute, once the start runner has begun.
ServiceEnd runControlLoop(Service& svc) {
    using clock = std::chrono::steady_clock;
    const EventLog& elog = settings().elog;
    auto& q = svc.inbox;
    bool stopRequested = false;
    std::optional<clock::time_point> lastUnknownLogged;
    uint64_t unlogged = 0;
    for (;;) {
        std::optional<Inbox::Item> next = q->takeFor(std::chrono::milliseconds(kHeartbeatMs));
        if (!next) {
            heartbeat(svc);
            continue;
        }
        Inbox::Item& it = *next;
        if (it.kind == Inbox::Item::Record) {
            // A stop that could not stop the server: the service never ends
            // while a server it adopted still runs (the next start would
            // only refuse it); it goes on supervising it, and a later stop
            // request tries again.
            if (it.queue == Queue::Stop && it.rec.result == RunJovSvr_Fail && !q->adoptedRunning().empty()) {
                elog.error(1, "Jovsvr result: " + it.rec.err.message());
                elog.error(1, stopFailedText(true, q->adoptedPid().value_or(0)));
                stopRequested = false;
                svc.report(State::Running, true);
                continue;
            }
            Reaction r = react(it.queue, it.rec.result);
            if (r.end && it.queue == Queue::Stop &&
                (it.rec.result == RunJovSvr_Exited || it.rec.result == RunJovSvr_StoppedByController))
                awaitAdoptedExit(svc, *q);
            if (it.rec.result == RunJovSvr_StoppedByController && !stopRequested)
                elog.info(1, stoppedByControllerText(q->adoptedPid().value_or(0)));
            if (r.errorBefore) elog.error(1, "Jovsvr result: " + it.rec.err.message());
            if (r.report) svc.report(r.state, r.acceptStop);
            if (r.errorAfter) elog.error(1, "Jovsvr result: " + it.rec.err.message());
            if (!r.end) continue;
            const ServiceExit how = serviceExitFor(it.queue, it.rec.result, stopRequested);
            // A failed end is reported as one, so that the recovery actions
            // run. The server's own end (adopted, or gone before it could
            // be) and a stop that could not stop it get an event of their
            // own; a failed start has said why already.
            const std::optional<DWORD> adopted = q->adoptedPid();
            if (how.failed && how.code == kServiceExitStopFailed)
                elog.error(1, stopFailedText(!q->adoptedRunning().empty(), adopted.value_or(0)));
            else if (how.failed && how.code == kServiceExitServerEnded)
                elog.error(1, adopted ? serverEndedText(*adopted, it.rec.exitcode) : noServerAfterStartText());
            return endOf(how);
        }
        const ControlRequest& req = it.req;
        unlogged += it.dropped;
        switch (req.cmd) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            stopRequested = true;
            startRunner(q, Queue::Stop, {"stop"});
            svc.report(State::StopPending, false);
            break;
        case SERVICE_CONTROL_INTERROGATE:
            // Answered with the status as it is now, without a pause.
            svc.reportRaw(svc.last);
            break;
        default: {
            const auto now = clock::now();
            if (lastUnknownLogged && now - *lastUnknownLogged < std::chrono::milliseconds(kUnknownControlLogPeriodMs)) {
                ++unlogged;
                break;
            }
            lastUnknownLogged = now;
            const SERVICE_STATUS& s = req.current;
            elog.error(1, unexpectedRequestText({req.cmd, req.eventType, req.eventData, s.dwCurrentState,
                                                 s.dwControlsAccepted, s.dwCheckPoint, s.dwWaitHint,
                                                 0, s.dwWin32ExitCode,
                                                 s.dwServiceSpecificExitCode, req.context}) +
                              unloggedRequestsText(unlogged));
            unlogged = 0;
            break;
        }
        }
    }
}

// myservice::Execute: the checks, the start runner and the control loop.
ServiceEnd Execute(Service& svc) {
    const EventLog& elog = settings().elog;
    svc.report(State::StartPending, false);
    auto& q = svc.inbox;

    if (auto c = getExistingJOVServerProcess()) {
        elog.error(1, "JOV Server is running as an application (pid " + std::to_string(c->pid) +
                          ").  Unable to start service.");
        svc.report(State::StopPending, false);
        return endOf(serviceExitForRunningApplication());
    }
    std::vector<std::string> words = {"start"};
    if (IsDebug()) {
        words = {"jpda", "start"};
        jov::env::set("JPDA_SUSPEND", "y");
    }
    startRunner(q, Queue::Start, words);
    return runControlLoop(svc);
}


DWORD WINAPI controlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
    Service* svc = static_cast<Service*>(context);
    ControlRequest r;
    r.cmd = control;
    r.eventType = eventType;
    r.eventData = reinterpret_cast<uintptr_t>(eventData);
    r.current = svc->inbox->status();
    r.context = 0;
    svc->inbox->post(r);
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    Service& svc = *g_service;
    svc.statusHandle = RegisterServiceCtrlHandlerExW(jov::widen(svc.name).c_str(), controlHandler, &svc);
    if (!svc.statusHandle) return;
    const ServiceEnd end = Execute(svc);
    svc.inbox->close();
    svc.report(State::Stopped, false, end.win32ExitCode, end.specificExitCode);
}

} // namespace

void runService(const std::string& name) {
    EventLog& elog = settings().elog;
    if (!elog.open(name)) return;
    elog.info(1, name + ": service startup checks");
    g_service = new Service;
    g_service->name = name;
    std::wstring wname = jov::widen(name);
    SERVICE_TABLE_ENTRYW table[] = {{wname.data(), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table))
        elog.error(1, name + " service failed: " + platformError(GetLastError()).message());
    else
        elog.info(1, name + ": stopped");
    elog.close();
}

} // namespace jovservice
