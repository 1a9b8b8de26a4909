#include "version.h"

#include <vector>

namespace jovpatch {

std::string FileVersion::string() const {
    auto d = [](uint16_t v) { return std::to_string(v); };
    switch (Place) {
    case 1: return d(Major);
    case 2: return d(Major) + "." + d(Minor);
    case 3: return d(Major) + "." + d(Minor) + "." + d(Patch);
    default: return d(Major) + "." + d(Minor) + "." + d(Patch) + "." + d(Build);
    }
}

bool parseVersion(const std::string& text, FileVersion& out) {
    out = FileVersion{};
    // Only digits and dots get past this, so the digit arithmetic below never sees a sign, a blank
    // or a letter.
    if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Parts beyond the fourth are dropped before their digits are checked, so "1.2.3.4.99999" and
    // "1.2.3.4." both parse as 1.2.3.4.
    if (parts.size() > 4) parts.resize(4);
    uint16_t* fields[4] = {&out.Major, &out.Minor, &out.Patch, &out.Build};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p.empty()) return false;
        unsigned v = 0;
        for (char c : p) {
            v = v * 10 + unsigned(c - '0');
            // This is checked after every digit, so "65536" fails while "00065535" passes.
            if (v > 0xFFFF) return false;
        }
        *fields[i] = static_cast<uint16_t>(v);
    }
    out.Place = static_cast<uint8_t>(parts.size());
    return true;
}

int compareVersions(const FileVersion& l, const FileVersion& r) {
    const uint16_t a[4] = {l.Major, l.Minor, l.Patch, l.Build};
    const uint16_t b[4] = {r.Major, r.Minor, r.Patch, r.Build};
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

} // namespace jovpatch
