// The deferred half of the firewall action: applies the numbered entries of
// the CustomActionData to the legacy firewall.
#pragma once

#include "FirewallProfile.h"
#include "MsiBaseCAParameters.h"

// Always 0: a firewall problem never fails the installation. The session is
// the firewall to apply to (the system's one in the export).
UINT ApplyFirewallActions(CMsiBaseCAParameters& context, FirewallSession& session);
UINT ApplyFirewallActions(CMsiBaseCAParameters& context);
