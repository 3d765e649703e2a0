// The graphics device's ties to the program: its drawing threads start
// through ThreadCreate (named, so the watchdog sees them) and its notes go
// to the program's log.
#pragma once

void ExeD3dHooksInstall();
