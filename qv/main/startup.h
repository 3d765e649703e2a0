// The client shell's start-up and shut-down, run on the main thread before
// and after it waits for the shutdown request.
#pragma once

void StartupMain();
void ShutdownMain();
