// The rules for folders that come from outside, and the ALLUSERS hand-over:
// the name rules on their own, the link test on fixture folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DeferredHandOver.h"
#include "FolderGuard.h"
#include "PropertyPairs.h"
#include "folderfixture.h"
#include "harness.h"

namespace {

// A drive letter followed by either slash counts as qualified, as does a double-slash server path
// with either slash. A bare drive, drive-relative text, a path rooted without a drive, relative
// text, a leading blank, empty text and a non-letter drive all count as not qualified.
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

// CheckFolderNames works on a parsed path. Parsing resolves "..", so "sub\\..\\data" passes, and
// "C:\\x\\..\\" becomes the drive root and is refused as Root. Drive and share roots give Root,
// and so does any path with a "\\\\?\\" or "\\\\.\\" prefix. A "..." element, a name ending in a
// dot or a blank, and a trailing-blank ".." give NotPlain. Empty text and a non-letter drive give
// Invalid.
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
    // A relative folder taken from a qualified one is refused as Invalid.
    APath relative = APath("C:\\JOV\\data\\", false).GetRelativeFolder();
    EXPECT_EQ(static_cast<int>(CheckFolderNames(relative)), static_cast<int>(FolderRefusal::Invalid));
}

// A folder that an action writes into is the folder its text names: the
// parser would resolve "." and "..", so the text may hold neither.
TEST(FolderGuard, FolderTextToWriteInto) {
    // CheckFolderText checks the raw text before any parsing. Any "." or ".." element, with either
    // slash, makes it Invalid, as do drive-relative, rooted, relative and wildcard text. ".lib" is
    // an ordinary name, and text without a trailing separator is accepted.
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
    // A null text is Invalid, not an error of its own.
    EXPECT_EQ(static_cast<int>(CheckFolderText(nullptr, folder)), static_cast<int>(FolderRefusal::Invalid));
}

// Runs on real fixture trees, because the link checks need folders that exist.
class FolderGuardLinks : public foldertest::FolderTest {};

// Every level below the root is examined. A path under real with a missing level and no link gives
// false. Any path through real\link gives true, even when the levels past the link are missing.
// CheckFolderToEmpty reports Link in exactly those cases.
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
    // Eight levels of 39 characters add 312 characters below "real", beyond MAX_PATH before the
    // link is reached.
    for (int i = 0; i < 8; ++i) deep.append("\\level-").append(std::to_string(i)).append("-").append(30, 'd');
    ASSERT_GT(At(deep).size(), static_cast<size_t>(MAX_PATH));
    LongDir(deep);
    Dir("outside\\b");
    if (!Link(deep + "\\link", "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    // The deep folder itself holds no link on its path. Only the path that goes through the link
    // below it reports one.
    EXPECT_FALSE(HasLinkBelowRoot(APath(At(deep).c_str(), false)));
    EXPECT_TRUE(HasLinkBelowRoot(APath(At(deep + "\\link\\b").c_str(), false)));
}

// Only elements that are exactly "." or ".." count, with either slash and also as a whole text or
// a "\\\\.\\" prefix. "...", "a..b" and ".x" are names. Narrow and wide text must give the same
// answers.
TEST(FolderGuard, DotElements) {
    struct Case {
        const char* text;
        bool dots;
    } cases[] = {
        {"C:\\T\\..\\Windows\\", true}, {"C:\\T\\.\\", true},    {"C:/T/../x", true},   {"..", true},
        {"C:\\T\\..", true},            {"\\\\.\\C:\\T\\", true}, {"C:\\T\\...\\", false}, {"C:\\a..b\\", false},
        {"C:\\.x\\", false},            {"C:\\T\\", false},       {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasDotElements(std::string(c.text)), c.dots) << c.text;
        EXPECT_EQ(HasDotElements(jovtest::widen(c.text)), c.dots) << c.text;
    }
    // Look-alikes of "\" and "." are names, not dots, until a best-fit
    // conversion makes them ones.
    EXPECT_FALSE(HasDotElements(std::wstring(L"C:\\O\\x\uFF3C\uFF0E\uFF0E\uFF3CT\\bin")));
    // A separator look-alike does not split elements, so ".." between such characters is part of
    // one name.
    EXPECT_FALSE(HasDotElements(std::wstring(L"C:\\O\\x\u2215..\u2215T\\bin")));
}

// With true, any path strictly below the folder counts. With false, the path must lie in a
// subfolder of it, so a file directly in the folder does not count. The folder itself never
// counts. Case is ignored. A name prefix such as "Rx" and a look-alike separator do not count. A
// drive root works as the folder. Empty text on either side gives false.
TEST(FolderGuard, FinalPathBelow) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        bool direct, sub;
    } cases[] = {
        {L"C:\\R\\bin\\x.exe", L"C:\\R", true, true},
        {L"c:\\r\\lib\\jdk\\bin\\java.exe", L"C:\\R\\", true, true},
        {L"C:\\R\\x.exe", L"C:\\R", true, false},
        {L"C:\\R", L"C:\\R", false, false},
        {L"C:\\R\\", L"C:\\R", false, false},
        {L"C:\\Rx\\bin\\y.exe", L"C:\\R", false, false},
        {L"D:\\R\\bin\\y.exe", L"C:\\R", false, false},
        {L"C:\\R\uFF3Cbin\\y.exe", L"C:\\R", false, false},
        {L"C:\\O\\x\uFF3C\uFF0E\uFF0E\uFF3CR\\bin\\y.exe", L"C:\\R", false, false},
        {L"C:\\\u00C9T\\bin\\y.exe", L"C:\\\u00E9t", true, true},
        {L"\\\\s\\h\\R\\bin\\y.exe", L"\\\\S\\H\\r", true, true},
        {L"S:\\bin\\y.exe", L"S:\\", true, true},
        {L"", L"C:\\R", false, false},
        {L"C:\\R\\bin\\y.exe", L"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(jovtest::narrow(c.path) + " in " + jovtest::narrow(c.folder));
        EXPECT_EQ(IsFinalPathBelow(c.path, c.folder, true), c.direct);
        EXPECT_EQ(IsFinalPathBelow(c.path, c.folder, false), c.sub);
    }
}

// The test expects these rules: a folder in the first list is refused together with everything
// below it, but "Windows2" is not. A folder in the second list is refused only itself. A folder in
// the third list is refused together with its direct subfolders, so a user's profile is refused
// but a folder inside it is not. Case and trailing separators do not matter, and another drive
// does not match.
TEST(FolderGuard, ProtectedFolderRules) {
    const ProtectedFolders system{{L"C:\\Windows"}, {L"C:\\Program Files", L"C:\\ProgramData\\"}, {L"C:\\Users"}};
    struct Case {
        const wchar_t* folder;
        bool refused;
    } cases[] = {
        {L"C:\\Windows", true},           {L"c:\\windows\\System32\\", true}, {L"C:\\Windows2", false},
        {L"C:\\Program Files\\", true},   {L"C:\\Program Files\\JOV", false}, {L"C:\\ProgramData", true},
        {L"C:\\ProgramData\\JOV", false}, {L"C:\\Users", true},               {L"C:\\Users\\root\\", true},
        {L"C:\\Users\\root\\JOV", false}, {L"C:\\JOV", false},                {L"D:\\Windows", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsProtectedFolder(c.folder, system), c.refused) << jovtest::narrow(c.folder);
    // A Windows folder below the drive's root: the folders that hold it hold
    // the system's programs too.
    const ProtectedFolders deeper{{L"D:\\OS\\Windows"}, {}, {}};
    // The folders that hold a first-list folder are refused too. A similar name such as "OS2" or
    // "OSx" is not.
    EXPECT_TRUE(IsProtectedFolder(L"D:\\OS", deeper));
    EXPECT_TRUE(IsProtectedFolder(L"D:\\OS\\Windows\\System32", deeper));
    EXPECT_FALSE(IsProtectedFolder(L"D:\\OS2", deeper));
    EXPECT_FALSE(IsProtectedFolder(L"D:\\OSx\\Windows", deeper));
}

// The system's folders of this prefix, by the environment that Wine sets
// up, as the given text, by their short names and through a drive letter of
// the test's own for the system drive; installation folders beside them.
TEST(FolderGuard, SystemFoldersAreNoInstallationRoot) {
    // Unset variables come back empty, so the assertion below stops the test instead of checking
    // empty folders.
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    const std::string windows = env("windir"), programFiles = env("ProgramFiles"), programData = env("ProgramData");
    const std::string profile = env("USERPROFILE"), common = env("CommonProgramFiles");
    ASSERT_FALSE(windows.empty() || programFiles.empty() || programData.empty() || profile.empty());
    // The users folder is the profile's parent, cut at its last backslash. A user folder that does
    // not exist below it is expected to be refused too.
    const std::string users = profile.substr(0, profile.rfind('\\'));
    std::vector<std::string> refused = {windows,       windows + "\\system32", programFiles, programData, users,
                                        profile,       users + "\\Public",     users + "\\jovtest-no-such-user"};
    if (!common.empty()) refused.push_back(common);
    if (!env("ProgramFiles(x86)").empty()) refused.push_back(env("ProgramFiles(x86)"));
    // Loops over a copy, because the body appends short names to `refused`.
    for (const std::string& folder : std::vector<std::string>(refused)) {
        char shortName[MAX_PATH] = {};
        const DWORD length = GetShortPathNameA(folder.c_str(), shortName, MAX_PATH);
        // The short form is added only when the call succeeded, the result fit the buffer, and it
        // differs from the given text.
        if (length > 0 && length < MAX_PATH && folder != shortName) refused.push_back(shortName);
    }
    foldertest::FixtureDrive drive("C:\\");
    ASSERT_NE(drive.letter(), 0) << "no free drive letter";
    // The system folders must lie on C:\, so substr(3) leaves the part after "C:\\" to join onto
    // the other drive letter's root.
    ASSERT_EQ(windows.substr(0, 3), "C:\\");
    refused.push_back(drive.root() + windows.substr(3) + "\\");
    refused.push_back(drive.root() + programFiles.substr(3));
    // Each system folder must be refused with and without a trailing separator.
    for (const std::string& folder : refused) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(static_cast<int>(CheckInstallationRoot(APath(folder.c_str(), false))),
                  static_cast<int>(FolderRefusal::System));
        EXPECT_EQ(static_cast<int>(CheckInstallationRoot(APath((folder + "\\").c_str(), false))),
                  static_cast<int>(FolderRefusal::System));
    }

    jovtest::FixtureRoot fixture("cafolder-root", false);
    // Folders inside the protected ones, the fixture root and a folder on the other letter are all
    // accepted.
    for (const std::string& folder : {fixture.root() + "\\", programFiles + "\\JOV Server\\",
                                      programData + "\\JOV\\", profile + "\\JOV\\", drive.root() + "jovtest\\"}) {
        EXPECT_EQ(static_cast<int>(CheckInstallationRoot(APath(folder.c_str(), false))),
                  static_cast<int>(FolderRefusal::None))
            << folder;
    }
}

// ALLUSERS is handed over as its leading digits, so that nothing else of it
// reaches the unquoted entry; the pair behind it reads back whole.
TEST(AllUsersHandOver, LeadingDigitsOnly) {
    // Only the leading run of digits is handed over. "1x" gives "1" and "2 A=B" gives "2", while a
    // value that starts with a quote, a blank or a minus gives "". No "A" or "Action" pair can
    // reach the string.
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
        // Parsing the built string must give back the quoted value, blank included, and find no
        // extra pair carried in from the ALLUSERS value.
        pairs.Parse(cad.c_str());
        CConvString value;
        pairs.GetValue("UI_CACHEINSTALLSOURCE_Dest", value);
        EXPECT_EQ(value, "C:\\cache dir\\");
        EXPECT_FALSE(pairs.HasValue("Action"));
        EXPECT_FALSE(pairs.HasValue("A"));
    }
}

}  // namespace
