// The Direct3D 9 back end: interface 1 of the graphics core's driver
// interface (engine/gr/grddi.h). The core reaches it only through
// Dx9DdiExecute; everything else of the back end is its own.
#pragma once

#include <cstdint>

// Runs a command buffer for a device of the graphics core: the commands in
// order, each to its handler; answers the last one's result (2 and 3, a lost
// device, count as 0; an empty buffer answers 0). Only one thread uses the
// back end at a time: the first caller's, until its last device is gone.
uint32_t Dx9DdiExecute(uint32_t deviceIndex, uint32_t byteCount, const void* bytes);

// The start-up list's entry: registers Dx9DdiExecute as interface 1.
void Dx9Startup();
