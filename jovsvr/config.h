// The KEY=value reader of jovsvr.env and .patch-history.
#pragma once
#include "error.h"

#include <map>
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

} // namespace jov
