// The marks put in front of the name of a file set aside, "_XYZ." (three
// pseudo-random capital letters), drawn afresh in every process; a caller
// gives up after `kTries` names that are all taken.
#pragma once
#include <random>
#include <string>

class AsideMarks {
public:
    static constexpr int kTries = 200;
    AsideMarks();
    std::string Next();

private:
    std::mt19937 random;
};
