// The rules for folders that come from outside, and the ALLUSERS hand-over:
// the name rules on their own, the link test on fixture folders.
#include <gtest/gtest.h>

#include <string>

#include "DeferredHandOver.h"
#include "FolderGuard.h"
#include "PropertyPairs.h"
#include "folderfixture.h"

namespace {

TEST(FolderGuard, FullyQualified) {
    struct Case {
        const char* text;
        bool qualified;
    } cases[] = {
        {"C:\\x", true},   {"c:/x", true},         {"\\\\srv\\share", true}, {"//srv/share", true},
        {"C:", false},     {"C:x", false},         {"C:...", false},         {"\\x", false},
        {"x\\y", false},   {" C:\\x", false},      {"", false},              {"1:\\x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsFullyQualified(c.text), c.qualified) << c.text;
    EXPECT_FALSE(IsFullyQualified(nullptr));
}

TEST(FolderGuard, FolderNames) {
    struct Case {
        const char* text;
        FolderRefusal refusal;
    } cases[] = {
        {"C:\\JOV\\data\\", FolderRefusal::None},
        {"\\\\srv\\share\\JOV\\", FolderRefusal::None},
        {"C:\\JOV\\sub\\..\\data\\", FolderRefusal::None},
        {"C:\\a.b\\c d\\", FolderRefusal::None},
        {"C:\\", FolderRefusal::Root},
        {"C:\\JOV\\..\\", FolderRefusal::Root},
        {"\\\\srv\\share\\", FolderRefusal::Root},
        {"\\\\?\\UNC\\srv\\share\\", FolderRefusal::Root},
        {"\\\\?\\C:\\JOV\\", FolderRefusal::Root},
        {"\\\\.\\C:\\JOV\\", FolderRefusal::Root},
        {"C:\\...\\", FolderRefusal::NotPlain},
        {"C:...", FolderRefusal::NotPlain},
        {"C:\\JOV\\.. \\", FolderRefusal::NotPlain},
        {"C:\\JOV.\\data\\", FolderRefusal::NotPlain},
        {"C:\\JOV \\data\\", FolderRefusal::NotPlain},
        {"", FolderRefusal::Invalid},
        {"1:\\JOV\\", FolderRefusal::Invalid},
    };
    for (const Case& c : cases) {
        APath path;
        path.ParseFolder(c.text);
        EXPECT_EQ(static_cast<int>(CheckFolderNames(path)), static_cast<int>(c.refusal)) << c.text;
    }
    APath relative = APath("C:\\JOV\\data\\", false).GetRelativeFolder();
    EXPECT_EQ(static_cast<int>(CheckFolderNames(relative)), static_cast<int>(FolderRefusal::Invalid));
}

// A folder that an action writes into is the folder its text names: the
// parser would resolve "." and "..", so the text may hold neither.
TEST(FolderGuard, FolderTextToWriteInto) {
    struct Case {
        const char* text;
        FolderRefusal refusal;
    } cases[] = {
        {"C:\\JOV\\lib\\", FolderRefusal::None},
        {"C:\\JOV\\lib", FolderRefusal::None},
        {"\\\\srv\\share\\JOV\\lib\\", FolderRefusal::None},
        {"C:\\JOV\\.lib\\", FolderRefusal::None},
        {"C:\\A\\lib\\..\\..\\V4\\", FolderRefusal::Invalid},
        {"C:/A/lib/../../V4/", FolderRefusal::Invalid},
        {"C:\\JOV\\.\\lib\\", FolderRefusal::Invalid},
        {"C:\\JOV\\lib\\..", FolderRefusal::Invalid},
        {"C:JOV\\lib\\", FolderRefusal::Invalid},
        {"\\JOV\\lib\\", FolderRefusal::Invalid},
        {"JOV\\lib\\", FolderRefusal::Invalid},
        {"C:\\JOV\\l*b\\", FolderRefusal::Invalid},
        {"C:\\", FolderRefusal::Root},
        {"C:\\JOV\\lib.\\", FolderRefusal::NotPlain},
    };
    for (const Case& c : cases) {
        APath folder;
        EXPECT_EQ(static_cast<int>(CheckFolderText(c.text, folder)), static_cast<int>(c.refusal)) << c.text;
    }
    APath folder;
    EXPECT_EQ(static_cast<int>(CheckFolderText(nullptr, folder)), static_cast<int>(FolderRefusal::Invalid));
}

class FolderGuardLinks : public foldertest::FolderTest {};

TEST_F(FolderGuardLinks, EveryLevelBelowTheRootIsAsked) {
    Dir("real\\a\\b");
    Dir("outside\\b");
    if (!Link("real\\link", "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    struct Case {
        const char* rel;
        bool link;
    } cases[] = {
        {"real\\a\\b", false}, {"real\\missing\\x", false}, {"real\\link", true}, {"real\\link\\b", true},
        {"real\\link\\b\\missing", true},
    };
    for (const Case& c : cases) {
        APath path(At(c.rel).c_str(), false);
        EXPECT_EQ(HasLinkBelowRoot(path), c.link) << c.rel;
        EXPECT_EQ(CheckFolderToEmpty(path) == FolderRefusal::Link, c.link) << c.rel;
    }
}

TEST_F(FolderGuardLinks, ALevelDeeperThanMaxPathIsAskedToo) {
    std::string deep = "real";
    for (int i = 0; i < 8; ++i) deep.append("\\level-").append(std::to_string(i)).append("-").append(30, 'd');
    ASSERT_GT(At(deep).size(), static_cast<size_t>(MAX_PATH));
    LongDir(deep);
    Dir("outside\\b");
    if (!Link(deep + "\\link", "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    EXPECT_FALSE(HasLinkBelowRoot(APath(At(deep).c_str(), false)));
    EXPECT_TRUE(HasLinkBelowRoot(APath(At(deep + "\\link\\b").c_str(), false)));
}

// ALLUSERS is handed over as its leading digits, so that nothing else of it
// reaches the unquoted entry; the pair behind it reads back whole.
TEST(AllUsersHandOver, LeadingDigitsOnly) {
    struct Case {
        const char* value;
        const char* handedOver;
    } cases[] = {
        {"1", "1"},   {"2", "2"},     {"", ""},           {"0", "0"},          {"1\"", "1"},
        {"\"1", ""},  {"1x", "1"},    {"2 A=B", "2"},     {"1\tAction=Remove", "1"},
        {" 1", ""},   {"-1", ""},     {"12", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AllUsersHandOver(c.value), c.handedOver);
        CConvString cad("RegPathVersion=3.1 QBNDEBUGLevel=0 ");
        AppendCADAllUsers(cad, c.value);
        AppendCADPair(cad, "UI_CACHEINSTALLSOURCE_Dest", "C:\\cache dir\\");
        EXPECT_EQ(cad, std::string("RegPathVersion=3.1 QBNDEBUGLevel=0 ALLUSERS=") + c.handedOver +
                           "  \"UI_CACHEINSTALLSOURCE_Dest=C:\\cache dir\\\" ");
        CPropertyPairs pairs;
        pairs.Parse(cad.c_str());
        CConvString value;
        pairs.GetValue("UI_CACHEINSTALLSOURCE_Dest", value);
        EXPECT_EQ(value, "C:\\cache dir\\");
        EXPECT_FALSE(pairs.HasValue("Action"));
        EXPECT_FALSE(pairs.HasValue("A"));
    }
}

}  // namespace
