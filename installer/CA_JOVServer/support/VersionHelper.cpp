/*
 * Holds a dotted version of up to four unsigned parts, read from the leading digits and dots of a
 * text. `format` remembers how many parts were given, so FormatText prints back that many. Parse
 * fills the parts first and reprints `text` last. Comparison goes part by part.
 */
#include "VersionHelper.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

VersionHelper::VersionHelper() {
    Reset();
}

// `text` is not copied here. FormatText rebuilds it from the copied format and parts.
VersionHelper::VersionHelper(const VersionHelper& other)
    : format(other.format), part1(other.part1), part2(other.part2), part3(other.part3), part4(other.part4) {
    FormatText();
}

VersionHelper& VersionHelper::operator=(const VersionHelper& other) {
    if (this != &other) {
        text = other.text;
        format = other.format;
        part1 = other.part1;
        part2 = other.part2;
        part3 = other.part3;
        part4 = other.part4;
    }
    return *this;
}

void VersionHelper::Reset() {
    text.clear();
    format = "%d.%d.%d.%d";
    part1 = part2 = part3 = part4 = 0;
}

CConvString* VersionHelper::SplitFields(const CConvString& source, int* count, const char* separator) {
    return source.Split(count, separator);
}

void VersionHelper::SetFieldCount(int count, bool reformat) {
    switch (count) {
    case 1: format = "%d"; break;
    case 2: format = "%d.%d"; break;
    case 3: format = "%d.%d.%d"; break;
    default: format = "%d.%d.%d.%d"; break;
    }
    if (reformat) FormatText();
}

void VersionHelper::FormatText() {
    char buffer[512] = {};
    // Parts print with the signed conversion, as the format says.
    std::snprintf(buffer, sizeof buffer - 1, format.c_str(), static_cast<int>(part1),
                  static_cast<int>(part2), static_cast<int>(part3), static_cast<int>(part4));
    text = buffer;
}

bool VersionHelper::Parse(const char* source) {
    // Keeps only the leading run of digits and dots. For example "2.5.1 beta" gives "2.5.1", which
    // splits into three fields.
    CConvString digits = CConvString(source ? source : "").SpanIncluding("1234567890.");
    int count = 0;
    std::unique_ptr<CConvString[]> fields(SplitFields(digits, &count, "."));

    unsigned parts[4] = {0, 0, 0, 0};
    for (int i = 0; i < count && i < 4; ++i) {
        // An empty field ends the read. For example "3..4" gives count 1, the text "3", and 0 in
        // every later part.
        if (fields[i].empty()) {
            count = i;
            break;
        }
        parts[i] = static_cast<unsigned>(std::strtoul(fields[i].c_str(), nullptr, 10));
    }
    fields.reset();

    SetFieldCount(count, false);
    part1 = parts[0];
    part2 = parts[1];
    part3 = parts[2];
    part4 = parts[3];
    FormatText();
    return count > 0;
}

bool VersionHelper::operator<(const VersionHelper& other) const {
    const unsigned mine[4] = {part1, part2, part3, part4};
    const unsigned theirs[4] = {other.part1, other.part2, other.part3, other.part4};
    // The first part that differs decides. For example 1.10 against 1.9 compares 10 with 9, so
    // 1.10 is not less. Parts that were not given are 0, so "2" equals "2.0".
    for (int i = 0; i < 4; ++i)
        if (mine[i] != theirs[i]) return mine[i] < theirs[i];
    return false;
}
