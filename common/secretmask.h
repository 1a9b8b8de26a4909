// Secrets in settings: which names hold one, and the masked forms that logs,
// consoles and support bundles show in place of their values.
#pragma once
#include <string>
#include <string_view>

namespace jov {

// What stands in place of a secret value.
inline constexpr std::string_view kMaskedValue = "********";

// True when the name (letter case ignored) holds "pwd", "password",
// "passwd", "secret" or "token".
bool isSecretName(std::string_view name);

// The value as it may be shown: the mask when the name holds a secret and
// the value is not empty, else the value itself.
std::string shownValue(std::string_view name, std::string_view value);

// A settings file (KEY=value lines, or a Java .properties file) with the
// value of every secret key masked; the keys, separators, comments, line
// ends and every other line stay byte for byte. A .properties value that
// goes on over continued lines is masked whole (its continuation lines go).
// Keys are read as Java reads them: up to the first "=", ":" or blank that
// no backslash escapes, with the escapes (\uXXXX among them) decoded for
// the name test.
std::string maskSettingsText(std::string_view content);

} // namespace jov
