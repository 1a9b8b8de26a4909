/*
 * Turns the service wrapper's decisions and messages into plain functions of their inputs: log
 * lines with their timestamp prefix, a masked argument list, the log path, the registered command
 * line and who owns it, the parent-process test, the PID-file and event texts, and the table that
 * maps a runner's result to a status report and an exit code. No function here keeps state.
 * Callers gather the facts, such as the parent process, the registered arguments or a path's final
 * form, and pass them in. Secrets are masked wherever commands, environments or arguments are
 * shown.
 */
#include "rules.h"

#include "logtext.h"

#include "path.h"
#include "process.h"
#include "secretmask.h"
#include "text.h"

#include <cstdio>

namespace jovservice {

// Each value goes through jov::shownValue together with its name, so secret names are masked
// there. An empty environment yields just the command line between the two dash lines.
std::string controllerRunDump(std::string_view commandText,
                              const std::vector<std::pair<std::string, std::string>>& environment) {
    const std::string dashes(38, '-');
    std::string dump = dashes + "\nCommand>" + std::string(commandText) + "\n";
    for (const auto& [name, value] : environment) dump += name + "=" + jov::shownValue(name, value) + "\n";
    return dump + dashes + "\n";
}

AccountCheck checkAccount(std::string_view account) {
    if (account.empty()) return AccountCheck::Empty;
    size_t bs = account.find('\\');
    if (bs == std::string_view::npos || bs == 0 || bs + 1 == account.size()) return AccountCheck::Invalid;
    return AccountCheck::Ok;
}

std::string logPrefix(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string logLine(const LocalTime& t, std::string_view text) {
    // Outside text (arguments, errors, a child's words) stays on the line.
    std::string line = logPrefix(t);
    line += jov::escapeLogLine(text);
    // The prefix makes the line non-empty, so back() is valid. An empty text gives the prefix plus
    // one line end, and an escaped text that already ends in '\n' gets no second one.
    if (line.back() != '\n') line += '\n';
    return line;
}

// Example: {prog, -jovpwd, s3, --jovpwd=x, -y} gives "[prog -jovpwd M --jovpwd=M -y]", where M is
// jov::kMaskedValue.
std::string argumentLine(const std::vector<std::string>& args) {
    std::string line = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        const std::string& a = args[i];
        // Index 0 is the program and is never taken for the flag. The separate form consumes the
        // next argument as its value. A flag that is the last argument is shown bare, with no mask
        // after it.
        if (i > 0 && (a == "-jovpwd" || a == "--jovpwd")) {
            line += a;
            if (i + 1 < args.size()) {
                line += ' ';
                line += jov::kMaskedValue;
                ++i;
            }
            continue;
        }
        const size_t eq = a.find('=');
        // compare(0, eq, ...) matches only when the whole part before the first '=' is the flag,
        // so -jovpwdx=v stays as written. For a match, the text up to and including '=' is kept
        // and the rest is masked.
        if (i > 0 && eq != std::string::npos && (a.compare(0, eq, "-jovpwd") == 0 || a.compare(0, eq, "--jovpwd") == 0)) {
            line += a.substr(0, eq + 1);
            line += jov::kMaskedValue;
            continue;
        }
        line += a;
    }
    line += ']';
    return line;
}

// Examples: an image that equals the services path (case ignored) but is not older than this
// process gives Console. With no image but a snapshot entry named SERVICES.EXE, the result is
// Service. Neither read nor listed gives Console when the parent is Gone, and Undecided when it is
// Opened or Failed.
ServiceMode judgeServiceMode(const ParentFacts& f) {
    if (f.imageRead)
        return jov::equalsNoCase(f.image, f.servicesPath) && f.olderThanThis ? ServiceMode::Service : ServiceMode::Console;
    if (f.listed) return jov::equalsNoCase(f.listedName, "services.exe") ? ServiceMode::Service : ServiceMode::Console;
    return f.open == ParentFacts::Open::Gone ? ServiceMode::Console : ServiceMode::Undecided;
}

std::string pidLinkedText(std::string_view why) {
    return "jovsvr.pid file not read: " + std::string(why) + " - starting new service";
}

std::string logFilePath(std::string_view root) {
    std::string joined = std::string(root) + "/logs/jovservice.log";
    std::string out;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    for (size_t i = 0; i < joined.size(); ++i) {
        // Keep the leading pair of a UNC root ("\\server\share").
        if (i > 1 && sep(joined[i]) && sep(out.back())) continue;
        out += joined[i];
    }
    return out;
}

std::string serviceCommandLine(std::string_view program, std::string_view root) {
    return jov::proc::commandLine({std::string(program), "-service", "-jovroot", std::string(root)});
}

ServiceOwner judgeServiceOwner(const std::vector<std::string>& registered, std::string_view ourRoot,
                               const FinalForm& finalForm) {
    ServiceOwner o;
    if (registered.empty()) return o;
    const std::string& program = registered[0];
    std::optional<std::string> given;
    // The separate form is searched first over the whole list and needs a following value. The "="
    // form is tried only when that search finds nothing, and the first match wins.
    for (size_t i = 1; i + 1 < registered.size(); ++i)
        if (registered[i] == "-jovroot" || registered[i] == "--jovroot") {
            given = registered[i + 1];
            break;
        }
    for (size_t i = 1; !given && i < registered.size(); ++i)
        for (const char* f : {"-jovroot=", "--jovroot="})
            if (jov::startsWith(registered[i], f)) {
                given = registered[i].substr(std::string_view(f).size());
                break;
            }
    // Example: the program C:\jov\bin\jovservice.exe with no -jovroot gives the root C:\jov.
    o.root = given ? *given : jov::path::dir(jov::path::dir(program));
    // By spelling, then by final form where both paths have one.
    auto by = [&](auto&& test, const std::string& a, bool aFolder, const std::string& b, bool bFolder) {
        if (test(a, b)) return true;
        if (!finalForm) return false;
        const std::string fa = finalForm(a, aFolder), fb = finalForm(b, bFolder);
        return !fa.empty() && !fb.empty() && test(fa, fb);
    };
    auto same = [](const std::string& a, const std::string& b) {
        return jov::path::isWithin(a, b) && jov::path::isWithin(b, a);
    };
    auto below = [&](const std::string& root, const std::string& p) {
        return jov::path::isWithin(root, p) && !same(root, p);
    };
    const std::string ours(ourRoot);
    const bool rootIsOurs = !o.root.empty() && by(same, o.root, true, ours, true);
    // Ownership needs both conditions: the root given names our root, and the program lies
    // strictly below our root, not at it.
    o.ours = rootIsOurs && by(below, ours, true, program, false);
    // When the given root names ours but the program lives elsewhere, the reported root becomes
    // the program's own installation, so the refusal text names where the program really is.
    if (!o.ours && given && rootIsOurs) o.root = jov::path::dir(jov::path::dir(program));
    return o;
}

std::string otherInstallationText(std::string_view otherRoot, std::string_view ourRoot) {
    return "The jovservice service belongs to the installation in " + std::string(otherRoot) +
           ", not to this one in " + std::string(ourRoot) + "; it is left as it is.";
}

std::string startTypeText(uint32_t startType) {
    switch (startType) {
    case 0: return "boot";
    case 1: return "system";
    case 2: return "automatic";
    case 3: return "manual";
    case 4: return "disabled";
    default: return std::to_string(startType);
    }
}

std::string pidBadValueText(std::string_view line) {
    return "jovsvr.pid file has bad value " + std::string(line) + " - starting new service ";
}
std::string pidNoProcessText(long long pid) {
    return "jovsvr.pid file has pid " + std::to_string(pid) + " but cannot match to running process.";
}
std::string pidCannotVerifyText(long long pid, std::string_view error) {
    return "jovsvr.pid file has pid " + std::to_string(pid) + " cannot verify process:  " + std::string(error) + " ";
}
std::string pidCandidateText(long long pid) {
    return "jovsvr.pid file - has pid " + std::to_string(pid) + " (adoption candidate)";
}
std::string pidWrongProcessText(long long pid, std::string_view imageName) {
    std::string name(imageName);
    // Every byte below 0x20, and DEL, becomes '?', so a line end or escape inside the name cannot
    // split or alter the event text.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "jovsvr.pid file has pid " + std::to_string(pid) + "\nWrong process:  " + name + " ";
}

// Only the five known results set report. Any other value returns the default Reaction, which
// reports nothing and does not end the handler. In the start queue, an exit or a stop by the
// controller reports StopPending and ends the handler. A failure does the same and also logs its
// error before the report.
Reaction react(Queue q, int64_t result) {
    Reaction r;
    r.report = true;
    if (q == Queue::Start) {
        switch (result) {
        case RunJovSvr_StartPending: r.state = State::StartPending; return r;
        case RunJovSvr_Started_Waiting: r.state = State::Running; r.acceptStop = true; return r;
        case RunJovSvr_Exited:
        case RunJovSvr_StoppedByController: r.state = State::StopPending; r.end = true; return r;
        case RunJovSvr_Fail: r.state = State::StopPending; r.errorBefore = true; r.end = true; return r;
        default: return Reaction{};
        }
    }
    switch (result) {
    case RunJovSvr_StartPending:
    case RunJovSvr_Started_Waiting: r.state = State::StopPending; r.acceptStop = true; return r;
    case RunJovSvr_Exited:
    case RunJovSvr_StoppedByController: r.state = State::Stopped; r.end = true; return r;
    case RunJovSvr_Fail: r.state = State::StartPending; r.acceptStop = true; r.errorAfter = true; r.end = true; return r;
    default: return Reaction{};
    }
}

std::string unexpectedRequestText(const RequestFields& r) {
    auto d = [](uint64_t v) { return std::to_string(v); };
    return "unexpected control request #{" + d(r.cmd) + " " + d(r.eventType) + " " + d(r.eventData) + " {" +
           d(r.state) + " " + d(r.accepts) + " " + d(r.checkPoint) + " " + d(r.waitHint) + " " + d(r.processId) +
           " " + d(r.win32ExitCode) + " " + d(r.serviceSpecificExitCode) + "} " + d(r.context) + "}";
}

std::string unloggedRequestsText(uint64_t count) {
    if (count == 0) return {};
    return " (" + std::to_string(count) + " more unexpected control request" + (count == 1 ? "" : "s") +
           " not logged since the last one)";
}

std::string serverEndedText(long long pid, long long exitCode) {
    return "JOV Server process " + std::to_string(pid) + " ended without a stop request (exit code " +
           std::to_string(exitCode) + "); the service stops with service-specific exit code " +
           std::to_string(kServiceExitServerEnded) + ".";
}

std::string noServerAfterStartText() {
    return "jovsvr start succeeded but no JOV Server process was left to adopt (it ended at once); the service stops "
           "with service-specific exit code " + std::to_string(kServiceExitServerEnded) + ".";
}

std::string stoppedByControllerText(long long pid) {
    return "JOV Server process " + std::to_string(pid) + " was stopped by jovsvr stop; the service stops with it.";
}

std::string restartAdoptedText(long long oldPid, long long newPid) {
    return "JOV Server process " + std::to_string(oldPid) + " was replaced by jovsvr restart; converting " +
           std::to_string(newPid) + " to service process.";
}

std::string stopFailedText(bool running, long long pid) {
    if (running)
        return "jovsvr stop could not stop JOV Server: its process " + std::to_string(pid) +
               " still runs; the service goes on supervising it.";
    return "jovsvr stop could not stop JOV Server; the service stops with service-specific exit code " +
           std::to_string(kServiceExitStopFailed) + ".";
}

// Examples: Start with Exited and no stop requested gives kServiceExitServerEnded. Start with
// Exited after a stop request, or with StoppedByController, ends clean. Start with Fail gives
// kServiceExitStartFailed whatever stopRequested is. Stop with Fail gives kServiceExitStopFailed,
// and every other pair gives failed false with code 0.
ServiceExit serviceExitFor(Queue q, int64_t result, bool stopRequested) {
    if (q == Queue::Start && (result == RunJovSvr_Exited) && !stopRequested) return {true, kServiceExitServerEnded};
    if (q == Queue::Start && result == RunJovSvr_Fail) return {true, kServiceExitStartFailed};
    if (q == Queue::Stop && result == RunJovSvr_Fail) return {true, kServiceExitStopFailed};
    return {};
}

ServiceExit serviceExitForRunningApplication() { return {true, kServiceExitRunsAsApplication}; }

} // namespace jovservice
