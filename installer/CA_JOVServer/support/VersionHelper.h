// VersionHelper: a dotted version of up to four unsigned parts, parsed out of
// a text that may carry trailing words. It remembers how many parts were
// given, so that it prints the version back with as many, and compares part
// by part.
#pragma once
#include "ConvString.h"

class VersionHelper {
public:
    VersionHelper();
    // Copies the format and the parts; the text is printed anew.
    VersionHelper(const VersionHelper& other);
    // Copies text, format and parts as they are.
    VersionHelper& operator=(const VersionHelper& other);
    virtual ~VersionHelper() = default;

    // Text empty, four parts, all 0.
    void Reset();
    // Reads the leading digits and dots; true when at least one part was read.
    bool Parse(const char* text);
    bool Parse(const CConvString& text) { return Parse(text.c_str()); }
    // The pieces between separators (empty ones kept); null and a count of 0
    // for an empty text. The array is the caller's (delete[]).
    static CConvString* SplitFields(const CConvString& text, int* count, const char* separator);
    // 1, 2 or 3 parts; any other count prints four.
    void SetFieldCount(int count, bool reformat);
    void FormatText();
    const char* GetText() const { return text.c_str(); }

    bool operator<(const VersionHelper& other) const;
    bool operator>=(const VersionHelper& other) const { return !(*this < other); }

    CConvString text;
    CConvString format;
    unsigned part1 = 0;
    unsigned part2 = 0;
    unsigned part3 = 0;
    unsigned part4 = 0;
};
