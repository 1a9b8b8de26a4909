// Paths beyond MAX_PATH. Windows takes a long path only in its
// extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\..."), which
// must be absolute and clean because Windows then skips its own
// normalisation.
#pragma once
#include <string>
#include <string_view>

namespace jov::fs {

// The path as it can be handed to the W file functions: unchanged while it is
// shorter than the folder limit (248 characters), else made absolute, cleaned
// and given the extended-length prefix.
std::string longPath(std::string_view p);

} // namespace jov::fs
