// jovsvr bootstart with recorders standing in for bin\jovservice.exe and for
// icacls.exe (through windir): the elevation test, the admin-user file, the
// password's way to jovservice and the exit codes.
#include "harness.h"
#include "wintext.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

const std::string kAccount = "PC\\JOV Admin";
const std::string kSid = "S-1-5-21-1-2-3-500";

std::vector<std::string> recordLines(const std::string& text, const std::string& prefix) {
    return linesWith(text, prefix);
}

// An installation root whose jovservice and icacls are recorders.
struct BootRoot {
    FixtureRoot fx{"boot"};
    std::string windir = fx.path("win");

    BootRoot() {
        copyFile(hostPath(JOVTEST_RECORDER_EXE), fx.path("bin\\jovservice.exe"));
        copyFile(hostPath(JOVTEST_RECORDER_EXE), windir + "\\system32\\icacls.exe");
        adminUser(kAccount + "\r\n" + kSid);
    }
    void adminUser(const std::string& bytes) const { fx.write("lib\\.admin-user", bytes); }
    void icaclsExit(int code) const { writeFile(windir + "\\system32\\icacls.ini", "any.exit=" + std::to_string(code) + "\n"); }
    void jovservice(const std::string& ini) const { fx.write("bin\\jovservice.ini", ini); }

    RunResult boot(const std::vector<std::string>& words, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
        std::vector<std::string> args = {"bootstart"};
        args.insert(args.end(), words.begin(), words.end());
        RunOptions opt;
        opt.env = std::move(env);
        opt.env.emplace_back("windir", windir);
        return fx.jovsvrRun(args, opt);
    }
    // The n-th record (1-based) of a recorder, "" when it did not run.
    std::string record(const std::string& folder, int n) const { return readFile(folder + "\\" + std::to_string(n) + ".txt"); }
    std::string jovserviceRun(int n) const { return record(fx.path("bin\\jovservice-records"), n); }
    std::string icaclsRun(int n) const { return record(windir + "\\system32\\icacls-records", n); }
};

} // namespace

TEST(Bootstart, ElevationTest) {
    BootRoot b;
    b.icaclsExit(5);
    const std::string refusal = "You must run jovsvr as elevated user in order to use bootstart commands.";
    RunResult r = b.boot({"status"});
    EXPECT_EQ(r.code, 5u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal);
    EXPECT_EQ(recordLines(b.icaclsRun(1), "arg="), std::vector<std::string>{b.windir + "\\system32\\config\\system"});
    EXPECT_EQ(b.jovserviceRun(1), "") << "jovservice is not run";

    // Refused before the admin-user file is looked at.
    b.fx.remove("lib\\.admin-user");
    EXPECT_EQ(b.boot({"status"}).code, 5u);

    // icacls cannot be run at all.
    b.fx.remove("win\\system32\\icacls.exe");
    r = b.boot({"disable"});
    EXPECT_EQ(r.code, 5u);
    EXPECT_EQ(r.err, refusal);

    // With the system's own icacls (Wine's answers 0), and with windir
    // missing or relative (the system's folder is taken then).
    b.adminUser(kAccount);
    for (std::optional<std::string> windir : {std::optional<std::string>(), std::optional<std::string>("win")}) {
        RunOptions opt;
        opt.env = {{"windir", windir}};
        r = b.fx.jovsvrRun({"bootstart", "status"}, opt);
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
    }
    EXPECT_NE(b.jovserviceRun(2), "");
}

TEST(Bootstart, AdminUserFile) {
    BootRoot b;
    const std::string file = b.fx.path("lib\\.admin-user");
    b.fx.remove("lib\\.admin-user");
    RunResult r = b.boot({"status"});
    EXPECT_EQ(r.code, 28u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR Configuration is corrupt! " + file + " does not exist.\n");

    makeDirs(file);
    r = b.boot({"status"});
    EXPECT_EQ(r.code, 29u);
    EXPECT_EQ(r.err, file + " could not be opened.\n");
    b.fx.remove("lib\\.admin-user");

    for (const std::string& bytes : {std::string(""), std::string("   \r\n" + kSid), std::string("\r\nPC\\x")}) {
        b.adminUser(bytes);
        r = b.boot({"enable", "-jovpwd", "pw"});
        EXPECT_EQ(r.code, 30u) << bytes;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, file + " does not contain proper JOV Server administrative user account name.  "
                                "Bootstart options are unavailable.\n");
    }
    EXPECT_EQ(b.jovserviceRun(1), "");

    // The installer's forms: name, CR LF and SID with no line end; name
    // alone, with or without a line end. Blanks around each line go; the
    // name is ANSI text (code page 1252 here).
    const struct {
        std::string bytes, account, sid;
    } forms[] = {
        {kAccount + "\r\n" + kSid, kAccount, kSid},
        {"PC\\solo", "PC\\solo", ""},
        {"PC\\solo\r\n", "PC\\solo", ""},
        {" \tPC\\Ren\xE9 \r\n  " + kSid + " \r\nthird line\r\n", "PC\\Ren\xC3\xA9", kSid},
    };
    int n = 0;
    for (const auto& f : forms) {
        b.adminUser(f.bytes);
        r = b.boot({"status"}, {{"JOV_DEBUG", "1"}});
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        EXPECT_EQ(r.out, "JOV Server administrative user account: " + f.account + " - " + f.sid + "\n\n");
        EXPECT_EQ(recordLines(b.jovserviceRun(++n), "arg="),
                  (std::vector<std::string>{"-status", "-jovroot", b.fx.root(), "-jovadmin", f.account}));
    }
}

TEST(Bootstart, WordsAndExitCodes) {
    BootRoot b;
    b.jovservice("-status.stdout=The jovservice service is not installed.\n"
                 "-uninstall.stdout=Removing jovservice service.\\n\n-uninstall.stderr=oops.\n-uninstall.exit=1\n"
                 "-install.exit=87\n-install.stdout=-jovadmin argument\\n\n");
    RunResult r = b.boot({"Enable"});
    EXPECT_EQ(r.code, 87u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error wrong bootstart argument.\nTry 'jovsvr help' to print usage info.\n");

    r = b.boot({"status"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out, "The jovservice service is not installed.\n");
    EXPECT_EQ(r.err, "");
    std::string rec = b.jovserviceRun(1);
    EXPECT_EQ(recordLines(rec, "arg="), (std::vector<std::string>{"-status", "-jovroot", b.fx.root(), "-jovadmin", kAccount}));
    EXPECT_EQ(recordLines(rec, "stdin="), std::vector<std::string>{"char"}) << "standard input is the null device";

    // Standard output and error come together; jovservice's code becomes the
    // controller's code of the same meaning, and a line says whose it was.
    r = b.boot({"disable", "extra"});
    EXPECT_EQ(r.code, 35u);
    EXPECT_EQ(r.out, "Removing jovservice service.\noops.\n");
    EXPECT_EQ(r.err, "jovservice ended with exit code 1; jovsvr bootstart exits with 35.\n");
    EXPECT_EQ(recordLines(b.jovserviceRun(2), "arg=")[0], "-uninstall");

    r = b.boot({"enable", "-jovpwd", "pw"});
    EXPECT_EQ(r.code, 36u);
    EXPECT_EQ(r.out, "Using provided password.\n-jovadmin argument\n\n");
    EXPECT_EQ(r.err, "jovservice ended with exit code 87; jovsvr bootstart exits with 36.\n");

    // Each of jovservice's codes, and one it never gives.
    const std::pair<const char*, DWORD> mapped[] = {{"0", 0},   {"1", 35},  {"2", 36},  {"5", 5},   {"9", 36},
                                                    {"40", 37}, {"41", 38}, {"42", 39}, {"87", 36}, {"4294967295", 35}};
    for (const auto& [given, want] : mapped) {
        b.jovservice(std::string("any.exit=") + given + "\n");
        r = b.boot({"status"});
        EXPECT_EQ(r.code, want) << given;
        EXPECT_EQ(r.err.empty(), std::to_string(want) == given) << given << ": " << r.err;
    }

    // jovservice cannot be run: -1 and an empty line.
    b.fx.remove("bin\\jovservice.exe");
    r = b.boot({"status"});
    EXPECT_EQ(r.code, 0xFFFFFFFFu);
    EXPECT_EQ(r.out, "\n");
}

// The password travels only in jovadminpwd: never on jovservice's command
// line, never in any output.
TEST(Bootstart, PasswordHandOver) {
    BootRoot b;
    const std::string pw = "Tr0ub4dor \"&3";
    RunResult r = b.boot({"enable", "-jovpwd", pw}, {{"JOV_DEBUG", "1"}});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    const std::string exe = b.fx.path("bin\\jovservice.exe");
    EXPECT_EQ(r.out, "JOV Server administrative user account: " + kAccount + " - " + kSid + "\n" +
                         "Using provided password.\n" + exe + " -install -jovroot " + b.fx.root() + " -jovadmin " +
                         kAccount + "\n\n");
    EXPECT_EQ(r.err, "");
    std::string rec = b.jovserviceRun(1);
    EXPECT_EQ(recordLines(rec, "arg="), (std::vector<std::string>{"-install", "-jovroot", b.fx.root(), "-jovadmin", kAccount}));
    EXPECT_EQ(recordLines(rec, "env=jovadminpwd="), std::vector<std::string>{pw});
    EXPECT_EQ(recordLines(rec, "cmdline=")[0].find(pw), std::string::npos);
    EXPECT_EQ(recordLines(rec, "stdin="), std::vector<std::string>{"char"});

    // No password given (flag last, or an empty value, or no flag): the
    // prompt; standard input is no console here, so the read fails.
    int runs = 1;
    for (const std::vector<std::string>& words : {std::vector<std::string>{"enable", "-jovpwd"},
                                                  {"enable", "-jovpwd", ""}, {"enable"}, {"enable", "x", "-jovpwd"}}) {
        r = b.boot(words);
        EXPECT_EQ(r.code, 5u) << words.size();
        EXPECT_EQ(r.out, "Please enter '" + kAccount + "' password: \n");
        EXPECT_EQ(r.err, "Installing service requires JOV Administrative user account password.");
    }
    EXPECT_EQ(b.jovserviceRun(runs + 1), "") << "jovservice is not run without a password";

    // The first -jovpwd counts, wherever it stands after "bootstart".
    r = b.boot({"enable", "-jovpwd", "first", "-jovpwd", "second"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(recordLines(b.jovserviceRun(2), "env=jovadminpwd="), std::vector<std::string>{"first"});
}
