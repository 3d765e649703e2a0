// Process entry of the client.
#include "base/os/win32/exe/osstr.h"
#include "base/os/win32/exe/progmain.h"
#include "qv/main/startup.h"
#include "qv/startup.h"

int main(int argc, char** argv) {
    OsSetProcessArgs(argc, argv);
    // Before anything can start a thread, so that only the signal thread of
    // ProgramMain ever takes a stop signal.
    ProgramBlockStopSignals();
    QvStartup();  // and the lists below it
    return ProgramMain(StartupMain, ShutdownMain);
}
