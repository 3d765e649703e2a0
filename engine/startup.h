// The engine's start-up list (see base/startup.h): registrations that must
// happen before any engine module runs, in a fixed order, after the base
// library's.
#pragma once

void EngineStartup();
