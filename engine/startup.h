// The engine's start-up list: registrations that must happen before any
// engine module runs, in a fixed order.
#pragma once

void EngineStartup();
