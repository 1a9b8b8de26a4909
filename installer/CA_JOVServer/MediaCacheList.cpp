/*
 * Reads and edits the MediaCache value, a run of ";"-prefixed product codes: lookup compares each
 * ";" piece with the code in any case, while removal and appending work on ";<code>" as exact
 * text.
 */
#include "MediaCacheList.h"

#include <memory>

bool MediaCacheLists(const CConvString& value, const CConvString& productCode) {
    // An empty code is never listed, so no empty piece of the split value can match it.
    if (productCode.empty()) return false;
    int count = 0;
    std::unique_ptr<CConvString[]> pieces(CConvString(value).Split(&count, ";"));
    for (int i = 0; i < count; ++i)
        if (pieces[i].size() == productCode.size() && pieces[i].CompareNoCase(productCode.c_str()) == 0) return true;
    return false;
}

CConvString MediaCacheWithout(const CConvString& value, const CConvString& productCode) {
    CConvString out(value);
    CConvString entry(";");
    entry += productCode;
    out.Replace(entry.c_str(), "");
    return out;
}

CConvString MediaCacheWith(const CConvString& value, const CConvString& productCode) {
    CConvString out(value);
    out += ";";
    out += productCode;
    return out;
}
