/*
 * Implements the text rules declared in rules.h: the heap share and Java version read from tool
 * output, the ZGC options, coding and decoding of the characters that would cut an argument, the
 * start command split with secrets masked, the start lock's access lists, the service exit codes
 * and the admin-user file. SafeSpace and UnsafeSpace share kCoded, so exactly the codes one writes
 * are the ones the other reads back. splitCommandText and shownCommandArguments share
 * argumentPlaces, so debug lines split the text the way the launch does.
 */
#include "rules.h"

#include "jovsvr.h"
#include "path.h"
#include "secretmask.h"
#include "text.h"

#include "../jovservice/rules.h"

#include <boost/regex.hpp>

#include <algorithm>

namespace jovsvr {

bool parseHeapPercent(std::string_view output, long long& percent) {
    size_t at = output.find('%');
    if (at == std::string_view::npos) return false;
    return jov::parseInt(output.substr(0, at), percent);
}

long long usableHeapPercent(bool parsed, long long percent) {
    return parsed && percent >= 0 && percent <= 100 ? percent : 50;
}

uint64_t heapMegabytes(uint64_t totalMiB, long long percent) {
    // Multiplying before dividing keeps precision: 16384 MiB at 75 gives 12288; percent is
    // expected from usableHeapPercent, 0 to 100.
    return totalMiB * static_cast<uint64_t>(percent) / 100;
}

jov::FileVersion javaVersionFromOutput(std::string_view output) {
    jov::FileVersion v;
    for (const std::string& field : jov::splitFields(output)) {
        // For java version "1.8.0_292" the first two fields hold no dot and the third is taken.
        if (field.find('.') == std::string::npos) continue;
        std::string_view f = field;
        if (!f.empty() && f.front() == '"') f.remove_prefix(1);
        if (!f.empty() && f.back() == '"') f.remove_suffix(1);
        (void)jov::toFileVersion(f, v);  // a partial value is used as it stands
        // Only the first dotted field counts, even when it does not parse.
        return v;
    }
    (void)jov::toFileVersion("17", v);
    return v;
}

bool windowsRunsZgc(const jov::FileVersion& windows) {
    jov::FileVersion threshold;
    (void)jov::toFileVersion("10.0.17134", threshold);
    return jov::FileVersion::compare(windows, threshold) >= 0;
}

std::string zgcOptions(const std::string& logDir) {
    // The log path goes through SafeSpace so its blanks become %20 and the option stays one
    // argument when split; the %22 codes become quotes only in UnsafeSpace.
    return " -XX:+UseZGC -Xlog:gc,safepoint:file=%22" + SafeSpace(jov::path::join({logDir, "/gc.txt"})) +
           "%22:tags,time,tid,level:filesize=10M,filecount=5 ";
}

std::string zgcWarning() {
    const std::string stars(98, '*');
    return stars + "\n" +
           "***** WARNING: JOV Server is best used with ZGC which requires Windows version 1803 or later *****\n" +
           "*****          To avoid potential Server slow downs, consider updating your Windows version. *****\n" +
           stars + "\n";
}

namespace {

// The characters written as codes, in code order.
constexpr std::string_view kCoded = "% \"'\t\n\v\f\r";

void appendCode(std::string& out, char c) {
    static const char hex[] = "0123456789ABCDEF";
    // Unsigned so bytes above 0x7F give two valid digits; a blank (0x20) is written "%20".
    const auto u = static_cast<unsigned char>(c);
    out += '%';
    out += hex[u >> 4];
    out += hex[u & 15];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string encode(std::string_view s, std::string_view coded) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // "%" is coded too, so "5% a" becomes "5%25%20a", and a literal "%20" in the input is
        // never read back as a blank.
        if (coded.find(c) != std::string_view::npos) appendCode(out, c);
        else out += c;
    }
    return out;
}

} // namespace

std::string SafeSpace(std::string_view s) { return encode(s, kCoded); }

// An empty argument would leave no run at all; a quoted pair matches the double-quote alternative
// and unquotes to "".
std::string SafeArgument(std::string_view s) { return s.empty() ? std::string("\"\"") : SafeSpace(s); }

std::string UnsafeSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A "%" with fewer than two characters after it is copied as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            const char c = static_cast<char>(hi * 16 + lo);
            // Only codes in kCoded are turned back, so "%41" stays; in one pass "%2520" becomes
            // "%20", not a blank.
            if (hi >= 0 && lo >= 0 && kCoded.find(c) != std::string_view::npos) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

namespace {

// Where each argument of the start command text lies in it, quotes included.
std::vector<jov::SecretSpan> argumentPlaces(std::string_view text) {
    // Alternatives: a bare run up to white space or a quote, a double-quoted run with both quotes,
    // or a single quote and everything up to the next one.
    static const boost::regex re(R"RE([^\s"']+|"([^"]*)"|'([^']*))RE", boost::regex::perl);
    std::vector<jov::SecretSpan> places;
    boost::cregex_iterator it(text.data(), text.data() + text.size(), re), end;
    for (; it != end; ++it) {
        const size_t at = static_cast<size_t>((*it)[0].first - text.data());
        places.push_back({at, at + static_cast<size_t>((*it)[0].length())});
    }
    return places;
}

// A matched run as its argument: a leading double quote goes, and so does
// a last one.
std::string unquoted(std::string_view m) {
    if (!m.empty() && m.front() == '"') m.remove_prefix(1);
    if (!m.empty() && m.back() == '"') m.remove_suffix(1);
    return std::string(m);
}

} // namespace

std::vector<std::string> splitCommandText(std::string_view text) {
    std::vector<std::string> args;
    for (const jov::SecretSpan& p : argumentPlaces(text)) args.push_back(unquoted(text.substr(p.begin, p.end - p.begin)));
    return args;
}

std::vector<std::string> shownCommandArguments(std::string_view text) {
    // The secrets are found in the text as written, before its quotes go:
    // a quoted value with blanks or escaped quotes in it is one secret,
    // whatever arguments the split makes of it.
    const std::vector<jov::SecretSpan> secrets = jov::secretSpans(text);
    std::vector<std::string> shown;
    for (const jov::SecretSpan& p : argumentPlaces(text)) {
        std::string run;
        size_t at = p.begin;
        for (const jov::SecretSpan& s : secrets) {
            if (s.end <= at || s.begin >= p.end) continue;
            if (s.begin > at) run.append(text.substr(at, s.begin - at));
            run.append(jov::kMaskedValue);
            // Clamped so a secret running into the next argument leaves no tail here; that
            // argument masks its own part.
            at = std::min(s.end, p.end);
        }
        run.append(text.substr(at, p.end - at));
        // Quotes go after masking, so "x y" whose inside is a secret shows as the masked value
        // alone.
        shown.push_back(UnsafeSpace(unquoted(run)));
    }
    return shown;
}

bool isSidText(std::string_view sid) {
    if (sid.size() < 5 || sid.substr(0, 4) != "S-1-") return false;
    bool digit = false;
    for (char c : sid.substr(4)) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '-' && digit) digit = false;
        else return false;
    }
    return digit;
}

std::string startLockSddl(const std::vector<std::string>& accounts, ListFor use) {
    // A folder's entries reach what is made in it: files (OI) and folders (CI).
    const std::string entry = use == ListFor::FolderAndContents ? "(A;OICI;FA;;;" : "(A;;FA;;;";
    // "D:P" makes the list protected from inheritance; each entry allows FA, full file access.
    std::string sddl = "D:P" + entry + kSystemSid + ")" + entry + kAdministratorsSid + ")";
    // Seeded so that accounts repeating the system or administrators, in any letter case, are not
    // listed twice.
    std::vector<std::string> added{kSystemSid, kAdministratorsSid};
    for (const std::string& sid : accounts) {
        if (!isSidText(sid)) continue;
        bool known = false;
        for (const std::string& a : added) known = known || jov::equalsNoCase(a, sid);
        if (known) continue;
        added.push_back(sid);
        sddl += entry + sid + ")";
    }
    return sddl;
}

bool listLetsOthersIn(bool hasList, const std::vector<AceFacts>& entries, const std::vector<std::string>& own,
                      bool oneMoreAccount, bool* usedIt) {
    if (usedIt) *usedIt = false;
    if (!hasList) return true;
    std::string extra;  // the one more account let pass
    for (const AceFacts& e : entries) {
        // Denying entries and those granting no access let no one in and are passed over.
        if (!e.allows || e.mask == 0) continue;
        if (e.sid.empty()) return true;
        bool ours = false;
        for (const std::string& o : own) ours = ours || jov::equalsNoCase(o, e.sid);
        if (ours) continue;
        const bool account = isSidText(e.sid) && jov::startsWith(e.sid, "S-1-5-21-");
        // The first account SID beside own is recorded and may repeat; a second different one, a
        // group, or any extra without oneMoreAccount lets others in.
        if (!oneMoreAccount || !account || (!extra.empty() && !jov::equalsNoCase(extra, e.sid))) return true;
        extra = e.sid;
    }
    // Set only when the list is judged closed; on a true return usedIt stays false.
    if (usedIt) *usedIt = !extra.empty();
    return false;
}

int bootstartExitCode(long long code) {
    switch (code) {
    case jovservice::kExitOk: return kExitOk;
    case jovservice::kExitNoPassword: return kExitNotElevated;  // the password cannot be read, as jovsvr's own 5
    case jovservice::kExitFlags:
    case jovservice::kExitNoOperation:
    case jovservice::kExitWrongArgs: return kExitServiceArgs;
    case jovservice::kExitPercentInPath: return kExitServicePercent;
    case jovservice::kExitNotAnInstallation: return kExitServiceNotInstallation;
    case jovservice::kExitOtherInstallation: return kExitServiceOtherInstallation;
    default: return kExitServiceFailed;
    }
}

AdminUser adminUserFromText(std::string_view text) {
    AdminUser u;
    std::string* field[] = {&u.account, &u.sid};
    size_t at = 0;
    for (std::string* f : field) {
        // "admin" with no line feed moves at past the end, so sid stays empty; "admin\n" reads an
        // empty rest and gives sid "".
        if (at > text.size()) break;
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        *f = jov::trimSpace(text.substr(at, end - at));
        at = end + 1;
    }
    return u;
}

} // namespace jovsvr
