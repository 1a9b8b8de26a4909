// The handle layer below the root: what it makes, removes, renames and
// copies relative to held folders, with links and second names in the way
// and folders held by readers. Wine stands a Unix link in for a Windows
// link (it opens as what it leads to, so such a link is refused, never
// followed); hard links are real.
#include "ownfile.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <windows.h>

using jovtest::FixtureRoot;

namespace {

namespace own = jov::own;

own::Dir openOrFail(const FixtureRoot& fx, const std::string& rel) {
    own::Dir d;
    jov::Error why;
    EXPECT_EQ(own::openDir(fx.root(), rel, d, why), own::Outcome::Opened) << why.message();
    return d;
}

bool readOnly(const std::string& p) {
    const DWORD a = GetFileAttributesA(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

void write(HANDLE h, const std::string& text) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
}

} // namespace

// What make() finds at a name, and what becomes of it: a file elsewhere
// that had a second name here keeps its content and its read-only
// attribute; a file of an earlier run is emptied; a folder is refused.
TEST(OwnLayer, MakeReplacesWhatStandsAtTheName) {
    FixtureRoot outside("ownmake-outside", false);
    const struct {
        const char* what;
        const char* standing;  // "second", "plain", "readonly", "folder", "" (nothing)
        own::Outcome outcome;
        bool replaced;
    } cases[] = {
        {"nothing", "", own::Outcome::Opened, false},
        {"a second name of a read-only file elsewhere", "second", own::Outcome::Opened, true},
        {"a file of an earlier run", "plain", own::Outcome::Opened, false},
        {"a read-only file of an earlier run", "readonly", own::Outcome::Opened, false},
        {"a folder", "folder", own::Outcome::NotAFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureRoot fx("ownmake", false);
        const std::string name = fx.path("made\\file.txt");
        jovtest::makeDirs(fx.path("made"));
        const std::string standing = c.standing;
        if (standing == "second") {
            outside.write("target.txt", "outside");
            ASSERT_TRUE(SetFileAttributesA(outside.path("target.txt").c_str(), FILE_ATTRIBUTE_READONLY));
            ASSERT_TRUE(CreateHardLinkA(name.c_str(), outside.path("target.txt").c_str(), nullptr)) << GetLastError();
        } else if (standing == "plain" || standing == "readonly") {
            fx.write("made\\file.txt", "an earlier run's");
            if (standing == "readonly") ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
        } else if (standing == "folder") {
            jovtest::makeDirs(name);
        }
        const own::Dir d = openOrFail(fx, "made");
        own::File f = own::make(d, "file.txt");
        EXPECT_EQ(f.outcome, c.outcome) << f.err.message();
        EXPECT_EQ(f.replaced, c.replaced);
        if (f) {
            write(f.get(), "new");
            f.handle.reset();
            EXPECT_EQ(fx.read("made\\file.txt"), "new");
            EXPECT_FALSE(readOnly(name));
            EXPECT_EQ(jovtest::linkCount(name), 1u);
        }
        if (standing == "second") {
            EXPECT_EQ(outside.read("target.txt"), "outside");
            EXPECT_TRUE(readOnly(outside.path("target.txt"))) << "the file elsewhere lost its read-only attribute";
            SetFileAttributesA(outside.path("target.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

// A link that opens only as what it leads to is never written through.
TEST(OwnLayer, MakeRefusesALinkItCannotRemoveAsItself) {
    FixtureRoot fx("ownmakelink", false);
    FixtureRoot outside("ownmakelink-outside", false);
    outside.write("target.txt", "outside");
    jovtest::makeDirs(fx.path("made"));
    ASSERT_TRUE(jovtest::makeUnixLink(outside.path("target.txt"), fx.path("made\\file.txt")));
    const own::Dir d = openOrFail(fx, "made");
    const own::File f = own::make(d, "file.txt");
    if (f) {  // a system that opens the link as itself removed it and made the file anew
        EXPECT_TRUE(f.replaced);
    } else {
        EXPECT_EQ(f.outcome, own::Outcome::Link);
        EXPECT_EQ(f.err.code(), own::kLinkRefused);
    }
    EXPECT_EQ(outside.read("target.txt"), "outside");
    jovtest::removeUnixLink(fx.path("made\\file.txt"));
}

// A folder held by a reader without sharing is walked through, and what
// lies in it is opened, made and removed; only its listing is kept out,
// and that refusal says the folder is in use.
TEST(OwnLayer, AFolderHeldWithoutSharingIsWalkedThrough) {
    FixtureRoot fx("ownheld", false);
    fx.write("held\\below\\file.txt", "below");
    const jovtest::HeldOpen reader(fx.path("held"));
    ASSERT_TRUE(reader.held());
    own::Dir held = openOrFail(fx, "held");
    own::Dir below = openOrFail(fx, "held\\below");
    std::string text;
    EXPECT_TRUE(own::readFile(fx.root(), "held\\below\\file.txt", text)) << "read through the held folder";
    EXPECT_EQ(text, "below");
    own::File made = own::make(held, "new.txt");
    EXPECT_TRUE(made) << made.err.message();
    made.handle.reset();
    EXPECT_FALSE(own::removeIn(held, "new.txt"));
    EXPECT_FALSE(fx.exists("held\\new.txt"));
    std::vector<jov::FolderEntry> entries;
    const jov::Error e = own::list(held, entries);
    ASSERT_TRUE(e);
    EXPECT_TRUE(jov::inUse(e.code())) << e.message();
    EXPECT_FALSE(own::list(below, entries));
}

// A rename relative to two held folders: the entry moves to the new name in
// the other folder; a name taken is replaced only when asked.
TEST(OwnLayer, RenameRelativeToHeldFolders) {
    FixtureRoot fx("ownrename", false);
    fx.write("a\\one.txt", "one");
    fx.write("b\\taken.txt", "taken");
    const own::Dir a = openOrFail(fx, "a"), b = openOrFail(fx, "b");
    EXPECT_FALSE(own::renameIn(a, "one.txt", b, "moved.txt", false));
    EXPECT_FALSE(fx.exists("a\\one.txt"));
    EXPECT_EQ(fx.read("b\\moved.txt"), "one");
    EXPECT_TRUE(own::renameIn(b, "moved.txt", b, "taken.txt", false));
    EXPECT_EQ(fx.read("b\\taken.txt"), "taken");
    EXPECT_FALSE(own::renameIn(b, "moved.txt", b, "taken.txt", true));
    EXPECT_EQ(fx.read("b\\taken.txt"), "one");
}

// The tree copy: links and second names among the sources are skipped with
// a line each and nothing they lead to is read; read-only files stay so.
TEST(OwnLayer, CopyTreeSkipsLinksAndSecondNames) {
    FixtureRoot fx("owncopy", false);
    FixtureRoot outside("owncopy-outside", false);
    outside.write("docs\\secret.txt", "secret");
    outside.write("second.txt", "second");
    outside.write("notes.txt", "notes");
    fx.write("src\\plain.txt", "plain");
    fx.write("src\\sub\\deep.txt", "deep");
    fx.write("src\\ro.txt", "ro");
    ASSERT_TRUE(SetFileAttributesA(fx.path("src\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateHardLinkA(fx.path("src\\second.txt").c_str(), outside.path("second.txt").c_str(), nullptr));
    ASSERT_TRUE(jovtest::makeUnixLink(outside.path("docs"), fx.path("src\\docs")));
    ASSERT_TRUE(jovtest::makeUnixLink(outside.path("notes.txt"), fx.path("src\\notes.txt")));
    jovtest::makeDirs(fx.path("dst"));
    const own::Dir src = openOrFail(fx, "src"), dst = openOrFail(fx, "dst");
    std::vector<std::string> lines;
    const jov::Error e = own::copyTree(src, dst, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(fx.read("dst\\plain.txt"), "plain");
    EXPECT_EQ(fx.read("dst\\sub\\deep.txt"), "deep");
    EXPECT_TRUE(readOnly(fx.path("dst\\ro.txt")));
    ASSERT_EQ(lines.size(), 3u);
    for (const char* name : {"docs", "notes.txt", "second.txt"}) {
        EXPECT_FALSE(fx.exists(std::string("dst\\") + name)) << name;
        bool named = false;
        for (const std::string& l : lines) named = named || l.find(fx.path(std::string("src\\") + name) + " is a link (") == 12;
        EXPECT_TRUE(named) << name;
    }
    SetFileAttributesA(fx.path("src\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(fx.path("dst\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    jovtest::removeUnixLink(fx.path("src\\docs"));
    jovtest::removeUnixLink(fx.path("src\\notes.txt"));
}
