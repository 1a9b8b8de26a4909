// The patch applier's variants of the log filter: its filter words per debug
// level, its level rule, whole-line output, and the scan of the recorded
// output for the two result texts of the patch command.
#include "bytescan.h"
#include "jovpatch.h"

#include <boost/regex.hpp>

#include <array>

namespace jovpatch {

namespace {

constexpr size_t npos = std::string_view::npos;

// The two result texts as the patch command's expressions state them
// (letter case ignored; "." excludes only a line feed, which a line never
// holds). The scan reads them directly (below); these serve the comparison.
const boost::regex& serverRunning() {
    static const boost::regex re("(?i)(?<error>ERROR\\: Cannot apply patch while JOV Server is running\\.)",
                                 boost::regex::perl);
    return re;
}
const boost::regex& criticalFailure() {
    static const boost::regex re(
        "(?i)(?<error>CRITICAL FAILURE\\:[\\s]*Patch apply)\\s(?<component>[^\\n]*-[0-9]*\\.[0-9]*\\.[0-9]*\\.[0-9]*)[^\\n]*",
        boost::regex::perl);
    return re;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A text in lower case, searched for without regard to ASCII letter case
// in linear time (Knuth-Morris-Pratt).
class NoCaseText {
public:
    static constexpr size_t kMax = 64;
    explicit NoCaseText(std::string_view lower) : text_(lower) {
        for (size_t i = 1, k = 0; i < text_.size(); ++i) {
            while (k > 0 && text_[i] != text_[k]) k = border_[k - 1];
            if (text_[i] == text_[k]) ++k;
            border_[i] = k;
        }
    }
    size_t size() const { return text_.size(); }
    // The first position at or after `from` where the text stands, or npos.
    size_t find(std::string_view s, size_t from) const {
        for (size_t i = from, k = 0; i < s.size(); ++i) {
            const char c = lowerAscii(s[i]);
            while (k > 0 && c != text_[k]) k = border_[k - 1];
            if (c == text_[k] && ++k == text_.size()) return i + 1 - k;
        }
        return npos;
    }
    // Whether the text stands at `at`.
    bool at(std::string_view s, size_t at) const {
        if (at > s.size() || s.size() - at < text_.size()) return false;
        for (size_t i = 0; i < text_.size(); ++i)
            if (lowerAscii(s[at + i]) != text_[i]) return false;
        return true;
    }

private:
    std::string_view text_;
    std::array<size_t, kMax> border_{};
};

// A "-" and a four-part version ("-[0-9]*.[0-9]*.[0-9]*.") at or after `from`.
bool versionFrom(std::string_view s, size_t from) {
    for (size_t d = jov::findByte(s, '-', from); d != npos; d = jov::findByte(s, '-', d + 1)) {
        size_t k = d + 1;
        int dots = 0;
        while (dots < 3) {
            while (k < s.size() && isDigit(s[k])) ++k;
            if (k >= s.size() || s[k] != '.') break;
            ++k, ++dots;
        }
        if (dots == 3) return true;
    }
    return false;
}

bool found(std::string_view line, const boost::regex& re) {
    try {
        return boost::regex_search(line.begin(), line.end(), re);
    } catch (const std::exception&) {
        return false;
    }
}

// The applier's admission: "error" admits only lines whose type is none of
// the known letters.
struct Words : jov::FilterWords {
    using FilterWords::FilterWords;
    bool admit(int level) const {
        return (info && level < 6) || (warning && level < 4) || (error && level == 0) || (debug && level <= 100);
    }
};

// The line whole, or nothing when filterText would give an empty text.
std::string_view patchPiece(std::string_view line, const Words& words) {
    jov::LogLine ll;
    if (!jov::matchLogLine(line, ll)) return line;
    if (ll.text.empty() || !words.admit(jov::logLevel(ll.type))) return {};
    return line;
}

} // namespace

namespace detail {

bool serverRunningByExpression(std::string_view line) { return found(line, serverRunning()); }
bool criticalFailureByExpression(std::string_view line) { return found(line, criticalFailure()); }

} // namespace detail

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
    if (!Words(filter).admit(level)) return {std::string(), level};
    return {std::string(ll.text), level};
}

std::string patchOutputStep(std::string_view line, std::string_view filter) {
    return std::string(patchPiece(line, Words(filter)));
}

jov::Logfilter NewPatchLogfilter(const Logger* logger, std::string prefix) {
    jov::LineLogger log;
    if (logger)
        log = [logger](std::string_view text) {
            if (!text.empty()) logger->print(text);
        };
    jov::Logfilter f(std::move(log), std::move(prefix), true,
                     [words = Words(getDefaultFilterString())](std::string_view line, std::string&) {
                         return patchPiece(line, words);
                     });
    // The result scan must see every line whole, so none is cut short.
    f.setMaxPending(SIZE_MAX);
    return f;
}

bool isServerRunningText(std::string_view line) {
    static const NoCaseText text("error: cannot apply patch while jov server is running.");
    return text.find(line, 0) != npos;
}

// "critical failure:", blanks, "patch apply", one blank, then the component
// (anything, then a "-" and a four-part version).
bool isCriticalFailureText(std::string_view line) {
    static const NoCaseText head("critical failure:"), verb("patch apply");
    for (size_t i = head.find(line, 0); i != npos; i = head.find(line, i + 1)) {
        size_t k = i + head.size();
        while (k < line.size() && isSpace(line[k])) ++k;
        if (!verb.at(line, k)) continue;
        k += verb.size();
        if (k >= line.size() || !isSpace(line[k])) continue;
        // A later head has its component later still: this one decides.
        return versionFrom(line, k + 1);
    }
    return false;
}

int scanPatchResult(std::string_view recorded, int result) {
    size_t pos = 0;
    while (pos < recorded.size()) {
        const size_t end = jov::findByte(recorded, '\n', pos);
        std::string_view line = recorded.substr(pos, end == npos ? npos : end - pos);
        pos = end == npos ? recorded.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (isServerRunningText(line))
            result = kExitServerRunning;
        else if (isCriticalFailureText(line))
            result = kExitComponentFailed;
    }
    return result;
}

} // namespace jovpatch
