// jovsvr: the server controller. Start-up settles the installation root and
// its paths, lays data/conf/jovsvr.env over the environment, checks what
// every command needs, and then dispatches on the command word.
#include "env.h"
#include "files.h"
#include "fileio.h"
#include "jovsvr.h"
#include "layout.h"
#include "monitor_code.h"
#include "ownfile.h"
#include "path.h"
#include "text.h"

#include <windows.h>

#include <map>
#include <optional>

namespace jovsvr {

using jov::out::joined;
namespace out = jov::out;
namespace path = jov::path;

std::pair<JavaAction, std::string> IsJavaAction(const std::string& text, bool& found) {
    static const std::map<std::string, JavaAction> Amap = {
        {"start", Action_start},       {"restart", Action_restart}, {"stop", Action_stop},
        {"jovadmin", Action_jovadmin}, {"config", Action_config},   {"datastore", Action_datastore},
        {"cluster", Action_cluster},   {"gencert", Action_gencert}, {"util", Action_util},
        {"patch", Action_patch},       {"runtime", Action_runtime},
    };
    auto it = Amap.find(text);
    found = it != Amap.end();
    if (!found) return {Action_none, text};
    return {it->second, it->first};
}

std::pair<JavaAction, std::string> IsJavaActionArgs(const std::vector<std::string>& list, size_t i, bool& found) {
    found = false;
    if (i >= list.size()) return {Action_none, std::string()};
    return IsJavaAction(list[i], found);
}

void SetJavaArguments(const std::string& jpdaOpts, const std::vector<std::string>& optionWords,
                      const std::string& javaCp) {
    auto& cmd = settings().Base_cmdArray;
    cmd.clear();
    if (!jpdaOpts.empty()) cmd.push_back(jpdaOpts);
    cmd.insert(cmd.end(), optionWords.begin(), optionWords.end());
    cmd.push_back("-cp");
    cmd.push_back(SafeSpace(path::join({javaCp, "/*"})));  // every element is decoded at launch
    cmd.push_back(kServerMainClass);
}

namespace {

bool isServerWordAt(const std::vector<std::string>& args, size_t i) {
    bool found = false;
    IsJavaActionArgs(args, i, found);
    return found;
}

std::string jpdaBanner(const std::string& address, const std::string& port, const std::string& suspend,
                       const std::string& host) {
    const std::string rule(75, '=');
    const std::string pad(24, ' ');
    return rule + "\n" +
           "Remote debugging:       Enabled\n" +
           pad + "JPDA_ADDRESS=" + address + "\n" +
           pad + "JPDA_PORT=" + port + "\n" +
           pad + "JPDA_SUSPEND=" + suspend + "\n" +
           "Debug Configuration:    Type:             Remote\n" +
           pad + "Debugger mode:    Attach to remote JVM\n" +
           pad + "Transport:        Socket\n" +
           pad + "Host:             [" + host + "] Port: [" + port + "]\n" +
           pad + "Module classpath: [jovcore]\n" +
           rule + "\n";
}

// The root in the one form that every later step uses, the server's
// identity check included: made absolute while the launch folder is still
// the working folder, and cleaned as every path joined onto it is. A bare
// drive or share ("S:") names its root folder, as those joins read it,
// not the drive's current folder, which later becomes the run folder.
std::string settledRoot(const std::string& given) {
    std::string root = given;
    if (path::volumeLength(root) == root.size()) root += '\\';
    const std::string full = jov::fs::fullPath(root);
    return path::clean(full.empty() ? root : full);
}

void initEnvironment() {
    Settings& s = settings();
    s.PID_PATH = path::join({s.JOV_RUN_DIR, jov::layout::kPidFileName});
    s.POSTMASTERPID_PATH = path::join({s.JOV_ROOT_DIR, "/data/jovdata/postmaster.pid"});
}

// Seeds lib\.patch-history from lib\.patch-base when the history is
// missing. Both are opened as themselves: a link at either name is named in
// a warning and neither file is touched; the history is only ever made new.
void seedPatchHistory(const std::string& root) {
    namespace own = jov::own;
    auto warn = [](const own::File& f) { out::lineErr("WARNING: " + f.err.message() + "; the patch history is not seeded."); };
    const own::File history = own::open(root, "lib\\.patch-history", own::Use::Read, FILE_READ_ATTRIBUTES, jov::kShareAll);
    if (history.isLink()) return warn(history);
    if (history.outcome != own::Outcome::Missing) return;
    std::string content;
    const own::File base = own::readFile(root, "lib\\.patch-base", content);
    if (base.isLink()) return warn(base);
    if (base.outcome == own::Outcome::Missing) return;
    if (!base) {
        out::lineErr(out::joined("Error could not read ", base.path, "\n", base.err.message()));
        return;
    }
    own::File made = own::open(root, "lib\\.patch-history", own::Use::CreateNew, GENERIC_WRITE, FILE_SHARE_READ);
    if (made.isLink()) return warn(made);
    if (made.outcome == own::Outcome::Present) return;  // made by another meanwhile
    jov::Error e = made ? jov::Error() : made.err;
    DWORD n = 0;
    if (!e && !content.empty() &&
        (!WriteFile(made.handle.get(), content.data(), static_cast<DWORD>(content.size()), &n, nullptr) ||
         n != content.size()))
        e = jov::Error::lastError("write", made.path);
    if (!e && !made.handle.close()) e = jov::Error::lastError("close", made.path);
    if (e) out::lineErr(out::joined("Error could not create ", made.path, "\n", e.message()));
}

// The start-up stage. Returns an outcome when the run ends here.
std::optional<Outcome> startUp() {
    Settings& s = settings();
    const auto& args = s.args;

    // The installation root.
    std::string given;
    if (jov::env::isSet("JOV_PATCH_DIR")) {
        given = *jov::env::get("JOV_PATCH_DIR");
        s.patchMode = true;
    } else if (jov::env::isSet("JOV_ROOT_DIR")) {
        given = *jov::env::get("JOV_ROOT_DIR");
    } else {
        std::string exe = jov::fs::executablePath();
        if (exe.empty())
            return failErr(kExitNoRoot,
                           "Unable to determine JOV_ROOT_DIR.  Please specify in environment and run jovsvr again.\n");
        given = path::dir(path::dir(exe));
    }
    const std::string root = settledRoot(given);
    s.JOV_ROOT_DIR = root;
    if (s.patchMode) {
        // Handed over with forward slashes (as the patch applier writes
        // it), the root reaches the server with them.
        const bool slashed = given.find('/') != std::string::npos && given.find('\\') == std::string::npos;
        s.JOV_PATCH_JAVA_OPTS = "-Djovsvr-debug.serverdir=" + SafeSpace(slashed ? path::toSlash(root) : root);
    }
    jov::env::set("JOV_ROOT_DIR", path::toSlash(root));

    // Paths.
    s.JAVA_DIR = jov::server::javaFolder(root, jov::env::get("JAVA_DIR"));
    s.JOV_JAVA_CP = GetEnvironValOrDefault("JOV_JAVA_CP", path::join({root, "/lib/java"}));
    s.JOV_RUN_DIR = path::join({root, jov::layout::kRunFolder});
    s.LOG_DIR = path::join({root, "/logs"});
    s.CONF_DIR = path::join({root, "/data/conf"});
    initEnvironment();

    // The environment file; a missing or broken file changes nothing.
    (void)readEnvFileOverwriteEnviron(root, "data\\conf\\jovsvr.env");

    // Debug level, read after the file so that it can set it.
    IsDebug();
    if (IsDebugLevelAt(10)) {
        out::line(joined("JOV_ROOT_DIR: ", s.JOV_ROOT_DIR));
        out::line(joined("JAVA_DIR: ", s.JAVA_DIR));
        out::line(joined("JOV_JAVA_CP: ", s.JOV_JAVA_CP));
        out::line(joined("JOV_RUN_DIR: ", s.JOV_RUN_DIR));
        out::line(joined("LOG_DIR: ", s.LOG_DIR));
        out::line(joined("CONF_DIR: ", s.CONF_DIR));
        out::line(joined("PID_PATH: ", s.PID_PATH));
        out::line(joined("POSTMASTERPID_PATH: ", s.POSTMASTERPID_PATH));
    }

    // The server names itself by the program's name when not debugging.
    if (getDebugLevel() == 0) jov::env::set("JOV_PROG_NAME", "jovsvr");

    // Seed the patch history from the base record.
    seedPatchHistory(root);

    // The Java commands.
    s.JOV_JavaCmd = jov::server::runtimeImage(s.JAVA_DIR);
    s.JOV_JcmdCmd = path::join({s.JAVA_DIR, "/bin/", "jcmd"}) + ".exe";
    if (IsDebugLevelAt(10)) {
        out::line(joined("JAVA_CMD =", s.JOV_JavaCmd));
        out::line(joined("JCMD_CMD =", s.JOV_JcmdCmd));
    }

    // The JVM option text.
    s.JOV_JAVA_OPTS = GetEnvironValOrDefault("JOV_JAVA_OPTS", "");
    if (s.patchMode) s.JOV_JAVA_OPTS += " " + s.JOV_PATCH_JAVA_OPTS;
    if (s.JOV_JAVA_OPTS.find("-Dfile.encoding=UTF-8") == std::string::npos) s.JOV_JAVA_OPTS += " -Dfile.encoding=UTF-8 ";

    // The launch folder; then work from the run folder.
    std::string launchDir = jov::fs::currentDirectory();
    if (launchDir.empty()) {
        std::string exe = jov::fs::executablePath();
        if (!exe.empty()) launchDir = path::dir(exe);
    }
    if (launchDir.empty()) return failErr(kExitNoLaunchDir, "Unable to determine working directory.\n");
    jov::env::set("JOV_LAUNCH_DIR", path::toSlash(launchDir));
    SetCurrentDirectoryW(jov::widen(s.JOV_RUN_DIR).c_str());

    // The platform folder.
    std::string platform;
    for (const char* p : {"linux-x64", "solaris-x64", "solaris-sparc64", "windows-x64"}) {
        jov::own::Dir found;
        jov::Error why;
        const jov::own::Outcome o = jov::own::openDir(root, std::string("lib\\libexec\\") + p, found, why);
        if (o != jov::own::Outcome::Missing && o != jov::own::Outcome::Failed) {
            platform = p;
            break;
        }
    }
    if (platform.empty()) return exitWith(kExitNoPlatformDir, "ERROR: missing supported JOVDB directory\n");
    if (platform != "windows-x64")
        return failErr(kExitWrongPlatform,
                       "This installation directory is intended for " + platform + " but you are running in linux-amd64\n");

    // The host name.
    s.JOV_HOSTNAME = jov::env::getOr("JOV_HOSTNAME");
    if (s.JOV_HOSTNAME.empty() && fullyQualifiedHostName(s.JOV_HOSTNAME))
        return failErr(kExitNoHostname,
                       "Unable to determine hostname for JOV Server. Please set JOV_HOSTNAME and run again.\n");
    if (IsDebugLevelAt(10)) out::line("JOV_HOSTNAME = " + s.JOV_HOSTNAME);

    // The prefix words.
    s.firstArg = 1;
    if (args.size() > 2 && args[1] == "jpda" && isServerWordAt(args, 2)) {
        std::string address = GetEnvironValOrDefault("JPDA_ADDRESS", "*");
        std::string port = GetEnvironValOrDefault("JPDA_PORT", "8000");
        std::string suspend = GetEnvironValOrDefault("JPDA_SUSPEND", "n");
        if (suspend != "y" && suspend != "n")
            return exitWith(kExitBadJpdaSuspend, "ERROR: JPDA_SUSPEND should be set to either 'y' or 'n'\n");
        s.JPDA_OPTS = jov::env::getOr("JPDA_OPTS");
        if (s.JPDA_OPTS.empty())
            s.JPDA_OPTS = "-agentlib:jdwp=transport=dt_socket,address=" + address + ":" + port +
                          ",server=y,suspend=" + suspend;
        s.JPDA_HINT = jpdaBanner(address, port, suspend, s.JOV_HOSTNAME);
        s.firstArg = 2;
    } else if (args.size() > 2 && args[1] == "jhiccup" && isServerWordAt(args, 2)) {
        s.JPDA_OPTS = jov::env::getOr("JPDA_OPTS");
        if (s.JPDA_OPTS.empty())
            s.JPDA_OPTS = "-javaagent:" + SafeSpace(path::join({s.JOV_JAVA_CP, "/jHiccup.jar"})) +
                          "=-d,10000,-i,1000,-l,../logs/jhiccup.hlog";
        s.firstArg = 2;
    }

    // The command word.
    std::tie(s.action, s.word) = IsJavaActionArgs(args, s.firstArg, s.isServerCommand);

    // What every server command needs.
    if (s.isServerCommand) {
        std::string user;
        if (jov::Error e = currentUserName(user)) return exitWith(kExitNoUser, "ERROR: " + e.message() + "\n");
        if (IsDebugLevelAt(10)) out::line("Username: " + user);
        // A probe file in each, made relative to the folder held.
        jov::own::Dir rootDir, runDir;
        jov::Error why;
        if (jov::own::openRoot(root, rootDir, why) != jov::own::Outcome::Opened || !jov::own::writable(rootDir))
            return exitWith(kExitRootNotWritable, "ERROR: permission denied. Cannot write to " + root + "\n");
        if (jov::own::openSub(rootDir, jov::layout::kRunFolder, runDir, why) != jov::own::Outcome::Opened ||
            !jov::own::writable(runDir))
            return exitWith(kExitRunNotWritable, "ERROR: permission denied. Cannot write to " + s.JOV_RUN_DIR + "\n");
        if (!jov::fs::exists(s.JOV_JavaCmd))
            return exitWith(kExitNoJava, "ERROR: Java command (" + s.JOV_JavaCmd + ") not found\n");
    }

    // Patch mode allows only "patch" and "status".
    if (s.patchMode && s.action != Action_patch && s.word != "status")
        return exitWith(kExitPatchMode, "ERROR: Java command (" + s.word + ") is not permitted from patch mode\n");

    // The base Java argument list.
    SetJavaArguments(s.JPDA_OPTS, jov::splitFields(s.JOV_JAVA_OPTS), s.JOV_JAVA_CP);
    return std::nullopt;
}

Outcome usage() {
    std::string text;
    const jov::own::File f = jov::own::readFile(settings().JOV_ROOT_DIR, "lib\\scripts\\usage.txt", text);
    if (f.isLink()) return exitWith(kExitInstallationLink, "ERROR: " + f.err.message() + "\n");
    if (!f) return exitWith(kExitNoUsage, "ERROR: " + f.err.message() + "\n");
    out::print(text + "\n");
    return exitWith(kExitOk);
}

// The monitor command's code word, compared whole: eight characters and
// the ninth, so the word is never held as one value.
bool isMonitorCode(const std::string& word) {
    static constexpr char head[] = JOV_MONITOR_CODE_HEAD;
    static constexpr char tail = JOV_MONITOR_CODE_TAIL;
    return word.size() == 9 && word.compare(0, 8, head) == 0 && word[8] == tail;
}

Outcome dispatch() {
    const Settings& s = settings();
    const auto& args = s.args;
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(std::min(s.firstArg, args.size())),
                                        args.end());

    if (s.action == Action_start || s.action == Action_restart) return startCommand();
    if (s.word == "status") return statusCommand();
    if (s.action == Action_none && s.word == "version") return versionCommand();
    if (s.word == "bootstart") {
        if (rest.size() > 1) return bootstart(rest);
        return failErr(kExitWrongArgs, "Wrong arguments for bootstart.\nTry 'jovsvr help' to print usage info.\n");
    }
    if (s.isServerCommand && s.action != Action_stop) return blockingServerCommand();
    if (s.action == Action_stop) return stopCommand();
    if (s.word == "collect") return docollect(std::vector<std::string>(rest.begin() + 1, rest.end()));
    if (s.word == "jcmd") return exitWith(kExitOk, "jcmd not implemented\n");
    if (s.word == "help" || args.size() <= 1) return usage();
    if (s.word == "monitor" && rest.size() > 1 && isMonitorCode(rest[1]))
        return exitWith(kExitWrongArgs, "monitor not implemented\n");
    return failErr(kExitWrongArgs, "unrecognized command '" + s.word + "'\nTry 'jovsvr help' to print usage info.\n");
}

Outcome run() {
    if (auto early = startUp()) return *early;
    return dispatch();
}

} // namespace
} // namespace jovsvr

int wmain(int argc, wchar_t** argv) {
    auto& s = jovsvr::settings();
    for (int i = 0; i < argc; ++i) s.args.push_back(jov::narrow(argv[i]));
    jovsvr::Outcome o = jovsvr::run();
    if (!o.message.empty()) jov::out::write(o.stream, o.message);
    return o.code;
}
