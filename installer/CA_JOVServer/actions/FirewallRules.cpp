/*
 * Classifies firewall table rows and handed-over entry names by a case-insensitive prefix, builds
 * the value that closes a Port row's port again, and checks a port field's text. The functions
 * share no state and may be called in any order.
 */
#include "FirewallRules.h"

#include <memory>

FirewallRuleKind ClassifyFirewallRule(const CConvString& action) {
    if (StartsWithNoCase(action, "Port")) return FirewallRuleKind::Port;
    if (StartsWithNoCase(action, "App")) return FirewallRuleKind::App;
    return FirewallRuleKind::Invalid;
}

CConvString PortReversalValue(const CConvString& params) {
    int count = 0;
    // Example: "8080|x|6" gives "8080|6", while "8080|x" and "8080" give "8080".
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
    if (StartsWithNoCase(name, "ADDPORT_")) return FirewallEntryKind::AddPort;
    if (StartsWithNoCase(name, "DELPORT_")) return FirewallEntryKind::DelPort;
    if (StartsWithNoCase(name, "ADD_")) return FirewallEntryKind::AddApp;
    if (StartsWithNoCase(name, "DEL_")) return FirewallEntryKind::DelApp;
    return FirewallEntryKind::None;
}

bool ParseFirewallPort(const CConvString& field, ULONG& port) {
    // Signs, blanks and an empty field are refused before conversion. Leading zeros pass, so "080"
    // gives 80, and "0" fails the range check that follows.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = LeadingDecimal(field);
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}
