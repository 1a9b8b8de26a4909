// Which entries of a package are written, and which must be written on
// their own. No file-system work here.
#include "jovpatch.h"
#include "text.h"

#include <windows.h>

#include <algorithm>

namespace jovpatch {

std::string foldCase(const std::string& p) {
    // Pure ASCII is uppercased byte by byte, a–z only, without converting to UTF-16.
    if (std::all_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string upper = p;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return upper;
    }
    const std::wstring w = jov::widen(p);
    std::wstring upper(w.size(), L'\0');
    // The output buffer has the input's length; a mapping that needs more room makes the call
    // return 0.
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), upper.data(),
                      static_cast<int>(upper.size()), nullptr, nullptr, 0) == 0)
        return jov::toLowerAscii(p);
    return jov::narrow(upper);
}

bool mayBeShortName(std::string_view part) {
    if (part.find('~') == std::string_view::npos) return false;
    const size_t dot = part.rfind('.');
    const size_t base = dot == std::string_view::npos ? part.size() : dot;
    const size_t ext = dot == std::string_view::npos ? 0 : part.size() - dot - 1;
    // "PROGRA~1" gives base 8, ext 0: true; "LONGNA~1.TXT" gives base 6, ext 3: true;
    // "LONGNAME~1.TXT" gives base 10: false; ".~" has its dot at 0, so base 0: false.
    return base >= 1 && base <= 8 && ext <= 3;
}

bool hasShortNamePart(std::string_view name) {
    size_t start = 0;
    // Using <= makes a name that ends in '/' also check its empty last part, which mayBeShortName
    // rejects.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (mayBeShortName(name.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

namespace {

// Calls `each` with every folder of `place` below its first `base` characters.
template <class F>
void forFolders(const std::string& place, size_t base, F&& each) {
    // A backslash at `base` itself is skipped. With base 7, "C:\ROOT\RUN\A.TXT" reports only
    // "C:\ROOT\RUN", never the file's own full name.
    for (size_t at = place.find('\\', base); at != std::string::npos; at = place.find('\\', at + 1))
        if (at > base) each(std::string_view(place).substr(0, at));
}

} // namespace

bool FilesInFlight::conflicts(const std::string& place, size_t base) const {
    // A conflict is the same file in flight, a file needed as a folder by another, or (below) a
    // folder of this one that is a file in flight.
    if (files_.count(place) || folders_.count(place)) return true;
    bool found = false;
    forFolders(place, base, [&](std::string_view folder) {
        if (!found && files_.count(std::string(folder))) found = true;
    });
    return found;
}

void FilesInFlight::add(const std::string& place, size_t base) {
    // A multiset, so each add of a duplicate place needs its own remove, and remove erases one
    // occurrence.
    files_.insert(place);
    forFolders(place, base, [&](std::string_view folder) { ++folders_[std::string(folder)]; });
}

void FilesInFlight::remove(const std::string& place, size_t base) {
    if (auto it = files_.find(place); it != files_.end()) files_.erase(it);
    forFolders(place, base, [&](std::string_view folder) {
        auto it = folders_.find(std::string(folder));
        // A folder whose count reaches zero is dropped, so conflicts no longer sees it.
        if (it != folders_.end() && --it->second == 0) folders_.erase(it);
    });
}

} // namespace jovpatch
