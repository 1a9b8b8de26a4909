// jovservice's command line, log file and exit codes: everything that is
// decided before the Service Control Manager is asked anything.
#include "harness.h"
#include "wintext.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

RunResult jovservice(const std::vector<std::string>& args, RunOptions opt = {}) {
    return run(builtProgram("jovservice"), args, opt);
}

// "YYYY/MM/DD HH:MM:SS " at the start of the text.
bool hasLogPrefix(const std::string& s) {
    const std::string shape = "dddd/dd/dd dd:dd:dd ";
    if (s.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
    return true;
}

std::vector<std::string> lines(const std::string& text) { return linesWith(text); }

const char* const kUsageTexts[] = {
    "Print version information and exit.",
    "Start the serivce",
    "Stop the service.",
    "Restart the service.",
    "Enable the service.",
    "Report the state of the service.",
    "Disable the service.",
    "When called by service control",
    "Full path to the root JOV Server folder to act on.",
    "Name of JOV Administrative user account.",
    "Password for JOV Administrative user account. Blank will prompt.",
};

} // namespace

TEST(JovserviceCli, ExitCodesBeforeTheService) {
    FixtureRoot fx("svccli");
    const std::string root = fx.root();
    const std::string accountHelp = "Account name must be formatted as DOMAIN\\user,  COMPUTER\\user or .\\user";
    const struct {
        const char* name;
        std::vector<std::string> args;
        DWORD code;
        std::string out, err;
    } cases[] = {
        {"no operation", {}, 9,
         "Must provide -start, -stop or -restart flags for operation.\njovservice.exe -help for usage\n", ""},
        {"root but no operation", {"-jovroot", root, "extra"}, 9,
         "Must provide -start, -stop or -restart flags for operation.\njovservice.exe -help for usage\n", ""},
        {"switch set off", {"-status=false", "-jovroot", root}, 9,
         "Must provide -start, -stop or -restart flags for operation.\njovservice.exe -help for usage\n", ""},
        {"status without root", {"-status"}, 87, "-jovroot must point to a folder path\n", ""},
        {"empty root", {"-start", "-jovroot="}, 87, "-jovroot must point to a folder path\n", ""},
        {"install without account", {"-install", "-jovroot", root}, 87,
         "-jovadmin must provide the JOV Server administrative user account name\n", ""},
        {"no user part", {"-install", "-jovroot", root, "-jovadmin", "DOMAIN\\"}, 87, "",
         "-jovadmin argument 'DOMAIN\\' is invalid.\n" + accountHelp},
        {"no domain part", {"-uninstall", "-jovroot=" + root, "-jovadmin=\\user"}, 87, "",
         "-jovadmin argument '\\user' is invalid.\n" + accountHelp},
        {"no backslash", {"--uninstall", "--jovroot", root, "-jovadmin", "user"}, 87, "",
         "-jovadmin argument 'user' is invalid.\n" + accountHelp},
    };
    for (const auto& c : cases) {
        RunResult r = jovservice(c.args);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    // Only the runs that got past the root check wrote to the log.
    EXPECT_EQ(lines(fx.read("logs\\jovservice.log")).size(), 2u * 4);
}

TEST(JovserviceCli, FlagParserRefusalsAndHelp) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-bogus"}, {"-start=maybe"}, {"-jovroot"}, {"-status", "-jovroot", "C:\\x", "-x"}}) {
        RunResult r = jovservice(args);
        EXPECT_EQ(r.code, 2u) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_NE(r.err.find("\nUsage of "), std::string::npos) << r.err;
        for (const char* text : kUsageTexts) EXPECT_NE(r.err.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(jovservice({"-bogus"}).err.rfind("flag provided but not defined: -bogus\n", 0), 0u);
    // Words after the flags are start arguments, not flags.
    EXPECT_EQ(jovservice({"-status", "extra", "-bogus"}).code, 87u);

    for (const char* help : {"-h", "-help", "--help"}) {
        RunResult r = jovservice({help, "-install"});
        EXPECT_EQ(r.code, 0u) << help;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage of ", 0), 0u) << r.out;
        for (const char* text : kUsageTexts) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST(JovserviceCli, VersionComesFirst) {
    FixtureRoot fx("svcversion");
    RunResult r = jovservice({"-version", "-install", "-jovroot", fx.root(), "-jovadmin", "bad"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.err, "");
    auto l = lines(r.out);
    ASSERT_EQ(l.size(), 3u) << r.out;
    const std::string head = "Ambrel Vantor Server Service Wrapper -- Version 3.1.0 (";
    EXPECT_EQ(l[0].rfind(head, 0), 0u) << l[0];
    EXPECT_EQ(l[0].back(), ')');
    EXPECT_NE(l[0].find(',', head.size()), std::string::npos) << l[0];
    EXPECT_EQ(l[0].find('_'), std::string::npos) << "build stamps are shown with blanks: " << l[0];
    EXPECT_EQ(l[2].find('_'), std::string::npos) << l[2];
    EXPECT_FALSE(l[1].empty());
    EXPECT_FALSE(fx.exists("logs\\jovservice.log")) << "-version touches nothing";
}

TEST(JovserviceCli, LogFileNeedsTheLogsFolder) {
    FixtureRoot fx("svcnologs");
    fx.remove("logs");
    RunResult r = jovservice({"-status", "-jovroot", fx.root()});
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(hasLogPrefix(r.err)) << r.err;
    const std::string rest = r.err.substr(20);
    EXPECT_EQ(rest.rfind("open " + fx.root() + "/logs/jovservice.log: ", 0), 0u) << rest;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_FALSE(fx.exists("logs")) << "the logs folder is not created";
}

// The two start-up lines, appended per run; the -jovpwd text never shows.
TEST(JovserviceCli, LogLinesAndPasswordScrub) {
    FixtureRoot fx("svclog");
    const std::string exe = builtProgram("jovservice");
    RunResult r = jovservice({"-service", "-jovroot", fx.root(), "-jovpwd", "Pa55word"});
    EXPECT_EQ(r.code, 0u) << "-service at a console does nothing";
    EXPECT_EQ(r.out + r.err, "");
    r = jovservice({"-install", "-jovroot", fx.root(), "-jovpwd=Pa55word", "-jovadmin", "nobackslash"});
    EXPECT_EQ(r.code, 87u);
    EXPECT_EQ(r.out.find("Pa55word"), std::string::npos);
    EXPECT_EQ(r.err.find("Pa55word"), std::string::npos);

    // Repeated flags in every form, a one-letter password and one that is
    // part of the root and the account: each value masked, nothing else touched.
    r = jovservice({"-service", "-jovroot", fx.root(), "-jovpwd", "A", "-jovpwd=x", "--jovpwd", "jovtest", "--jovpwd=svclog",
                    "-jovadmin", ".\\jovtest"});
    EXPECT_EQ(r.code, 0u);

    std::string log = fx.read("logs\\jovservice.log");
    EXPECT_EQ(log.find("Pa55word"), std::string::npos) << log;
    auto l = lines(log);
    ASSERT_EQ(l.size(), 6u) << log;
    EXPECT_EQ(l[5].substr(20), "[" + exe + " -service -jovroot " + fx.root() +
                                   " -jovpwd ******** -jovpwd=******** --jovpwd ******** --jovpwd=******** -jovadmin .\\jovtest]");
    for (const auto& line : l) EXPECT_TRUE(hasLogPrefix(line)) << line;
    EXPECT_EQ(l[0].substr(20).rfind("Starting Ambrel Vantor Server Service Wrapper -- Version ", 0), 0u) << l[0];
    EXPECT_EQ(l[1].substr(20), "[" + exe + " -service -jovroot " + fx.root() + " -jovpwd ********]");
    EXPECT_EQ(l[2].substr(20), l[0].substr(20));
    EXPECT_EQ(l[3].substr(20), "[" + exe + " -install -jovroot " + fx.root() + " -jovpwd=******** -jovadmin nobackslash]");
}

// -install with no password given and no console to ask on: the prompt,
// the line of asterisks whatever was read, and exit 5 with nothing
// installed.
TEST(JovserviceCli, InstallPromptWithoutAConsole) {
    FixtureRoot fx("svcprompt");
    RunOptions opt;
    opt.env = {{"jovadminpwd", std::nullopt}};
    opt.input = "typed\r\n";  // a pipe is no console
    opt.inputIsNul = false;
    RunResult r = jovservice({"-install", "-jovroot", fx.root(), "-jovadmin", ".\\admin"}, opt);
    EXPECT_EQ(r.code, 5u);
    EXPECT_EQ(r.out, "Enabling jovservice service to run as '.\\admin'.\n"
                     "Please enter '.\\admin' password: " + std::string(19, '*') + "\n");
    EXPECT_EQ(r.err, "Installing service requires JOV Administrative user account password.");
}

// The log below the root is written as itself: a second name is removed as
// itself and the log made anew, a link that opens only as its target is
// refused (exit 1); the outside file stays as it was.
TEST(JovserviceCli, LogIsWrittenAsItself) {
    for (bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "second name" : "link");
        FixtureRoot fx("svclogown");
        FixtureRoot outside("svclogown-outside", false);
        outside.write("target.txt", "@echo off\r\n");
        removeUnixLink(fx.path("logs\\jovservice.log"));  // one left by an earlier run that failed
        if (hardLink)
            ASSERT_TRUE(CreateHardLinkA(fx.path("logs\\jovservice.log").c_str(), outside.path("target.txt").c_str(), nullptr));
        else
            ASSERT_TRUE(makeUnixLink(outside.path("target.txt"), fx.path("logs\\jovservice.log")));
        RunResult r = jovservice({"-service", "-jovroot", fx.root()});
        EXPECT_EQ(outside.read("target.txt"), "@echo off\r\n");
        if (hardLink) {
            EXPECT_EQ(r.code, 0u) << r.err;
            EXPECT_NE(fx.read("logs\\jovservice.log").find("Starting Ambrel Vantor Server Service Wrapper"),
                      std::string::npos);
        } else {
            EXPECT_EQ(r.code, 1u) << r.err;
            EXPECT_NE(r.err.find(fx.path("logs\\jovservice.log") + " is a link ("), std::string::npos) << r.err;
            removeUnixLink(fx.path("logs\\jovservice.log"));
        }
    }
}

// Any user can hold the root or logs open without sharing: the log is still
// opened (the folders on the way are walked with access that meets no
// sharing check) and the run goes on.
TEST(JovserviceCli, LogOpensWhileAReaderHoldsItsFolders) {
    for (const char* rel : {"", "logs"}) {
        SCOPED_TRACE(*rel ? rel : "the root");
        FixtureRoot fx("svcheld");
        const HeldOpen holder(*rel ? fx.path(rel) : fx.root());
        ASSERT_TRUE(holder.held()) << GetLastError();
        RunResult r = jovservice({"-service", "-jovroot", fx.root()});
        EXPECT_EQ(r.code, 0u) << r.err;
        EXPECT_NE(fx.read("logs\\jovservice.log").find("Starting Ambrel Vantor Server Service Wrapper"), std::string::npos);
    }
}

// A logs folder that is a link to a folder outside the root: refused, and
// nothing is written there.
TEST(JovserviceCli, LinkedLogsFolderIsRefused) {
    FixtureRoot fx("svclogsdir");
    FixtureRoot outside("svclogsdir-outside", false);
    outside.write("target.txt", "x");
    fx.remove("logs");
    removeUnixLink(fx.path("logs"));
    ASSERT_TRUE(makeUnixLink(outside.root(), fx.path("logs")));
    RunResult r = jovservice({"-service", "-jovroot", fx.root()});
    EXPECT_EQ(r.code, 1u) << r.err;
    EXPECT_NE(r.err.find(fx.path("logs") + " is a link ("), std::string::npos) << r.err;
    EXPECT_FALSE(outside.exists("jovservice.log"));
    removeUnixLink(fx.path("logs"));
}

// An argument with line breaks is logged on the one line of the arguments.
TEST(JovserviceCli, ArgumentsStayOnTheirLogLine) {
    FixtureRoot fx("svclogline");
    RunResult r = jovservice({"-service", "-jovroot", fx.root(), "-jovadmin", "a\r\n2001/01/01 00:00:00 forged"});
    EXPECT_EQ(r.code, 0u) << r.err;
    const std::string log = fx.read("logs\\jovservice.log");
    EXPECT_NE(log.find(" -jovadmin a\\x0D\\x0A2001/01/01 00:00:00 forged]\n"), std::string::npos) << log;
    EXPECT_EQ(lines(log).size(), 2u) << log;
}
