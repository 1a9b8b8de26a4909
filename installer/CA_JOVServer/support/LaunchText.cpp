#include "LaunchText.h"

std::string BuildLaunchCommandLine(const std::string& application, const std::string& arguments) {
    std::string line;
    line.reserve(application.size() + arguments.size() + 3);
    if (application.find(' ') != std::string::npos) {
        line += '"';
        line += application;
        line += '"';
    } else {
        line += application;
    }
    line += ' ';
    line += arguments;
    return line;
}

std::string ToPaneText(const std::string& chunk) {
    size_t feeds = 0;
    for (char c : chunk)
        if (c == '\n') ++feeds;
    std::string text;
    // Room for one extra character per line feed.
    text.reserve(chunk.size() + feeds);
    for (char c : chunk) {
        if (c == '\r') continue;
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

std::string ToLogText(const std::string& output) {
    std::string text;
    text.reserve(output.size() + output.size() / 8);
    char previous = 0;
    for (char c : output) {
        if (c == '\n' && previous != '\r') text += '\r';
        text += c;
        previous = c;
    }
    return text;
}

void AppendKeepingTail(std::string& output, const char* chunk, size_t size, unsigned long long& leftOut) {
    output.append(chunk, size);
    if (output.size() > 2 * kLaunchOutputTail) TrimToTail(output, leftOut);
}

void TrimToTail(std::string& output, unsigned long long& leftOut) {
    if (output.size() <= kLaunchOutputTail) return;
    const size_t cut = output.size() - kLaunchOutputTail;
    output.erase(0, cut);
    leftOut += cut;
}

long long LaunchTickLimit(int seconds) {
    if (seconds < 0) return -1;
    return static_cast<long long>(seconds) * (1000 / kLaunchTickMs);
}
