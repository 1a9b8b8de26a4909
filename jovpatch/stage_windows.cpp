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

// A folder of the stage, made when missing and kept open; one reached
// through a link is refused.
Error openStageFolder(FolderCache& folders, const std::string& dir, FolderCache::Folder& out) {
    if (Error e = folders.ensure(dir, out)) return createDirFailed(dir, e);
    return {};
}

// Copies one file into an open folder of the stage: the source is read
// as it is (links followed), the file is written through a handle opened
// relative to its folder, so nothing that stands in the stage is followed.
Error copyIntoFolder(const std::string& from, const OpenFolder& folder, const std::string& leaf,
                     const std::string& to, bool readOnly) {
    jov::UniqueHandle in(CreateFileW(widen(longPath(from)).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!in) return Error::lastError("open", from);
    if (Error e = jov::checkRegularFile(in.get(), from)) return e;
    jov::UniqueHandle out;
    if (Error e = createInFolder(folder, leaf, to, out)) return e;
    if (Error e = jov::copyContent(in.get(), from, out.get(), to)) return e;
    if (readOnly && !jov::setReadOnlyOpened(out.get(), true)) return Error::lastError("chmod", to);
    if (!out.close()) return Error::lastError("close", to);
    return {};
}

} // namespace

Error createDir(const std::string& dir) {
    if (jov::fs::exists(dir, jov::fs::IfUnsure::Present)) return {};
    if (Error e = makeDirsLong(dir)) return createDirFailed(dir, e);
    return {};
}

Error CopyDirectory(const std::string& src, const std::string& dst, FolderCache* folders) {
    std::vector<DirEntry> entries;
    if (Error e = jov::listFolder(src, entries)) return e;
    FolderCache::Folder here;
    if (folders)
        if (Error e = openStageFolder(*folders, dst, here)) return e;
    for (const DirEntry& entry : entries) {
        const std::string from = path::join({src, entry.name});
        const std::string to = path::join({dst, entry.name});
        const std::wstring wfrom = widen(longPath(from));
        const std::wstring wto = widen(longPath(to));
        const bool keepMode = !isLink(entry);
        const bool readOnly = (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0;
        // The status of what the entry leads to, links followed.
        jov::UniqueHandle h(CreateFileW(wfrom.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!h || !GetFileInformationByHandle(h.get(), &info)) return Error::lastError("stat", from);
        h.reset();
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (folders) {
                FolderCache::Folder sub;
                if (Error e = openStageFolder(*folders, to, sub)) return e;
                if (Error e = CopyDirectory(from, to, folders)) return e;
                BY_HANDLE_FILE_INFORMATION made{};
                if (keepMode && (!GetFileInformationByHandle(sub->get(), &made) ||
                                 ((made.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) != readOnly))
                    if (Error e = setReadOnlyInFolder(*here, entry.name, to, readOnly)) return e;
                continue;
            }
            if (Error e = createDir(to)) return e;
            if (Error e = CopyDirectory(from, to)) return e;
        } else if (folders) {
            if (Error e = copyIntoFolder(from, *here, entry.name, to, keepMode && readOnly)) return e;
            continue;
        } else {
            makeWritable(wto);
            if (Error e = jov::Copy(longPath(from), longPath(to))) return e;
        }
        if (keepMode) setReadOnly(wto, readOnly);
    }
    return {};
}

void CleanupAppStageFolder() {
    const std::string stage = path::join({settings().JOV_RUN_DIR, "appstage"});
    settings().fmtE.Println("Cleaning " + stage);
    (void)jov::CompletelyDeleteFolder(stage, [](const std::string& line) { settings().fmtE.Println(line); });
}

Error UpdatePatchHistory(const std::string& component, const FileVersion& compver) {
    // The history itself, never what a link at its name leads to.
    jov::own::File history = jov::own::open(settings().JOV_ROOT_DIR, kHistoryName, jov::own::Use::Record,
                                            FILE_READ_DATA | FILE_APPEND_DATA, FILE_SHARE_READ);
    if (!history) return history.err;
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
    const std::string stageDir = path::join({s.JOV_RUN_DIR, "patch-stage"});
    std::vector<DirEntry> entries;
    if (Error e = jov::listFolder(stageDir, entries, false)) return e;
    std::vector<std::string> folders;
    for (const DirEntry& e : entries)
        if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink(e)) folders.push_back(e.name);
    const StageChoice choice = chooseStaged(folders, highest, required);
    auto staged = [&](int c) { return choice.folder[c].empty() ? std::string() : path::join({stageDir, choice.folder[c]}); };
    std::array<std::string, kComponentCount> src;
    src[core_bin] = choice.folder[core_bin].empty() ? path::join({root, "bin"}) : staged(core_bin);
    src[core_jdk] = choice.folder[core_jdk].empty() ? path::join({root, "lib", "jdk"}) : staged(core_jdk);
    src[core_java] = choice.folder[core_java].empty() ? path::join({root, "lib", "java"}) : staged(core_java);
    src[data_nodepackages] = staged(data_nodepackages);
    src[data_runtimes] = staged(data_runtimes);
    // The database files are the staged folder's windows-x64 subfolder: a
    // staged folder without it holds none, as if nothing were staged.
    if (!choice.folder[jovdb_libexec].empty()) {
        const std::string binaries = path::join({staged(jovdb_libexec), "windows-x64"});
        if (jov::fs::exists(binaries, jov::fs::IfUnsure::Present)) src[jovdb_libexec] = binaries;
    }

    // The chosen sources, at debug level.
    DebugPrintln("src_core_bin  " + src[core_bin]);
    DebugPrintln("src_core_jdk  " + src[core_jdk]);
    DebugPrintln("src_core_java " + src[core_java]);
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
         path::join({root, "data", "runtimes", choice.version[data_runtimes].string()}), ".", "....."},
        {data_nodepackages, "src_data_nodepackages ", "node packages are required for install but are missing",
         path::join({root, "data", "nodepackages"}), "....", ".."},
        {jovdb_libexec, "src_jovdb_libexec ", "jovdb windows binaries are required for install but are missing",
         path::join({root, "lib", "libexec", "windows-x64"}), ".", ".."},
    };
    for (const Install& in : installs) {
        if (!required[in.c]) continue;
        DebugPrintln(in.debug + src[in.c]);
        if (src[in.c].empty()) return Error(in.missing);
        if (Error e = createDir(in.dest)) return e;
        out::print(in.before);
        if (Error e = CopyDirectory(src[in.c], in.dest)) return e;
        out::print(in.after);
        // A failure to append is passed over; a link is named.
        if (Error e = UpdatePatchHistory(componentName(in.c), choice.version[in.c]); e.code() == jov::own::kLinkRefused)
            fmtE.Println("WARNING: " + e.message() + "; the history records nothing of this run.");
    }

    // The stage.
    const std::string stage = path::join({s.JOV_RUN_DIR, "appstage"});
    EndStageLeftovers(stage);
    s.appstage_core_bin = path::join({stage, "bin"});
    s.appstage_core_jdk = path::join({stage, "lib", "jdk"});
    s.appstage_core_java = path::join({stage, "lib", "java"});
    // Everything below run is made and written through folders kept open,
    // none of them reached through a link: the server's account can write
    // there while this program, elevated, builds the stage.
    FolderCache stageFolders(root);
    for (const std::string* d : {&s.appstage_core_bin, &s.appstage_core_jdk, &s.appstage_core_java}) {
        FolderCache::Folder made;
        if (Error e = openStageFolder(stageFolders, *d, made)) return e;
    }
    out::print("...");
    if (Error e = CopyDirectory(src[core_bin], s.appstage_core_bin, &stageFolders)) return e;
    out::print(".....");
    if (Error e = CopyDirectory(src[core_jdk], s.appstage_core_jdk, &stageFolders)) return e;
    out::print("............");
    Error javaErr = CopyDirectory(src[core_java], s.appstage_core_java, &stageFolders);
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
    for (const char* d : {"data\\clientlaunchers\\updates", "lib\\webapp", "data\\filedepot"})
        (void)createDir(path::join({root, d}));
    return javaErr;
}

} // namespace jovpatch
