// jovsvr version: the build entries of config.xml and the controller's stamps.
#include "harness.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

const char* kConfigXml = "lib\\webapp\\WEB-INF\\config\\config.xml";

// The second line: "jovsvr binary Version - <version> (<date>,<hash>)" with
// the stamps' "_" written as blanks.
void expectBinaryLine(const std::string& line) {
    EXPECT_EQ(line.rfind("jovsvr binary Version - 3.1.0 (", 0), 0u) << line;
    EXPECT_EQ(line.find('_'), std::string::npos) << line;
    EXPECT_NE(line.find(','), std::string::npos) << line;
    EXPECT_EQ(line.back(), ')') << line;
}

} // namespace

TEST(Version, PrintsBuildEntriesAndStamps) {
    FixtureRoot fx("version");
    fx.write(kConfigXml,
             "<?xml version=\"1.0\"?>\r\n"
             "<properties>\r\n"
             "    <entry key=\"build_version\">3.0.0.1</entry>\r\n"
             "    <entry key=\"build_version\"> 3.1.0.200 </entry>\r\n"  // a later line wins, trimmed
             "    <entry key=\"build_revision\">\t9f3c2ab</entry>\r\n"
             "    <entry key=\"build_date\">2024-05-06 07:08</entry>\r\n"
             "    <entry key=\"build_date\">unterminated\r\n"             // no </entry>: skipped
             "</properties>\r\n");
    RunResult r = fx.jovsvrRun({"version"});
    EXPECT_EQ(r.code, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string first = "Ambrel Vantor Server Version 3.1.0.200 (Git hash: 9f3c2ab, Build date: 2024-05-06 07:08)\n";
    ASSERT_EQ(r.out.rfind(first, 0), 0u) << r.out;
    // The text ends in a line end and is printed as a line: an empty line follows.
    ASSERT_TRUE(r.out.ends_with(")\n\n")) << r.out;
    expectBinaryLine(r.out.substr(first.size(), r.out.size() - first.size() - 2));

    // A line holding both the date and the version entry sets only the version.
    fx.write(kConfigXml, "  <entry key=\"build_date\">d</entry> <entry key=\"build_version\">v</entry>\n");
    r = fx.jovsvrRun({"version"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Ambrel Vantor Server Version v (Git hash: , Build date: )\n");

    fx.write(kConfigXml, "<properties/>\n");
    r = fx.jovsvrRun({"version"});
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Ambrel Vantor Server Version  (Git hash: , Build date: )\n");
}

TEST(Version, MissingOrUnopenableConfigExits2) {
    FixtureRoot fx("versionmissing");
    const std::string file = fx.path(kConfigXml);
    RunResult r = fx.jovsvrRun({"version"});
    EXPECT_EQ(r.code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, file + " does not exist.\nPlease run jovpatch.exe to prepare first version of JOV Server "
                              "application and retrieve version information.\n");

    makeDirs(file);  // a folder in its place cannot be opened as a file
    r = fx.jovsvrRun({"version"});
    EXPECT_EQ(r.code, 2u);
    EXPECT_EQ(r.err, file + " could not be opened.\n");
}
