/*
 * Runs the engine's start-up, then the network registrations, once, however often it is called.
 */
#include "net/startup.h"

#include "engine/startup.h"
#include "net/filecli/filecli.h"
#include "net/msg/msgqueue.h"

void NetStartup() {
    static bool s_done;  // the list runs once
    if (s_done)
        return;
    s_done = true;
    EngineStartup();
    FileCliRegister();
    MsgPropRegister();
}
