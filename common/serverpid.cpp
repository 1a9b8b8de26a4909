#include "serverpid.h"

#include "path.h"
#include "text.h"

namespace jov::server {

bool isServerImage(std::string_view root, std::string_view image) {
    std::string r = jov::path::clean(root);
    std::string i = jov::path::clean(image);
    if (jov::equalsNoCase(r, i) || !jov::path::isWithin(r, i)) return false;
    return jov::equalsNoCase(jov::path::base(i), "java.exe");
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
