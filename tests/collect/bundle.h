// Support for the tests of jovsvr collect: fixture roots that collect can
// run in, helper processes, and readers for the bundle archive and the
// process list.
#pragma once
#include "harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace collecttest {

// The test tools program installed under a role's name (see tools.cpp).
std::string toolsExe();
std::string systemFolder();  // C:\windows\system32

// A root with config.xml, the jcmd stand-in in lib\jdk\bin and a host name
// fixed for bundle names.
class CollectRoot : public jovtest::FixtureRoot {
public:
    explicit CollectRoot(const std::string& name);
    jovtest::RunResult collect(const std::vector<std::string>& options, jovtest::RunOptions opt = {}) const;
    std::string configXml() const { return path("lib\\webapp\\WEB-INF\\config\\config.xml"); }
    // Names of run's entries that begin with "jovsvr-collect-".
    std::vector<std::string> bundleEntries() const;
    // Bundle names (no ".zip") of every second from `from` to `to` seconds
    // around now, as collect makes them.
    std::vector<std::string> bundleNamesAround(int from, int to) const;
    // Creates a Unix symbolic link at run\<name> for each name (Wine shows a
    // link to a folder as a reparse point).
    void linkInRun(const std::vector<std::string>& names, const std::string& unixTarget) const;
};

// The archive named by collect's "Creating <archive>..." line; "" when none.
std::string archiveOf(const std::string& out);

struct Member {
    std::string name;
    uint16_t method = 0, dosDate = 0, dosTime = 0;
    std::string content;
};
// Every member in archive order (failures are test failures).
std::vector<Member> readArchive(const std::string& path);
std::vector<std::string> names(const std::vector<Member>& members);
const Member* find(const std::vector<Member>& members, const std::string& name);

// The JSON objects of the process list, written one after another.
std::vector<std::string> jsonObjects(const std::string& text);

// Starts a process with an exact command line and working folder and no
// handles of the caller; returns its id (0 on failure). End it with a
// ServerGuard over the root that holds its program.
DWORD startDetached(const std::string& exe, const std::string& cmdline, const std::string& cwd);

} // namespace collecttest
