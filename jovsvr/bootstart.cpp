// Boot start: drives jovservice for the account of lib/.admin-user. The
// controller checks that it runs elevated, reads the account, gets the
// password for "enable" and runs bin\jovservice.exe with -install,
// -uninstall or -status; the wrapper's output and exit code become its own.
#include "env.h"
#include "handle.h"
#include "jovsvr.h"
#include "ownfile.h"
#include "path.h"
#include "process.h"
#include "secret.h"
#include "text.h"

#include <windows.h>

namespace jovsvr {

namespace out = jov::out;
namespace path = jov::path;

namespace {

// The cached answer of the elevation test.
bool isElevatedResult = false;
bool isElevatedResultInit = false;

// The Windows folder: windir as the environment gives it, or the system's
// own when windir is missing or not an absolute path (a relative one would
// make the test run a program of the current folder).
std::string windowsDir() {
    std::string w = jov::env::getOr("windir");
    if (!w.empty() && path::isAbsolute(w)) return w;
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? jov::narrow(std::wstring_view(buf, n)) : std::string("C:\\Windows");
}

// Elevated when icacls may read the security of the system hive's file.
jov::Error isElevated(bool& elevated) {
    if (!isElevatedResultInit) {
        const std::string system32 = path::join({windowsDir(), "system32"});
        jov::proc::StartInfo si;
        si.program = path::join({system32, "icacls.exe"});
        si.args = {si.program, path::join({system32, "config", "system"})};
        si.flags = CREATE_NO_WINDOW;
        si.inJob = true;  // ends with the controller
        std::string output;
        DWORD code = 0;
        if (jov::Error e = jov::proc::runCaptured(si, output, code)) {
            elevated = isElevatedResult;
            return e;
        }
        isElevatedResult = code == 0;
        isElevatedResultInit = true;
    }
    elevated = isElevatedResult;
    return {};
}

// Runs bin\jovservice.exe with the operation and the root and account;
// prints its combined output as a line and returns bootstart's exit code
// for its exit code (bootstartExitCode; -1 when it cannot be run), saying
// whose code it was where they differ. Its standard input is the null
// device.
int runJovService(const std::string& operation, const std::string& account) {
    const std::string& root = settings().JOV_ROOT_DIR;
    jov::proc::StartInfo si;
    si.program = path::join({root, "bin", "jovservice.exe"});
    si.args = {si.program, operation, "-jovroot", root, "-jovadmin", account};
    si.inJob = true;  // ends with the controller
    std::string output;
    DWORD code = 0;
    const bool ran = !jov::proc::runCaptured(si, output, code);
    out::line(output);
    if (!ran) return kExitChildNotRun;
    const int result = bootstartExitCode(static_cast<int>(code));
    if (result != static_cast<int>(code))
        out::lineErr("jovservice ended with exit code " + std::to_string(static_cast<int>(code)) + "; jovsvr bootstart exits with " +
                     std::to_string(result) + ".");
    return result;
}

// The password typed at the console without echo, or the exit when it
// cannot be read.
bool getAdminPassOrExit(const std::string& account, std::string& password, Outcome& exit) {
    out::print("Please enter '" + account + "' password: ");
    jov::Error e = jov::console::readHiddenLine(password);
    out::line("");
    if (e) {
        exit = failErr(kExitNotElevated, "Installing service requires JOV Administrative user account password.");
        return false;
    }
    return true;
}

Outcome enableBootstart(const std::string& account, const std::string&, const std::vector<std::string>& extra) {
    std::string password = extra.size() > 1 ? extra[1] : std::string();
    if (!password.empty()) {
        out::line("Using provided password.");
    } else {
        Outcome exit;
        if (!getAdminPassOrExit(account, password, exit)) return exit;
    }
    // The password reaches jovservice only through the inherited environment.
    jov::env::set("jovadminpwd", password);
    jov::console::wipe(password);
    if (getDebugLevel() > 0) {
        const std::string& root = settings().JOV_ROOT_DIR;
        out::line(out::joined(path::join({root, "bin", "jovservice.exe"}), "-install", "-jovroot", root, "-jovadmin", account));
    }
    int code = runJovService("-install", account);
    jov::env::unset("jovadminpwd");
    return exitWith(code);
}

Outcome disableBootstart(const std::string& account, const std::string&) {
    return exitWith(runJovService("-uninstall", account));
}

Outcome statusBootstart(const std::string& account, const std::string&) {
    return exitWith(runJovService("-status", account));
}

} // namespace

Outcome bootstart(const std::vector<std::string>& args) {
    bool elevated = false;
    if (isElevated(elevated) || !elevated)
        return failErr(kExitNotElevated, "You must run jovsvr as elevated user in order to use bootstart commands.");

    jov::own::File opened = jov::own::open(settings().JOV_ROOT_DIR, "lib\\.admin-user", jov::own::Use::Read,
                                           GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const std::string& file = opened.path;
    if (opened.isLink()) return failErr(kExitInstallationLink, "ERROR: " + opened.err.message() + "\n");
    if (opened.outcome == jov::own::Outcome::Missing)
        return failErr(kExitNoAdminUser, "ERROR Configuration is corrupt! " + file + " does not exist.\n");
    if (!opened) return failErr(kExitAdminUserOpen, file + " could not be opened.\n");
    jov::UniqueHandle h = std::move(opened.handle);

    // Two lines of ANSI text: the account name and its SID.
    std::string text;
    bool whole = true;
    if (jov::own::readAll(h.get(), file, 64 * 1024, text, whole))
        return failErr(kExitAdminUserOpen, file + " could not be opened.\n");
    h.reset();
    const AdminUser user = adminUserFromText(text);
    const std::string account = jov::fromCodePage(user.account, CP_ACP), sid = jov::fromCodePage(user.sid, CP_ACP);
    if (account.empty())
        return failErr(kExitNoAdminName, file +
                                             " does not contain proper JOV Server administrative user account name.  "
                                             "Bootstart options are unavailable.\n");
    if (getDebugLevel() > 0) out::line("JOV Server administrative user account: " + account + " - " + sid);

    const std::string& word = args[1];
    if (word == "enable") {
        std::vector<std::string> extra;
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i] == "-jovpwd") {
                extra = {"-jovpwd", i + 1 < args.size() ? args[i + 1] : std::string()};
                break;
            }
        return enableBootstart(account, sid, extra);
    }
    if (word == "status") return statusBootstart(account, sid);
    if (word == "disable") return disableBootstart(account, sid);
    return failErr(kExitWrongArgs, "Error wrong bootstart argument.\nTry 'jovsvr help' to print usage info.\n");
}

} // namespace jovsvr
