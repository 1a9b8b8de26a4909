// CheckForDotNet: the installed .NET Framework versions, read from the
// framework's setup keys, published as properties for the package.
#include "ConvString.h"
#include "MsiBaseCAParameters.h"
#include "RegStorage.h"
#include "VersionHelper.h"

#include <msi.h>
#include <msiquery.h>

#include <cstdlib>
#include <list>

namespace {

// One subkey per framework line sits below this key. The "LM\\" prefix is passed to RegStorage as
// given.
constexpr const char* kNdpKey = "LM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";

struct Probe {
    const char* key;    // below the framework line's key; empty: the key itself
    const char* value;  // the value that says it is installed
    const char* kind;
};
// The probes are tried in this order, and the first one whose value reads as a non-zero number
// decides the kind. kProbeFull and kProbeClient are the indexes of the "Full" and "Client" rows.
constexpr Probe kProbes[] = {
    {"", "Install", "Setup"},
    {"Full", "Install", "Full"},
    {"Client", "Install", "Client"},
    {"Setup", "InstallSuccess", "Setup"},
};
constexpr int kProbeFull = 1;
constexpr int kProbeClient = 2;

// For line "v4", the "Full" probe gives "v4\Full". A probe with an empty key gives "v4" itself.
CConvString Section(const CConvString& line, const Probe& probe) {
    CConvString section(line);
    if (*probe.key) {
        section += "\\";
        section += probe.key;
    }
    return section;
}

struct Findings {
    CConvString found;
    CConvString typed;
    VersionHelper maximum;
    CConvString maximumKind;
    CConvString full4;
    CConvString client4;
};

void Examine(RegStorage& ndp, const CConvString& line, bool excludeLoneClient, Findings& f) {
    CConvString text;
    ndp.GetString(text, "", "", line);
    // The line's default value is read (empty value name). Lines marked "deprecated" are skipped
    // entirely.
    if (text.CompareNoCase("deprecated") == 0) return;

    int decided = -1;
    for (int i = 0; i < 4 && decided < 0; ++i) {
        CConvString value;
        ndp.GetString(value, "", kProbes[i].value, Section(line, kProbes[i]));
        if (LeadingDecimal(value) != 0) decided = i;
    }
    if (decided < 0) return;

    CConvString versionText;
    ndp.GetString(versionText, "", "Version", Section(line, kProbes[decided]));
    // Without a Version value, the subkey name is used, with any leading v dropped: "v3.5" becomes
    // "3.5".
    if (versionText.empty()) versionText = line;
    if (!versionText.empty() && (versionText[0] == 'v' || versionText[0] == 'V')) versionText = versionText.Mid(1);

    VersionHelper version;
    version.Parse(versionText.c_str());
    unsigned major = version.part1, minor = version.part2;
    if (!f.typed.empty()) f.typed += ";";
    f.typed.AppendFormat("%d.%d=%s", static_cast<int>(major), static_cast<int>(minor), kProbes[decided].kind);

    bool loneClient = false;
    // A Full 4.0 overrides a Client 4.0 seen before it: client4 is cleared and the "4.0=Client"
    // entry in `typed` is rewritten. A Client seen after a Full is not kept.
    if (major == 4 && minor == 0) {
        if (decided == kProbeFull) {
            f.full4 = versionText;
            f.client4.clear();
            f.typed.Replace("4.0=Client", "4.0=Full");
        } else if (decided == kProbeClient && f.full4.empty()) {
            f.client4 = versionText;
            loneClient = true;
        }
    } else if (major > 4 || (major == 4 && minor > 0)) {
        f.full4 = versionText;
        f.client4.clear();
    }

    // A lone client profile that is excluded stays in `typed`, but is left out of `found` and the
    // maximum.
    if (excludeLoneClient && loneClient) return;
    if (!f.found.empty()) f.found += ";";
    f.found += versionText;
    if (f.maximum < version) {
        f.maximum = version;
        f.maximumKind = kProbes[decided].kind;
    }
}

void Detect(CMsiBaseCAParameters& ctx) {
    MSIHANDLE h = ctx.hInstall;
    CConvString exclude;
    ctx.GetProperty(0, "DotNetExclude4ClientProfile", exclude);
    bool excludeLoneClient = LeadingDecimal(exclude) != 0;

    Findings f;
    // The library is 32-bit: it reads the 32-bit view of the setup keys.
    RegStorage ndp(kNdpKey, true, KEY_WOW64_32KEY);
    std::list<CConvString> lines;
    ndp.EnumSections(lines);
    for (const auto& line : lines) Examine(ndp, line, excludeLoneClient, f);

    CConvString maximumText(f.maximum.GetText());  // empty while nothing was counted
    MsiSetPropertyA(h, "FoundDotNetVersionList", f.found.c_str());
    MsiSetPropertyA(h, "FoundDotNetVersionWithTypeList", f.typed.c_str());
    MsiSetPropertyA(h, "MaxDotNetVersionList", maximumText.c_str());
    // At most one of the two properties is set, with Full preferred.
    if (!f.full4.empty())
        MsiSetPropertyA(h, "DotNet4FullProfile", f.full4.c_str());
    else if (!f.client4.empty())
        MsiSetPropertyA(h, "DotNet4ClientProfile", f.client4.c_str());

    CConvString minimumText;
    ctx.GetProperty(0, "MinimumDotNetVersion", minimumText);
    // Without a minimum, the maximum is reported as acceptable. It is empty when nothing was
    // counted.
    if (minimumText.empty()) {
        MsiSetPropertyA(h, "DotNetVersionOK", maximumText.c_str());
        return;
    }
    VersionHelper minimum;
    if (!minimum.Parse(minimumText.c_str())) {
        MsiSetPropertyA(h, "ERROR_MinimumDotNetVersion", "MinimumDotNetVersion property value is bad");
        MsiSetPropertyA(h, "DotNetVersionOK", "");
        return;
    }
    // DotNetVersionType is set only on this comparison path.
    if (f.maximum >= minimum) {
        MsiSetPropertyA(h, "DotNetVersionOK", maximumText.c_str());
        MsiSetPropertyA(h, "DotNetVersionType", f.maximumKind.c_str());
    } else {
        MsiSetPropertyA(h, "DotNetVersionOK", "");
        MsiSetPropertyA(h, "DotNetVersionType", "");
    }
}

}  // namespace

extern "C" UINT __stdcall CheckForDotNet(MSIHANDLE hInstall)
{
    return RunEntryPoint(hInstall, "CheckForDotNet", ERROR_SUCCESS, [&]() -> UINT {
        CMsiBaseCAParameters ctx(hInstall, "JOVServer_CheckForDotNet");
        if (ctx.rollback) return 0;
        ctx.Initialize(0);
        if (ctx.immediate) Detect(ctx);
        return 0;
    });
}
