// The KEY=value reader of jovsvr.env and .patch-history.
#pragma once
#include "error.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace jov {

using ConfigMap = std::map<std::string, std::string>;

// Reads the file and parses it into `dest` (see parseConfig).
Error loadConfig(const std::string& filename, ConfigMap& dest);

// Why the reader refuses a content: UTF-16 text (see textForm), no line
// feed at its end (an empty content included), or a line that is none of
// the tokens.
enum class ConfigFault { None, Utf16, NoLineEnd, BadLine };

// Cuts the content into comment, blank-run, key and line tokens and stores
// each key (lower-cased, without its "=") with the token that follows it as
// its value (without its line feed and one carriage return before it).
// A UTF-8 byte-order mark at the start is no part of the text (as editors
// save it). The content must end with a line feed. A line that is none of
// these ends the reading (it goes to `badLine`, as written, its line end
// included); pairs read before it stay in `dest`. Refused UTF-16 text
// stores nothing.
ConfigFault readConfig(std::string_view content, ConfigMap& dest, std::string& badLine);

// A refusal of readConfig as an error (empty for None): "config file is UTF-16 text",
// "config file does not end with a newline character", or "unable to
// process line in cfg file containing " and the line.
Error configError(ConfigFault fault, std::string_view badLine);

// readConfig with its refusal as an error (configError).
Error parseConfig(std::string_view content, ConfigMap& dest);

// The same grammar for a file that other programs write too: every
// well-formed pair is kept, a line that is none of the tokens is passed over
// (the first one goes to `firstBadLine`, without its line end), and a last
// line without a line feed is read as a line. A leading UTF-8 byte-order
// mark is skipped here too; UTF-16 text is for the caller to refuse.
void parseConfigKeepingPairs(std::string_view content, ConfigMap& dest, std::optional<std::string>& firstBadLine);

} // namespace jov
