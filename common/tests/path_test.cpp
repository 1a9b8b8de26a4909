#include "path.h"
#include "process.h"

#include <gtest/gtest.h>

#include <shellapi.h>

using namespace jov;

TEST(Path, CleanAndJoin) {
    struct Case { std::string in, want; } cases[] = {
        {"C:/Program Files/App/", "C:\\Program Files\\App"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\..\\x", "C:\\x"},
        {"a/../../b", "..\\b"},
        {"", "."},
        {"C:", "C:"},
        {"\\\\srv\\share\\x\\..\\y", "\\\\srv\\share\\y"},
        {"//a//b//", "\\a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(path::clean(c.in), c.want) << c.in;
    EXPECT_EQ(path::join({"C:/root", "/lib/jdk"}), "C:\\root\\lib\\jdk");
    EXPECT_EQ(path::join({"", "/bin/", "java"}), "\\bin\\java");  // an empty Java folder
    EXPECT_EQ(path::join({"C:\\root\\", "/run"}), "C:\\root\\run");
    EXPECT_EQ(path::dir("C:\\root\\bin\\jovsvr.exe"), "C:\\root\\bin");
    EXPECT_EQ(path::dir(path::dir("C:\\root\\bin\\jovsvr.exe")), "C:\\root");
    EXPECT_EQ(path::base("C:\\root\\bin\\jovsvr.exe"), "jovsvr.exe");
}

TEST(Path, IsWithinComparesWholeComponentsWithoutCase) {
    EXPECT_TRUE(path::isWithin("C:\\App", "c:/app/lib/jdk/bin/java.exe"));
    EXPECT_TRUE(path::isWithin("C:\\App\\", "C:\\App"));
    EXPECT_FALSE(path::isWithin("C:\\App", "C:\\App2\\lib\\java.exe"));
    EXPECT_FALSE(path::isWithin("C:\\App\\run", "C:\\App\\run\\..\\x"));
}

TEST(Process, QuoteArgFollowsTheWindowsRule) {
    struct Case { std::string in, want; } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\App\\", "\"C:\\Program Files\\App\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"C:\\no\\blanks\\", "C:\\no\\blanks\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(proc::quoteArg(c.in), c.want) << c.in;
}

// What the quoting writes, the system's own splitter reads back unchanged.
TEST(Process, QuotedArgumentsSurviveCommandLineToArgv) {
    std::vector<std::string> args = {"prog.exe", "C:\\Program Files\\App\\", "", "x\"y", "a b\\\\", "\\\\server\\s"};
    std::wstring line;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string q = proc::quoteArg(args[i]);
        line += (i ? L" " : L"") + std::wstring(q.begin(), q.end());
    }
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
    ASSERT_EQ(n, (int)args.size());
    for (int i = 1; i < n; ++i) EXPECT_EQ(std::wstring(args[i].begin(), args[i].end()), argv[i]) << args[i];
    LocalFree(argv);
}
