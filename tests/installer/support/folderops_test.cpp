// Folder copy, move and removal on real trees on drive C:: the targets, times
// and attributes of copies, emptied folders after moves, the removal through
// handles, read-only files, links, and every report line in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "AsideMarks.h"
#include "FolderEnumerator.h"
#include "FolderOperations.h"
#include "HandleTree.h"
#include "folderfixture.h"
#include "harness.h"
#include "sinkcapture.h"
#include "wintext.h"

namespace {

using foldertest::Cat;
using foldertest::FolderTest;
using foldertest::IsDirectory;
using foldertest::Join;
using sinktest::RecordingSink;
using Calls = std::vector<std::string>;

class FolderOpsTest : public FolderTest {
protected:
    FolderEnumerator Walk(const std::string& rel, bool keepEmpty = false) const {
        FolderEnumerator e;
        e.keepEmptyFolders = keepEmpty ? 1 : 0;
        EXPECT_EQ(e.SetRoot(At(rel).c_str()), 0u);
        EXPECT_EQ(e.Enumerate(), 0);
        return e;
    }
    template <class Functor>
    Functor Apply(const FolderEnumerator& e, Functor f) const {
        return std::for_each(e.folders.begin(), e.folders.end(), f);
    }
    // Removes the tree below `rel` as the uninstallation does: through
    // handles, each folder after its content, then the root and each parent
    // left empty; the notes it makes.
    std::vector<std::string> RemoveAsAtUninstall(const std::string& rel, ProgressInfo& sink) const {
        std::vector<std::string> notes;
        RemoveTreeThroughHandles(APath(At(rel).c_str(), false), &sink,
                                 [&](const CConvString& line) { notes.push_back(line); });
        return notes;
    }
    // The report lines of copying or moving one file.
    Calls FileCalls(const std::string& from, const std::string& to, bool ok = true) const {
        return {Cat({"W:", At(from), " to ", At(to), "."}), ok ? "L: (Success)." : "L: (Failed)."};
    }
};

void Append(Calls& calls, const Calls& more) { calls.insert(calls.end(), more.begin(), more.end()); }

TEST_F(FolderOpsTest, CopyRebuildsTheTreeWithTimesAndWritableTargets) {
    File("src\\a.txt", "alpha");
    File("src\\s\\b.txt", "beta");
    const FILETIME created = foldertest::Time(2001, 2, 3), written = foldertest::Time(2002, 3, 4);
    foldertest::SetTimes(At("src\\a.txt"), created, written);
    SetFileAttributesA(At("src\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

    RecordingSink sink;
    FolderEnumerator e = Walk("src");
    Apply(e, FO_Copy_or_MoveFolderEnumerationToDestination(At("src").c_str(), At("dst").c_str(),
                                                           FOLDEROP_COPY_TIMES | FOLDEROP_CLEAR_READONLY, &sink));
    Calls expected = {Cat({"L:Creating folder ", At("dst\\"), "."}), "L:Acting on 1 files"};
    Append(expected, FileCalls("src\\a.txt", "dst\\a.txt"));
    Append(expected, {Cat({"L:Creating folder ", At("dst\\s\\"), "."}), "L:Acting on 1 files"});
    Append(expected, FileCalls("src\\s\\b.txt", "dst\\s\\b.txt"));
    EXPECT_EQ(sink.calls, expected);

    EXPECT_EQ(jovtest::readFile(At("dst\\a.txt")), "alpha");
    EXPECT_EQ(jovtest::readFile(At("dst\\s\\b.txt")), "beta");
    EXPECT_TRUE(Has("src\\a.txt")) << "a copy leaves the source";
    const DWORD attributes = GetFileAttributesA(At("dst\\a.txt").c_str());
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u) << "made writable";
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the other attributes of the record stay";
    EXPECT_NE(GetFileAttributesA(At("src\\a.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "the source keeps its own";
    FILETIME c{}, w{};
    ASSERT_TRUE(foldertest::Times(At("dst\\a.txt"), c, w));
    EXPECT_TRUE(foldertest::SameTime(w, written)) << "last write time taken from the record";
}

TEST_F(FolderOpsTest, CopyOntoAnExistingFileFailsWithItsOwnErrorWhenAskedTo) {
    File("src\\a.txt", "new");
    File("dst\\a.txt", "old");
    SetFileAttributesA(At("dst\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    RecordingSink sink;
    FolderEnumerator e = Walk("src");
    Apply(e, FO_Copy_or_MoveFolderEnumerationToDestination(At("src").c_str(), At("dst").c_str(),
                                                           FOLDEROP_FAIL_IF_EXISTS, &sink));
    Calls expected = {Cat({"L:Creating folder ", At("dst\\"), "."}), "L:Acting on 1 files"};
    Append(expected, FileCalls("src\\a.txt", "dst\\a.txt", false));
    // The code of the failed copy, not what writing the report left behind.
    expected.push_back("E:80");
    EXPECT_EQ(sink.calls, expected);
    SetFileAttributesA(At("dst\\a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(jovtest::readFile(At("dst\\a.txt")), "old");
}

TEST_F(FolderOpsTest, TargetsAreTheDestinationPlusTheFoldersBelowTheSource) {
    struct Case {
        const char* source;
        const char* folder;
        const char* below;  // expected folders below the destination
    };
    const Case cases[] = {
        {"\\\\srv\\share\\", "\\\\srv\\share\\a\\b\\", "a\\b\\"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\", ""},
        {"\\\\a\\x\\a\\", "\\\\a\\x\\a\\a\\b\\", "a\\b\\"},  // server name equal to a folder name
        {"C:\\SRC\\", "c:\\src\\Sub\\", "Sub\\"},           // case ignored
        {"C:\\src\\", "C:\\srcx\\y\\", "srcx\\y\\"},         // a name prefix is not a folder prefix
        {"C:\\a\\src\\", "C:\\b\\src\\q\\", "b\\src\\q\\"},  // not below the source: its whole chain
    };
    for (const Case& c : cases) {
        FolderDictionary folders;
        FolderEnumerationInfo record;
        record.folder.ParseFolder(c.folder);
        folders.emplace(c.folder, record);
        RecordingSink sink;
        auto f = std::for_each(folders.begin(), folders.end(),
                               FO_Copy_or_MoveFolderEnumerationToDestination(c.source, At("dst").c_str(), 0, &sink));
        ASSERT_FALSE(sink.calls.empty());
        EXPECT_EQ(sink.calls[0], Cat({"L:Creating folder ", Join(At("dst"), c.below), "."})) << c.folder;
        EXPECT_TRUE(IsDirectory(Join(At("dst"), c.below))) << c.folder;
    }

    RecordingSink sink;
    FolderDictionary folders;
    folders.emplace("C:\\x\\", FolderEnumerationInfo());
    std::for_each(folders.begin(), folders.end(),
                  FO_Copy_or_MoveFolderEnumerationToDestination("C:\\x\\", "nowhere", 0, &sink));
    EXPECT_EQ(sink.calls, (Calls{"L:Destination folder '\\' is invalid."}));
}

TEST_F(FolderOpsTest, MoveThenRemoveEmptiedFoldersStopsAtTheSourcesParent) {
    File("in\\src\\a.txt", "a");
    File("in\\src\\s\\b.txt", "b");
    File("in\\src\\s\\t\\c.txt", "c");
    Dir("dst");
    RecordingSink sink;
    FolderEnumerator e = Walk("in\\src");
    const int flags = 0x30004 | FOLDEROP_CLEAR_READONLY | FOLDEROP_COPY_TIMES;
    auto mover = Apply(e, FO_Copy_or_MoveFolderEnumerationToDestination(At("in\\src").c_str(), At("dst").c_str(),
                                                                       flags, &sink));
    EXPECT_EQ(std::vector<std::string>(mover.emptiedFolders.begin(), mover.emptiedFolders.end()),
              (std::vector<std::string>{At("in\\src\\s\\"), At("in\\src\\s\\t\\")}))
        << "below the source only, in dictionary order";
    EXPECT_EQ(jovtest::readFile(At("dst\\s\\t\\c.txt")), "c");
    EXPECT_FALSE(Has("in\\src\\a.txt"));
    EXPECT_EQ(mover.RemoveEmptiedFolders(), 0);
    EXPECT_FALSE(Has("in\\src\\s")) << "the emptied subfolders go";
    EXPECT_FALSE(Has("in\\src")) << "and, on the way up, the emptied source";
    EXPECT_TRUE(IsDirectory(At("in"))) << "never the source's parent";
}

TEST_F(FolderOpsTest, MovingAFolderWithoutSubfoldersLeavesItInPlace) {
    File("src\\a.txt");
    Dir("dst");
    RecordingSink sink;
    FolderEnumerator e = Walk("src");
    auto mover = Apply(e, FO_Copy_or_MoveFolderEnumerationToDestination(At("src").c_str(), At("dst").c_str(),
                                                                       0x30034, &sink));
    EXPECT_TRUE(mover.emptiedFolders.empty());
    mover.RemoveEmptiedFolders();
    EXPECT_TRUE(IsDirectory(At("src")));
    EXPECT_TRUE(Has("dst\\a.txt"));
}

// Read-only files are deleted through their handles, not left behind.
TEST_F(FolderOpsTest, RemovalDeletesReadOnlyFiles) {
    File("keep.txt");
    File("r\\ro.txt");
    File("r\\s\\ro.txt");
    SetFileAttributesA(At("r\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA(At("r\\s\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    RecordingSink sink;
    const std::vector<std::string> notes = RemoveAsAtUninstall("r", sink);
    EXPECT_FALSE(Has("r")) << "the files, the emptied folders and the root";
    EXPECT_TRUE(Has("keep.txt"));
    for (const std::string& call : sink.calls) EXPECT_EQ(call.find("(Failed)"), std::string::npos) << call;
    EXPECT_TRUE(notes.empty());
}

TEST_F(FolderOpsTest, ALinkedFolderInTheTreeIsNotFollowed) {
    File("outside\\precious.txt", "keep me");
    File("Product\\a.txt");
    File("Product\\s\\b.txt");
    if (!Link("Product\\s\\linked", "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    RecordingSink sink;
    RemoveAsAtUninstall("Product", sink);
    EXPECT_EQ(jovtest::readFile(At("outside\\precious.txt")), "keep me");
    EXPECT_FALSE(Has("Product\\a.txt"));
    EXPECT_FALSE(Has("Product\\s\\b.txt"));
    EXPECT_TRUE(Has("Product\\s\\linked")) << "a folder holding the link is not empty";
    for (const std::string& call : sink.calls) EXPECT_EQ(call.find("precious"), std::string::npos) << call;
}

// A folder that the walk listed is swapped for a link to a folder elsewhere
// before the move: nothing is taken from there.
TEST_F(FolderOpsTest, AFolderSwappedForALinkAfterTheWalkIsNotRead) {
    File("src\\a.txt", "a");
    File("src\\s\\b.txt", "own");
    File("outside\\b.txt", "victim");
    FolderEnumerator e = Walk("src", true);
    const std::string from = jovtest::unixPath(At("src\\s"));
    ASSERT_FALSE(from.empty());
    ASSERT_EQ(jovtest::runUnix({"/bin/mv", from, from + "-moved"}), 0u);
    if (!Link("src\\s", "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    CopyEnumeratedTree(e, At("dst").c_str(), true);
    EXPECT_EQ(jovtest::readFile(At("outside\\b.txt")), "victim");
    EXPECT_FALSE(Has("dst\\s\\b.txt"));
    EXPECT_EQ(jovtest::readFile(At("dst\\a.txt")), "a") << "the rest is moved";
    EXPECT_TRUE(Has("src\\s")) << "the link stays";
}

// Acts once, when it is told of the file whose report begins with `at`
// (before that file is opened); records every call as RecordingSink does.
class ActingSink : public RecordingSink {
public:
    ActingSink(std::string at, std::function<void()> act) : at_(std::move(at)), act_(std::move(act)) {}
    int Write(const char* text) override { return Write(CConvString(text != nullptr ? text : "")); }
    int Write(const CConvString& text) override {
        if (act_ && text.rfind(at_, 0) == 0) std::exchange(act_, nullptr)();
        return RecordingSink::Write(text);
    }

private:
    std::string at_;
    std::function<void()> act_;
};

// A file of the source swapped for a link to a file elsewhere, before its
// folder is listed or while the file before it is being placed: what the
// link leads to is neither read nor moved, the link stays, and the rest is
// placed. Wine shows such a link as a plain file with its target's identity.
TEST_F(FolderOpsTest, AFileSwappedForALinkIsNeitherReadNorMoved) {
    File("outside\\secret.txt", "secret");
    for (const char* when : {"before", "during"}) {
        for (const char* pass : {"copy", "move"}) {
            const bool move = std::string(pass) == "move";
            const std::string at = std::string(when) + "\\" + pass;
            const std::string src = at + "\\src", dst = at + "\\dst";
            File(src + "\\a.txt", "a");
            File(src + "\\b.txt", "b");
            File(src + "\\c.txt", "c");
            FolderEnumerator e = Walk(src, true);
            bool linked = false;
            auto swap = [&] {
                linked = MoveFileA(At(src + "\\b.txt").c_str(), At(at + "\\b-aside.txt").c_str()) &&
                         Link(src + "\\b.txt", "outside\\secret.txt");
            };
            const bool before = std::string(when) == "before";
            if (before) swap();
            ActingSink sink(At(src + "\\a.txt") + " to ", before ? std::function<void()>() : swap);
            CConvString root;
            e.GetRootFolder(root);
            const int flags = FOLDEROP_COPY_TIMES | FOLDEROP_CLEAR_READONLY |
                              (move ? FOLDEROP_MOVE | ((MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) << 16) : 0);
            Apply(e, FO_Copy_or_MoveFolderEnumerationToDestination(root, At(dst).c_str(), flags, &sink));
            if (!linked) GTEST_SKIP() << "cannot make a symbolic link here";
            EXPECT_EQ(jovtest::readFile(At("outside\\secret.txt")), "secret") << at;
            EXPECT_FALSE(Has(dst + "\\b.txt")) << at;
            EXPECT_TRUE(Has(src + "\\b.txt")) << at << ": the link stays";
            EXPECT_EQ(jovtest::readFile(At(dst + "\\a.txt")), "a") << at;
            EXPECT_EQ(jovtest::readFile(At(dst + "\\c.txt")), "c") << at;
            EXPECT_NE(std::find(sink.calls.begin(), sink.calls.end(), "L: (Failed)."), sink.calls.end()) << at;
            foldertest::RemoveUnixLink(At(src + "\\b.txt"));
        }
    }
}

// A standing file of the destination that the rule lets the placement
// replace, but that is a link to a file elsewhere: a copy does not write
// through it (it is left, and noted); a move replaces the link itself.
TEST_F(FolderOpsTest, AStandingLinkIsNeverWrittenThrough) {
    File("outside\\victim.txt", "victim");
    for (bool move : {false, true}) {
        File("src\\linked.txt", "new");
        Dir("dst");
        if (!Link("dst\\linked.txt", "outside\\victim.txt")) GTEST_SKIP() << "cannot make a symbolic link here";
        PlacementRules rules;
        rules.move = move;
        rules.mayReplace = [](const CConvString&) { return true; };
        std::vector<std::string> notes;
        rules.note = [&notes](const CConvString& line) { notes.push_back(line); };
        // A copy across volumes is what a move falls back to: the copy is
        // the writing case.
        PlaceEnumeratedTree(Walk("src", true), At("dst").c_str(), rules);
        EXPECT_EQ(jovtest::readFile(At("outside\\victim.txt")), "victim") << move;
        if (move) {
            EXPECT_EQ(jovtest::readFile(At("dst\\linked.txt")), "new") << "the link itself is replaced";
        } else {
            EXPECT_EQ(notes, (std::vector<std::string>{
                                 Cat({"Velmor Setup Wizard::", At("dst\\linked.txt"), " is a link; left in place."})}));
        }
        foldertest::RemoveUnixLink(At("dst\\linked.txt"));
        jovtest::removeTree(At("dst"));
        jovtest::removeTree(At("src"));
    }
}

// A source folder that someone holds open without sharing its deletion (a
// process's current folder) is still read.
TEST_F(FolderOpsTest, ASourceFolderHeldOpenIsStillCopied) {
    File("src\\a.txt", "a");
    File("src\\s\\b.txt", "b");
    HANDLE held = CreateFileA(At("src").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CopyEnumeratedTree(Walk("src", true), At("dst").c_str(), false);
    CloseHandle(held);
    EXPECT_EQ(jovtest::readFile(At("dst\\a.txt")), "a");
    EXPECT_EQ(jovtest::readFile(At("dst\\s\\b.txt")), "b");
}

// Any user may hold the folders of both trees open for reading without
// sharing: the folder above both (directly in the drive root), the
// source's and the destination's parents, the destination itself. A copy
// and a move still place every file, passing through the held folders.
TEST(FolderOpsHeld, AHeldFolderOnTheWayKeepsNoFileFromItsPlace) {
    for (const char* held : {"", "in", "out", "out\\dst"}) {
        for (bool move : {false, true}) {
            foldertest::TopFolder top;
            SCOPED_TRACE(top.At(held) + (move ? " (move)" : " (copy)"));
            top.File("in\\src\\a.txt", "a");
            top.File("in\\src\\s\\b.txt", "b");
            jovtest::makeDirs(top.At("out\\dst"));
            FolderEnumerator e;
            e.keepEmptyFolders = 1;
            ASSERT_EQ(e.SetRoot(top.At("in\\src").c_str()), 0u);
            ASSERT_EQ(e.Enumerate(), 0);
            {
                foldertest::HeldOpen holder(top.At(held));
                ASSERT_TRUE(holder.held()) << GetLastError();
                CopyEnumeratedTree(e, top.At("out\\dst").c_str(), move);
            }
            EXPECT_EQ(jovtest::readFile(top.At("out\\dst\\a.txt")), "a");
            EXPECT_EQ(jovtest::readFile(top.At("out\\dst\\s\\b.txt")), "b");
            EXPECT_EQ(jovtest::fileExists(top.At("in\\src\\a.txt")), !move);
            EXPECT_EQ(jovtest::fileExists(top.At("in\\src\\s\\b.txt")), !move);
        }
    }
}

// A destination that is a link, or a folder of the destination that is one:
// neither a copy nor a move writes through it.
TEST_F(FolderOpsTest, ALinkInTheDestinationIsNotWrittenThrough) {
    File("outside\\b.txt", "old");
    Dir("dst");
    if (!Link("dst\\s", "outside") || !Link("linked", "outside")) GTEST_SKIP() << "cannot make a symbolic link here";
    for (bool move : {false, true}) {
        File("src\\top.txt", "top");
        File("src\\s\\b.txt", "new");
        File("src\\s\\c.txt", "new");
        CopyEnumeratedTree(Walk("src", true), At("dst").c_str(), move);
        EXPECT_EQ(jovtest::readFile(At("dst\\top.txt")), "top") << move;
        CopyEnumeratedTree(Walk("src", true), At("linked").c_str(), move);
        EXPECT_EQ(jovtest::readFile(At("outside\\b.txt")), "old") << move;
        EXPECT_FALSE(Has("outside\\c.txt")) << move;
        EXPECT_FALSE(Has("outside\\top.txt")) << move;
    }
}

// With a rule for what may be replaced, a file that stands in the
// destination is replaced only when the rule allows it; what was placed is
// told.
TEST_F(FolderOpsTest, AStandingFileIsReplacedOnlyWhenTheRuleAllows) {
    for (bool move : {false, true}) {
        File("src\\theirs.txt", "new");
        File("src\\ours.txt", "new");
        File("src\\s\\fresh.txt", "new");
        File("dst\\theirs.txt", "theirs");
        File("dst\\ours.txt", "ours, earlier");
        PlacementRules rules;
        rules.move = move;
        rules.mayReplace = [](const CConvString& relative) { return relative == "ours.txt"; };
        std::vector<std::string> notes;
        rules.note = [&notes](const CConvString& line) { notes.push_back(line); };
        const Placed placed = PlaceEnumeratedTree(Walk("src", true), At("dst").c_str(), rules);
        EXPECT_EQ(jovtest::readFile(At("dst\\theirs.txt")), "theirs") << move;
        EXPECT_EQ(jovtest::readFile(At("dst\\ours.txt")), "new") << move;
        EXPECT_EQ(jovtest::readFile(At("dst\\s\\fresh.txt")), "new") << move;
        std::vector<std::string> files(placed.files.begin(), placed.files.end());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"ours.txt", "s\\fresh.txt"})) << move;
        EXPECT_EQ(std::vector<std::string>(placed.folders.begin(), placed.folders.end()),
                  (std::vector<std::string>{"s\\"}))
            << move;
        EXPECT_EQ(notes, (std::vector<std::string>{
                             Cat({"Velmor Setup Wizard::", At("dst\\theirs.txt"), " was there before; left in place."})}))
            << move;
        jovtest::removeTree(At("dst"));
        jovtest::removeTree(At("src"));
    }
}

TEST_F(FolderOpsTest, ATreeDeeperThanMaxPathIsCopiedMovedAndRemovedWhole) {
    std::string below = "level";
    for (int i = 0; i < 10; ++i) below.append("\\level-").append(std::to_string(i)).append("-").append(30, 'd');
    ASSERT_GT(At(Join("copy", below)).size(), static_cast<size_t>(MAX_PATH));
    LongFile(Cat({"Product\\", below, "\\deep.txt"}), "deep");
    LongFile("Product\\dotted.\\inner.txt", "dot");
    File("Product\\top.txt", "top");
    File("keep.txt");

    CopyEnumeratedTree(Walk("Product", true), At("copy").c_str(), false);
    EXPECT_TRUE(LongHas(Cat({"copy\\", below, "\\deep.txt"})));
    EXPECT_TRUE(LongHas("copy\\dotted.\\inner.txt"));
    EXPECT_TRUE(Has("copy\\top.txt"));

    CopyEnumeratedTree(Walk("copy", true), At("moved").c_str(), true);
    EXPECT_TRUE(LongHas(Cat({"moved\\", below, "\\deep.txt"})));
    EXPECT_TRUE(LongHas("moved\\dotted.\\inner.txt"));
    EXPECT_FALSE(LongHas("copy\\level")) << "the emptied deep folders went";
    EXPECT_FALSE(LongHas("copy\\dotted."));

    RecordingSink sink;
    const std::vector<std::string> notes = RemoveAsAtUninstall("moved", sink);
    EXPECT_FALSE(LongHas("moved"));
    EXPECT_TRUE(notes.empty()) << notes.front();
    for (const std::string& call : sink.calls) EXPECT_EQ(call.find("(Failed)"), std::string::npos) << call;
    EXPECT_TRUE(LongHas(Cat({"Product\\", below, "\\deep.txt"})));
    EXPECT_TRUE(Has("keep.txt"));
}

// Names that the ANSI code page cannot hold, or that its best-fit rules turn
// into a path out of the tree (U+2215, the division slash, becomes "/"):
// the walk through handles takes every name as it is, so such files and
// folders are removed as what they are, and nothing outside is touched.
TEST_F(FolderOpsTest, NamesWithoutAnAnsiFormAreRemovedAsTheyAre) {
    const std::wstring names[] = {L"\u30bd\u2215.txt", L"x\u2215..\u2215..\u2215outside"};
    for (const std::wstring& name : names)
        if (foldertest::HasAnsiForm(name)) GTEST_SKIP() << "the ANSI code page holds the name";
    File("outside\\precious.txt", "keep");
    File("Product\\a.txt");
    File("Product\\sub\\deeper\\c.txt");
    LongFile(Cat({"Product\\sub\\deeper\\", jovtest::narrow(names[0])}));
    LongFile(Cat({"Product\\", jovtest::narrow(names[1]), "\\inner.txt"}));
    RecordingSink sink;
    const std::vector<std::string> notes = RemoveAsAtUninstall("Product", sink);
    EXPECT_EQ(jovtest::readFile(At("outside\\precious.txt")), "keep");
    EXPECT_FALSE(LongHas("Product")) << "every name, as it is";
    for (const std::string& call : sink.calls) EXPECT_EQ(call.find("(Failed)"), std::string::npos) << call;
    EXPECT_TRUE(notes.empty());
}

TEST_F(FolderOpsTest, AFolderChainMakesEveryMissingLevel) {
    APath deep;
    deep.ParseFolder(At("a\\b\\c").c_str());
    DWORD error = 0;
    FolderChain chain;
    EXPECT_EQ(chain.OpenCreating(deep, error), EntryOpen::Opened) << error;
    EXPECT_TRUE(IsDirectory(At("a\\b\\c")));
    FolderChain again;
    EXPECT_EQ(again.OpenCreating(deep, error), EntryOpen::Opened) << "an existing folder";
    EXPECT_FALSE(again.created.back());
    File("file");
    APath blocked;
    blocked.ParseFolder(At("file\\below").c_str());
    FolderChain refused;
    EXPECT_NE(refused.OpenCreating(blocked, error), EntryOpen::Opened);
    EXPECT_FALSE(Has("file\\below"));
    EXPECT_EQ(refused.Reached().GetFolder(), Join(At("file"), "")) << "the level that stood in the way";
}

// A folder below one that a chain holds is reached from that folder, not
// from the drive root again; only a folder in it, and never through a link.
TEST_F(FolderOpsTest, AFolderChainReachesBelowTheFolderAnotherHolds) {
    Dir("a\\b\\c");
    Dir("elsewhere\\x");
    APath top, deep, outside;
    top.ParseFolder(At("a").c_str());
    deep.ParseFolder(At("a\\b\\c").c_str());
    outside.ParseFolder(At("elsewhere").c_str());
    DWORD error = 0;
    FolderChain held;
    ASSERT_EQ(held.Open(top, error), EntryOpen::Opened) << error;

    FolderChain below;
    ASSERT_EQ(below.OpenBelow(held, deep, error), EntryOpen::Opened) << error;
    EXPECT_EQ(below.levels.size(), 3u) << "a second handle of a, then b and c";
    FolderChain direct;
    ASSERT_EQ(direct.Open(deep, error), EntryOpen::Opened);
    EXPECT_EQ(HandleIdentity(below.Folder()), HandleIdentity(direct.Folder()));
    EXPECT_TRUE(below.MayDelete(2));

    FolderChain same;
    EXPECT_EQ(same.OpenBelow(held, top, error), EntryOpen::Opened) << "the held folder itself";
    EXPECT_EQ(HandleIdentity(same.Folder()), HandleIdentity(held.Folder()));

    FolderChain refused;
    EXPECT_EQ(refused.OpenBelow(held, outside, error), EntryOpen::Failed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_NAME));

    if (!Link("a\\b\\link", "elsewhere")) GTEST_SKIP() << "cannot make a symbolic link here";
    APath through;
    through.ParseFolder(At("a\\b\\link\\x").c_str());
    FolderChain linked;
    EXPECT_EQ(linked.OpenBelow(held, through, error), EntryOpen::Link);
    EXPECT_EQ(linked.Reached().GetFolder(), Join(At("a\\b\\link"), ""));
}

// The marks of files set aside: "_", three capital letters, ".".
TEST(AsideMarks, AreThreeCapitalLetters) {
    AsideMarks marks;
    for (int i = 0; i < 20; ++i) {
        const std::string mark = marks.Next();
        EXPECT_TRUE(std::regex_match(mark, std::regex("_[A-Z]{3}\\."))) << mark;
    }
}

// Draws marks for the test below, which runs this one in two processes.
TEST(AsideMarks, DrawsMarksInAProcess) {
    AsideMarks marks;
    std::string drawn;
    for (int i = 0; i < 3; ++i) drawn += marks.Next().substr(1, 3);
    std::printf("marks=%s\n", drawn.c_str());
}

TEST(AsideMarks, TwoProcessesDrawDifferentMarks) {
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    std::vector<std::string> drawn;
    for (int run = 0; run < 2; ++run) {
        jovtest::RunResult r = jovtest::run(self, {"--gtest_filter=AsideMarks.DrawsMarksInAProcess"});
        ASSERT_EQ(r.code, 0u) << r.out;
        const size_t at = r.out.find("marks=");
        ASSERT_NE(at, std::string::npos) << r.out;
        drawn.push_back(r.out.substr(at + 6, 9));
    }
    EXPECT_NE(drawn[0], drawn[1]) << "an unseeded source draws the same marks in every process";
}

}  // namespace
