// CheckPerUserPerMachineCoexistence: refuses a per-user installation of the
// product family beside a per-machine one, and the other way round.
#include "ConvString.h"
#include "MsiBaseCAParameters.h"
#include "CoexistenceRules.h"
#include "LogWrite.h"
#include "MsiHandle.h"
#include "MsiQueryHelper.h"

#include <msi.h>
#include <msiquery.h>

#include <locale>

#ifndef JOV_FAMILY_UPGRADE_CODE
#error "JOV_FAMILY_UPGRADE_CODE (the product family's upgrade code) must be set by the build"
#endif

namespace {

using GetProductInfoExFn = UINT(WINAPI*)(LPCSTR, LPCSTR, MSIINSTALLCONTEXT, LPCSTR, LPSTR, LPDWORD);

// Each related product is checked in these contexts, in this order.
const MSIINSTALLCONTEXT kContexts[] = {MSIINSTALLCONTEXT_MACHINE, MSIINSTALLCONTEXT_USERMANAGED,
                                       MSIINSTALLCONTEXT_USERUNMANAGED};

// True only when the read returns ERROR_SUCCESS. `out` is unspecified otherwise.
bool ReadInfo(GetProductInfoExFn getInfo, const char* code, MSIINSTALLCONTEXT context, const char* property,
              CConvString& out) {
    return ReadSizedText(
               [&](char* buffer, DWORD* size) { return getInfo(code, nullptr, context, property, buffer, size); },
               out) == ERROR_SUCCESS;
}

}  // namespace

// Case-insensitive match, lowered with the global locale. "Real Time" and "RealTime" match, but
// "Real-Time" does not.
bool IsRealTimeProductName(const CConvString& name) {
    CConvString lower(name);
    lower.MakeLower(std::locale());
    return lower.find("real time") != std::string::npos || lower.find("realtime") != std::string::npos;
}

// A per-user package conflicts only with a machine installation. A per-machine package conflicts
// only with either user context.
int CoexistenceConflictMessage(bool perUserPackage, MSIINSTALLCONTEXT context) {
    if (perUserPackage) return context == MSIINSTALLCONTEXT_MACHINE ? kCoexistenceMessagePerUser : 0;
    return context == MSIINSTALLCONTEXT_MACHINE ? 0 : kCoexistenceMessagePerMachine;
}

namespace {

UINT Check(CMsiBaseCAParameters& ctx) {
    MSIHANDLE h = ctx.hInstall;
    // `><` is the installer's "contains" operator, so any PerUserPackage value containing "Yes"
    // makes this a per-user package.
    bool perUser = MsiEvaluateConditionA(h, "PerUserPackage><\"Yes\"") == MSICONDITION_TRUE;
    HMODULE msi = GetModuleHandleA("msi.dll");
    auto getInfo = msi ? reinterpret_cast<GetProductInfoExFn>(
                             reinterpret_cast<void*>(GetProcAddress(msi, "MsiGetProductInfoExA")))
                       : nullptr;
    // If the function cannot be resolved, the check is skipped and the action succeeds.
    if (!getInfo) return 0;

    CConvString conflictName;
    int message = 0;
    // Enumeration ends at the first conflict, or when no more related products are returned.
    for (DWORD index = 0; message == 0; ++index) {
        char code[40] = {0};
        if (MsiEnumRelatedProductsA(JOV_FAMILY_UPGRADE_CODE, 0, index, code) != ERROR_SUCCESS) break;
        for (MSIINSTALLCONTEXT context : kContexts) {
            CConvString state;
            if (!ReadInfo(getInfo, code, context, "State", state) || state.empty()) continue;
            unsigned long value = LeadingDecimal(state);
            // Only installation states 3 and 5 can conflict.
            if (value != 3 && value != 5) continue;
            int candidate = CoexistenceConflictMessage(perUser, context);
            if (candidate == 0) continue;
            CConvString name;
            // If the name cannot be read, it stays empty, is not taken as real-time, and the
            // conflict is reported with an empty name.
            ReadInfo(getInfo, code, context, "ProductName", name);
            if (IsRealTimeProductName(name)) continue;
            conflictName = name;
            message = candidate;
            break;
        }
    }
    if (message == 0) return 0;

    MsiSetPropertyA(h, "FoundWrongPerUserPerMachineProduct", conflictName.c_str());
    MsiHandle owned(MsiCreateRecord(4));
    MSIHANDLE record = owned.get();
    MsiRecordSetInteger(record, 1, message);
    // The name is another product's (a standard user can register a per-user
    // product of any name): the installer formats what a field holds, so it
    // goes in escaped and shows as it is, in the message and the description.
    MsiRecordSetStringA(record, 2, EscapeMsiFormatText(conflictName.c_str()).c_str());
    UINT result = 0;
    // The error is shown and the installation stopped only when Installed is true. Otherwise the
    // conflict is recorded in the properties alone.
    if (MsiEvaluateConditionA(h, "Installed") == MSICONDITION_TRUE) {
        MsiProcessMessage(h, INSTALLMESSAGE_ERROR, record);
        result = ERROR_INSTALL_USEREXIT;
    }
    CConvString number, templ, description;
    // The message number doubles as the key of the package text used as the template.
    number.Format("%d", MsiRecordGetInteger(record, 1));
    templ.LoadPackageText(h, number.c_str(), 5);
    MsiRecordSetStringA(record, 0, templ.c_str());
    // Formatted through the session, which turns the escapes of the name
    // back into the characters they stand for.
    FormatMsiRecordText(h, record, description);
    MsiSetPropertyA(h, "FoundWrongPerUserPerMachineProductDescription", description.c_str());
    return result;
}

}  // namespace

extern "C" UINT __stdcall CheckPerUserPerMachineCoexistence(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "CheckPerUserPerMachineCoexistence", ERROR_SUCCESS, [&]() -> UINT {
        CMsiBaseCAParameters ctx(hInstall, "JOVServer_CheckPerUserPerMachineCoexistence");
        if (ctx.rollback) return 0;
        ctx.Initialize(0);
        if (!ctx.immediate) return 0;
        return Check(ctx);
    });
}
