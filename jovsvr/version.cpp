// The version command: the build entries of the installed application's
// config.xml and the controller's own build stamps.
#include "build_stamps.h"
#include "fileio.h"
#include "handle.h"
#include "jovsvr.h"
#include "ownfile.h"
#include "linereader.h"
#include "path.h"
#include "text.h"

#include <windows.h>

namespace jovsvr {

namespace {

using jov::trimSpace;

// Each field stays empty when its tag is never found, and the version line then shows that part
// empty.
struct BuildEntries {
    std::string version, revision, date;
};

// The first of the three tags found on the line sets its entry, when an
// "</entry>" follows it on that line; a tag counts wherever it stands.
void scanBuildEntry(std::string_view line, BuildEntries& e) {
    // The order of this table matters: the loop stops at the first tag it finds on a line, so a
    // line holding two tags sets only the one listed first.
    static const std::pair<const char*, std::string BuildEntries::*> tags[] = {
        {"<entry key=\"build_version\">", &BuildEntries::version},
        {"<entry key=\"build_revision\">", &BuildEntries::revision},
        {"<entry key=\"build_date\">", &BuildEntries::date},
    };
    for (const auto& [tag, field] : tags) {
        size_t at = line.find(tag);
        if (at == std::string_view::npos) continue;
        size_t from = at + std::char_traits<char>::length(tag);
        size_t end = line.find("</entry>", from);
        // Without a closing "</entry>" on the same line the entry is left as it was. Every later
        // line that matches assigns again, so the last matching line in the file wins.
        if (end != std::string_view::npos) e.*field = trimSpace(line.substr(from, end - from));
        return;
    }
}

} // namespace

// Fills text only on success. The link check comes before the Missing check, so a link gets its
// own exit code. Missing and other open failures both give kExitNoConfigXml, each with its own
// message.
Outcome doversion(std::string& text) {
    jov::own::File opened = jov::own::open(settings().JOV_ROOT_DIR, "lib\\webapp\\WEB-INF\\config\\config.xml",
                                           jov::own::Use::Read, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const std::string& file = opened.path;
    if (opened.isLink()) return failErr(kExitInstallationLink, "ERROR: " + opened.err.message() + "\n");
    if (opened.outcome == jov::own::Outcome::Missing)
        return failErr(kExitNoConfigXml, file + " does not exist.\n" +
                                             "Please run jovpatch.exe to prepare first version of JOV Server "
                                             "application and retrieve version information.\n");
    if (!opened) return failErr(kExitNoConfigXml, file + " could not be opened.\n");
    // The handle moves into a UniqueHandle, which owns it from here until the function returns.
    const jov::UniqueHandle h = std::move(opened.handle);

    BuildEntries e;
    jov::LineReader reader(h.get(), 64 * 1024);
    for (std::string line; reader.next(line);) {
        // Strips the CR of CRLF line endings, so Windows-edited files reach scanBuildEntry the
        // same as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        scanBuildEntry(line, e);
    }
    // The build stamps carry underscores where the output wants spaces, so a stamp such as "a_b"
    // prints as "a b".
    text = std::string(kProductName) + " Version " + e.version + " (Git hash: " + e.revision +
           ", Build date: " + e.date + ")\n" + "jovsvr binary Version - " + JOV_STAMP_VERSION + " (" +
           jov::replaceAll(JOV_STAMP_BUILDDATE, "_", " ") + "," + jov::replaceAll(JOV_STAMP_GITHASH, "_", " ") +
           ")\n";
    return exitWith(kExitOk);
}

Outcome versionCommand() {
    std::string text;
    Outcome o = doversion(text);
    // A failure outcome passes through unchanged; on success the text gets one more trailing
    // newline.
    if (o.code != kExitOk) return o;
    return exitWith(kExitOk, text + "\n");
}

} // namespace jovsvr
