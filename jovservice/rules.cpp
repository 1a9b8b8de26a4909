#include "rules.h"

#include "process.h"
#include "secretmask.h"
#include "text.h"

#include <cstdio>

namespace jovservice {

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
    std::string line = logPrefix(t);
    line += text;
    if (line.back() != '\n') line += '\n';
    return line;
}

std::string argumentLine(const std::vector<std::string>& args) {
    std::string line = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        const std::string& a = args[i];
        if (i > 0 && (a == "-jovpwd" || a == "--jovpwd")) {
            line += a;
            if (i + 1 < args.size()) {
                line += ' ';
                line += kPasswordMask;
                ++i;
            }
            continue;
        }
        const size_t eq = a.find('=');
        if (i > 0 && eq != std::string::npos && (a.compare(0, eq, "-jovpwd") == 0 || a.compare(0, eq, "--jovpwd") == 0)) {
            line += a.substr(0, eq + 1);
            line += kPasswordMask;
            continue;
        }
        line += a;
    }
    line += ']';
    return line;
}

ServiceMode judgeServiceMode(const ParentFacts& f) {
    if (f.imageRead)
        return jov::equalsNoCase(f.image, f.servicesPath) && f.olderThanThis ? ServiceMode::Service : ServiceMode::Console;
    if (f.listed) return jov::equalsNoCase(f.listedName, "services.exe") ? ServiceMode::Service : ServiceMode::Console;
    return f.open == ParentFacts::Open::Gone ? ServiceMode::Console : ServiceMode::Undecided;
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
std::string pidWrongProcessText(long long pid, std::string_view commandLine) {
    return "jovsvr.pid file has pid " + std::to_string(pid) + "\nWrong process:  " + std::string(commandLine) + " ";
}

Reaction react(Queue q, int64_t result) {
    Reaction r;
    r.report = true;
    if (q == Queue::Start) {
        switch (result) {
        case RunJovSvr_StartPending: r.state = State::StartPending; return r;
        case RunJovSvr_Started_Waiting: r.state = State::Running; r.acceptStop = true; return r;
        case RunJovSvr_Exited: r.state = State::StopPending; r.end = true; return r;
        case RunJovSvr_Fail: r.state = State::StopPending; r.errorBefore = true; r.end = true; return r;
        default: return Reaction{};
        }
    }
    switch (result) {
    case RunJovSvr_StartPending:
    case RunJovSvr_Started_Waiting: r.state = State::StopPending; r.acceptStop = true; return r;
    case RunJovSvr_Exited: r.state = State::Stopped; r.end = true; return r;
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

std::string exitStatusText(uint32_t code) { return "exit status " + std::to_string(code); }

} // namespace jovservice
