// Whole-file reads and writes and small file-system queries.
#pragma once
#include "error.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace jov::fs {

// What a status query that fails for another reason than "nothing is
// there" (access denied, a sharing violation) counts as.
enum class IfUnsure { Absent, Present };
// Whether any kind of entry is at the path (however long).
bool exists(std::string_view path, IfUnsure unsure = IfUnsure::Absent);
bool isDirectory(std::string_view path);  // follows links
bool isFile(std::string_view path);
Error readFile(std::string_view path, std::string& content);
// Creates or truncates the file and writes all of `content`; a short write
// or a failed close is an error.
Error writeFile(std::string_view path, std::string_view content);
Error appendFile(std::string_view path, std::string_view content);
// Writes all of `content` to an open file; a short write is an error that
// names `path`.
Error writeAll(HANDLE h, std::string_view content, const std::string& path);
// Creates the folder and its parents.
Error makeDirs(std::string_view path);
std::string currentDirectory();
// The path made absolute against the working folder (and the drive's own
// current folder for "C:x"), as Windows reads it; "" when that fails.
std::string fullPath(std::string_view path);
std::string executablePath();  // the running module's full path, "" on failure

} // namespace jov::fs
