#include "files.h"

#include "harness.h"

#include "fileio.h"
#include "handle.h"
#include "longpath.h"
#include "text.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

std::string tempRoot(const std::string& name) {
    std::string p = "C:\\jovunit\\" + name + "-" + std::to_string(GetCurrentProcessId());
    return p;
}
void mkdirs(const std::string& p) {
    for (size_t pos = 3; (pos = p.find('\\', pos)) != std::string::npos; ++pos)
        CreateDirectoryW(jov::widen(p.substr(0, pos)).c_str(), nullptr);
    CreateDirectoryW(jov::widen(p).c_str(), nullptr);
}
void put(const std::string& p, const std::string& text = "x") {
    mkdirs(p.substr(0, p.find_last_of('\\')));
    HANDLE h = CreateFileW(jov::widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
    DWORD n;
    WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr);
    CloseHandle(h);
}
using jov::fs::exists;

bool isLink(const std::string& p) {
    DWORD a = GetFileAttributesW(jov::widen(p).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A folder link to `target`; false when this system makes none. Windows
// makes a symbolic link. Wine 8 only pretends to (and refuses junctions),
// but shows a Unix symbolic link as a folder reparse point.
bool folderLink(const std::string& link, const std::string& target) {
    if (CreateSymbolicLinkW(jov::widen(link).c_str(), jov::widen(target).c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        isLink(link))
        return true;
    const std::string t = jovtest::unixPath(target), l = jovtest::unixPath(link);
    if (t.empty() || l.empty() || jovtest::runUnix({"/bin/ln", "-s", t, l}) != 0) return false;
    for (int i = 0; i < 200 && !isLink(link); ++i) Sleep(25);
    return isLink(link);
}

// Whether this system removes a folder link as a link. Wine 8 cannot: it
// removes the link's target instead when that is empty, and fails when not.
bool linksRemovable(const std::string& scratch) {
    mkdirs(scratch + "\\t");
    if (!folderLink(scratch + "\\l", scratch + "\\t")) return false;
    RemoveDirectoryW(jov::widen(scratch + "\\l").c_str());
    return !isLink(scratch + "\\l") && exists(scratch + "\\t");
}

struct TreeGuard {
    std::string root;
    ~TreeGuard() {
        // The tests remove what they made; links that this system cannot
        // remove go through the host.
        if (jov::CompletelyDeleteFolder(root) && exists(root)) jovtest::runUnix({"/bin/rm", "-rf", jovtest::unixPath(root)});
    }
};

} // namespace

TEST(Files, ShellPatterns) {
    struct C {
        const char *pattern, *name;
        bool want;
    };
    const C cases[] = {
        {"jovsvr-collect-*", "jovsvr-collect-host-20240101-120000", true},
        {"jovsvr-collect-*", "jovsvr-collect-", true},
        {"jovsvr-collect-*", "jovsvr-collec", false},
        {"jovsvr*.log", "jovsvr-1.log", true},
        {"jovsvr*.log", "jovsvr.log.1", false},
        {"gc.txt*", "gc.txt.0", true},
        {"hs_err_*.log", "hs_err_pid123.log", true},
        {"?.log", "a.log", true},
        {"?.log", "ab.log", false},
        {"?", "\xC3\xA9", true},  // one character, two bytes
        {"[a-c]x", "bx", true},
        {"[^a-c]x", "bx", false},
        {"[^a-c]x", "dx", true},
        {"[!a]", "!", true},      // "!" is a member, not a negation
        {"*", "", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcd", false},
        {"a*b", "ab", true},
        {"JOVSVR*", "jovsvr.log", false},  // letter case counts
        {"a]b", "a]b", true},
    };
    for (const auto& c : cases) {
        bool m = !c.want;
        EXPECT_FALSE(jov::matchPattern(c.pattern, c.name, m)) << c.pattern;
        EXPECT_EQ(m, c.want) << c.pattern << " ~ " << c.name;
    }
    for (const char* bad : {"[", "[]", "[a", "a[-]", "[a-]", "[]a]", "x[^"}) {
        bool m = true;
        jov::Error e = jov::matchPattern(bad, "a", m);
        EXPECT_EQ(e.message(), "syntax error in pattern") << bad;
        EXPECT_FALSE(m);
    }
}

TEST(Files, MatchingNamesWalkTheTreeInOrder) {
    TreeGuard g{tempRoot("walk")};
    const std::string& r = g.root;
    put(r + "\\jovsvr-1.log");
    put(r + "\\sub\\jovsvr-2.log");
    put(r + "\\sub\\other.txt");
    mkdirs(r + "\\jovsvr-dir");
    put(r + "\\outside\\jovsvr-hidden.log");
    const bool linked = folderLink(r + "\\jovsvr-link", r + "\\outside");

    std::vector<std::string> names;
    ASSERT_FALSE(jov::getMatchingNames(r, "jovsvr*", false, names));
    std::vector<std::string> want{"jovsvr-1.log"};
    if (linked) want.push_back("jovsvr-link");  // a link is an entry of its own, never followed
    want.push_back("jovsvr-hidden.log");        // found in "outside" itself
    want.push_back("jovsvr-2.log");
    EXPECT_EQ(names, want);

    names.clear();
    ASSERT_FALSE(jov::getMatchingNames(r, "jovsvr*", true, names));
    want.insert(want.begin() + 1, "jovsvr-dir");
    EXPECT_EQ(names, want);

    names.clear();
    EXPECT_EQ(jov::getMatchingNames(r, "[", false, names).message(), "syntax error in pattern");
    EXPECT_TRUE(jov::getMatchingNames(r + "\\missing", "*", false, names));
}

TEST(Files, CompletelyDeleteFolderRemovesEverything) {
    TreeGuard g{tempRoot("del")};
    const std::string& r = g.root;
    put(r + "\\a.txt");
    put(r + "\\deep\\er\\b.txt");
    put(r + "\\ro.txt");
    SetFileAttributesW(jov::widen(r + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    put(r + "\\rodir\\c.txt");
    SetFileAttributesW(jov::widen(r + "\\rodir").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_FALSE(jov::CompletelyDeleteFolder(r));
    EXPECT_FALSE(exists(r));
}

TEST(Files, CompletelyDeleteFolderNeverFollowsALink) {
    TreeGuard scratch{tempRoot("probe")};
    TreeGuard outside{tempRoot("keep")};
    put(outside.root + "\\precious.txt");
    TreeGuard g{tempRoot("dellink")};
    const std::string& r = g.root;
    put(r + "\\a.txt");
    if (!folderLink(r + "\\link", outside.root)) GTEST_SKIP() << "no folder links on this system";
    const bool removable = linksRemovable(scratch.root);

    jov::Error e = jov::CompletelyDeleteFolder(r);
    EXPECT_TRUE(exists(outside.root + "\\precious.txt")) << "a link was followed";
    if (removable) {
        EXPECT_FALSE(e) << e.message();
        EXPECT_FALSE(exists(r));
    } else {
        EXPECT_TRUE(e);  // the link stays, and so does its folder
        EXPECT_TRUE(isLink(r + "\\link"));
    }

    // A link given itself is removed as a link, or not at all.
    TreeGuard g2{tempRoot("linkitself")};
    mkdirs(g2.root);
    ASSERT_TRUE(folderLink(g2.root + "\\l", outside.root));
    e = jov::CompletelyDeleteFolder(g2.root + "\\l");
    EXPECT_EQ(static_cast<bool>(e), !removable);
    EXPECT_TRUE(exists(outside.root + "\\precious.txt"));
}

// A link to a file and a file's second name in the tree go as names: what
// they lead to keeps its content. Windows opens a symbolic link as itself
// and removes it; Wine opens a Unix link to a file as its target, so there
// the link is refused, reported and kept (removing it by name would remove
// its target).
TEST(Files, CompletelyDeleteFolderRemovesFileLinksAsNames) {
    TreeGuard outside{tempRoot("fileskeep")};
    put(outside.root + "\\precious.txt", "precious");
    put(outside.root + "\\shared.txt", "shared");
    TreeGuard g{tempRoot("dellinks")};
    const std::string& r = g.root;
    put(r + "\\a.txt");
    mkdirs(r + "\\sub");
    const std::string second = r + "\\sub\\b-second.txt", link = r + "\\sub\\z-link.txt";
    ASSERT_TRUE(CreateHardLinkW(jov::widen(second).c_str(), jov::widen(outside.root + "\\shared.txt").c_str(), nullptr))
        << GetLastError();
    if (!CreateSymbolicLinkW(jov::widen(link).c_str(), jov::widen(outside.root + "\\precious.txt").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !exists(link)) {
        ASSERT_TRUE(jovtest::makeUnixLink(outside.root + "\\precious.txt", link));
    }
    for (int i = 0; i < 200 && !exists(link); ++i) Sleep(25);
    ASSERT_TRUE(exists(link));
    // Whether the link opens as itself when asked to.
    jov::UniqueHandle probe(CreateFileW(jov::widen(link).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(probe && GetFileInformationByHandle(probe.get(), &info));
    const bool opensAsItself = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    probe.reset();

    std::vector<std::string> lines;
    jov::Error e = jov::CompletelyDeleteFolder(r, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(jovtest::readFile(outside.root + "\\precious.txt"), "precious") << "a link to a file was followed";
    EXPECT_EQ(jovtest::readFile(outside.root + "\\shared.txt"), "shared");
    EXPECT_FALSE(exists(second)) << "the second name goes";
    if (opensAsItself) {
        EXPECT_FALSE(e) << e.message();
        EXPECT_TRUE(lines.empty());
        EXPECT_FALSE(exists(r));
    } else {
        EXPECT_TRUE(e);
        EXPECT_EQ(lines, std::vector<std::string>{"Failed to clean remove file: " + link});
        EXPECT_TRUE(exists(link));
        EXPECT_TRUE(jovtest::removeUnixLink(link));
    }
}

TEST(Files, CompletelyDeleteFolderOfAFileFails) {
    TreeGuard g{tempRoot("file")};
    put(g.root + "\\f.zip");
    EXPECT_TRUE(jov::CompletelyDeleteFolder(g.root + "\\f.zip"));
    EXPECT_TRUE(exists(g.root + "\\f.zip"));
    EXPECT_TRUE(jov::CompletelyDeleteFolder(g.root + "\\missing"));
}

// A tree deeper than the path limit is listed and removed (the patch
// applier's stage can hold such paths).
TEST(Files, ListAndRemoveBeyondThePathLimit) {
    TreeGuard g{tempRoot("long")};
    std::string deep = g.root;
    while (deep.size() < MAX_PATH + 40) deep += "\\" + std::string(40, 'd');
    ASSERT_FALSE(jov::fs::makeDirs(jov::fs::longPath(deep)));
    for (const char* name : {"b.txt", "a.txt", "c"}) {
        const std::string p = deep + "\\" + name;
        jov::UniqueHandle h(CreateFileW(jov::widen(jov::fs::longPath(p)).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(h) << p;
    }
    std::vector<jov::FolderEntry> entries;
    ASSERT_FALSE(jov::listFolder(deep, entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c"}));
    ASSERT_FALSE(jov::listFolder(deep, entries, false));
    EXPECT_EQ(entries.size(), 3u) << "as the file system gives them";
    std::vector<std::string> lines;
    jov::Error e = jov::CompletelyDeleteFolder(g.root, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_FALSE(e) << e.message();
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(exists(g.root));
}

// A file that cannot be removed ends the removal with its error and is
// reported where the caller says, once.
TEST(Files, CompletelyDeleteFolderReportsAFileItCannotRemove) {
    TreeGuard g{tempRoot("busy")};
    put(g.root + "\\a\\held.txt");
    put(g.root + "\\b.txt");
    const std::string held = g.root + "\\a\\held.txt";
    jov::UniqueHandle h(CreateFileW(jov::widen(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    ASSERT_TRUE(h);
    std::vector<std::string> lines;
    jov::Error e = jov::CompletelyDeleteFolder(g.root, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_TRUE(e);
    EXPECT_EQ(lines, std::vector<std::string>{"Failed to clean remove file: " + held});
    EXPECT_TRUE(exists(held));
    EXPECT_TRUE(exists(g.root + "\\b.txt")) << "the removal ended at the first failure, in name order";
}

TEST(Files, CollectCleanupRemovesBundleFoldersOfTheRunFolderOnly) {
    TreeGuard outside{tempRoot("target")};
    put(outside.root + "\\precious.txt");
    TreeGuard elsewhere{tempRoot("cwd")};
    put(elsewhere.root + "\\jovsvr-collect-a\\keep.txt");  // same name in the working folder
    TreeGuard g{tempRoot("run")};
    const std::string& run = g.root;
    put(run + "\\jovsvr-collect-a\\server.version");
    put(run + "\\jovsvr-collect-a\\logs\\jovsvr-1.log");
    put(run + "\\jovsvr-collect-b.zip");
    put(run + "\\other\\jovsvr-collect-c\\x");
    const bool linked = folderLink(run + "\\jovsvr-collect-link", outside.root);

    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    SetCurrentDirectoryW(jov::widen(elsewhere.root).c_str());
    jov::collectCleanup(run);
    SetCurrentDirectoryW(cwd);

    EXPECT_FALSE(exists(run + "\\jovsvr-collect-a"));
    EXPECT_TRUE(exists(run + "\\jovsvr-collect-b.zip"));
    EXPECT_TRUE(exists(run + "\\other\\jovsvr-collect-c\\x"));
    EXPECT_TRUE(exists(elsewhere.root + "\\jovsvr-collect-a\\keep.txt"));
    // A bundle-named link is removed as a link where the system can; its
    // target is never touched.
    EXPECT_TRUE(exists(outside.root + "\\precious.txt"));
    (void)linked;
}

// A bundle folder is claimed with its lock: a name where a folder or an
// archive stands is taken, and the clean-up passes over a folder whose lock
// is held, while it removes one whose run has ended.
TEST(Files, BundleClaimsAndTheCleanUpMeetAtTheLock) {
    TreeGuard g{tempRoot("claims")};
    mkdirs(g.root);
    const std::string run = g.root + "\\run";  // made by the first claim
    std::string first, second, third;
    jov::UniqueHandle lockA, lockB, lockC;
    for (auto [name, lock] : {std::pair{&first, &lockA}, std::pair{&second, &lockB}, std::pair{&third, &lockC}}) {
        if (name == &third) put(run + "\\jovsvr-collect-h-t-3.zip");
        const jov::Error e = jov::claimBundleFolder(run, "jovsvr-collect-h-t", *name, *lock);
        ASSERT_FALSE(e) << e.message();
    }
    EXPECT_EQ(first, "jovsvr-collect-h-t");
    EXPECT_EQ(second, "jovsvr-collect-h-t-2");
    EXPECT_EQ(third, "jovsvr-collect-h-t-4");
    EXPECT_FALSE(exists(run + "\\jovsvr-collect-h-t-3"));
    for (const std::string* n : {&first, &second, &third}) put(run + "\\" + *n + "\\server.version");

    lockB.reset();  // that run has ended
    jov::collectCleanup(run);
    EXPECT_TRUE(exists(run + "\\" + first + "\\server.version"));
    EXPECT_TRUE(exists(run + "\\" + first + "\\" + jov::kBundleLockName));
    EXPECT_FALSE(exists(run + "\\" + second));
    EXPECT_TRUE(exists(run + "\\" + third + "\\server.version"));
    EXPECT_TRUE(exists(run + "\\jovsvr-collect-h-t-3.zip"));

    lockA.reset();
    lockC.reset();
    jov::collectCleanup(run);
    EXPECT_FALSE(exists(run + "\\" + first));
    EXPECT_FALSE(exists(run + "\\" + third));
}

namespace {

// What the code under test writes on standard error meanwhile.
class StderrCapture {
public:
    StderrCapture() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
        CreatePipe(&read_, &write_, &sa, 1 << 20);
        old_ = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, write_);
    }
    ~StderrCapture() { restore(); }
    std::string take() {
        restore();
        std::string text;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(read_, buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
        CloseHandle(read_);
        read_ = nullptr;
        return text;
    }

private:
    void restore() {
        if (!write_) return;
        SetStdHandle(STD_ERROR_HANDLE, old_);
        CloseHandle(write_);
        write_ = nullptr;
    }
    HANDLE read_ = nullptr, write_ = nullptr, old_ = nullptr;
};

std::string content(const std::string& p) {
    std::string text;
    EXPECT_FALSE(jov::fs::readFile(p, text)) << p;
    return text;
}

} // namespace

TEST(Files, CopyOntoLongerFilesAndFolders) {
    const std::string r = tempRoot("copy");
    put(r + "\\src.txt", "short");
    put(r + "\\dst.txt", std::string(10000, 'L'));
    ASSERT_FALSE(jov::Copy(r + "\\src.txt", r + "\\dst.txt"));
    EXPECT_EQ(content(r + "\\dst.txt"), "short") << "the longer file was not cut to the source's length";

    // Onto a folder: the creation fails and the folder keeps what it holds.
    put(r + "\\folder\\inside.txt", "kept");
    jov::Error e = jov::Copy(r + "\\src.txt", r + "\\folder");
    EXPECT_TRUE(e);
    EXPECT_EQ(e.message().rfind("open " + r + "\\folder", 0), 0u) << e.message();
    EXPECT_EQ(content(r + "\\folder\\inside.txt"), "kept");

    // A folder as the source is no regular file; nothing is created.
    e = jov::Copy(r + "\\folder", r + "\\made.txt");
    EXPECT_EQ(e.message(), r + "\\folder is not a regular file");
    EXPECT_FALSE(exists(r + "\\made.txt"));
    jov::CompletelyDeleteFolder(r);
}

// Both failure texts: the operands joined by blanks, the error on a line
// of its own after the path's line end.
TEST(Files, MemoryFileCopyFailureTexts) {
    const std::string r = tempRoot("memcopy");
    mkdirs(r + "\\folder");
    {
        StderrCapture cap;
        jov::MemoryFileCopy(r + "\\missing", r + "\\out");
        const std::string text = cap.take();
        const std::string head = "Error could not read  " + r + "\\missing \n ";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_GT(text.size(), head.size() + 1);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_FALSE(exists(r + "\\out"));
    }
    {
        put(r + "\\src.txt", "data");
        StderrCapture cap;
        jov::MemoryFileCopy(r + "\\src.txt", r + "\\folder");
        const std::string text = cap.take();
        const std::string head = "Error could not create  " + r + "\\folder \n ";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    }
    StderrCapture quiet;
    jov::MemoryFileCopy(r + "\\src.txt", r + "\\copy.txt");
    EXPECT_EQ(quiet.take(), "");
    EXPECT_EQ(content(r + "\\copy.txt"), "data");
    jov::CompletelyDeleteFolder(r);
}
