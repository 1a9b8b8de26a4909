// The server controller: process-wide settings made by start-up, the command
// codes and exit codes, and the entry points of each command's unit.
#pragma once
#include "console.h"
#include "error.h"
#include "installlock.h"
#include "files.h"
#include "layout.h"
#include "handle.h"
#include "ownfile.h"
#include "rules.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jovsvr {

inline constexpr const char* kProductName = "Ambrel Vantor Server";
// How long stop and restart wait for the server to end once its stop
// command has returned.
inline constexpr unsigned long long kServerEndWaitMs = 120ULL * 1000;
using jov::layout::kServerMainClass;

enum JavaAction {
    Action_none = 0,
    Action_start = 1,
    Action_restart = 2,
    Action_stop = 3,
    Action_jovadmin = 4,
    Action_config = 5,
    Action_datastore = 6,
    Action_cluster = 7,
    Action_gencert = 8,
    Action_util = 9,
    Action_patch = 10,
    Action_runtime = 11,
};

// Exit codes of jovsvr, all in this one place (the README's table of exit
// codes is checked against it). A server command passes its child's code
// through; bootstart maps jovservice's codes to these (bootstartExitCode).
enum ExitCode {
    kExitChildNotRun = -1,  // a server command's Java, or bootstart's jovservice, could not be run
    kExitOk = 0,
    kExitNoRoot = 1,
    kExitNoConfigXml = 2,
    kExitNotRunning = 3,
    kExitNotElevated = 5,
    kExitWrongPlatform = 6,
    kExitNoHostname = 8,
    kExitBadJpdaSuspend = 9,
    kExitNoUser = 11,
    kExitRootNotWritable = 13,
    kExitRunNotWritable = 14,
    kExitNoJava = 15,
    kExitPatchMode = 16,
    kExitPidRemove = 17,
    kExitPidUnreadable = 18,
    kExitStopFailed = 19,
    kExitAlreadyRunning = 20,
    kExitLaunchFailed = 21,
    kExitStatusPidRemove = 22,
    kExitStatusBadPid = 23,
    kExitNoUsage = 24,
    kExitCollectFolder = 25,
    kExitCollectIncomplete = 26,
    kExitCollectArchive = 27,
    kExitNoAdminUser = 28,
    kExitAdminUserOpen = 29,
    kExitNoAdminName = 30,
    kExitStartLock = 31,
    kExitNoLaunchDir = 33,
    kExitNoPlatformDir = 34,
    kExitServiceFailed = 35,            // bootstart: jovservice could not carry out the operation
    kExitServiceArgs = 36,              // bootstart: jovservice refused its command line (the account, say)
    kExitServicePercent = 37,           // bootstart: jovservice's path or the root holds "%"
    kExitServiceNotInstallation = 38,   // bootstart: jovservice found no installation at the root
    kExitServiceOtherInstallation = 39, // bootstart: the service belongs to another installation
    kExitInstallationLink = 40,  // a file of the installation is a link or a second name: refused
    kExitWrongArgs = 87,
};

// How a command ends: its exit code and a last message, written exactly as
// it stands (line end included where there is one) to the named stream.
struct Outcome {
    int code = kExitOk;
    std::string message;
    jov::out::Stream stream = jov::out::Stream::Out;
};
inline Outcome exitWith(int code, std::string message = {}, jov::out::Stream s = jov::out::Stream::Out) {
    return Outcome{code, std::move(message), s};
}
inline Outcome failErr(int code, std::string message) { return Outcome{code, std::move(message), jov::out::Stream::Err}; }

// Process-wide settings, made once by start-up.
struct Settings {
    std::string JOV_ROOT_DIR;        // the root, settled once: absolute and clean
    std::string JOV_RUN_DIR;
    std::string PID_PATH;
    std::string POSTMASTERPID_PATH;
    std::string JOV_JavaCmd;
    std::string JOV_JcmdCmd;
    std::vector<std::string> Base_cmdArray;
    int dEBUG_ENABLED = 0;
    int dEBUG_LOGGING = 0;
    std::string SUPPORT_PATH;
    bool collectFAILED = false;

    // Values of the start-up stage that the commands use.
    std::string JAVA_DIR, JOV_JAVA_CP, LOG_DIR, CONF_DIR;
    std::string JOV_PATCH_JAVA_OPTS, JOV_JAVA_OPTS, JOV_HOSTNAME;
    std::string JPDA_OPTS, JPDA_HINT;
    bool patchMode = false;
    std::vector<std::string> args;  // the program's arguments, argument 0 the program
    size_t firstArg = 1;
    JavaAction action = Action_none;
    std::string word;
    bool isServerCommand = false;
};
Settings& settings();

// --- envhelp ---
std::string GetEnvironValOrDefault(const std::string& name, const std::string& fallback);
bool IsDebug();
int getDebugLevel();
bool IsDebugLevelAt(int n);
bool IsDebugLogging();
// Parses a debug level: an integer, "true" as 1, negative or unparsable as 0.
int parseDebugLevel(const std::string& text);
// `relative`: the file below the root. A file that is a link is not read:
// a warning on standard error names it.
jov::Error readEnvFileOverwriteEnviron(const std::string& root, const std::string& relative);

// --- main ---
std::pair<JavaAction, std::string> IsJavaAction(const std::string& text, bool& found);
std::pair<JavaAction, std::string> IsJavaActionArgs(const std::vector<std::string>& list, size_t i, bool& found);
void SetJavaArguments(const std::string& jpdaOpts, const std::vector<std::string>& optionWords,
                      const std::string& javaCp);

// --- main_windows: platform queries of start-up ---
jov::Error fullyQualifiedHostName(std::string& name);
jov::Error currentUserName(std::string& name);

// --- server status from the PID file (main_windows) ---
struct PidStatus {
    int status = 3;  // 0 the server runs, 3 it does not (no file, invalid or stale), 4 cannot be told
    long long pid = 0;
    std::string error;  // empty when it runs or there is no file
    bool cannotInspect = false;  // status 4 because the named process cannot be inspected
    bool linked = false;         // status 4: the PID file is a link or a second name, not read
    // Status 0: the server's process (for waiting on its end) and its
    // creation time.
    std::shared_ptr<jov::UniqueHandle> process;
    bool canWait = false;
    int64_t created = 0;
};
// The verdict of the PID file; removes nothing. A holder that shares no
// reading is waited out for a moment (a line on standard error says so).
PidStatus JovCheckStatus();
// True when the process is this installation's server: running, its image
// the installation's runtime image JOV_JavaCmd (compared by final paths, so
// any spelling of the root counts). An error tells why it is not, or could
// not be looked up.
bool JavaPidExists2(long long pid, jov::Error& err);

// --- captured command runs (main_windows) ---
void setCollectFailed();
// The bundle folder of this run, held while it is filled: the captured runs
// make their files in it, never by its path. Null outside a bundle run.
void setSupportFolder(const jov::own::Dir* folder);
const jov::own::Dir* supportFolder();
// Runs jcmd with the arguments, its standard output into SUPPORT_PATH\<fileName>
// with its secrets masked (jov::maskSettingsAndOptions).
void JcmdRun(const std::string& fileName, const std::vector<std::string>& args);
// Runs a Java server command (Base_cmdArray, then the arguments), its standard
// output into SUPPORT_PATH\<fileName> (with its secrets masked when `masked`,
// as jcmd's is); returns the child's exit code, or -1 and an error.
int JavaRun(const std::string& fileName, const std::vector<std::string>& args, jov::Error& err, bool masked = false);

// --- bundle-folder clean-up (files; collectCleanup in main_windows) ---
using jov::CompletelyDeleteFolder;
using jov::getMatchingNames;
// Removes the bundle folders ("jovsvr-collect-*") lying in the run folder;
// archives of the same names are files and stay.
void collectCleanup();

// --- the installation's start lock (startlock) ---
// run\jovsvr.lock (installlock.h): one start, restart or stop of the
// installation at a time, and none during a patch run.
// The line a waiting command prints once, on standard error, when it finds
// the lock held.
std::string startLockWaitNotice();
class StartLock {
public:
    // Waits for the lock (at most kStartLockWaitMs) and holds it until this
    // object ends. An outcome when it cannot be had: exit kExitStartLock.
    std::optional<Outcome> take();
    // One try, without waiting and without a word: true when held.
    bool tryOnce();

private:
    jov::UniqueHandle handle_;
};

// --- the commands, each in its own unit ---
Outcome startCommand();          // start and restart
Outcome statusCommand();
Outcome stopCommand();
Outcome blockingServerCommand(); // every other server command
// The version text (two lines), or the exit-2 outcome when config.xml is
// missing or cannot be opened.
Outcome doversion(std::string& text);
Outcome versionCommand();
Outcome bootstart(const std::vector<std::string>& args);   // args from "bootstart" on
Outcome docollect(const std::vector<std::string>& args);   // args after "collect"

} // namespace jovsvr
