// Secrets in settings: which names hold one, and the masked forms that logs,
// consoles and support bundles show in place of their values.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace jov {

// What stands in place of a secret value.
inline constexpr std::string_view kMaskedValue = "********";

// True when the name (letter case ignored) holds "pwd", "password",
// "passwd", "passphrase", "secret", "token", "credential", "apikey",
// "api_key", "privatekey" or "private_key", holds "keystore" or
// "truststore" together with "pass", or ends in "pass".
bool isSecretName(std::string_view name);

// The value as it may be shown: the mask when the name holds a secret and
// the value is not empty, else the value with its secrets masked
// (maskOptionText): an option text such as JOV_JAVA_OPTS, or an address
// with a password in it.
std::string shownValue(std::string_view name, std::string_view value);

// A stretch of a text that holds a secret: [begin, end).
struct SecretSpan {
    size_t begin = 0, end = 0;
};

// The secrets of an option text, a command line or a value, in order and
// apart from one another:
// - the value of every "-D<name>=value" and "--<name>=value" option whose
//   name holds a secret: an option begins a word (or follows the quote
//   that opens one), and its value runs to the end of its argument as a
//   command line reads it: a blank outside quotes ends it, quotes hold
//   blanks, and a quote behind an odd run of backslashes is an escaped
//   quote inside the value. The quote that closes a quoted option stays.
// - the password of an address "scheme://user:password@host".
std::vector<SecretSpan> secretSpans(std::string_view text);

// The text with every span of secretSpans replaced by the mask; everything
// else stays as it is.
std::string maskOptionText(std::string_view text);

// A settings line (without its line end) as a warning or error may quote
// it: what is before its first "=", and for the rest (when there is any)
// "=" and the mask; a line without "=" is shown with its secrets masked as
// a settings line's and an option text's (maskSettingsAndOptions: its
// "key: value" or "key value" form, an address). Control characters
// are escaped (escapeControls) and a shown part longer than 120 bytes is
// cut at a whole character, with "..." after it.
std::string shownSettingsLine(std::string_view line);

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

// A text that the bundle takes in (a settings file, what a Java tool
// printed about the server: jcmd's properties, flags and command line, the
// server's own reports): its KEY=value and "key: value" lines masked as a
// settings file's (maskSettingsText), then its option texts and addresses
// wherever they stand (maskOptionText).
std::string maskSettingsAndOptions(std::string_view text);

} // namespace jov
