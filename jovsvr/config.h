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

// Cuts the content into comment, blank-run, key and line tokens and stores
// each key (lower-cased, without its "=") with the token that follows it as
// its value (without its line feed and one carriage return before it).
// The content must end with a line feed. A line that is none of these is an
// error naming it; pairs read before it stay in `dest`.
Error parseConfig(std::string_view content, ConfigMap& dest);

// The same grammar for a file that other programs write too: every
// well-formed pair is kept, a line that is none of the tokens is passed over
// (the first one goes to `firstBadLine`, without its line end), and a last
// line without a line feed is read as a line.
void parseConfigKeepingPairs(std::string_view content, ConfigMap& dest, std::optional<std::string>& firstBadLine);

} // namespace jov
