// The debug level of jovsvr and jovpatch (JOV_DEBUG): a decimal integer,
// "true" counting as 1, a negative or unparsable text as 0.
#pragma once
#include <string_view>

namespace jov {

int parseDebugLevel(std::string_view text);

} // namespace jov
