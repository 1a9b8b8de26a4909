// Starting child processes: Windows argument quoting, explicit handle lists
// (a child inherits only the handles named for it), pipes and waiting.
#pragma once
#include "error.h"
#include "handle.h"

#include <windows.h>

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
    const std::wstring* environment = nullptr;  // a block from env::Block::build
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

// Runs the program with its standard output and error captured together
// into `output` (standard input is the null device) and waits for it.
Error runCaptured(StartInfo si, std::string& output, DWORD& exitCode);

} // namespace jov::proc
