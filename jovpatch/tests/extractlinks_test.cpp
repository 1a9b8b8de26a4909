// The extraction writes through folders that it opens one below the other,
// each checked to be itself, and creates each file relative to its open
// folder: a link standing at any folder of the entries' paths, or at a
// file's name, when the extraction reaches it (planted after the scratch
// folders were cleared) stops the extraction with an error that names it,
// and nothing is written where it leads. Wine shows a Unix link to a folder
// as a reparse point and one to a file as a plain file that opens as its
// target; both are refused. The packages hold files in several folders, so
// that the workers meet each folder together.
#include "harness.h"
#include "jovpatch.h"
#include "zipbuild.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace jovtest;

namespace {

constexpr const char* kComponent = "run/patch-stage/core_java-3.1.0.200";

// 40 files in each of four folders of one component, and its version file.
std::vector<ZipItem> manyFolders() {
    std::vector<ZipItem> items{zipFile(std::string(kComponent) + "/version.txt", "3.1.0.200")};
    for (int folder = 0; folder < 4; ++folder)
        for (int file = 0; file < 40; ++file) {
            char name[96];
            std::snprintf(name, sizeof name, "%s/lib/ext%d/file%03d.txt", kComponent, folder, file);
            items.push_back(zipFile(name, "content"));
        }
    return items;
}

void useRoot(const FixtureRoot& fx) {
    jovpatch::Settings& s = jovpatch::settings();
    s.JOV_ROOT_DIR = fx.root();
    s.JOV_RUN_DIR = fx.path("run");
    s.JOV_PATCH_DIR = fx.path("patch");
}

} // namespace

TEST(PatchExtractionLinks, ALinkAtAnyFolderOrFileOfTheEntriesStopsTheExtraction) {
    struct Case {
        const char* what;
        const char* link;  // below the root
        bool folder;       // a link to a folder, else to a file
        int code;          // the extraction's exit code: a folder's or a file's
    } cases[] = {
        {"patch-stage itself", "run\\patch-stage", true, jovpatch::kExitMkDir},
        {"the component's folder", "run\\patch-stage\\core_java-3.1.0.200", true, jovpatch::kExitMkDir},
        {"a folder below it", "run\\patch-stage\\core_java-3.1.0.200\\lib", true, jovpatch::kExitMkDir},
        {"a folder of files", "run\\patch-stage\\core_java-3.1.0.200\\lib\\ext2", true, jovpatch::kExitMkDir},
        {"a file's name", "run\\patch-stage\\core_java-3.1.0.200\\lib\\ext1\\file007.txt", false,
         jovpatch::kExitPackages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot fx("extractlinks", false);
        makeDirs(fx.path("run"));
        writeZip(fx.path("patch\\JOVServer-3.1.0.200-windows-x64.zip"), manyFolders());
        useRoot(fx);
        FixtureRoot outside("extractlinks-outside", false);
        outside.write("keep.txt", "keep");
        const std::string link = fx.path(c.link);
        makeDirs(link.substr(0, link.find_last_of('\\')));
        ASSERT_TRUE(makeUnixLink(c.folder ? outside.root() : outside.path("keep.txt"), link)) << link;

        const jovpatch::Extraction x = jovpatch::ExtractPackages({"JOVServer-3.1.0.200-windows-x64.zip"});
        ASSERT_TRUE(x.exitCode.has_value()) << "the extraction went on";
        EXPECT_EQ(*x.exitCode, c.code);
        EXPECT_EQ(outside.read("keep.txt"), "keep");
        std::vector<std::string> there;
        WIN32_FIND_DATAA fd;
        HANDLE find = FindFirstFileA(outside.path("*").c_str(), &fd);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = fd.cFileName;
                if (name != "." && name != "..") there.push_back(name);
            } while (FindNextFileA(find, &fd));
            FindClose(find);
        }
        EXPECT_EQ(there, std::vector<std::string>{"keep.txt"}) << "nothing was written where the link leads";
        EXPECT_TRUE(removeUnixLink(link)) << link;
    }
}
