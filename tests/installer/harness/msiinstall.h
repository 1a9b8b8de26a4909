// Whole installs: packages built by the test set-up (wixl -a x64 and
// msibuild, tests/installer/whole_run.sh) installed and removed with
// MsiInstallProduct from this 64-bit process, in a Wine prefix of the
// whole-install tests' own. Every install runs under a time limit.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace msitest {

// The package built from tests/fixtures/installer/<name>.wxs, as a Windows path.
std::string packagePath(const std::string& name);

struct InstallRun {
    UINT result = 0;
    std::vector<std::string> lines;  // the INFO messages of the run, in order
    bool has(const std::string& text) const;       // a line equals the text
    bool contains(const std::string& text) const;  // a line contains the text
    // The first line that begins with the text ("" when none).
    std::string lineStartingWith(const std::string& text) const;
    std::string all() const;
};

// MsiInstallProductW(package, commandLine) (both UTF-8) with UI level none and the INFO
// messages captured. A run that outlasts the limit ends the test program
// (Wine's installer can wait for ever, e.g. for a 32-bit custom action).
InstallRun installProduct(const std::string& package, const std::string& commandLine, DWORD limitMs = 180000);

// Removes the product when it is installed (left over by a failed run).
void ensureRemoved(const std::string& productCode, DWORD limitMs = 180000);

} // namespace msitest
