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

// Text of a double-byte code page: a lead byte stands with the byte after
// it, never with a control byte, which is escaped whatever comes before it.
TEST(LogText, LeadBytesNeverHideAControlCharacter) {
    const jov::LeadByteTest lead = [](unsigned char c) { return c >= 0x81 && c <= 0x9F; };
    struct Case {
        std::string in, escaped;
    } cases[] = {
        {"\x83\x5C", "\x83\x5C"},          // a whole character whose trail byte is "\\"
        {"\x83\n", "\\x83\\x0A"},          // a lead byte before a line feed
        {"end\x83", "end\\x83"},            // a lead byte at the end
        {"\x83\x83\x83\r", "\x83\x83\\x83\\x0D"},
    };
    for (const Case& c : cases) EXPECT_EQ(jov::escapeControls(c.in, lead), c.escaped) << c.in;
    // UTF-8 (no lead-byte test): its bytes pass as they are.
    EXPECT_EQ(jov::escapeControls("\xE3\x81\x82\r"), "\xE3\x81\x82\\x0D");
}
