// Reading a secret (a password) from the console without echo.
#pragma once
#include "error.h"

#include <string>

namespace jov::console {

// Reads one line from the console's input with echo turned off and restores
// the input mode after. The line end is not part of the result. Fails when
// standard input is not a console (a pipe, a file or the null device).
Error readHiddenLine(std::string& line);

// Overwrites the text's bytes before it is released.
void wipe(std::string& secret);

} // namespace jov::console
