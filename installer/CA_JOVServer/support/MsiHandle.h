// An installer handle (record, view, database) closed when it goes out of scope.
#pragma once
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include "ScopedResource.h"

using MsiHandle = ScopedResource<MSIHANDLE, MsiCloseHandle>;
