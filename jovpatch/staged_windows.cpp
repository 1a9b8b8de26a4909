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

namespace {

// Runs the child with its standard output and error on one pipe into the
// filter and the null device as its input; returns its exit code. The child
// runs in a job that ends with this program: a patch run that is ended
// leaves neither the staged controller nor its Java running in the stage.
std::pair<int, jov::Error> waitFilterCmdOutputs(const jov::proc::StartInfo& cmd, jov::Logfilter& logStreamerOut) {
    (void)logStreamerOut.FlushRecord();
    jov::proc::Pipe pipe;
    jov::Error e = jov::proc::Pipe::create(pipe);
    jov::UniqueHandle nul = jov::proc::openNul(false);
    jov::proc::Child child;
    jov::UniqueHandle job;
    if (!e) {
        jov::proc::StartInfo si = cmd;
        si.stdIn = nul.get();
        si.stdOut = pipe.write.get();
        si.stdErr = pipe.write.get();
        e = jov::proc::startInJob(si, child, job);
    }
    pipe.write.reset();  // the read ends when the child's copies close
    if (e) {
        const std::string text = "cmd.Start() error: " + e.message();
        settings().logger.print(text);
        return {-1, jov::Error(text, e.code())};
    }
    std::vector<char> buf(64 * 1024);
    DWORD n = 0;
    while (ReadFile(pipe.read.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) && n > 0)
        logStreamerOut.Write(std::string_view(buf.data(), n));
    // A last line without its line end goes on once the output has ended.
    logStreamerOut.FlushPending();
    DWORD code = 0;
    if (jov::Error w = jov::proc::wait(child, code)) return {-1, w};
    if (code != 0) return {static_cast<int>(code), jov::Error("exit status " + std::to_string(static_cast<int>(code)))};
    return {0, {}};
}

} // namespace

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
    auto [code, err] = waitFilterCmdOutputs(cmd, filter);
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
