// The inserts of system message texts.
#include "text.h"

#include <gtest/gtest.h>

TEST(SystemText, InsertsFilledOrDropped) {
    const struct {
        const char* text;
        const char* insert;
        const char* want;
    } cases[] = {
        {"Bad EXE format for %1.", "\"C:\\T\\java.exe\"", "Bad EXE format for \"C:\\T\\java.exe\"."},
        {"%1 is not a valid Win32 application.", "C:\\T\\java.exe", "C:\\T\\java.exe is not a valid Win32 application."},
        {"Bad EXE format for %1.", "", "Bad EXE format for."},
        {"%1 is not a valid Win32 application.", "", "is not a valid Win32 application."},
        {"The file %1 is in use by %2 and %3.", "a.txt", "The file a.txt is in use by and."},
        {"Value %1!d! out of range", "7", "Value 7 out of range"},
        {"Insert %12 here", "x", "Insert here"},
        {"No inserts: 100% sure, %a and %", "x", "No inserts: 100% sure, %a and %"},
        {"Twice %1 and %1", "p", "Twice p and p"},
        {"", "x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(jov::fillInserts(c.text, c.insert), c.want) << c.text;
}

// The system's own text of a code with an insert keeps no placeholder.
TEST(SystemText, ErrorTextsKeepNoPlaceholder) {
    for (unsigned long code : {2ul, 5ul, 193ul, 216ul, 1392ul}) {
        const std::string filled = jov::systemErrorText(code, "C:\\x\\y.exe");
        const std::string dropped = jov::systemErrorText(code);
        EXPECT_EQ(filled.find('%'), std::string::npos) << code << ": " << filled;
        EXPECT_EQ(dropped.find('%'), std::string::npos) << code << ": " << dropped;
    }
}
