// Links the shared code into a 32-bit program, so the 32-bit build proves it compiles.
#include "path.h"

int main() { return jov::path::clean("a/b/../c") == "a\\c" ? 0 : 1; }
