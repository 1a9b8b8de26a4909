// The MediaCache value: for each product using the cache, ";" and its code.
#pragma once

#include "ConvString.h"

// A product is listed when a piece of the value split at ";" equals its code, any case.
bool MediaCacheLists(const CConvString& value, const CConvString& productCode);
// The value with every ";<code>" (exact text) taken out.
CConvString MediaCacheWithout(const CConvString& value, const CConvString& productCode);
// The value with ";<code>" appended.
CConvString MediaCacheWith(const CConvString& value, const CConvString& productCode);
