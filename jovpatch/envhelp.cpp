// The patch applier's settings, debug level and build stamps.
#include "build_stamps.h"
#include "debuglevel.h"
#include "env.h"
#include "jovpatch.h"
#include "text.h"


namespace jovpatch {

namespace {
// The build stamps, fixed at build time ("_" stands for a blank).
const char* const version = JOV_STAMP_VERSION;
const char* const unixbuilddate = JOV_STAMP_BUILDDATE;
const char* const shortgithash = JOV_STAMP_GITHASH;
const char* const revisionstr = "Revision_" JOV_STAMP_GITHASH;

// Turns every "_" in a stamp into a space.
std::string blanks(const char* stamp) { return jov::replaceAll(stamp, "_", " "); }
} // namespace

Settings& settings() {
    // One instance, made on first use and shared by every caller.
    static Settings s;
    return s;
}

bool IsDebug() {
    Settings& s = settings();
    // JOV_DEBUG is read and parsed only on the first call. Later changes to the environment are
    // not seen.
    if (!s.dEBUG_ENABLED_checked) {
        s.dEBUG_ENABLED = jov::parseDebugLevel(jov::env::getOr("JOV_DEBUG"));
        s.dEBUG_ENABLED_checked = true;
    }
    return s.dEBUG_ENABLED > 0;
}

int getDebugLevel() {
    // Called for its one-time read of JOV_DEBUG.
    IsDebug();
    return settings().dEBUG_ENABLED;
}

void DebugPrintln(std::string_view text) {
    // Printed only at debug level 3 or higher.
    if (getDebugLevel() >= 3) settings().fmtE.Println(text);
}

std::string banner() {
    // Prefix and version, then the build date and hash in parentheses, separated by a comma.
    return std::string(kBannerPrefix) + version + " (" + blanks(unixbuilddate) + "," + blanks(shortgithash) + ")";
}

std::string revisionStamp() { return blanks(revisionstr); }

const char* legalNotice() { return "Copyright (c) Norvella. All rights reserved."; }

} // namespace jovpatch
