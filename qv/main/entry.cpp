// Process entry of the client.
#include "base/os/win32/exe/progmain.h"
#include "base/startup.h"
#include "engine/startup.h"
#include "net/startup.h"
#include "qv/main/startup.h"

int main() {
    BaseStartup();
    EngineStartup();
    NetStartup();
    return ProgramMain(StartupMain, ShutdownMain);
}
