// The staged controller run: <root>\run\appstage\bin\jovsvr.exe in patch
// mode, its output filtered into the console and the log, and the two
// result texts of the patch command.
#include "env.h"
#include "jovpatch.h"
#include "path.h"
#include "process.h"
#include "secretmask.h"
#include "text.h"

#include <windows.h>

namespace jovpatch {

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
    const CommandLog cmdLog(commandLogPath());
    // Standard output and error on one pipe into the filter, the null device
    // as input. The child runs in a job that ends with this program: a patch
    // run that is ended leaves neither the staged controller nor its Java
    // running in the stage.
    (void)filter.FlushRecord();
    cmd.inJob = true;
    jov::proc::PipedRun how;
    jov::FilteredResult run = jov::runFiltered(cmd, how, filter, nullptr, false);
    if (!run.started) s.logger.print(run.err.message());
    const int code = run.code;
    const jov::Error err = run.err;
    jov::env::set("JOV_ROOT_DIR", s.JOV_ROOT_DIR);

    // Output sent to the command log instead is scanned too; output that
    // cannot be seen is never taken for success.
    const jov::Error unseen = cmdLog.passNewOutput(filter);
    if (unseen) fmtE.Println("ERROR: the command's output went to its log, which cannot be read: " + unseen.message());
    int result = code;
    if (code == 0 && !err) result = unseen ? kExitFailure : scanPatchResult(filter.FlushRecord(), 0);
    return {result, err};
}

} // namespace jovpatch
