// Service installation and removal with the event-log source, and the
// -install and -uninstall flows.
#include "console.h"
#include "env.h"
#include "jovservice.h"
#include "ownfile.h"
#include "scm.h"
#include "secret.h"
#include "path.h"
#include "text.h"

namespace jovservice {

namespace out = jov::out;

namespace {

// The Application log's sources live under this key in HKEY_LOCAL_MACHINE, one subkey per source,
// named after it.
const wchar_t* const kEventLogApplication = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

std::wstring sourceKey(const std::string& source) {
    return std::wstring(kEventLogApplication) + L"\\" + jov::widen(source);
}

// Registers the event-log source with the message file of EventCreate,
// which knows the identifiers 1 to 1000 for any text.
jov::Error installEventLogSource(const std::string& source) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // KEY_WOW64_64KEY selects the 64-bit registry view whatever the build's bitness. The
    // disposition value tells a newly created key from one that already existed.
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, sourceKey(source).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return platformError(static_cast<DWORD>(rc));
    // An existing key is refused rather than overwritten. installService clears a leftover one
    // with removeEventLogSource before calling this.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        RegCloseKey(key);
        return jov::Error(jov::narrow(sourceKey(source)) + " registry key already exists", ERROR_ALREADY_EXISTS);
    }
    const DWORD customSource = 1, types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The value is stored as REG_EXPAND_SZ, so %SystemRoot% is expanded when the message file is
    // loaded. The byte size passed below counts the terminating null.
    const std::wstring messageFile = L"%SystemRoot%\\System32\\EventCreate.exe";
    rc = RegSetValueExW(key, L"CustomSource", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&customSource),
                        sizeof customSource);
    // Each value is written only while rc is still ERROR_SUCCESS, so rc holds the first failure.
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(messageFile.c_str()),
                            static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        // A half-written source is not left behind.
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, sourceKey(source).c_str(), KEY_WOW64_64KEY, 0);
        return platformError(static_cast<DWORD>(rc));
    }
    return {};
}

// A source that is absent already is what removal wants: no failure.
jov::Error removeEventLogSource(const std::string& source) {
    LSTATUS rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, sourceKey(source).c_str(), KEY_WOW64_64KEY, 0);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return platformError(static_cast<DWORD>(rc));
    return {};
}

// Turns on the delayed automatic start; false with the error code when it
// cannot be set. ERROR_INVALID_LEVEL: the platform knows no delayed start.
bool setDelayedStart(const ScHandle& service, DWORD& code) {
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    if (ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) return true;
    code = GetLastError();
    return false;
}

void delayedStartWarning(const std::string& name, DWORD code) {
    out::line("Warning: delayed automatic start is not supported here (" + jov::systemErrorText(code) + "); the " +
              name + " service starts automatically without delay.");
}

// The service ends with a non-zero exit code when its server ends without
// a stop request; this makes the recovery actions run for such an end too,
// not only for a crash of the service process. Where the platform lacks
// the setting, a crash still triggers them.
void setFailureActionsOnExitCode(const ScHandle& service) {
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    (void)ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
}

// Prints the message with a closing period and returns the same error, so callers can write return
// printed(e) in one step.
jov::Error printed(jov::Error e) {
    out::print(e.message() + ".");
    return e;
}

// The characters are overwritten with SecureZeroMemory before clear(), so the old text does not
// stay behind in the buffer.
void wipe(std::wstring& w) {
    if (!w.empty()) SecureZeroMemory(w.data(), w.size() * sizeof(wchar_t));
    w.clear();
}

} // namespace

jov::Error exePath(std::string& path) {
    // GetModuleFileNameW returns the buffer's full size when the path was cut off. The loop
    // therefore doubles the buffer (260, 520, ...) until the returned length is smaller than the
    // buffer.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return jov::Error::lastError("GetModuleFileName", "");
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    path = jov::narrow(buf);
    // The path is already set when this check runs. It must name an existing item that is not a
    // folder.
    DWORD attr = GetFileAttributesW(buf.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return jov::Error::lastError("stat", path);
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return jov::Error(path + " is directory");
    return {};
}

jov::Error installService(const std::string& name, const std::string& displayName, const std::string& description,
                          const std::string& adminaccount, std::string adminpasswd) {
    // The password is taken by value and widened, and the narrow copy is wiped at once. The Wipe
    // guard clears the wide copy on every return path, early ones included.
    std::wstring password = jov::widen(adminpasswd);
    jov::console::wipe(adminpasswd);
    struct Wipe {
        std::wstring& w;
        ~Wipe() { wipe(w); }
    } wipeOnExit{password};

    std::string program;
    if (jov::Error e = exePath(program)) return printed(e);
    ScHandle scm;
    if (jov::Error e = connectScm(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE, scm)) return printed(e);
    {
        ScHandle existing;
        // An empty error means the service opened, so the name is already taken. The handle closes
        // at the end of this block.
        if (!openService(scm, name, SERVICE_QUERY_STATUS, existing)) {
            out::line("The " + name + " service already exists.");
            return jov::Error("service " + name + " already exists", ERROR_SERVICE_EXISTS);
        }
    }

    const std::wstring wname = jov::widen(name), wdisplay = jov::widen(displayName),
                       wcmd = jov::widen(serviceCommandLine(program, settings().JOV_ROOT_DIR)),
                       waccount = jov::widen(adminaccount);
    // The service is created to run in its own process, start automatically, ignore start errors
    // and run under the given account and password. The handle gets only the rights needed by the
    // setup steps and deletes below.
    ScHandle service(CreateServiceW(scm.get(), wname.c_str(), wdisplay.c_str(),
                                    SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS | DELETE, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, wcmd.c_str(), nullptr, nullptr, nullptr,
                                    waccount.c_str(), password.c_str()));
    // The password is wiped right after the call, before any step that may fail. The guard's later
    // wipe finds it empty.
    wipe(password);
    if (!service) return printed(platformError(GetLastError()));

    // Creation, description and delayed start form one step: a service
    // that cannot be set up whole is deleted again.
    std::wstring wdescription = jov::widen(description);
    SERVICE_DESCRIPTIONW desc{wdescription.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &desc)) {
        jov::Error e = platformError(GetLastError());
        DeleteService(service.get());
        return printed(e);
    }
    DWORD code = 0;
    // Only ERROR_INVALID_LEVEL is tolerated. Any other failure deletes the service that was just
    // created.
    if (!setDelayedStart(service, code)) {
        if (code != ERROR_INVALID_LEVEL) {
            DeleteService(service.get());
            return printed(platformError(code));
        }
        // This platform knows no delayed start: the service starts
        // automatically at boot.
        delayedStartWarning(name, code);
    }
    setFailureActionsOnExitCode(service);

    (void)removeEventLogSource(name);
    // A failed source undoes the service too, so a failed install leaves neither behind.
    if (jov::Error e = installEventLogSource(name)) {
        DeleteService(service.get());
        return printed(jov::Error("SetupEventLogSource() failed: " + e.message(), e.code()));
    }
    return {};
}

jov::Error removeService(const std::string& name, const std::string&) {
    ScHandle scm;
    if (jov::Error e = connectScm(SC_MANAGER_CONNECT, scm)) {
        out::print(e.message());
        return e;
    }
    ScHandle service;
    // A missing service is reported on the console and returned with ERROR_SERVICE_DOES_NOT_EXIST
    // as the code. Other open failures are printed as they are.
    if (jov::Error e = openService(scm, name, DELETE, service)) {
        if (e.code() != ERROR_SERVICE_DOES_NOT_EXIST) return printed(e);
        out::line("The " + name + " service is not installed.");
        return jov::Error(name + " service is not installed", e.code());
    }
    // The service is deleted first. The event-log source is removed only afterwards, and a source
    // that is already absent counts as success.
    if (!DeleteService(service.get())) return printed(platformError(GetLastError()));
    if (jov::Error e = removeEventLogSource(name))
        return printed(jov::Error("RemoveEventLogSource() failed: " + e.message(), e.code()));
    return {};
}

namespace {

// A failure of the state test other than "does not exist".
int stateFailed(const jov::Error& e) {
    // Prints the message on the error output and maps every such failure to kExitFailure.
    out::printErr(e.message() + ".");
    return kExitFailure;
}

} // namespace

namespace {

// The Service Control Manager expands "%NAME%" in the registered command
// line, and the service must find its controller: the root (absolute by
// now) and this program's path hold no "%", and the root holds
// bin\jovsvr.exe.
int checkInstallPaths(const std::string& root) {
    // Returns kExitOk (0) only when both paths are free of "%" and the controller file opens.
    // installFlow uses any non-zero value as its exit code.
    std::string program;
    if (jov::Error e = exePath(program)) {
        out::printErr(e.message() + ".");
        return kExitFailure;
    }
    for (const auto& [what, path] : {std::pair<const char*, const std::string&>{"root folder", root},
                                     std::pair<const char*, const std::string&>{"program path", program}})
        if (holdsPercent(path)) {
            out::printErr(std::string("The ") + what + " " + path +
                          " holds \"%\", which the Service Control Manager would expand when it starts the service: "
                          "the " + kServiceName + " service is not installed.\n");
            return kExitPercentInPath;
        }
    // This path is built only for the message. The check itself opens bin\jovsvr.exe relative to
    // the root through jov::own::open, asking only to read attributes.
    const std::string controller = jov::path::join({root, "bin", "jovsvr.exe"});
    // The controller as itself below the root (not what a link leads to).
    const jov::own::File found =
        jov::own::open(root, "bin\\jovsvr.exe", jov::own::Use::Read, FILE_READ_ATTRIBUTES, jov::kShareAll);
    if (!found) {
        out::printErr(controller + " does not exist: -jovroot must name the JOV Server folder; the " + kServiceName +
                      " service is not installed.\n");
        return kExitNotAnInstallation;
    }
    return kExitOk;
}

// This installation's service exists already: boot start needs the
// automatic start type, which is set again when it was changed.
int repairStartType(const std::string& name) {
    // An automatic service is left as it is. Any other start type is changed to automatic, and
    // delayed start is turned on again.
    ServiceConfig c = queryServiceConfig(name);
    if (!c.installed) return stateFailed(c.err);
    if (c.startType == SERVICE_AUTO_START) {
        out::line("The " + name + " service is already installed.");
        return kExitOk;
    }
    ScHandle scm, service;
    jov::Error e = connectScm(SC_MANAGER_CONNECT, scm);
    if (!e) e = openService(scm, name, SERVICE_CHANGE_CONFIG, service);
    // SERVICE_NO_CHANGE and the null pointers keep the type, error control, path, account and
    // password unchanged, so only the start type changes.
    if (!e && !ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        e = platformError(GetLastError());
    if (e) return stateFailed(e);
    out::line("The " + name + " service is already installed; its start type was " + startTypeText(c.startType) +
              " and is now automatic.");
    DWORD code = 0;
    // This runs after the start type has been changed and reported, so an unsupported delay only
    // adds a warning to a service that is already repaired.
    if (!setDelayedStart(service, code)) {
        if (code != ERROR_INVALID_LEVEL) return stateFailed(platformError(code));
        delayedStartWarning(name, code);
    }
    return kExitOk;
}

} // namespace

int installFlow(const std::string& account, const std::string& givenPassword) {
    // Paths are checked before the service state. An existing service is repaired rather than
    // reinstalled, and only a service that is clearly absent goes on to the password and creation
    // steps.
    if (int code = checkInstallPaths(settings().JOV_ROOT_DIR)) return code;
    ServiceState st = IsServiceRunning(kServiceName);
    if (st.installed) return repairStartType(kServiceName);
    if (!st.notInstalled()) return stateFailed(st.err);
    out::line(std::string("Enabling ") + kServiceName + " service to run as '" + account + "'.");

    std::string password = givenPassword;
    // The password comes from the argument, else from the jovadminpwd environment variable, else
    // from a hidden console prompt.
    if (password.empty()) password = jov::env::getOr("jovadminpwd");
    if (password.empty()) {
        out::print("Please enter '" + account + "' password: ");
        jov::Error e = jov::console::readHiddenLine(password);
        // A fixed run of 19 asterisks is echoed whatever was typed, so the line does not reveal
        // the password's length.
        out::line(std::string(19, '*'));
        if (e) {
            out::printErr("Installing service requires JOV Administrative user account password.");
            return kExitNoPassword;
        }
    }
    jov::Error e = installService(kServiceName, kDisplayName, kDescription, account, std::move(password));
    // password was moved into installService and is wiped here as well, in case any text was left
    // behind.
    jov::console::wipe(password);
    if (e) {
        out::printErr(e.message() + ".");
        return kExitFailure;
    }
    // A follow-up query reports the result. Only a failure other than "does not exist" turns into
    // an error exit.
    if (jov::Error q = queryService(kServiceName, account); q && q.code() != ERROR_SERVICE_DOES_NOT_EXIST)
        return stateFailed(q);
    return kExitOk;
}

int uninstallFlow(const std::string& account) {
    ServiceState st = IsServiceRunning(kServiceName);
    if (!st.installed) {
        // A service that is not installed counts as success for uninstall. Only a state that
        // cannot be determined fails.
        if (!st.notInstalled()) return stateFailed(st.err);
        out::line(std::string("The ") + kServiceName + " service is not installed.");
        return kExitOk;
    }
    // A non-zero process id means the service process is running. It is stopped, with Stopped as
    // the awaited state, before removal, and a failed stop aborts the uninstall.
    if (st.pid != 0) {
        out::line(std::string("Stopping ") + kServiceName + " service.");
        if (jov::Error e = controlService(kServiceName, SERVICE_CONTROL_STOP, State::Stopped)) {
            out::printErr(e.message() + ".");
            return kExitFailure;
        }
    }
    out::line(std::string("Removing ") + kServiceName + " service.");
    if (jov::Error e = removeService(kServiceName, account)) {
        out::printErr(e.message() + ".");
        return kExitFailure;
    }
    if (jov::Error q = queryService(kServiceName, account); q && q.code() != ERROR_SERVICE_DOES_NOT_EXIST)
        return stateFailed(q);
    return kExitOk;
}

} // namespace jovservice
