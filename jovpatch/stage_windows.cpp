// The application stage and the patch history on disk: choosing and
// copying the components, the stage's environment, and removing the stage.
#include "config.h"
#include "env.h"
#include "extract_windows.h"
#include "fileio.h"
#include "files.h"
#include "ownfile.h"
#include "fsutil_windows.h"
#include "handle.h"
#include "jovpatch.h"
#include "longpath.h"
#include "path.h"
#include "secretmask.h"
#include "text.h"
#include "zipfile_win.h"

#include <windows.h>

namespace jovpatch {

namespace out = jov::out;
namespace path = jov::path;
using jov::Error;
using jov::fs::longPath;
using jov::widen;

// The patch history below the root.
constexpr const char* kHistoryName = "lib\\.patch-history";

std::string GetRelativeJovLibDir(const std::string& add) { return path::join({settings().JOV_ROOT_DIR, "lib", add}); }

namespace {

Error createDirFailed(const std::string& dir, const Error& e) {
    return Error("failed to create directory: '" + dir + "', error: '" + e.message() + "'", e.code());
}

// A folder below the root, made when missing, every folder on the way
// opened as itself: one that is a link is refused with the link's code.
Error makeFolder(const std::string& root, const std::string& relative, jov::own::Dir& out) {
    Error why;
    const jov::own::Outcome o = jov::own::openDir(root, relative, out, why, true);
    if (o == jov::own::Outcome::Opened) return {};
    if (o == jov::own::Outcome::Link) return why;
    return createDirFailed(path::join({root, relative}), why);
}

// A link among the sources is not copied, and the console and the log say so.
void skippedLine(const std::string& line) { settings().fmtE.Println("WARNING: " + line); }

} // namespace

Error CopyDirectory(const std::string& root, const std::string& src, const jov::own::Dir& dst) {
    jov::own::Dir from;
    Error why;
    if (jov::own::openDir(root, src, from, why) != jov::own::Outcome::Opened) return why;
    return jov::own::copyTree(from, dst, skippedLine);
}

void CleanupAppStageFolder() {
    const Settings& s = settings();
    const std::string stage = path::join({s.JOV_RUN_DIR, "appstage"});
    s.fmtE.Println("Cleaning " + stage);
    jov::own::Dir run;
    Error why;
    if (jov::own::openDir(s.JOV_ROOT_DIR, "run", run, why) != jov::own::Outcome::Opened) return;
    (void)jov::own::removeTree(run, "appstage", [](const std::string& line) { settings().fmtE.Println(line); });
}

Error UpdatePatchHistory(const std::string& component, const FileVersion& compver) {
    // The history itself, never what a link at its name leads to.
    jov::own::File history = jov::own::open(settings().JOV_ROOT_DIR, kHistoryName, jov::own::Use::Record,
                                            FILE_READ_DATA | FILE_APPEND_DATA, FILE_SHARE_READ);
    if (!history) {
        if (history.err.code() && jov::inUse(history.err.code()))
            return Error(history.path + " is in use by another process and cannot be written: " + history.err.message());
        return history.err;
    }
    const std::string& p = history.path;
    jov::UniqueHandle h = std::move(history.handle);
    jov::zip::FileSink sink(h.get());
    // A last record without its line end would swallow the first new one.
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(size.QuadPart - 1);
        ov.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = 0;
        DWORD n = 0;
        if (ReadFile(h.get(), &last, 1, &n, &ov) && n == 1 && last != '\n' && !sink.write("\n", 1))
            return Error::fromWin32("write", p, sink.lastError());
    }
    const std::string text = historyRecord(component, compver);
    if (!sink.write(text.data(), text.size())) return Error::fromWin32("write", p, sink.lastError());
    if (!h.close()) return Error::lastError("close", p);
    return {};
}

jov::Error PrepareAppStageFolder() {
    Settings& s = settings();
    const fmtEx& fmtE = s.fmtE;
    const std::string& root = s.JOV_ROOT_DIR;

    // What the history records. A missing history is empty; one that is
    // there but cannot be read ends the run, as it may record components
    // newer than those staged. A line that is not KEY=value (other programs
    // write the file too) is passed over with a warning: every well-formed
    // entry still counts.
    // A history that is a link or a second name is not read: it ends the run
    // (the link's own exit code).
    jov::ConfigMap history;
    std::string historyText;
    const jov::own::File historyFile = jov::own::readFile(root, kHistoryName, historyText);
    const std::string& historyPath = historyFile.path;
    if (!historyFile) {
        if (historyFile.outcome != jov::own::Outcome::Missing) return historyFile.err;
    } else {
        // The reader skips a UTF-8 byte-order mark; UTF-16 text it cannot read.
        if (jov::textForm(historyText) == jov::TextForm::Utf16)
            return Error(historyPath + " is UTF-16 text, which the patch history cannot be: save it as UTF-8 (or ANSI) "
                                       "text and run again.");
        std::optional<std::string> bad;
        jov::parseConfigKeepingPairs(historyText, history, bad);
        if (bad)
            fmtE.Println("WARNING: " + historyPath + ": passed over the line \"" + jov::shownSettingsLine(*bad) +
                         "\", which is not KEY=value; the other entries count.");
    }
    const Versions highest = highestFromHistory(history);
    DebugPrintln("core_bin_highest  = " + highest[core_bin].string());
    DebugPrintln("core_jdk_highest  = " + highest[core_jdk].string());
    DebugPrintln("core_java_highest = " + highest[core_java].string());
    std::array<bool, kComponentCount> required{};
    struct Described {
        int c;
        const char* require;
        const char* existing;
    };
    const Described data[] = {{data_nodepackages, "Require Node packages for patch", "Existing Node packages = "},
                              {data_runtimes, "Require Runtime for patch", "Existing Runtime = "},
                              {jovdb_libexec, "Require jovdb patch", "Existing jovdb = "}};
    for (const Described& d : data) {
        required[d.c] = isZero(highest[d.c]);
        DebugPrintln(required[d.c] ? std::string(d.require) : d.existing + highest[d.c].string());
    }

    // The newest staged components.
    const std::string stageRel = "run\\patch-stage";
    std::vector<DirEntry> entries;
    {
        jov::own::Dir stageDir;
        Error why;
        if (jov::own::openDir(root, stageRel, stageDir, why) != jov::own::Outcome::Opened) return why;
        if (Error e = jov::own::list(stageDir, entries, false)) return e;
    }
    std::vector<std::string> folders;
    for (const DirEntry& e : entries)
        if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink(e)) folders.push_back(e.name);
    const StageChoice choice = chooseStaged(folders, highest, required);
    // The sources, below the root.
    auto staged = [&](int c) { return choice.folder[c].empty() ? std::string() : stageRel + "\\" + choice.folder[c]; };
    std::array<std::string, kComponentCount> src;
    src[core_bin] = choice.folder[core_bin].empty() ? "bin" : staged(core_bin);
    src[core_jdk] = choice.folder[core_jdk].empty() ? "lib\\jdk" : staged(core_jdk);
    src[core_java] = choice.folder[core_java].empty() ? "lib\\java" : staged(core_java);
    src[data_nodepackages] = staged(data_nodepackages);
    src[data_runtimes] = staged(data_runtimes);
    // The database files are the staged folder's windows-x64 subfolder: a
    // staged folder without it holds none, as if nothing were staged.
    if (!choice.folder[jovdb_libexec].empty()) {
        const std::string binaries = staged(jovdb_libexec) + "\\windows-x64";
        jov::own::Dir probe;
        Error why;
        if (jov::own::openDir(root, binaries, probe, why) != jov::own::Outcome::Missing) src[jovdb_libexec] = binaries;
    }
    auto full = [&](const std::string& rel) { return rel.empty() ? rel : path::join({root, rel}); };

    // The chosen sources, at debug level.
    DebugPrintln("src_core_bin  " + full(src[core_bin]));
    DebugPrintln("src_core_jdk  " + full(src[core_jdk]));
    DebugPrintln("src_core_java " + full(src[core_java]));
    fmtE.Println();

    // First-install components, recorded in the history.
    struct Install {
        int c;
        const char* debug;
        const char* missing;
        std::string dest;
        const char* before;
        const char* after;
    };
    const Install installs[] = {
        {data_runtimes, "src_data_runtimes ",
         "at least one runtime package is required for install but none are available",
         "data\\runtimes\\" + choice.version[data_runtimes].string(), ".", "....."},
        {data_nodepackages, "src_data_nodepackages ", "node packages are required for install but are missing",
         "data\\nodepackages", "....", ".."},
        {jovdb_libexec, "src_jovdb_libexec ", "jovdb windows binaries are required for install but are missing",
         "lib\\libexec\\windows-x64", ".", ".."},
    };
    for (const Install& in : installs) {
        if (!required[in.c]) continue;
        DebugPrintln(in.debug + full(src[in.c]));
        if (src[in.c].empty()) return Error(in.missing);
        // Made and written as itself, every folder on the way: nothing of
        // the copy lands outside the root.
        jov::own::Dir dest;
        if (Error e = makeFolder(root, in.dest, dest)) return e;
        out::print(in.before);
        if (Error e = CopyDirectory(root, src[in.c], dest)) return e;
        out::print(in.after);
        // A component installed but not recorded would be taken for missing
        // by the next run: the run fails, and its packages stay.
        if (Error e = UpdatePatchHistory(componentName(in.c), choice.version[in.c]))
            return Error("the patch history records nothing of " + std::string(componentName(in.c)) + ": " +
                             e.message(),
                         e.code());
    }

    // The stage.
    const std::string stage = path::join({s.JOV_RUN_DIR, "appstage"});
    EndStageLeftovers(stage);
    // Everything below run is made and written through folders kept open,
    // none of them reached through a link: the server's account can write
    // there while this program, elevated, builds the stage.
    jov::own::Dir stageBin, stageJdk, stageJava;
    const struct {
        const char* rel;  // below the stage
        std::string* full;
        jov::own::Dir* dir;
    } stageFolders[] = {{"bin", &s.appstage_core_bin, &stageBin},
                        {"lib\\jdk", &s.appstage_core_jdk, &stageJdk},
                        {"lib\\java", &s.appstage_core_java, &stageJava}};
    for (const auto& f : stageFolders) {
        *f.full = path::join({stage, f.rel});
        if (Error e = makeFolder(root, path::join({"run\\appstage", f.rel}), *f.dir)) return e;
    }
    out::print("...");
    if (Error e = CopyDirectory(root, src[core_bin], stageBin)) return e;
    out::print(".....");
    if (Error e = CopyDirectory(root, src[core_jdk], stageJdk)) return e;
    out::print("............");
    Error javaErr = CopyDirectory(root, src[core_java], stageJava);
    out::print("....\n");

    // Patch mode for the staged controller.
    const std::pair<const char*, std::string> vars[] = {{"JOV_PATCH_DIR", path::toSlash(root)},
                                                        {"JAVA_DIR", path::toSlash(s.appstage_core_jdk)},
                                                        {"JOV_JAVA_CP", path::toSlash(s.appstage_core_java)}};
    for (const auto& [name, value] : vars) {
        jov::env::set(name, value);
        DebugPrintln(std::string(name) + " " + value);
    }

    // Folders the server expects.
    for (const char* d : {"data\\clientlaunchers\\updates", "lib\\webapp", "data\\filedepot"}) {
        jov::own::Dir made;
        (void)makeFolder(root, d, made);
    }
    return javaErr;
}

} // namespace jovpatch
