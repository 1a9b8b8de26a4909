// jovpatch: applies the patch packages of an installation. It extracts the
// packages into run\patch-stage, builds the application stage, runs the
// staged controller's "patch apply -v" and "patch clean", and mirrors every
// message into logs\jovpatch.log.
#include "env.h"
#include "fileio.h"
#include "flags.h"
#include "layout.h"
#include "handle.h"
#include "installlock.h"
#include "jovpatch.h"
#include "ownfile.h"
#include "path.h"
#include "text.h"

#include <windows.h>

#include <optional>

namespace jovpatch {
namespace {

namespace out = jov::out;
namespace path = jov::path;

struct Flags {
    bool version = false;
    bool skipselfupdate = false;
    bool extractZip = true;
    bool cleanAppStage = true;
    bool clean = false;
};

// The installation's start lock, run\jovsvr.lock, in the controller's form,
// held for the whole run: a second patch run, and a start, restart or stop
// of the controller, wait for it (and this run for theirs). The staged
// controller's own commands (patch, status) take no start lock, so they run
// under this one.
std::optional<int> takeInstallationLock(jov::UniqueHandle& held) {
    Settings& s = settings();
    // A first installation may have no run folder yet.
    {
        jov::own::Dir run;
        jov::Error why;
        (void)jov::own::openDir(s.JOV_ROOT_DIR, jov::layout::kRunFolder, run, why, true);
    }
    const jovsvr::InstallationLock lock(s.JOV_ROOT_DIR);
    const std::string minutes = std::to_string(jovsvr::kStartLockWaitMs / 60000) + " minutes";
    const jovsvr::LockTry t = lock.take(held, [&] {
        s.fmtE.Println("Another patch run, or a start, restart or stop of Ambrel Vantor Server, is under way in "
                       "this installation; waiting for it to end (at most " + minutes + ")...");
    });
    if (t.kind == jovsvr::LockTry::Held) return std::nullopt;
    if (t.kind == jovsvr::LockTry::Failed)
        s.fmtE.Fprintln(out::Stream::Err, "ERROR: cannot take the lock " + lock.path() + ": " + t.why);
    else
        s.fmtE.Fprintln(out::Stream::Err, "ERROR: another patch run or jovsvr command still holds " + lock.path() +
                                              " after " + minutes + "; try again when it has ended.");
    return kExitPatchLock;
}

// An empty console line: a bare line end on standard output, not logged.
void emptyLine() { out::print("\n"); }

int run(const std::vector<std::string>& args) {
    Settings& s = settings();

    // Flags.
    Flags f;
    jov::FlagSet flags(args.empty() ? "jovpatch" : args[0]);
    flags.addSwitch("version", &f.version, "Print version information and exit.");
    flags.addSwitch("skipselfupdate", &f.skipselfupdate, "Do not locate newer patch binary to self-update.");
    flags.addSwitch("extractZip", &f.extractZip, "Actually extract ZIP file content to patch-stage folder.");
    flags.addSwitch("cleanAppStage", &f.cleanAppStage, "Removes application stage folder after use.");
    flags.addSwitch("clean", &f.clean, "Removes all patch zip that were acted upon after successful patch.");
    switch (flags.parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()))) {
    case jov::FlagSet::Result::Help:
        out::print(flags.usage());
        return kExitOk;
    case jov::FlagSet::Result::Error:
        out::printErr(flags.error() + flags.usage());
        return kExitPackages;
    case jov::FlagSet::Result::Ok: break;
    }
    const fmtEx& fmtE = s.fmtE;

    // Banner and version.
    if (f.version) {
        out::line(banner());
        out::line(legalNotice());
        out::line(revisionStamp());
        return kExitOk;
    }

    // The installation root: JOV_ROOT_DIR, else three levels above the
    // program (it lies in <root>\patch\bin).
    std::string root = jov::env::getOr("JOV_ROOT_DIR");
    if (root.empty()) {
        const std::string exe = jov::fs::executablePath();
        if (exe.empty()) {
            out::lineErr("Unable to determine JOV_ROOT_DIR.  Please specify in environment and run jovsvr again.");
            return kExitFailure;
        }
        root = path::dir(path::dir(path::dir(exe)));
    }
    jov::env::set("JOV_ROOT_DIR", root);
    s.JOV_ROOT_DIR = root;
    s.JOV_RUN_DIR = path::join({root, jov::layout::kRunFolder});
    s.JOV_PATCH_DIR = path::join({root, "/patch"});

    // The log file; its folder must exist.
    // Opened as itself: a link or second name at its name is removed as
    // itself and the log made anew; a linked logs folder, or a link that
    // opens only as what it leads to, is refused.
    jov::own::File log = jov::own::open(root, "logs\\jovpatch.log", jov::own::Use::Append, FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!log) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        out::printErr(logLine(now, log.err.message()));
        return kExitFailure;
    }
    const jov::UniqueHandle logFile = std::move(log.handle);
    s.logger.setOutput(logFile.get());
    s.fmtE.setLogger(&s.logger);
    if (log.replaced)
        s.logger.print(log.path + " was a link or a second name of another file: removed as itself, the log made anew");

    // One patch run at a time, and no start, restart or stop during it.
    jov::UniqueHandle installationLock;
    if (std::optional<int> busy = takeInstallationLock(installationLock)) return *busy;

    // The packages.
    fmtE.Println(banner());
    fmtE.Println("Looking for patch packages.");
    auto [zipList, listErr] = EnumPatchPackages();
    if (listErr) {
        // A reader that holds the folder without sharing keeps its listing
        // out: it is named, so that it is not taken for a broken installation.
        if (jov::inUse(listErr.code()))
            fmtE.Fprintln(out::Stream::Err, "ERROR: the patch folder is in use by another process: " + listErr.message());
        fmtE.Fprintln(out::Stream::Err, "Unable to locate any patch files (e.g. JOVServer-version-windows-x64.zip).  "
                                        "Please repair the product installation folder.");
        return kExitPackages;
    }

    // Nothing is written through a link in the scratch folders.
    if (jov::Error e = clearScratchLinks(s.JOV_ROOT_DIR)) {
        fmtE.Print("ERROR: " + e.message() + "\n");
        return kExitFailure;
    }

    // Extraction.
    std::vector<std::string> acted;
    if (f.extractZip) {
        fmtE.Println("Extracting patch packages. This may take some time...");
        Extraction x = ExtractPackages(zipList);
        if (x.exitCode) return *x.exitCode;
        acted = std::move(x.acted);
        fmtE.Println("Extraction has completed.");
    }

    // The application stage.
    fmtE.Println("Prepare Application stage to apply JOV Server patches.");
    if (jov::Error e = PrepareAppStageFolder()) {
        fmtE.Print("ERROR: " + e.message() + "\n");
        return e.code() == jov::own::kLinkRefused ? kExitInstallationLink : kExitFailure;
    }
    emptyLine();
    fmtE.Println("Application stage is ready for patching.");
    fmtE.Println("Begin JOV Server patching process.  This may take some time...");
    emptyLine();

    // The staged controller: apply, then clean after a clean exit.
    auto [result, runErr] = RunJovSvrFromAppStage({"patch", "apply", "-v"});
    emptyLine();
    fmtE.Println("JOV Server patching has completed.");
    if (!runErr) {
        fmtE.Println("Clean patch-stage folder.");
        (void)RunJovSvrFromAppStage({"patch", "clean"});
        emptyLine();
    }

    // Clean-up.
    if (f.cleanAppStage) {
        fmtE.Println("Clean Application stage folder.");
        CleanupAppStageFolder();
        emptyLine();
    }
    if (f.clean && result == 0) {
        fmtE.Println("Clean all existing patch zips.");
        if (!acted.empty())
            CleanPackages(acted);
        else
            fmtE.Println("No patch zips were acted upon in this run; none removed.");
    }

    // The result line, in the console and the log.
    fmtE.Println();
    fmtE.Print("Completed with code " + std::to_string(result) + ".");
    fmtE.Println();
    return result;
}

} // namespace
} // namespace jovpatch

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(jov::narrow(argv[i]));
    return jovpatch::run(args);
}
