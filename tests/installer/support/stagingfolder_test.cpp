// Staging folders of an immediate pass: made fresh where the name is taken
// (by a link, a folder, a file), refused below a linked temporary folder,
// found again only as the very folder that was made; the list of what was
// staged and the filter of an enumeration by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FolderEnumerator.h"
#include "StagingFolder.h"
#include "folderfixture.h"
#include "harness.h"

namespace {

using foldertest::FolderTest;

class StagingFolderTest : public FolderTest {};

TEST_F(StagingFolderTest, ANameThatIsTakenIsPassedOver) {
    File("elsewhere\\victim.txt", "victim");
    Dir("temp");
    CConvString folder, identity;
    DWORD error = 0;
    ASSERT_EQ(MakeStagingFolder(At("temp") + "\\", "P_cache", folder, identity, error), EntryOpen::Opened) << error;
    EXPECT_EQ(folder, At("temp\\P_cache\\"));
    EXPECT_FALSE(identity.empty());

    // Taken by the folder just made, by a file, by a link.
    File("temp\\P_cache-2", "a file");
    if (!Link("temp\\P_cache-3", "elsewhere")) GTEST_SKIP() << "cannot make a symbolic link here";
    CConvString second, secondIdentity;
    ASSERT_EQ(MakeStagingFolder(At("temp"), "P_cache", second, secondIdentity, error), EntryOpen::Opened) << error;
    EXPECT_EQ(second, At("temp\\P_cache-4\\"));
    EXPECT_NE(secondIdentity, identity);
    EXPECT_EQ(jovtest::readFile(At("temp\\P_cache-2")), "a file");
    EXPECT_EQ(jovtest::readFile(At("elsewhere\\victim.txt")), "victim");
}

TEST_F(StagingFolderTest, ALinkedTemporaryFolderIsRefused) {
    Dir("elsewhere");
    if (!Link("temp", "elsewhere")) GTEST_SKIP() << "cannot make a symbolic link here";
    CConvString folder, identity;
    DWORD error = 0;
    EXPECT_EQ(MakeStagingFolder(At("temp\\below"), "P_cache", folder, identity, error), EntryOpen::Link);
    EXPECT_TRUE(folder.empty());
    EXPECT_FALSE(Has("elsewhere\\below"));
}

TEST_F(StagingFolderTest, OnlyTheFolderThatWasMadeIsFoundAgain) {
    CConvString folder, identity;
    DWORD error = 0;
    ASSERT_EQ(MakeStagingFolder(At("temp"), "P_cache", folder, identity, error), EntryOpen::Opened) << error;
    FolderChain chain;
    EXPECT_EQ(OpenStagingFolder(folder, identity, chain, error), EntryOpen::Opened);
    chain.levels.clear();
    EXPECT_EQ(OpenStagingFolder(folder, "", chain, error), EntryOpen::Failed) << "no identity, no folder";

    // Another folder under the same name.
    const std::string unix = jovtest::unixPath(At("temp\\P_cache"));
    ASSERT_FALSE(unix.empty());
    ASSERT_EQ(jovtest::runUnix({"/bin/mv", unix, unix + "-moved"}), 0u);
    Dir("temp\\P_cache");
    EXPECT_EQ(OpenStagingFolder(folder, identity, chain, error), EntryOpen::Changed);
    chain.levels.clear();

    // A link under the same name.
    jovtest::removeTree(At("temp\\P_cache"));
    Dir("elsewhere");
    if (!Link("temp\\P_cache", "elsewhere")) GTEST_SKIP() << "cannot make a symbolic link here";
    EXPECT_EQ(OpenStagingFolder(folder, identity, chain, error), EntryOpen::Link);
}

// The enumeration of what was staged goes through the held folder: renamed
// away and replaced by another folder with files of the same names, the
// folder still gives its own files (their sizes tell them apart), and only
// those that were staged.
TEST_F(StagingFolderTest, AnEnumerationThroughTheHeldFolderKeepsOnlyWhatWasStaged) {
    File("st\\setup.msi", "own");
    File("st\\planted.dll", "own");
    File("st\\data\\a.cab", "own");
    File("st\\data\\planted.dll", "own");
    File("st\\added\\x.txt", "own");
    Dir("st\\empty");
    const std::vector<CConvString> staged = {"data\\", "empty\\", "setup.msi", "data\\a.cab", "added\\x.txt",
                                             "..\\outside.txt", "data\\..\\..\\outside.txt", "..\\"};
    const CConvString text = JoinStagedList(staged);
    EXPECT_EQ(text, "*data\\*empty\\*setup.msi*data\\a.cab*added\\x.txt*..\\outside.txt*data\\..\\..\\outside.txt*..\\*");
    const auto items = SplitStagedList(text);
    EXPECT_EQ(items.size(), staged.size());
    File("outside.txt", "outside");

    FolderChain held;
    DWORD error = 0;
    ASSERT_EQ(held.Open(APath(At("st").c_str(), false), error), EntryOpen::Opened) << error;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "renamed away and replaced" : "in place");
        if (swapped) {
            ASSERT_TRUE(MoveFileA(At("st").c_str(), At("st-moved").c_str())) << GetLastError();
            for (const char* f : {"st\\setup.msi", "st\\data\\a.cab", "st\\data\\b.cab", "st\\empty2\\c.cab"})
                File(f, "replacement");
        }
        FolderEnumerator e;
        EnumerateStaged(held, items, e);
        CConvString root;
        e.GetRootFolder(root);
        EXPECT_EQ(root, At("st\\"));
        std::vector<std::string> kept;
        for (const auto& [key, record] : e.folders) {
            EXPECT_EQ(record.folder.GetFolder(), key);
            kept.push_back(key.substr(At("st\\").size()) + "|");
            for (const auto& file : record.files) kept.back() += file.name + "=" + std::to_string(file.sizeLow) + ";";
        }
        EXPECT_EQ(kept, (std::vector<std::string>{"|setup.msi=3;", "data\\|a.cab=3;", "empty\\|"}));
    }
}

}  // namespace
