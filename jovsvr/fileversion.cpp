/*
 * Compares versions part by part from Major to Build, prints as many parts as Place records, and
 * parses dotted decimal text into the four 16-bit fields.
 */
#include "fileversion.h"

#include <vector>

namespace jov {

namespace {

// Takes long long so that compareMajor can compare Major with any number.
int sign(long long a, long long b) { return a > b ? 1 : (a < b ? -1 : 0); }

// An unsigned decimal number of at most 16 bits.
Error parseUint16(std::string_view s, uint16_t& out) {
    if (s.empty()) return Error("parsing \"\": invalid syntax");
    unsigned long v = 0;
    for (char c : s) {
        // Only digits reach here, because toFileVersion refuses any other character first. The
        // check after each digit stops at the one that passes 65535, so "65536" fails on its last
        // digit and v never overflows.
        v = v * 10 + static_cast<unsigned long>(c - '0');
        if (v > 0xFFFF) return Error("parsing \"" + std::string(s) + "\": value out of range");
    }
    out = static_cast<uint16_t>(v);
    return {};
}

} // namespace

int FileVersion::compare(const FileVersion& l, const FileVersion& r) {
    if (int c = sign(l.Major, r.Major)) return c;
    if (int c = sign(l.Minor, r.Minor)) return c;
    if (int c = sign(l.Patch, r.Patch)) return c;
    return sign(l.Build, r.Build);
}

int FileVersion::compareMajor(const FileVersion& l, long long number) { return sign(l.Major, number); }

std::string FileVersion::string() const {
    const uint16_t parts[4] = {Major, Minor, Patch, Build};
    const int count = Place >= 1 && Place <= 3 ? Place : 4;
    std::string s = std::to_string(parts[0]);
    for (int i = 1; i < count; ++i) {
        s += '.';
        s += std::to_string(parts[i]);
    }
    return s;
}

Error toFileVersion(std::string_view text, FileVersion& out) {
    out = FileVersion{};
    if (text.find_first_not_of("0123456789.") != std::string_view::npos)
        return Error("string " + std::string(text) + " is not well formatted FileVersion.");
    std::vector<std::string_view> parts;
    for (size_t pos = 0;;) {
        size_t dot = text.find('.', pos);
        parts.push_back(text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
        // Splitting stops at four parts, and the fourth runs only to its dot, so "1.2.3.4.5" reads
        // as 1.2.3.4.
        if (dot == std::string_view::npos || parts.size() == 4) break;
        pos = dot + 1;
    }
    uint16_t* fields[4] = {&out.Major, &out.Minor, &out.Patch, &out.Build};
    // Parts are read from the last to the first, and the first one that parses sets Place, which
    // is 3 for "10.0.17134". On "1..2", the "2" sets Patch and Place 3, then the empty part fails,
    // and that partial value stays in out.
    for (size_t i = parts.size(); i-- > 0;) {
        if (Error e = parseUint16(parts[i], *fields[i])) return e;
        if (out.Place == 0) out.Place = static_cast<uint8_t>(i + 1);
    }
    return {};
}

} // namespace jov
