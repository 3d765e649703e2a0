/*
 * Runs the client's start event, its matching exit hook and the hooks that follow the
 * application's focus. ClientStartEvent copies the login record out of the event data, registers
 * the hooks, then runs the start steps one by one through the replaceable table s_env, and a step
 * that returns 0 stops the sequence. ClientShutdownHook takes the services down, also after a
 * start that stopped early. The activity hooks share s_appActive, which decides the UI's
 * frame-rate limit and what the sound system is told about focus.
 */
#include "qv/main/client.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/file.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/agent/agent.h"
#include "engine/event/event.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "net/filecli/filecli.h"
#include "qv/composite/composite.h"
#include "qv/const/consttext.h"
#include "qv/download/download.h"
#include "qv/download/dldialog.h"
#include "qv/main/loginrec.h"
#include "qv/main/clientpriv.h"
#include "qv/main/startup.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/uistart.h"

namespace client {

// Holds 0 or 1, as each writer below stores it. It starts at 0, so until a focus or activity event
// arrives the tick hook applies the 60 limit.
int s_appActive;

}  // namespace client

namespace {

using client::s_appActive;

// The initialisers are positional, so their order must match the fields of ClientStartEnv.
const ClientStartEnv s_defaultEnv = {ClientRunUpdater, GcInit, UiStart, UiShowRootScreen,
                                     GcShutdown};
ClientStartEnv s_env = s_defaultEnv;
ClientStartedProc s_startedProc;

// Folds the 64-bit file time into two words and hashes each for the seed. The shifted half of b is
// the low 32 bits of t >> 10: with hi = 1 and lo = 0x400 it is 0x400001, which gives b =
// 0xFFBFFBFE and a = 0xFFFFFBFE.
void SeedRandom() {
    const uint64_t t = TimeGetFileTime();
    const uint32_t lo = uint32_t(t), hi = uint32_t(t >> 32);
    const uint32_t a = ~hi ^ lo;
    const uint32_t b = ((hi << 22) | (lo >> 10)) ^ ~lo;
    RandomSeed(HashComputeBytes(&b, 4), HashComputeBytes(&a, 4));
}

}  // namespace

// Copies the table, so the caller's struct need not outlive the call. The steps are read from
// s_env when they run, so a table replaced after the start also supplies the exit hook's
// gcShutdown.
void ClientSetStartEnv(const ClientStartEnv* env) {
    s_env = env ? *env : s_defaultEnv;
}

void ClientSetStartedProc(ClientStartedProc proc) {
    s_startedProc = proc;
}

bool ClientIsActive() {
    return s_appActive != 0;
}

void ClientFillLoginRecord(ClientLoginRecord* record) {
    *record = ClientLoginRecord{};
    record->flags = (ParamGetFlag(PARAM_FLAG_LOGIN_BIT1) ? uint32_t(CLIENT_LOGIN_FLAG_BIT1) : 0u) |
                    (ParamGetFlag(PARAM_FLAG_LOGIN_BIT2) ? uint32_t(CLIENT_LOGIN_FLAG_BIT2) : 0u);
    record->soundEax = PrefGetFlag(PREF_FLAG_SOUND_EAX);
    record->soundOptimizeStereo = PrefGetFlag(PREF_FLAG_SOUND_OPTIMIZE_STEREO);
    // An empty option counts as a missing one: both fall back to the stored preference. The
    // character name below follows the same rule.
    const char16_t* email = ParamGetString(PARAM_STRING_EMAIL);
    if (!email || !email[0])
        email = PrefGetString(PREF_STRING_EMAIL);
    ASSERT_TEXT(email, "email");
    StrCopy(record->email, email, CLIENT_EMAIL_CHARS);
    record->postProcess = PrefGetFlag(PREF_FLAG_POST_PROCESS);
    record->soundGlobalFocus = PrefGetFlag(PREF_FLAG_SOUND_GLOBAL_FOCUS);
    record->soundHardware3d = PrefGetFlag(PREF_FLAG_SOUND_HARDWARE_3D);
    // The password has no stored fallback; without the option the field keeps the zeros set at the
    // top.
    if (const char16_t* password = ParamGetString(PARAM_STRING_PASSWORD))
        StrCopy(record->password, password, CLIENT_PASSWORD_CHARS);
    // The record holds the password now: the command line's copy goes.
    ParamWipeString(PARAM_STRING_PASSWORD);
    const char16_t* character = ParamGetString(PARAM_STRING_CHARACTER);
    if (!character || !character[0])
        character = PrefGetString(PREF_STRING_SECURITY_CHARACTER_NAME);
    ASSERT_TEXT(character, "securityCharacterName");
    StrCopy(record->securityCharacterName, character, CLIENT_CHARACTER_CHARS);
    record->reflections = PrefGetEnum(PREF_ENUM_REFLECTIONS);
    record->shadowQuality = PrefGetEnum(PREF_ENUM_SHADOW_QUALITY);
    record->terrainQuality = PrefGetEnum(PREF_ENUM_TERRAIN_QUALITY);
    record->textureLod = PrefGetValue(PREF_VALUE_TEXTURE_LOD);
    record->noLod = PrefGetFlag(PREF_FLAG_NO_LOD);
    record->volMaster = PrefGetValue(PREF_VALUE_VOL_MASTER);
    record->volMusic = PrefGetValue(PREF_VALUE_VOL_MUSIC);
    record->volBackground = PrefGetValue(PREF_VALUE_VOL_BACKGROUND);
    record->volDialog = PrefGetValue(PREF_VALUE_VOL_DIALOG);
    record->volEffect = PrefGetValue(PREF_VALUE_VOL_EFFECT);
    record->volUi = PrefGetValue(PREF_VALUE_VOL_UI);
    record->soundQuality = PrefGetValue(PREF_VALUE_SOUND_QUALITY);
    // Set only if Alt, Ctrl and Shift are all held at the moment of this call.
    record->safeStart = OsInputGetAsyncModifiers(OS_KEY_ALT) &&
                        OsInputGetAsyncModifiers(OS_KEY_CTRL) &&
                        OsInputGetAsyncModifiers(OS_KEY_SHIFT);
}

// The options form one chain, so a later one is ignored altogether: "-sndwinmm -sndfastbuf" sets
// only the WINMM parameter. The device preference, the parameter and both profiles are in place
// before SndInitialize.
void ClientChooseSound() {
    if (ParamGetFlag(PARAM_FLAG_NOSOUND)) {
        SndSetDevicePref(SND_DEVICE_NONE);
    } else if (ParamGetFlag(PARAM_FLAG_MUTE)) {
        SndSetDevicePref(SND_DEVICE_MUTE);
    } else if (ParamGetFlag(PARAM_FLAG_DSOUND)) {
        SndSetDevicePref(SND_DEVICE_DSOUND);
    } else if (ParamGetFlag(PARAM_FLAG_SNDASIO)) {
        SndSetParam(CLIENT_SND_PARAM_ASIO, 1);
        SndSetDevicePref(SND_DEVICE_ALT);
    } else if (ParamGetFlag(PARAM_FLAG_SNDWINMM)) {
        SndSetParam(CLIENT_SND_PARAM_WINMM, 1);
        SndSetDevicePref(SND_DEVICE_ALT);
    } else if (ParamGetFlag(PARAM_FLAG_SNDFASTBUF)) {
        SndSetParam(CLIENT_SND_PARAM_FASTBUF, 1);
    }
    char16_t path[4];
    FileMakeArchivePathId(CLIENT_SOUND_CATEGORY_FILE_ID, path);
    SndLoadCategoryProfile(path);
    FileMakeArchivePathId(CLIENT_SOUND_ENVIRONMENT_FILE_ID, path);
    SndLoadEnvironmentProfile(path);
    SndInitialize(0);
}

void ClientStartEvent(const EventHdr* hdr, const void* data) {
    // The start data: the event system's header, then the login record
    // (both copied out: the queue keeps them at any alignment).
    ClientLoginRecord record{};
    volatile uint8_t* queued = nullptr;
    // The first size test also keeps the subtraction below from wrapping. If any check fails, the
    // record stays zeroed, queued stays null and the start goes on.
    if (hdr && data && hdr->bytes >= sizeof(EventDataStart)) {
        EventDataStart start;
        std::memcpy(&start, data, sizeof start);
        if (start.bytes >= sizeof record &&
            hdr->bytes - sizeof start >= sizeof record) {
            // Remembers where the queue's own copy lies so that it can be zeroed later; volatile
            // keeps the compiler from dropping those writes as dead.
            queued = const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) + sizeof start;
            std::memcpy(&record, const_cast<const uint8_t*>(queued), sizeof record);
        }
    }

    // The hooks are registered before any step that can fail, so that EventQuit from a failed step
    // still reaches ClientShutdownHook.
    EventRegisterHandler(EVENT_QUIT, ClientShutdownHook, 0);
    EventRegisterHandler(EVENT_ACTIVATE_APP, ClientActivityHook, 0);
    EventRegisterHandler(EVENT_FOCUS_GAINED, ClientActivateHook, 0);
    EventRegisterHandler(EVENT_FOCUS_LOST, ClientDeactivateHook, 0);
    EventRegisterHandler(EVENT_TICK, ClientFrameRateHook, 0);
    // The client paces its frames: between them the game thread sleeps.
    EventSetFrameRate(60);
    SeedRandom();
    TextSetEncryptedStrings(CONST_STRING_IDS, ConstEncryptedStringBits());
    ModelSetKeepFiles(1);
    if (EventIsPlayback())
        ModelDisableImpostors(1);
    // Values 0 to 6 are kept; 7 and above, the value being unsigned, are replaced by the stored
    // preference.
    const uint32_t territory = InstallGetTerritory();
    if (territory > 6)
        InstallSetTerritory(PrefGetValue(PREF_VALUE_TERRITORY));
    if (!s_env.runUpdater()) {
        LogMsg(0, "The updater ended the program");
        EventQuit();
        return;
    }
    CompositeInitialize();
    if (!s_env.gcInit(FileCliGetPort())) {
        LogMsg(2, "The login-server client could not start");
        EventQuit();
        return;
    }
    // The result is kept rather than tested at once, so both copies of the record are cleared
    // whether or not the UI started.
    const int started = s_env.uiStart(&record);
    // The UI holds its own copy of the record now: the context's goes.
    ClientWipeLoginRecord(&record);
    if (queued)
        for (size_t i = 0; i < sizeof record; ++i)
            queued[i] = 0;
    if (!started) {
        if (s_startedProc)
            s_startedProc(false);
        return;  // the UI's start has asked the context to end
    }
    // Sound waits for the UI: a failed UI start returns above without loading profiles or opening
    // a device.
    ClientChooseSound();
    s_env.showRoot();
    if (ParamGetFlag(PARAM_FLAG_LODFULL)) {
        ModelForceHighDetail(1);
        ModelDisableImpostors(1);
    }
    DownloadCloseSplash();
    LogMsg(0, "The client's interface is up");
    if (s_startedProc)
        s_startedProc(true);
}

// Must cope with services that never started, since a failed updater gets here before gcInit and
// uiStart have run. Agents are destroyed before the login-server client stops and before the
// models shut down.
void ClientShutdownHook(const EventHdr*, const void*) {
    PrefFlush();
    UiShutdown();
    AgentDestroyAll(1);
    s_env.gcShutdown();
    CompositeReset();
    ModelShutdown();
    SndShutdown();
}

// Any nonzero argument counts as 1, so a call with 5 while already active returns early. The sound
// and the UI hear of real changes only.
void ClientSetActive(int active) {
    if (s_appActive == (active != 0))
        return;
    s_appActive = active != 0;
    SndSetAppActive(s_appActive);
    // A limit of 0 lifts the cap; 60 holds the inactive client back.
    UiSetFrameRateLimit(s_appActive ? 0 : 60);
}

// Acts only when a device exists in fullscreen mode; otherwise activity follows the focus hooks
// alone. The flag is copied out with memcpy because the event data may lie at any alignment.
void ClientActivityHook(const EventHdr* hdr, const void* data) {
    if (!data || !hdr || hdr->bytes < 4)
        return;
    if (!GrDeviceExists() || GrDeviceGetMode(nullptr) != GR_MODE_FULLSCREEN)
        return;
    uint32_t active = 0;
    std::memcpy(&active, data, 4);
    ClientSetActive(int(active));
}

void ClientActivateHook(const EventHdr*, const void*) {
    if (s_appActive == 1)
        return;
    s_appActive = 1;
    SndSetAppActive(1);
    UiSetFrameRateLimit(0);
}

void ClientDeactivateHook(const EventHdr*, const void*) {
    if (s_appActive == 0)
        return;
    s_appActive = 0;
    SndSetAppActive(0);
    UiSetFrameRateLimit(60);
}

// Applies the limit again on each tick event without touching s_appActive, so a different limit
// set in between lasts only until the next tick.
void ClientFrameRateHook(const EventHdr*, const void*) {
    UiSetFrameRateLimit(s_appActive ? 0 : 60);
}
