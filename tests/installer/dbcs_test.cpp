// Texts in a double-byte ANSI code page (932): conversions that need more
// than 1.3 bytes a character, trail bytes that look like brackets, and
// table texts longer in bytes than in characters; paths whose trail bytes
// look like "\" or "|" (parsed, compared and cut), and trees holding such
// names walked, copied, moved and removed whole by the folder functors, the
// uninstallation cleanup, the media cache and the administrative
// installation, the process selection of the stop actions, and the firewall
// rows with their hand-over entries (under 932, 936 and 950). Wine takes the
// ANSI code page from the Unix locale of the process, so the ctest test
// installer_dbcs starts this program with a Japanese one, and
// installer_dbcs_936 and installer_dbcs_950 the firewall checks with Chinese
// ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "APath.h"
#include "AccountCheck.h"
#include "AdminList.h"
#include "AdminUserFile.h"
#include "ApplyFirewallActions.h"
#include "ConvString.h"
#include "FirewallRecorder.h"
#include "FirewallRules.h"
#include "FolderEnumerator.h"
#include "FolderGuard.h"
#include "FolderOperations.h"
#include "LogWrite.h"
#include "MsiBaseCAParameters.h"
#include "ProcessList.h"
#include "UninstallCleanup.h"
#include "apptree.h"
#include "deferred_fixture.h"
#include "folderfixture.h"
#include "harness.h"
#include "msitest.h"
#include "sinkcapture.h"
#include "wintext.h"

namespace {

using foldertest::Cat;
using foldertest::Join;

std::string ansi(const std::wstring& wide)
{
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The ctest test installer_dbcs runs these with a Japanese locale.
bool UnderCodePage932()
{
    return std::getenv("JOVTEST_CODEPAGE_932") != nullptr;
}

#define REQUIRE_CODE_PAGE_932()                                                   \
    do {                                                                          \
        if (!UnderCodePage932())                                                  \
            GTEST_SKIP() << "runs as installer_dbcs, under code page 932";        \
        ASSERT_EQ(GetACP(), 932u);                                                \
    } while (0)

void dbcsChecks()
{
    ASSERT_EQ(GetACP(), 932u);
    // Seven characters, fourteen bytes.
    const std::wstring japanese = L"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9";
    const std::string sjis = ansi(japanese);
    ASSERT_EQ(sjis.size(), 14u);
    std::string narrow;
    WideToNarrow(narrow, japanese);
    EXPECT_EQ(narrow, sjis);
    EXPECT_EQ(CConvString(japanese.c_str()), sjis);
    std::wstring back;
    NarrowToWide(back, sjis);
    EXPECT_EQ(back, japanese);

    // U+30FC is 0x81 0x5B: its trail byte is "[" and must not be escaped.
    const std::string bar = ansi(L"\u30fc");
    ASSERT_EQ(bar, "\x81\x5b");
    EXPECT_EQ(EscapeMsiFormatText((bar + "[x]").c_str()), bar + "[\\[]x[\\]]");

    // Account names: a trail byte 0x5C is no backslash, 0x5B no bracket,
    // and a double-byte character counts as one character of the user part.
    const std::string hyo = ansi(L"\u8868");  // 0x95 0x5C
    ASSERT_EQ(hyo, "\x95\x5c");
    EXPECT_TRUE(IsValidAdminAccountName("VM\\" + hyo + ansi(L"\u793a")));
    EXPECT_TRUE(IsValidAdminAccountName("VM\\" + bar + bar));
    EXPECT_TRUE(IsValidAdminAccountName("VM\\" + ansi(std::wstring(20, L'\u8868'))));
    EXPECT_FALSE(IsValidAdminAccountName("VM\\" + ansi(std::wstring(21, L'\u8868'))));
    EXPECT_FALSE(IsValidAdminAccountName(hyo + "\\root"));
    EXPECT_FALSE(IsValidAdminAccountName("VM\\" + hyo + "\\x"));
    EXPECT_FALSE(IsValidAdminAccountName("VM\\" + hyo + "["));

    msitest::Package pkg;
    std::string message = ansi(std::wstring(300, L'\u8a9e'));
    pkg.error(26253, message);
    MSIHANDLE h = pkg.open();
    CConvString text;
    EXPECT_TRUE(text.LoadPackageText(h, "26253", 5));
    EXPECT_EQ(text, message);

    msitest::LogCapture capture;
    MsiLogWrite log;
    ASSERT_TRUE(log.Bind(h));
    LogPrintf(log, "%s[%s]\r\n", bar.c_str(), sjis.c_str());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], bar + "[" + sjis + "]\r\n");
}

TEST(DoubleByteCodePage, TextsUnderCodePage932)
{
    REQUIRE_CODE_PAGE_932();
    dbcsChecks();
}

// ---------------------------------------------------------------------------
// Paths. In code page 932 these characters end in a path character:
//   U+30BD (katakana so)  0x83 0x5C  "\"
//   U+8868 (hyo)          0x95 0x5C  "\"
//   U+80FD (no)           0x94 0x5C  "\"
//   U+30DD (katakana po)  0x83 0x7C  "|"
// and these two differ only in a trail byte that reads as a letter:
//   U+30A2 (katakana a)   0x83 0x41  "A"
//   U+30C2 (katakana di)  0x83 0x61  "a"

std::string Directories(const APath& p)
{
    std::string out;
    for (const auto& d : p.directories)
        out += (out.empty() ? "" : "/") + d;
    return out;
}

struct DbcsParseCase {
    const wchar_t* text;
    bool hasFileName;
    unsigned result;
    const wchar_t* root;
    const wchar_t* directories;  // joined with "/", which is never a trail byte
    const wchar_t* fileName;
};

TEST(DoubleByteCodePagePaths, TrailBytesAreNeitherSeparatorsNorForbidden)
{
    REQUIRE_CODE_PAGE_932();
    const DbcsParseCase cases[] = {
        // "so.." is a name, not a step up: the folder is not C:\J\keep.
        {L"C:\\J\\keep\\\u30bd..\\", false, 0, L"C:", L"J/keep/\u30bd..", L""},
        {L"C:\\J\\\u8868\\", false, 0, L"C:", L"J/\u8868", L""},
        {L"C:\\J\\\u80fd\\x\u8868.txt", true, 0, L"C:", L"J/\u80fd", L"x\u8868.txt"},
        {L"C:\\J\\\u30bd", false, 0, L"C:", L"J/\u30bd", L""},
        // A trail byte 0x7C is no "|".
        {L"C:\\\u30dd\\", false, 0, L"C:", L"\u30dd", L""},
        {L"C:/J/\u30bd/\u8868", true, 0, L"C:", L"J/\u30bd", L"\u8868"},
        {L"C:\\J\\\u30bd\\..\\x", false, 0, L"C:", L"J/x", L""},
        {L"\\\\srv\\\u30bd\\x", false, 0, L"\\\\srv\\\u30bd", L"x", L""},
        {L"\\\\\u8868\\s\\x", false, 0, L"\\\\\u8868\\s", L"x", L""},
        // Real forbidden characters still are.
        {L"C:\\a|\u30dd\\", false, 87, L"", L"", L""},
        {L"C:\\\u30dd*\\", false, 87, L"", L"", L""},
        {L"C:\\\u8868\\a?b", true, 87, L"", L"", L""},
    };
    for (const DbcsParseCase& c : cases) {
        const std::string text = ansi(c.text);
        SCOPED_TRACE(jovtest::narrow(c.text));
        APath p;
        EXPECT_EQ(p.Parse(text.c_str(), c.hasFileName), c.result);
        EXPECT_EQ(p.GetRoot(), ansi(c.root));
        EXPECT_EQ(Directories(p), ansi(c.directories));
        EXPECT_EQ(p.fileName, ansi(c.fileName));
        if (c.result == 0) {
            // The text forms give the names back whole.
            APath again(p.GetFullPath().c_str(), c.hasFileName);
            EXPECT_TRUE(again == p);
            EXPECT_EQ(Directories(again), ansi(c.directories));
        }
    }
}

TEST(DoubleByteCodePagePaths, AppendedNamesStayWhole)
{
    REQUIRE_CODE_PAGE_932();
    const struct {
        const wchar_t* text;
        const wchar_t* directories;
    } cases[] = {
        {L"\u30bd..", L"a/\u30bd.."},
        {L"\u30bd..\\x", L"a/\u30bd../x"},
        {L"x\\..\\\u8868", L"a/\u8868"},
        {L"\u80fd\\\u30dd", L"a/\u80fd/\u30dd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(jovtest::narrow(c.text));
        APath p("C:\\a", false);
        EXPECT_EQ(p.AppendDirectories(ansi(c.text).c_str()), 0u);
        EXPECT_EQ(Directories(p), ansi(c.directories));
    }
    EXPECT_EQ(SplitPathElements(ansi(L"a/\u30bd..\\\u8868\\\\b")),
              (std::vector<CConvString>{"a", ansi(L"\u30bd.."), ansi(L"\u8868"), "", "b"}));
}

TEST(DoubleByteCodePagePaths, ComparisonsAndCutsGoByWholeCharacters)
{
    REQUIRE_CODE_PAGE_932();
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    } equalCases[] = {
        {L"c:\\\u30a2\\B.txt", L"C:\\\u30a2\\b.TXT", true},
        {L"C:\\\u30a2\\f.txt", L"C:\\\u30c2\\f.txt", false},
        {L"\\\\srv\\\u30a2\\x", L"\\\\SRV\\\u30c2\\x", false},
        {L"C:\\\u8868\\x", L"C:\\\u8868x", false},
    };
    for (const auto& c : equalCases) {
        SCOPED_TRACE(jovtest::narrow(c.a) + " vs " + jovtest::narrow(c.b));
        APath a(ansi(c.a).c_str(), true), b(ansi(c.b).c_str(), true);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(CConvString(ansi(c.a)).CompareNoCase(ansi(c.b).c_str()) == 0, c.equal);
    }

    const struct {
        const wchar_t* folder;
        const wchar_t* other;
        bool contains;
    } containCases[] = {
        {L"C:\\\u30a2\\", L"C:\\\u30a2\\", true},
        {L"C:\\\u30a2\\", L"c:\\\u30a2\\x\\", true},
        {L"C:\\\u30a2\\", L"C:\\\u30c2\\x\\", false},
        {L"C:\\J\\keep\\\u30bd..\\", L"C:\\J\\keep\\other\\", false},
    };
    for (const auto& c : containCases) {
        SCOPED_TRACE(jovtest::narrow(c.folder) + " holds " + jovtest::narrow(c.other));
        EXPECT_EQ(APath(ansi(c.folder).c_str(), false).ContainsFolder(APath(ansi(c.other).c_str(), false)), c.contains);
    }

    const struct {
        const wchar_t* path;
        std::string piece;
        DWORD lastError;
        const wchar_t* result;
    } cutCases[] = {
        {L"C:\\r\\\u30bd\\a\\f.exe", ansi(L"c:\\R\\\u30bd\\"), 0, L"\\a\\f.exe"},
        {L"C:\\r\\\u8868\\a\\f.exe", ansi(L"C:\\r\\\u8868\\\\"), 0, L"\\a\\f.exe"},
        // A trail byte that reads as "A" is not lowered to "a".
        {L"C:\\\u30a2\\b\\f.exe", ansi(L"C:\\\u30c2\\"), 87, L"C:\\\u30a2\\b\\f.exe"},
        // A piece that ends in the lead byte of "so" does not match "so..":
        // the rest would otherwise begin with "\..\".
        {L"C:\\r\\\u30bd..\\b\\f.exe", "C:\\r\\\x83", 87, L"C:\\r\\\u30bd..\\b\\f.exe"},
        // A piece does not begin at a trail byte either.
        {L"C:\\x\u8868a\\b\\f.exe", "\\a\\", 87, L"C:\\x\u8868a\\b\\f.exe"},
    };
    for (const auto& c : cutCases) {
        SCOPED_TRACE(jovtest::narrow(c.path));
        APath p(ansi(c.path).c_str(), true);
        p.RemoveSubPath(c.piece.c_str());
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(p.GetFullPath(), ansi(c.result));
    }
}

TEST(DoubleByteCodePagePaths, TextHelpersReadWholeCharacters)
{
    REQUIRE_CODE_PAGE_932();
    std::string trimmed = ansi(L"C:\\\u8868\\\\");
    TrimTrailingBackslashes(trimmed);
    EXPECT_EQ(trimmed, ansi(L"C:\\\u8868"));
    std::string appended = ansi(L"C:\\\u30bd");
    AppendBackslash(appended);
    EXPECT_EQ(appended, ansi(L"C:\\\u30bd\\"));
    EXPECT_FALSE(StartsWithNoCase(ansi(L"C:\\\u30a2\\x"), ansi(L"c:\\\u30c2")));
    EXPECT_TRUE(StartsWithNoCase(ansi(L"C:\\\u30a2\\x"), ansi(L"c:\\\u30a2")));
    EXPECT_FALSE(StartsWithNoCase(ansi(L"C:\\\u30bd\\"), "C:\\\x83")) << "the prefix ends inside a character";
    CConvString lowered(ansi(L"\u30a2B"));
    lowered.MakeLower(std::locale());
    EXPECT_EQ(lowered, ansi(L"\u30a2b"));
    CConvString raised(ansi(L"\u30c2b"));
    raised.MakeUpper();
    EXPECT_EQ(raised, ansi(L"\u30c2B"));
    EXPECT_EQ(FindAnsiChar(ansi(L"\u30dd|x"), '|'), 2u);

    // AdminList subfolders may hold such characters too.
    std::vector<std::string> entries;
    for (const AdminListEntry& e : ParseAdminList(ansi(L"\u30dd|*.zip;\u8868\\\u30bd=2|*")))
        entries.push_back(e.subfolder + "/" + std::to_string(e.depth) + "/" + e.mask);
    EXPECT_EQ(entries, (std::vector<std::string>{ansi(L"\u30dd/1/*.zip"), ansi(L"\u8868\\\u30bd/2/*")}));
}

// The admin-user file's name follows a separator of its own: a name that ends
// in a trail byte 0x5C before ".admin-user" is another file in the folder
// above, and a folder element ".." hidden behind such a byte is no element.
TEST(DoubleByteCodePagePaths, AdminUserFileFollowsARealSeparator)
{
    REQUIRE_CODE_PAGE_932();
    EXPECT_TRUE(IsAdminUserFilePath(ansi(L"C:\\JOV\\\u8868\\.admin-user")));
    EXPECT_FALSE(IsAdminUserFilePath(ansi(L"C:\\JOV\\\u8868.admin-user")));
    EXPECT_FALSE(IsAdminUserFilePath(ansi(L"C:\\JOV\\\u30bd.admin-user")));
    EXPECT_FALSE(HasDotElements(ansi(L"C:\\JOV\\\u30bd..\\lib\\")));
    EXPECT_TRUE(HasDotElements(ansi(L"C:\\JOV\\\u30bd\\..\\lib\\")));
}

// ---------------------------------------------------------------------------
// Trees on drive C: holding such names.

// Relative paths (wide) of a tree whose every folder name ends in one of
// the characters above, or is "so..".
const wchar_t* const kTreeFiles[] = {
    L"top.txt",
    L"\u30bd..\\a.txt",
    L"\u30bd..\\\u80fd\\b\u8868.txt",
    L"\u8868\\c.txt",
    L"\u30bd\\d\u30bd",
    L"\u30dd\\e.txt",
    L"\u80fd\\\u30bd..\\f.txt",
};
const wchar_t* const kTreeEmptyFolders[] = {L"\u8868\\\u30dd"};

class DoubleByteCodePageTrees : public foldertest::FolderTest {
protected:
    void SetUp() override
    {
        REQUIRE_CODE_PAGE_932();
        FolderTest::SetUp();
    }
    // A fixture path in the form the library reads (ANSI, code page 932).
    std::string A(const std::wstring& rel) const { return Join(base, ansi(rel)); }
    // The fixture files are made and read with "\\?\" paths: the usual
    // path rules would drop the dots that end "so..", on Windows as under
    // Wine.
    void Write(const std::wstring& rel, const std::string& content) const { LongFile(jovtest::narrow(rel), content); }
    std::string Read(const std::wstring& rel) const
    {
        HANDLE h = CreateFileW(Long(jovtest::narrow(rel)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<missing>";
        char buffer[4096];
        DWORD n = 0;
        std::string out;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
            out.append(buffer, n);
        CloseHandle(h);
        return out;
    }
    bool Exists(const std::wstring& rel) const { return LongHas(jovtest::narrow(rel)); }
    void MakeTree(const std::wstring& under) const
    {
        for (const wchar_t* f : kTreeFiles)
            Write(under + L"\\" + f, jovtest::narrow(f));
        for (const wchar_t* d : kTreeEmptyFolders)
            LongDir(jovtest::narrow(under + L"\\" + d));
    }
    // Every file of the tree is under `under`, with its content.
    void ExpectTree(const std::wstring& under) const
    {
        for (const wchar_t* f : kTreeFiles)
            EXPECT_EQ(Read(under + L"\\" + f), jovtest::narrow(f)) << jovtest::narrow(f);
        for (const wchar_t* d : kTreeEmptyFolders)
            EXPECT_TRUE(Exists(under + L"\\" + d)) << jovtest::narrow(d);
    }
    // Files below a folder, found with the wide functions.
    std::vector<std::string> FilesBelow(const std::wstring& rel) const
    {
        std::vector<std::string> out;
        ListBelow(Long(jovtest::narrow(rel)), out);
        return out;
    }

private:
    static void ListBelow(const std::wstring& folder, std::vector<std::string>& out)
    {
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ListBelow(folder + L"\\" + name, out);
            else
                out.push_back(jovtest::narrow(folder + L"\\" + name));
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
};

TEST_F(DoubleByteCodePageTrees, EnumeratedWhole)
{
    MakeTree(L"src");
    FolderEnumerator e;
    e.keepEmptyFolders = 1;
    ASSERT_EQ(e.SetRoot(A(L"src").c_str()), 0u);
    ASSERT_EQ(e.Enumerate(), 0);
    // (Join would take the trail byte that ends a name for a backslash.)
    std::set<std::string> expectedKeys{A(L"src") + "\\"};
    std::set<std::string> expectedFiles;
    // The folders of the tree, each with its parents up to the root (the
    // relative paths are wide, so their backslashes are real ones).
    auto addFolders = [&](std::wstring rel) {
        for (;;) {
            expectedKeys.insert(A(L"src\\" + rel) + "\\");
            const size_t at = rel.rfind(L'\\');
            if (at == std::wstring::npos)
                return;
            rel.resize(at);
        }
    };
    for (const wchar_t* f : kTreeFiles) {
        const std::wstring rel = f;
        expectedFiles.insert(A(L"src\\" + rel));
        if (rel.find(L'\\') != std::wstring::npos)
            addFolders(rel.substr(0, rel.rfind(L'\\')));
    }
    for (const wchar_t* d : kTreeEmptyFolders)
        addFolders(d);
    std::set<std::string> keys, files;
    for (const auto& [key, info] : e.folders) {
        keys.insert(key);
        EXPECT_EQ(info.folder.GetFolder(), key);
        for (const FileEnumerationInfo& file : info.files)
            files.insert(key + file.name);
    }
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(files, expectedFiles);
    EXPECT_EQ(e.walkState.fileCount, static_cast<int>(std::size(kTreeFiles)));
}

TEST_F(DoubleByteCodePageTrees, CopiedMovedAndRemovedWhole)
{
    MakeTree(L"src");
    Write(L"keep.txt", "keep");
    Write(L"src-x\\keep.txt", "keep");

    FolderEnumerator source;
    source.keepEmptyFolders = 1;
    ASSERT_EQ(source.SetRoot(A(L"src\\").c_str()), 0u);
    ASSERT_EQ(source.Enumerate(), 0);
    CopyEnumeratedTree(source, A(L"\u30bd..\\copy\u8868\\").c_str(), false);
    ExpectTree(L"src");
    ExpectTree(L"\u30bd..\\copy\u8868");

    FolderEnumerator copy;
    copy.keepEmptyFolders = 1;
    ASSERT_EQ(copy.SetRoot(A(L"\u30bd..\\copy\u8868").c_str()), 0u);
    ASSERT_EQ(copy.Enumerate(), 0);
    CopyEnumeratedTree(copy, A(L"moved\u30dd").c_str(), true);
    ExpectTree(L"moved\u30dd");
    EXPECT_TRUE(FilesBelow(L"\u30bd..").empty());
    EXPECT_FALSE(Exists(L"\u30bd..\\copy\u8868\\\u30bd..")) << "the emptied folders went";

    FolderEnumerator moved;
    moved.keepEmptyFolders = 1;
    ASSERT_EQ(moved.SetRoot(A(L"moved\u30dd").c_str()), 0u);
    ASSERT_EQ(moved.Enumerate(), 0);
    CConvString root;
    moved.GetRootFolder(root);
    sinktest::RecordingSink sink;
    EXPECT_EQ(RemoveTreeThroughHandles(APath(root.c_str(), false), &sink, nullptr), EntryOpen::Opened);
    EXPECT_TRUE(FilesBelow(L"moved\u30dd").empty());
    EXPECT_FALSE(Exists(L"moved\u30dd"));
    for (const std::string& call : sink.calls)
        EXPECT_EQ(call.find("(Failed)"), std::string::npos) << call;

    EXPECT_EQ(Read(L"keep.txt"), "keep");
    EXPECT_EQ(Read(L"src-x\\keep.txt"), "keep");
    ExpectTree(L"src");
}

// The uninstallation cleanup with folder properties that end in such
// characters: each folder is emptied, and nothing beside them is touched.
// The first ends in "ソ..": its trail byte is no separator, so it is not
// read as "J\keep" with a ".." after it; its name ends in dots, which
// Windows drops, so the cleanup refuses it and leaves it whole.
// Path properties under a double-byte code page: a folder whose characters
// the code page holds (trail bytes "\" and "|" among them) is taken as it
// is, one with a character it lacks is refused; a hand-over that holds both
// marks only the pair of the second, so the first folder is still emptied
// and the look-alike of the second keeps its files.
TEST(DoubleByteCodePagePaths, PathPropertiesTakeWhatTheCodePageHolds)
{
    REQUIRE_CODE_PAGE_932();
    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    const std::wstring held = L"C:\\\u8868\\\u30bd\\\u80fd\\", lacking = L"C:\\Us\u0142ugi\\";
    ASSERT_EQ(MsiSetPropertyW(h, L"jovsvrdata", held.c_str()), 0u);
    ASSERT_EQ(MsiSetPropertyW(h, L"jovsvrlogs", lacking.c_str()), 0u);
    {
        CMsiBaseCAParameters ctx(h, "JOVServer_UninstallCleanup");
        CConvString value;
        EXPECT_TRUE(ctx.GetPathProperty(0, "jovsvrdata", value));
        EXPECT_EQ(value, ansi(held));
        EXPECT_FALSE(ctx.GetPathProperty(0, "jovsvrlogs", value));
        EXPECT_EQ(value, "");
    }
    pkg.close();
    EXPECT_EQ(NarrowMarkingInexact(L"\u8868\u0142\u30bd", '?'), ansi(L"\u8868") + "?" + ansi(L"\u30bd"));

    jovtest::FixtureRoot fixture("dbcs-pathprops", false);
    const std::wstring root = jovtest::widen(fixture.root());
    const std::wstring data = root + L"\\\u8868\\\u30bd", logs = root + L"\\Us\u0142ugi";
    jovtest::writeFile(jovtest::narrow(data + L"\\run\\old.txt"), "old");
    jovtest::writeFile(fixture.path("Uslugi\\reports\\q3.txt"), "keep");
    launchtest::RunDeferredWithHandOver("JOVServer_UninstallCleanup", "UninstallCleanup",
                                        L"RegPathVersion=cafiles-dbcs QBNDEBUGLevel=0 ALLUSERS=  \"jovsvrdata=" + data +
                                            L"\\\"  \"jovsvrlogs=" + logs + L"\\\"  Action=Remove ");
    EXPECT_FALSE(jovtest::fileExists(jovtest::narrow(data + L"\\run\\old.txt")));
    EXPECT_EQ(jovtest::readFile(fixture.path("Uslugi\\reports\\q3.txt")), "keep");
}

TEST_F(DoubleByteCodePageTrees, UninstallCleanupEmptiesExactlyItsFolders)
{
    const std::wstring folders[] = {L"J\\keep\\\u30bd..", L"J\\\u30dd", L"J\\\u8868", L"J\\\u80fd", L"J\\\u30bd"};
    for (const std::wstring& f : folders)
        MakeTree(f);
    Write(L"J\\keep\\precious.txt", "keep");
    Write(L"J\\keep\\other\\precious.txt", "keep");
    Write(L"J\\\u30bd-x\\precious.txt", "keep");

    CConvString cad = "RegPathVersion=cafiles-dbcs QBNDEBUGLevel=0 ALLUSERS=1 ";
    const char* const properties[] = {"jovsvrdata", "jovsvrlogs", "jovsvrrun", "jovsvrlib", "jovsvrbin"};
    for (size_t i = 0; i < std::size(properties); ++i)
        AppendCADPair(cad, properties[i], (A(folders[i]) + "\\").c_str());
    AppendCADPair(cad, "jovsvrpatch", "");
    AppendCADAction(cad, "Remove");

    msitest::Package pkg;
    MSIHANDLE h = pkg.open();
    CMsiBaseCAParameters ctx(h, "JOVServer_UninstallCleanup");
    ctx.immediate = 0;
    ctx.scheduled = 1;
    ctx.pairs.Parse(cad.c_str());
    const std::vector<std::string> dotted = FilesBelow(folders[0]);
    ASSERT_FALSE(dotted.empty());
    EXPECT_EQ(UninstallCleanupDeferred(ctx), 0u);

    EXPECT_EQ(FilesBelow(folders[0]), dotted);
    for (size_t i = 1; i < std::size(folders); ++i)
        EXPECT_EQ(FilesBelow(folders[i]), std::vector<std::string>{}) << jovtest::narrow(folders[i]);
    EXPECT_EQ(Read(L"J\\keep\\precious.txt"), "keep");
    EXPECT_EQ(Read(L"J\\keep\\other\\precious.txt"), "keep");
    EXPECT_EQ(Read(L"J\\\u30bd-x\\precious.txt"), "keep");
}

// An installer session on a package with the library's deferred actions:
// the immediate pass is called in this process and schedules its deferred
// pass, which MsiDoAction("InstallExecute") runs in the installer's
// custom-action process (under the same code page).
class DeferredSession {
public:
    DeferredSession(msitest::Package& pkg, const std::vector<std::pair<std::string, std::string>>& actions)
    {
        pkg.open();
        pkg.close();
        launchtest::AddDeferredActions(pkg.path(), msitest::Library::caDllPath(), actions);
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        EXPECT_EQ(MsiOpenPackageA(pkg.path().c_str(), session_.out()), 0u);
    }
    void Set(const char* name, const std::string& value) { MsiSetPropertyA(session_, name, value.c_str()); }
    // The immediate pass of `entry`, then the script.
    void Run(const char* entry)
    {
        msitest::Library dll;
        EXPECT_EQ(dll.call(entry, session_), 0u) << entry;
        EXPECT_EQ(MsiDoActionA(session_, "InstallExecute"), 0u) << entry;
    }

private:
    msitest::Handle session_;
};

// The tree without the names that hold "..": a recorded name is checked
// on its own by the media cache.
std::vector<std::wstring> PlainTreeFiles()
{
    std::vector<std::wstring> out;
    for (const wchar_t* f : kTreeFiles)
        if (std::wstring(f).find(L"..") == std::wstring::npos)
            out.push_back(f);
    return out;
}

// The media cache: the source is staged, moved into a cache folder whose
// name ends in a trail byte 0x5C, and released at removal; nothing beside
// it goes (a folder named like it without that character, a file of the
// user's own).
TEST_F(DoubleByteCodePageTrees, MediaCacheFilledAndReleasedWhole)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1D32}";
    const std::string section = "jovtest-dbcs-cache-" + std::to_string(GetCurrentProcessId());
    // "kyasshu"; the cache folder adds U+8868 to it.
    const std::wstring sibling = L"cache\\\u30ad\u30e3\u30c3\u30b7\u30e5";
    const std::wstring cache = sibling + L"\u8868";
    for (const std::wstring& f : PlainTreeFiles())
        Write(L"media\\" + f, jovtest::narrow(f));
    Write(L"cache\\mine.txt", "mine");
    Write(sibling + L"\\keep.txt", "keep");
    const std::vector<std::pair<std::string, std::string>> actions = {
        {"JOVServer_CacheMsiSourceMedia", "CacheMsiSourceMedia"}};
    auto session = [&](msitest::Package& pkg) {
        pkg.property("ProductCode", code);
        pkg.property("RegPathVersion", section);
        return DeferredSession(pkg, actions);
    };
    {
        msitest::Package pkg;
        DeferredSession install = session(pkg);
        install.Set("UI_CACHEINSTALLSOURCE", "1");
        install.Set("UI_CACHEINSTALLSOURCE_Dest", A(cache) + "\\");
        install.Set("SourceDir", A(L"media") + "\\");
        install.Set("TempFolder", A(L"temp\u8868") + "\\");
        install.Run("CacheMsiSourceMedia");
    }
    for (const std::wstring& f : PlainTreeFiles())
        EXPECT_EQ(Read(cache + L"\\" + f), jovtest::narrow(f)) << jovtest::narrow(f);
    EXPECT_EQ(FilesBelow(L"temp\u8868"), std::vector<std::string>{}) << "the staged copy was moved";
    EXPECT_EQ(FilesBelow(sibling), std::vector<std::string>{jovtest::narrow(Long(jovtest::narrow(sibling + L"\\keep.txt")))});
    {
        msitest::Package pkg;
        DeferredSession remove = session(pkg);
        remove.Set("Installed", "1");
        remove.Set("REMOVE", "ALL");
        remove.Run("CacheMsiSourceMedia");
    }
    EXPECT_FALSE(Exists(cache)) << "the copy and the folder it made";
    EXPECT_EQ(Read(L"cache\\mine.txt"), "mine");
    EXPECT_EQ(Read(sibling + L"\\keep.txt"), "keep");
    for (const std::wstring& f : PlainTreeFiles())
        EXPECT_EQ(Read(L"media\\" + f), jovtest::narrow(f)) << jovtest::narrow(f);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Norvella\\JOVServer", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) == 0) {
        RegDeleteTreeA(key, section.c_str());
        RegCloseKey(key);
    }
}

// The administrative installation: AdminList entries whose subfolders end in
// such characters are staged and moved into a TARGETDIR whose last name is
// "so..", and only what they name arrives.
TEST_F(DoubleByteCodePageTrees, AdministrativeImageGetsItsEntriesWhole)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1D33}";
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string staging = std::string(temp) + code + "_admin";
    jovtest::removeTree(staging);
    for (const wchar_t* f : {L"\u30dd\\e.txt", L"\u30dd\\skip.log", L"\u30dd\\below\\deeper.txt",
                             L"\u8868\\\u30bd\\x.txt", L"\u8868\\\u30bd\\\u80fd\\y\u8868.txt", L"top.txt"})
        Write(std::wstring(L"media\\") + f, jovtest::narrow(f));
    msitest::Package pkg;
    pkg.property("ProductCode", code);
    pkg.property("RegPathVersion", "3.1");
    DeferredSession admin(pkg, {{"JOVServer_AdditionalAdminInstallActions", "?AdditionalAdminInstallActions@@YAIK@Z"}});
    admin.Set("AdminList", ansi(L"\u30dd|*.txt;\u8868\\\u30bd=0|*"));
    admin.Set("SourceDir", A(L"media") + "\\");
    admin.Set("TARGETDIR", A(L"image\\\u30bd..") + "\\");
    admin.Run("?AdditionalAdminInstallActions@@YAIK@Z");

    std::vector<std::string> expected;
    for (const wchar_t* f : {L"\u30dd\\e.txt", L"\u8868\\\u30bd\\x.txt", L"\u8868\\\u30bd\\\u80fd\\y\u8868.txt"}) {
        EXPECT_EQ(Read(std::wstring(L"image\\\u30bd..\\") + f), jovtest::narrow(f)) << jovtest::narrow(f);
        expected.push_back(jovtest::narrow(Long(jovtest::narrow(std::wstring(L"image\\\u30bd..\\") + f))));
    }
    std::vector<std::string> image = FilesBelow(L"image");
    std::sort(image.begin(), image.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(image, expected) << "nothing else, and nothing beside the target";
    EXPECT_FALSE(jovtest::fileExists(staging)) << "the staged tree was moved";
    jovtest::removeTree(staging);
}

// The process searches of the stop actions, in an installation root held
// open: a trail byte 0x5C is no separator (the processes beside the root
// and in its parent are not selected), and a trail byte that reads as a
// letter is compared as it is. (How a root text such as "so.." parses is
// the path parser's, above.)
TEST(DoubleByteCodePageProcesses, SelectedByTheirFolderOnly)
{
    REQUIRE_CODE_PAGE_932();
    const std::wstring programs[] = {
        L"J\\keep\\other\\java.exe",             // 0: elsewhere
        L"J\\keep\\lib\\jdk\\bin\\java.exe",  // 1: a Java elsewhere
        L"J\\\u8868\\bin\\jovsvr.exe",          // 2: below the second root
        L"J\\\u8868\\lib\\jdk\\bin\\java.exe",  // 3: the second root's Java
        L"J\\\u8868x\\bin\\jovsvr.exe",         // 4: a name that only begins like it
        L"J\\\u30c2\\bin\\jovsvr.exe",          // 5: a look-alike of the third root
        L"J\\\u30a2\\bin\\jovsvr.exe",          // 6: below the third root
    };
    std::vector<std::string> rels;
    for (const std::wstring& p : programs)
        rels.push_back(jovtest::narrow(p));
    apptree::Tree tree(rels);
    auto ours = [&](const ProcessList& list) {
        std::set<size_t> out;
        for (const ProcessEntry& e : list)
            for (size_t i = 0; i < rels.size(); ++i)
                if (tree.child(rels[i]).pid() == e.processId)
                    out.insert(i);
        return out;
    };
    const struct {
        const wchar_t* root;
        std::set<size_t> inFolder;  // FindProcessesBelow
        std::set<size_t> java;      // FindProcessesByImageBelow lib\jdk
    } cases[] = {
        {L"J\\\u8868\\", {2, 3}, {3}},
        {L"J\\\u30a2\\", {6}, {}},
    };
    for (const auto& c : cases) {
        apptree::HeldFolder root(tree.path(jovtest::narrow(c.root)));
        for (bool toolhelp : {true, false}) {
            SCOPED_TRACE(jovtest::narrow(c.root) + (toolhelp ? " toolhelp" : " psapi"));
            ProcessList found;
            FindProcessesBelow(found, root.get(), true, false, toolhelp);
            EXPECT_EQ(ours(found), c.inFolder);
            FindProcessesByImageBelow(found, root.get(), "lib\\jdk", "java.exe", true, toolhelp);
            EXPECT_EQ(ours(found), c.java);
        }
    }
}

// ---------------------------------------------------------------------------
// Firewall rows and the entries handed to the deferred passes. In each code
// page one character ends in a trail byte 0x7C "|" and one in 0x5C "\"
// (checked with iconv):
//   932: U+30DD (katakana po) 0x83 0x7C   U+30BD (katakana so) 0x83 0x5C
//   936: U+5104               0x83 0x7C   U+4E57               0x81 0x5C
//   950: U+56DB               0xA5 0x7C   U+529F               0xA5 0x5C
struct FirewallCodePage {
    UINT codePage;
    const wchar_t* bar;        // ends in 0x7C
    const wchar_t* backslash;  // ends in 0x5C
};
const FirewallCodePage kFirewallCodePages[] = {
    {932, L"\u30dd", L"\u30bd"},
    {936, L"\u5104", L"\u4e57"},
    {950, L"\u56db", L"\u529f"},
};

class DoubleByteCodePageFirewall : public foldertest::FolderTest {
protected:
    void SetUp() override
    {
        // JOVTEST_CODEPAGE: the code page the ctest test set the locale for.
        const char* expected = std::getenv("JOVTEST_CODEPAGE");
        if (!expected)
            GTEST_SKIP() << "runs as installer_dbcs, installer_dbcs_936 and installer_dbcs_950";
        ASSERT_EQ(GetACP(), static_cast<UINT>(std::strtoul(expected, nullptr, 10)));
        for (const FirewallCodePage& c : kFirewallCodePages)
            if (c.codePage == GetACP())
                chars = &c;
        ASSERT_NE(chars, nullptr) << GetACP();
        ASSERT_EQ(ansi(chars->bar).size(), 2u);
        ASSERT_EQ(ansi(chars->bar)[1], '|');
        ASSERT_EQ(ansi(chars->backslash).size(), 2u);
        ASSERT_EQ(ansi(chars->backslash)[1], '\\');
        FolderTest::SetUp();
    }
    std::string A(const std::wstring& rel) const { return Join(base, ansi(rel)); }
    const FirewallCodePage* chars = nullptr;
};

// A Port row with a protocol, an App row and a Port row without one, each
// naming its rule with both characters, the App row's folder ending in
// them too: the table pass hands every name and path over whole with the
// right reversal, and the deferred passes add and take back exactly those.
TEST_F(DoubleByteCodePageFirewall, RowsAndEntriesAreReadByCharacters)
{
    const std::wstring wideName = L"A" + std::wstring(chars->bar) + L"B" + chars->backslash;
    const std::wstring folder = std::wstring(chars->bar) + chars->backslash;
    LongDir(jovtest::narrow(folder + L"\\bin"));
    const std::string name = ansi(wideName);
    const std::string exe = A(folder + L"\\bin\\jovsvr.exe");

    msitest::Package pkg;
    pkg.property("RegPathVersion", "3.1");
    pkg.featureWithComponent("FWeb", "CWeb");
    pkg.sql("CREATE TABLE `DornWindowsFirewall` (`Id` CHAR(72) NOT NULL, `Component_` CHAR(72), "
            "`Condition2` CHAR(255), `Action` CHAR(72), `Params` CHAR(255) PRIMARY KEY `Id`)");
    auto row = [&](const char* id, const char* action, const std::string& params) {
        pkg.sqlWith("INSERT INTO `DornWindowsFirewall` (`Id`, `Component_`, `Condition2`, `Action`, `Params`) "
                    "VALUES (?, ?, ?, ?, ?)",
                    {id, "CWeb", "", action, params});
    };
    row("R1", "Port", "8080|" + name + "|17");
    row("R2", "App", name + "|" + exe);
    row("R3", "Port", "8081|" + name);
    MSIHANDLE h = pkg.open();
    pkg.cost();
    msitest::Library dll;
    ASSERT_EQ(dll.call("WindowsFirewallRegistration", h), 0u);

    const std::string action = "JOVServer_WindowsFirewallRegistration";
    const std::string head = "RegPathVersion=3.1 QBNDEBUGLevel=0  \"WindowsVolume=" + pkg.get("WindowsVolume") + "\" ";
    const std::string install = pkg.get(action);
    const std::string rollback = pkg.get(action + "_RB");
    EXPECT_EQ(install, head + " \"ADDPORT_1=8080|" + name + "|17\" \"ADD_2=" + name + "|" + exe +
                           "\" \"ADDPORT_3=8081|" + name + "\"");
    EXPECT_EQ(rollback, head + " \"DELPORT_1=8080|17\" \"DEL_2=" + exe + "\" \"DELPORT_3=8081\"");

    fwtest::FirewallState state;
    fwtest::RecordingSession session(state);
    auto apply = [&](const std::string& cad) {
        msitest::LogCapture capture;
        CMsiBaseCAParameters ctx(h, action.c_str());
        ctx.immediate = 0;
        ctx.scheduled = 1;
        ctx.pairs.Parse(cad.c_str());
        EXPECT_EQ(ApplyFirewallActions(ctx, session), 0u);
        return capture.lines();
    };
    const std::string P = "Norvella Setup Wizard:  ";
    EXPECT_EQ(apply(install), (std::vector<std::string>{
                                  P + "Adding port 8080 with name " + name + " to Windows Firewall.\r\n",
                                  P + "Adding application " + exe + " with name " + name + " to Windows Firewall.\r\n",
                                  P + "Adding port 8081 with name " + name + " to Windows Firewall.\r\n",
                              }));
    std::map<std::pair<ULONG, ULONG>, std::string> ports;
    for (const auto& [key, entry] : state.ports)
        ports[key] = entry.name;
    EXPECT_EQ(ports, (std::map<std::pair<ULONG, ULONG>, std::string>{{{8080, 17}, name}, {{8081, 6}, name}}));
    std::map<std::string, std::string> apps;
    for (const auto& [path, entry] : state.apps)
        apps[path] = entry.name;
    EXPECT_EQ(apps, (std::map<std::string, std::string>{{exe, name}}));

    EXPECT_EQ(apply(rollback), (std::vector<std::string>{
                                   P + "Removing port 8080 from Windows Firewall.\r\n",
                                   P + "Removing application " + exe + " from Windows Firewall.\r\n",
                                   P + "Removing port 8081 from Windows Firewall.\r\n",
                               }));
    EXPECT_TRUE(state.ports.empty());
    EXPECT_TRUE(state.apps.empty());
}

// The text rules under each code page: a split at "|" and a search for "|"
// or "\" never stop at a trail byte, and a reversal keeps the port and the
// protocol.
TEST_F(DoubleByteCodePageFirewall, SplitsAndSearchesStopAtCharactersOnly)
{
    const std::string bar = ansi(chars->bar), bs = ansi(chars->backslash);
    int count = 0;
    std::unique_ptr<CConvString[]> pieces(CConvString("80|" + bar + bs + "||" + bs + "|6").Split(&count, "|"));
    EXPECT_EQ(std::vector<CConvString>(pieces.get(), pieces.get() + count),
              (std::vector<CConvString>{"80", bar + bs, "", bs, "6"}));
    EXPECT_EQ(PortReversalValue("8080|" + bar + "|17"), "8080|17");
    EXPECT_EQ(PortReversalValue("8080|" + bar), "8080");
    EXPECT_EQ(FindAnsiText("x" + bar + "|", "|"), 3u);
    EXPECT_EQ(FindAnsiText(bs + "\\", "\\"), 2u);
    EXPECT_EQ(FindAnsiText(bar, "|"), std::string::npos);
}

} // namespace
