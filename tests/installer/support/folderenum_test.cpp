// The folder walk on real trees on drive C:: dictionary keys and their order,
// depths, patterns, depth limits, links and repeated walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FolderEnumerator.h"
#include "folderfixture.h"
#include "wintext.h"

namespace {

using foldertest::Cat;
using foldertest::FolderTest;
using foldertest::Join;

class FolderEnumTest : public FolderTest {
protected:
    // Gathers the keys in the dictionary's own iteration order, so a test checks both which
    // folders got an entry and the order they come in.
    std::vector<std::string> Keys(const FolderEnumerator& e) const {
        std::vector<std::string> keys;
        for (const auto& entry : e.folders) keys.push_back(entry.first);
        return keys;
    }
    // Lists the file names recorded for the folder `rel`. A missing entry gives the single value
    // "<no entry>", so a comparison fails with a readable value and does not throw as `at` would.
    std::vector<std::string> Names(const FolderEnumerator& e, const std::string& rel) const {
        std::vector<std::string> names;
        // Looks the folder up under the same key form that Key builds: the fixture path joined
        // with an empty name.
        auto it = e.folders.find(Join(At(rel), ""));
        if (it == e.folders.end()) return {"<no entry>"};
        for (const auto& f : it->second.files) names.push_back(f.name);
        return names;
    }
    std::string Key(const std::string& rel) const { return Join(At(rel), ""); }
};

// Only the three folders that hold files get entries, because keepEmptyFolders is off and
// "r\\empty" holds nothing. File depths count from 1 at the root: a.txt in r is 1, b.txt in r\s is
// 2 and c.txt in r\s\t is 3.
TEST_F(FolderEnumTest, EntriesKeyedByFolderParentsFirstWithDepths) {
    File("r\\a.txt", "12345");
    File("r\\s\\b.txt");
    File("r\\s\\t\\c.txt");
    Dir("r\\empty");
    FolderEnumerator e;
    ASSERT_EQ(e.SetRoot(At("r").c_str()), 0u);
    ASSERT_EQ(e.Enumerate(), 0);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{Key("r"), Key("r\\s"), Key("r\\s\\t")}));
    // fileCount counts files across every folder, here a.txt, b.txt and c.txt, and not folders.
    EXPECT_EQ(e.walkState.fileCount, 3);
    EXPECT_EQ(e.walkState.result, 0);

    const FolderEnumerationInfo& root = e.folders.at(Key("r"));
    ASSERT_EQ(root.files.size(), 1u);
    const FileEnumerationInfo& a = root.files.front();
    EXPECT_EQ(a.name, "a.txt");
    EXPECT_EQ(a.depth, 1);
    // The fixture wrote "12345" into a.txt, so the size is five bytes.
    EXPECT_EQ(a.sizeLow, 5u);
    EXPECT_EQ(a.valid, 1);
    EXPECT_EQ(root.valid, 1) << "the folder's own record";
    EXPECT_NE(root.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(root.folder.GetFolder(), Key("r"));
    EXPECT_EQ(e.folders.at(Key("r\\s")).files.front().depth, 2);
    EXPECT_EQ(e.folders.at(Key("r\\s\\t")).files.front().depth, 3);

    CConvString rootText;
    e.GetRootFolder(rootText);
    EXPECT_EQ(rootText, Key("r"));
}

// With keepEmptyFolders set, folders without files get entries with empty file lists.
// "r\\empty\\deeper" lies two levels below r, and its record is expected at depth 3.
TEST_F(FolderEnumTest, EmptyFoldersOnlyWhenAskedFor) {
    File("r\\a.txt");
    Dir("r\\empty\\deeper");
    FolderEnumerator e;
    e.keepEmptyFolders = 1;
    e.SetRoot(At("r").c_str());
    ASSERT_EQ(e.Enumerate(), 0);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{Key("r"), Key("r\\empty"), Key("r\\empty\\deeper")}));
    EXPECT_TRUE(e.folders.at(Key("r\\empty")).files.empty());
    EXPECT_EQ(e.folders.at(Key("r\\empty\\deeper")).depth, 3);
}

TEST_F(FolderEnumTest, DepthLimitStopsTheDescent) {
    File("r\\a.txt");
    File("r\\s\\b.txt");
    File("r\\s\\t\\c.txt");
    struct Case {
        int maxDepth;
        std::vector<std::string> rels;
    };
    // maxDepth 1 keeps only the root, 2 adds one level, and 0 sets no limit, so all three levels
    // appear.
    const Case cases[] = {{1, {"r"}}, {2, {"r", "r\\s"}}, {0, {"r", "r\\s", "r\\s\\t"}}};
    for (const Case& c : cases) {
        FolderEnumerator e;
        e.maxDepth = c.maxDepth;
        e.SetRoot(At("r").c_str());
        ASSERT_EQ(e.Enumerate(), 0);
        std::vector<std::string> expected;
        for (const std::string& rel : c.rels) expected.push_back(Key(rel));
        EXPECT_EQ(Keys(e), expected) << "maxDepth " << c.maxDepth;
    }
}

// r holds no .log file and gets no entry, yet the walk still passes through it to r\s and on to
// r\s\t. fileCount is 2, for b.log and d.log.
TEST_F(FolderEnumTest, PatternSelectsFilesButEverySubfolderIsWalked) {
    File("r\\a.txt");
    File("r\\s\\b.log");
    File("r\\s\\c.txt");
    File("r\\s\\t\\d.log");
    FolderEnumerator e;
    e.filePattern = "*.log";
    e.SetRoot(At("r").c_str());
    ASSERT_EQ(e.Enumerate(), 0);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{Key("r\\s"), Key("r\\s\\t")}));
    EXPECT_EQ(Names(e, "r\\s"), (std::vector<std::string>{"b.log"}));
    EXPECT_EQ(e.walkState.fileCount, 2);

    FolderEnumerator kept;
    kept.filePattern = "*.log";
    // With keepEmptyFolders as well, r gets an entry whose file list is empty because the pattern
    // matched nothing there.
    kept.keepEmptyFolders = 1;
    kept.SetRoot(At("r").c_str());
    ASSERT_EQ(kept.Enumerate(), 0);
    EXPECT_EQ(Keys(kept), (std::vector<std::string>{Key("r"), Key("r\\s"), Key("r\\s\\t")}));
    EXPECT_TRUE(kept.folders.at(Key("r")).files.empty());

    // At the depth limit a pattern walk still gives the folder its own record.
    FolderEnumerator flat;
    flat.filePattern = "*.txt";
    flat.maxDepth = 1;
    flat.SetRoot(At("r").c_str());
    ASSERT_EQ(flat.Enumerate(), 0);
    ASSERT_EQ(Keys(flat), (std::vector<std::string>{Key("r")}));
    EXPECT_EQ(flat.folders.at(Key("r")).valid, 1);
    EXPECT_EQ(flat.folders.at(Key("r")).folder.GetFolder(), Key("r"));
}

// keepEmptyFolders is set, so even an empty entry for the link would show. The expected keys hold
// only r, so the link is neither listed nor entered.
TEST_F(FolderEnumTest, LinkedFolderIsNeitherEnteredNorListed) {
    File("outside\\precious.txt");
    File("r\\a.txt");
    if (!Link("r\\linked", "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    // Confirms that the fixture made a reparse point, so the test runs against a link and not a
    // plain folder.
    ASSERT_NE(GetFileAttributesA(At("r\\linked").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    FolderEnumerator e;
    e.keepEmptyFolders = 1;
    e.SetRoot(At("r").c_str());
    ASSERT_EQ(e.Enumerate(), 0);
    EXPECT_EQ(Keys(e), (std::vector<std::string>{Key("r")}));
    EXPECT_EQ(Names(e, "r"), (std::vector<std::string>{"a.txt"}));
}

// Ten levels of long names: far more than MAX_PATH characters below the
// fixture folder.
std::string DeepRel(const std::string& top) {
    std::string rel = top;
    // Each level adds "\\level-", one digit, "-" and 30 'd's, which is 39 characters. Ten levels
    // add 390 characters below `top`, more than MAX_PATH (260).
    for (int i = 0; i < 10; ++i) rel.append("\\level-").append(std::to_string(i)).append("-").append(30, 'd');
    return rel;
}

TEST_F(FolderEnumTest, TreesDeeperThanMaxPathAndNamesWithTrailingDotsAreWalkedWhole) {
    const std::string deep = DeepRel("r");
    ASSERT_GT(At(deep).size(), static_cast<size_t>(MAX_PATH));
    LongFile(deep + "\\deep.txt");
    File("r\\top.txt");
    // Names that the usual path rules would change (trailing dot and blank).
    LongFile("r\\dotted.\\inner.txt");
    LongFile("r\\blank \\inner.txt");
    FolderEnumerator e;
    ASSERT_EQ(e.SetRoot(At("r").c_str()), 0u);
    ASSERT_EQ(e.Enumerate(), 0);
    // The names with a trailing blank and a trailing dot keep their exact form as keys. fileCount
    // 4 is deep.txt, top.txt and the two inner.txt files.
    EXPECT_EQ(Keys(e), (std::vector<std::string>{Key("r"), Key("r\\blank "), Key("r\\dotted."), Key(deep)}));
    EXPECT_EQ(Names(e, deep), (std::vector<std::string>{"deep.txt"}));
    // deep.txt lies ten folders below r, so its depth is 11.
    EXPECT_EQ(e.folders.at(Key(deep)).files.front().depth, 11);
    EXPECT_EQ(Names(e, "r\\dotted."), (std::vector<std::string>{"inner.txt"}));
    EXPECT_EQ(e.walkState.fileCount, 4);
}

TEST_F(FolderEnumTest, NamesWithoutAnExactAnsiFormAreLeftOut) {
    // A name the ANSI code page cannot hold would come back as another name.
    const std::wstring name = L"\u30bd\u2215..";
    // If the code page held the name, the file and the folder would be listed and the expectations
    // below would not hold.
    if (foldertest::HasAnsiForm(name)) GTEST_SKIP() << "the ANSI code page holds the name";
    File("r\\a.txt");
    LongFile("r\\x\\b.txt");
    LongFile(Cat({"r\\x\\", jovtest::narrow(name), "\\c.txt"}));
    LongFile(Cat({"r\\", jovtest::narrow(name), ".txt"}));
    FolderEnumerator e;
    e.keepEmptyFolders = 1;
    ASSERT_EQ(e.SetRoot(At("r").c_str()), 0u);
    ASSERT_EQ(e.Enumerate(), 0);
    // Neither the folder with that name nor the file with it appears, even with keepEmptyFolders
    // set, while the sibling entries stay.
    EXPECT_EQ(Keys(e), (std::vector<std::string>{Key("r"), Key("r\\x")}));
    EXPECT_EQ(Names(e, "r"), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(Names(e, "r\\x"), (std::vector<std::string>{"b.txt"}));
}

// A missing root makes Enumerate return ERROR_FILE_NOT_FOUND. With keepEmptyFolders set, the root
// still gets an entry, but its valid flag is 0.
TEST_F(FolderEnumTest, MissingAndInvalidRoots) {
    FolderEnumerator missing;
    ASSERT_EQ(missing.SetRoot(At("nothing-here").c_str()), 0u);
    EXPECT_EQ(missing.Enumerate(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(missing.folders.empty());

    FolderEnumerator kept;
    kept.keepEmptyFolders = 1;
    kept.SetRoot(At("nothing-here").c_str());
    EXPECT_EQ(kept.Enumerate(), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Keys(kept), (std::vector<std::string>{Key("nothing-here")}));
    EXPECT_EQ(kept.folders.at(Key("nothing-here")).valid, 0) << "no record of its own";

    // SetRoot refuses a relative path, a path rooted without a drive and a path holding a
    // wildcard. Enumerate then returns the same code and stores it in walkState.result.
    for (const char* bad : {"a\\b", "\\a\\b", "C:\\a\\*.txt"}) {
        FolderEnumerator e;
        EXPECT_EQ(e.SetRoot(bad), static_cast<unsigned>(ERROR_INVALID_PARAMETER)) << bad;
        EXPECT_EQ(e.Enumerate(), ERROR_INVALID_PARAMETER) << bad;
        EXPECT_EQ(e.walkState.result, ERROR_INVALID_PARAMETER);
    }
    FolderEnumerator empty;
    // SetRoot accepts an empty root with 0, but Enumerate still refuses it.
    EXPECT_EQ(empty.SetRoot(""), 0u);
    EXPECT_EQ(empty.Enumerate(), ERROR_INVALID_PARAMETER);
}

// Enumerate does not clear earlier entries. The second walk keeps r's first record, which has only
// a.txt although b.txt now exists, and adds r\s. After ClearFolders the third walk sees both
// files. A new root also empties the dictionary.
TEST_F(FolderEnumTest, ASecondWalkAddsAndKeepsTheFirstRecords) {
    File("r\\a.txt");
    FolderEnumerator e;
    e.SetRoot(At("r").c_str());
    ASSERT_EQ(e.Enumerate(), 0);
    File("r\\b.txt");
    File("r\\s\\c.txt");
    ASSERT_EQ(e.Enumerate(), 0);
    EXPECT_EQ(Names(e, "r"), (std::vector<std::string>{"a.txt"})) << "the first record stays";
    EXPECT_EQ(Names(e, "r\\s"), (std::vector<std::string>{"c.txt"})) << "new folders are added";
    e.ClearFolders();
    EXPECT_TRUE(e.folders.empty());
    ASSERT_EQ(e.Enumerate(), 0);
    EXPECT_EQ(Names(e, "r").size(), 2u);
    e.SetRoot(At("r\\s").c_str());
    EXPECT_TRUE(e.folders.empty()) << "a new root empties the dictionary";
}

}  // namespace
