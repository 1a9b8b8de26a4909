// Secrets in settings: which names hold one, and the masked forms that logs,
// consoles and support bundles show in place of their values.
#pragma once
#include <string>
#include <string_view>

namespace jov {

// What stands in place of a secret value.
inline constexpr std::string_view kMaskedValue = "********";

// True when the name (letter case ignored) holds "pwd", "password",
// "passwd", "secret", "token", "credential", "apikey", "api_key" or
// "private_key", or ends in "pass".
bool isSecretName(std::string_view name);

// The value as it may be shown: the mask when the name holds a secret and
// the value is not empty, else the value with its secret options masked
// (maskOptionText): an option text such as JOV_JAVA_OPTS holds them.
std::string shownValue(std::string_view name, std::string_view value);

// An option text or command line with the value of every "-D<name>=value"
// option whose name holds a secret masked: an option is a word that starts
// with "-D" (or its quoted form, "\"-D..."), its value runs to the end of the
// word (blanks inside quotes included). Everything else stays as it is.
std::string maskOptionText(std::string_view text);

// False for text that is not 8-bit (a UTF-16 mark of either byte order,
// or NUL bytes), whose keys maskSettingsText cannot read.
bool isEightBitText(std::string_view content);

// A settings file (KEY=value lines, or a Java .properties file) with the
// value of every secret key masked; the keys, separators, comments, line
// ends and every other line stay byte for byte. A .properties value that
// goes on over continued lines is masked whole (its continuation lines go).
// Keys are read as Java reads them, over continued lines too: up to the
// first "=", ":" or blank that no backslash escapes, with the escapes
// (\uXXXX among them) decoded for the name test.
std::string maskSettingsText(std::string_view content);

} // namespace jov
