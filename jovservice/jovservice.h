// The service wrapper: process-wide settings, the log file, the event-log
// writer and the entry points of its units.
#pragma once
#include "error.h"
#include "rules.h"

#include <windows.h>

#include <string>
#include <vector>

namespace jovservice {

inline constexpr const char* kServiceName = "jovservice";
inline constexpr const char* kDisplayName = "Norvella JOV Server application wrapper service";
inline constexpr const char* kDescription = "Manage JOV Server startup and shutdown";

// The service's event-log writer (source "jovservice" on this computer).
class EventLog {
public:
    bool open(const std::string& source);
    void close();
    void info(DWORD id, const std::string& text) const { report(EVENTLOG_INFORMATION_TYPE, id, text); }
    void error(DWORD id, const std::string& text) const { report(EVENTLOG_ERROR_TYPE, id, text); }

private:
    void report(WORD type, DWORD id, const std::string& text) const;
    HANDLE h_ = nullptr;
};

// Process-wide settings, made once by start-up.
struct Settings {
    std::string JOV_ROOT_DIR;  // the -jovroot text as given; made absolute for console operations
    bool dEBUG_ENABLED = false;
    bool dEBUG_ENABLED_checked = false;
    HANDLE logFile = INVALID_HANDLE_VALUE;
    EventLog elog;
};
Settings& settings();

// The debug switch: on only when JOV_DEBUG is "1" or "true"; read once.
bool IsDebug();
// Appends one line to jovservice.log (nothing when the log is not open).
void logf(const std::string& text);
LocalTime localNow();

// --- svc_manage ---
// The service's state. `installed` false with `err` holding 1060 means the
// Service Control Manager answered that the service does not exist; any
// other error is a failure to connect, open or query.
struct ServiceState {
    bool installed = false;
    DWORD pid = 0;
    jov::Error err;
    bool notInstalled() const { return !installed && err.code() == ERROR_SERVICE_DOES_NOT_EXIST; }
};
ServiceState IsServiceRunning(const std::string& name);
// The service's definition: its program and arguments (as registered and
// split into arguments) and its start type. `installed` and `err` as in
// ServiceState.
struct ServiceConfig {
    bool installed = false;
    std::string binaryPath;
    std::vector<std::string> args;
    DWORD startType = 0;
    jov::Error err;
    bool notInstalled() const { return !installed && err.code() == ERROR_SERVICE_DOES_NOT_EXIST; }
};
ServiceConfig queryServiceConfig(const std::string& name);
// The refusal of every console operation on a service that belongs to
// another installation: prints it and gives its exit code; 0 when the
// service is this installation's or not installed; the failure's code when
// the definition cannot be read.
int refuseOtherInstallation(const std::string& name, const std::string& root);
// Prints the state; returns the query's error (1060 when not installed).
jov::Error queryService(const std::string& name, const std::string& adminaccount);
jov::Error startService(const std::string& name, const std::vector<std::string>& args);
jov::Error controlService(const std::string& name, DWORD control, State to);
// The platform's text for a Windows error code, as an error value.
jov::Error platformError(DWORD code);

// --- svc_install ---
jov::Error exePath(std::string& path);
jov::Error installService(const std::string& name, const std::string& displayName, const std::string& description,
                          const std::string& adminaccount, std::string adminpasswd);
jov::Error removeService(const std::string& name, const std::string& adminaccount);
// The -install and -uninstall flows; each returns the exit code.
int installFlow(const std::string& account, const std::string& givenPassword);
int uninstallFlow(const std::string& account);

// --- svc_service ---
// True when the Service Control Manager started this process as a service.
jov::Error isWindowsService(bool& service);
void runService(const std::string& name);

} // namespace jovservice
