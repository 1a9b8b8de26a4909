// Test support: runs built programs the way Windows would (from inside Wine,
// so exit codes keep all 32 bits) and lays out fixture installation roots on
// drive C:.
#pragma once
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jovtest {

// A build path as Wine sees it ("/x/y" becomes "Z:\x\y").
std::string hostPath(const std::string& unixPath);

struct RunResult {
    DWORD code = 0;
    std::string out, err;
    bool timedOut = false;
};

struct RunOptions {
    std::optional<std::string> cwd;
    // Variables to set (a value) or remove (nullopt) in the child's environment;
    // JOV_*, JAVA_* and JPDA_* are always removed first.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string input;           // standard input; the null device when empty
    bool inputIsNul = true;
    DWORD timeoutMs = 60000;
};

RunResult run(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opt = {});

// The Unix path of a Windows path (Wine's own mapping); "" when unknown.
std::string unixPath(const std::string& winPath);
// Runs a Linux program (Wine starts ELF files too) and returns its exit code.
DWORD runUnix(const std::vector<std::string>& argv);
// A Unix symbolic link at the Windows path `link` (its folder must exist)
// to `target`, and its removal as a link; false when the command failed.
bool makeUnixLink(const std::string& target, const std::string& link);
bool removeUnixLink(const std::string& link);

bool processAlive(DWORD pid);
// The image path of a live process, "" when it cannot be had.
std::string processImage(DWORD pid);
// The live processes whose image path lies below the folder (letter case
// ignored), or is the file itself.
std::vector<DWORD> liveProcessesOf(const std::string& pathOrFolder);
// Asks `done` every 50 ms until it holds or `timeoutMs` have passed; its
// last answer.
bool waitUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Ends each of the processes (waiting a moment for each), at a test's end.
void endProcesses(const std::vector<DWORD>& pids);
// Starts a command line (detached, the null device as every standard
// handle) without waiting for it; the process handle, null on failure.
HANDLE startOnNul(const std::wstring& commandLine, const std::string& cwd);

// Paths of the built programs.
std::string builtProgram(const char* name);  // "jovsvr", "java", ...

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
void makeDirs(const std::string& path);
void copyFile(const std::string& from, const std::string& to);
// Removes a tree; links are removed as links, read-only files made writable.
void removeTree(const std::string& path);

// An installation root under C:\jovtest with the layout of a real one:
// bin\jovsvr.exe, lib\jdk\bin\java.exe (the stand-in), lib\java,
// lib\libexec\windows-x64, lib\scripts\usage.txt, run, logs, data\conf.
class FixtureRoot {
public:
    explicit FixtureRoot(const std::string& name, bool populate = true);
    ~FixtureRoot();
    FixtureRoot(const FixtureRoot&) = delete;
    FixtureRoot& operator=(const FixtureRoot&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const;  // root + "\" + rel
    void write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    void remove(const std::string& rel) const;  // a file or a tree
    void install(const char* program, const std::string& rel) const;  // copy a built program in
    std::string jovsvr() const { return path("bin\\jovsvr.exe"); }

    // Runs bin\jovsvr.exe with the arguments (working folder: the root unless given).
    RunResult jovsvrRun(const std::vector<std::string>& args, RunOptions opt = {}) const;

private:
    std::string root_;
};

// What a test plants at a fixed name of a root, for the rule that the
// programs open their files as themselves: a Unix link (Wine's stand-in for
// a Windows link) to outside\target.txt, a second name (hard link) of it,
// or a link to outside\missing.txt, which is then removed.
enum class Plant { UnixLink, HardLink, Dangling };
const char* plantName(Plant p);  // "link", "second name", "link that leads nowhere"
// Plants at `rel` of the root (whatever stood there removed first, its
// folder made when missing). Fails the test when it cannot.
void plant(const FixtureRoot& fx, const std::string& rel, const FixtureRoot& outside, Plant how);
// Removes what was planted, as itself.
void unplant(const FixtureRoot& fx, const std::string& rel, Plant how);
// How many names the file has; 0 when it cannot be opened.
DWORD linkCount(const std::string& file);

// A file or folder held open by the test as a reader may hold it: with the
// access and sharing given (by default for reading, sharing nothing).
class HeldOpen {
public:
    explicit HeldOpen(const std::string& path, DWORD access = GENERIC_READ, DWORD share = 0);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// Waits until the server `pid` of the root has written run\jovsvr.pid and
// closed it: the file opens with no sharing and holds "<pid>\n". A file that
// only exists may still be open in the server, and a test that then writes or
// removes it meets a sharing violation.
bool waitForPidFile(const FixtureRoot& fx, DWORD pid, DWORD timeoutMs = 30000);

} // namespace jovtest
