// Which installed members of the product family conflict with a package.
#pragma once

#include <msi.h>

#include "ConvString.h"

// Error-table messages: a per-user package found a per-machine installation,
// and the other way round.
constexpr int kCoexistenceMessagePerUser = 26251;
constexpr int kCoexistenceMessagePerMachine = 26252;

// Products whose name says they are the real-time edition never conflict.
bool IsRealTimeProductName(const CConvString& name);

// The message of a conflict between the package kind and the context a
// product is installed in, or 0 when the two may coexist.
int CoexistenceConflictMessage(bool perUserPackage, MSIINSTALLCONTEXT context);
