// The staged controller run: <root>\run\appstage\bin\jovsvr.exe in patch
// mode, its output filtered into the console and the log, and the two
// result texts of the patch command.
#include "env.h"
#include "handle.h"
#include "jovpatch.h"
#include "ownfile.h"
#include "path.h"
#include "process.h"
#include "secretmask.h"
#include "serverpid.h"
#include "text.h"

#include <windows.h>
#include <tlhelp32.h>

namespace jovpatch {

void EndStageLeftovers(const std::string& stage) {
    // The stage as it is: a folder of its own below the root, never a link
    // (whose target's processes are none of this run's business), and its
    // final path read from the folder held.
    jov::own::Dir held;
    jov::Error why;
    if (jov::own::openDir(settings().JOV_ROOT_DIR, "run\\appstage", held, why) != jov::own::Outcome::Opened) return;
    const std::string finalStage = jov::finalPathOf(held.get());
    if (finalStage.empty()) return;
    jov::UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe)) {
        if (pe.th32ProcessID == GetCurrentProcessId() || pe.th32ProcessID == 0) continue;
        jov::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                        pe.th32ProcessID));
        if (!h) continue;
        wchar_t buf[32768];
        DWORD n = 32768;
        if (!QueryFullProcessImageNameW(h.get(), 0, buf, &n)) continue;
        const std::string image = jov::narrow(std::wstring_view(buf, n));
        // The name as reported first; what the image is, only for those.
        if (!jov::path::isWithin(stage, image) && !jov::path::isWithin(finalStage, image)) continue;
        const std::string finalImage = jov::server::finalPath(image, false);
        if (finalImage.empty() || !jov::path::isWithin(finalStage, finalImage)) continue;
        settings().fmtE.Println("Ending process " + std::to_string(pe.th32ProcessID) + " (" + image +
                                "), left running in the application stage by an earlier run.");
        if (TerminateProcess(h.get(), 1)) WaitForSingleObject(h.get(), 10000);
    }
}

std::pair<int, jov::Error> RunJovSvrFromAppStage(const std::vector<std::string>& args) {
    Settings& s = settings();
    const fmtEx& fmtE = s.fmtE;
    jov::proc::StartInfo cmd;
    cmd.program = jov::path::join({s.appstage_core_bin, "jovsvr.exe"});
    cmd.args = {cmd.program};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());

    // The staged controller takes its root from JOV_PATCH_DIR alone.
    jov::env::unset("JOV_ROOT_DIR");
    const jov::env::Block env = jov::env::Block::current();
    const std::wstring block = env.build();
    cmd.environment = &block;

    if (IsDebug()) {
        const std::string dashes(38, '-');
        fmtE.Println(dashes);
        fmtE.Print("Command>" + cmd.program + " ");
        std::string words;
        for (const std::string& a : args) words += a + " ";
        fmtE.Print(words + "\n");
        fmtE.Println("Env:");
        for (const auto& [name, value] : env.entries()) fmtE.Println(name + "=" + jov::shownValue(name, value));
        fmtE.Println(dashes);
    }

    jov::Logfilter filter = NewPatchLogfilter(&s.logger);
    CommandLog cmdLog;
    // Standard output and error on one pipe into the filter, the null device
    // as input. The child is made inside a job that ends with this program:
    // a patch run that is ended, at any moment, leaves neither the staged
    // controller nor its Java running (or suspended) in the stage.
    (void)filter.FlushRecord();
    cmd.inJob = true;
    jov::proc::PipedRun how;
    jov::FilteredResult run = jov::runFiltered(cmd, how, filter, nullptr, false);
    if (!run.started) s.logger.print(run.err.message());
    const int code = run.code;
    const jov::Error err = run.err;
    jov::env::set("JOV_ROOT_DIR", s.JOV_ROOT_DIR);

    // Output sent to the command log instead is scanned too (after the
    // output of the pipe); output that cannot be seen is never taken for
    // success.
    std::string logged;
    const jov::Error unseen = cmdLog.finish(logged);
    if (unseen) fmtE.Println("ERROR: output the staged controller may have written to its command log cannot be seen: " +
                             unseen.message());
    int result = code;
    if (code == 0 && !err) result = unseen ? kExitFailure : scanPatchResult(filter.FlushRecord() + logged, 0);
    return {result, err};
}

} // namespace jovpatch
