// Emptiness test of a registry key and the walk that deletes the empty levels
// of the product's registry key, from the deepest level up.
#pragma once
#include <windows.h>

#include <functional>

#include "ConvString.h"

// Which contents count for IsRegistryKeyEmpty.
enum : int {
    REGKEY_CHECK_SUBKEYS = 0,  // sub keys only
    REGKEY_CHECK_VALUES = 1,   // values only
    REGKEY_CHECK_ALL = -1,     // sub keys and values
};

// True when root\subKey (opened in the view of viewFlags) has no sub keys
// and/or no values as `check` says. A key that cannot be opened or queried
// is not taken for empty.
bool IsRegistryKeyEmpty(HKEY root, const char* subKey, REGSAM viewFlags, int check);

// A line for the installer log about a level that was left.
using RegistryNote = std::function<void(const CConvString&)>;

// Tests the levels of hive\subPath\regPathVersion from the deepest up to the
// first level of subPath and deletes each one that is empty (in the view of
// viewFlags). Every level is opened without following a registry link, and
// deleted through that handle: a level that is a link is left as it is, with
// what lies below it and its target, and noted. A regPathVersion with "." or
// ".." levels is refused (nothing is done): it would name keys outside the
// product's own.
void RemoveEmptyRegistryLevels(HKEY hive, const char* subPath, const char* regPathVersion, REGSAM viewFlags,
                               const RegistryNote& note = {});
