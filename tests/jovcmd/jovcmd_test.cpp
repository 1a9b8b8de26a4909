// jovcmd with ComSpec naming a recorder: the notice, the exact /k text, the
// root it chooses, and what the real command interpreter makes of that text.
#include "harness.h"
#include "process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace jovtest;

namespace {

const std::string kStars(89, '*');
const std::string kNotice = "Please use appropriate JOV Server commands and exit the administrative console when done";

std::string expectedParams(const std::string& quotedRoot) {
    return "/k \"echo " + kStars + "&echo " + kNotice + "&echo " + kStars + "&cd /d " + quotedRoot + "\"";
}

struct Record {
    std::string cmdline, cwd;
    DWORD pid = 0;
};

std::string field(const std::string& text, const std::string& key) {
    const std::string lines = "\n" + text;
    size_t at = lines.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    size_t start = at + key.size() + 2;
    return lines.substr(start, lines.find('\n', start) - start);
}

// Waits for the recorder's file, then for the recorder itself to end. The
// file appears whole (the recorder renames it into place); the recorder runs
// on after jovcmd has ended, and on a loaded machine its start can take many
// seconds, so the wait is long.
bool waitRecord(const std::string& file, Record& r) {
    for (int i = 0; i < 2400 && !fileExists(file); ++i) Sleep(50);
    if (!fileExists(file)) return false;
    std::string text = readFile(file);
    r.cmdline = field(text, "cmdline");
    r.cwd = field(text, "cwd");
    r.pid = static_cast<DWORD>(std::stoul("0" + field(text, "pid")));
    if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, r.pid)) {
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
    return true;
}

// The parameters that the shell passed: the recorded command line after
// the program's own (quoted) path.
std::string paramsOf(const std::string& cmdline) {
    size_t start = cmdline[0] == '"' ? cmdline.find('"', 1) + 1 : cmdline.find(' ');
    while (start < cmdline.size() && cmdline[start] == ' ') ++start;
    return cmdline.substr(start);
}

class Jovcmd : public ::testing::Test {
protected:
    // The recorder lives in a folder of its own, which is also where jovcmd starts.
    void SetUp() override { tools_ = std::make_unique<FixtureRoot>("jovcmd-tools", false); }
    // A root named `name` holding only bin\jovcmd.exe.
    std::unique_ptr<FixtureRoot> makeRoot(const std::string& name) {
        auto r = std::make_unique<FixtureRoot>(name, false);
        r->install("jovcmd", "bin\\jovcmd.exe");
        return r;
    }
    std::string recorder() {
        if (!tools_->exists("cmdrecorder.exe"))
            copyFile(hostPath(JOVTEST_CMDRECORDER_EXE), tools_->path("cmdrecorder.exe"));
        return tools_->path("cmdrecorder.exe");
    }
    std::string recordFile() const { return tools_->path("cmdrecorder.txt"); }
    RunResult jovcmd(const FixtureRoot& at, std::optional<std::string> rootEnv, std::optional<std::string> comspec) {
        RunOptions o;
        o.cwd = tools_->root();
        o.env = {{"ComSpec", comspec}};
        if (rootEnv) o.env.push_back({"JOV_ROOT_DIR", rootEnv});
        return run(at.path("bin\\jovcmd.exe"), {"ignored", "arguments"}, o);
    }
    std::unique_ptr<FixtureRoot> tools_;
};

TEST_F(Jovcmd, RootFromEnvironmentWhateverTheStartFolder) {
    auto home = makeRoot("jovcmd-home");
    FixtureRoot other("jovcmd-other", false);
    RunResult r = jovcmd(*home, other.root(), recorder());
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "Trying to launch Administrative Command Prompt in " + other.root() + ".");
    EXPECT_EQ(r.err, "");
    Record rec;
    ASSERT_TRUE(waitRecord(recordFile(), rec));
    EXPECT_EQ(paramsOf(rec.cmdline), expectedParams("\"" + other.root() + "\""));
    EXPECT_EQ(rec.cwd, other.root());
}

TEST_F(Jovcmd, RootFromProgramFolderWhenUnsetOrEmpty) {
    for (std::optional<std::string> env : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(env ? "JOV_ROOT_DIR empty" : "JOV_ROOT_DIR unset");
        removeTree(recordFile());
        auto home = makeRoot("jovcmd home");
        RunResult r = jovcmd(*home, env, recorder());
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.out, "Trying to launch Administrative Command Prompt in " + home->root() + ".");
        Record rec;
        ASSERT_TRUE(waitRecord(recordFile(), rec));
        EXPECT_EQ(paramsOf(rec.cmdline), expectedParams("\"" + home->root() + "\""));
        EXPECT_EQ(rec.cwd, home->root());
    }
}

// The recorded /k text run by the real interpreter (with /c, and "&cd"
// added at the end to show where it landed) enters the root and runs
// nothing that the folder's name spells.
TEST_F(Jovcmd, RootWithInterpreterCharactersRunsNothing) {
    struct Case {
        std::string name;  // the root folder's own name
        bool enters;       // Wine's interpreter reaches the folder
    };
    // Wine's interpreter does not read a caret before a percent sign as
    // Windows does, so under Wine it does not reach a root holding one; it
    // still runs nothing.
    const Case cases[] = {
        {"a b&echo INJECTED", true},
        {"x^y(z)&echo INJECTED", true},
        {"p%OS%&echo INJECTED", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(recordFile());
        auto home = makeRoot(c.name);
        const std::string root = home->root();
        RunResult r = jovcmd(*home, std::nullopt, recorder());
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.out, "Trying to launch Administrative Command Prompt in " + root + ".");
        Record rec;
        ASSERT_TRUE(waitRecord(recordFile(), rec));
        std::string params = paramsOf(rec.cmdline);
        // Each percent sign stands outside the quotes behind a caret.
        std::string quoted = "\"" + root + "\"";
        for (size_t p = 0; (p = quoted.find('%', p)) != std::string::npos; p += 5) quoted.replace(p, 1, "\"^%\"");
        EXPECT_EQ(params, expectedParams(quoted));

        ASSERT_EQ(params.rfind("/k ", 0), 0u);
        std::string text = "/c " + params.substr(3, params.size() - 4) + "&cd\"";
        jov::proc::StartInfo si;
        si.program = "C:\\windows\\system32\\cmd.exe";
        si.cmdLine = "cmd.exe " + text;
        si.cwd = "C:\\";
        std::string output;
        DWORD code = 0;
        ASSERT_FALSE(jov::proc::runCaptured(si, output, code));
        EXPECT_EQ(output.find("\nINJECTED"), std::string::npos) << output;
        EXPECT_EQ(output.find("Windows_NT"), std::string::npos) << output;
        EXPECT_EQ(output.rfind(kStars + "\r\n" + kNotice + "\r\n" + kStars + "\r\n", 0), 0u) << output;
        if (c.enters) {
            EXPECT_TRUE(output.ends_with("\r\n" + root + "\r\n")) << output;
        }
    }
}

TEST_F(Jovcmd, ShellRefusalIsMinusOneWithTheErrorText) {
    auto home = makeRoot("jovcmd-fail");
    for (std::optional<std::string> comspec :
         {std::optional<std::string>(home->path("no-such-interpreter.exe")), std::optional<std::string>("")}) {
        SCOPED_TRACE(comspec->empty() ? "ComSpec empty" : *comspec);
        RunResult r = jovcmd(*home, std::nullopt, comspec);
        EXPECT_EQ(r.code, 0xFFFFFFFFu);
        const std::string notice = "Trying to launch Administrative Command Prompt in " + home->root() + ".";
        ASSERT_EQ(r.out.rfind(notice, 0), 0u) << r.out;
        std::string error = r.out.substr(notice.size());
        EXPECT_GT(error.size(), 1u) << r.out;
        EXPECT_TRUE(error.ends_with("\n")) << r.out;
        EXPECT_EQ(error.find('\n'), error.size() - 1) << r.out;
    }
}

TEST_F(Jovcmd, RootThatNoQuotingCarriesIsRefused) {
    auto home = makeRoot("jovcmd-quote");
    RunResult r = jovcmd(*home, "C:\\R\" & echo INJECTED & \"", recorder());
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unable to determine JOV_ROOT_DIR.  Please specify in environment and run jovsvr again.\n");
    Sleep(300);
    EXPECT_FALSE(fileExists(recordFile()));
}

} // namespace
