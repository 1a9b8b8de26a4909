// Four-part versions of packages and components, as the patch applier uses
// them: parse, compare part by part, print with as many parts as were given.
#pragma once
#include <cstdint>
#include <string>

namespace jovpatch {

struct FileVersion {
    uint16_t Major = 0, Minor = 0, Patch = 0, Build = 0;
    uint8_t Place = 0;  // parts given: 1 to 4; 0 when not parsed from text

    // Place 1 "%d", 2 "%d.%d", 3 "%d.%d.%d", any other "%d.%d.%d.%d".
    std::string string() const;
};

// True when the whole text parses (digits and dots, at most 16 bits a part,
// parts after the fourth ignored).
bool parseVersion(const std::string& text, FileVersion& out);
// +1, 0 or -1, part by part from Major to Build; Place plays no part.
int compareVersions(const FileVersion& l, const FileVersion& r);
inline bool isZero(const FileVersion& v) { return compareVersions(v, FileVersion{}) == 0; }

} // namespace jovpatch
