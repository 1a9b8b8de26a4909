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
    static Error createOverlapped(Pipe& out, DWORD size = 0);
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
    // In a new job of its own that ends every process in it once its last
    // handle closes (the Child's `job`): the child and everything it starts
    // end with the run, and with the caller however the caller ends. The
    // child is made inside the job (PROC_THREAD_ATTRIBUTE_JOB_LIST), so no
    // moment exists at which it is outside; where the system cannot do that,
    // it is made suspended and put into the job before it runs. Nothing in
    // the job may break away from it (CREATE_BREAKAWAY_FROM_JOB is dropped).
    bool inJob = false;
};

struct Child {
    UniqueHandle job;  // with StartInfo::inJob; closing it ends what is left in it
    UniqueHandle process, thread;
    DWORD pid = 0;
};

// Starts the program. Only the three standard handles (those given) are
// inherited, through PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
Error start(const StartInfo& si, Child& out);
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

// The output of a piped run as its reader takes it: reads that end at the
// end of the output, or once the run has ended the capture (see runPiped).
class PipeSource {
public:
    // A plain handle, read to its end.
    explicit PipeSource(HANDLE h) : h_(h) {}
    // A handle opened for overlapped reads, whose reads also end once `stop`
    // is set.
    PipeSource(HANDLE h, HANDLE stop);
    ~PipeSource();
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;
    // The next bytes (`got` may be 0); false at the end.
    bool read(char* buf, DWORD size, DWORD& got);
    // The read error that ended it (0: the output's end, or the capture's).
    DWORD error() const { return error_; }

private:
    friend class PipeWatch;
    HANDLE h_;
    HANDLE stop_ = nullptr, event_ = nullptr;
    DWORD error_ = 0;
    volatile LONG reads_ = 0;    // completed reads that brought bytes
    volatile LONG waiting_ = 0;  // 1 while a read waits for bytes
};

// Piped runs: the child's output on pipes of ours that readers consume while
// it runs (each reader on a thread of its own). Once the child has ended,
// the run waits for the readers to reach the output's end; when something
// the child left behind keeps the output open, the capture ends as soon as
// every reader has waited for bytes a short while in vain, or, while bytes
// keep coming, a short grace after the child, at a moment when every reader
// has taken all it was given. Then the child's exit code is returned.
struct PipedRun {
    bool consoleInput = false;  // the caller's standard input; else the null device
    bool merged = false;        // standard error on the output's pipe (no error reader)
    DWORD pipeBuffer = 0;       // asked-for pipe buffer size (0: the system's)
};
using PipeReader = std::function<void(PipeSource&)>;
// `started` is false when the child could not be started: the error is then
// the start's. A child asked to break away from the caller's job that the
// job does not let go runs inside it.
Error runPiped(StartInfo si, const PipedRun& how, const PipeReader& readOut, const PipeReader& readErr,
               DWORD& exitCode, bool& started);

} // namespace jov::proc
