// The patch applier's variants of the log filter: its filter words per debug
// level, its level rule, whole-line output, and the scan of the recorded
// output for the two result texts of the patch command.
#include "jovpatch.h"

#include <boost/regex.hpp>

namespace jovpatch {

namespace {

// The two layouts of the Java server's log lines.
const boost::regex& layout1() {
    static const boost::regex re(
        "(?<name>[0-9]*\\:[0-9]*\\:[0-9]*\\.[0-9]*)\\s*(?<Type>.)\\s*(?<class>.*)\\s\\-\\s(?<Text>.*)\\[(?<func>.*)\\]",
        boost::regex::perl);
    return re;
}
const boost::regex& layout2() {
    static const boost::regex re(
        "(?<name>[0-9]*-[0-9]*-[0-9]*\\s*[0-9]*\\:[0-9]*\\:[0-9]*\\.[0-9]*\\-[0-9]*)\\s*(?<Type>[\\w]*)\\s*"
        "\\[(?<func>\\w*\\s*)\\]\\s*(?<class>[\\w|\\w\\.\\w]*)\\s*(?<Text>[\\w|\\w\\s]*)\\s\\-\\-\\s\\[(?<file>.*)\\]",
        boost::regex::perl);
    return re;
}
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

constexpr auto kLineFlags = boost::match_not_dot_newline;

int levelOf(const std::string& type) {
    if (type.empty()) return 0;
    switch (type[0]) {
    case 'I': return 5;
    case 'W': return 3;
    case 'E': return 1;
    case 'D': return 10;
    default: return 0;
    }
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
    boost::match_results<std::string_view::const_iterator> m;
    if (!boost::regex_search(in.begin(), in.end(), m, layout1(), kLineFlags) &&
        !boost::regex_search(in.begin(), in.end(), m, layout2(), kLineFlags))
        return {std::string(in), 0};
    const int level = levelOf(m["Type"].str());
    auto has = [&](std::string_view word) { return filter.find(word) != std::string_view::npos; };
    // "error" admits only lines whose type is none of the known letters.
    const bool admitted = (has("info") && level < 6) || (has("warning") && level < 4) ||
                          (has("error") && level == 0) || (has("debug") && level <= 100);
    if (!admitted) return {std::string(), level};
    return {m["Text"].str(), level};
}

int scanPatchResult(std::string_view recorded, int result) {
    size_t pos = 0;
    while (pos < recorded.size()) {
        size_t end = recorded.find('\n', pos);
        std::string_view line = recorded.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? recorded.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (boost::regex_search(line.begin(), line.end(), serverRunning(), kLineFlags))
            result = kExitServerRunning;
        else if (boost::regex_search(line.begin(), line.end(), criticalFailure(), kLineFlags))
            result = kExitComponentFailed;
    }
    return result;
}

void Logfilter::Write(std::string_view bytes) {
    buf_.append(bytes);
    OutputLines(false);
}

void Logfilter::Close() { OutputLines(true); }

std::string Logfilter::FlushRecord() {
    std::string r = std::move(persist_);
    persist_.clear();
    return r;
}

// Takes the buffered output line by line; a line without its line end stays
// in the buffer until the rest arrives, or until the output ends.
void Logfilter::OutputLines(bool atEnd) {
    const std::string filter = getDefaultFilterString();
    size_t pos = 0;
    for (;;) {
        size_t nl = buf_.find('\n', std::max(pos, scanned_));
        size_t end;
        if (nl != std::string::npos) {
            end = nl + 1;
        } else if (atEnd && pos < buf_.size()) {
            end = buf_.size();
        } else {
            break;
        }
        std::string_view line(buf_.data() + pos, end - pos);
        if (!filterText(line, filter).first.empty()) {
            readLines_.append(line);
            out(line);
        }
        pos = end;
    }
    buf_.erase(0, pos);
    scanned_ = buf_.size();
}

void Logfilter::out(std::string_view text) {
    if (record_) persist_.append(text);
    std::string logged(text);
    if (prefix_ == "stdout") {
        jov::out::print(text);
    } else if (prefix_ == "stderr") {
        jov::out::printErr(text);
    } else {
        logged = prefix_ + logged;
    }
    if (Logger_ && !text.empty()) Logger_->print(logged);
}

} // namespace jovpatch
