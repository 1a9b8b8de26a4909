// A fixture installation root for jovpatch: the program in patch\bin and
// helpers for its packages, its runs and what they leave behind.
#pragma once
#include "harness.h"
#include "zipbuild.h"

#include <string>
#include <vector>

namespace jovtest {

class PatchRoot : public FixtureRoot {
public:
    explicit PatchRoot(const std::string& name);
    std::string jovpatch() const { return path("patch\\bin\\jovpatch.exe"); }
    // Runs patch\bin\jovpatch.exe from its own folder, the root taken from
    // the program's place.
    RunResult patch(const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const;
    void package(const std::string& fileName, const std::vector<ZipItem>& items) const {
        writeZip(path("patch\\" + fileName), items);
    }
    std::string slashRoot() const;  // the root with forward slashes
    std::string log() const { return read("logs\\jovpatch.log"); }
};

// The entries of a base package of version `v` whose staged controller is
// the stand-in (it answers every run from its standin.ini: "none.stdout",
// "none.exit") or, with realController, the built jovsvr (whose Java is the
// stand-in of core_jdk, scripted by `script`).
std::vector<ZipItem> basePackage(const std::string& v, const std::string& script, bool realController = false,
                                 bool firstInstall = true);
// A history that records all three first-install components.
inline const char* kInstalledHistory = "data_runtimes-1.0.0.0=x\ndata_nodepackages-1.0.0.0=x\njovdb_libexec-1.0.0.0=x\n";
// A root whose history records every first-install component, with a
// valid base package of version 3.1.0.200.
void prepareInstalled(const PatchRoot& fx);

// The lines of a stand-in record (cwd=, arg=, env=) with the given prefix.
std::vector<std::string> recordValues(const std::string& record, const std::string& key);
// Every console line but the empty ones and those made of dots stands in the log.
void expectMirrored(const RunResult& r, const std::string& log);
// The stand-in's "none.stdout" text: line ends written as \n escapes.
std::string escaped(const std::string& text);

} // namespace jovtest
