/*
 * Builds the hand-over text from an immediate pass to its deferred pass, reads the ALLUSERS part
 * back, and queues the deferred action. ScheduleDeferredPass stores the text, sets the property,
 * then runs MsiDoActionA, in that order.
 */
#include "DeferredHandOver.h"

#include <msiquery.h>

CConvString AllUsersHandOver(const CConvString& value) { return value.SpanIncluding("0123456789"); }

void AppendCADAllUsers(CConvString& cad, const CConvString& value) {
    cad += "ALLUSERS=";
    cad += AllUsersHandOver(value);
    cad += " ";
}

bool AllUsersMachineWide(const CConvString& allUsers) { return LeadingDecimal(allUsers) != 0; }

HKEY AllUsersHive(const CConvString& allUsers) {
    return AllUsersMachineWide(allUsers) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool RemovingProduct(MSIHANDLE hInstall) {
    // Anything but an explicit FALSE, including an error or empty result, counts as removing.
    return MsiEvaluateConditionA(hInstall, "Installed AND REMOVE=\"ALL\"") != MSICONDITION_FALSE;
}

void ScheduleDeferredPass(CMsiBaseCAParameters& context, MSIHANDLE hInstall, const CConvString& cad) {
    context.pairs.Set("CAD", cad);
    context.SetProperty(0, context.actionName, cad);
    MsiDoActionA(hInstall, context.actionName);
}
