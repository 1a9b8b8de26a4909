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

PidVerdict judgePid(const PidFacts& f) {
    if (f.open == PidFacts::Open::Gone) return PidVerdict::NotServer;
    if (f.open == PidFacts::Open::Opened) {
        if (!f.running) return PidVerdict::NotServer;
        switch (f.image) {
        case PidFacts::Image::Read: return f.thisServer ? PidVerdict::Server : PidVerdict::NotServer;
        case PidFacts::Image::Failed: return PidVerdict::NotServer;
        case PidFacts::Image::Denied: break;
        }
    }
    // The process cannot be inspected: only the times can still show the
    // file stale.
    if (f.fileWritten + kPidTimeSlack < f.bootTime) return PidVerdict::NotServer;
    if (f.createdKnown && f.created > f.fileWritten + kPidTimeSlack) return PidVerdict::NotServer;
    return PidVerdict::CannotInspect;
}

} // namespace jov::server
