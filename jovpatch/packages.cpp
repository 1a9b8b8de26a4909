// Patch package names, the choice of packages and the destinations of their
// entries. No file-system work here.
#include "jovpatch.h"
#include "layout.h"
#include "path.h"
#include "text.h"

#include <boost/regex.hpp>

namespace jovpatch {

namespace {

// A name part ending with "-" (or one character of the set), a four-part
// version, up to two suffixes of a dash and three to five characters, any
// number of "-update", and "-windows-x64.zip"; searched anywhere in the name.
// The name is matched as UTF-16 with its ASCII letters folded to lower case
// (as the pattern's letters are), so a suffix counts characters, not bytes:
// one character is a surrogate pair or any other code unit but a line feed.
// Only ASCII letters fold, so no other letter stands in for one of the
// pattern's (a dotted capital I is no "i").
const boost::wregex& packagePattern() {
    static const boost::wregex re(
        L"(?<name>[jovserver\\-]|.*\\-)(?<version>[0-9]*\\.[0-9]*\\.[0-9]*\\.[0-9]*)"
        L"(?<allptype>(?<hftype>\\-(?:[\\x{D800}-\\x{DBFF}][\\x{DC00}-\\x{DFFF}]|[^\\n\\x{D800}-\\x{DFFF}]){3,5}){0,2})"
        L"(\\-update)*\\-(?<platform>windows-x64\\.zip)",
        boost::regex::perl);
    return re;
}

bool isDeviceName(std::string_view part) {
    // The name before its first dot, without trailing blanks, is what
    // Windows compares with its device names.
    part = part.substr(0, part.find('.'));
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    const std::string n = jov::toLowerAscii(part);
    if (n == "con" || n == "prn" || n == "aux" || n == "nul" || n == "conin$" || n == "conout$") return true;
    if (!jov::startsWith(n, "com") && !jov::startsWith(n, "lpt")) return false;
    // COM and LPT with a digit 0-9, or a superscript one, two or three
    // (U+00B9, U+00B2, U+00B3: two bytes in UTF-8).
    const std::string_view digit = std::string_view(n).substr(3);
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A name that Windows would read as something else than a plain relative
// file name.
bool unsafeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string_view part(name.data() + start, end - start);
        for (char c : part)
            if (c == ':' || static_cast<unsigned char>(c) < 0x20) return true;
        if (!part.empty() && part != "." && part != "..") {
            if (part.back() == '.' || part.back() == ' ') return true;
            if (isDeviceName(part)) return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

bool matchPackageName(const std::string& fileName, std::string& nameGroup, std::string& versionGroup) {
    const std::wstring wide = jov::widen(fileName);
    std::wstring folded = wide;
    for (wchar_t& c : folded)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    boost::wsmatch m;
    if (!boost::regex_search(folded, m, packagePattern(), boost::match_not_dot_newline)) return false;
    auto group = [&](const wchar_t* g) {
        return jov::narrow(std::wstring_view(wide).substr(static_cast<size_t>(m.position(g)), static_cast<size_t>(m.length(g))));
    };
    nameGroup = group(L"name");
    versionGroup = group(L"version");
    return true;
}

std::vector<std::string> filterHighestBasePackage(const std::vector<std::string>& zipList,
                                                  std::vector<std::string>* invalid) {
    FileVersion highest;  // 0.0.0.0: a base package must be newer than that
    std::optional<std::string> chosen;
    std::vector<std::string> kept;
    for (const std::string& zip : zipList) {
        std::string name, versionText;
        if (!matchPackageName(zip, name, versionText)) continue;
        FileVersion v;
        if (jov::toFileVersion(versionText, v)) {
            if (invalid) invalid->push_back(zip);
            continue;
        }
        if (jov::toLowerAscii(name).find("jovserver-") != std::string::npos) {
            if (FileVersion::compare(v, highest) > 0) {
                highest = v;
                chosen = zip;
            }
            continue;
        }
        kept.push_back(zip);
    }
    std::vector<std::string> result;
    if (chosen) result.push_back(*chosen);
    result.insert(result.end(), kept.begin(), kept.end());
    return result;
}

EntryKind classifyEntry(const std::string& name) {
    if (jov::startsWith(name, "jovpatch") && jov::endsWith(name, ".exe")) return EntryKind::PatchProgram;
    if (jov::startsWith(name, "run/")) return EntryKind::Run;
    return EntryKind::Ignored;
}

std::string entryDestination(const std::string& root, const std::string& patchBin, const std::string& name,
                             EntryKind kind, bool isDir) {
    if (kind == EntryKind::Ignored || unsafeName(name)) return {};
    const std::string base = kind == EntryKind::Run ? root : patchBin;
    const std::string target = kind == EntryKind::Run ? jov::path::join({root, jov::layout::kRunFolder}) : jov::path::clean(patchBin);
    std::string dest = jov::path::join({base, name});
    if (!jov::path::isWithin(target, dest)) return {};
    // A file never takes the place of the target folder itself.
    if (!isDir && jov::equalsNoCase(jov::path::clean(dest), target)) return {};
    return dest;
}

} // namespace jovpatch
