// The lines that the custom actions logged, without the installer's own
// "=== Logging started" line.
#pragma once
#include <string>
#include <vector>

#include "msitest.h"

inline std::vector<std::string> ActionLines(const msitest::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.rfind("=== Logging", 0) != 0) out.push_back(line);
    return out;
}

// The line of a path property (or formatted path) refused because its value
// has no exact ANSI form: `ansi` is the text that the ANSI calls gave.
inline std::string PathRefusalLine(const std::string& property, const std::string& ansi) {
    return "Velmor Setup Wizard: " + property + " refused: its value (read as " + ansi +
           ") has no exact form in the ANSI code page and would name another file or folder.\r\n";
}
