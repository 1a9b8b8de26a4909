// Environment values of the controller: defaults, the debug levels and the
// environment file laid over the process environment.
#include "config.h"
#include "debuglevel.h"
#include "env.h"
#include "jovsvr.h"
#include "logtext.h"
#include "ownfile.h"
#include "secretmask.h"
#include "text.h"

#include <climits>

namespace jovsvr {

Settings& settings() {
    static Settings s;
    return s;
}

std::string GetEnvironValOrDefault(const std::string& name, const std::string& fallback) {
    auto v = jov::env::get(name);
    return v ? *v : fallback;
}

int parseDebugLevel(const std::string& text) { return jov::parseDebugLevel(text); }

bool IsDebug() {
    static const bool once = [] {
        Settings& s = settings();
        s.dEBUG_ENABLED = parseDebugLevel(jov::env::getOr("JOV_DEBUG"));
        s.dEBUG_LOGGING = parseDebugLevel(jov::env::getOr("JOV_DEBUG_LOG"));
        return true;
    }();
    (void)once;
    return settings().dEBUG_ENABLED > 0;
}

int getDebugLevel() {
    IsDebug();
    return settings().dEBUG_ENABLED;
}

bool IsDebugLevelAt(int n) { return getDebugLevel() >= n; }

bool IsDebugLogging() {
    IsDebug();
    return settings().dEBUG_LOGGING > 0;
}

namespace {

// Why the environment file is refused, as its warning says it; "" for an
// empty file, which holds no settings to miss.
std::string envFileRefusal(jov::ConfigFault fault, std::string_view content, std::string_view badLine) {
    switch (fault) {
    case jov::ConfigFault::None: break;
    case jov::ConfigFault::Utf16: return "it is UTF-16 text; save it as UTF-8 (or ANSI) text";
    case jov::ConfigFault::NoLineEnd:
        if (jov::withoutUtf8Mark(content).empty()) return {};
        return "its last line has no line end; end it with one";
    case jov::ConfigFault::BadLine:
        return "the line \"" + jov::shownSettingsLine(jov::withoutLineEnd(badLine)) + "\" is not KEY=value";
    }
    return {};
}

} // namespace

jov::Error readEnvFileOverwriteEnviron(const std::string& root, const std::string& relative) {
    jov::ConfigMap pairs;
    std::string content;
    const jov::own::File file = jov::own::readFile(root, relative, content);
    // A file that is there but cannot be read (a link, a folder, one held
    // without sharing) is named with the reason; a missing one is no fault.
    if (!file && file.outcome != jov::own::Outcome::Missing)
        jov::out::lineErr("WARNING: " + file.err.message() + "; its settings are not applied.");
    if (!file) return file.err;
    const std::string& path = file.path;
    // A file the reader refuses is not applied, as the format says, but the
    // administrator learns why (an editor's last line without a line end,
    // UTF-16 text). A quoted line shows nothing after its first "=": the
    // console, the logs and the event log are read by every user.
    std::string bad;
    if (const jov::ConfigFault fault = jov::readConfig(content, pairs, bad); fault != jov::ConfigFault::None) {
        if (std::string why = envFileRefusal(fault, content, bad); !why.empty())
            jov::out::lineErr("WARNING: " + path + ": " + why + "; none of its settings are applied.");
        return jov::configError(fault, bad);
    }
    // One write of all the lines and one pass over the environment: a file
    // of many pairs costs time in proportion to its size. A value ends at its
    // first NUL, as the system would set it; a name that no variable can have
    // is refused and never shown as applied. Secret values are masked.
    std::string shown;
    std::vector<jov::env::Pair> list;
    list.reserve(pairs.size());
    for (const auto& [key, value] : pairs) {
        if (!jov::env::validName(key)) {
            // A key with "=" in it took a value's "=" (the key runs to the
            // last "=" before a blank): what follows its first "=" is masked.
            shown += "WARNING: " + path + ": the name \"" + jov::shownSettingsLine(key) +
                     "\" cannot be an environment variable; its line is not applied.\n";
            continue;
        }
        const std::string applied = value.substr(0, value.find('\0'));
        shown += jov::out::joined("Overiding ENV: ", key, " = ", jov::shownValue(key, applied)) + "\n";
        list.emplace_back(key, applied);
    }
    jov::out::print(shown);
    (void)jov::env::overlay(list);
    return {};
}

} // namespace jovsvr
