// Shared by the launcher tests and their child program.
#pragma once
#include <string>

namespace launchtest {

// The child's "big:N" output: lines of 63 letters (a to z over and over)
// and a line feed.
inline std::string BigOutput(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
    return text;
}

} // namespace launchtest
