// CheckAdminNameInstall and CheckAdminNameUI: the administrative account
// name is checked and resolved to its SID for the later actions.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cctype>
#include <cstdio>
#include <new>

#include "AccountCheck.h"
#include "DeferredHandOver.h"
#include "MsiBaseCAParameters.h"

namespace {

// Bytes allowed in the domain part: digits, upper-case ASCII letters, underscore and hyphen.
// CharClass also admits each letter's lower-case form, so "corp-01" passes as well as "CORP-01".
const char kDomainChars[] = "1234567890QWERTYUIOPASDFGHJKLZXCVBNM_-";
// Bytes refused in the user part. Every other single byte passes there, including '.', ' ' and
// '@'.
const char kForbiddenUserChars[] = "\"/\\[]:;|=,+*?<>";

// Install logs a missing SID only. UI also puts a warning text into WARNINGMSG, both for an
// invalid name and for an unresolved one.
enum class Entry { Install, UI };

// The character sets of the name rules (single-byte characters).
struct CharClass {
    // Lookup tables indexed by the unsigned byte value, all false until the constructor marks the
    // members of each set.
    bool inDomain[256] = {};
    bool inForbidden[256] = {};
    CharClass()
    {
        for (const char* p = kDomainChars; *p; ++p) {
            inDomain[static_cast<unsigned char>(*p)] = true;
            // For digits, '_' and '-', tolower returns the same byte, so these entries are simply
            // set twice.
            inDomain[static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*p)))] = true;
        }
        for (const char* p = kForbiddenUserChars; *p; ++p)
            inForbidden[static_cast<unsigned char>(*p)] = true;
    }
    bool domain(char c) const { return inDomain[static_cast<unsigned char>(c)]; }
    bool forbiddenInUser(char c) const { return inForbidden[static_cast<unsigned char>(c)]; }
};

bool domainsEqual(const std::wstring& a, const std::wstring& b)
{
    return SameNamesNoCase(a, b);
}

// Fills WARNINGMSG with the package text found by `message`, formatted with the name in field 2.
// If the record cannot be created, WARNINGMSG keeps its previous value.
void setWarning(MSIHANDLE hInstall, const char* message, const CConvString& name)
{
    CConvString text;
    text.LoadPackageText(hInstall, message, 5);
    PMSIHANDLE record = MsiCreateRecord(4);
    if (!record)
        return;
    MsiRecordSetStringA(record, 0, text);
    // The name is shown as typed: the installer would resolve brackets in it.
    MsiRecordSetStringA(record, 2, EscapeMsiFormatText(name));
    CConvString warning;
    FormatMsiRecordText(hInstall, record, warning);
    MsiSetPropertyA(hInstall, "WARNINGMSG", warning);
}

// Only the immediate pass does anything. It first hands the typed name and the Install/Remove
// action to the deferred pass through CAD. On removal it stops there. Otherwise JOV_ADMINNAMEVALID
// ends up holding either the valid name or an empty value. UI_JOVADMINSID is set only for a valid
// name: to its SID text, or empty when the lookup fails.
UINT checkAdminName(MSIHANDLE hInstall, const char* actionName, Entry entry)
{
    CMsiBaseCAParameters ctx(hInstall, actionName);
    ctx.Initialize(0);
    if (!ctx.immediate)
        return ERROR_SUCCESS;

    CConvString cad, name;
    ctx.pairs.GetValue("CAD", cad, false);
    ctx.GetProperty(0, "UI_JOVADMINNAME", name);
    // The shortened form is used for the invalid case, where the name may be of any length.
    const CConvString shown = AdminAccountNameForMessages(name);
    AppendCADPair(cad, "UI_JOVADMINNAME", name);
    bool removing = RemovingProduct(hInstall);
    AppendCADAction(cad, removing ? "Remove" : "Install");
    // CAD is stored both in the parameter pairs and in the property named after this action.
    ctx.pairs.Set("CAD", cad);
    MsiSetPropertyA(hInstall, ctx.actionName, cad);
    if (removing)
        return ERROR_SUCCESS;

    // When the name is rejected, UI_JOVADMINSID is not touched.
    if (!IsValidAdminAccountName(name)) {
        LogPrintf(ctx.log,
                  "Velmor Setup Wizard:  Vadidation of JOV Admin account name failed: Account name = %s is invalid. \r\n",
                  EscapeLogValue(shown).c_str());
        MsiSetPropertyA(hInstall, "JOV_ADMINNAMEVALID", "");
        if (entry == Entry::UI)
            setWarning(hInstall, "26253", shown);
        return ERROR_SUCCESS;
    }
    LogPrintf(ctx.log,
              "Velmor Setup Wizard:  Vadidation of JOV Admin account name success: Account name = %s is valid. \r\n",
              EscapeLogValue(name).c_str());
    MsiSetPropertyA(hInstall, "JOV_ADMINNAMEVALID", name);
    CConvString sid;
    // The lookup succeeds only for a user account that matches any typed domain.
    if (GetAccountSidText(name, sid)) {
        LogPrintf(ctx.log, "Velmor Setup Wizard:  Found Sid: %s for %s account.\r\n", sid.c_str(),
                  EscapeLogValue(name).c_str());
        MsiSetPropertyA(hInstall, "UI_JOVADMINSID", sid);
    } else if (entry == Entry::Install) {
        MsiSetPropertyA(hInstall, "UI_JOVADMINSID", "");
        LogPrintf(ctx.log, "Velmor Setup Wizard:  Error: Can't get SID for %s account.\r\n",
                  EscapeLogValue(name).c_str());
    } else {
        setWarning(hInstall, "26254", name);
        MsiSetPropertyA(hInstall, "UI_JOVADMINSID", "");
        LogPrintf(ctx.log,
                  "Velmor Setup Wizard Cannot locate the UserSID for '%s'. Please make sure user account is valid for "
                  "this machine.\r\n",
                  EscapeLogValue(name).c_str());
    }
    return ERROR_SUCCESS;
}

} // namespace

bool IsValidAdminAccountName(const CConvString& name)
{
    // No byte of a name is a control character (a trail byte never is one),
    // so a line break cannot add lines to the texts the name goes into.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    // The text is read character by character in the ANSI code page: the
    // trail byte of a double-byte character is never a backslash, a
    // bracket or another character of the rules.
    std::vector<std::string> parts(1);
    // `parts` collects bytes, but `lengths` counts characters, so a double-byte character adds two
    // bytes and one character.
    std::vector<size_t> lengths(1, 0);
    bool forbidden = false;
    CharClass rules;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // A lead byte in the last position has no trail byte. It falls through and is judged as a
        // single byte.
        if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < name.size()) {
            parts.back() += c;
            parts.back() += name[++i];
            ++lengths.back();
            // A double-byte character is accepted in the user part, but marks the name forbidden
            // if it appears in the domain part.
            if (parts.size() == 1)
                forbidden = true;  // the domain part takes ASCII only
            continue;
        }
        // The backslash belongs to neither part; each one starts a new part.
        if (c == '\\') {
            parts.emplace_back();
            lengths.push_back(0);
            continue;
        }
        parts.back() += c;
        ++lengths.back();
        // The domain part is checked against an allow-list and the user part against a deny-list.
        if (parts.size() == 1 ? !rules.domain(c) : rules.forbiddenInUser(c))
            forbidden = true;
    }
    if (name.empty() || parts.size() != 2 || parts[0].empty() || parts[1].empty() || forbidden)
        return false;
    const CConvString user(parts[1]);
    // The user part must hold at least one character other than '.' or ' '. For "...", the span is
    // 3 bytes long, equal to the whole part, so the name fails. The limits are at most 254
    // characters for the domain and 20 for the user.
    return user.SpanIncluding(". ").size() < user.size() && lengths[0] <= 254 && lengths[1] <= 20;
}

// Counts characters, taking a double-byte pair as one. A name of exactly
// kMaxAdminAccountNameLength characters ends the loop first and is returned whole. One character
// more yields the first kMaxAdminAccountNameLength characters followed by "...".
CConvString AdminAccountNameForMessages(const CConvString& name)
{
    size_t at = 0;
    for (size_t characters = 0; at < name.size(); ++characters) {
        if (characters == kMaxAdminAccountNameLength)
            return CConvString(name.substr(0, at)) + "...";
        at += IsDBCSLeadByte(static_cast<BYTE>(name[at])) && at + 1 < name.size() ? 2 : 1;
    }
    return name;
}

// Retries the lookup with buffers grown to the sizes it reports, starting at 32 bytes of SID and
// 32 wide characters of domain. Any other error ends the loop. Success returns 0, so callers test
// only against 0.
HRESULT ResolveAccountSid(const wchar_t* name, AccountLookup* out)
{
    if (!name || !out)
        return ERROR_INVALID_PARAMETER;
    try {
        std::vector<BYTE> sid(32, 0);
        std::vector<wchar_t> domain(32, L'\0');
        SID_NAME_USE use = SidTypeUnknown;
        for (;;) {
            DWORD sidSize = static_cast<DWORD>(sid.size());
            DWORD domainSize = static_cast<DWORD>(domain.size());
            if (LookupAccountNameW(nullptr, name, sid.data(), &sidSize, domain.data(), &domainSize, &use))
                break;
            DWORD error = GetLastError();
            if (error != ERROR_INSUFFICIENT_BUFFER)
                return HRESULT_FROM_WIN32(error);
            if (sidSize > sid.size())
                sid.assign(sidSize, 0);
            if (domainSize > domain.size()) {
                std::fputs("The domain name buffer was too small. It will be reallocated.\n", stdout);
                domain.assign(domainSize, L'\0');
            }
        }
        if (!IsValidSid(sid.data()))
            std::wprintf(L"The SID for %ls is invalid.\n", name);
        out->sid = std::move(sid);
        // Only the text up to the domain's terminator is copied.
        out->domain = domain.data();
        out->use = use;
        return 0;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

bool GetAccountSidText(const CConvString& name, CConvString& out)
{
    // The whole name as typed is looked up, and the answer counts only for
    // a user account of the domain that was typed: a namesake elsewhere
    // must not receive the rights meant for the named account.
    size_t slash = name.find('\\');
    CConvStringW wide(name);
    AccountLookup found;
    if (ResolveAccountSid(wide.c_str(), &found) != 0)
        return false;
    // Groups, aliases and well-known accounts fail here, even if they exist.
    if (found.use != SidTypeUser)
        return false;
    // A name without a backslash is accepted on whatever domain the lookup picks.
    if (slash != std::string::npos) {
        CConvStringW typedDomain(CConvString(name.substr(0, slash)));
        if (!domainsEqual(typedDomain, found.domain))
            return false;
    }
    return SidToText(found.sid.data(), out);
}

extern "C" UINT __stdcall CheckAdminNameInstall(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "CheckAdminNameInstall", ERROR_SUCCESS,
                         [&] { return checkAdminName(hInstall, "JOVServer_CheckAdminName_Install", Entry::Install); });
}

extern "C" UINT __stdcall CheckAdminNameUI(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "CheckAdminNameUI", ERROR_SUCCESS,
                         [&] { return checkAdminName(hInstall, "JOVServer_CheckAdminName_UI", Entry::UI); });
}
