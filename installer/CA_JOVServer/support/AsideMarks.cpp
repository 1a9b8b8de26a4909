/*
 * Each object seeds its own Mersenne Twister once from several sources mixed in a seed sequence;
 * each Next call then draws a fresh mark from it.
 */
#include "AsideMarks.h"

#include <windows.h>

AsideMarks::AsideMarks() {
    std::random_device device;
    std::seed_seq seed{device(), static_cast<unsigned>(GetTickCount()), static_cast<unsigned>(GetCurrentProcessId()),
                       static_cast<unsigned>(GetCurrentThreadId())};
    random.seed(seed);
}

std::string AsideMarks::Next() {
    std::string mark = "_";
    // Each letter is 'A' plus the draw modulo 26, so only A to Z can appear.
    for (int i = 0; i < 3; ++i) mark += static_cast<char>('A' + random() % 26);
    mark += '.';
    return mark;
}
