// The portal played by a test: the accounts the in-process portal knows, and
// the calls the library received.
//
// After PortalInitialize (no server address) the library answers from the
// installed accounts exactly as the local portal server would (both use
// CPortalSession), through the same hidden window, so a test pumps the
// thread's messages to see the notifications. Without installed accounts
// every request fails with PORTAL_STATUS_NO_SERVICE.
#pragma once

#include <string>
#include <vector>

#include "platform/portal/portalservice.h"

namespace portal {

void PortalScriptSetAccounts(std::vector<PortalAccount> accounts);
// No accounts, no calls recorded, the library destroyed.
void PortalScriptReset();
// The entry points called since the reset, one line each with their
// arguments ("Login en", "RequestGameToken Qv1 main"); a password shows
// only as "*".
std::vector<std::string> PortalScriptCalls();

}  // namespace portal
