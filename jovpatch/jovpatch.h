// jovpatch, the patch applier: process-wide settings, exit codes and the
// steps of a patch run.
#pragma once
#include "error.h"
#include "fileversion.h"
#include "handle.h"
#include "logfilter.h"
#include "ownfile.h"
#include "stdoutlog.h"
#include "zip.h"

#include <array>
#include <thread>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace jovpatch {

using jov::FileVersion;
inline bool isZero(const FileVersion& v) { return FileVersion::compare(v, FileVersion{}) == 0; }

inline constexpr const char* kBannerPrefix = "Ambrel Vantor Server Patch Updates -- Version ";

// Exit codes of jovpatch; the patch run's own result passes through.
enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,        // root, log file, application stage, copying an entry, a history record
    kExitPackages = 2,       // patch folder unreadable, nothing extracted, creating or opening an entry, flags
    kExitMkDir = 5,          // parent folders of an extracted file
    kExitServerRunning = 1701,
    kExitComponentFailed = 1702,
    kExitInstallationLink = 1703,  // a file that holds state, or a folder a first install writes into, is a link
                                   // or a second name
    kExitPatchLock = 1704,         // another patch run, start, restart or stop held the installation too long
};

struct Settings {
    std::string JOV_ROOT_DIR;   // the installation root
    std::string JOV_RUN_DIR;    // <root>\run
    std::string JOV_PATCH_DIR;  // <root>\patch (not the variable set for the staged run)
    int dEBUG_ENABLED = 0;
    bool dEBUG_ENABLED_checked = false;
    Logger logger;  // the standard logger; its output is logs\jovpatch.log
    fmtEx fmtE;
    std::string appstage_core_bin, appstage_core_jdk, appstage_core_java;
};
Settings& settings();

// --- envhelp ---
bool IsDebug();        // reads JOV_DEBUG on the first call
int getDebugLevel();
void DebugPrintln(std::string_view text);  // through fmtE from level 3 on
// "Ambrel Vantor Server Patch Updates -- Version <v> (<date>,<hash>)".
std::string banner();
std::string revisionStamp();
const char* legalNotice();

// --- packages: names, choice and entries (no file-system work) ---
// Matches a file name against the package pattern; the name and version groups.
bool matchPackageName(const std::string& fileName, std::string& nameGroup, std::string& versionGroup);
// The chosen (newest) base package, then the other valid packages in list
// order. Names that match but carry an unparsable version go to `invalid`.
std::vector<std::string> filterHighestBasePackage(const std::vector<std::string>& zipList,
                                                  std::vector<std::string>* invalid = nullptr);
enum class EntryKind { Ignored, PatchProgram, Run };
EntryKind classifyEntry(const std::string& name);
// Where an entry lands: <root>\<name> for "run/" entries, which must lie
// inside <root>\run, and <patchBin>\<name> for a patch program, inside
// <patchBin>. Empty when the name is not safe to write: a drive letter or
// ":" anywhere, ".." that climbs out, a control character, a device name, a
// part ending in a dot or blank.
std::string entryDestination(const std::string& root, const std::string& patchBin, const std::string& name,
                             EntryKind kind, bool isDir);

// --- the application stage: components and patch history (no file-system work) ---
enum Component { core_bin, core_jdk, core_java, data_nodepackages, data_runtimes, jovdb_libexec, kComponentCount };
const char* componentName(int c);
// Splits a history key or staged folder name at "-": the first piece names a
// component, the second is its version.
bool parseComponentName(std::string_view text, int& component, FileVersion& version);
using Versions = std::array<FileVersion, kComponentCount>;
Versions highestFromHistory(const std::map<std::string, std::string>& history);
struct StageChoice {
    std::array<std::string, kComponentCount> folder;  // staged folder name; empty: none staged is newer
    Versions version;
};
// Picks, per component, the newest staged folder that is newer than the
// history's version; the data components only when required.
StageChoice chooseStaged(const std::vector<std::string>& folders, const Versions& highest,
                         const std::array<bool, kComponentCount>& required);
// The two history lines for a component installed by jovpatch.
std::string historyRecord(const std::string& component, const FileVersion& version);

// --- the staged run's output filter ---
std::string getDefaultFilterString();
std::string filterStringFor(int level);
std::pair<std::string, int> filterText(std::string_view in, std::string_view filter);
// The output step of the staged run's filter: a line that filterText
// passes goes on whole, with its line end; a refused one is dropped.
std::string patchOutputStep(std::string_view line, std::string_view filter);
// The staged run's filter: whole lines however long, each through
// patchOutputStep; recorded, shown on standard output (prefix "stdout")
// and logged.
jov::Logfilter NewPatchLogfilter(const Logger* logger, std::string prefix = "stdout");
// The result that the recorded output sets: the last line matching the
// "server is running" text gives 1701, the "critical failure" text 1702;
// `result` when no line matches.
int scanPatchResult(std::string_view recorded, int result);
// The two result texts, each read in one line (without its line end) in
// time linear in its length.
bool isServerRunningText(std::string_view line);
bool isCriticalFailureText(std::string_view line);
namespace detail {
// The same by the patch command's expressions (the tests compare both).
bool serverRunningByExpression(std::string_view line);
bool criticalFailureByExpression(std::string_view line);
} // namespace detail

// --- which entries of a package to write, and in what order (extractplan) ---
// A path in the letter case Windows compares names in.
std::string foldCase(const std::string& p);
// Whether a part of an entry name could be the short (8.3) name of another
// file or folder: a "~" in a name of at most eight characters before an
// extension of at most three. Windows and Wine resolve such a name to the
// file whose long name it abbreviates.
bool mayBeShortName(std::string_view part);
bool hasShortNamePart(std::string_view entryName);

// The files that workers are writing, by their folded destinations, so
// that files written at the same time end as writing them one by one in the
// directory's order would. A file must wait for the ones before it that
// write the same place, that put a file where it needs a folder, or that
// need a folder where it puts a file. (An entry whose name may hold a short
// name can meet any file by another name: it waits for all, alone.)
class FilesInFlight {
public:
    // `place`: folded destination, whose first `base` characters (the root)
    // nobody creates.
    bool conflicts(const std::string& place, size_t base) const;
    void add(const std::string& place, size_t base);
    void remove(const std::string& place, size_t base);
    bool empty() const { return files_.empty(); }

private:
    std::unordered_multiset<std::string> files_;
    std::unordered_map<std::string, size_t> folders_;  // folders the files need, and how many need each
};

// --- the packages on disk (files_windows) ---
// The entry's name. A name without the UTF-8 flag (and without a Unicode
// path field) is in the OEM code page of the machine that made the archive;
// Windows' own archiver writes the system's, so this machine's code page is
// the best reading (the container reader assumes the format's CP437).
std::string entryName(const jov::zip::Entry& e, unsigned oemCodePage);
std::pair<std::vector<std::string>, jov::Error> EnumPatchPackages();
// The packages acted upon, or the exit code the run ends with.
struct Extraction {
    std::vector<std::string> acted;
    std::optional<int> exitCode;
};
Extraction ExtractPackages(const std::vector<std::string>& origzipList);
void CleanPackages(const std::vector<std::string>& zipList);

// --- the application stage on disk (stage_windows) ---
jov::Error PrepareAppStageFolder();
jov::Error UpdatePatchHistory(const std::string& component, const FileVersion& compver);
std::string GetRelativeJovLibDir(const std::string& add);
// Copies the folder `src` (below `root`, opened as itself) into the open
// folder `dst`: a link or second name among the sources is skipped with a
// warning, every destination is made as itself (own::copyTree).
jov::Error CopyDirectory(const std::string& root, const std::string& src, const jov::own::Dir& dst);
void CleanupAppStageFolder();

// --- output that the staged controller wrote to its command log (cmdlog_windows) ---
// What a file looked like at one moment; any change means it was written.
struct CommandLogStamp {
    bool exists = false;
    uint64_t size = 0, written = 0, created = 0;
    bool operator==(const CommandLogStamp&) const = default;
};
// The most of the command log that is read; a longer log cannot be read whole.
inline constexpr size_t kCommandLogLimit = 32u * 1024 * 1024;
// The command log, <root>\logs\jovsvr-cmd.log, held open (made when
// missing, opened as itself) for the whole staged run and read, through
// that handle, while the run lasts: what the run writes there goes through
// a filter of its own (shown, logged, recorded) as it is written, so that a
// later rewrite of the log cannot hide what was read. While the staged
// controller has the log open it shares only reading: nobody else can
// write it then.
class CommandLog {
public:
    CommandLog();
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;
    // After the run: reads what is left, then gives the recorded text of
    // what the run wrote there (empty when it wrote nothing). An error when
    // what the run wrote cannot be read whole: the log could not be held,
    // was emptied, cut shorter or rewritten where it had been read, renamed
    // or replaced, or is larger than kCommandLogLimit.
    jov::Error finish(std::string& record);

private:
    void watch();
    void observe(bool last);

    std::string path_;
    jov::UniqueHandle held_;
    jov::UniqueHandle stop_;  // an event: the run has ended
    jov::Error heldErr_;
    CommandLogStamp before_, last_;
    bool changed_ = false;
    std::string seen_;       // what the run wrote there, as it was read
    std::string problem_;    // why what was read no longer stands there
    jov::Logfilter filter_;
    std::thread watcher_;
};

// --- jovpatch's scratch folders (extract_windows) ---
// Removes every link in run\patch-stage and run\appstage (each of them
// included), never following one: a symbolic link or junction goes as
// itself, a file with another name elsewhere loses this one. A link that
// cannot be told from its target (it opens as the target) is an error that
// names it, and so is one that cannot be removed.
// `root`: the installation root.
jov::Error clearScratchLinks(const std::string& root);

// --- the staged controller run (staged_windows) ---
// The result code (the exit code; -1 when the child did not start) and the
// error of the run.
std::pair<int, jov::Error> RunJovSvrFromAppStage(const std::vector<std::string>& args);
// Ends every process whose image lies in the stage folder (by final paths;
// a stage that is a link is left alone): what an earlier run that was ended
// left there, which would hold the stage's files.
void EndStageLeftovers(const std::string& stage);

} // namespace jovpatch
