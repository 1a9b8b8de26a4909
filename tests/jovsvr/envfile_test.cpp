// The environment file data\conf\jovsvr.env: applied in one pass however
// many pairs it holds, and shown without its secrets.
#include "servers.h"
#include "wintext.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace jovtest;

namespace {

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// The entries of a record's environment whose name is `name` (case ignored).
std::vector<std::string> valuesOf(const Record& rec, const std::string& name) {
    std::vector<std::string> values;
    for (const std::string& e : rec.env)
        if (lower(e.substr(0, name.size() + 1)) == lower(name) + "=") values.push_back(e.substr(name.size() + 1));
    return values;
}

} // namespace

// 40,000 pairs: every command used to take over a minute with them, one
// variable set at a time. The bound is only where that fault shows.
TEST(EnvironmentFile, ManyPairsInOnePass) {
    FixtureRoot fx("envmany");
    constexpr int kPairs = 40000;
    std::string file;
    file.reserve(kPairs * 24);
    char line[64];
    for (int i = 0; i < kPairs; ++i) {
        std::snprintf(line, sizeof line, "many_key_%05d=value %05d\n", i, i);
        file += line;
    }
    // A pair for a variable that exists in another letter case replaces it.
    file += "my_setting=from the file\n";
    fx.write("data\\conf\\jovsvr.env", file);
    RunOptions opt;
    opt.env = {{"MY_SETTING", "from the caller"}};
    opt.timeoutMs = 30000;
    RunResult r = fx.jovsvrRun({"status"}, opt);
    ASSERT_FALSE(r.timedOut) << "40,000 pairs took longer than 30 s";
    EXPECT_EQ(r.code, 3u) << r.err;
    EXPECT_EQ(count(r.out, "Overiding ENV:  "), static_cast<size_t>(kPairs + 1));
    EXPECT_NE(r.out.find("Overiding ENV:  many_key_39999  =  value 39999\n"), std::string::npos);

    // What a server command's Java gets.
    opt.timeoutMs = 60000;
    r = fx.jovsvrRun({"util", "env"}, opt);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 0u) << r.err;
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "util-env", rec));
    EXPECT_EQ(valuesOf(rec, "my_setting"), std::vector<std::string>{"from the file"});
    EXPECT_EQ(valuesOf(rec, "many_key_00000"), std::vector<std::string>{"value 00000"});
    EXPECT_EQ(valuesOf(rec, "many_key_39999"), std::vector<std::string>{"value 39999"});
    EXPECT_EQ(valuesOf(rec, "JOV_ROOT_DIR").size(), 1u);
    EXPECT_FALSE(valuesOf(rec, "SystemRoot").empty()) << "the rest of the environment stays";
}

// Values of secret names are masked on the console (and in every log that
// captures it); the programs still get them.
TEST(EnvironmentFile, SecretValuesAreNotShown) {
    FixtureRoot fx("envsecret");
    fx.write("data\\conf\\jovsvr.env",
             "jov_keystore_password=Hunter2-Key\ndb_pwd=Pw-9\napi_token=Tk-5\nclient_secret=Sc-3\n"
             "empty_token=\nplain_setting=visible value\n");
    RunResult r = fx.jovsvrRun({"util", "env"});
    EXPECT_EQ(r.code, 0u) << r.err;
    for (const char* name : {"jov_keystore_password", "db_pwd", "api_token", "client_secret"})
        EXPECT_NE(r.out.find(std::string("Overiding ENV:  ") + name + "  =  ********\n"), std::string::npos)
            << name << " in:\n" << r.out;
    EXPECT_NE(r.out.find("Overiding ENV:  empty_token  =  \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Overiding ENV:  plain_setting  =  visible value\n"), std::string::npos) << r.out;
    for (const char* secret : {"Hunter2-Key", "Pw-9", "Tk-5", "Sc-3"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "util-env", rec));
    EXPECT_EQ(valuesOf(rec, "jov_keystore_password"), std::vector<std::string>{"Hunter2-Key"});
}

namespace {

// The entries of a record's environment whose name Windows takes for `name`.
std::vector<std::string> valuesAsWindows(const Record& rec, const std::string& name) {
    std::vector<std::string> values;
    const std::wstring wname = widen(name);
    for (const std::string& e : rec.env) {
        const size_t eq = e.find('=', 1);
        if (eq == std::string::npos) continue;
        const std::wstring n = widen(e.substr(0, eq));
        if (CompareStringOrdinal(n.c_str(), (int)n.size(), wname.c_str(), (int)wname.size(), TRUE) == CSTR_EQUAL)
            values.push_back(e.substr(eq + 1));
    }
    return values;
}

} // namespace

// A NUL byte in a value ends that value, as setting the pair on its own
// would; it neither cuts off the variables that sort after it nor makes a
// variable of what follows it.
TEST(EnvironmentFile, NulBytesEndOnlyTheirValue) {
    FixtureRoot fx("envnul");
    static const char file[] = "a=\0\nfoo=a \0INJECTED=evil\nzz_last=kept\n";
    fx.write("data\\conf\\jovsvr.env", std::string(file, sizeof file - 1));
    RunResult r = fx.jovsvrRun({"config", "show"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "config", rec));
    EXPECT_EQ(valuesAsWindows(rec, "a"), std::vector<std::string>{""});
    EXPECT_EQ(valuesAsWindows(rec, "foo"), std::vector<std::string>{"a "});
    EXPECT_TRUE(valuesAsWindows(rec, "INJECTED").empty()) << "a variable that no line sets";
    EXPECT_EQ(valuesAsWindows(rec, "zz_last"), std::vector<std::string>{"kept"});
    for (const char* name : {"PATH", "SystemRoot", "USERNAME", "windir"})
        EXPECT_EQ(valuesAsWindows(rec, name).size(), 1u) << name << " is gone";
    EXPECT_NE(r.out.find("Overiding ENV:  foo  =  a \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("evil"), std::string::npos) << r.out;
}

// Names are one variable when Windows compares them as equal, beyond ASCII
// letters too; a name that no variable can have is refused with a warning
// and never shown as applied.
TEST(EnvironmentFile, NamesCompareAsWindowsComparesThem) {
    FixtureRoot fx("envcase");
    fx.write("data\\conf\\jovsvr.env", "\xC3\x84X=fromfile\nodd=name=x\nplain=ok\n");
    RunOptions opt;
    opt.env = {{"\xC3\xA4x", "fromenv"}};
    RunResult r = fx.jovsvrRun({"util", "env"}, opt);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "util-env", rec));
    EXPECT_EQ(valuesAsWindows(rec, "\xC3\x84X"), std::vector<std::string>{"fromfile"});
    EXPECT_TRUE(valuesAsWindows(rec, "odd").empty());
    EXPECT_TRUE(valuesAsWindows(rec, "odd=name").empty());
    EXPECT_EQ(valuesAsWindows(rec, "plain"), std::vector<std::string>{"ok"});
    EXPECT_EQ(r.out.find("Overiding ENV:  odd=name"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WARNING: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"odd=********\" cannot be an environment variable"), std::string::npos) << r.out;
}

// No program calls an undocumented function of the system's environment
// (they guess how the system allocates its block): none names one.
TEST(EnvironmentFile, NoProgramNamesAnUndocumentedEnvironmentFunction) {
    const char* undocumented[] = {"RtlCreateEnvironment", "RtlSetCurrentEnvironment", "RtlDestroyEnvironment",
                                  "RtlSetEnvironmentVariable", "RtlSetEnvironmentStrings", "RtlQueryEnvironmentVariable",
                                  "RtlCreateEnvironmentEx", "RtlSetEnvironmentVar"};
    for (const char* program : {"jovsvr", "jovservice", "jovpatch", "jovcmd"}) {
        const std::string image = readFile(builtProgram(program));
        ASSERT_FALSE(image.empty()) << program;
        for (const char* name : undocumented)
            EXPECT_EQ(image.find(name), std::string::npos) << program << " names " << name;
    }
}

// Secrets in every form the file can hold them: names ending in "pass" or
// holding "credential", "apikey", "api_key" or "private_key", and -D options
// inside an option text, which also stay out of the start's level-10
// argument lines. The server still gets every value.
TEST(EnvironmentFile, SecretFormsAreNotShown) {
    FixtureRoot fx("envsecretforms");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    fx.write("data\\conf\\jovsvr.env",
             "DB_PASS=Pass-1\nAPI_KEY=Key-2\njov.keystore.pass=Ks-3\nmy_credentials=Cr-4\nssh_private_key=Pk-5\n"
             "jov_java_opts=-Xss2m -Ddb.password=Opt-6 -Dplain.flag=seen\njov_debug=10\n");
    RunOptions opt;
    opt.timeoutMs = 120000;
    RunResult r = fx.jovsvrRun({"start"}, opt);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    for (const char* secret : {"Pass-1", "Key-2", "Ks-3", "Cr-4", "Pk-5", "Opt-6"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << " in:\n" << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(r.out.find("Overiding ENV:  jov_java_opts  =  -Xss2m -Ddb.password=******** -Dplain.flag=seen\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n-Ddb.password=********\n"), std::string::npos) << "the level-10 argument line";
    EXPECT_NE(r.out.find("\n-Dplain.flag=seen\n"), std::string::npos);
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "start", rec));
    EXPECT_TRUE(rec.has("-Ddb.password=Opt-6")) << "the server gets the option as it was written";
    EXPECT_EQ(valuesAsWindows(rec, "DB_PASS"), std::vector<std::string>{"Pass-1"});
}

// A value holding "=" with no blank before it makes the reader take the
// line's name to its last "=": the warning for that name shows nothing of
// it after its first "=" (base64 padding, an option text with a secret).
TEST(EnvironmentFile, WarningForANameWithEqualsShowsNoValue) {
    FixtureRoot fx("envequals");
    fx.write("data\\conf\\jovsvr.env", "JOV_DB_PASSWORD=Zm9vYmFyMTIz==\n"
                                       "JOV_JAVA_OPTS=-Dssl.keyStorePassword=Sup3r=Secret -Dx=1\nplain=ok\n");
    RunResult r = fx.jovsvrRun({"util", "env"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    const std::string path = fx.path("data\\conf\\jovsvr.env");
    for (const char* name : {"jov_db_password", "jov_java_opts"})
        EXPECT_NE(r.out.find("WARNING: " + path + ": the name \"" + name +
                             "=********\" cannot be an environment variable; its line is not applied.\n"),
                  std::string::npos) << name << " in:\n" << r.out;
    for (const char* secret : {"zm9v", "Zm9v", "sup3r", "Sup3r", "Secret -Dx"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << " in:\n" << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in:\n" << r.err;
    }
    EXPECT_NE(r.out.find("Overiding ENV:  plain  =  ok\n"), std::string::npos) << r.out;
}

// The file as editors save it: a UTF-8 byte-order mark is no part of the
// first name; a file the format refuses (its last line without a line end,
// UTF-16 text, a line that is not KEY=value) is not applied, and one
// warning names it and why, quoting no value.
TEST(EnvironmentFile, SavedFormsAreReadOrNamedWithTheReason) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("plain=ok\r\n")) utf16 += {c, '\0'};
    const struct {
        const char* what;
        std::string content;
        std::string warning;  // after "WARNING: <path>: "; "" for none
    } cases[] = {
        {"a UTF-8 mark", "\xEF\xBB\xBFplain=ok\nsecond=2\n", ""},
        {"no line end at its end", "second=2\nplain=ok", "its last line has no line end; end it with one"},
        {"a UTF-8 mark and no line end", "\xEF\xBB\xBFplain=ok", "its last line has no line end; end it with one"},
        {"UTF-16", utf16, "it is UTF-16 text; save it as UTF-8 (or ANSI) text"},
        {"a line that is not KEY=value", "plain=ok\nDB_PASSWORD = Bl-1\n", "the line \"DB_PASSWORD =********\" is not KEY=value"},
        {"a secret line without =", "plain=ok\nDB_PASSWORD Bl-1\n", "the line \"DB_PASSWORD ********\" is not KEY=value"},
        {"an empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot fx("envsaved");
        fx.write("data\\conf\\jovsvr.env", c.content);
        RunResult r = fx.jovsvrRun({"util", "env"});
        EXPECT_EQ(r.code, 0u) << r.out << r.err;
        Record rec;
        ASSERT_TRUE(lastRecord(fx, "util-env", rec));
        const std::string path = fx.path("data\\conf\\jovsvr.env");
        const bool applied = c.warning.empty() && !c.content.empty();
        if (applied) {
            EXPECT_EQ(valuesAsWindows(rec, "plain"), std::vector<std::string>{"ok"});
            EXPECT_EQ(valuesAsWindows(rec, "second"), std::vector<std::string>{"2"});
            EXPECT_NE(r.out.find("Overiding ENV:  plain  =  ok\n"), std::string::npos) << r.out;
        } else {
            EXPECT_TRUE(valuesAsWindows(rec, "plain").empty());
            EXPECT_EQ(r.out.find("Overiding ENV"), std::string::npos) << r.out;
        }
        for (const std::string& e : rec.env) EXPECT_EQ(e.find("\xEF\xBB\xBF"), std::string::npos) << e;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "WARNING: " + path + ": " + c.warning + "; none of its settings are applied.\n");
        }
        EXPECT_EQ(r.err.find("Bl-1"), std::string::npos) << r.err;
    }
}

// Secret names and forms shown on the "Overiding ENV" lines: passphrases,
// private keys, key and trust store passes in any letter case, double-dash
// options and the password of an address. The variables get their values.
// (An option text begins with a blank: a value's "=" with none before it
// would make the name run on.)
TEST(EnvironmentFile, EverySecretNameAndFormIsMasked) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"ssl.keystore.passphrase=Sn-1", "ssl.keystore.passphrase  =  ********"},
        {"jwt.privatekey=Sn-2", "jwt.privatekey  =  ********"},
        {"SMTP_PASSPHRASE=Sn-3", "smtp_passphrase  =  ********"},
        {"Tls.TrustStore.Pass.Value=Sn-4", "tls.truststore.pass.value  =  ********"},
        {"jov_opts= -Dmy.passphrase=Sn-5 -Dx=1", "jov_opts  =   -Dmy.passphrase=******** -Dx=1"},
        {"jov_args= --password=Sn-6 --user=jov", "jov_args  =   --password=******** --user=jov"},
        {"jov_db_url=jdbc:postgresql://jov:Sn-7@db:5432/jov", "jov_db_url  =  jdbc:postgresql://jov:********@db:5432/jov"},
        {"jov_opts2= -Ddb.password=\"Sn-8 Sn-9\" -Dy=2", "jov_opts2  =   -Ddb.password=******** -Dy=2"},
        {"jov_opts3= \"-Ddb.password=Sn-10\\\"Sn-11 Sn-12\" -Dy=3", "jov_opts3  =   \"-Ddb.password=********\" -Dy=3"},
    };
    std::string file;
    for (const auto& c : cases) file += std::string(c.line) + "\n";
    FixtureRoot fx("envsecretnames");
    fx.write("data\\conf\\jovsvr.env", file);
    RunResult r = fx.jovsvrRun({"util", "env"});
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    for (const auto& c : cases)
        EXPECT_NE(r.out.find(std::string("Overiding ENV:  ") + c.shown + "\n"), std::string::npos) << c.line << " in:\n" << r.out;
    EXPECT_EQ(r.out.find("Sn-"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Sn-"), std::string::npos) << r.err;
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "util-env", rec));
    EXPECT_EQ(valuesAsWindows(rec, "jwt.privatekey"), std::vector<std::string>{"Sn-2"});
}

// The start's level-10 argument lines mask a secret option whole, as it
// was written: a quoted value with a blank, and a quoted option with an
// escaped quote and a blank in its value. The server gets the options as
// the split makes them.
TEST(EnvironmentFile, DebugStartLinesMaskQuotedSecretsWhole) {
    FixtureRoot fx("envdebugquoted");
    ServerGuard guard({&fx});
    writeScript(fx, "start.stdout=\nstart.marker_delay_ms=50\n");
    fx.write("data\\conf\\jovsvr.env",
             "jov_java_opts= -Ddb.password=\"Dq-1 Dq-2\" \"-Dapi.token=Dq-3\\\"Dq-4 Dq-5\" -Dplain.flag=seen\njov_debug=10\n");
    RunOptions opt;
    opt.timeoutMs = 120000;
    RunResult r = fx.jovsvrRun({"start"}, opt);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(r.out.find("Dq-"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Dq-"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n-Ddb.password=\n********\n-Dapi.token=********\n********\n********\n-Dplain.flag=seen\n"),
              std::string::npos) << "the level-10 argument lines:\n" << r.out;
    EXPECT_NE(r.out.find("Overiding ENV:  jov_java_opts  =   -Ddb.password=******** \"-Dapi.token=********\" "
                         "-Dplain.flag=seen\n"),
              std::string::npos) << r.out;
    Record rec;
    ASSERT_TRUE(lastRecord(fx, "start", rec));
    EXPECT_TRUE(rec.has("Dq-1 Dq-2")) << "the server gets the split as it was";
}

// A file that is there but cannot be read (held open without sharing, as an
// editor may) is not applied either, and a warning names it with the reason.
TEST(EnvironmentFile, UnreadableFileIsNamed) {
    FixtureRoot fx("envheld");
    fx.write("data\\conf\\jovsvr.env", "plain=ok\n");
    const std::string path = fx.path("data\\conf\\jovsvr.env");
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunResult r = fx.jovsvrRun({"util", "env"});
    CloseHandle(held);
    EXPECT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with("WARNING: ")) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; its settings are not applied.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Overiding ENV"), std::string::npos) << r.out;
}
