// The service wrapper under Wine's Service Control Manager, for real:
// installation and removal, status, start and stop, the service body with
// its event-log entries, and boot start from jovsvr to the stand-in server.
//
// Runs through scm_run.sh in a prefix of its own: the service's events show
// only in the WINEDEBUG=+eventlog trace of that prefix's first process, whose
// path is in JOVTEST_EVENTLOG_TRACE. Every test deletes what it installs.
#include "harness.h"
#include "wintext.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

using namespace jovtest;

namespace {

const wchar_t* const kService = L"jovservice";
const wchar_t* const kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\jovservice";
const std::string kAccount = ".\\jovadmin";

using jovtest::widen;

std::string utf8(const std::wstring& w) { return jovtest::narrow(w); }
std::vector<std::string> lines(const std::string& text, const std::string& prefix = {}) { return linesWith(text, prefix); }

// ------------------------------------------------------------ the trace

struct Event {
    char type = '?';  // 'I' information, 'E' error, 'W' warning
    unsigned id = 0;
    std::string text;
    bool cut = false;  // Wine shortens long texts in its trace
    bool is(char t, unsigned i, const std::string& want) const {
        if (type != t || id != i) return false;
        return cut ? want.rfind(text, 0) == 0 : want == text;
    }
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << e.type << " " << e.id << " \"" << e.text << (e.cut ? "\"..." : "\"");
}

// Reads the L"..." form of Wine's debug strings.
std::string unescapeWineString(const std::string& s, size_t pos, bool& cut) {
    std::wstring w;
    size_t i = pos;
    for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            w += static_cast<wchar_t>(static_cast<unsigned char>(s[i]));
            continue;
        }
        char c = s[++i];
        if (c == 'n') w += L'\n';
        else if (c == 'r') w += L'\r';
        else if (c == 't') w += L'\t';
        else if (c == '"' || c == '\\') w += static_cast<wchar_t>(c);
        else if (i + 3 < s.size()) {
            w += static_cast<wchar_t>(std::stoul(s.substr(i, 4), nullptr, 16));
            i += 3;
        }
    }
    cut = s.compare(i, 4, "\"...") == 0;
    return utf8(w);
}

// Wine traces each ReportEventW as a "fixme:advapi" line with the type and
// the id, then a line per string on the eventlog channel, from one thread.
std::vector<Event> parseTrace(const std::string& text) {
    std::vector<Event> events;
    std::map<std::string, Event> pending;
    for (const std::string& line : lines(text)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string tid = line.substr(0, colon);
        std::string rest = line.substr(colon + 1);
        if (rest.rfind("fixme:advapi:ReportEventW (", 0) == 0) {
            // (handle,0xTYPE,0xCATEGORY,0xID,...
            std::vector<std::string> fields;
            size_t p = rest.find('(') + 1;
            for (int k = 0; k < 4; ++k) {
                size_t comma = rest.find(',', p);
                fields.push_back(rest.substr(p, comma - p));
                p = comma + 1;
            }
            Event e;
            unsigned long type = std::stoul(fields[1], nullptr, 16);
            e.type = type == EVENTLOG_ERROR_TYPE ? 'E' : type == EVENTLOG_WARNING_TYPE ? 'W' : 'I';
            e.id = static_cast<unsigned>(std::stoul(fields[3], nullptr, 16));
            pending[tid] = e;
            continue;
        }
        size_t at = rest.find(":eventlog:ReportEventW L\"");
        if (at == std::string::npos || !pending.count(tid)) continue;
        Event e = pending[tid];
        pending.erase(tid);
        e.text = unescapeWineString(rest, at + 25, e.cut);
        events.push_back(e);
    }
    return events;
}

class Trace {
public:
    Trace() : path_(hostPath(traceFile())) { mark(); }
    static std::string traceFile() {
        const char* p = getenv("JOVTEST_EVENTLOG_TRACE");
        return p ? p : "";
    }
    void mark() { from_ = readFile(path_).size(); }
    std::vector<Event> events() const {
        std::string all = readFile(path_);
        return parseTrace(all.size() > from_ ? all.substr(from_) : std::string());
    }
    // Waits (at most `ms`) until the events satisfy the test.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& done, DWORD ms = 20000) const {
        for (DWORD waited = 0;; waited += 100) {
            if (done(events())) return true;
            if (waited >= ms) return false;
            Sleep(100);
        }
    }
    bool waitForStopped(DWORD ms = 20000) const {
        return waitFor([](const std::vector<Event>& ev) {
            for (const auto& e : ev)
                if (e.is('I', 1, "jovservice: stopped")) return true;
            return false;
        }, ms);
    }

private:
    std::string path_;
    size_t from_ = 0;
};

std::string dump(const std::vector<Event>& ev) {
    std::ostringstream os;
    for (const auto& e : ev) os << "  " << e << "\n";
    return os.str();
}

// The events in order, each matched against the next expected one that
// fits; true when all expected were seen in that order.
testing::AssertionResult inOrder(const std::vector<Event>& ev, const std::vector<Event>& want) {
    size_t k = 0;
    for (const auto& e : ev)
        if (k < want.size() && e.is(want[k].type, want[k].id, want[k].text)) ++k;
    if (k == want.size()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "missing from the event order: " << want[k] << "\nevents:\n" << dump(ev);
}

int count(const std::vector<Event>& ev, unsigned id) {
    int n = 0;
    for (const auto& e : ev) n += e.id == id;
    return n;
}

// ----------------------------------------------------------- the service

struct Scm {
    SC_HANDLE h = nullptr;
    explicit Scm(SC_HANDLE x) : h(x) {}
    ~Scm() {
        if (h) CloseServiceHandle(h);
    }
};

struct Status {
    bool installed = false;
    DWORD state = 0, pid = 0, accepts = 0;
};

Status status() {
    Status s;
    Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Scm svc(m.h ? OpenServiceW(m.h, kService, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS st{};
    DWORD n = 0;
    if (svc.h && QueryServiceStatusEx(svc.h, SC_STATUS_PROCESS_INFO, (BYTE*)&st, sizeof st, &n)) {
        s.installed = true;
        s.state = st.dwCurrentState;
        s.pid = st.dwProcessId;
        s.accepts = st.dwControlsAccepted;
    }
    return s;
}

SERVICE_STATUS_PROCESS fullStatus() {
    SERVICE_STATUS_PROCESS st{};
    Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Scm svc(m.h ? OpenServiceW(m.h, kService, SERVICE_QUERY_STATUS) : nullptr);
    DWORD n = 0;
    if (svc.h) QueryServiceStatusEx(svc.h, SC_STATUS_PROCESS_INFO, (BYTE*)&st, sizeof st, &n);
    return st;
}

bool waitState(DWORD state, DWORD ms = 20000) {
    for (DWORD waited = 0;; waited += 100) {
        if (status().state == state) return true;
        if (waited >= ms) return false;
        Sleep(100);
    }
}

bool sourceKeyExists() {
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// Ends every process whose program lies under the folder.
void killUnder(const std::string& folder) {
    std::wstring prefix = widen(folder) + L"\\";
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
        if (!p) continue;
        wchar_t img[MAX_PATH * 4];
        DWORD n = MAX_PATH * 4;
        if (QueryFullProcessImageNameW(p, 0, img, &n) &&
            CompareStringOrdinal(img, (int)std::min<size_t>(n, prefix.size()), prefix.c_str(), (int)prefix.size(), TRUE) == CSTR_EQUAL) {
            TerminateProcess(p, 1);
            WaitForSingleObject(p, 5000);
        }
        CloseHandle(p);
    }
    CloseHandle(snap);
}

// Removes the service (stopping it first) and its event-log source.
void removeService() {
    Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    Scm svc(m.h ? OpenServiceW(m.h, kService, SERVICE_ALL_ACCESS) : nullptr);
    if (svc.h) {
        // The service's process is held from before the stop: once it has
        // ended its id may already name another process.
        const DWORD pid = status().pid;
        HANDLE p = pid ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid) : nullptr;
        SERVICE_STATUS st{};
        ControlService(svc.h, SERVICE_CONTROL_STOP, &st);
        waitState(SERVICE_STOPPED, 15000);
        if (p) {
            if (WaitForSingleObject(p, 0) == WAIT_TIMEOUT) {
                TerminateProcess(p, 1);
                WaitForSingleObject(p, 5000);
            }
            CloseHandle(p);
        }
        DeleteService(svc.h);
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, KEY_WOW64_64KEY, 0);
}

// An installation root whose bin holds jovservice.exe and, unless the real
// controller is asked for, a recorder as jovsvr.exe that starts and stops
// the stand-in server (bin\jovsvr.ini scripts it).
class ServiceRoot {
public:
    explicit ServiceRoot(const std::string& name, bool realController = false) : fx(name) {
        fx.install("jovservice", "bin\\jovservice.exe");
        if (!realController) {
            copyFile(hostPath(JOVTEST_RECORDER_EXE), fx.jovsvr());
            controller("start.server=1\nstart.stdout=Starting...\\n\nstop.stop_server=1\n");
        }
        trace.mark();
    }
    ~ServiceRoot() {
        removeService();
        killUnder(fx.root());
    }
    void controller(const std::string& ini) const { fx.write("bin\\jovsvr.ini", ini); }
    void server(const std::string& ini) const { fx.write("lib\\jdk\\bin\\standin.ini", ini); }
    std::string exe() const { return fx.path("bin\\jovservice.exe"); }

    RunResult svc(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                  const std::string& root = {}) const {
        args.push_back("-jovroot");
        args.push_back(root.empty() ? fx.root() : root);
        RunOptions opt;
        opt.env = std::move(env);
        opt.timeoutMs = 30000;
        return run(exe(), args, opt);
    }
    void install() const {
        RunResult r = svc({"-install", "-jovadmin", kAccount}, {{"jovadminpwd", "Pw0rd"}});
        ASSERT_EQ(r.code, 0u) << r.out << r.err;
    }
    // -start, then waits until the service runs and has adopted the server.
    void startAdopted() const {
        RunResult r = svc({"-start"});
        ASSERT_EQ(r.code, 0u) << r.out << r.err;
        ASSERT_TRUE(waitState(SERVICE_RUNNING)) << dump(trace.events());
        ASSERT_TRUE(trace.waitFor([](const std::vector<Event>& ev) { return count(ev, 44) > 0; }))
            << dump(trace.events());
    }
    std::string controllerRun(int n) const { return readFile(fx.path("bin\\jovsvr-records\\" + std::to_string(n) + ".txt")); }
    DWORD serverPid() const {
        std::string t = fx.read("run\\jovsvr.pid");
        return t.empty() ? 0 : std::stoul(t);
    }

    FixtureRoot fx;
    Trace trace;
};

// Starts the stand-in server of the root as an application would be (from
// the root's runtime, or `exe` below the root), and waits for its PID file.
DWORD startServerByHand(const ServiceRoot& s, const std::string& exe = "lib\\jdk\\bin\\java.exe") {
    std::string java = s.fx.path(exe);
    std::wstring cmd = widen("\"" + java + "\" -cp x com.norvella.tessaline.jov.server.ServerMain start");
    std::wstring env = L"JOV_ROOT_DIR=" + widen(s.fx.root()) + L'\0' + L"SystemRoot=C:\\windows" + L'\0' + L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(widen(java).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    waitForPidFile(s.fx, pi.dwProcessId, 20000);
    return pi.dwProcessId;
}

void stopServerByHand(const ServiceRoot& s, DWORD pid) {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    s.fx.write("run\\standin-stop-" + std::to_string(pid), "");
    if (p) {
        WaitForSingleObject(p, 10000);
        CloseHandle(p);
    }
}

// Whether the process exists and has not ended.
bool stillRuns(DWORD pid) {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!p) return false;
    const bool running = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    CloseHandle(p);
    return running;
}

// Whether the built controller has its server start and stop.
bool controllerStarts(const ServiceRoot& s) {
    RunResult probe = s.fx.jovsvrRun({"stop"});
    return (probe.out + probe.err).find("not available in this build") == std::string::npos;
}

bool debugPhase() { return getenv("JOVTEST_SERVICE_DEBUG") != nullptr; }

class ScmEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(Trace::traceFile().empty()) << "run these tests through tests/jovservice/scm_run.sh";
        removeService();  // a leftover of an interrupted run
        // JOV_DEBUG left in the system environment by an interrupted debug
        // phase: the services of this run see it already.
        const wchar_t* envKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
        if (!debugPhase() && RegGetValueW(HKEY_LOCAL_MACHINE, envKey, L"JOV_DEBUG", RRF_RT_ANY, nullptr, nullptr,
                                          nullptr) == ERROR_SUCCESS) {
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, envKey, L"JOV_DEBUG");
            FAIL() << "JOV_DEBUG was left in the system environment by an interrupted run; removed, run again";
        }
    }
    void TearDown() override { removeService(); }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new ScmEnvironment);

} // namespace

// ------------------------------------------------------------------ tests

// -install writes the definition and the event-log source; -uninstall
// removes both. The root here has a blank and ends in a backslash.
TEST(ServiceInstall, DefinitionSourceAndRemoval) {
    ServiceRoot s("svc inst");
    const std::string root = s.fx.root() + "\\";
    const std::string warning =
        "Warning: delayed automatic start is not supported here (Invalid level.); the jovservice service starts "
        "automatically without delay.\n";
    RunResult r = s.svc({"-install", "-jovadmin", kAccount}, {{"jovadminpwd", "Pw0rd"}}, root);
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, "Enabling jovservice service to run as '" + kAccount + "'.\n" + warning +
                         "The jovservice service is installed but not running.");
    EXPECT_EQ(r.err, "");

    {
        Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        Scm svc(OpenServiceW(m.h, kService, SERVICE_QUERY_CONFIG));
        ASSERT_TRUE(svc.h);
        std::vector<BYTE> buf(8192);
        DWORD n = 0;
        ASSERT_TRUE(QueryServiceConfigW(svc.h, (QUERY_SERVICE_CONFIGW*)buf.data(), (DWORD)buf.size(), &n));
        auto* c = (QUERY_SERVICE_CONFIGW*)buf.data();
        EXPECT_EQ(utf8(c->lpBinaryPathName), "\"" + s.exe() + "\" -service -jovroot \"" + root + "\\\"");
        EXPECT_EQ(c->dwServiceType, (DWORD)SERVICE_WIN32_OWN_PROCESS);
        EXPECT_EQ(c->dwStartType, (DWORD)SERVICE_AUTO_START);
        EXPECT_EQ(c->dwErrorControl, (DWORD)SERVICE_ERROR_IGNORE);
        EXPECT_EQ(utf8(c->lpServiceStartName), kAccount);
        EXPECT_EQ(utf8(c->lpDisplayName), "Norvella JOV Server application wrapper service");
        EXPECT_EQ(utf8(c->lpLoadOrderGroup ? c->lpLoadOrderGroup : L""), "");
        EXPECT_EQ(c->lpDependencies ? c->lpDependencies[0] : 0, 0);
        ASSERT_TRUE(QueryServiceConfig2W(svc.h, SERVICE_CONFIG_DESCRIPTION, buf.data(), (DWORD)buf.size(), &n));
        EXPECT_EQ(utf8(((SERVICE_DESCRIPTIONW*)buf.data())->lpDescription), "Manage JOV Server startup and shutdown");
    }
    {
        HKEY k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ | KEY_WOW64_64KEY, &k), ERROR_SUCCESS);
        DWORD type = 0, value = 0, size = sizeof value;
        EXPECT_EQ(RegQueryValueExW(k, L"CustomSource", nullptr, &type, (BYTE*)&value, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, (DWORD)REG_DWORD);
        EXPECT_EQ(value, 1u);
        size = sizeof value;
        EXPECT_EQ(RegQueryValueExW(k, L"TypesSupported", nullptr, &type, (BYTE*)&value, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, (DWORD)REG_DWORD);
        EXPECT_EQ(value, 7u);
        wchar_t text[256] = {};
        size = sizeof text;
        EXPECT_EQ(RegQueryValueExW(k, L"EventMessageFile", nullptr, &type, (BYTE*)text, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
        EXPECT_EQ(utf8(text), "%SystemRoot%\\System32\\EventCreate.exe");
        RegCloseKey(k);
    }

    // Installed already: nothing changes.
    r = s.svc({"-install", "-jovadmin", ".\\other", "-jovpwd", "x"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "The jovservice service is already installed.\n");
    r = s.svc({"-status"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "The jovservice service is installed but not running.");

    // Stopped: removed without a stop.
    r = s.svc({"-uninstall", "-jovadmin", kAccount});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, "Removing jovservice service.\nThe jovservice service is not installed.");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(status().installed);
    EXPECT_FALSE(sourceKeyExists());
    r = s.svc({"-uninstall", "-jovadmin", kAccount});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "The jovservice service is not installed.\n");

    // The password never reached the log.
    EXPECT_EQ(s.fx.read("logs\\jovservice.log").find("Pw0rd"), std::string::npos);
}

// When the event-log source cannot be made, no service remains.
TEST(ServiceInstall, FailedEventLogSourceLeavesNoService) {
    ServiceRoot s("svcsource");
    // A source key with a subkey cannot be removed, so it cannot be made anew.
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kSourceKey) + L"\\held").c_str(), 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    RunResult r = s.svc({"-install", "-jovadmin", kAccount, "-jovpwd", "Pw0rd"});
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kSourceKey) + L"\\held").c_str(), KEY_WOW64_64KEY, 0);
    const std::string err = "SetupEventLogSource() failed: SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                            "jovservice registry key already exists.";
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.out.substr(r.out.find('\n', r.out.find('\n') + 1) + 1), err) << r.out;
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(status().installed);
}

TEST(ServiceManage, StatusAndRefusedControls) {
    ServiceRoot s("svcmanage");
    RunResult r = s.svc({"-status"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "The jovservice service is not installed.");
    // The debug switch is on for "1" and "true" only.
    for (const char* on : {"1", "true"}) {
        r = s.svc({"-status"}, {{"JOV_DEBUG", on}});
        EXPECT_EQ(r.out, "The jovservice service is not installed.Err: Service does not exist.\n") << on;
    }
    for (const char* off : {"True", "2", " 1"}) {
        r = s.svc({"-status"}, {{"JOV_DEBUG", off}});
        EXPECT_EQ(r.out, "The jovservice service is not installed.") << off;
    }
    r = s.svc({"-start"});
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.err, "jovservice - action start: could not access service: Service does not exist.");

    s.install();
    r = s.svc({"-stop"});
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "jovservice - action stop: could stop service: Service not active.");
    r = s.svc({"-restart"});
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.err, "jovservice - action restart-stop: could stop service: Service not active.");
    EXPECT_EQ(status().state, (DWORD)SERVICE_STOPPED) << "-restart of a stopped service does not start it";
    std::string log = s.fx.read("logs\\jovservice.log");
    EXPECT_NE(log.find(" failed to stop jovservice: could stop service: Service not active.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" failed to restart-stop jovservice: could stop service: Service not active.\n"), std::string::npos);
}

// A normal life: start, adoption, status, interrogation, an unknown
// control, stop; and the event order of all of it.
TEST(ServiceBody, StartAdoptStop) {
    ServiceRoot s("svclife");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD server = s.serverPid();
    Status st = status();
    EXPECT_EQ(st.accepts, (DWORD)(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    RunResult r = s.svc({"-status"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "The jovservice service is installed and running (PID " + std::to_string(st.pid) + ").");

    {
        Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        Scm svc(OpenServiceW(m.h, kService, SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL));
        SERVICE_STATUS ss{};
        EXPECT_TRUE(ControlService(svc.h, SERVICE_CONTROL_INTERROGATE, &ss));
        EXPECT_EQ(ss.dwCurrentState, (DWORD)SERVICE_RUNNING);
        EXPECT_TRUE(ControlService(svc.h, 200, &ss));
    }
    EXPECT_TRUE(s.trace.waitFor([](const std::vector<Event>& ev) {
        for (const auto& e : ev)
            if (e.type == 'E' && e.id == 1) return true;
        return false;
    }));
    EXPECT_EQ(status().state, (DWORD)SERVICE_RUNNING) << "interrogation and unknown controls change nothing";

    r = s.svc({"-stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(status().state, (DWORD)SERVICE_STOPPED);
    ASSERT_TRUE(s.trace.waitForStopped());

    const std::string jovsvr = s.fx.path("bin\\jovsvr.exe");
    const std::string pid = std::to_string(server);
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 1, "jovservice: service startup checks"},
        {'I', 22, "No jovsvr.pid file - starting new service"},
        {'I', 200, "Starting " + jovsvr + " start"},
        {'I', 300, "Starting...\n"},
        {'I', 22, "jovsvr.pid file - has pid " + pid + " (adoption candidate)"},
        {'I', 44, "Adoption candidate process found - converting " + pid + " to service process."},
        {'E', 1, "unexpected control request #{200 0 0 {4 5 0 0 0 0 0} 0}"},
        {'I', 200, "Starting " + jovsvr + " stop"},
        {'I', 55, "Existing application process " + pid + " exited 0."},
        {'I', 1, "jovservice: stopped"},
    }));
    EXPECT_EQ(count(s.trace.events(), 400), 0) << "nothing on standard error, no event";

    // The controller ran with the words, without JOV_ROOT_DIR, with the
    // null device as its input.
    std::string start = s.controllerRun(1), stop = s.controllerRun(2);
    EXPECT_EQ(lines(start, "arg="), std::vector<std::string>{"start"});
    EXPECT_EQ(lines(stop, "arg="), std::vector<std::string>{"stop"});
    EXPECT_EQ(lines(start, "stdin="), std::vector<std::string>{"char"});
    for (const auto& e : lines(start, "env=")) EXPECT_NE(e.rfind("JOV_ROOT_DIR=", 0), 0u) << e;
    EXPECT_TRUE(lines(start, "env=JPDA_SUSPEND=").empty());
}

// A server that an application started already: the service refuses to
// start and leaves it alone, and tells the Service Control Manager that its
// start failed (a service-specific exit code of its own, no clean Stopped).
TEST(ServiceBody, RefusesAServerRunningAsApplication) {
    ServiceRoot s("svcapp");
    s.install();
    DWORD server = startServerByHand(s);
    ASSERT_NE(server, 0u);
    RunResult r = s.svc({"-start"});
    EXPECT_EQ(r.code, 0u) << "the start is accepted; the service then ends by itself";
    ASSERT_TRUE(s.trace.waitForStopped());
    ASSERT_TRUE(waitState(SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS st = fullStatus();
    EXPECT_EQ(st.dwWin32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR) << "a refused start is no clean end";
    EXPECT_EQ(st.dwServiceSpecificExitCode, 4u);
    auto ev = s.trace.events();
    EXPECT_TRUE(inOrder(ev, {
        {'I', 22, "jovsvr.pid file - has pid " + std::to_string(server) + " (adoption candidate)"},
        {'E', 1, "JOV Server is running as an application (pid " + std::to_string(server) + ").  Unable to start service."},
        {'I', 1, "jovservice: stopped"},
    }));
    EXPECT_EQ(count(ev, 200), 0) << dump(ev);
    EXPECT_EQ(s.controllerRun(1), "") << "jovsvr was not run";
    EXPECT_TRUE(stillRuns(server)) << "the server is left running";
    stopServerByHand(s, server);
}

// jovsvr start fails: its output and the failure are recorded, the service
// stops with a service-specific exit code (its start failed).
TEST(ServiceBody, FailedControllerStart) {
    ServiceRoot s("svcfail");
    s.controller("start.exit=7\nstart.stdout=out text\\n\nstart.stderr=ERROR: no start\\n\n");
    s.install();
    ASSERT_EQ(s.svc({"-start"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped());
    ASSERT_TRUE(waitState(SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS st = fullStatus();
    EXPECT_EQ(st.dwWin32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR) << "a failed start is no clean end";
    EXPECT_EQ(st.dwServiceSpecificExitCode, 3u);
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 200, "Starting " + s.fx.path("bin\\jovsvr.exe") + " start"},
        {'I', 300, "out text\n"},
        {'I', 400, "ERROR: no start\n"},
        {'E', 1, "Jovsvr result: exit status 7"},
        {'I', 1, "jovservice: stopped"},
    }));
    int errors = 0;
    for (const auto& e : s.trace.events()) errors += e.type == 'E';
    EXPECT_EQ(errors, 1) << "the failure's own event, and no other" << dump(s.trace.events());
}

// The adopted server ends by itself: so does the service.
TEST(ServiceBody, AdoptedServerExitsByItself) {
    ServiceRoot s("svcexit");
    s.server("start.exit_after_ms=1500\nstart.exit=3\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const std::string pid = std::to_string(s.serverPid());
    ASSERT_TRUE(s.trace.waitForStopped());
    EXPECT_TRUE(waitState(SERVICE_STOPPED));
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 44, "Adoption candidate process found - converting " + pid + " to service process."},
        {'I', 55, "Existing application process " + pid + " exited 3."},
        {'I', 1, "jovservice: stopped"},
    }));
    EXPECT_EQ(count(s.trace.events(), 200), 1) << "no jovsvr stop";
}

// A controller that leaves a server holding its output pipes must not keep
// the service in StartPending: the service waits on the process.
TEST(ServiceBody, ServerHoldingTheControllersPipes) {
    ServiceRoot s("svcpipes");
    s.controller("start.server=1\nstart.server_inherits=1\nstart.stdout=held\\n\nstop.stop_server=1\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    // What the controller wrote, and maybe what the server wrote into the
    // same pipe while the controller ran.
    bool held = false;
    for (const auto& e : s.trace.events()) held = held || (e.id == 300 && e.text.rfind("held\n", 0) == 0);
    EXPECT_TRUE(held) << dump(s.trace.events());
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    EXPECT_TRUE(s.trace.waitForStopped());
}

// What the PID file says before and after jovsvr start, when no server is
// adopted: each reading is one event 22, and the service stops by itself.
TEST(ServiceBody, PidFileReadings) {
    ServiceRoot s("svcpid");
    s.controller("start.exit=0\n");
    s.install();

    // A process that has ended but whose id is still held: not running.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION ended{};
    std::wstring cmd = widen("\"" + s.fx.jovsvr() + "\" gone");
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &ended));
    WaitForSingleObject(ended.hProcess, 10000);

    const std::string self = std::to_string(GetCurrentProcessId());
    // Named by its image name only: its command line may hold secrets.
    wchar_t module[MAX_PATH * 4];
    const std::string selfModule(utf8(std::wstring(module, GetModuleFileNameW(nullptr, module, MAX_PATH * 4))));
    const std::string selfLine = selfModule.substr(selfModule.find_last_of('\\') + 1);
    const struct {
        std::string name, content, event;
        bool missing;
    } cases[] = {
        {"missing", "", "No jovsvr.pid file - starting new service", true},
        {"zero bytes", "", "jovsvr.pid file is empty - starting new service", false},
        {"blank lines", "\r\n\n\n", "jovsvr.pid file has bad value  - starting new service ", false},
        {"not a number", "\n12x\r\n34\n", "jovsvr.pid file has bad value 12x - starting new service ", false},
        {"blank inside", " 12\n", "jovsvr.pid file has bad value  12 - starting new service ", false},
        {"too long a line", std::string(70000, '1') + "\n", "jovsvr.pid file has bad value  - starting new service ", false},
        {"no such process", "99999\n", "jovsvr.pid file has pid 99999 but cannot match to running process.", false},
        {"negative", "-5", "jovsvr.pid file has pid -5 but cannot match to running process.", false},
        {"ended process", std::to_string(ended.dwProcessId),
         "jovsvr.pid file has pid " + std::to_string(ended.dwProcessId) + " but cannot match to running process.", false},
        {"another program", "+" + self + "\n", "jovsvr.pid file has pid " + self + "\nWrong process:  " + selfLine + " ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.fx.remove("run\\jovsvr.pid");
        if (!c.missing) s.fx.write("run\\jovsvr.pid", c.content);
        s.trace.mark();
        ASSERT_EQ(s.svc({"-start"}).code, 0u);
        ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
        ASSERT_TRUE(waitState(SERVICE_STOPPED));
        auto ev = s.trace.events();
        // Before the run and after it, with the Running state between.
        EXPECT_TRUE(inOrder(ev, {{'I', 22, c.event}, {'I', 200, "Starting " + s.fx.jovsvr() + " start"},
                                 {'I', 22, c.event}, {'I', 1, "jovservice: stopped"}}));
        EXPECT_EQ(count(ev, 44), 0);
        EXPECT_TRUE(s.fx.exists("run\\jovsvr.pid") != c.missing) << "the PID file is never changed";
        if (!c.missing) {
            EXPECT_EQ(s.fx.read("run\\jovsvr.pid"), c.content);
        }
    }
    CloseHandle(ended.hThread);
    CloseHandle(ended.hProcess);
}

// Asks the service to stop without waiting for it.
bool requestStop() {
    Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Scm svc(m.h ? OpenServiceW(m.h, kService, SERVICE_STOP) : nullptr);
    SERVICE_STATUS ss{};
    return svc.h && ControlService(svc.h, SERVICE_CONTROL_STOP, &ss);
}

// Waits for the error event of a stop that could not stop the server, and
// checks that the service went back to Running, accepting a stop again.
testing::AssertionResult goesOnSupervising(const ServiceRoot& s, DWORD server) {
    const std::string text = "jovsvr stop could not stop JOV Server: its process " + std::to_string(server) +
                             " still runs; the service goes on supervising it.";
    if (!s.trace.waitFor([&](const std::vector<Event>& ev) {
            for (const auto& e : ev)
                if (e.is('E', 1, text)) return true;
            return false;
        }))
        return testing::AssertionFailure() << "no event \"" << text << "\"\n" << dump(s.trace.events());
    if (!waitState(SERVICE_RUNNING)) return testing::AssertionFailure() << "not Running again";
    if (!(status().accepts & SERVICE_ACCEPT_STOP)) return testing::AssertionFailure() << "accepts no stop";
    if (!stillRuns(server)) return testing::AssertionFailure() << "the server ended";
    return testing::AssertionSuccess();
}

// A second stop request once a stop has failed: on Windows the service
// takes it (it accepts stops again) and ends with its server, cleanly.
// Wine's service manager takes no control once a first stop request has
// been sent: it answers "cannot accept control message" and ends the
// service's process itself; the server is then ended by hand.
void stopAgain(const ServiceRoot& s, DWORD server) {
    RunResult r = s.svc({"-stop"});
    if (r.code != 0 && r.err.find("cannot accept control") != std::string::npos) {
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, server);
        EXPECT_NE(p, nullptr);
        if (p) {
            TerminateProcess(p, 1);
            WaitForSingleObject(p, 10000);
            CloseHandle(p);
        }
        return;
    }
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    EXPECT_TRUE(waitState(SERVICE_STOPPED));
    EXPECT_EQ(fullStatus().dwWin32ExitCode, (DWORD)NO_ERROR);
    EXPECT_FALSE(stillRuns(server));
}

// jovsvr stop fails while the adopted server runs: the failure is recorded
// and the service goes on supervising the server (Running, a stop accepted
// again), never ending while the server it could not stop runs; the next
// stop that works ends both (see stopAgain).
TEST(ServiceBody, FailedControllerStop) {
    ServiceRoot s("svcstopfail");
    s.controller("start.server=1\nstop.exit=4\nstop.stderr=cannot stop\\n\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD server = s.serverPid();
    ASSERT_TRUE(requestStop());
    EXPECT_TRUE(goesOnSupervising(s, server));
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 200, "Starting " + s.fx.jovsvr() + " stop"},
        {'I', 400, "cannot stop\n"},
        {'E', 1, "Jovsvr result: exit status 4"},
    })) << dump(s.trace.events());
    for (const auto& e : s.trace.events()) EXPECT_FALSE(e.is('I', 1, "jovservice: stopped")) << "the service ended";

    s.controller("start.server=1\nstop.stop_server=1\n");
    stopAgain(s, server);
}

// The stop cannot take the installation's start lock (a folder that holds a
// file stands at its name): jovsvr stop fails, the server still runs, and
// the service says so with an error event and goes on supervising it; once
// the lock can be had, a stop stops both (see stopAgain).
TEST(ServiceBody, StopThatCannotTakeTheLock) {
    ServiceRoot s("svclockstop", true);
    s.server("start.stdout=\nstart.marker_delay_ms=50\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD server = s.serverPid();
    s.fx.remove("run\\jovsvr.lock");
    makeDirs(s.fx.path("run\\jovsvr.lock"));
    s.fx.write("run\\jovsvr.lock\\inside.txt", "in the way");
    ASSERT_TRUE(requestStop());
    EXPECT_TRUE(goesOnSupervising(s, server));
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 200, "Starting " + s.fx.jovsvr() + " stop"},
        {'E', 1, "Jovsvr result: exit status 31"},
    })) << dump(s.trace.events());
    s.fx.remove("run\\jovsvr.lock");
    stopAgain(s, server);
}

// A server that ends right after its start marker, before the service can
// adopt it, ends the service as a later crash does: an error event and a
// service-specific exit code, so that the recovery actions run.
TEST(ServiceBody, CrashRightAfterTheStartMarker) {
    ServiceRoot s("svccrash", true);
    s.server("start.stdout=\nstart.marker_delay_ms=0\nstart.exit_after_ms=0\nstart.exit=3\n");
    s.install();
    ASSERT_EQ(s.svc({"-start"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    ASSERT_TRUE(waitState(SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS st = fullStatus();
    EXPECT_EQ(st.dwWin32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 1u);
    // Ended before the service looked (no process to adopt) or just after
    // it adopted the server: the same end either way.
    bool told = false;
    for (const auto& e : s.trace.events())
        told = told || (e.type == 'E' && e.id == 1 &&
                        (e.text.rfind("jovsvr start succeeded but no JOV Server process was left to adopt", 0) == 0 ||
                         e.text.find(" ended without a stop request (exit code 3)") != std::string::npos));
    EXPECT_TRUE(told) << dump(s.trace.events());
}

// -stop gives up after 10 seconds; the service goes on stopping. The
// controller's stop is held until -stop has returned, so the service stays
// StopPending for as long as -stop waits, however slow the machine: the
// wait is -stop's own limit and no more.
TEST(ServiceManage, StopTimesOut) {
    ServiceRoot s("svcslow");
    const std::string release = s.fx.path("run\\release-stop");
    s.controller("start.server=1\nstop.stop_server=1\nstop.wait_for=" + release + "\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD t0 = GetTickCount();
    RunResult r = s.svc({"-stop"});
    const DWORD took = GetTickCount() - t0;
    s.fx.write("run\\release-stop", "");
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.err, "jovservice - action stop: timeout waiting for service to stop");
    EXPECT_GE(took, 9500u);
    EXPECT_LT(took, 20000u);
    EXPECT_TRUE(waitState(SERVICE_STOPPED, 20000));
    EXPECT_TRUE(s.trace.waitForStopped());
}

// -uninstall of a running service stops it first.
TEST(ServiceInstall, UninstallStopsARunningService) {
    ServiceRoot s("svcuninst");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    RunResult r = s.svc({"-uninstall", "-jovadmin", kAccount});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out, "Stopping jovservice service.\nRemoving jovservice service.\nThe jovservice service is not installed.");
    EXPECT_FALSE(status().installed);
    EXPECT_FALSE(sourceKeyExists());
    EXPECT_TRUE(s.trace.waitForStopped());
    EXPECT_FALSE(s.fx.exists("run\\jovsvr.pid")) << "the server was stopped through jovsvr stop";
}

// With JOV_DEBUG=1 in the service's environment (the second phase of
// scm_run.sh puts it into the system environment): "jpda start", with
// JPDA_SUSPEND=y for the controller.
TEST(ServiceDebug, JpdaStart) {
    if (!debugPhase()) GTEST_SKIP() << "runs in the debug phase of scm_run.sh";
    ServiceRoot s("svcdebug");
    s.controller("jpda.server=1\nstop.stop_server=1\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    EXPECT_TRUE(s.trace.waitForStopped());
    EXPECT_TRUE(inOrder(s.trace.events(), {{'I', 200, "Starting " + s.fx.jovsvr() + " jpda start"}}));
    std::string start = s.controllerRun(1);
    EXPECT_EQ(lines(start, "arg="), (std::vector<std::string>{"jpda", "start"}));
    EXPECT_EQ(lines(start, "env=JPDA_SUSPEND="), std::vector<std::string>{"y"});
}

// Boot start from end to end with the real controller: jovsvr bootstart
// enable installs the service, the service runs jovsvr start, which starts
// the stand-in server; the service adopts it; -stop runs jovsvr stop;
// bootstart disable removes it all. The password shows nowhere.
TEST(BootStart, EndToEnd) {
    ServiceRoot s("svcboot", true);
    if (!controllerStarts(s)) GTEST_SKIP() << "jovsvr start and stop are not in this build";
    const std::string pw = "B00t-Pa55";
    s.fx.write("lib\\.admin-user", kAccount + "\r\nS-1-5-21-0-0-0-1000");
    RunResult r = s.fx.jovsvrRun({"bootstart", "enable", "-jovpwd", pw});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Using provided password.\nEnabling jovservice service to run as '" + kAccount + "'.\n", 0), 0u)
        << r.out;
    EXPECT_TRUE(r.out.find("The jovservice service is installed but not running.\n") != std::string::npos) << r.out;
    {
        Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        Scm svc(OpenServiceW(m.h, kService, SERVICE_QUERY_CONFIG));
        std::vector<BYTE> buf(8192);
        DWORD n = 0;
        ASSERT_TRUE(QueryServiceConfigW(svc.h, (QUERY_SERVICE_CONFIGW*)buf.data(), (DWORD)buf.size(), &n));
        auto* c = (QUERY_SERVICE_CONFIGW*)buf.data();
        EXPECT_EQ(utf8(c->lpBinaryPathName), s.exe() + " -service -jovroot " + s.fx.root());
        EXPECT_EQ(c->dwStartType, (DWORD)SERVICE_AUTO_START);
        EXPECT_EQ(utf8(c->lpServiceStartName), kAccount);
    }
    EXPECT_TRUE(sourceKeyExists());

    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD server = s.serverPid();
    r = s.fx.jovsvrRun({"bootstart", "status"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "The jovservice service is installed and running (PID " + std::to_string(status().pid) + ").\n");
    // The server is the stand-in that jovsvr started from the service.
    EXPECT_FALSE(s.fx.read("lib\\jdk\\bin\\last-start.txt").empty());

    r = s.svc({"-stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    ASSERT_TRUE(s.trace.waitForStopped());
    const std::string jovsvr = s.fx.jovsvr();
    const std::string pid = std::to_string(server);
    auto ev = s.trace.events();
    EXPECT_TRUE(inOrder(ev, {
        {'I', 1, "jovservice: service startup checks"},
        {'I', 22, "No jovsvr.pid file - starting new service"},
        {'I', 200, "Starting " + jovsvr + " start"},
        {'I', 22, "jovsvr.pid file - has pid " + pid + " (adoption candidate)"},
        {'I', 44, "Adoption candidate process found - converting " + pid + " to service process."},
        {'I', 200, "Starting " + jovsvr + " stop"},
        {'I', 55, "Existing application process " + pid + " exited 0."},
        {'I', 1, "jovservice: stopped"},
    }));

    r = s.fx.jovsvrRun({"bootstart", "disable"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, "Removing jovservice service.\nThe jovservice service is not installed.\n");
    EXPECT_FALSE(status().installed);
    EXPECT_FALSE(sourceKeyExists());

    for (const auto& e : ev) EXPECT_EQ(e.text.find(pw), std::string::npos) << e;
    EXPECT_EQ(s.fx.read("logs\\jovservice.log").find(pw), std::string::npos);
    EXPECT_EQ(readFile(hostPath(Trace::traceFile())).find(pw), std::string::npos);
}

// The refusals with the real controller: a server that jovsvr started as
// an application; a jovsvr start that fails (no Java runtime); an adopted
// server that ends by itself.
TEST(BootStart, RefusalsWithTheController) {
    ServiceRoot s("svcbootno", true);
    if (!controllerStarts(s)) GTEST_SKIP() << "jovsvr start and stop are not in this build";
    s.install();
    const std::string jovsvr = s.fx.jovsvr();

    RunResult r = s.fx.jovsvrRun({"start"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    const std::string app = std::to_string(s.serverPid());
    ASSERT_EQ(s.svc({"-start"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'E', 1, "JOV Server is running as an application (pid " + app + ").  Unable to start service."},
        {'I', 1, "jovservice: stopped"},
    }));
    EXPECT_EQ(count(s.trace.events(), 200), 0);
    r = s.fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    ASSERT_FALSE(s.fx.exists("run\\jovsvr.pid"));

    s.fx.remove("lib\\jdk\\bin\\java.exe");
    s.trace.mark();
    ASSERT_TRUE(waitState(SERVICE_STOPPED));
    ASSERT_EQ(s.svc({"-start"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    auto ev = s.trace.events();
    EXPECT_TRUE(inOrder(ev, {
        {'I', 200, "Starting " + jovsvr + " start"},
        {'I', 300, "ERROR: Java command (" + s.fx.path("lib\\jdk\\bin\\java.exe") + ") not found\n"},
        {'E', 1, "Jovsvr result: exit status 15"},
        {'I', 1, "jovservice: stopped"},
    })) << "a missing Java runtime ends jovsvr start with 15";
    s.fx.install("java", "lib\\jdk\\bin\\java.exe");

    s.server("start.exit_after_ms=2500\n");
    s.trace.mark();
    ASSERT_TRUE(waitState(SERVICE_STOPPED));
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const std::string pid = std::to_string(s.serverPid());
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    EXPECT_TRUE(waitState(SERVICE_STOPPED));
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 200, "Starting " + jovsvr + " start"},
        {'I', 44, "Adoption candidate process found - converting " + pid + " to service process."},
        {'I', 55, "Existing application process " + pid + " exited 0."},
        {'I', 1, "jovservice: stopped"},
    }));
    EXPECT_EQ(count(s.trace.events(), 200), 1) << "no jovsvr stop";
}

// The first switch that is on decides: -start -stop only starts, -install
// -status only installs (its one status line is the installation's own).
TEST(ServiceManage, SwitchPrecedence) {
    ServiceRoot s("svcorder");
    RunResult r = s.svc({"-install", "-status", "-jovadmin", kAccount}, {{"jovadminpwd", "Pw0rd"}});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.out.rfind("Enabling jovservice service to run as '" + kAccount + "'.\n", 0), 0u) << r.out;
    size_t statusLines = 0;
    for (size_t at = 0; (at = r.out.find("The jovservice service", at)) != std::string::npos; ++at) ++statusLines;
    EXPECT_EQ(statusLines, 1u) << r.out;
    EXPECT_TRUE(status().installed);

    r = s.svc({"-start", "-stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    ASSERT_TRUE(waitState(SERVICE_RUNNING)) << dump(s.trace.events());
    ASSERT_TRUE(s.trace.waitFor([](const std::vector<Event>& ev) { return count(ev, 44) > 0; }));
    EXPECT_EQ(status().state, (DWORD)SERVICE_RUNNING) << "-start -stop stopped the service";
    EXPECT_EQ(s.controllerRun(2), "") << "jovsvr stop ran";
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    EXPECT_TRUE(s.trace.waitForStopped());
}

// -restart of a running service: jovsvr stop, then a new start and a new
// adoption; the old server is gone.
TEST(ServiceManage, RestartOfARunningService) {
    ServiceRoot s("svcrestart");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD first = s.serverPid();
    s.trace.mark();
    RunResult r = s.svc({"-restart"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    ASSERT_TRUE(waitState(SERVICE_RUNNING)) << dump(s.trace.events());
    ASSERT_TRUE(s.trace.waitFor([](const std::vector<Event>& ev) { return count(ev, 44) > 0; })) << dump(s.trace.events());
    const DWORD second = s.serverPid();
    EXPECT_NE(second, first);
    HANDLE old = OpenProcess(SYNCHRONIZE, FALSE, first);
    if (old) {
        EXPECT_EQ(WaitForSingleObject(old, 10000), (DWORD)WAIT_OBJECT_0) << "the first server still runs";
        CloseHandle(old);
    }
    const std::string jovsvr = s.fx.path("bin\\jovsvr.exe");
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 200, "Starting " + jovsvr + " stop"},
        {'I', 55, "Existing application process " + std::to_string(first) + " exited 0."},
        {'I', 1, "jovservice: stopped"},
        {'I', 200, "Starting " + jovsvr + " start"},
        {'I', 44, "Adoption candidate process found - converting " + std::to_string(second) + " to service process."},
    })) << dump(s.trace.events());
    EXPECT_EQ(lines(s.controllerRun(3), "arg="), std::vector<std::string>{"start"});
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    EXPECT_TRUE(s.trace.waitForStopped());
}

// No jovsvr.exe in the root (gone since the installation, which needs it):
// the start error is the service's standard error text (event 400) and its
// result; the service stops.
TEST(ServiceBody, ControllerMissing) {
    ServiceRoot s("svcnoctl");
    s.install();
    s.fx.remove("bin\\jovsvr.exe");
    ASSERT_EQ(s.svc({"-start"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    ASSERT_TRUE(waitState(SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS st = fullStatus();
    EXPECT_EQ(st.dwWin32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR) << "a controller that cannot run is a failed start";
    EXPECT_EQ(st.dwServiceSpecificExitCode, 3u);
    const auto ev = s.trace.events();
    const std::string jovsvr = s.fx.path("bin\\jovsvr.exe");
    std::string startError;
    for (const auto& e : ev)
        if (e.id == 400) startError = e.text;
    EXPECT_EQ(startError.rfind("exec: \"" + jovsvr + "\": ", 0), 0u) << dump(ev);
    EXPECT_TRUE(inOrder(ev, {
        {'I', 200, "Starting " + jovsvr + " start"},
        {'I', 400, startError},
        {'E', 1, "Jovsvr result: " + startError},
        {'I', 1, "jovservice: stopped"},
    })) << dump(ev);
    EXPECT_EQ(count(ev, 300), 0);
}

// ------------------------------------------------ one installation's own

namespace {

// A process that lives until ended, started with the arguments (a recorder
// that keeps alive); its id, or 0.
struct Lingering {
    PROCESS_INFORMATION pi{};
    explicit Lingering(const std::string& commandLine) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring cmd = widen(commandLine);
        if (!CreateProcessW(widen(hostPath(JOVTEST_RECORDER_EXE)).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                            DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
            pi = PROCESS_INFORMATION{};
    }
    ~Lingering() {
        if (!pi.hProcess) return;
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
};

std::string baseName(const std::string& p) { return p.substr(p.find_last_of('\\') + 1); }

std::string registeredCommandLine() {
    Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Scm svc(m.h ? OpenServiceW(m.h, kService, SERVICE_QUERY_CONFIG) : nullptr);
    std::vector<BYTE> buf(8192);
    DWORD n = 0;
    if (!svc.h || !QueryServiceConfigW(svc.h, (QUERY_SERVICE_CONFIGW*)buf.data(), (DWORD)buf.size(), &n)) return {};
    return utf8(((QUERY_SERVICE_CONFIGW*)buf.data())->lpBinaryPathName);
}

DWORD startType() {
    Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Scm svc(m.h ? OpenServiceW(m.h, kService, SERVICE_QUERY_CONFIG) : nullptr);
    std::vector<BYTE> buf(8192);
    DWORD n = 0;
    if (!svc.h || !QueryServiceConfigW(svc.h, (QUERY_SERVICE_CONFIGW*)buf.data(), (DWORD)buf.size(), &n)) return 0xFFFF;
    return ((QUERY_SERVICE_CONFIGW*)buf.data())->dwStartType;
}

} // namespace

// The PID file names another installation's running server, then a
// process whose command line only mentions the server's main class (and
// holds a secret and a line break): neither is this installation's server,
// so the service neither refuses to start nor adopts it, and each event 22
// names the process by its image name only.
TEST(ServiceIdentity, OnlyThisInstallationsServerCounts) {
    ServiceRoot other("svcidu");
    const DWORD foreign = startServerByHand(other);
    ASSERT_NE(foreign, 0u);
    Lingering notes("recorder keep-alive notes-about-com.norvella.tessaline.jov.server.ServerMain.txt "
                    "--db-password=Hunter2 \"line\nbreak\"");
    ASSERT_NE(notes.pi.dwProcessId, 0u);

    ServiceRoot s("svcidt");
    s.controller("start.exit=0\n");
    s.install();
    // A copy of the runtime in the run folder, which the server's account
    // writes: a java.exe below the root, but not the runtime start launches.
    s.fx.install("java", "run\\java.exe");
    const DWORD copy = startServerByHand(s, "run\\java.exe");
    ASSERT_NE(copy, 0u);
    const std::string jovsvr = s.fx.jovsvr();
    const struct {
        const char* what;
        DWORD pid;
        std::string image;
    } cases[] = {
        {"another installation's server", foreign, "java.exe"},
        {"a process that mentions the class", notes.pi.dwProcessId, baseName(hostPath(JOVTEST_RECORDER_EXE))},
        {"a copy of the runtime in the run folder", copy, "java.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.fx.write("run\\jovsvr.pid", std::to_string(c.pid) + "\n");
        s.trace.mark();
        ASSERT_TRUE(waitState(SERVICE_STOPPED));
        ASSERT_EQ(s.svc({"-start"}).code, 0u);
        ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
        const auto ev = s.trace.events();
        const std::string wrong = "jovsvr.pid file has pid " + std::to_string(c.pid) + "\nWrong process:  " + c.image + " ";
        EXPECT_TRUE(inOrder(ev, {{'I', 22, wrong}, {'I', 200, "Starting " + jovsvr + " start"}, {'I', 22, wrong},
                                 {'I', 1, "jovservice: stopped"}}));
        EXPECT_EQ(count(ev, 44), 0) << dump(ev);
        for (const auto& e : ev) {
            EXPECT_EQ(e.text.find("running as an application"), std::string::npos) << e;
            EXPECT_EQ(e.text.find("Hunter2"), std::string::npos) << e;
        }
    }
    EXPECT_EQ(readFile(hostPath(Trace::traceFile())).find("Hunter2"), std::string::npos);
    EXPECT_TRUE(stillRuns(foreign)) << "the other installation's server is left running";
    EXPECT_TRUE(stillRuns(copy)) << "the copy is left as it is";
    stopServerByHand(other, foreign);
}

// The PID file names another installation's running server (as after a
// reboot that gave the old id to another Java process): the service's real
// jovsvr start judges the file by the same rule, removes it as stale and
// starts this installation's server, which the service adopts; the other
// server is left alone.
TEST(ServiceIdentity, StartsItsOwnServerBesideAnother) {
    ServiceRoot other("svcbesideu");
    const DWORD foreign = startServerByHand(other);
    ASSERT_NE(foreign, 0u);
    ServiceRoot s("svcbesidet", true);
    s.server("start.stdout=\nstart.marker_delay_ms=50\n");
    s.install();
    s.fx.write("run\\jovsvr.pid", std::to_string(foreign) + "\n");
    s.trace.mark();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD mine = s.serverPid();
    EXPECT_NE(mine, foreign);
    EXPECT_EQ(processImage(mine), s.fx.path("lib\\jdk\\bin\\java.exe"));
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 22, "jovsvr.pid file has pid " + std::to_string(foreign) + "\nWrong process:  java.exe "},
        {'I', 200, "Starting " + s.fx.jovsvr() + " start"},
        {'I', 22, "jovsvr.pid file - has pid " + std::to_string(mine) + " (adoption candidate)"},
        {'I', 44, "Adoption candidate process found - converting " + std::to_string(mine) + " to service process."},
    })) << dump(s.trace.events());
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped());
    EXPECT_FALSE(stillRuns(mine));
    EXPECT_TRUE(stillRuns(foreign)) << "the other installation's server is left running";
    stopServerByHand(other, foreign);
}

// The Service Control Manager expands "%NAME%" in a program path: a root
// (and with it this program's path) holding "%" is refused.
TEST(ServiceInstall, RootWithPercentIsRefused) {
    ServiceRoot s("svc%OS%");
    RunResult r = s.svc({"-install", "-jovadmin", kAccount}, {{"jovadminpwd", "Pw0rd"}});
    EXPECT_EQ(r.code, 40u) << r.out << r.err;
    EXPECT_EQ(r.err, "The root folder " + s.fx.root() +
                         " holds \"%\", which the Service Control Manager would expand when it starts the service: the "
                         "jovservice service is not installed.\n");
    EXPECT_FALSE(status().installed);
    EXPECT_FALSE(sourceKeyExists());
}

// A relative root is made absolute before it is registered; a root without
// bin\jovsvr.exe is refused.
TEST(ServiceInstall, RelativeRootAndMissingController) {
    ServiceRoot s("svcrel");
    const std::string root = s.fx.root();
    const std::string parent = root.substr(0, root.find_last_of('\\'));
    RunOptions opt;
    opt.cwd = parent;
    opt.env = {{"jovadminpwd", "Pw0rd"}};
    opt.timeoutMs = 30000;
    RunResult r = run(s.exe(), {"-install", "-jovadmin", kAccount, "-jovroot", baseName(root)}, opt);
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(registeredCommandLine(), s.exe() + " -service -jovroot " + root);
    r = s.svc({"-uninstall", "-jovadmin", kAccount});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;

    s.fx.remove("bin\\jovsvr.exe");
    r = s.svc({"-install", "-jovadmin", kAccount}, {{"jovadminpwd", "Pw0rd"}});
    EXPECT_EQ(r.code, 41u) << r.out << r.err;
    EXPECT_EQ(r.err, s.fx.jovsvr() + " does not exist: -jovroot must name the JOV Server folder; the jovservice service "
                                     "is not installed.\n");
    EXPECT_FALSE(status().installed);
}

// Every installation's service is called "jovservice": from a second
// installation, bootstart status, enable and disable (and the service
// wrapper's own operations) refuse to act on the first one's service,
// naming its root; it stays installed, running and unchanged.
TEST(ServiceIdentity, SecondInstallationLeavesTheFirstsService) {
    ServiceRoot t("svcfirst");
    t.install();
    ASSERT_NO_FATAL_FAILURE(t.startAdopted());
    const std::string definition = registeredCommandLine();
    const DWORD servicePid = status().pid;

    ServiceRoot u("svcsecond", true);
    u.fx.write("lib\\.admin-user", kAccount + "\r\nS-1-5-21-0-0-0-1000");
    const std::string refusal = "The jovservice service belongs to the installation in " + t.fx.root() +
                                ", not to this one in " + u.fx.root() + "; it is left as it is.\n";
    const struct {
        std::vector<std::string> args;
    } runs[] = {{{"bootstart", "status"}}, {{"bootstart", "enable", "-jovpwd", "x"}}, {{"bootstart", "disable"}}};
    for (const auto& c : runs) {
        SCOPED_TRACE(c.args[1]);
        RunResult r = u.fx.jovsvrRun(c.args);
        EXPECT_EQ(r.code, 39u) << r.out << r.err;  // jovservice's 42, as bootstart's own code
        EXPECT_NE((r.out + r.err).find(refusal), std::string::npos) << r.out << r.err;
    }
    for (const char* op : {"-status", "-stop", "-restart", "-start"}) {
        SCOPED_TRACE(op);
        RunResult r = run(u.fx.path("bin\\jovservice.exe"), {op, "-jovroot", u.fx.root()});
        EXPECT_EQ(r.code, 42u) << r.out << r.err;
        EXPECT_EQ(r.err, refusal);
    }
    EXPECT_EQ(registeredCommandLine(), definition);
    Status st = status();
    EXPECT_EQ(st.state, (DWORD)SERVICE_RUNNING);
    EXPECT_EQ(st.pid, servicePid);
    EXPECT_TRUE(sourceKeyExists());
    EXPECT_EQ(t.svc({"-stop"}).code, 0u);
    EXPECT_TRUE(t.trace.waitForStopped());
}

// A disabled service is not boot start: status says so, and -install sets
// the automatic start type again.
TEST(ServiceInstall, DisabledServiceIsRepaired) {
    ServiceRoot s("svcdisabled");
    s.install();
    for (DWORD type : {(DWORD)SERVICE_DISABLED, (DWORD)SERVICE_DEMAND_START}) {
        SCOPED_TRACE(type);
        {
            Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
            Scm svc(OpenServiceW(m.h, kService, SERVICE_CHANGE_CONFIG));
            ASSERT_TRUE(ChangeServiceConfigW(svc.h, SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr));
        }
        const std::string words = type == SERVICE_DISABLED ? "disabled" : "manual";
        RunResult r = s.svc({"-status"});
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.out, "The jovservice service is installed but not running. Its start type is " + words +
                             ", not automatic: it does not start at boot.");
        r = s.svc({"-install", "-jovadmin", kAccount, "-jovpwd", "x"});
        EXPECT_EQ(r.code, 0u) << r.err;
        EXPECT_EQ(r.out.rfind("The jovservice service is already installed; its start type was " + words +
                                  " and is now automatic.\n", 0), 0u) << r.out;
        EXPECT_EQ(startType(), (DWORD)SERVICE_AUTO_START);
        r = s.svc({"-status"});
        EXPECT_EQ(r.out, "The jovservice service is installed but not running.");
    }
}

// A server that takes long to exit after jovsvr stop: the service stays
// StopPending, with growing check points, until it has ended. The server
// exits only when the test lets it: once the service has shown 11 more
// check points (one a second while it waits on the server) after the server
// took its stop (its PID file is gone), or as soon as the service has
// reported Stopped early. A service that does not wait on the server, or
// gives up on it within a few seconds, shows no such check points, and once
// the 10 seconds that it then waits for the record of the server's exit have
// passed, reports Stopped with the server still running: the fault shows
// however slow the machine, and the test waits about 11 s.
TEST(ServiceBody, StopWaitsForASlowServer) {
    ServiceRoot s("svcslowsrv");
    const std::string release = s.fx.path("run\\release-server");
    s.server("start.stop_wait_for=" + release + "\nstop.wait_ms=0\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    HANDLE server = OpenProcess(SYNCHRONIZE, FALSE, s.serverPid());
    ASSERT_TRUE(server);
    {
        Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        Scm svc(OpenServiceW(m.h, kService, SERVICE_STOP));
        SERVICE_STATUS ss{};
        ASSERT_TRUE(ControlService(svc.h, SERVICE_CONTROL_STOP, &ss));
    }
    DWORD maxCheckPoint = 0, waitHint = 0;
    bool stoppedEarly = false, released = false;
    std::optional<DWORD> stopTaken;  // the check point when the server took its stop
    while (WaitForSingleObject(server, 200) == WAIT_TIMEOUT) {
        SERVICE_STATUS_PROCESS st = fullStatus();
        // The server may end between the wait and the query, and the service
        // report Stopped meanwhile: Stopped counts as early only while the
        // server still runs after it was read.
        if (st.dwCurrentState == SERVICE_STOPPED && WaitForSingleObject(server, 0) == WAIT_TIMEOUT)
            stoppedEarly = true;
        if (st.dwCurrentState == SERVICE_STOP_PENDING) {
            maxCheckPoint = std::max(maxCheckPoint, st.dwCheckPoint);
            waitHint = std::max(waitHint, st.dwWaitHint);
        }
        if (!stopTaken && !s.fx.exists("run\\jovsvr.pid")) stopTaken = maxCheckPoint;
        if (!released && ((stopTaken && maxCheckPoint >= *stopTaken + 11) || stoppedEarly)) {
            s.fx.write("run\\release-server", "");
            released = true;
        }
    }
    CloseHandle(server);
    EXPECT_FALSE(stoppedEarly) << "Stopped was reported while the server still ran";
    EXPECT_GT(maxCheckPoint, 5u);
    EXPECT_GT(waitHint, 0u);
    EXPECT_TRUE(waitState(SERVICE_STOPPED, 20000));
    EXPECT_TRUE(s.trace.waitForStopped());
    EXPECT_EQ(fullStatus().dwWin32ExitCode, (DWORD)NO_ERROR) << "a stop request ends the service with 0";
}

// A killed server ends the service with a service-specific exit code, so
// that recovery runs; a stop request ends it with 0.
TEST(ServiceBody, KilledServerEndsWithAnExitCode) {
    ServiceRoot s("svckilled");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD pid = s.serverPid();
    HANDLE server = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_TRUE(server);
    TerminateProcess(server, 9);
    WaitForSingleObject(server, 10000);
    CloseHandle(server);
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    ASSERT_TRUE(waitState(SERVICE_STOPPED));
    SERVICE_STATUS_PROCESS st = fullStatus();
    EXPECT_EQ(st.dwWin32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 1u);
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 55, "Existing application process " + std::to_string(pid) + " exited 9."},
        {'E', 1, "JOV Server process " + std::to_string(pid) +
                     " ended without a stop request (exit code 9); the service stops with service-specific exit code 1."},
        {'I', 1, "jovservice: stopped"},
    }));

    s.trace.mark();
    s.fx.remove("run\\jovsvr.pid");
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped());
    st = fullStatus();
    EXPECT_EQ(st.dwWin32ExitCode, (DWORD)NO_ERROR);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 0u);
}

// A flood of interrogations and unknown controls: a later stop is still
// handled at once, and the unknown controls give one event.
TEST(ServiceBody, ControlFloodThenStop) {
    ServiceRoot s("svcflood");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    {
        Scm m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        Scm svc(OpenServiceW(m.h, kService, SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL));
        ASSERT_TRUE(svc.h);
        SERVICE_STATUS ss{};
        for (int i = 0; i < 50; ++i) ControlService(svc.h, 200, &ss);
        for (int i = 0; i < 1000; ++i) ControlService(svc.h, SERVICE_CONTROL_INTERROGATE, &ss);
    }
    RunResult r = s.svc({"-stop"});
    EXPECT_EQ(r.code, 0u) << r.err;
    ASSERT_TRUE(s.trace.waitForStopped());
    int unexpected = 0;
    for (const auto& e : s.trace.events())
        unexpected += e.type == 'E' && e.text.rfind("unexpected control request", 0) == 0;
    EXPECT_EQ(unexpected, 1) << dump(s.trace.events());
}

// Removal when the event-log source is gone already: the service is
// removed and that is success.
TEST(ServiceInstall, RemovalWithoutTheEventSource) {
    ServiceRoot s("svcnosource");
    s.install();
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    RunResult r = s.svc({"-uninstall", "-jovadmin", kAccount});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out, "Removing jovservice service.\nThe jovservice service is not installed.");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(status().installed);
}

// ------------------------------------------- an administrator beside it

namespace {

// The service's end as the Service Control Manager reports it: a clean
// Stopped (no error, so no recovery action) or a failure.
testing::AssertionResult stoppedCleanly() {
    if (!waitState(SERVICE_STOPPED)) return testing::AssertionFailure() << "not stopped";
    const SERVICE_STATUS_PROCESS st = fullStatus();
    if (st.dwWin32ExitCode != NO_ERROR)
        return testing::AssertionFailure() << "ended " << st.dwWin32ExitCode << "/" << st.dwServiceSpecificExitCode;
    return testing::AssertionSuccess();
}

} // namespace

// jovsvr stop while the service supervises the server: the service ends as
// the server did, Stopped without an error, so that no recovery action
// undoes the stop.
TEST(ServiceBeside, AStopByTheController) {
    ServiceRoot s("svcadmstop", true);
    if (!controllerStarts(s)) GTEST_SKIP() << "jovsvr start and stop are not in this build";
    s.server("start.stdout=\nstart.marker_delay_ms=50\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD server = s.serverPid();
    RunResult r = s.fx.jovsvrRun({"stop"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    EXPECT_TRUE(stoppedCleanly());
    EXPECT_FALSE(stillRuns(server));
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 55, "Existing application process " + std::to_string(server) + " exited 0."},
        {'I', 1, "JOV Server process " + std::to_string(server) + " was stopped by jovsvr stop; the service stops with it."},
        {'I', 1, "jovservice: stopped"},
    })) << dump(s.trace.events());
    // Its next start is an ordinary one.
    s.trace.mark();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    EXPECT_TRUE(s.trace.waitForStopped());
    EXPECT_TRUE(stoppedCleanly());
}

// jovsvr restart while the service supervises the server: the service
// supervises the new server and stays Running; a stop of the service then
// stops that one.
TEST(ServiceBeside, ARestartByTheController) {
    ServiceRoot s("svcadmrestart", true);
    if (!controllerStarts(s)) GTEST_SKIP() << "jovsvr start and stop are not in this build";
    s.server("start.stdout=\nstart.marker_delay_ms=50\n");
    s.install();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    const DWORD first = s.serverPid();
    s.trace.mark();
    RunResult r = s.fx.jovsvrRun({"restart"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    ASSERT_TRUE(waitForPidFile(s.fx, s.serverPid()));
    const DWORD second = s.serverPid();
    ASSERT_NE(second, first);
    const std::string replaced = "JOV Server process " + std::to_string(first) + " was replaced by jovsvr restart; converting " +
                                 std::to_string(second) + " to service process.";
    ASSERT_TRUE(s.trace.waitFor([&](const std::vector<Event>& ev) {
        for (const auto& e : ev)
            if (e.is('I', 1, replaced)) return true;
        return false;
    })) << dump(s.trace.events());
    EXPECT_EQ(status().state, (DWORD)SERVICE_RUNNING);
    EXPECT_TRUE(inOrder(s.trace.events(), {
        {'I', 55, "Existing application process " + std::to_string(first) + " exited 0."},
        {'I', 1, replaced},
        {'I', 44, "Adoption candidate process found - converting " + std::to_string(second) + " to service process."},
    })) << dump(s.trace.events());
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped()) << dump(s.trace.events());
    EXPECT_TRUE(stoppedCleanly());
    EXPECT_FALSE(stillRuns(second)) << "the service's stop left the new server running";
}

// Readers of the PID file while the service runs: one that holds it without
// sharing for a moment is waited out by the service's stop; one that keeps
// it from being removed (sharing all but deletion) stops neither the stop
// nor the next start.
TEST(ServiceBeside, ReadersOfThePidFile) {
    ServiceRoot s("svcreaders", true);
    if (!controllerStarts(s)) GTEST_SKIP() << "jovsvr start and stop are not in this build";
    s.server("start.stdout=\nstart.marker_delay_ms=50\n");
    s.install();
    const std::string pidFile = s.fx.path("run\\jovsvr.pid");

    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    DWORD server = s.serverPid();
    HANDLE holder = CreateFileA(pidFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    s.trace.mark();
    std::thread stop([&] { s.svc({"-stop"}); });
    // Let go once jovsvr stop runs (its event comes just before it starts),
    // well within the moment that it waits a reader out.
    EXPECT_TRUE(s.trace.waitFor([](const std::vector<Event>& ev) { return count(ev, 200) > 0; }));
    Sleep(1000);
    CloseHandle(holder);
    stop.join();
    ASSERT_TRUE(s.trace.waitForStopped(30000)) << dump(s.trace.events());
    EXPECT_TRUE(stoppedCleanly());
    EXPECT_FALSE(stillRuns(server)) << "the service's stop left its server running";

    s.trace.mark();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    server = s.serverPid();
    HANDLE viewer = CreateFileA(pidFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    ASSERT_TRUE(s.trace.waitForStopped(30000)) << dump(s.trace.events());
    EXPECT_TRUE(stoppedCleanly());
    EXPECT_FALSE(stillRuns(server));
    EXPECT_TRUE(s.fx.exists("run\\jovsvr.pid")) << "the stale file stays while the viewer holds it";
    s.trace.mark();
    ASSERT_NO_FATAL_FAILURE(s.startAdopted());
    EXPECT_NE(s.serverPid(), server);
    CloseHandle(viewer);
    EXPECT_EQ(s.svc({"-stop"}).code, 0u);
    EXPECT_TRUE(s.trace.waitForStopped());
    EXPECT_TRUE(stoppedCleanly());
}
