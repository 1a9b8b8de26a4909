#include "serverpid.h"

#include "path.h"
#include "text.h"

namespace jov::server {

std::string javaFolder(std::string_view root, const std::optional<std::string>& configured) {
    return configured ? *configured : jov::path::join({root, "/lib/jdk"});
}

std::string runtimeImage(std::string_view javaFolder) { return jov::path::join({javaFolder, "/bin/", "java"}) + ".exe"; }

bool isServerImage(std::string_view runtime, std::string_view image) {
    const std::string r = jov::path::clean(runtime), i = jov::path::clean(image);
    return !r.empty() && jov::equalsNoCase(jov::path::base(r), "java.exe") && jov::path::isWithin(r, i) &&
           jov::path::isWithin(i, r);
}

namespace {

// A run-folder record's first line (its line feed left out).
std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

} // namespace

std::string runtimeFromRecord(std::string_view text) {
    std::string line = jov::trimSpace(firstLine(text));
    if (line.empty() || !jov::path::isAbsolute(line) || !jov::equalsNoCase(jov::path::base(line), "java.exe")) return {};
    return line;
}

std::string runtimeRecordText(std::string_view image) { return std::string(image) + "\r\n"; }

PidVerdict judgePid(const PidFacts& f) {
    if (f.open == PidFacts::Open::Gone) return PidVerdict::NotServer;
    if (f.open == PidFacts::Open::Opened) {
        if (!f.running) return PidVerdict::NotServer;
        if (f.image == PidFacts::Image::Failed) return PidVerdict::NotServer;
        if (f.image == PidFacts::Image::Read && !f.thisServer) return PidVerdict::NotServer;
    }
    // A process created after the file was written took the id later.
    if (f.createdKnown && f.created > f.fileWritten + kPidTimeSlack) return PidVerdict::NotServer;
    if (f.open == PidFacts::Open::Opened && f.image == PidFacts::Image::Read)
        return f.createdKnown ? PidVerdict::Server : PidVerdict::CannotInspect;
    // The process cannot be inspected: only the times can still show the
    // file stale.
    if (f.fileWritten + kPidTimeSlack < f.bootTime) return PidVerdict::NotServer;
    return PidVerdict::CannotInspect;
}

std::string handoverText(const Handover& h) {
    if (h.kind == Handover::Kind::None) return {};
    std::string s = (h.kind == Handover::Kind::Stop ? "stop " : "restart ") + std::to_string(h.pid) + " " +
                    std::to_string(h.created);
    if (h.kind == Handover::Kind::Restart) {
        if (h.next == Handover::Next::Started) s += " " + std::to_string(h.newPid) + " " + std::to_string(h.newCreated);
        else if (h.next == Handover::Next::Failed) s += " failed";
    }
    return s + "\r\n";
}

Handover parseHandover(std::string_view text) {
    const std::vector<std::string> f = jov::splitFields(firstLine(text));
    Handover h;
    long long pid = 0, created = 0, newPid = 0, newCreated = 0;
    auto id = [](long long v) { return v > 0 && v <= 0xFFFFFFFFLL; };
    if (f.size() < 3 || !jov::parseInt(f[1], pid) || !id(pid) || !jov::parseInt(f[2], created)) return {};
    if (f[0] == "stop" && f.size() == 3) h.kind = Handover::Kind::Stop;
    else if (f[0] == "restart" && f.size() == 3) h.kind = Handover::Kind::Restart;
    else if (f[0] == "restart" && f.size() == 4 && f[3] == "failed") {
        h.kind = Handover::Kind::Restart;
        h.next = Handover::Next::Failed;
    } else if (f[0] == "restart" && f.size() == 5 && jov::parseInt(f[3], newPid) && id(newPid) &&
               jov::parseInt(f[4], newCreated)) {
        h.kind = Handover::Kind::Restart;
        h.next = Handover::Next::Started;
        h.newPid = static_cast<uint32_t>(newPid);
        h.newCreated = newCreated;
    } else {
        return {};
    }
    h.pid = static_cast<uint32_t>(pid);
    h.created = created;
    return h;
}

} // namespace jov::server
