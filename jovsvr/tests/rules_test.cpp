#include "rules.h"

#include <gtest/gtest.h>

using namespace jovsvr;

TEST(Rules, ServerImageIsTheInstallationsRuntime) {
    struct C {
        const char *runtime, *image;
        bool want;
    };
    const std::string jdk = runtimeImage(javaFolder("C:\\App", std::nullopt));
    EXPECT_EQ(jdk, "C:\\App\\lib\\jdk\\bin\\java.exe");
    EXPECT_EQ(runtimeImage(javaFolder("C:\\App", "D:/Java/jdk-17")), "D:\\Java\\jdk-17\\bin\\java.exe");
    const C cases[] = {
        {jdk.c_str(), "C:\\App\\lib\\jdk\\bin\\java.exe", true},
        {jdk.c_str(), "c:\\app\\LIB\\jdk\\bin\\JAVA.EXE", true},       // letter case does not count
        {"C:/App/lib/jdk/bin/java.exe", "C:\\App\\lib\\jdk\\bin\\java.exe", true},  // patch mode gives forward slashes
        {"D:\\Java\\jdk-17\\bin\\java.exe", "D:\\Java\\jdk-17\\bin\\java.exe", true},  // a configured Java command
        // Any other java.exe, below the root or not, is not the server.
        {jdk.c_str(), "C:\\App\\run\\java.exe", false},
        {jdk.c_str(), "C:\\App\\java.exe", false},
        {jdk.c_str(), "C:\\App\\lib\\jdk\\bin\\sub\\java.exe", false},
        {jdk.c_str(), "C:\\App2\\lib\\jdk\\bin\\java.exe", false},
        {jdk.c_str(), "C:\\Other\\lib\\jdk\\bin\\java.exe", false},
        {jdk.c_str(), "C:\\App\\lib\\jdk\\bin\\javaw.exe", false},
        {"D:\\Java\\jdk-17\\bin\\java.exe", "C:\\App\\lib\\jdk\\bin\\java.exe", false},
        {"", "C:\\App\\lib\\jdk\\bin\\java.exe", false},
        {"C:\\App\\lib\\jdk\\bin\\tool.exe", "C:\\App\\lib\\jdk\\bin\\tool.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isServerImage(c.runtime, c.image), c.want) << c.runtime << " | " << c.image;
}

TEST(Rules, HeapShare) {
    struct C {
        const char* answer;
        bool parsed;
        long long used;
    };
    const C cases[] = {
        {"60%", true, 60},        {"60%\r\n", true, 60}, {"+7%", true, 7},      {"100%", true, 100},
        {"60 %", false, 50},      {"Loading\n60%", false, 50}, {"60", false, 50}, {"abc%", false, 50},
        {"", false, 50},          {"%", false, 50},
        // 0 stands (no heap option follows); outside 0 to 100 the share falls back to 50.
        {"0%", true, 0},          {"-5%", true, 50},     {"150%", true, 50},   {"101%", true, 50},
    };
    for (const auto& c : cases) {
        long long p = 50;
        EXPECT_EQ(parseHeapPercent(c.answer, p), c.parsed) << c.answer;
        EXPECT_EQ(usableHeapPercent(c.parsed, p), c.used) << c.answer;
    }
    EXPECT_EQ(heapMegabytes(16384, 60), 9830u);
    EXPECT_EQ(heapMegabytes(1, 50), 0u);
    EXPECT_EQ(heapMegabytes(1ull << 40, 100), 1ull << 40);
}

TEST(Rules, JavaVersionFromItsOutput) {
    auto major = [](const char* out) { return javaVersionFromOutput(out).Major; };
    EXPECT_EQ(major("openjdk version \"17.0.2\" 2022-01-18\nOpenJDK Runtime Environment"), 17);
    EXPECT_EQ(major("java version \"21.0.1\" 2023-10-17 LTS"), 21);
    EXPECT_EQ(major("openjdk version \"11.0.20\" 2023-07-18"), 11);
    // No field with a dot, or no output at all: taken as 17.
    EXPECT_EQ(major("openjdk 21 2023-09-19"), 17);
    EXPECT_EQ(major(""), 17);
    // An old runtime whose version does not parse stays below 15.
    EXPECT_LT(jov::FileVersion::compareMajor(javaVersionFromOutput("java version \"1.8.0_292\""), 15), 0);
}

TEST(Rules, ZgcFromWindows10Version1803) {
    struct C {
        const char* version;
        bool want;
    };
    const C cases[] = {{"10.0.22621", true}, {"10.0.17763", true}, {"10.0.17134", true},
                       {"10.0.16299", false}, {"6.3.9600", false}, {"6.1.7601", false}};
    for (const auto& c : cases) {
        jov::FileVersion v;
        ASSERT_FALSE(jov::toFileVersion(c.version, v));
        v.Place = 0;
        EXPECT_EQ(windowsRunsZgc(v), c.want) << c.version;
    }
    EXPECT_EQ(zgcOptions("C:\\Program Files\\App\\logs"),
              " -XX:+UseZGC -Xlog:gc,safepoint:file=%22C:\\Program%20Files\\App\\logs\\gc.txt%22"
              ":tags,time,tid,level:filesize=10M,filecount=5 ");
    const std::string w = zgcWarning();
    EXPECT_EQ(w.substr(0, 99), std::string(98, '*') + "\n");
    EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 4);
}

TEST(Rules, StartCommandTextSplitting) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitCommandText("\"C:\\Program Files\\App\\lib\\jdk\\bin\\java.exe\"  -Xmx10m\t -cp C:\\a%20b\\* Main start"),
              (V{"C:\\Program Files\\App\\lib\\jdk\\bin\\java.exe", "-Xmx10m", "-cp", "C:\\a%20b\\*", "Main", "start"}));
    EXPECT_EQ(splitCommandText(" -Xlog:file=%22C:\\l\\gc.txt%22:tags "), (V{"-Xlog:file=%22C:\\l\\gc.txt%22:tags"}));
    EXPECT_EQ(splitCommandText("a \"\" b"), (V{"a", "", "b"}));
    // A single quote opens a run to the next one and stays; so does the closing one.
    EXPECT_EQ(splitCommandText("a 'b c' d"), (V{"a", "'b c", "' d"}));
    EXPECT_EQ(splitCommandText(""), V{});
}

// The debug lines of a start show its arguments with every secret masked
// whole, as the text was written: a quoted value with a blank or an
// escaped quote in it is masked in every argument that the split makes.
TEST(Rules, ShownStartArgumentsMaskSecretsWhole) {
    using V = std::vector<std::string>;
    const struct {
        const char* what;
        std::string text;
        V shown;
    } cases[] = {
        {"a quoted value with a blank", "\"C:\\j a\\java.exe\" -Ddb.password=\"first second\" -Dx=1",
         V{"C:\\j a\\java.exe", "-Ddb.password=", "********", "-Dx=1"}},
        {"a quoted word with a blank", "j \"-Ddb.password=first second\" -Dx=1", V{"j", "-Ddb.password=********", "-Dx=1"}},
        {"an escaped quote", "j \"-Ddb.password=a\\\"b c\" -Dx=1", V{"j", "-Ddb.password=********", "********", "********", "-Dx=1"}},
        // The split's closing single quote opens a run of its own.
        {"a single-quoted value with a blank", "j -Ddb.password='a b' -Dx=1", V{"j", "-Ddb.password=", "********", "******** -Dx=1"}},
        {"coded blanks", "j -Dapi_key=a%20b -Dp=C:\\a%20b", V{"j", "-Dapi_key=********", "-Dp=C:\\a b"}},
        {"an address and a double-dash option", "j -Ddb.url=jdbc:x://u:pw@h/d Main start --token=t",
         V{"j", "-Ddb.url=jdbc:x://u:********@h/d", "Main", "start", "--token=********"}},
        {"no secret", "j -Xss2m -cp C:\\a%20b\\* Main", V{"j", "-Xss2m", "-cp", "C:\\a b\\*", "Main"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownCommandArguments(c.text), c.shown) << c.what;
        EXPECT_EQ(shownCommandArguments(c.text).size(), splitCommandText(c.text).size()) << c.what;
    }
}

// Every character a Windows path may hold survives the one-text option
// strings: coded, split and decoded, each argument comes back exactly.
TEST(Rules, PathsSurviveTheStartCommandText) {
    const char* roots[] = {"C:\\O'B", "C:\\100%20x", "C:\\a b", "C:\\x%22y%zz%", "C:\\tab\there",
                           "C:\\\xc3\xa0 la \xc3\xa9t\xc3\xa9", "C:\\it's 50% \"q\""};
    for (const char* root : roots) {
        const std::string r = root;
        const std::string program = r + "\\lib\\jdk\\bin\\java.exe";
        const std::string cp = r + "\\lib\\java\\*";
        std::string text = "\"";
        for (const std::string& part : {SafeSpace(program), std::string("\" -Dd="), SafeSpace(r), zgcOptions(r + "\\logs"),
                                        std::string(" -cp "), SafeSpace(cp), std::string(" Main start "),
                                        SafeArgument("it's"), std::string(" "), SafeArgument("a%20b"),
                                        std::string(" "), SafeArgument(""), std::string(" "),
                                        SafeArgument("x%25y 'z'\n\"w\"\t")})
            text += part;
        std::vector<std::string> args = splitCommandText(text);
        for (auto& a : args) a = UnsafeSpace(a);
        const std::vector<std::string> want{
            program, "-Dd=" + r, "-XX:+UseZGC",
            "-Xlog:gc,safepoint:file=\"" + r + "\\logs\\gc.txt\":tags,time,tid,level:filesize=10M,filecount=5",
            "-cp", cp, "Main", "start", "it's", "a%20b", "", "x%25y 'z'\n\"w\"\t"};
        EXPECT_EQ(args, want) << root;
        EXPECT_EQ(UnsafeSpace(SafeSpace(r)), r) << root;
    }
    // Only the codes of the coded characters are decoded, in one pass.
    EXPECT_EQ(SafeSpace("%20 '\"\r\n"), "%2520%20%27%22%0D%0A");
    EXPECT_EQ(UnsafeSpace("%2520|%41|%2|%|%0d%0a|%27%22%25"), "%20|%41|%2|%|\r\n|'\"%");
}

// The verdict on a PID file's process, from what could be learnt of it: a
// process that can be opened and is this installation's server is the
// server whatever the file's times say; the times only tell a stale file
// from one that cannot be judged when the process cannot be inspected.
TEST(Rules, PidVerdictFromTimesAndAccess) {
    constexpr int64_t s = 10'000'000;  // one second
    constexpr int64_t boot = 1000 * s, file = 2000 * s;
    using O = PidFacts::Open;
    using I = PidFacts::Image;
    using V = PidVerdict;
    struct C {
        const char* what;
        int64_t bootTime, fileWritten;
        O open;
        bool createdKnown;
        int64_t created;
        bool running;
        I image;
        bool thisServer;
        V want;
    };
    const C cases[] = {
        {"this server", boot, file, O::Opened, true, file - 60 * s, true, I::Read, true, V::Server},
        {"created within the allowance", boot, file, O::Opened, true, file + 2 * s, true, I::Read, true, V::Server},
        {"written just at boot", file, file - s, O::Opened, true, file - 60 * s, true, I::Read, true, V::Server},
        // A process of the runtime created after the file was written took
        // the id of a stale file: never the server.
        {"the runtime, created after the write", boot, file, O::Opened, true, file + 10 * s, true, I::Read, true,
         V::NotServer},
        {"the runtime, written before the boot", file + 3 * s, file, O::Opened, true, file + 4 * s, true, I::Read, true,
         V::NotServer},
        {"the runtime, creation time unknown", boot, file, O::Opened, false, 0, true, I::Read, true, V::CannotInspect},
        // A java.exe while what counts as the runtime could not be read.
        {"unjudged image, older", boot, file, O::Opened, true, file - s, true, I::Unjudged, false, V::CannotInspect},
        {"unjudged image, newer", boot, file, O::Opened, true, file + 5 * s, true, I::Unjudged, false, V::NotServer},
        {"another root", boot, file, O::Opened, true, file - s, true, I::Read, false, V::NotServer},
        {"another root, written before the boot", file + 3 * s, file, O::Opened, true, file - s, true, I::Read, false,
         V::NotServer},
        {"another root, created after the write", boot, file, O::Opened, true, file + 10 * s, true, I::Read, false,
         V::NotServer},
        {"exited", boot, file, O::Opened, true, file - s, false, I::Read, true, V::NotServer},
        {"exited, image denied", boot, file, O::Opened, true, file - s, false, I::Denied, false, V::NotServer},
        {"gone", boot, file, O::Gone, false, 0, false, I::Failed, false, V::NotServer},
        {"image unreadable", boot, file, O::Opened, true, file - s, true, I::Failed, false, V::NotServer},
        // A process that cannot be inspected: the two time rules decide.
        {"image denied, older", boot, file, O::Opened, true, file - s, true, I::Denied, false, V::CannotInspect},
        {"image denied, within the allowance", boot, file, O::Opened, true, file + 2 * s, true, I::Denied, false,
         V::CannotInspect},
        {"image denied, newer", boot, file, O::Opened, true, file + 5 * s, true, I::Denied, false, V::NotServer},
        {"image denied, written before the boot", file + 3 * s, file, O::Opened, true, file - s, true, I::Denied, false,
         V::NotServer},
        {"image denied, age unknown", boot, file, O::Opened, false, 0, true, I::Denied, false, V::CannotInspect},
        {"denied, older", boot, file, O::Denied, true, file - s, false, I::Failed, false, V::CannotInspect},
        {"denied, newer", boot, file, O::Denied, true, file + 3 * s, false, I::Failed, false, V::NotServer},
        {"denied, age unknown", boot, file, O::Denied, false, 0, false, I::Failed, false, V::CannotInspect},
        {"denied, written before the boot", file + 3 * s, file, O::Denied, false, 0, false, I::Failed, false,
         V::NotServer},
        {"denied, written just at boot", file, file - s, O::Denied, true, file - 60 * s, false, I::Failed, false,
         V::CannotInspect},
    };
    for (const auto& c : cases) {
        PidFacts f;
        f.bootTime = c.bootTime;
        f.fileWritten = c.fileWritten;
        f.open = c.open;
        f.createdKnown = c.createdKnown;
        f.created = c.created;
        f.running = c.running;
        f.image = c.image;
        f.thisServer = c.thisServer;
        EXPECT_EQ(judgePid(f), c.want) << c.what;
    }
}

TEST(Rules, AdminUserLines) {
    const struct {
        const char* text;
        const char *account, *sid;
    } cases[] = {
        {".\\jovadmin\r\nS-1-5-21-1-2-3-1001", ".\\jovadmin", "S-1-5-21-1-2-3-1001"},
        {" DOM\\user \r\n S-1-5-21-1-2-3-1001 \r\nmore\n", "DOM\\user", "S-1-5-21-1-2-3-1001"},
        {"DOM\\user\r\n", "DOM\\user", ""},
        {"DOM\\user", "DOM\\user", ""},
        {"\r\nS-1-5-18", "", "S-1-5-18"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const AdminUser u = adminUserFromText(c.text);
        EXPECT_EQ(u.account, c.account) << c.text;
        EXPECT_EQ(u.sid, c.sid) << c.text;
    }
}

// The lock's own list: protected, the system, the administrators and each
// account given as a SID text, once; a text that is no SID never reaches
// the descriptor.
TEST(Rules, StartLockList) {
    EXPECT_EQ(startLockSddl({}), "D:P(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)");
    EXPECT_EQ(startLockSddl({"S-1-5-21-1-2-3-1001", "S-1-5-18", "s-1-5-32-544", "S-1-5-21-1-2-3-1001"}),
              "D:P(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)(A;;FA;;;S-1-5-21-1-2-3-1001)");
    for (const char* bad : {"", "S-1-", "S-1-5-", "S-1-1-0)(A;;FA;;;WD", "WD", "S-1-5--18", "S-1-5-18 ", "S-2-5-18"}) {
        EXPECT_FALSE(isSidText(bad)) << bad;
        EXPECT_EQ(startLockSddl({bad}), "D:P(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)") << bad;
    }
    EXPECT_TRUE(isSidText("S-1-5-21-0-0-0-1000"));
    // A folder's form: the same accounts, each entry inherited by the files
    // (OI) and folders (CI) made in it.
    EXPECT_EQ(startLockSddl({"S-1-5-21-1-2-3-1001", "S-1-5-18", "WD"}, ListFor::FolderAndContents),
              "D:P(A;OICI;FA;;;S-1-5-18)(A;OICI;FA;;;S-1-5-32-544)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)");
    EXPECT_EQ(startLockSddl({"S-1-5-21-1-2-3-1001"}, ListFor::Entry),
              "D:P(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)(A;;FA;;;S-1-5-21-1-2-3-1001)");

    const std::vector<std::string> own = {"S-1-5-18", "S-1-5-32-544", "S-1-5-21-0-0-0-1000"};
    const struct {
        const char* what;
        bool hasList;
        std::vector<AceFacts> entries;
        bool others;
    } cases[] = {
        {"the owners only", true, {{true, "S-1-5-18", 0x1f01ff}, {true, "s-1-5-21-0-0-0-1000", 0x1f01ff}}, false},
        {"no entries: no one", true, {}, false},
        {"no list: everyone", false, {}, true},
        {"everyone may read", true, {{true, "S-1-5-18", 0x1f01ff}, {true, "S-1-1-0", 0x1200a9}}, true},
        {"users may read", true, {{true, "S-1-5-32-545", 0x1200a9}}, true},
        {"a denial lets no one in", true, {{false, "S-1-1-0", 0x1f01ff}}, false},
        {"an entry giving nothing", true, {{true, "S-1-1-0", 0}}, false},
        {"an allowing entry of another kind", true, {{true, "", 1}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(listLetsOthersIn(c.hasList, c.entries, own), c.others) << c.what;

    // The administrative account unknown: the list that the service made
    // (the system, the administrators and the service's account) is kept,
    // as is one that names the account twice; a second account, or a
    // group, still lets others in.
    const std::vector<std::string> ownWithoutAdmin = {"S-1-5-18", "S-1-5-32-544", "S-1-5-21-0-0-0-1000"};
    const AceFacts system{true, "S-1-5-18", 0x1f01ff}, admins{true, "S-1-5-32-544", 0x1f01ff};
    const AceFacts service{true, "S-1-5-21-7-8-9-1105", 0x1f01ff};
    const struct {
        const char* what;
        std::vector<AceFacts> entries;
        bool others, kept;
    } unknown[] = {
        {"the service's list", {system, admins, service}, false, true},
        {"the account twice", {system, service, {true, "S-1-5-21-7-8-9-1105", 0x1200a9}}, false, true},
        {"the owners only", {system, admins}, false, false},
        {"two more accounts", {system, service, {true, "S-1-5-21-7-8-9-1106", 0x1200a9}}, true, false},
        {"everyone", {system, {true, "S-1-1-0", 0x1200a9}}, true, false},
        {"users", {system, {true, "S-1-5-32-545", 0x1200a9}}, true, false},
        {"authenticated users", {system, {true, "S-1-5-11", 0x1200a9}}, true, false},
        {"an entry of another kind", {system, {true, "", 1}}, true, false},
    };
    for (const auto& c : unknown) {
        bool kept = !c.kept;
        EXPECT_EQ(listLetsOthersIn(true, c.entries, ownWithoutAdmin, true, &kept), c.others) << c.what;
        if (!c.others) EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(listLetsOthersIn(true, c.entries, ownWithoutAdmin), c.others || c.kept)
            << c.what << ": judged by a known account";
    }
}
