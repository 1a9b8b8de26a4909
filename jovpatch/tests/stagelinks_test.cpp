// The application stage is built through open folders: a link that stands
// in run\appstage when the stage is built (planted after the scratch folders
// were cleared) stops the build with an error that names it, and nothing is
// written where it leads. Wine shows a Unix link to a folder as a reparse
// point and one to a file as a plain file that opens as its target; both
// are refused.
#include "harness.h"
#include "jovpatch.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void unixLink(const std::string& target, const std::string& link) { ASSERT_TRUE(makeUnixLink(target, link)) << link; }
void unixUnlink(const std::string& link) { EXPECT_TRUE(removeUnixLink(link)) << link; }

// An installation whose history records every first-install component and
// nothing staged: the stage comes from bin, lib\jdk and lib\java.
void installation(const FixtureRoot& fx) {
    fx.write("lib\\.patch-history", "data_runtimes-1.0.0.0=x\ndata_nodepackages-1.0.0.0=x\njovdb_libexec-1.0.0.0=x\n");
    fx.write("bin\\jovsvr.exe", "controller");
    fx.write("lib\\jdk\\bin\\java.exe", "java");
    fx.write("lib\\jdk\\release", "jdk");
    fx.write("lib\\java\\app.jar", "classes");
    makeDirs(fx.path("run\\patch-stage"));
    jovpatch::Settings& s = jovpatch::settings();
    s.JOV_ROOT_DIR = fx.root();
    s.JOV_RUN_DIR = fx.path("run");
}

} // namespace

TEST(PatchStageLinks, ALinkInTheStageStopsItsBuild) {
    struct Case {
        const char* what;
        const char* link;    // below the root
        bool folder;         // a link to a folder, else to a file
        const char* reached; // what of the outside folder the copy would have written
    } cases[] = {
        {"a folder of the stage", "run\\appstage\\lib", true, "java\\app.jar"},
        {"the stage itself", "run\\appstage", true, "bin\\jovsvr.exe"},
        {"a folder below a stage folder", "run\\appstage\\lib\\jdk\\bin", true, "java.exe"},
        {"a file of the stage", "run\\appstage\\lib\\java\\app.jar", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot fx("stagelinks", false);
        installation(fx);
        FixtureRoot outside("stagelinks-outside", false);
        outside.write("keep.txt", "keep");
        const std::string link = fx.path(c.link);
        makeDirs(link.substr(0, link.find_last_of('\\')));
        unixLink(c.folder ? outside.root() : outside.path("keep.txt"), link);

        const jov::Error e = jovpatch::PrepareAppStageFolder();
        EXPECT_TRUE(e) << "the stage was built";
        EXPECT_TRUE(contains(e.message(), link + " is a link (")) << e.message();
        EXPECT_TRUE(contains(e.message(), "; it is not followed")) << e.message();
        EXPECT_EQ(e.code(), jov::own::kLinkRefused) << e.message();
        EXPECT_EQ(outside.read("keep.txt"), "keep");
        if (*c.reached) {
            EXPECT_FALSE(outside.exists(c.reached));
        }
        for (const char* planted : {"jdk", "java", "bin", "lib", "jovsvr.exe", "app.jar", "release"})
            EXPECT_FALSE(outside.exists(planted)) << planted;
        unixUnlink(link);
    }
}

// Without links the stage is a copy of the installation's folders; a file
// of an earlier run is overwritten, others stay, and read-only is kept.
TEST(PatchStageLinks, StageBuiltThroughOpenFolders) {
    FixtureRoot fx("stagecopy", false);
    installation(fx);
    fx.write("run\\appstage\\lib\\java\\app.jar", "an earlier run's, longer than the new one");
    fx.write("run\\appstage\\lib\\java\\other.jar", "left");
    ASSERT_TRUE(SetFileAttributesA(fx.path("lib\\jdk\\release").c_str(), FILE_ATTRIBUTE_READONLY));

    const jov::Error e = jovpatch::PrepareAppStageFolder();
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(fx.read("run\\appstage\\bin\\jovsvr.exe"), "controller");
    EXPECT_EQ(fx.read("run\\appstage\\lib\\jdk\\bin\\java.exe"), "java");
    EXPECT_EQ(fx.read("run\\appstage\\lib\\jdk\\release"), "jdk");
    EXPECT_EQ(fx.read("run\\appstage\\lib\\java\\app.jar"), "classes");
    EXPECT_EQ(fx.read("run\\appstage\\lib\\java\\other.jar"), "left");
    const DWORD a = GetFileAttributesA(fx.path("run\\appstage\\lib\\jdk\\release").c_str());
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesA(fx.path("run\\appstage\\lib\\jdk\\bin\\java.exe").c_str()) &
                 FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA(fx.path("lib\\jdk\\release").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(fx.path("run\\appstage\\lib\\jdk\\release").c_str(), FILE_ATTRIBUTE_NORMAL);
}
