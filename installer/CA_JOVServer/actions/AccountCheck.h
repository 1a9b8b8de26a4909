// The administrative account name: its rules and its SID on this computer.
#pragma once
#include <windows.h>

#include <msi.h>

#include <string>
#include <vector>

#include "ConvString.h"

// domain\user, with the domain of letters, digits, "_" and "-" (at most
// 254) and the user of at most 20 characters, not only dots and blanks,
// without " / \ [ ] : ; | = , + * ? < > and without control characters.
bool IsValidAdminAccountName(const CConvString& name);
// The longest name the rules allow, in characters: domain, backslash, user.
constexpr size_t kMaxAdminAccountNameLength = 254 + 1 + 20;
// The name as messages show it: a name longer than the rules allow is cut
// to that many characters and followed by "...", so that no message is
// made of the whole of an arbitrarily long text.
CConvString AdminAccountNameForMessages(const CConvString& name);
// The SID text of the account as typed; false when there is none.
bool GetAccountSidText(const CConvString& name, CConvString& out);

// What the system found for an account name.
struct AccountLookup {
    std::vector<BYTE> sid;
    std::wstring domain;
    SID_NAME_USE use = SidTypeUnknown;
};
// LookupAccountNameW on this computer: 0, 87 (no name or no out), 14 (no
// memory) or the failure as an HRESULT.
HRESULT ResolveAccountSid(const wchar_t* name, AccountLookup* out);

extern "C" UINT __stdcall CheckAdminNameInstall(MSIHANDLE hInstall);
extern "C" UINT __stdcall CheckAdminNameUI(MSIHANDLE hInstall);
