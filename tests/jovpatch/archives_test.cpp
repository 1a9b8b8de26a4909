// What jovpatch does with damaged and hostile archives, with a patch program
// in a package, and with read-only files and links in its way.
#include "patchroot.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> filesBelow(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string n = fd.cFileName;
        if (n == "." || n == "..") continue;
        names.push_back(n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

} // namespace

// Names that would write outside run\ and patch\bin are skipped with a line
// that names them; the rest of the package is extracted, and the package is
// kept even with -clean, as it was not applied whole.
TEST(PatchArchives, UnsafeNamesAreSkipped) {
    PatchRoot fx("unsafe");
    prepareInstalled(fx);
    const std::string pkg = fx.path("patch\\evil-1.0.0.0-windows-x64.zip");
    writeZip(pkg, {zipFile("jovpatch/../../../outside.exe", "x"), zipFile("run/../../outside.txt", "x"),
                   zipFile("run/../patch/bin/evil.txt", "x"), zipFile("run/..#..#..#back.txt", "x"),
                   zipFile("run/C:/Windows/x.txt", "x"), zipFile("run/ok.txt:stream", "x"), zipFile("run/CON", "x"),
                   zipFile("run/patch-stage/lpt\xC2\xB9", "x"), zipFile("run/patch-stage/COM0.txt", "x"),
                   zipFile("run/patch-stage/evil/inside.txt", "inside")});
    // Backslashes, which the writer refuses, put in by hand (same length).
    std::string bytes = readFile(pkg);
    for (size_t at; (at = bytes.find("run/..#..#..#back.txt")) != std::string::npos;) bytes.replace(at, 21, "run/..\\..\\..\\back.txt");
    writeFile(pkg, bytes);

    RunResult r = fx.patch({"-clean"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    for (const char* name : {"jovpatch/../../../outside.exe", "run/../../outside.txt", "run/../patch/bin/evil.txt",
                             "run/../../../back.txt", "run/C:/Windows/x.txt", "run/ok.txt:stream", "run/CON",
                             "run/patch-stage/lpt\xC2\xB9", "run/patch-stage/COM0.txt"})
        EXPECT_TRUE(contains(r.out, std::string("Skipping entry with an unsafe name: ") + name + "\n")) << name;
    EXPECT_EQ(fx.read("run\\patch-stage\\evil\\inside.txt"), "inside");
    EXPECT_FALSE(fileExists("C:\\jovtest\\outside.txt"));
    EXPECT_FALSE(fileExists("C:\\jovtest\\back.txt"));
    EXPECT_FALSE(fileExists("C:\\outside.exe"));
    EXPECT_FALSE(fx.exists("patch\\bin\\evil.txt"));
    // Beside the stage only the installation's start lock, which the run held.
    EXPECT_EQ(filesBelow(fx.path("run")), (std::vector<std::string>{"jovsvr.lock", "patch-stage"}));
    EXPECT_TRUE(fileExists(pkg));
    EXPECT_FALSE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
}

// Damaged packages: each gets its message, nothing of it stays half written,
// and no package is removed.
TEST(PatchArchives, DamagedPackages) {
    struct Case {
        const char* what;
        void (*damage)(const std::string& pkg);
        DWORD code;
        const char* message;
        bool locked = false;  // held open by another process's handle, sharing nothing
    } cases[] = {
        {"locked", [](const std::string&) {}, 0,
         "Skipping unreadable patch package jovdb-16.2.0.2-windows-x64.zip: open ", true},
        {"truncated", [](const std::string& p) { truncateFile(p, readFile(p).size() / 2); }, 0,
         "Skipping unreadable patch package jovdb-16.2.0.2-windows-x64.zip: not a zip archive"},
        {"crc mismatch", [](const std::string& p) { patchFile(p, findEntry(p, "run/patch-stage/db/data.bin").data + 10, "#"); },
         1, "ERROR: io.Copy entry 'run/patch-stage/db/data.bin': crc mismatch"},
        {"huge size claimed",
         [](const std::string& p) { patchFile(p, findEntry(p, "run/patch-stage/db/big.txt").central + 24, "\xF0\xFF\xFF\x7F"); },
         1, "ERROR: io.Copy entry 'run/patch-stage/db/big.txt': size mismatch"},
        {"huge compressed size claimed",
         [](const std::string& p) { patchFile(p, findEntry(p, "run/patch-stage/db/big.txt").central + 20, "\xF0\xFF\xFF\x7F"); },
         2, "ERROR: fileInArchive Open entry 'run/patch-stage/db/big.txt': entry data runs past the end of the archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchRoot fx("damaged");
        prepareInstalled(fx);
        const std::string pkg = fx.path("patch\\jovdb-16.2.0.2-windows-x64.zip");
        ZipItem data = zipFile("run/patch-stage/db/data.bin", std::string(5000, 'd'));
        data.stored = true;
        writeZip(pkg, {data, zipFile("run/patch-stage/db/big.txt", std::string(300000, 'b'))});
        c.damage(pkg);
        HANDLE lock = c.locked ? CreateFileA(pkg.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                               : INVALID_HANDLE_VALUE;
        RunResult r = fx.patch({"-clean"});
        if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_TRUE(fileExists(pkg));
        if (c.code != 0) {
            EXPECT_TRUE(fx.exists("patch\\JOVServer-3.1.0.200-windows-x64.zip"));
            EXPECT_FALSE(contains(r.out, "Begin JOV Server patching"));
        }
        // A damaged entry leaves no file behind.
        EXPECT_FALSE(fx.exists("run\\patch-stage\\db\\big.txt") && c.code != 0 && contains(c.message, "big.txt"));
        EXPECT_FALSE(fx.exists("run\\patch-stage\\db\\data.bin") && contains(c.message, "data.bin"));
        expectMirrored(r, fx.log());
    }
}

// A patch program in a package lands in patch\bin, and the rest of that
// package is not extracted; a package holding nothing else extracts nothing.
TEST(PatchArchives, PatchProgram) {
    PatchRoot fx("selfupdate");
    prepareInstalled(fx);
    fx.package("jovpatch-tools-1.0.0.0-windows-x64.zip",
               {zipFile("run/patch-stage/tools/before.txt", "before"), zipFile("jovpatch-next.exe", "new program"),
                zipFile("run/patch-stage/tools/after.txt", "after")});
    RunResult r = fx.patch({});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(fx.read("patch\\bin\\jovpatch-next.exe"), "new program");
    EXPECT_TRUE(fx.exists("run\\patch-stage\\tools\\before.txt"));
    EXPECT_FALSE(fx.exists("run\\patch-stage\\tools\\after.txt"));

    PatchRoot only("selfonly");
    only.package("JOVServer-3.1.0.200-windows-x64.zip",
                 {zipFile("jovpatch-next.exe", "new program"), zipFile("run/patch-stage/core_bin-3.1.0.200/x.txt", "x")});
    r = only.patch({});
    EXPECT_EQ(r.code, 2u) << r.out;
    EXPECT_TRUE(contains(r.out, "\nNo patch content extracted\n"));
    EXPECT_FALSE(only.exists("run\\patch-stage\\core_bin-3.1.0.200\\x.txt"));
    expectMirrored(r, only.log());
}

// Read-only files from an earlier run are overwritten and removed; a link in
// the stage is removed as a link, and what it points to stays.
TEST(PatchArchives, ReadOnlyFilesAndLinks) {
    PatchRoot fx("readonly");
    fx.write("lib\\.patch-history", kInstalledHistory);
    auto items = basePackage("3.1.0.200", "", false, false);
    ZipItem ro = zipFile("run/patch-stage/core_java-3.1.0.200/locked.jar", "read-only entry");
    ro.attrs = FILE_ATTRIBUTE_READONLY;
    items.push_back(ro);
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", items);

    const std::string staged = fx.path("run\\patch-stage\\core_java-3.1.0.200\\locked.jar");
    const std::string inStage = fx.path("run\\appstage\\lib\\java\\locked.jar");
    auto readOnly = [](const std::string& p) {
        DWORD a = GetFileAttributesA(p.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        RunResult r = fx.patch({"-cleanAppStage=false"});
        ASSERT_EQ(r.code, 0u) << r.out << r.err;
        EXPECT_EQ(readFile(staged), "read-only entry");
        EXPECT_TRUE(readOnly(staged));
        EXPECT_EQ(readFile(inStage), "read-only entry");
        EXPECT_TRUE(readOnly(inStage));
    }

    // A folder link inside the stage, to a folder outside the root.
    const std::string outside = fx.root() + "-outside";
    writeFile(outside + "\\keep.txt", "keep");
    const std::string link = fx.path("run\\appstage\\lib\\java\\link");
    const bool linked = CreateSymbolicLinkA(link.c_str(), outside.c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    RunResult r = fx.patch({});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_FALSE(fx.exists("run\\appstage"));
    if (linked) {
        EXPECT_EQ(readFile(outside + "\\keep.txt"), "keep");
    } else {
        ADD_FAILURE() << "cannot create a folder link here: " << GetLastError();
    }
    removeTree(outside);
}

// A history whose last record lacks its line end gets one before the new
// records, so both stay readable.
TEST(PatchArchives, HistoryWithoutFinalLineEnd) {
    PatchRoot fx("history");
    fx.write("lib\\.patch-history", "core_bin-3.1.0.100=x");
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", basePackage("3.1.0.200", ""));
    RunResult r = fx.patch({});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(fx.read("lib\\.patch-history"),
              "core_bin-3.1.0.100=x\n"
              "data_runtimes-latest=17.0.8.1\ndata_runtimes-17.0.8.1=2022-01-01T11\\:00\\:00.000\n"
              "data_nodepackages-latest=1.0.0.0\ndata_nodepackages-1.0.0.0=2022-01-01T11\\:00\\:00.000\n"
              "jovdb_libexec-latest=16.2.0.1\njovdb_libexec-16.2.0.1=2022-01-01T11\\:00\\:00.000\n");
}

// The running program cannot be replaced: the run ends with exit 2 and the
// program stays as it was.
TEST(PatchArchives, RunningProgramIsNotReplaced) {
    PatchRoot fx("selfupdate");
    prepareInstalled(fx);
    const std::string before = fx.read("patch\\bin\\jovpatch.exe");
    fx.package("jovpatch-1.0.0.0-windows-x64.zip", {zipFile("jovpatch.exe", "replaced")});
    RunResult r = fx.patch({});
    EXPECT_EQ(r.code, 2u);
    EXPECT_TRUE(contains(r.out, "\nERROR: open " + fx.jovpatch() + ": ")) << r.out;
    EXPECT_EQ(fx.read("patch\\bin\\jovpatch.exe"), before);
    expectMirrored(r, fx.log());
}

// Entry names: UTF-8 when the entry says so, else the OEM code page (437
// here; other code pages in the unit tests).
TEST(PatchArchives, EntryNamesByTheirFlag) {
    PatchRoot fx("names");
    prepareInstalled(fx);
    const std::string pkg = fx.path("patch\\names-1.0.0.0-windows-x64.zip");
    writeZip(pkg, {zipFile("run/patch-stage/names/caf\xC3\xA9.txt", "utf-8"), zipFile("run/patch-stage/names/na#ve.txt", "oem")});
    std::string bytes = readFile(pkg);
    for (size_t at; (at = bytes.find("na#ve")) != std::string::npos;) bytes[at + 2] = '\x8B';
    writeFile(pkg, bytes);

    RunResult r = fx.patch({});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(fx.read("run\\patch-stage\\names\\caf\xC3\xA9.txt"), "utf-8");
    EXPECT_EQ(fx.read("run\\patch-stage\\names\\na\xC3\xAFve.txt"), "oem");
    EXPECT_EQ(filesBelow(fx.path("run\\patch-stage\\names")).size(), 2u);
}

// Many files are written together: a name that comes again is written once,
// from its last entry, and of two damaged entries the first in the archive's
// order is the one reported.
TEST(PatchArchives, ManyFilesDuplicatesAndTheFirstFailure) {
    PatchRoot fx("many");
    prepareInstalled(fx);
    std::vector<ZipItem> items;
    for (int i = 0; i < 200; ++i) {
        ZipItem it = zipFile("run/patch-stage/many/f" + std::to_string(i) + ".txt", std::string(3000, char('a' + i % 26)));
        it.stored = true;
        items.push_back(it);
    }
    items.push_back(zipFile("run/patch-stage/many/dup.txt", "first"));
    items.push_back(zipFile("run/patch-stage/MANY/Dup.TXT", "second"));
    items.push_back(zipFile("run/patch-stage/many/dup.txt", "third"));
    const std::string pkg = fx.path("patch\\many-1.0.0.0-windows-x64.zip");
    writeZip(pkg, items);
    RunResult r = fx.patch({"-cleanAppStage=false"});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    EXPECT_EQ(fx.read("run\\patch-stage\\many\\dup.txt"), "third");
    EXPECT_EQ(filesBelow(fx.path("run\\patch-stage\\many")).size(), 201u);
    EXPECT_EQ(fx.read("run\\patch-stage\\many\\f199.txt"), std::string(3000, char('a' + 199 % 26)));
    // 21 dots for 203 entries of the package (the 1st, 11th, ... file), and the closing one.
    EXPECT_TRUE(contains(r.out, "\nActing on many-1.0.0.0-windows-x64.zip\n" + std::string(21, '.') + ".\n")) << r.out;

    for (const char* name : {"run/patch-stage/many/f150.txt", "run/patch-stage/many/f50.txt"})
        patchFile(pkg, findEntry(pkg, name).data + 100, "#");
    r = fx.patch({"-clean"});
    EXPECT_EQ(r.code, 1u);
    EXPECT_TRUE(contains(r.out, "ERROR: io.Copy entry 'run/patch-stage/many/f50.txt': crc mismatch\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "f150"));
    EXPECT_TRUE(fileExists(pkg));
}

// Node packages nest deep: paths beyond MAX_PATH are extracted and copied.
TEST(PatchArchives, PathsBeyondMaxPath) {
    PatchRoot fx("longpath");
    fx.write("lib\\.patch-history", "data_runtimes-1.0.0.0=x\njovdb_libexec-1.0.0.0=x\n");
    std::string deep;
    for (int i = 0; i < 12; ++i) deep += "node_modules_level_" + std::to_string(i) + "_abcdefghij/";
    auto items = basePackage("3.1.0.200", "", false, false);
    items.push_back(zipFile("run/patch-stage/data_nodepackages-2.0.0.0/" + deep + "index.js", "deep"));
    fx.package("JOVServer-3.1.0.200-windows-x64.zip", items);
    RunResult r = fx.patch({});
    ASSERT_EQ(r.code, 0u) << r.out << r.err;
    std::string rel = deep + "index.js";
    for (char& c : rel)
        if (c == '/') c = '\\';
    const std::string copied = fx.path("data\\nodepackages\\" + rel);
    ASSERT_GT(copied.size(), 300u);
    EXPECT_EQ(readFile("\\\\?\\" + copied), "deep");
    EXPECT_EQ(readFile("\\\\?\\" + fx.path("run\\patch-stage\\data_nodepackages-2.0.0.0\\" + rel)), "deep");
    EXPECT_TRUE(contains(fx.read("lib\\.patch-history"), "data_nodepackages-latest=2.0.0.0\n"));
}
