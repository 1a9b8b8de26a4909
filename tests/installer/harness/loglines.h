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
