// A child process of the installer tests: copied into fixture folders under
// the names of the programs it stands for (java.exe, jovsvr.exe ...), it
// only waits, at most the milliseconds of its first argument (default two
// minutes), and then exits 0.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    DWORD ms = argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 120000;
    Sleep(ms);
    return 0;
}
