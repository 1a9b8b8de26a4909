// Extraction that ends as writing the entries one by one would, on every
// run: packages whose entries share stored data, a long name and its short
// name, a file where a folder must be made, and a run killed half way.
#include "cdedit.h"
#include "patchroot.h"
#include "text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string two(int i) { return std::string(1, char('0' + i / 10)) + char('0' + i % 10); }

// Every file below `dir` with its content, by its path relative to `dir`.
void listTree(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& out) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::string n = fd.cFileName;
        if (n == "." || n == "..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            listTree(dir + "\\" + n, rel + n + "\\", out);
        else
            out[rel + n] = readFile(dir + "\\" + n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> out;
    listTree(dir, "", out);
    return out;
}

} // namespace

// Directory records that share one local header, or whose data cross
// another entry's: the package is unreadable, nothing of it is written, and
// it is never removed.
TEST(PatchExtraction, EntriesSharingDataAreRefused) {
    struct Case {
        const char* what;
        std::function<void(cd::Split&)> edit;
    } cases[] = {
        {"twenty records on one local header",
         [](cd::Split& s) {
             for (size_t i = 1; i < s.records.size(); ++i)
                 for (cd::Field f : {cd::kLocalOffset, cd::kCompressed, cd::kSize, cd::kCrc})
                     s.records[i].set(f, s.records[0].field(f));
         }},
        {"a local header inside the data before it",
         [](cd::Split& s) { s.records[1].set(cd::kLocalOffset, s.records[0].field(cd::kLocalOffset) + 50); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("overlap");
        prepareInstalled(fx);
        std::vector<ZipItem> items;
        for (int i = 0; i < 20; ++i) items.push_back(zipFile("run/patch-stage/bomb/f" + two(i) + ".txt", std::string(1 << 20, 'z')));
        const std::string pkg = fx.path("patch\\bomb-1.0.0.0-windows-x64.zip");
        writeZip(pkg, items);
        cd::Split s = cd::split(readFile(pkg));
        c.edit(s);
        writeFile(pkg, cd::join(s));

        RunResult r = fx.patch({"-clean"});
        ASSERT_EQ(r.code, 0u) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\nSkipping unreadable patch package bomb-1.0.0.0-windows-x64.zip: entries "
                                    "'run/patch-stage/bomb/f00.txt' and 'run/patch-stage/bomb/f01.txt' overlap: "
                                    "their data share bytes\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "Acting on bomb"));
        EXPECT_FALSE(fx.exists("run\\patch-stage\\bomb"));
        EXPECT_TRUE(fileExists(pkg));
        EXPECT_FALSE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
        expectMirrored(r, fx.log());
    }
}

// A package holding a long name and right after it, among many other
// files, the short name that Windows and Wine give it: the short name
// reaches the long file, and every run ends as writing the entries one by
// one would. The other order too: the short name then makes a file of its
// own.
TEST(PatchExtraction, LongNameAndItsShortNameEndAlikeOnEveryRun) {
    FixtureRoot probe("shortprobe", false);
    probe.write("longfilename_one.txt", "x");
    char shortPath[MAX_PATH];
    ASSERT_NE(GetShortPathNameA(probe.path("longfilename_one.txt").c_str(), shortPath, MAX_PATH), 0u);
    std::string shortName = shortPath;
    shortName = shortName.substr(shortName.find_last_of('\\') + 1);
    ASSERT_NE(shortName, "longfilename_one.txt");

    const std::string folder = "run/patch-stage/pair/";
    auto filler = [&](std::vector<ZipItem>& items, int from, int n) {
        for (int i = from; i < from + n; ++i) {
            ZipItem it = zipFile(folder + "filler" + std::to_string(i) + ".txt", std::string(2000, char('a' + i % 26)));
            it.stored = true;
            items.push_back(it);
        }
    };
    for (const bool longFirst : {true, false}) {
        SCOPED_TRACE(longFirst ? "long name first" : "short name first");
        std::vector<ZipItem> items;
        filler(items, 0, 40);
        items.push_back(zipFile(folder + (longFirst ? "longfilename_one.txt" : shortName), longFirst ? "long" : "short"));
        items.push_back(zipFile(folder + (longFirst ? shortName : "longfilename_one.txt"), longFirst ? "short" : "long"));
        filler(items, 40, 50);
        PatchRoot fx("shortname");
        prepareInstalled(fx);
        fx.package("pair-1.0.0.0-windows-x64.zip", items);
        for (int run = 1; run <= (longFirst ? 12 : 4); ++run) {
            SCOPED_TRACE(run);
            RunResult r = fx.patch({});
            ASSERT_EQ(r.code, 0u) << r.out << r.err;
            const auto files = tree(fx.path("run\\patch-stage\\pair"));
            EXPECT_EQ(fx.read("run\\patch-stage\\pair\\longfilename_one.txt"), longFirst ? "short" : "long");
            if (longFirst) {
                EXPECT_EQ(files.size(), 91u);
            } else {
                EXPECT_EQ(files.size(), 92u);
                EXPECT_EQ(files.count(shortName) ? files.at(shortName) : "", "short");
            }
            EXPECT_EQ(files.at("filler89.txt"), std::string(2000, char('a' + 89 % 26)));
        }
    }
}

// A file stands where a folder must be made, from the same package (an
// earlier entry) or from the installation: "ERROR: MkDir" and exit 5.
TEST(PatchExtraction, FileWhereAFolderMustBeMade) {
    PatchRoot fx("mkdir");
    prepareInstalled(fx);
    std::vector<ZipItem> items = {zipFile("run/patch-stage/blocker/x", "a file")};
    for (int i = 0; i < 30; ++i) items.push_back(zipFile("run/patch-stage/blocker/f" + two(i) + ".txt", "f"));
    items.push_back(zipFile("run/patch-stage/blocker/x/inner.txt", "inner"));
    fx.package("blocker-1.0.0.0-windows-x64.zip", items);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        RunResult r = fx.patch({"-clean"});
        EXPECT_EQ(r.code, 5u) << r.out;
        EXPECT_TRUE(contains(r.out, "ERROR: MkDir mkdir " + fx.path("run\\patch-stage\\blocker\\x") + ": ")) << r.out;
        EXPECT_EQ(fx.read("run\\patch-stage\\blocker\\x"), "a file");
        EXPECT_TRUE(fx.exists("patch\\blocker-1.0.0.0-windows-x64.zip"));
        expectMirrored(r, fx.log());
    }

    PatchRoot inst("mkdirinst");
    prepareInstalled(inst);
    inst.write("run\\patch-stage\\core_java-3.1.0.200", "a file from before");
    RunResult r = inst.patch({});
    EXPECT_EQ(r.code, 5u) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: MkDir mkdir " + inst.path("run\\patch-stage\\core_java-3.1.0.200") + ": "))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Begin JOV Server patching"));
}

// A run killed while it extracts, then run again: the installation, the
// history, the packages and the stage end as after one clean run.
TEST(PatchExtraction, KilledRunThenRunAgainEndsAsOneCleanRun) {
    auto items = basePackage("3.1.0.200", "");
    for (int i = 0; i < 1200; ++i)
        items.push_back(zipFile("run/patch-stage/data_nodepackages-1.0.0.0/mod/f" + std::to_string(i) + ".js",
                                "module " + std::to_string(i) + std::string(500, ' ')));
    PatchRoot ref("killref");
    ref.package("JOVServer-3.1.0.200-windows-x64.zip", items);
    RunResult r = ref.patch({"-clean"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;

    PatchRoot fx("killed");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", items);
    {
        const HANDLE process =
            jovtest::startOnNul(jov::widen("\"" + fx.jovpatch() + "\" -clean"), fx.path("patch\\bin"));
        ASSERT_NE(process, nullptr);
        // Killed once a part of the files is there.
        const std::string mod = fx.path("run\\patch-stage\\data_nodepackages-1.0.0.0\\mod");
        bool killed = false;
        for (int i = 0; i < 60000 && WaitForSingleObject(process, 2) == WAIT_TIMEOUT; ++i) {
            WIN32_FIND_DATAA fd;
            HANDLE h = FindFirstFileA((mod + "\\*").c_str(), &fd);
            size_t n = 0;
            if (h != INVALID_HANDLE_VALUE) {
                do ++n;
                while (n < 100 && FindNextFileA(h, &fd));
                FindClose(h);
            }
            if (n >= 100) {
                killed = TerminateProcess(process, 9);
                break;
            }
        }
        WaitForSingleObject(process, 60000);
        CloseHandle(process);
        ASSERT_TRUE(killed) << "the run ended before it could be killed";
        EXPECT_FALSE(fx.exists("data\\nodepackages"));
    }
    r = fx.patch({"-clean"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    for (const char* part : {"data", "lib", "patch", "run", "bin"}) {
        SCOPED_TRACE(part);
        const auto a = tree(ref.path(part)), b = tree(fx.path(part));
        EXPECT_EQ(a.size(), b.size());
        EXPECT_TRUE(a == b);
    }
    EXPECT_EQ(fx.read("lib\\.patch-history"), ref.read("lib\\.patch-history"));
}
