#include "patchroot.h"

#include <gtest/gtest.h>

namespace jovtest {

PatchRoot::PatchRoot(const std::string& name) : FixtureRoot(name) {
    install("jovpatch", "patch\\bin\\jovpatch.exe");
}

RunResult PatchRoot::patch(const std::vector<std::string>& args,
                           std::vector<std::pair<std::string, std::optional<std::string>>> env) const {
    RunOptions opt;
    opt.cwd = path("patch\\bin");
    opt.env = std::move(env);
    // 120000 ms, two minutes, before the run is cut off.
    opt.timeoutMs = 120000;
    return run(jovpatch(), args, opt);
}

// C:\t\flags becomes C:/t/flags; every backslash is replaced, nothing else changes.
std::string PatchRoot::slashRoot() const {
    std::string s = root();
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// "a\r\nb" becomes a\r\nb written with literal backslashes; other characters, backslashes
// included, pass through unchanged.
std::string escaped(const std::string& text) {
    std::string r;
    for (char c : text) {
        if (c == '\n') r += "\\n";
        else if (c == '\r') r += "\\r";
        else r += c;
    }
    return r;
}

std::vector<ZipItem> basePackage(const std::string& v, const std::string& script, bool realController,
                                 bool firstInstall) {
    const std::string stage = "run/patch-stage/";
    std::vector<ZipItem> items = {
        zipDir("run"),
        zipDir("run/patch-stage"),
        zipProgram(stage + "core_bin-" + v + "/jovsvr.exe", builtProgram(realController ? "jovsvr" : "java")),
        zipProgram(stage + "core_jdk-" + v + "/bin/java.exe", builtProgram("java")),
        zipFile(stage + "core_java-" + v + "/server.jar", "jar " + v),
        zipFile(stage + "core_java-" + v + "/version.txt", v),
    };
    items.push_back(zipFile(stage + (realController ? "core_jdk-" + v + "/bin/standin.ini" : "core_bin-" + v + "/standin.ini"),
                            script));
    if (firstInstall) {
        items.push_back(zipFile(stage + "data_runtimes-17.0.8.1/runtime.txt", "runtime 17.0.8.1"));
        items.push_back(zipFile(stage + "data_runtimes-17.0.8.1/lib/modules", std::string(100000, 'm')));
        items.push_back(zipFile(stage + "data_nodepackages-1.0.0.0/pkg/index.js", "module.exports = 1;\n"));
        items.push_back(zipFile(stage + "jovdb_libexec-16.2.0.1/windows-x64/bin/pg_ctl.exe", "pg 16.2.0.1"));
    }
    return items;
}

// No first-install entries in the package, since the history already records those components.
void prepareInstalled(const PatchRoot& fx) {
    fx.write("lib\\.patch-history", kInstalledHistory);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", "", false, false));
}

// For key "arg", "arg=-status\narg=x\ncwd=C:\\r" gives {"-status", "x"}, in order and with
// duplicates kept. A key holding '=' works too: "env=jovadminpwd" matches "env=jovadminpwd=pw" and
// gives "pw".
std::vector<std::string> recordValues(const std::string& record, const std::string& key) {
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < record.size()) {
        size_t end = record.find('\n', pos);
        if (end == std::string::npos) end = record.size();
        std::string line = record.substr(pos, end - pos);
        // A line shorter than key plus '=' compares unequal, so it is never taken.
        if (line.compare(0, key.size() + 1, key + "=") == 0) values.push_back(line.substr(key.size() + 1));
        pos = end + 1;
    }
    return values;
}

// Goes through standard output, then standard error. Each non-empty line, with a trailing CR
// dropped, must stand in the log as a whole line: after a space and followed by a newline.
void expectMirrored(const RunResult& r, const std::string& log) {
    for (const std::string* text : {&r.out, &r.err}) {
        size_t pos = 0;
        while (pos < text->size()) {
            size_t end = text->find('\n', pos);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Progress dots stand alone or before a message.
            size_t text = line.find_first_not_of('.');
            if (text == std::string::npos) continue;
            if (text > 0 && text < line.size() &&
                (line.compare(text, 6, "ERROR:") == 0 || line.compare(text, 8, "WARNING:") == 0))
                line.erase(0, text);
            EXPECT_NE(log.find(" " + line + "\n"), std::string::npos) << "not in the log: " << line;
        }
    }
}

} // namespace jovtest
