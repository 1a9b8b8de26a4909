#include "config.h"

#include "fileio.h"
#include "text.h"

#include <boost/regex.hpp>

#include <optional>
#include <vector>

namespace jov {

// The token grammar: comment | blank run ending in a line feed | key ending
// in "=" | rest of the line. "." is written [^\n], and \s as the five
// characters blank, tab, line feed, form feed and carriage return.
static const char kConfigPattern[] =
    "[#][^\\n]*\\n"
    "|[ \\t\\n\\f\\r]+\\n"
    "|[^ \\t\\n\\f\\r]+[=]"
    "|[^\\n]*\\n";

namespace {

// Stores the pairs of content that ends with a line feed. A line that is no
// pair, comment or blank run ends the reading (it goes to `bad`, as
// written), or, with `skipped` given, is passed over: the first such line
// (without its line end) goes to `skipped` and the reading goes on.
bool readPairs(std::string_view content, ConfigMap& dest, std::string* bad, std::optional<std::string>* skipped) {
    const boost::regex config_re(kConfigPattern, boost::regex::perl);
    std::vector<std::string_view> tokens;
    for (boost::cregex_iterator it(content.data(), content.data() + content.size(), config_re), end; it != end; ++it)
        tokens.emplace_back(content.data() + it->position(), static_cast<size_t>(it->length()));

    for (size_t i = 0; i < tokens.size(); ++i) {
        std::string_view tok = tokens[i];
        if (tok.front() == '#') continue;
        if (tok.back() == '=' && i + 1 < tokens.size()) {
            std::string key = toLowerAscii(tok.substr(0, tok.size() - 1));
            std::string_view value = tokens[++i];
            value.remove_suffix(1);  // its line feed
            if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
            dest[key] = std::string(value);
            continue;
        }
        char c = tok.front();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (!skipped) {
            if (bad) *bad = std::string(tok);
            return false;
        }
        if (!*skipped) *skipped = std::string(withoutLineEnd(tok));
    }
    return true;
}

} // namespace

ConfigFault readConfig(std::string_view content, ConfigMap& dest, std::string& badLine) {
    badLine.clear();
    if (textForm(content) == TextForm::Utf16) return ConfigFault::Utf16;
    content = withoutUtf8Mark(content);
    if (content.empty() || content.back() != '\n') return ConfigFault::NoLineEnd;
    return readPairs(content, dest, &badLine, nullptr) ? ConfigFault::None : ConfigFault::BadLine;
}

Error configError(ConfigFault fault, std::string_view badLine) {
    switch (fault) {
    case ConfigFault::None: return {};
    case ConfigFault::Utf16: return Error("config file is UTF-16 text");
    case ConfigFault::NoLineEnd: return Error("config file does not end with a newline character");
    case ConfigFault::BadLine: break;
    }
    return Error("unable to process line in cfg file containing " + std::string(badLine));
}

Error parseConfig(std::string_view content, ConfigMap& dest) {
    std::string bad;
    const ConfigFault fault = readConfig(content, dest, bad);
    return configError(fault, bad);
}

void parseConfigKeepingPairs(std::string_view content, ConfigMap& dest, std::optional<std::string>& firstBadLine) {
    firstBadLine.reset();
    content = withoutUtf8Mark(content);
    if (content.empty()) return;
    if (content.back() == '\n') {
        (void)readPairs(content, dest, nullptr, &firstBadLine);
        return;
    }
    std::string ended(content);
    ended += '\n';
    (void)readPairs(ended, dest, nullptr, &firstBadLine);
}

Error loadConfig(const std::string& filename, ConfigMap& dest) {
    std::string content;
    if (Error e = fs::readFile(filename, content)) return e;
    return parseConfig(content, dest);
}

} // namespace jov
