// The network clients' start-up list (see base/startup.h): registrations
// that must happen before any of them runs, in a fixed order, after the
// engine's.
#pragma once

void NetStartup();
