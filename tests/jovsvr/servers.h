// Test support for the server commands: stand-in servers started in fixture
// roots, the records the stand-in java.exe leaves, and a guard that ends
// every server a test started (Wine keeps them running in the prefix).
#pragma once
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jovtest {

// The stand-in's records in a fixture root.
struct Record {
    DWORD pid = 0;
    std::string cwd;
    std::vector<std::string> args;  // argument 0 excluded
    std::vector<std::string> exactArgs;  // the same from the hex lines: every byte, line ends included
    std::vector<std::string> env;   // NAME=value
    bool has(const std::string& arg) const;
    std::string envValue(const std::string& name) const;  // "" when absent
};
// The record <bin>\last-<name>.txt ("start", "util-xmx", "version", ...).
bool lastRecord(const FixtureRoot& fx, const std::string& name, Record& out);
// How many runs of the command word were recorded.
int recordCount(const FixtureRoot& fx, const std::string& word);

void writeScript(const FixtureRoot& fx, const std::string& ini);  // lib\jdk\bin\standin.ini


// Starts a stand-in server from the root's own java.exe (or `exe` below the
// root) with no handles of the caller, as an installation's server runs;
// waits for its PID file. Returns its id (0 on failure).
DWORD startServerDirectly(const FixtureRoot& fx, const std::string& exe = "lib\\jdk\\bin\\java.exe");

// Runs bin\jovsvr.exe of the root inside a new job (with or without
// JOB_OBJECT_LIMIT_BREAKAWAY_OK), its standard handles the null device (or,
// with `output`, its standard output and error together into that text), and
// returns its exit code; `job` receives the job, for IsProcessInJob.
DWORD runInJob(const FixtureRoot& fx, const std::vector<std::string>& args, bool breakawayOk, HANDLE& job,
               std::string* output = nullptr);

// Ends, at the end of a test, every live process whose image lies in one of
// the roots: servers, and anything else a test left behind.
class ServerGuard {
public:
    explicit ServerGuard(std::vector<const FixtureRoot*> roots) {
        for (const FixtureRoot* fx : roots) roots_.push_back({fx->root(), fx});
    }
    ~ServerGuard();
    ServerGuard(const ServerGuard&) = delete;
    ServerGuard& operator=(const ServerGuard&) = delete;
    // Also ends the processes of the root spelt another way ("S:").
    void alsoSpelt(const std::string& spelling, const FixtureRoot& fx) { roots_.push_back({spelling, &fx}); }

private:
    std::vector<std::pair<std::string, const FixtureRoot*>> roots_;
};

// Another spelling of a fixture root: a drive letter whose link in the
// prefix's dosdevices folder names the root's folder, as a mapped or
// substituted drive does. root() is "" when no letter was free.
class DriveLink {
public:
    explicit DriveLink(const FixtureRoot& fx);
    ~DriveLink();
    DriveLink(const DriveLink&) = delete;
    DriveLink& operator=(const DriveLink&) = delete;
    const std::string& root() const { return root_; }  // "S:"

private:
    std::string link_, root_;
};

// The SIDs (as texts) that an entry's list grants any access to, as the
// system reads the list back (entry by entry, with GetAce).
std::vector<std::string> grantedTo(const std::string& file);
// Whether the entry's list, read back so, lets in someone and no one but
// `own` (SID texts); a failure names whom else it lets in.
testing::AssertionResult letsOnlyIn(const std::string& entry, const std::vector<std::string>& own);
// The SID of the account running the tests.
std::string selfSid();

// A run of jovsvr whose standard error is read while it runs.
class LiveRun {
public:
    // `suspended`: the process is made but does not run until resume().
    LiveRun(const FixtureRoot& fx, const std::string& args, bool suspended = false);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;
    bool started() const { return process_ != nullptr; }
    bool resume() const { return ResumeThread(thread_) != static_cast<DWORD>(-1); }
    // Reads standard error until it holds the text (or ends).
    bool readUntil(const std::string& text);
    // Reads to the end of the output and waits for the exit code
    // (0xFFFFFFFF when the run does not end in time).
    DWORD finish(DWORD timeoutMs = 120000);
    const std::string& err() const { return err_; }

private:
    HANDLE process_ = nullptr, thread_ = nullptr, read_ = nullptr;
    std::string err_;
};

} // namespace jovtest
