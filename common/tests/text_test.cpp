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

// How a text file was saved, as the settings readers tell it: the UTF-8
// mark is taken off, UTF-16 (with or without its mark) is told apart.
TEST(TextForms, MarksAndUtf16) {
    const struct {
        std::string in;
        jov::TextForm form;
        std::string withoutMark;
    } cases[] = {
        {"core_bin-1.0.0.0=x\n", jov::TextForm::Plain, "core_bin-1.0.0.0=x\n"},
        {"\xEF\xBB\xBF" "core_bin-1.0.0.0=x\n", jov::TextForm::Utf8Mark, "core_bin-1.0.0.0=x\n"},
        {"\xEF\xBB" "x", jov::TextForm::Plain, "\xEF\xBB" "x"},
        {std::string("\xFF\xFE" "c\0", 4), jov::TextForm::Utf16, std::string("\xFF\xFE" "c\0", 4)},
        {std::string("\xFE\xFF\0c", 4), jov::TextForm::Utf16, std::string("\xFE\xFF\0c", 4)},
        {std::string("c\0o\0", 4), jov::TextForm::Utf16, std::string("c\0o\0", 4)},
        {"", jov::TextForm::Plain, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jov::textForm(c.in), c.form);
        EXPECT_EQ(jov::withoutUtf8Mark(c.in), c.withoutMark);
    }
}
