/*
 * Applies the CustomActionData pairs whose names mark firewall entries, each handled on its own,
 * to the firewall session. ApplyFirewallActions first checks that at least one such name exists,
 * then opens the session and, outside the immediate pass, sets up a WindowsFirewallHelper on it.
 * It then walks the pairs in their order and lets EntryApplier split each value at "|" and call
 * the matching helper method. Each failure is logged and never returned: the function always gives
 * 0.
 */
#include "ApplyFirewallActions.h"

#include "APath.h"
#include "FirewallRules.h"
#include "LogWrite.h"
#include "WindowsFirewallHelper.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The value split at "|" (an empty value has no field).
struct Fields {
    int count = 0;
    std::unique_ptr<CConvString[]> items;
    // Split reports the number of fields through `count`, and `items` owns the array it returns,
    // so a Fields must outlive any reference taken from operator[].
    explicit Fields(const CConvString& value) : items(value.Split(&count, "|")) {}
    const CConvString& operator[](int i) const { return items[i]; }
};

// The longest beginning of the text of at most `bytes` bytes that does not
// end inside a double-byte character.
CConvString LeadingWholeCharacters(const CConvString& text, size_t bytes) {
    // Grows the cut one whole character at a time. For bytes = 2 and a text whose second character
    // is two bytes long, the loop stops at end = 1, because 1 + 2 > 2. It never splits a lead byte
    // from its trail byte.
    size_t end = 0;
    while (end < text.size() && end + AnsiCharSize(text, end) <= bytes) end += AnsiCharSize(text, end);
    return CConvString(text.substr(0, end));
}

constexpr ULONG kTcp = 6;  // the protocol when an entry names none

// A key is matched anywhere in the name, not only at its start. One matching pair is enough to
// open the session, even if ClassifyFirewallEntry later gives None for every pair.
bool HasFirewallEntries(const CPropertyPairs& pairs) {
    for (auto it = pairs.Begin(); it != pairs.End(); ++it) {
        const CConvString& name = it->name;
        for (const char* key : {"ADDPORT_", "ADD_", "DELPORT_", "DEL_"})
            if (FindAnsiText(name, key) != std::string::npos) return true;
    }
    return false;
}

class EntryApplier {
public:
    EntryApplier(CMsiBaseCAParameters& context, WindowsFirewallHelper& helper)
        : ctx_(context), fw_(helper), prefix_(context.GetLogPrefix()) {}

    void Apply(FirewallEntryKind kind, const CConvString& value) {
        switch (kind) {
        case FirewallEntryKind::AddPort: AddPort(value); break;
        case FirewallEntryKind::DelPort: RemovePort(value); break;
        case FirewallEntryKind::AddApp: AddApplication(value); break;
        case FirewallEntryKind::DelApp: RemoveApplication(value); break;
        case FirewallEntryKind::None: break;
        }
    }

private:
    // The helper's lastHResult is formatted as if it were a Windows error code. It is only read
    // after a helper call has failed.
    CConvString LastErrorText() {
        CConvString text;
        ctx_.log.FormatLastErrorText(text, static_cast<DWORD>(fw_.lastHResult));
        return text;
    }

    // The value reads "port|name[|protocol]". For example, "8080|JOV|17" gives port 8080, name
    // "JOV" and protocol 17, while "8080|JOV" falls back to kTcp.
    void AddPort(const CConvString& value) {
        Fields f(value);
        if (f.count < 2) {
            LogPrintf(ctx_.log, "%s:  ERROR parsing action parameter for addport firewall port.  %s\r\n",
                      prefix_.c_str(), EscapeLogValue(value).c_str());
            return;
        }
        ULONG port = 0;
        if (!ParseFirewallPort(f[0], port)) {
            LogPrintf(ctx_.log, "%s:  ERROR port '%s' is not a number from 1 to 65535; not added to Windows Firewall.\r\n",
                      prefix_.c_str(), EscapeLogValue(f[0]).c_str());
            return;
        }
        const CConvStringW name(f[1]);
        ULONG protocol = f.count >= 3 ? LeadingDecimal(f[2]) : kTcp;
        LogPrintf(ctx_.log, "%s:  Adding port %s with name %s to Windows Firewall.\r\n", prefix_.c_str(),
                  EscapeLogValue(f[0]).c_str(), EscapeLogValue(f[1]).c_str());
        if (fw_.AddPort(port, protocol, name.c_str())) return;
        // A port that is already open is logged as a note, not as a failure.
        if (fw_.lastWin32Error == ERROR_ALREADY_EXISTS)
            LogPrintf(ctx_.log, "%s:  Port %s is open in Windows Firewall already.\r\n", prefix_.c_str(),
                      EscapeLogValue(f[0]).c_str());
        else
            LogPrintf(ctx_.log, "Failed to add port: %s\r\n", LastErrorText().c_str());
    }

    // The value reads "port[|protocol]". No name is needed to remove a port.
    void RemovePort(const CConvString& value) {
        Fields f(value);
        if (f.count < 1) {
            LogPrintf(ctx_.log, "%s:  ERROR parsing action parameter for delport firewall port.  %s\r\n",
                      prefix_.c_str(), EscapeLogValue(value).c_str());
            return;
        }
        ULONG port = 0;
        if (!ParseFirewallPort(f[0], port)) {
            LogPrintf(ctx_.log,
                      "%s:  ERROR port '%s' is not a number from 1 to 65535; not removed from Windows Firewall.\r\n",
                      prefix_.c_str(), EscapeLogValue(f[0]).c_str());
            return;
        }
        ULONG protocol = f.count >= 2 ? LeadingDecimal(f[1]) : kTcp;
        LogPrintf(ctx_.log, "%s:  Removing port %s from Windows Firewall.\r\n", prefix_.c_str(),
                  EscapeLogValue(f[0]).c_str());
        if (!fw_.RemovePort(port, protocol))
            LogPrintf(ctx_.log, "Failed to remove port: %s\r\n", LastErrorText().c_str());
    }

    // The value reads "name|path". The order is the reverse of RemoveApplication, where the path
    // comes first.
    void AddApplication(const CConvString& value) {
        Fields f(value);
        if (f.count < 2) {
            LogPrintf(ctx_.log, "%s:  ERROR parsing action parameter for add firewall app.  %s\r\n",
                      prefix_.c_str(), EscapeLogValue(value).c_str());
            return;
        }
        const CConvString& pathText = f[1];
        APath path;
        if (path.Parse(pathText.c_str(), true) != 0) {
            LogPrintf(ctx_.log, "ERROR:  Application path '%s' appears to be invalid.\r\n",
                      EscapeLogValue(pathText).c_str());
            // This retry runs only when the first backslash is at index 4. In that case the first
            // four characters are replaced by the WindowsVolume property. For example,
            // "ABCD\bin\x.exe" with WindowsVolume "C:" becomes "C:\bin\x.exe". Without that
            // property, the path's own first two bytes, whole characters only, are used instead.
            if (FindAnsiChar(pathText, '\\') == 4) {
                // A volume written out in some other way: put the Windows volume in front.
                CConvString head;
                ctx_.GetPathProperty(0, "WindowsVolume", head);
                if (head.empty()) head = LeadingWholeCharacters(pathText, 2);
                CConvString rebuilt;
                rebuilt.Format("%s\\%s", head.c_str(), pathText.Mid(4).c_str());
                // The result of this parse is not checked here; the IsValid test that follows
                // decides whether to go on.
                path.Parse(rebuilt.c_str(), true);
            }
        }
        if (!path.IsValid()) return;
        const CConvStringW widePath(path.GetFullPath());
        // Only a missing folder stops the entry. A missing file in an existing folder still goes
        // on to the helper.
        if (GetFileAttributesW(widePath.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_PATH_NOT_FOUND) {
            LogPrintf(ctx_.log,
                      "%s:  application %s does not exist so can't be added to Windows Firewall [Try to perform a repair].\r\n",
                      prefix_.c_str(), EscapeLogValue(pathText).c_str());
            return;
        }
        LogPrintf(ctx_.log, "%s:  Adding application %s with name %s to Windows Firewall.\r\n", prefix_.c_str(),
                  EscapeLogValue(pathText).c_str(), EscapeLogValue(f[0]).c_str());
        const CConvStringW name(f[0]);
        if (!fw_.AddAuthorizedApplication(name.c_str(), widePath.c_str()))
            LogPrintf(ctx_.log, "Failed to add application: %s\r\n", LastErrorText().c_str());
    }

    // The first field is the program path itself, which is what the helper matches on.
    void RemoveApplication(const CConvString& value) {
        Fields f(value);
        if (f.count < 1) {
            LogPrintf(ctx_.log, "%s:  ERROR parsing action parameter for del firewall app.  %s\r\n",
                      prefix_.c_str(), EscapeLogValue(value).c_str());
            return;
        }
        LogPrintf(ctx_.log, "%s:  Removing application %s from Windows Firewall.\r\n", prefix_.c_str(),
                  EscapeLogValue(f[0]).c_str());
        const CConvStringW path(f[0]);
        if (!fw_.RemoveAuthorizedApplication(path.c_str()))
            LogPrintf(ctx_.log, "Failed to remove application: %s\r\n", LastErrorText().c_str());
    }

    CMsiBaseCAParameters& ctx_;
    WindowsFirewallHelper& fw_;
    CConvString prefix_;
};

}  // namespace

UINT ApplyFirewallActions(CMsiBaseCAParameters& context, FirewallSession& session) {
    // Without any firewall entry, the session is never begun.
    if (!HasFirewallEntries(context.pairs)) return 0;
    session.Begin();
    // The immediate pass only begins and ends the session; entries are applied only in the
    // deferred pass.
    if (context.immediate) {
        session.End();
        return 0;
    }
    {
        // The helper (and every firewall object it holds) ends in this scope,
        // before the apartment does.
        WindowsFirewallHelper helper;
        HRESULT hr = helper.Initialize(session);
        if (FAILED(hr)) {
            LogPrintf(context.log, "%s:  Firewall could not be configured on this machine %08x\r\n",
                      context.GetLogPrefix().c_str(), static_cast<unsigned>(hr));
        } else {
            // An exception raised by any entry stops all the entries after it. The remaining pairs
            // are skipped, and a single log line reports it.
            try {
                EntryApplier applier(context, helper);
                for (auto it = context.pairs.Begin(); it != context.pairs.End(); ++it) {
                    const FirewallEntryKind kind = ClassifyFirewallEntry(it->name);
                    // A program path that did not come over exactly names
                    // another program.
                    const bool program = kind == FirewallEntryKind::AddApp || kind == FirewallEntryKind::DelApp;
                    // Program entries that did not come over exactly are skipped without a log
                    // line.
                    if (program && !context.PairCameOverExactly(it->name.c_str())) continue;
                    applier.Apply(kind, it->value);
                }
            } catch (...) {
                helper.Release();
                LogPrintf(context.log, "%s:  Could not register all applications in Windows Firewall due to exception.\r\n",
                          context.GetLogPrefix().c_str());
            }
        }
        helper.Release();
    }
    // The session ends only after the helper's scope has closed.
    session.End();
    return 0;
}

// Builds the system's firewall session and applies the entries to it.
UINT ApplyFirewallActions(CMsiBaseCAParameters& context) {
    auto session = MakeNetFwSession();
    return ApplyFirewallActions(context, *session);
}
