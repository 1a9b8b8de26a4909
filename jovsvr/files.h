// File copies shared by the controller and the patch applier, and the
// folder tests and removals of the controller.
#pragma once
#include "error.h"

#include <string>

namespace jov {

// Copies one regular file (links followed); the destination is created or
// truncated. A failed read, write or close is an error.
Error Copy(const std::string& source, const std::string& destination);
// Re-creates the symbolic link at `source` as `destination` with the same target text.
Error CopySymLink(const std::string& source, const std::string& destination);
// Copies a small file through memory and reports failures on standard error.
void MemoryFileCopy(const std::string& source, const std::string& destination);
// True when a temporary ".testfile-*" file can be created in the folder.
bool IsWritableFolder(const std::string& folder);

} // namespace jov
