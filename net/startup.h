// The network clients' start-up list: registrations that must happen before
// any of them runs, in a fixed order.
#pragma once

void NetStartup();
