// The MediaCache value: for each product using the cache, ";" and its code.
#pragma once

#include "APath.h"
#include "ConvString.h"
#include "MsiBaseCAParameters.h"
#include "StagingFolder.h"

// The deferred pass of CacheMsiSourceMedia on its context; `stagingHeld`,
// when given, is called once the staging folder of an installation is held
// and checked (see StagingHeldHook).
void CacheMsiSourceMediaDeferred(CMsiBaseCAParameters& ctx, StagingHeldHook stagingHeld = nullptr);

// A product is listed when a piece of the value split at ";" equals its code, any case.
bool MediaCacheLists(const CConvString& value, const CConvString& productCode);
// The value with every ";<code>" (exact text) taken out.
CConvString MediaCacheWithout(const CConvString& value, const CConvString& productCode);
// The value with ";<code>" appended.
CConvString MediaCacheWith(const CConvString& value, const CConvString& productCode);

// ---- the record of what the copy placed in the cache folder ----------------
// One REG_MULTI_SZ value per product, items "folder=", "created=", "dir=" and
// "file=" (see CacheMsiSourceMedia.cpp). A per-user record lies in the user's
// own hive, so a record is read as outside input.
#include <string>
#include <vector>

struct CacheContent {
    CConvString folder;
    CConvString created;
    std::vector<CConvString> dirs;
    std::vector<CConvString> files;
};

// Adds to `content` the folders and files of an earlier record of the same
// folder that it does not hold yet (each once, in the earlier order), and
// the earlier outermost created folder. Linear in the sizes of both.
void MergeEarlierContent(CacheContent& content, const CacheContent& earlier);

// The value's data: each item and its terminating zero, then one more zero.
std::string SerializeCacheContent(const CacheContent& content);
// Reads the items back; "dir=" and "file=" items that do not stay below the
// cache folder are dropped.
CacheContent DeserializeCacheContent(const char* data, unsigned long size);
// A recorded relative path stays below the cache folder when it is in the
// form the install wrote it: names joined by backslashes, ending in one for a
// folder; no root, no "." or ".." after either separator, no forward slash,
// no doubled separator, no name that Windows would shorten.
bool StaysBelow(const CConvString& relative, bool isFile);
// The cache folder of a record in the form the install wrote it (as the path
// parser prints it: so no "..", "." or "/"), below a drive or share root and
// with plain names. Whether a level is a link is asked of the file system
// apart.
bool IsRecordedCacheFolder(const CConvString& text, APath& folder);
// The recorded outermost folder that the copy created: in the same form, and
// the cache folder itself or one of its parents.
bool IsRecordedCreatedFolder(const CConvString& text, const APath& cacheFolder, APath& created);
