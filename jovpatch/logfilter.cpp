// The patch applier's variants of the log filter: its filter words per debug
// level, its level rule, whole-line output, and the scan of the recorded
// output for the two result texts of the patch command.
#include "jovpatch.h"

#include <boost/regex.hpp>

namespace jovpatch {

namespace {

const boost::regex& serverRunning() {
    static const boost::regex re("(?i)(?<error>ERROR\\: Cannot apply patch while JOV Server is running\\.)",
                                 boost::regex::perl);
    return re;
}
const boost::regex& criticalFailure() {
    static const boost::regex re(
        "(?i)(?<error>CRITICAL FAILURE\\:[\\s]*Patch apply)\\s(?<component>.*-[0-9]*\\.[0-9]*\\.[0-9]*\\.[0-9]*).*",
        boost::regex::perl);
    return re;
}

bool found(std::string_view line, const boost::regex& re) {
    return boost::regex_search(line.begin(), line.end(), re, boost::match_not_dot_newline);
}

} // namespace

std::string filterStringFor(int level) {
    if (level <= 1) return "error";
    if (level <= 3) return "error, warning";
    if (level <= 5) return "error, warning, info";
    if (level <= 100) return "error, warning, info, debug";
    return "";
}

std::string getDefaultFilterString() { return filterStringFor(getDebugLevel()); }

std::pair<std::string, int> filterText(std::string_view in, std::string_view filter) {
    jov::LogLine ll;
    if (!jov::matchLogLine(in, ll)) return {std::string(in), 0};
    const int level = jov::logLevel(ll.type);
    auto has = [&](std::string_view word) { return filter.find(word) != std::string_view::npos; };
    // "error" admits only lines whose type is none of the known letters.
    const bool admitted = (has("info") && level < 6) || (has("warning") && level < 4) ||
                          (has("error") && level == 0) || (has("debug") && level <= 100);
    if (!admitted) return {std::string(), level};
    return {std::string(ll.text), level};
}

std::string patchOutputStep(std::string_view line, std::string_view filter) {
    if (filterText(line, filter).first.empty()) return {};
    return std::string(line);
}

jov::Logfilter NewPatchLogfilter(const Logger* logger, std::string prefix) {
    jov::LineLogger log;
    if (logger)
        log = [logger](std::string_view text) {
            if (!text.empty()) logger->print(text);
        };
    jov::Logfilter f(std::move(log), std::move(prefix), true, [filter = getDefaultFilterString()](std::string_view line) {
        return patchOutputStep(line, filter);
    });
    // The result scan must see every line whole, so none is cut short.
    f.setMaxPending(SIZE_MAX);
    return f;
}

int scanPatchResult(std::string_view recorded, int result) {
    size_t pos = 0;
    while (pos < recorded.size()) {
        size_t end = recorded.find('\n', pos);
        std::string_view line = recorded.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? recorded.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (found(line, serverRunning()))
            result = kExitServerRunning;
        else if (found(line, criticalFailure()))
            result = kExitComponentFailed;
    }
    return result;
}

} // namespace jovpatch
