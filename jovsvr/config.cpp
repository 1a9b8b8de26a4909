#include "config.h"

#include "fileio.h"
#include "text.h"

#include <boost/regex.hpp>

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

Error parseConfig(std::string_view content, ConfigMap& dest) {
    if (content.empty() || content.back() != '\n') return Error("config file does not end with a newline character");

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
        return Error("unable to process line in cfg file containing " + std::string(tok));
    }
    return {};
}

Error loadConfig(const std::string& filename, ConfigMap& dest) {
    std::string content;
    if (Error e = fs::readFile(filename, content)) return e;
    return parseConfig(content, dest);
}

} // namespace jov
