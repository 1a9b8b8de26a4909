// Console operations on the installed service: the state test, the status
// report, start, and a control with a wait for the wanted state. Each asks
// only for the access rights its calls need, and closes the service handle
// before the manager's (members are destroyed in reverse order).
#include "console.h"
#include "jovservice.h"
#include "scm.h"
#include "serverpid.h"
#include "text.h"

#include <shellapi.h>

#include <chrono>

namespace jovservice {

namespace out = jov::out;

// Pairs the system's message text for a Win32 error code with the code itself, so a caller can
// both show the error and test its code.
jov::Error platformError(DWORD code) { return jov::Error(jov::systemErrorText(code), code); }

// Opens the local Service Control Manager with only the rights asked for. On failure `scm` is left
// empty and the last error is returned.
jov::Error connectScm(DWORD access, ScHandle& scm) {
    scm.reset(OpenSCManagerW(nullptr, nullptr, access));
    if (!scm) return platformError(GetLastError());
    return {};
}

// The name is widened to UTF-16 for the wide API. A failure, such as a service that does not exist
// or access that is refused, leaves `service` empty and returns that error.
jov::Error openService(const ScHandle& scm, const std::string& name, DWORD access, ScHandle& service) {
    service.reset(OpenServiceW(scm.get(), jov::widen(name).c_str(), access));
    if (!service) return platformError(GetLastError());
    return {};
}

namespace {

// SERVICE_STATUS_PROCESS has a fixed size, so one call with `sizeof st` is enough. The system
// fills `needed` only when the buffer is too small, and it is not read.
jov::Error queryStatus(const ScHandle& service, SERVICE_STATUS_PROCESS& st) {
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed))
        return platformError(GetLastError());
    return {};
}

// The service right that a control needs.
DWORD rightFor(DWORD control) {
    // Stop and interrogate each have their own right. Pause, continue, parameter change and the
    // four network binding controls share SERVICE_PAUSE_CONTINUE. Any other code, such as a
    // user-defined one, asks for SERVICE_USER_DEFINED_CONTROL.
    switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOP;
    case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE: return SERVICE_PAUSE_CONTINUE;
    default: return SERVICE_USER_DEFINED_CONTROL;
    }
}

} // namespace

// The first failing step returns at once, leaving `installed` false and `pid` 0, and `err` tells
// why. A running service reports its process id; a stopped one reports 0.
ServiceState IsServiceRunning(const std::string& name) {
    ServiceState r;
    ScHandle scm, service;
    SERVICE_STATUS_PROCESS st{};
    if ((r.err = connectScm(SC_MANAGER_CONNECT, scm))) return r;
    if ((r.err = openService(scm, name, SERVICE_QUERY_STATUS, service))) return r;
    if ((r.err = queryStatus(service, st))) return r;
    r.installed = true;
    r.pid = st.dwProcessId;
    return r;
}

ServiceConfig queryServiceConfig(const std::string& name) {
    ServiceConfig c;
    ScHandle scm, service;
    if ((c.err = connectScm(SC_MANAGER_CONNECT, scm))) return c;
    if ((c.err = openService(scm, name, SERVICE_QUERY_CONFIG, service))) return c;
    std::vector<unsigned char> buf(4096);
    DWORD needed = 0;
    while (!QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                                static_cast<DWORD>(buf.size()), &needed)) {
        const DWORD e = GetLastError();
        // The buffer grows only when the manager asks for more than it has, and never past 1 MiB.
        // For example, `needed` = 6000 resizes the buffer to 6000 and retries. Any other error, a
        // `needed` size not above the current one, or one above 1048576 bytes returns that error.
        if (e != ERROR_INSUFFICIENT_BUFFER || needed <= buf.size() || needed > (1u << 20)) {
            c.err = platformError(e);
            return c;
        }
        buf.resize(needed);
    }
    // The structure's string pointers point into `buf`, so `buf` must outlive every use of `q`.
    const auto* q = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buf.data());
    c.installed = true;
    c.startType = q->dwStartType;
    // An absent or empty binary path leaves `binaryPath` and `args` empty.
    if (q->lpBinaryPathName && *q->lpBinaryPathName) {
        c.binaryPath = jov::narrow(q->lpBinaryPathName);
        // Read the way the Service Control Manager starts it.
        int argc = 0;
        // The path is split with command-line quoting rules, so a quoted program path with spaces
        // stays one argument. The returned array must be freed with LocalFree.
        if (LPWSTR* argv = CommandLineToArgvW(q->lpBinaryPathName, &argc)) {
            for (int i = 0; i < argc; ++i) c.args.push_back(jov::narrow(argv[i]));
            LocalFree(argv);
        }
    }
    return c;
}

// Returns kExitOk when no service of that name exists or when the installed one belongs to `root`.
// Any other query failure is printed and gives kExitFailure.
int refuseOtherInstallation(const std::string& name, const std::string& root) {
    ServiceConfig c = queryServiceConfig(name);
    if (!c.installed) {
        if (c.notInstalled()) return kExitOk;
        out::printErr(c.err.message() + ".");
        return kExitFailure;
    }
    const ServiceOwner o = judgeServiceOwner(c.args, root, jov::server::finalPath);
    if (o.ours) return kExitOk;
    // When the other installation's root cannot be found from its arguments, the whole binary path
    // is shown instead.
    out::printErr(otherInstallationText(o.root.empty() ? c.binaryPath : o.root, root) + "\n");
    return kExitOtherInstallation;
}

jov::Error queryService(const std::string& name, const std::string&) {
    ServiceState s = IsServiceRunning(name);
    if (s.installed) {
        if (s.pid == 0) out::print("The " + name + " service is installed but not running.");
        else out::print("The " + name + " service is installed and running (PID " + std::to_string(s.pid) + ").");
        // Boot start is on only with the automatic start type.
        ServiceConfig c = queryServiceConfig(name);
        // A failed configuration query adds nothing here. Only a start type other than automatic
        // adds the note.
        if (c.installed && c.startType != SERVICE_AUTO_START)
            out::print(" Its start type is " + startTypeText(c.startType) + ", not automatic: it does not start at boot.");
        return {};
    }
    // For an absent service this prints a line and still returns the error. Other errors print
    // nothing and go to the caller.
    if (s.notInstalled()) {
        out::print("The " + name + " service is not installed.");
        if (IsDebug()) out::print("Err: " + s.err.message() + "\n");
    }
    return s.err;
}

jov::Error startService(const std::string& name, const std::vector<std::string>& args) {
    ScHandle scm, service;
    if (jov::Error e = connectScm(SC_MANAGER_CONNECT, scm)) return e;
    if (jov::Error e = openService(scm, name, SERVICE_START, service))
        return jov::Error("could not access service: " + e.message(), e.code());
    // `argv` holds pointers into the strings in `wide`, so `wide` must live until StartServiceW
    // returns. With no arguments a null array is passed.
    std::vector<std::wstring> wide;
    for (const auto& a : args) wide.push_back(jov::widen(a));
    std::vector<const wchar_t*> argv;
    for (const auto& w : wide) argv.push_back(w.c_str());
    if (!StartServiceW(service.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data())) {
        DWORD code = GetLastError();
        return jov::Error("could not start service: " + jov::systemErrorText(code), code);
    }
    return {};
}

jov::Error controlService(const std::string& name, DWORD control, State to) {
    using clock = std::chrono::steady_clock;
    ScHandle scm, service;
    if (jov::Error e = connectScm(SC_MANAGER_CONNECT, scm)) return e;
    // The status right is added because the wait loop below queries the state.
    if (jov::Error e = openService(scm, name, rightFor(control) | SERVICE_QUERY_STATUS, service))
        return jov::Error("could not access service: " + e.message(), e.code());
    SERVICE_STATUS st{};
    // ControlService fills `st` with the latest status, so the loop starts from the state the
    // service reported then.
    if (!ControlService(service.get(), control, &st)) {
        DWORD code = GetLastError();
        return jov::Error("could stop service: " + jov::systemErrorText(code), code);
    }
    // Only the state counts: a service that reached it with a failure exit
    // code (its stop could not stop the server) has still stopped, and has
    // told that failure to the Service Control Manager and its event log.
    const auto deadline = clock::now() + std::chrono::seconds(10);
    // Polls every 300 ms until the reported state equals `to`. For example, a stop that takes 2
    // seconds is seen after about seven polls. A service that is still short of that state after
    // 10 seconds gets ERROR_TIMEOUT.
    while (st.dwCurrentState != static_cast<DWORD>(to)) {
        if (clock::now() > deadline) return jov::Error("timeout waiting for service to stop", ERROR_TIMEOUT);
        Sleep(300);
        if (!QueryServiceStatus(service.get(), &st)) {
            DWORD code = GetLastError();
            return jov::Error("could not retrieve service status: " + jov::systemErrorText(code), code);
        }
    }
    return {};
}

} // namespace jovservice
