// jovservice: installs, removes, starts, stops and queries the Windows
// service "jovservice", and is the service process itself when the Service
// Control Manager starts it.
#include "buildinfo.h"
#include "console.h"
#include "env.h"
#include "flags.h"
#include "jovservice.h"
#include "ownfile.h"
#include "text.h"

#include <windows.h>

namespace jovservice {

namespace out = jov::out;

// Never freed: the service's runner threads may still read it while the
// process ends.
Settings& settings() {
    // The reference is made on the first call; initialising a local static is thread-safe in
    // C++11.
    static Settings& s = *new Settings;
    return s;
}

// Any other value leaves debug off. The checked flag caches a false result too, so a later change
// of JOV_DEBUG is not seen.
bool IsDebug() {
    Settings& s = settings();
    if (!s.dEBUG_ENABLED_checked) {
        std::string v = jov::env::getOr("JOV_DEBUG");
        s.dEBUG_ENABLED = v == "1" || v == "true";
        s.dEBUG_ENABLED_checked = true;
    }
    return s.dEBUG_ENABLED;
}

// Only whole seconds are kept; the milliseconds and day of the week of SYSTEMTIME are dropped.
LocalTime localNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void logf(const std::string& text) {
    HANDLE h = settings().logFile;
    // Until openLog has stored a handle, messages are dropped here.
    if (h == INVALID_HANDLE_VALUE) return;
    std::string line = logLine(localNow(), text);
    DWORD n = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
}

namespace {

// The build stamps with "_" read as a blank.
std::string stamp(const char* s) { return jov::replaceAll(s, "_", " "); }

// The log is opened as itself below the root: a link or second name at its
// name is removed as itself and the log made anew; a linked folder on the
// way, or a link that can only be opened as what it leads to, is refused.
jov::Error openLog(const std::string& root) {
    // The log is opened for appending only, with read and write sharing, so other processes may
    // read or write it while this one holds it.
    jov::own::File log = jov::own::open(root, "logs\\jovservice.log", jov::own::Use::Append, FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE);
    // A link refusal, or a failure that carries no Windows code, keeps its own message. Any other
    // failure is reported as an open of the log's full path with that code.
    if (!log)
        return log.isLink() || !log.err.code() ? log.err : jov::Error::fromWin32("open", logFilePath(root), log.err.code());
    // After release() the File no longer owns the handle; logf writes through the stored copy from
    // here on.
    settings().logFile = log.handle.release();
    // This is logged only after the handle is stored, because logf writes nothing before that.
    if (log.replaced) logf(log.path + " was a link or a second name of another file: removed as itself, the log made anew");
    return {};
}

// The failure is reported both on the console's error stream and in the log. The word names the
// step, such as "restart-stop".
int consoleOperationFailed(const std::string& word, const jov::Error& e) {
    out::printErr(std::string(kServiceName) + " - action " + word + ": " + e.message());
    logf("failed to " + word + " " + kServiceName + ": " + e.message());
    return kExitFailure;
}

// The root as a full path, against the current folder when it is relative.
jov::Error absoluteRoot(const std::string& root, std::string& out) {
    const std::wstring w = jov::widen(root);
    // Called with no buffer, GetFullPathNameW returns the length needed including the terminator.
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return jov::Error::lastError("GetFullPathName", root);
    std::wstring buf(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
    // The second call returns the length written without the terminator. A result not smaller than
    // the buffer means more room is needed again, and that is taken as a failure: for example, a
    // need of 12 gives 11 here.
    if (n == 0 || n >= buf.size()) return jov::Error::lastError("GetFullPathName", root);
    buf.resize(n);
    out = jov::narrow(buf);
    return {};
}

// Parses the flags and handles -version. Then it checks that an operation and a root were given
// and opens the log. After that it either runs as the service or performs one console operation,
// chosen in the order start, stop, restart, install, uninstall, status, so any later switch given
// alongside is ignored.
int run(const std::vector<std::string>& args) {
    bool version = false, start = false, stop = false, restart = false, install = false, status = false,
         uninstall = false, service = false;
    std::string jovroot, jovadmin, jovpwd;
    jov::FlagSet flags(args.empty() ? std::string(kServiceName) : args[0]);
    flags.addSwitch("version", &version, "Print version information and exit.");
    flags.addSwitch("start", &start, "Start the serivce");
    flags.addSwitch("stop", &stop, "Stop the service.");
    flags.addSwitch("restart", &restart, "Restart the service.");
    flags.addSwitch("install", &install, "Enable the service.");
    flags.addSwitch("status", &status, "Report the state of the service.");
    flags.addSwitch("uninstall", &uninstall, "Disable the service.");
    flags.addSwitch("service", &service, "When called by service control");
    flags.addText("jovroot", &jovroot, "Full path to the root JOV Server folder to act on.");
    flags.addText("jovadmin", &jovadmin, "Name of JOV Administrative user account.");
    flags.addText("jovpwd", &jovpwd, "Password for JOV Administrative user account. Blank will prompt.");

    // The first argument is the program name and is not parsed; with no arguments at all, the
    // empty list is parsed.
    std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
    switch (flags.parse(words)) {
    case jov::FlagSet::Result::Help: out::print(flags.usage()); return kExitOk;
    case jov::FlagSet::Result::Error: out::printErr(flags.error() + flags.usage()); return kExitFlags;
    case jov::FlagSet::Result::Ok: break;
    }
    // Words left after the flags become the service's start arguments for -start and -restart.
    const std::vector<std::string>& startArgs = flags.rest();

    const std::string banner = std::string("Ambrel Vantor Server Service Wrapper -- Version ") + JOV_BUILD_VERSION +
                               " (" + stamp(JOV_BUILD_DATE) + "," + stamp(JOV_BUILD_SHORTHASH) + ")";
    if (version) {
        out::line(banner);
        out::line(JOV_LEGAL_NOTICE);
        out::line(stamp(JOV_BUILD_REVISION));
        return kExitOk;
    }
    // Only -version works without one of these switches; -service counts as an operation here.
    if (!(start || stop || restart || service || install || uninstall || status)) {
        out::line("Must provide -start, -stop or -restart flags for operation.");
        out::line("jovservice.exe -help for usage");
        return kExitNoOperation;
    }
    if (jovroot.empty()) {
        out::line("-jovroot must point to a folder path");
        return kExitWrongArgs;
    }
    // The root is stored as given. Only console operations replace it with the absolute form
    // further down.
    settings().JOV_ROOT_DIR = jovroot;

    // The log is opened before any operation, so a root whose log cannot be opened stops every
    // operation, the service run included. The error goes to the console with a log-style prefix,
    // since nothing can be logged.
    if (jov::Error e = openLog(jovroot)) {
        out::printErr(logPrefix(localNow()) + e.message() + "\n");
        return kExitFailure;
    }
    logf("Starting " + banner);
    logf(argumentLine(args));

    // The account is checked only for -install and -uninstall; other operations accept any
    // -jovadmin text, an empty one included.
    if (install || uninstall) {
        switch (checkAccount(jovadmin)) {
        case AccountCheck::Empty:
            out::line("-jovadmin must provide the JOV Server administrative user account name");
            return kExitWrongArgs;
        case AccountCheck::Invalid:
            out::printErr("-jovadmin argument '" + jovadmin + "' is invalid.\n" +
                          "Account name must be formatted as DOMAIN\\user,  COMPUTER\\user or .\\user");
            return kExitWrongArgs;
        case AccountCheck::Ok: break;
        }
    }

    bool isService = false;
    // If the process cannot tell how it was started, it ends instead of guessing.
    if (jov::Error e = isWindowsService(isService)) {
        logf("failed to determine if we are running in an interactive session: " + e.message());
        return kExitFailure;
    }
    // When the Service Control Manager started the process, the service run replaces every console
    // operation, and its return gives success.
    if (isService) {
        runService(kServiceName);
        return kExitOk;
    }

    // A console operation: the root is compared with the registered one
    // and may be registered itself, so it is made absolute; the service
    // "jovservice" of another installation is never touched.
    if (start || stop || restart || install || uninstall || status) {
        std::string absolute;
        if (jov::Error e = absoluteRoot(jovroot, absolute)) {
            out::printErr(e.message() + ".");
            return kExitNotAnInstallation;
        }
        // The absolute form is stored so that the steps that follow read it.
        settings().JOV_ROOT_DIR = absolute;
        // A non-zero code means the registered service belongs to another root, or its definition
        // could not be read; the operation stops with that code.
        if (int code = refuseOtherInstallation(kServiceName, absolute)) return code;
    }

    if (start) {
        if (jov::Error e = startService(kServiceName, startArgs)) return consoleOperationFailed("start", e);
    } else if (stop) {
        if (jov::Error e = controlService(kServiceName, SERVICE_CONTROL_STOP, State::Stopped))
            return consoleOperationFailed("stop", e);
    } else if (restart) {
        if (jov::Error e = controlService(kServiceName, SERVICE_CONTROL_STOP, State::Stopped))
            return consoleOperationFailed("restart-stop", e);
        // The start runs only after a successful stop, and each failure names its own step.
        if (jov::Error e = startService(kServiceName, startArgs)) return consoleOperationFailed("restart-start", e);
    } else if (install) {
        return installFlow(jovadmin, jovpwd);
    } else if (uninstall) {
        return uninstallFlow(jovadmin);
    } else if (status) {
        jov::Error e = queryService(kServiceName, jovadmin);
        // For -status, a service that is not installed is not a failure: queryService has already
        // printed the state, and the exit code stays 0.
        if (e && e.code() != ERROR_SERVICE_DOES_NOT_EXIST) {
            out::printErr(e.message() + ".");
            return kExitFailure;
        }
    }
    return kExitOk;
}

} // namespace
} // namespace jovservice

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    // wmain receives UTF-16 arguments. Each is converted with jov::narrow, and argv[0] is kept so
    // that run can name the program in its usage text.
    for (int i = 0; i < argc; ++i) args.push_back(jov::narrow(argv[i]));
    return jovservice::run(args);
}
