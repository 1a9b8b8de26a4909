// Errors as values: an empty Error is success.
#pragma once
#include <string>
#include <utility>

namespace jov {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, unsigned long code = 0) : msg_(std::move(message)), code_(code), set_(true) {}
    // "<op> <path>: <system text>" for a Windows error code; the path fills
    // the text's "%1".
    static Error fromWin32(const std::string& op, const std::string& path, unsigned long code);
    static Error lastError(const std::string& op, const std::string& path);

    explicit operator bool() const { return set_; }   // true when there is an error
    const std::string& message() const { return msg_; }
    unsigned long code() const { return code_; }       // Windows error code, 0 when none

private:
    std::string msg_;
    unsigned long code_ = 0;
    bool set_ = false;
};

} // namespace jov
