// The client's start event and its hooks: the create handler of the main
// event context brings up every service on the game thread in a fixed
// order (the login-server client, the UI, the sound), and the exit hook
// takes them down again. Game thread only, apart from ClientFillLoginRecord
// (the main thread, before the context exists).
#pragma once

#include <cstdint>

struct ClientLoginRecord;
struct EventHdr;

// Archive files of the sound profiles.
inline constexpr uint32_t CLIENT_SOUND_CATEGORY_FILE_ID = 0x102af57;
inline constexpr uint32_t CLIENT_SOUND_ENVIRONMENT_FILE_ID = 0x102af56;
// Sound parameters of the sound options.
inline constexpr uint32_t CLIENT_SND_PARAM_ASIO = 0x30027bea;
inline constexpr uint32_t CLIENT_SND_PARAM_WINMM = 0x30311cd0;
inline constexpr uint32_t CLIENT_SND_PARAM_FASTBUF = 0x636fff0f;

void ClientStartEvent(const EventHdr* hdr, const void* data);
void ClientShutdownHook(const EventHdr* hdr, const void* data);
void ClientActivityHook(const EventHdr* hdr, const void* data);
void ClientActivateHook(const EventHdr* hdr, const void* data);
void ClientDeactivateHook(const EventHdr* hdr, const void* data);
void ClientFrameRateHook(const EventHdr* hdr, const void* data);
void ClientSetActive(int active);
bool ClientIsActive();

// Fills the record from the command line and the preferences (loaded);
// the command line's password is wiped once the record holds it.
void ClientFillLoginRecord(ClientLoginRecord* record);
// The sound device and parameters the command line chooses, then the
// sound profiles and the device's start.
void ClientChooseSound();

// The steps of the start event that talk to servers or show windows;
// tests replace them (null restores the defaults).
struct ClientStartEnv {
    int (*runUpdater)();
    int (*gcInit)(unsigned port);
    int (*uiStart)(const ClientLoginRecord* record);
    void (*showRoot)();
    void (*gcShutdown)();
};
void ClientSetStartEnv(const ClientStartEnv* env);
// What the start event and the exit hook did, for the line the client
// writes without a display.
using ClientStartedProc = void (*)(bool uiStarted);
void ClientSetStartedProc(ClientStartedProc proc);
// Back to inactive (tests).
void ClientTestReset();
