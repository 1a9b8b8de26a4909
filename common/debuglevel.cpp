/*
 * Maps a JOV_DEBUG text to a level: "true" is 1, a negative or unreadable text is 0, and anything
 * above INT_MAX becomes INT_MAX.
 */
#include "debuglevel.h"

#include "text.h"

#include <climits>

namespace jov {

int parseDebugLevel(std::string_view text) {
    if (text == "true") return 1;
    long long v = 0;
    if (!parseInt(text, v) || v < 0) return 0;
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

} // namespace jov
