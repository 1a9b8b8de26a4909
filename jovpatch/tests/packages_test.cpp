// Package names, the choice of the newest base package and the destinations
// of entries.
#include "jovpatch.h"

#include <gtest/gtest.h>

using namespace jovpatch;

// The name part ends with the dash before the version. Platform and extension are matched without
// regard to case. A version of three parts, an x86 platform or a 13-letter suffix each fail.
// Several suffixes may stand in a row. A version of dots alone still matches here, and
// filterHighestBasePackage later reports it as unparsable.
TEST(PackageName, Pattern) {
    struct Case {
        const char* file;
        bool match;
        const char* name;
        const char* version;
    } cases[] = {
        {"JOVServer-3.1.0.200-windows-x64.zip", true, "JOVServer-", "3.1.0.200"},
        {"JOVServer-3.1.0.200-HF001-windows-x64.zip", true, "JOVServer-", "3.1.0.200"},
        {"jovserver-3.1.0.200-HF001-abc-update-update-windows-x64.zip", true, "jovserver-", "3.1.0.200"},
        {"JOVSERVER-3.1.0.200-WINDOWS-X64.ZIP", true, "JOVSERVER-", "3.1.0.200"},
        {"jovdb-16.2.0.1-windows-x64.zip", true, "jovdb-", "16.2.0.1"},
        {"my-jovdb-16.2.0.1-windows-x64.zip", true, "my-jovdb-", "16.2.0.1"},
        {"JOVServer-...-windows-x64.zip", true, "JOVServer-", "..."},
        {"readme.zip", false, "", ""},
        {"JOVServer-3.1.0-windows-x64.zip", false, "", ""},
        {"JOVServer-3.1.0.200-windows-x86.zip", false, "", ""},
        {"JOVServer-3.1.0.200-toolongsuffix-windows-x64.zip", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string name, version;
        EXPECT_EQ(matchPackageName(c.file, name, version), c.match) << c.file;
        if (!c.match) continue;
        EXPECT_EQ(name, c.name) << c.file;
        EXPECT_EQ(version, c.version) << c.file;
    }
}

// A suffix counts characters, not bytes: each name with non-ASCII suffix
// characters is chosen exactly as its ASCII twin of as many characters.
TEST(PackageName, NonAsciiSuffixesCountCharacters) {
    // Each pair differs only in its suffix bytes. Equal results show that the suffix length is
    // counted in characters: the byte length of the non-ASCII name never changes the outcome.
    const struct Twin {
        const char* what;
        std::string nonAscii, ascii;
    } twins[] = {
        {"five characters, six bytes", "JOVServer-3.1.0.200-HF\xC3\xA9" "01-windows-x64.zip", "JOVServer-3.1.0.200-HFe01-windows-x64.zip"},
        {"three characters, six bytes", "jovdb-16.2.0.1-\xC3\xA9\xC3\xA9\xC3\xA9-windows-x64.zip", "jovdb-16.2.0.1-eee-windows-x64.zip"},
        {"four characters, twelve bytes", "x-1.0.0.0-\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE7\x89\x88-windows-x64.zip",
         "x-1.0.0.0-abcd-windows-x64.zip"},
        {"three characters beyond the BMP, twelve bytes",
         "x-1.0.0.0-\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80-windows-x64.zip", "x-1.0.0.0-abc-windows-x64.zip"},
        {"two suffixes", "JOVServer-3.1.0.200-HF\xC3\xA9-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9-windows-x64.zip",
         "JOVServer-3.1.0.200-HFe-eeeee-windows-x64.zip"},
        {"two characters, four bytes: too short", "x-1.0.0.0-\xC3\xA9\xC3\xA9-windows-x64.zip", "x-1.0.0.0-ee-windows-x64.zip"},
        {"six characters, seven bytes: too long", "x-1.0.0.0-HF\xC3\xA9" "001-windows-x64.zip", "x-1.0.0.0-HFe001-windows-x64.zip"},
        {"one character beyond the BMP and one other: too short", "x-1.0.0.0-\xF0\x9F\x98\x80" "a-windows-x64.zip",
         "x-1.0.0.0-ab-windows-x64.zip"},
        // Only ASCII letters fold: a dotted capital I is not the "i" of "windows".
        {"no look-alike letters", "x-1.0.0.0-w\xC4\xB0ndows-x64.zip", "x-1.0.0.0-w_ndows-x64.zip"},
    };
    for (const Twin& t : twins) {
        std::string n1, v1, n2, v2;
        const bool m1 = matchPackageName(t.nonAscii, n1, v1), m2 = matchPackageName(t.ascii, n2, v2);
        EXPECT_EQ(m1, m2) << t.what;
        EXPECT_EQ(n1, n2) << t.what;
        EXPECT_EQ(v1, v2) << t.what;
    }
    // Beside an older base package, the non-ASCII hot fix is the one chosen,
    // and a non-ASCII non-base package is kept as its twin would be.
    const std::vector<std::string> in = {"JOVServer-3.1.0.100-windows-x64.zip",
                                         "JOVServer-3.1.0.200-HF\xC3\xA9" "01-windows-x64.zip",
                                         "jovdb-16.2.0.1-\xC3\xA9\xC3\xA9\xC3\xA9-windows-x64.zip"};
    EXPECT_EQ(filterHighestBasePackage(in), (std::vector<std::string>{in[1], in[2]}));
}

TEST(PackageChoice, NewestBaseFirstThenOthersInOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> in, out, invalid;
    } cases[] = {
        {"newest base wins, first of equals stays",
         {"JOVServer-3.1.0.100-windows-x64.zip", "jovdb-16.2.0.1-windows-x64.zip", "JOVServer-3.1.0.200-windows-x64.zip",
          "JOVServer-3.1.0.200-HF001-windows-x64.zip", "notes.txt.zip"},
         {"JOVServer-3.1.0.200-windows-x64.zip", "jovdb-16.2.0.1-windows-x64.zip"},
         {}},
        {"hotfix base is a base", {"JOVServer-3.1.0.200-HF001-windows-x64.zip", "JOVServer-3.1.0.100-windows-x64.zip"},
         {"JOVServer-3.1.0.200-HF001-windows-x64.zip"}, {}},
        {"version compared by parts, not text", {"JOVServer-3.1.0.9-windows-x64.zip", "JOVServer-3.1.0.10-windows-x64.zip"},
         {"JOVServer-3.1.0.10-windows-x64.zip"}, {}},
        {"zero base never chosen", {"JOVServer-0.0.0.0-windows-x64.zip", "x-1.0.0.0-windows-x64.zip"},
         {"x-1.0.0.0-windows-x64.zip"}, {}},
        {"unparsable versions dropped and reported",
         {"JOVServer-...-windows-x64.zip", "x-1.70000.0.0-windows-x64.zip", "readme.zip"}, {},
         {"JOVServer-...-windows-x64.zip", "x-1.70000.0.0-windows-x64.zip"}},
        {"no base at all keeps the others", {"b-1.0.0.0-windows-x64.zip", "a-2.0.0.0-windows-x64.zip"},
         {"b-1.0.0.0-windows-x64.zip", "a-2.0.0.0-windows-x64.zip"}, {}},
        {"empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> invalid;
        EXPECT_EQ(filterHighestBasePackage(c.in, &invalid), c.out) << c.what;
        EXPECT_EQ(invalid, c.invalid) << c.what;
    }
}

// Patch programs are top-level names that begin with jovpatch and end in .exe, in exactly that
// case. Run covers run/ and everything below it, again case-sensitive. Everything else is Ignored.
TEST(PackageEntries, Kinds) {
    EXPECT_EQ(classifyEntry("jovpatch.exe"), EntryKind::PatchProgram);
    EXPECT_EQ(classifyEntry("jovpatch-3.1.exe"), EntryKind::PatchProgram);
    EXPECT_EQ(classifyEntry("JovPatch.exe"), EntryKind::Ignored);  // letter case matters
    EXPECT_EQ(classifyEntry("jovpatch.EXE"), EntryKind::Ignored);
    EXPECT_EQ(classifyEntry("bin/jovpatch.exe"), EntryKind::Ignored);
    EXPECT_EQ(classifyEntry("run/patch-stage/core_bin-1.0.0.0/jovsvr.exe"), EntryKind::Run);
    EXPECT_EQ(classifyEntry("run/"), EntryKind::Run);
    EXPECT_EQ(classifyEntry("Run/x"), EntryKind::Ignored);
    EXPECT_EQ(classifyEntry("lib/x"), EntryKind::Ignored);
}

// Dot-dot parts are resolved, and the result must stay inside the entry's target, compared
// case-insensitively by whole components: RUN is accepted, runner is not. A file entry that
// resolves to the target folder itself is refused. So are drive letters, stream colons, control
// characters, trailing dots or spaces, and device names with or without an extension: CON, NUL,
// and COM or LPT with 0 to 9 or a superscript digit other than four. com10 and console pass.
TEST(PackageEntries, DestinationsStayInsideTheirTargets) {
    const std::string root = "C:\\R", bin = "C:\\R\\patch\\bin";
    struct Case {
        const char* name;
        bool isDir;
        const char* dest;  // "" when refused
    } cases[] = {
        {"run/patch-stage/core_bin-1.0.0.0/jovsvr.exe", false, "C:\\R\\run\\patch-stage\\core_bin-1.0.0.0\\jovsvr.exe"},
        {"run/patch-stage/a/../b.txt", false, "C:\\R\\run\\patch-stage\\b.txt"},
        {"run/", true, "C:\\R\\run"},
        {"run/x/..", false, ""},                 // a file in place of the target folder
        {"run/../outside.txt", false, ""},
        {"run/../../outside.txt", false, ""},
        {"run/../RUN/inside.txt", false, "C:\\R\\RUN\\inside.txt"},  // case does not matter
        {"run/../runner/x.txt", false, ""},      // whole components only
        {"run/C:/Windows/x.txt", false, ""},
        {"run/file.txt:stream", false, ""},
        {"run/a\x01.txt", false, ""},
        {"run/CON", false, ""},
        {"run/x/nul.txt", false, ""},
        {"run/x/com1", false, ""},
        {"run/x/lpt9.log", false, ""},
        {"run/x/console.txt", false, "C:\\R\\run\\x\\console.txt"},
        {"run/x/com10", false, "C:\\R\\run\\x\\com10"},
        // Devices too: COM and LPT with 0 or a superscript digit.
        {"run/patch-stage/lpt\xC2\xB9", false, ""},
        {"run/x/LPT\xC2\xB2.txt", false, ""},
        {"run/x/lpt\xC2\xB3", false, ""},
        {"run/x/COM\xC2\xB9", false, ""},
        {"run/x/com\xC2\xB2 .log", false, ""},
        {"run/x/com\xC2\xB3", false, ""},
        {"run/x/com0", false, ""},
        {"run/x/LPT0.txt", false, ""},
        {"run/x/com\xC2\xB4", false, "C:\\R\\run\\x\\com\xC2\xB4"},  // no superscript four
        {"run/x/lpt\xC2\xB9\xC2\xB9", false, "C:\\R\\run\\x\\lpt\xC2\xB9\xC2\xB9"},
        {"run/x/trailing.", false, ""},
        {"run/x/trailing ", false, ""},
        {"jovpatch.exe", false, "C:\\R\\patch\\bin\\jovpatch.exe"},
        {"jovpatch/../../../x.exe", false, ""},
        {"jovpatch:x.exe", false, ""},
    };
    // Each name's kind comes from classifyEntry, so the patch program goes to bin and run entries
    // go below the root.
    for (const Case& c : cases) {
        const EntryKind kind = classifyEntry(c.name);
        EXPECT_EQ(entryDestination(root, bin, c.name, kind, c.isDir), c.dest) << c.name;
    }
}

// Without the UTF-8 flag, the raw bytes are decoded with the code page given. Under 932, a
// two-byte character whose second byte is a backslash stays one character instead of becoming a
// separator.
TEST(PackageEntries, NamesInTheOemCodePage) {
    auto entry = [](std::string raw, uint16_t flags, std::string name) {
        jov::zip::Entry e;
        e.rawName = std::move(raw);
        e.flags = flags;
        e.name = std::move(name);
        return e;
    };
    // Shift-JIS: the second byte of the first character is "\".
    const jov::zip::Entry sjis = entry("run/\x95\x5C.txt", 0, jov::zip::cp437ToUtf8("run/\x95/.txt"));
    // sjis.name holds the CP437 reading with that byte shown as a slash. Under 437, that reading
    // is returned as it is.
    EXPECT_EQ(entryName(sjis, 932), "run/\xE8\xA1\xA8.txt");
    EXPECT_EQ(entryName(sjis, 437), sjis.name);
    // UTF-8 flag, or a name from the Unicode path field: as read.
    EXPECT_EQ(entryName(entry("run/\x95\x5C.txt", jov::zip::kFlagUtf8, "run/x.txt"), 932), "run/x.txt");
    EXPECT_EQ(entryName(entry("run/\x95\x5C.txt", 0, "run/unicode.txt"), 932), "run/unicode.txt");
    // Code page 850: 0xD5 is a dotless i.
    EXPECT_EQ(entryName(entry("run/\xD5.txt", 0, jov::zip::cp437ToUtf8("run/\xD5.txt")), 850), "run/\xC4\xB1.txt");
}
