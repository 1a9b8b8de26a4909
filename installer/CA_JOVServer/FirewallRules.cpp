/*
 * Classifies action and entry names by a case-insensitive prefix, and builds from a port rule's
 * parameters the text that reverses it.
 */
#include "FirewallRules.h"

#include <memory>

namespace {

// True only when the text has at least count characters and its first count equal the prefix
// ignoring case; count must be the prefix's length.
bool StartsNoCase(const CConvString& text, const char* prefix, int count) {
    return static_cast<int>(text.size()) >= count && CConvString(text.Left(count)).CompareNoCase(prefix) == 0;
}

}  // namespace

FirewallRuleKind ClassifyFirewallRule(const CConvString& action) {
    if (StartsNoCase(action, "Port", 4)) return FirewallRuleKind::Port;
    if (StartsNoCase(action, "App", 3)) return FirewallRuleKind::App;
    return FirewallRuleKind::Invalid;
}

// The "|" fields keep the first and third: "8080|TCP|Name|x" gives "8080|Name", and one or two
// fields give only the first.
CConvString PortReversalValue(const CConvString& params) {
    int count = 0;
    std::unique_ptr<CConvString[]> fields(CConvString(params).Split(&count, "|"));
    CConvString out;
    if (count == 0) return out;  // an empty Params: an empty reversal
    out = fields[0];
    if (count >= 3) {
        out += "|";
        out += fields[2];
    }
    return out;
}

FirewallEntryKind ClassifyFirewallEntry(const CConvString& name) {
    if (StartsNoCase(name, "ADDPORT_", 8)) return FirewallEntryKind::AddPort;
    if (StartsNoCase(name, "DELPORT_", 8)) return FirewallEntryKind::DelPort;
    if (StartsNoCase(name, "ADD_", 4)) return FirewallEntryKind::AddApp;
    if (StartsNoCase(name, "DEL_", 4)) return FirewallEntryKind::DelApp;
    return FirewallEntryKind::None;
}
