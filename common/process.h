// Starting child processes: Windows argument quoting, explicit handle lists
// (a child inherits only the handles named for it), pipes and waiting.
#pragma once
#include "error.h"
#include "handle.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::proc {

// Quotes one argument by the rules CommandLineToArgvW and the C runtime
// read back: quotes when it is empty or holds blanks, tabs or quotes;
// backslashes before a quote (or before the closing quote) are doubled.
std::string quoteArg(std::string_view arg);
// Program and arguments as one command line, each quoted as needed.
std::string commandLine(const std::vector<std::string>& argv);

// An anonymous pipe whose ends are not inheritable; a child gets its end
// through StartInfo's standard handles, which go into the handle list.
struct Pipe {
    UniqueHandle read, write;
    // `size`: the buffer size the pipe is asked for (0: the system's default).
    static Error create(Pipe& out, DWORD size = 0);
    // The same with a read end for overlapped reads (a reader that can be
    // told to stop while it waits); the write end is a plain handle.
    static Error createOverlapped(Pipe& out);
};

// The null device, opened inheritable-capable for a child's standard stream.
UniqueHandle openNul(bool forWrite);

struct StartInfo {
    std::string program;                 // full path of the executable
    std::vector<std::string> args;       // argv[0] included
    std::optional<std::string> cmdLine;  // overrides the quoted args when set
    std::optional<std::string> cwd;
    const std::wstring* environment = nullptr;  // a block from env::Block::build; null: the process's own (env::processBlock)
    HANDLE stdIn = nullptr, stdOut = nullptr, stdErr = nullptr;  // null: none given
    DWORD flags = 0;                     // creation flags
    bool showHidden = false;             // STARTF_USESHOWWINDOW with SW_HIDE
};

struct Child {
    UniqueHandle process, thread;
    DWORD pid = 0;
};

// Starts the program. Only the three standard handles (those given) are
// inherited, through PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
Error start(const StartInfo& si, Child& out);
// Starts the program as `start` does, inside a new job of its own that ends
// every process in it once its last handle closes: `job` holds that handle,
// so the child and everything it starts end with the caller, however the
// caller ends. Nothing in the job may break away from it.
Error startInJob(const StartInfo& si, Child& out, UniqueHandle& job);
// Waits for the process; returns its exit code, or an error.
Error wait(const Child& c, DWORD& exitCode, DWORD timeoutMs = INFINITE);

// The text of a child's non-zero exit: "exit status <code>".
std::string exitStatusText(DWORD code);

// Captured runs: standard input is the null device, standard output and
// error go together into `output` (or apart into `stdoutText` and
// `stderrText`). The capture ends with the output; once the program has
// ended, it ends as soon as the output has stayed quiet for a moment, and at
// the latest after a short grace, so that a process the program left behind
// holding its output (or still writing into it) cannot hold the caller. The
// error is the start's, a read's or the wait's; what was captured is kept.
Error runCaptured(StartInfo si, std::string& output, DWORD& exitCode);
Error runCaptured(StartInfo si, std::string& stdoutText, std::string& stderrText, DWORD& exitCode);

// Piped runs: the child's output on pipes of ours that readers consume while
// it runs (its standard error's reader on a thread of its own); the run waits
// for the readers, which end with the output, and then for the child.
struct PipedRun {
    bool consoleInput = false;  // the caller's standard input; else the null device
    bool merged = false;        // standard error on the output's pipe (no error reader)
    bool inJob = false;         // in a job of its own that ends with the caller (startInJob)
    DWORD pipeBuffer = 0;       // asked-for pipe buffer size (0: the system's)
};
using PipeReader = std::function<void(HANDLE)>;
// `started` is false when the child could not be started: the error is then
// the start's. A child asked to break away from the caller's job that the
// job does not let go runs inside it.
Error runPiped(StartInfo si, const PipedRun& how, const PipeReader& readOut, const PipeReader& readErr,
               DWORD& exitCode, bool& started);

} // namespace jov::proc
