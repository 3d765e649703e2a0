#include "base/startup.h"

#include "base/os/win32/exe/d3dhooks.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"

void BaseStartup() {
    static bool s_done;  // the list runs once
    if (s_done)
        return;
    s_done = true;
    ExeTimeGetMs();  // fixes the millisecond clock's offset before any thread reads it
    RandomStartup();
    TimeStartup();
    ExeD3dHooksInstall();  // the graphics device's drawing threads and log
}
