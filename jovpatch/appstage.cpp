// The six components of the application stage and the patch history: which
// versions the installation has and which staged folders are newer. No
// file-system work here.
#include "jovpatch.h"

namespace jovpatch {

namespace {
constexpr const char* kNames[kComponentCount] = {"core_bin",          "core_jdk",      "core_java",
                                                 "data_nodepackages", "data_runtimes", "jovdb_libexec"};
}

// A component's number is its position in this table, and every function here maps between names
// and numbers through it.
const char* componentName(int c) { return c >= 0 && c < kComponentCount ? kNames[c] : ""; }

// For "core_jdk-1.2.3-x" the name is "core_jdk" and the version text "1.2.3"; text after a second
// dash is ignored, and text without a dash fails. Success needs a known name and
// jov::toFileVersion returning false.
bool parseComponentName(std::string_view text, int& component, FileVersion& version) {
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) return false;
    std::string_view first = text.substr(0, dash);
    std::string_view rest = text.substr(dash + 1);
    std::string_view second = rest.substr(0, rest.find('-'));
    // Stays -1 when no name matches, so a failed parse can still leave the component changed.
    component = -1;
    for (int c = 0; c < kComponentCount; ++c)
        if (first == kNames[c]) component = c;
    return component >= 0 && !jov::toFileVersion(std::string(second), version);
}

Versions highestFromHistory(const std::map<std::string, std::string>& history) {
    Versions highest{};
    for (const auto& entry : history) {
        int c = -1;
        FileVersion v;
        // Keys that do not parse are skipped. Only a strictly higher version replaces the current
        // one, so components never seen keep their value-initialized version.
        if (parseComponentName(entry.first, c, v) && FileVersion::compare(v, highest[c]) > 0) highest[c] = v;
    }
    return highest;
}

StageChoice chooseStaged(const std::vector<std::string>& folders, const Versions& highest,
                         const std::array<bool, kComponentCount>& required) {
    StageChoice choice;
    choice.version = highest;
    for (const std::string& name : folders) {
        int c = -1;
        FileVersion v;
        if (!parseComponentName(name, c, v)) continue;
        // The three core components are always considered; the others only when required.
        const bool core = c == core_bin || c == core_jdk || c == core_java;
        if (!core && !required[c]) continue;
        // A staged folder wins only when it is strictly newer than both the history and earlier
        // folders. A component with no winner keeps its history version and an empty folder name.
        if (FileVersion::compare(v, choice.version[c]) > 0) {
            choice.version[c] = v;
            choice.folder[c] = name;
        }
    }
    return choice;
}

std::string historyRecord(const std::string& component, const FileVersion& version) {
    const std::string v = version.string();
    // Two lines: the component's latest version, then a versioned entry with a fixed timestamp
    // whose colons are backslash-escaped.
    return component + "-latest=" + v + "\n" + component + "-" + v + "=2022-01-01T11\\:00\\:00.000\n";
}

} // namespace jovpatch
