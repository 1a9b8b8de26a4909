// The firewall table's rows and the numbered entries handed to the deferred
// passes: pure text rules, apart from the installer calls.
#pragma once

#include "ConvString.h"

enum class FirewallRuleKind { Port, App, Invalid };
enum class FirewallEntryKind { AddPort, DelPort, AddApp, DelApp, None };

// "Port" by its first four characters, "App" by its first three, any case.
FirewallRuleKind ClassifyFirewallRule(const CConvString& action);

// The value of the entry that closes the port of a Port row: the port alone,
// or the port, a vertical bar and the protocol when the row names one.
CConvString PortReversalValue(const CConvString& params);

// The kind of a handed-over pair, by the start of its name (any case).
FirewallEntryKind ClassifyFirewallEntry(const CConvString& name);

// The port of an entry's field: decimal digits only, 1 to 65535.
bool ParseFirewallPort(const CConvString& field, ULONG& port);
