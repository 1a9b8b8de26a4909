// A test library linked with the custom-action support library: its
// immediate action hands values to its deferred and commit actions, which
// log what they read and from where.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include "MsiBaseCAParameters.h"

namespace {

// Builds the CustomActionData on the seed that Initialize puts in pairs. It appends the live
// PROBEVALUE, a ProductCode and two SID pairs that differ only in letter case, plus
// Action=Install. The deferred log then shows which source each value came from.
UINT immediate(MSIHANDLE hInstall)
{
    CMsiBaseCAParameters ctx(hInstall, "JOVServer_Probe");
    ctx.Initialize(0);
    CConvString cad;
    ctx.pairs.GetValue("CAD", cad);
    CConvString value;
    ctx.GetProperty(0, "PROBEVALUE", value);
    AppendCADPair(cad, "ProbeValue", value);
    AppendCADPair(cad, "ProductCode", "{cad-product}");
    AppendCADPair(cad, "UserSID", "cad-UserSID");
    AppendCADPair(cad, "userSID", "cad-userSID");
    AppendCADAction(cad, "Install");
    ctx.pairs.Set("CAD", cad);
    // The same data goes to both the deferred and the commit action, so both report the same
    // handed-over values.
    ctx.SetProperty(0, "JOVServer_Probe", cad);
    ctx.SetProperty(0, "JOVServer_Probe_Commit", cad);
    // For deferred and commit actions, MsiDoAction only schedules them. The return codes are
    // logged so the test can check both were accepted.
    UINT scheduled = MsiDoActionA(hInstall, "JOVServer_Probe");
    UINT commit = MsiDoActionA(hInstall, "JOVServer_Probe_Commit");
    // Live values change after scheduling: the deferred passes must read
    // the handed-over ones.
    MsiSetPropertyA(hInstall, "PROBEVALUE", "live-after-scheduling");
    // This changes a property that Initialize had already put into the seed, so a deferred pass
    // that read it live would log the new value instead.
    MsiSetPropertyA(hInstall, "RegPathVersion", "live-after-scheduling");
    LogPrintf(ctx.log, "probe immediate: scheduled %u, commit %u, CAD [%s]\r\n", scheduled, commit, cad.c_str());
    return ERROR_SUCCESS;
}

// Schedules a rollback twin and then a deferred action that fails, so that
// the installer runs the rollback pass.
UINT immediateRollback(MSIHANDLE hInstall)
{
    // Only the rollback twin gets data, marked Action=Remove, and its ProbeValue differs from the
    // immediate probe's. The rollback log therefore shows which data it received.
    CMsiBaseCAParameters ctx(hInstall, "JOVServer_Probe_Rollback");
    ctx.Initialize(0);
    CConvString cad;
    ctx.pairs.GetValue("CAD", cad);
    AppendCADPair(cad, "ProbeValue", "rollback-cad");
    AppendCADPair(cad, "ProductCode", "{cad-product}");
    AppendCADAction(cad, "Remove");
    ctx.SetProperty(0, "JOVServer_Probe_Rollback", cad);
    UINT rollback = MsiDoActionA(hInstall, "JOVServer_Probe_Rollback");
    // This is scheduled after the twin, so when it fails, the installer runs the rollback pass.
    UINT fail = MsiDoActionA(hInstall, "JOVServer_Probe_Fail");
    MsiSetPropertyA(hInstall, "ProbeValue", "live-after-scheduling");
    LogPrintf(ctx.log, "probe immediate rollback: scheduled %u, failing %u\r\n", rollback, fail);
    return ERROR_SUCCESS;
}

// Shared by the deferred, commit and rollback runs. It logs the context's flags and debug level,
// then each name as GetProperty resolves it. Both SID spellings are logged, so the log shows
// whether lookup distinguishes case.
UINT deferred(MSIHANDLE hInstall)
{
    CMsiBaseCAParameters ctx(hInstall, "JOVServer_Probe");
    ctx.Initialize(0);
    CConvString version, probe, productCode, userSid, lowerSid, cad, action;
    ctx.GetProperty(0, "RegPathVersion", version);
    ctx.GetProperty(0, "ProbeValue", probe);
    ctx.GetProperty(0, "ProductCode", productCode);
    ctx.GetProperty(0, "UserSID", userSid);
    ctx.GetProperty(0, "userSID", lowerSid);
    ctx.GetProperty(0, "CustomActionData", cad);
    ctx.GetProperty(0, "Action", action);
    LogPrintf(ctx.log,
              "probe deferred: immediate=%d scheduled=%d rollback=%d commit=%d debugLevel=%u RegPathVersion=[%s] "
              "ProbeValue=[%s] Action=[%s] ProductCode=[%s] UserSID=[%s] userSID=[%s] CustomActionData=[%s]\r\n",
              ctx.immediate, ctx.scheduled, ctx.rollback, ctx.commit, ctx.debugLevel, version.c_str(), probe.c_str(),
              action.c_str(), productCode.c_str(), userSid.c_str(), lowerSid.c_str(), cad.c_str());
    // Deferred actions have no access to the installer database. The query's result code is logged
    // so the test can see the refusal.
    UINT refused = ctx.Execute("SELECT * FROM `Property`");
    LogPrintf(ctx.log, "probe deferred query: %u\r\n", refused);
    return ERROR_SUCCESS;
}

} // namespace

// Each export runs its body through RunEntryPoint, passing ERROR_INSTALL_FAILURE.
extern "C" UINT __stdcall ProbeImmediate(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "ProbeImmediate", ERROR_INSTALL_FAILURE, [&] { return immediate(hInstall); });
}

extern "C" UINT __stdcall ProbeImmediateRollback(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "ProbeImmediateRollback", ERROR_INSTALL_FAILURE,
                         [&] { return immediateRollback(hInstall); });
}

// Skips RunEntryPoint: it only binds a log to the handle, writes one line, and fails so that the
// installer rolls back.
extern "C" UINT __stdcall ProbeFail(MSIHANDLE hInstall)
{
    MsiLogWrite log;
    log.Bind(hInstall);
    LogPrintf(log, "probe failing deferred action\r\n");
    return ERROR_INSTALL_FAILURE;
}

extern "C" UINT __stdcall ProbeDeferred(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "ProbeDeferred", ERROR_INSTALL_FAILURE, [&] { return deferred(hInstall); });
}
