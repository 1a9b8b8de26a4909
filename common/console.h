// Console output written byte for byte: no text-mode translation, so "\n"
// stays one byte and the caller decides every line end.
#pragma once
#include <string>
#include <string_view>

namespace jov::out {

enum class Stream { Out, Err };

bool write(Stream s, std::string_view bytes);
inline bool print(std::string_view bytes) { return write(Stream::Out, bytes); }
inline bool printErr(std::string_view bytes) { return write(Stream::Err, bytes); }
// The text and a line end.
inline bool line(std::string_view text) { return write(Stream::Out, std::string(text) + "\n"); }
inline bool lineErr(std::string_view text) { return write(Stream::Err, std::string(text) + "\n"); }

// Operands joined by single blanks, as one line.
template <typename... T>
std::string joined(const T&... parts) {
    std::string s;
    bool first = true;
    ((s += (first ? "" : " "), s += std::string_view(parts), first = false), ...);
    return s;
}

} // namespace jov::out
