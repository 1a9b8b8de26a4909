// Parsed paths: the parse table, the text forms, comparison and the cut that
// the process searches use to tell whether a file lies below a folder.
#include "APath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

namespace {

// Joins the parsed directories with "|" so a single string comparison checks both their order and
// their count; an empty list gives "".
std::string Joined(const APath& p) {
    std::string out;
    for (const auto& d : p.directories) out += (out.empty() ? "" : "|") + d;
    return out;
}

// One row of the parse table: the input text and whether its last element is a file name, then the
// result Parse must return and every field and text form expected afterwards.
struct ParseCase {
    const char* text;
    bool hasFileName;
    unsigned result;
    const char* root;
    const char* directories;  // joined with "|"
    const char* fileName;
    const char* fullPath;
    bool valid;
};

// Failing rows return 87 for a missing root, a server without a share, or a character such as *,
// ?, ", : or | inside an element. Each of them expects an empty root, no directories, the bare "\"
// full path and IsValid false. The empty text returns 0 and is still not valid.
const ParseCase kParseCases[] = {
    {"C:/a/b/../c/file.txt", true, 0, "C:", "a|c", "file.txt", "C:\\a\\c\\file.txt", true},
    {"   D:\\x", false, 0, "D:", "x", "", "D:\\x\\", true},
    {"\tD:\\x\\y.txt", true, 0, "D:", "x", "y.txt", "D:\\x\\y.txt", true},
    {"a\\b", false, 87, "", "", "", "\\", false},
    {"\\a\\b", false, 87, "", "", "", "\\", false},
    {"C:", false, 0, "C:", "", "", "C:\\", true},
    {"C:\\", true, 0, "C:", "", "", "C:\\", true},
    {"c:\\a\\b\\", true, 0, "c:", "a|b", "", "c:\\a\\b\\", true},
    {"C:\\a\\\\b\\\\", false, 0, "C:", "a|b", "", "C:\\a\\b\\", true},
    {"C:\\a\\.\\b", false, 0, "C:", "a|b", "", "C:\\a\\b\\", true},
    {"C:\\..\\a", false, 0, "C:", "a", "", "C:\\a\\", true},
    {"C:\\a\\..\\..\\b", false, 0, "C:", "b", "", "C:\\b\\", true},
    // The element right after the colon is kept, not taken for a separator.
    {"C:name", false, 0, "C:", "name", "", "C:\\name\\", true},
    {"\\\\srv\\share\\x", false, 0, "\\\\srv\\share", "x", "", "\\\\srv\\share\\x\\", true},
    {"//srv/share/x/f.log", true, 0, "\\\\srv\\share", "x", "f.log", "\\\\srv\\share\\x\\f.log", true},
    {"\\\\srv\\share", false, 0, "\\\\srv\\share", "", "", "\\\\srv\\share\\", true},
    {"\\\\srv", false, 87, "", "", "", "\\", false},
    {"\\\\srv\\", false, 87, "", "", "", "\\", false},
    {"C:\\a\\*.txt", true, 87, "", "", "", "\\", false},
    {"C:\\a\\b?\\c", false, 87, "", "", "", "\\", false},
    {"C:\\a\\\"q\"", false, 87, "", "", "", "\\", false},
    {"C:\\a:b", false, 87, "", "", "", "\\", false},
    {"C:\\a|b\\c", false, 87, "", "", "", "\\", false},
    {"", false, 0, "", "", "", "\\", false},
    {"   ", false, 87, "", "", "", "\\", false},
    // No letter before the colon: parsed, but without a root.
    {"1:\\a", false, 0, "", "a", "", "\\a\\", false},
};

TEST(APathParse, Table) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        APath p;
        // A stale directory and file name are planted first, so every row also checks that Parse
        // drops what the object held before, whether it succeeds or fails.
        p.directories.push_back("stale");
        p.fileName = "stale.txt";
        // 1234 is a marker value. Failing rows must overwrite it with 87, and succeeding rows must
        // leave it as it is.
        SetLastError(1234);
        unsigned result = p.Parse(c.text, c.hasFileName);
        EXPECT_EQ(result, c.result);
        if (result != 0)
            EXPECT_EQ(GetLastError(), 87u);
        else
            EXPECT_EQ(GetLastError(), 1234u) << "a successful parse leaves the last error alone";
        EXPECT_EQ(p.GetRoot(), std::string(c.root));
        EXPECT_EQ(Joined(p), std::string(c.directories));
        EXPECT_EQ(p.fileName, std::string(c.fileName));
        EXPECT_EQ(p.GetFullPath(), std::string(c.fullPath));
        EXPECT_EQ(p.IsValid(), c.valid);
        // Parsing a text that is not relative never sets the relative flag, even when no root is
        // found.
        EXPECT_FALSE(p.isRelative);
    }
}

TEST(APathParse, NullTextAndConstructor) {
    APath p;
    // A null text returns 0 like the empty text, and the result is not valid.
    EXPECT_EQ(p.Parse(nullptr, true), 0u);
    EXPECT_FALSE(p.IsValid());

    APath good("C:\\x\\y.txt", true);
    EXPECT_EQ(good.GetFullPath(), "C:\\x\\y.txt");
    // The constructor parses in the same way. A refused character such as "<" leaves nothing of
    // the text behind, only the bare "\" form.
    APath bad("C:\\x\\<y>", false);
    EXPECT_EQ(bad.GetFullPath(), "\\");
    EXPECT_TRUE(bad.directories.empty());
}

TEST(APathParse, DriveLetterKeepsItsCase) {
    APath p("e:\\x", false);
    EXPECT_EQ(p.drive, 'e');
    // SetDrive stores whatever letter it is given, in the case given. A digit or zero returns 87
    // and keeps the old drive, so the root stays "Q:".
    EXPECT_EQ(p.SetDrive('Q'), 0u);
    EXPECT_EQ(p.GetRoot(), "Q:");
    EXPECT_EQ(p.SetDrive('1'), 87u);
    EXPECT_EQ(p.SetDrive(0), 87u);
    EXPECT_EQ(p.drive, 'Q');
}

TEST(APathParse, UncRootRefusalsLeaveTheRoot) {
    APath p;
    EXPECT_EQ(p.ParseUncRoot("\\\\a\\b"), 0u);
    // A server without a share, or text that does not open with two backslashes, returns 87. The
    // root set by the earlier successful call is kept.
    EXPECT_EQ(p.ParseUncRoot("\\\\c"), 87u);
    EXPECT_EQ(p.GetRoot(), "\\\\a\\b");
    EXPECT_EQ(p.ParseUncRoot("x\\\\c\\d"), 87u);
    EXPECT_EQ(p.GetRoot(), "\\\\a\\b");
}

TEST(APathDirectories, AppendTakesNamesAsTheyAre) {
    APath p("C:\\a", false);
    SetLastError(0);
    // AppendDirectories does not check characters, so "*.txt" is kept. "." and empty elements are
    // skipped, and ".." removes the element before it, here "b". An empty text returns 87 and also
    // sets the last error.
    EXPECT_EQ(p.AppendDirectories("*.txt\\.\\b\\\\..\\c"), 0u);
    EXPECT_EQ(Joined(p), "a|*.txt|c");
    EXPECT_EQ(p.AppendDirectories(""), 87u);
    EXPECT_EQ(GetLastError(), 87u);
    // Three directories remain, so the fourth removal reports false and the folder falls back to
    // the bare root with its closing backslash.
    EXPECT_TRUE(p.RemoveLastDirectory());
    EXPECT_TRUE(p.RemoveLastDirectory());
    EXPECT_TRUE(p.RemoveLastDirectory());
    EXPECT_FALSE(p.RemoveLastDirectory());
    EXPECT_EQ(p.GetFolder(), "C:\\");
}

TEST(APathForms, RelativePathsAndClear) {
    APath p("\\\\srv\\sh\\a\\b\\f.txt", true);
    // GetRelativePath returns a copy without the root, written with a leading backslash, and keeps
    // the file name. GetRelativeFolder drops the file name as well.
    APath rel = p.GetRelativePath();
    EXPECT_TRUE(rel.isRelative);
    EXPECT_EQ(rel.GetFolder(), "\\a\\b\\");
    EXPECT_EQ(rel.GetFullPath(), "\\a\\b\\f.txt");
    EXPECT_TRUE(rel.IsValid());
    APath relFolder = p.GetRelativeFolder();
    EXPECT_EQ(relFolder.GetFullPath(), "\\a\\b\\");

    // A relative path with neither directories nor a file name is not valid; setting a file name
    // alone makes it valid.
    APath empty;
    empty.isRelative = true;
    EXPECT_FALSE(empty.IsValid());
    empty.SetFileName("x");
    EXPECT_TRUE(empty.IsValid());

    // Clear empties the directories and the file name, so the full path falls back to "\".
    rel.Clear();
    EXPECT_TRUE(rel.isRelative) << "Clear leaves the relative flag";
    EXPECT_EQ(rel.GetFullPath(), "\\");

    // MakeRelative works in place: it sets the flag and drops the root, the server included.
    EXPECT_EQ(p.MakeRelative(), 0u);
    EXPECT_TRUE(p.isRelative);
    EXPECT_EQ(p.GetRoot(), "");
    EXPECT_TRUE(p.server.empty());
}

struct EqualCase {
    const char* a;
    const char* b;
    bool equal;
};

// Comparison ignores letter case in the drive, server, share, directories and file name. The root
// kind, the share, the directory count and the whole file name must all still match. Each pair is
// checked in both directions.
TEST(APathCompare, CaseIgnoredRootsAndNamesCount) {
    const EqualCase cases[] = {
        {"c:\\A\\b.TXT", "C:\\a\\B.txt", true},
        {"C:\\a\\b.txt", "D:\\a\\b.txt", false},
        {"C:\\a\\b.txt", "C:\\a\\c\\b.txt", false},
        {"C:\\a\\b.txt", "C:\\a\\b.txt2", false},
        {"\\\\SRV\\Share\\x\\y", "\\\\srv\\share\\X\\Y", true},
        {"\\\\srv\\share\\x\\y", "\\\\srv\\other\\x\\y", false},
        {"\\\\srv\\share\\x\\y", "C:\\x\\y", false},
    };
    for (const EqualCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        APath a(c.a, true), b(c.b, true);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(b == a, c.equal);
    }
    APath rooted("C:\\a\\b", true);
    APath relative = rooted;
    relative.isRelative = true;
    EXPECT_TRUE(rooted == relative) << "the relative flag is not compared";
}

// One cut: the path, the piece to remove, the last error expected after the call, the relative
// flag expected and the full path expected afterwards.
struct CutCase {
    const char* path;
    const char* piece;
    DWORD lastError;
    bool relative;
    const char* result;  // full path afterwards
};

// A rooted piece that matches the start of the path, ignoring case, makes the rest relative.
// Doubled backslashes in the piece still match. A piece without a root removes that directory from
// inside the path and keeps the root. An empty piece changes nothing.
TEST(APathRemoveSubPath, Table) {
    const CutCase cases[] = {
        {"C:\\r\\a\\b\\f.exe", "c:\\R\\", 0, true, "\\a\\b\\f.exe"},
        {"C:\\r\\a\\b\\", "c:\\\\R\\\\", 0, true, "\\a\\b\\"},
        {"C:\\x\\a\\b\\", "a\\", 0, false, "C:\\x\\b\\"},
        // Directly in the folder: relative, but nothing below the piece.
        {"C:\\R\\x.exe", "C:\\R\\", 87, true, "\\x.exe"},
        {"C:\\Rx\\bin\\y.exe", "C:\\R\\", 87, false, "C:\\Rx\\bin\\y.exe"},
        // Without the closing backslash the piece matches a longer name.
        {"C:\\Rx\\bin\\y.exe", "C:\\R", 0, true, "\\x\\bin\\y.exe"},
        {"C:\\a\\b\\f.exe", "", 0, false, "C:\\a\\b\\f.exe"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " minus " + c.piece);
        APath p(c.path, true);
        // Every row starts from 4321, so a 0 or 87 in the table shows that RemoveSubPath wrote
        // that value itself.
        SetLastError(4321);
        p.RemoveSubPath(c.piece);
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(p.isRelative, c.relative);
        EXPECT_EQ(p.GetFullPath(), std::string(c.result));
    }
}

// GetLongPathW prefixes "\\?\", or "\\?\UNC\" for a server share. A folder loses its closing
// backslash, except at a bare drive root, which keeps it, and a bare share root, which gains one.
TEST(APathLongForm, WideTextsForTheFileFunctions) {
    const struct {
        const char* text;
        bool hasFileName;
        const wchar_t* longPath;
    } cases[] = {
        {"C:\\a\\b\\", false, L"\\\\?\\C:\\a\\b"},
        {"c:\\a\\f.txt", true, L"\\\\?\\c:\\a\\f.txt"},
        {"C:\\", false, L"\\\\?\\C:\\"},
        {"C:\\", true, L"\\\\?\\C:\\"},
        {"\\\\srv\\share\\x\\f", true, L"\\\\?\\UNC\\srv\\share\\x\\f"},
        {"\\\\srv\\share", false, L"\\\\?\\UNC\\srv\\share\\"},
        // Names are kept as they are: the usual rules would drop these dots.
        {"C:\\a.\\b..\\c. ", true, L"\\\\?\\C:\\a.\\b..\\c. "},
        // Without a valid root the path is given as it is.
        {"1:\\a", false, L"\\a\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(APath(c.text, c.hasFileName).GetLongPathW(), std::wstring(c.longPath));
    }
}

// ContainsFolder holds when both roots match ignoring case and each directory of this folder leads
// the other's list. Equal folders count. A longer holder, or a different drive, share or root
// kind, does not. Names compare whole, so "r" does not hold "rx".
TEST(APathCompare, ContainsFolderMeansTheSameRootAndLeadingFolders) {
    const struct {
        const char* folder;
        const char* other;
        bool contains;
    } cases[] = {
        {"C:\\r\\", "c:\\R\\a\\", true},
        {"C:\\r\\", "C:\\r\\", true},
        {"C:\\r\\", "C:\\rx\\", false},
        {"C:\\r\\a\\", "C:\\r\\", false},
        {"C:\\r\\", "D:\\r\\a\\", false},
        {"C:\\", "C:\\x\\", true},
        {"\\\\srv\\share\\x\\", "\\\\SRV\\Share\\X\\y\\", true},
        {"\\\\srv\\share\\", "\\\\srv\\other\\", false},
        {"\\\\a\\x\\", "C:\\a\\x\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " holds " + c.other);
        EXPECT_EQ(APath(c.folder, false).ContainsFolder(APath(c.other, false)), c.contains);
    }
}

// SplitPathElements cuts at both "/" and "\" and keeps empty pieces. A doubled or trailing
// separator therefore yields "", an empty text gives one empty element, and ".." stays a plain
// element.
TEST(APathDirectories, SplitAtBothSeparatorsKeepingEmptyElements) {
    EXPECT_EQ(SplitPathElements("a/b\\\\c\\"), (std::vector<CConvString>{"a", "b", "", "c", ""}));
    EXPECT_EQ(SplitPathElements(""), (std::vector<CConvString>{""}));
    EXPECT_EQ(SplitPathElements("a/../b"), (std::vector<CConvString>{"a", "..", "b"}));
}

} // namespace
