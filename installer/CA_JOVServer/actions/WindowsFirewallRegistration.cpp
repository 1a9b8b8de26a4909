// WindowsFirewallRegistration: the immediate pass turns the package's firewall
// table into numbered entries for the deferred and rollback passes; every
// other pass applies the entries it is given.
#include "ApplyFirewallActions.h"
#include "FirewallRules.h"
#include "LogWrite.h"
#include "MsiHandle.h"
#include "MsiBaseCAParameters.h"
#include "MsiQueryHelper.h"

#include <msi.h>
#include <msiquery.h>

namespace {

constexpr const char* kActionName = "JOVServer_WindowsFirewallRegistration";
constexpr UINT kRegistryKeyPathRefused = 11;
constexpr int kComponentRegistryKeyPath = 4;  // Component.Attributes: the key path is a registry key

// " \"KEY_<n>=value\"": a quote inside the value is doubled, so that the
// deferred pass reads the value back whole.
void AppendEntry(CConvString& text, const char* key, int number, const CConvString& value) {
    CConvString name;
    name.Format("%s_%d", key, number);
    AppendQuotedPair(text, name.c_str(), value.c_str());
}

}  // namespace

// The key path of a component's row in the Component table. Refuses a
// registry key path with 11 when asked to; 259 when there is no row.
UINT GetComponentKeyPath(ComponentStateQuery& component, CConvString& keyPath, bool refuseRegistryKeyPath) {
    keyPath.clear();
    MSIHANDLE install = component.hInstall;
    MsiQueryHelper query(&install);
    // The component name travels as a parameter, never inside the query text.
    MsiHandle params(MsiCreateRecord(1));
    MsiRecordSetStringA(params.get(), 1, component.name.c_str());
    if (query.Execute("Select `KeyPath`, `Attributes` from `Component` WHERE `Component`.`Component` = ?",
                      params.get()) != 0 ||
        !query.view)
        return ERROR_NO_MORE_ITEMS;
    MsiHandle row;
    UINT result = MsiViewFetch(query.view, row.out());
    if (result != 0) return result;
    if (refuseRegistryKeyPath && (MsiRecordGetInteger(row.get(), 2) & kComponentRegistryKeyPath) != 0)
        return kRegistryKeyPathRefused;
    GetRecordString(row.get(), 1, keyPath);
    return 0;
}

namespace {

struct TablePass {
    CMsiBaseCAParameters& ctx;
    CConvString install;
    CConvString rollback;
    int number = 0;

    // False when the program's path has no exact ANSI form (refused and
    // logged): the row is left out.
    bool ResolveApp(ComponentStateQuery& component, const CConvString& params, CConvString& name, CConvString& path) {
        // The first vertical bar that is a character of its own, never the
        // trail byte of a double-byte character.
        std::size_t bar = FindAnsiChar(params, '|');
        if (bar != std::string::npos) {
            name = params.Left(static_cast<int>(bar));
            return ctx.FormatPath(params.Mid(static_cast<int>(bar) + 1).c_str(), path);
        }
        name = params;
        CConvString keyPath;
        GetComponentKeyPath(component, keyPath, true);
        CConvString reference;
        reference.Format("[#%s]", keyPath.c_str());
        return ctx.FormatPath(reference.c_str(), path);
    }

    void Row(const CConvString& componentName, const CConvString& condition, const CConvString& action,
             const CConvString& params) {
        MSICONDITION evaluated = MsiEvaluateConditionA(ctx.hInstall, condition.c_str());
        bool holds = evaluated == MSICONDITION_TRUE || (evaluated == MSICONDITION_NONE && condition.empty());
        ComponentStateQuery component(ctx.hInstall, componentName);
        bool installing = (component.action == INSTALLSTATE_LOCAL || component.action == INSTALLSTATE_SOURCE) && holds;
        bool removing = !installing && IsInstalledState(component.installed) && component.action == INSTALLSTATE_ABSENT;
        if (!installing && !removing) return;

        FirewallRuleKind kind = ClassifyFirewallRule(action);
        if (kind == FirewallRuleKind::Invalid) {
            LogPrintf(ctx.log, "%s:: ThisAction %s is invalid.\r\n", ctx.GetLogPrefix().c_str(),
                      EscapeLogValue(action).c_str());
            return;
        }
        bool firstInstall = !IsInstalledState(component.installed);
        if (kind == FirewallRuleKind::Port) {
            ++number;
            if (installing) {
                AppendEntry(install, "ADDPORT", number, params);
                if (firstInstall) AppendEntry(rollback, "DELPORT", number, PortReversalValue(params));
            } else {
                AppendEntry(rollback, "ADDPORT", number, params);
                AppendEntry(install, "DELPORT", number, PortReversalValue(params));
            }
            return;
        }
        CConvString name, path;
        if (!ResolveApp(component, params, name, path)) return;
        ++number;
        CConvString nameAndPath;
        nameAndPath.Format("%s|%s", name.c_str(), path.c_str());
        if (installing) {
            AppendEntry(install, "ADD", number, nameAndPath);
            if (firstInstall) AppendEntry(rollback, "DEL", number, path);
        } else {
            AppendEntry(install, "DEL", number, path);
            AppendEntry(rollback, "ADD", number, nameAndPath);
        }
    }

    void Run() {
        ctx.pairs.GetValue("CAD", install, false);
        rollback = install;
        if (MsiEvaluateConditionA(ctx.hInstall, "NOT Privileged") == MSICONDITION_TRUE) {
            LogPrintf(ctx.log,
                      "%s:: Windows Firewall adjustment requires elevated rights.  You will need to add/remove firewall exceptions manually.\r\n",
                      ctx.GetLogPrefix().c_str());
            return;
        }
        CConvString volume;
        ctx.GetPathProperty(0, "WindowsVolume", volume);
        AppendCADPair(install, "WindowsVolume", volume.c_str());
        AppendCADPair(rollback, "WindowsVolume", volume.c_str());

        if (ctx.Execute("Select `Component_`,`Condition2`,`Action`,`Params` FROM `DornWindowsFirewall`", 0) == 0) {
            for (;;) {
                MsiHandle row;
                if (MsiViewFetch(ctx.view, row.out()) != 0) break;
                CConvString component, condition, action, params;
                GetRecordString(row.get(), 1, component);
                GetRecordString(row.get(), 2, condition);
                GetRecordString(row.get(), 3, action);
                GetRecordString(row.get(), 4, params);
                // The table's text read through the ANSI call: a program
                // path in it must be its own.
                if (!RecordStringIsExactAnsi(row.get(), 4, params)) {
                    ctx.LogPathRefusal("DornWindowsFirewall.Params", params);
                    continue;
                }
                Row(component, condition, action, params);
            }
            MsiViewClose(ctx.view);
        }
        if (number > 0) {
            ctx.pairs.Set("CAD", install);
            ctx.SetProperty(0, kActionName, install);
            ctx.pairs.Set("CAD_RB", rollback);
            CConvString rbName(kActionName);
            rbName += "_RB";
            ctx.SetProperty(0, rbName, rollback);
        }
    }
};

}  // namespace

extern "C" UINT __stdcall WindowsFirewallRegistration(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "WindowsFirewallRegistration", ERROR_SUCCESS, [&]() -> UINT {
        CMsiBaseCAParameters context(hInstall, kActionName);
        context.Initialize(0);
        if (!context.immediate) return ApplyFirewallActions(context);
        TablePass pass{context, {}, {}, 0};
        pass.Run();
        return 0;
    });
}
