// The client shell's start-up and shut-down, run on the main thread before
// and after it waits for the shutdown request.
#pragma once

struct ClientLoginRecord;

void StartupMain();
void ShutdownMain();
// The steps of StartupMain after the command line and the display: the
// install module and the user data folder, the diagnostics or the
// uninstall when asked, the install check, the login-server address, the
// download start and the main event context. Every failed step ends in
// the event system's quit.
void StartupRun();

// The install module with its texts and the product id.
void ClientInstallInit();
// 1 to go on with the start, 0 to end it (another copy runs, or the user
// chose so).
int ClientInstallCheck(unsigned mode);
bool ClientIsInstalledCopy();
// The updater in the main event context: 1 when the game may start.
int ClientRunUpdater();

// The steps StartupRun takes; tests record them (null restores them).
struct StartupEnv {
    void (*installInit)(char16_t* dataFolder);  // MAX_PATH characters
    void (*runDiagnostics)(const char16_t* dataFolder);
    int (*installCheck)(unsigned mode);
    void (*setLoginServerAddress)(const char16_t* address);
    void (*downloadEnable)(bool on);
    int (*downloadStartup)();
    void (*prefLoad)();
    void (*createContext)(const ClientLoginRecord* record);
    void (*quit)();
};
void StartupSetEnv(const StartupEnv* env);
