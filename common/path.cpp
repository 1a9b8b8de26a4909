#include "path.h"

#include "text.h"

#include <vector>

namespace jov::path {

static bool isSep(char c) { return c == '\\' || c == '/'; }

size_t volumeLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
        return 2;
    // UNC: \\server\share
    if (p.size() >= 5 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]) && p[2] != '.') {
        size_t n = 3;
        while (n < p.size() && !isSep(p[n])) ++n;
        if (n >= p.size() - 1) return 0;
        ++n;
        if (isSep(p[n])) return 0;
        while (n < p.size() && !isSep(p[n])) ++n;
        return n;
    }
    return 0;
}

std::string clean(std::string_view in) {
    size_t vol = volumeLength(in);
    std::string volume = fromSlash(in.substr(0, vol));
    std::string_view rest = in.substr(vol);
    if (rest.empty()) return volume.empty() ? "." : volume;
    bool rooted = isSep(rest[0]);
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i])) ++i;
        size_t s = i;
        while (i < rest.size() && !isSep(rest[i])) ++i;
        std::string_view part = rest.substr(s, i - s);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = volume;
    if (rooted) out += '\\';
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '\\';
        out += parts[k];
    }
    return out.empty() ? std::string(".") : out;
}

std::string join(std::initializer_list<std::string_view> parts) {
    std::string joined;
    bool any = false;
    for (auto p : parts) {
        if (p.empty()) continue;
        if (any) joined += '\\';
        joined += p;
        any = true;
    }
    return any ? clean(joined) : std::string();
}

std::string dir(std::string_view p) {
    size_t vol = volumeLength(p);
    size_t i = p.size();
    while (i > vol && !isSep(p[i - 1])) --i;
    std::string d = clean(p.substr(0, i));
    return d;
}

std::string base(std::string_view p) {
    while (!p.empty() && isSep(p.back())) p.remove_suffix(1);
    p = p.substr(volumeLength(p));
    size_t i = p.size();
    while (i > 0 && !isSep(p[i - 1])) --i;
    p = p.substr(i);
    return p.empty() ? std::string("\\") : std::string(p);
}

bool isAbsolute(std::string_view p) {
    size_t vol = volumeLength(p);
    if (vol == 0) return false;
    if (vol > 2) return true;  // UNC
    return p.size() > 2 && isSep(p[2]);
}

std::string toSlash(std::string_view p) { return replaceAll(std::string(p), "\\", "/"); }
std::string fromSlash(std::string_view p) { return replaceAll(std::string(p), "/", "\\"); }

bool isWithin(std::string_view parent, std::string_view child) {
    std::string a = toLowerAscii(clean(parent));
    std::string b = toLowerAscii(clean(child));
    while (a.size() > 1 && a.back() == '\\') a.pop_back();
    if (b == a) return true;
    if (!startsWith(b, a)) return false;
    return a.back() == '\\' || b[a.size()] == '\\';
}

std::string below(std::string_view parent, std::string_view child) {
    if (!isWithin(parent, child)) return {};
    std::string a = clean(parent);
    const std::string b = clean(child);
    while (a.size() > 1 && a.back() == '\\') a.pop_back();
    if (b.size() <= a.size() + 1) return {};
    return b.substr(a.back() == '\\' ? a.size() : a.size() + 1);
}

} // namespace jov::path
