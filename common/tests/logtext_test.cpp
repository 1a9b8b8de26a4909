#include "logtext.h"

#include <gtest/gtest.h>

TEST(LogText, ControlCharactersAreEscaped) {
    struct Case {
        std::string in, escaped, line;
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        {"a\r\nb", "a\\x0D\\x0Ab", "a\\x0D\\x0Ab"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7F", "nul\\x00tab\\x09del\\x7F"},
        {"line end kept\n", "line end kept\\x0A", "line end kept\n"},
        {"crlf kept\r\n", "crlf kept\\x0D\\x0A", "crlf kept\r\n"},
        {"one cr\r\r\n", "one cr\\x0D\\x0D\\x0A", "one cr\\x0D\r\n"},
        {"\xC3\xA9t\xC3\xA9 \x83\x5C", "\xC3\xA9t\xC3\xA9 \x83\x5C", "\xC3\xA9t\xC3\xA9 \x83\x5C"},  // trail bytes stay
        {"", "", ""},
        {"\n", "\\x0A", "\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jov::escapeControls(c.in), c.escaped) << c.in;
        EXPECT_EQ(jov::escapeLogLine(c.in), c.line) << c.in;
    }
}
