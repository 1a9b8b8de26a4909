// Four-part file versions: Major.Minor.Patch.Build, parsed from text of
// digits and dots, compared part by part.
#pragma once
#include "error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace jov {

struct FileVersion {
    uint16_t Major = 0, Minor = 0, Patch = 0, Build = 0;
    // How many parts the text gave (1 to 4); 0 for a value not parsed from text.
    // It tells only how many parts string() prints: comparisons ignore it.
    uint8_t Place = 0;

    // +1 when l is higher, -1 when lower, 0 when equal (a missing part is 0).
    static int compare(const FileVersion& l, const FileVersion& r);
    // +1, -1 or 0 as l's Major is above, below or equal to the number.
    static int compareMajor(const FileVersion& l, long long number);
    // "1", "1.2", "1.2.3" for Place 1 to 3; all four parts otherwise.
    std::string string() const;
};

// Parses text such as "10.0.17134". Parts after the fourth are ignored. The
// parts are read from the last to the first; at the first that is not a
// 16-bit number (empty, or above 65535) the value holds the later parts read
// so far, with their Place, and the error is returned. A character other
// than a digit or "." fails at once with the zero value.
Error toFileVersion(std::string_view text, FileVersion& out);

} // namespace jov
