// Which files may be written at the same time.
#include "jovpatch.h"

#include <gtest/gtest.h>

using namespace jovpatch;

TEST(ExtractionOrder, ShortNameParts) {
    struct Case {
        const char* text;
        bool part;  // mayBeShortName of the text as one part
        bool name;  // hasShortNamePart of the text as an entry name
    } cases[] = {
        {"LONG~BYJ.TXT", true, true},          // Wine's hashed form
        {"LONGFI~1.TXT", true, true},          // Windows' numbered form
        {"NODE_M~1", true, true},              // a folder, no extension
        {"~", true, true},
        {"longfilename~1.txt", false, false},  // more than eight before the dot
        {"LONGFI~1.JSON", false, false},       // an extension of four
        {"plain.txt", false, false},
        {"run/patch-stage/NODE_M~1/index.js", false, true},
        {"run/patch-stage/node_modules/index.js", false, false},
        {"run/a~very~long~folder/x.js", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mayBeShortName(c.text), c.part) << c.text;
        EXPECT_EQ(hasShortNamePart(c.text), c.name) << c.text;
    }
    EXPECT_EQ(foldCase("C:\\Root\\run\\Ab.txt"), "C:\\ROOT\\RUN\\AB.TXT");
    EXPECT_EQ(foldCase("run\\caf\xC3\xA9"), "RUN\\CAF\xC3\x89");
}

// A file waits for files in flight at its place, for a file in the place of
// one of its folders, and for files inside its own place; the root's own
// folders are nobody's.
TEST(ExtractionOrder, FilesInFlight) {
    const size_t base = 4;  // "C:\R"
    FilesInFlight f;
    f.add("C:\\R\\RUN\\A\\B.TXT", base);
    f.add("C:\\R\\RUN\\A\\C.TXT", base);
    f.add("C:\\R\\RUN\\FILE", base);
    struct Case {
        const char* place;
        bool conflicts;
    } cases[] = {
        {"C:\\R\\RUN\\A\\B.TXT", true},        // the same file
        {"C:\\R\\RUN\\A\\D.TXT", false},       // a neighbour
        {"C:\\R\\RUN\\A", true},               // a file where others need a folder
        {"C:\\R\\RUN", true},
        {"C:\\R\\RUN\\FILE\\INNER.TXT", true},  // a folder where a file is being written
        {"C:\\R\\RUN\\FILE\\X\\Y", true},
        {"C:\\R\\RUN\\FILEX", false},
        {"C:\\R\\OTHER.TXT", false},
    };
    for (const Case& c : cases) EXPECT_EQ(f.conflicts(c.place, base), c.conflicts) << c.place;

    // A folder stays taken while any file in it is in flight.
    f.remove("C:\\R\\RUN\\A\\B.TXT", base);
    EXPECT_FALSE(f.conflicts("C:\\R\\RUN\\A\\B.TXT", base));
    EXPECT_TRUE(f.conflicts("C:\\R\\RUN\\A", base));
    f.remove("C:\\R\\RUN\\A\\C.TXT", base);
    EXPECT_FALSE(f.conflicts("C:\\R\\RUN\\A", base));
    // The same place twice in flight is counted twice.
    f.add("C:\\R\\RUN\\FILE", base);
    f.remove("C:\\R\\RUN\\FILE", base);
    EXPECT_TRUE(f.conflicts("C:\\R\\RUN\\FILE", base));
    f.remove("C:\\R\\RUN\\FILE", base);
    EXPECT_TRUE(f.empty());
}
