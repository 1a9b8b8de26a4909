// The text rules of the service wrapper, apart from any Windows call: the
// account form, log lines, the service command line, the PID-file reading of
// the adoption check, the service state table and the request text.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jovservice {

// The program's exit codes, all in this one place. jovsvr bootstart hands
// them on as its own, so the codes of this program's own refusals lie
// apart from the controller's (0 to 34 and 87).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,            // log file, service test, a failed operation
    kExitFlags = 2,              // the flag parser refused the command line
    kExitNoPassword = 5,         // -install could not read a password
    kExitNoOperation = 9,        // no operation switch
    kExitPercentInPath = 40,     // the program path or the root holds "%"
    kExitNotAnInstallation = 41, // the root cannot be made absolute or holds no bin\jovsvr.exe
    kExitOtherInstallation = 42, // the service "jovservice" belongs to another root
    kExitWrongArgs = 87,         // -jovroot empty, -jovadmin missing or malformed
};

// The service-specific exit code with which the service ends when the
// server it adopted ends without a stop request (so that the Service
// Control Manager's recovery actions run).
inline constexpr uint32_t kServiceExitServerEnded = 1;
// ... and when its stop failed (jovsvr stop failed, for instance because it
// could not take the installation's start lock) and no server it adopted
// runs any more; while one does, the service goes on supervising it.
inline constexpr uint32_t kServiceExitStopFailed = 2;
// ... when its jovsvr start run failed (the controller could not be run or
// ended with a non-zero exit code): the service never ran.
inline constexpr uint32_t kServiceExitStartFailed = 3;
// ... and when it refused to start because this installation's server
// already runs as an application, outside the service.
inline constexpr uint32_t kServiceExitRunsAsApplication = 4;

// --- command line and log ---

enum class AccountCheck { Ok, Empty, Invalid };
// DOMAIN\user, COMPUTER\user or .\user: both parts around the first
// backslash must be non-empty.
AccountCheck checkAccount(std::string_view account);

struct LocalTime {
    int year, month, day, hour, minute, second;
};
// "YYYY/MM/DD HH:MM:SS " (the standard logger's prefix).
std::string logPrefix(const LocalTime& t);
// One log line: the prefix, the text and a line end (unless the text has one).
std::string logLine(const LocalTime& t, std::string_view text);
// "[" the arguments joined by blanks "]", with the value of every -jovpwd
// flag, in each form the flag parser accepts ("-jovpwd v", "-jovpwd=v",
// "--jovpwd v", "--jovpwd=v"), written as the mask of every secret shown
// (jov::kMaskedValue); nothing else changes.
std::string argumentLine(const std::vector<std::string>& args);
// What could be learnt about this process's parent, and whether that makes
// the process a service: the Service Control Manager (the system's
// services.exe, older than this process) starts every service process.
struct ParentFacts {
    enum class Open { Opened, Gone, Failed } open = Open::Failed;  // Gone: no such process
    bool imageRead = false;     // opened and its image path read
    std::string image;
    std::string servicesPath;   // <system folder>\services.exe
    bool olderThanThis = false; // opened: created before this process
    bool listed = false;        // the parent's own entry is in the process snapshot
    std::string listedName;     // the executable name of that entry
};
enum class ServiceMode { Service, Console, Undecided };
// From the image when it can be read; otherwise from the snapshot's entry
// and its name; a parent that can neither be opened nor found there, and
// has not simply gone, cannot be decided.
ServiceMode judgeServiceMode(const ParentFacts& f);

// <root>/logs/jovservice.log, with runs of separators folded into one.
std::string logFilePath(std::string_view root);

// The debug dump of a controller run on the service's standard output: a
// line of 38 dashes, "Command>" and the command, each variable of the
// child's environment as NAME=value (a secret's value masked), the dashes.
std::string controllerRunDump(std::string_view commandText,
                              const std::vector<std::pair<std::string, std::string>>& environment);

// The registered program and arguments: each part quoted as one argument.
std::string serviceCommandLine(std::string_view program, std::string_view root);

// The Service Control Manager expands "%NAME%" in a service's program
// path: a path holding "%" could run another program.
inline bool holdsPercent(std::string_view path) { return path.find('%') != std::string_view::npos; }

// Whose service a registered command line (split into its arguments, the
// program first) is: this installation's when the program lies below this
// root and the root it is given ("-jovroot") is this root (whole path
// components, without regard to case or slash direction). `root` names
// the installation it belongs to: the given root, or the folder above the
// program's folder when none is given.
struct ServiceOwner {
    bool ours = false;
    std::string root;
};
// `finalForm`, when given, maps a path (a folder when the flag is set) to
// the one text that every spelling of it gives, or "" when it cannot be
// had: a root spelt another way (a short name, another drive letter for the
// same folder) is still this root.
using FinalForm = std::function<std::string(const std::string& path, bool folder)>;
ServiceOwner judgeServiceOwner(const std::vector<std::string>& registered, std::string_view ourRoot,
                               const FinalForm& finalForm = {});
// The refusal when the service belongs to another installation.
std::string otherInstallationText(std::string_view otherRoot, std::string_view ourRoot);

// A service start type in words: "boot", "system", "automatic", "manual",
// "disabled", or the number.
std::string startTypeText(uint32_t startType);

// --- adoption check ---

// Event 22 texts.
std::string pidBadValueText(std::string_view line);
std::string pidNoProcessText(long long pid);
std::string pidCannotVerifyText(long long pid, std::string_view error);
std::string pidCandidateText(long long pid);
// The image name (the executable's file name) only, never the command
// line, which may hold secrets; control characters are shown as "?".
std::string pidWrongProcessText(long long pid, std::string_view imageName);
inline constexpr const char* kPidMissingText = "No jovsvr.pid file - starting new service";
inline constexpr const char* kPidEmptyText = "jovsvr.pid file is empty - starting new service";
inline constexpr const char* kPidUnreadableText = "Cannot open jovsvr.pid file - starting new service";
// The PID file is a link or a second name (`why` names it): never read.
std::string pidLinkedText(std::string_view why);

// --- service body ---

// Results that a runner hands to the service handler.
enum RunResult : int64_t {
    RunJovSvr_StartPending = 1,
    RunJovSvr_Started_Waiting = 2,
    RunJovSvr_Exited = 3,
    // The adopted server was stopped by a jovsvr stop (the controller's
    // hand-over note names it): the service ends as the server did,
    // without an error.
    RunJovSvr_StoppedByController = 4,
    RunJovSvr_Fail = 9,
};
// How long the service waits, once its server has ended in a controller's
// restart, for that restart to launch the new server: as long as any
// command waits for the start lock that the restart holds.
inline constexpr unsigned long long kRestartHandoverWaitMs = 15ULL * 60 * 1000;

// Service states as the Service Control Manager numbers them.
enum class State : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

enum class Queue { Start, Stop };

// What the handler does with one record from a runner.
struct Reaction {
    bool report = false;        // report `state` with or without Stop and Shutdown accepted
    State state = State::Stopped;
    bool acceptStop = false;
    bool errorBefore = false;   // error event 1 "Jovsvr result: ..." before the report
    bool errorAfter = false;    // ... after the report
    bool end = false;           // the handler ends
};
Reaction react(Queue q, int64_t result);

// The control request as the "unexpected control request" event prints it.
struct RequestFields {
    uint32_t cmd, eventType;
    uint64_t eventData;
    uint32_t state, accepts, checkPoint, waitHint, processId, win32ExitCode, serviceSpecificExitCode;
    uint64_t context;
};
std::string unexpectedRequestText(const RequestFields& r);
// Unknown control requests are logged at most once a minute; the next one
// logged tells how many were left out meanwhile.
inline constexpr uint32_t kUnknownControlLogPeriodMs = 60'000;
std::string unloggedRequestsText(uint64_t count);  // "" for 0
// The error event when the adopted server ends without a stop request.
std::string serverEndedText(long long pid, long long exitCode);
// The error event when jovsvr start succeeded but no server was there to
// adopt: it ended at once (or the PID file names none), which is the same
// failure as a server that ends later.
std::string noServerAfterStartText();
// The information events when a jovsvr stop outside the service stopped
// the adopted server, and when a jovsvr restart replaced it.
std::string stoppedByControllerText(long long pid);
std::string restartAdoptedText(long long oldPid, long long newPid);
// The error event when the stop could not stop the server; `running` tells
// whether the adopted server still runs (the service then goes on
// supervising it: it never ends while a server it could not stop runs).
std::string stopFailedText(bool running, long long pid);

// How the service ends, as the Service Control Manager is told.
struct ServiceExit {
    bool failed = false;            // ERROR_SERVICE_SPECIFIC_ERROR with `code`, else no error
    uint32_t code = 0;
};
// The end that a record taken by the handler leads to: the start runner's
// end without a stop request is the server's end (adopted or not); a
// failed jovsvr start is a failed start, whatever came after it; a stop
// runner's failure is a failed stop; every other end is clean.
ServiceExit serviceExitFor(Queue q, int64_t result, bool stopRequested);
// The end of a service that refused to start because the server already
// runs as an application: a failure too, never a clean Stopped.
ServiceExit serviceExitForRunningApplication();


} // namespace jovservice
