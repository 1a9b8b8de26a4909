// CMsiBaseCAParameters: the per-call context of the custom actions.
#include "MsiBaseCAParameters.h"

#include <cstdlib>
#include <cstring>
#include <locale>

// The log is bound to this installation and writes to the installer, not a file. The run-mode
// flags and hInstall are set only when a handle is given.
CMsiBaseCAParameters::CMsiBaseCAParameters(MSIHANDLE install, const char* name)
{
    log.level = 5;
    log.path.clear();
    log.Bind(install);
    Attach(this, install);
    logPrefix = "Norvella Setup Wizard";
    actionName = name ? name : "";
    if (install) {
        scheduled = MsiGetMode(install, MSIRUNMODE_SCHEDULED) ? 1 : 0;
        rollback = MsiGetMode(install, MSIRUNMODE_ROLLBACK) ? 1 : 0;
        commit = MsiGetMode(install, MSIRUNMODE_COMMIT) ? 1 : 0;
        // Immediate means none of the three deferred modes is set. Only then are properties read
        // straight from the installer; otherwise they come from the hand-over pairs.
        immediate = (!scheduled && !rollback && !commit) ? 1 : 0;
        hInstall = install;
    }
    debugLevel = 0;
}

// The base is hexadecimal when an x occurs anywhere, e.g. "0x1F" gives 31 and "12" gives 12. Text
// without leading digits gives 0.
unsigned ParseDebugLevel(const CConvString& text)
{
    CConvString lower(text);
    lower.MakeLower(std::locale());
    int base = lower.find('x') != std::string::npos ? 16 : 10;
    return static_cast<unsigned>(std::strtoul(lower.c_str(), nullptr, base));
}

UINT CMsiBaseCAParameters::Initialize(MSIHANDLE install)
{
    // The constructor has bound the log and opened the database.
    MSIHANDLE h = install ? install : hInstall;
    CConvString value;
    // A deferred action gets its values only through CustomActionData, so the pairs are parsed
    // first. GetProperty below then finds QBNDEBUGLevel among them.
    if (!immediate)
        ParseHandOver(h);
    if (GetProperty(h, "QBNDEBUGLevel", value) != 0 && !value.empty())
        debugLevel = ParseDebugLevel(value);
    // The seed is set as a property named after the action, e.g. "RegPathVersion=5.2
    // QBNDEBUGLevel=0 ". It is also kept in the pairs under "CAD".
    if (immediate) {
        CConvString version, seed;
        GetProperty(h, "RegPathVersion", version);
        // The seed's value travels unquoted; one that could end its token
        // early or open a quoted run goes in the quoted pair form instead.
        if (version.find_first_of(" \t\"") == std::string::npos)
            seed.Format("RegPathVersion=%s ", version.c_str());
        else
            AppendCADPair(seed, "RegPathVersion", version);
        seed.AppendFormat("QBNDEBUGLevel=%d ", static_cast<int>(debugLevel));
        pairs.Set("CAD", seed);
        MsiSetPropertyA(h, actionName, seed);
    }
    return 0;
}

void CMsiBaseCAParameters::ParseHandOver(MSIHANDLE h)
{
    CConvString cad;
    GetProperty(h, "CustomActionData", cad);
    // Cleared so that a second parse keeps no names from an earlier one.
    inexactPairs.clear();
    std::wstring wide;
    std::string exact;
    // The ANSI text is used as it is when the wide read fails, or when the wide text narrows
    // exactly to the same bytes.
    if (!ReadWideProperty(h, "CustomActionData", wide) || (ExactNarrow(wide, exact) && exact == cad)) {
        pairs.Parse(cad);
        return;
    }
    // Read through the ANSI call, a character that the code page lacks
    // comes as a look-alike, which may be a quote or a blank that ends a
    // value early and starts a pair of its own. The text is read as it
    // stands instead, each such character marked; a pair whose value holds
    // one reads differently under two marks.
    pairs.Parse(CConvString(NarrowMarkingInexact(wide, '?')));
    // E.g. a value holding a character that the code page lacks reads "a?b" under one mark and
    // "a*b" under the other. The values differ, so the name is listed. Values without such
    // characters read the same both ways.
    CPropertyPairs other = HandOverPairs();
    other.Parse(CConvString(NarrowMarkingInexact(wide, '*')));
    for (auto it = pairs.Begin(); it != pairs.End(); ++it) {
        CConvString value;
        other.GetValue(it->name, value, false);
        if (value != it->value)
            inexactPairs.push_back(it->name);
    }
}

bool CMsiBaseCAParameters::ReadsFromInstaller(const char* name) const
{
    const char* n = name ? name : "";
    // Immediate actions read every property from the installer. Deferred ones read only these few:
    // ProductCode every time except in commit mode, and UserSID and CustomActionData always.
    return immediate || std::strcmp(n, "UserSID") == 0 || std::strcmp(n, "CustomActionData") == 0 ||
           (std::strcmp(n, "ProductCode") == 0 && !commit);
}

void CMsiBaseCAParameters::LogPathRefusal(const char* name, const CConvString& ansi)
{
    LogPrintf(log,
              "Velmor Setup Wizard: %s refused: its value (read as %s) has no exact form in the ANSI code page "
              "and would name another file or folder.\r\n",
              name ? name : "", EscapeLogValue(ansi).c_str());
}

bool CMsiBaseCAParameters::GetPathProperty(MSIHANDLE install, const char* name, CConvString& out)
{
    GetProperty(install, name, out);
    if (out.empty())
        return true;
    // A value read from the installer is checked against its wide form. A hand-over value is
    // checked against the list that ParseHandOver built.
    const bool exact = ReadsFromInstaller(name) ? PropertyIsExactAnsi(install ? install : hInstall, name, out)
                                                : !IsInexactPair(name);
    if (exact)
        return true;
    LogPathRefusal(name, out);
    // The value is cleared after a refusal, so the caller cannot use the look-alike path.
    out.clear();
    return false;
}

bool CMsiBaseCAParameters::PairCameOverExactly(const char* name)
{
    if (!IsInexactPair(name))
        return true;
    CConvString value;
    pairs.GetValue(name ? name : "", value, false);
    LogPathRefusal(name, value);
    return false;
}

bool CMsiBaseCAParameters::IsInexactPair(const char* name) const
{
    const std::string n = name ? name : "";
    for (const std::string& inexact : inexactPairs)
        if (inexact == n)
            return true;
    return false;
}

bool CMsiBaseCAParameters::FormatPath(const char* templ, CConvString& out)
{
    // Only ERROR_NO_UNICODE_TRANSLATION counts as a refusal; any other result returns true. The
    // ANSI formatting serves the log line alone.
    const UINT result = FormatMsiPathText(hInstall, templ, out);
    if (result == ERROR_NO_UNICODE_TRANSLATION) {
        CConvString ansi;
        FormatMsiText(hInstall, templ, ansi);
        LogPathRefusal(templ, ansi);
    }
    return result != ERROR_NO_UNICODE_TRANSLATION;
}

unsigned CMsiBaseCAParameters::GetProperty(MSIHANDLE install, const char* name, CConvString& out)
{
    MSIHANDLE h = install ? install : hInstall;
    const char* n = name ? name : "";
    if (!ReadsFromInstaller(n))
        return static_cast<unsigned>(pairs.GetValue(n, out, false));
    char empty[1] = "";
    DWORD length = 0;
    // A call with an empty buffer asks only for the length, in characters without the terminating
    // zero. The second call offers that length plus one.
    MsiGetPropertyA(h, n, empty, &length);
    out.GetBufferSetLength(static_cast<int>(length) + 3);
    DWORD count = length + 1;
    if (MsiGetPropertyA(h, n, &out[0], &count) != ERROR_SUCCESS) {
        out.clear();
        return 0;
    }
    out.ReleaseBuffer();
    // The count of characters copied is returned, so an empty property returns 0 just as a failure
    // does.
    return count;
}

UINT CMsiBaseCAParameters::SetProperty(MSIHANDLE install, const char* name, const CConvString& value)
{
    MSIHANDLE h = install ? install : hInstall;
    // An immediate action sets the installer property. A deferred one changes only its pairs, with
    // ERROR_BAD_ARGUMENTS when Set refuses the pair.
    if (immediate)
        return MsiSetPropertyA(h, name, value);
    return pairs.Set(name, value) ? ERROR_SUCCESS : ERROR_BAD_ARGUMENTS;
}

void LogEntryPointFailure(MSIHANDLE install, const char* entryPoint, const char* what) noexcept
{
    // Any exception from binding or logging is swallowed, so this report of an entry point's
    // failure cannot itself throw into the installer.
    try {
        MsiLogWrite log;
        if (log.Bind(install))
            LogPrintf(log, "Velmor Setup Wizard: %s stopped: %s\r\n", entryPoint ? entryPoint : "",
                      what ? what : "");
    } catch (...) {
    }
}
