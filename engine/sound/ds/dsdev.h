// The DirectSound 8 output device.
//
// SndGetDsDevice (snddevice.h) gives the device; this header adds its
// settings, which the engine sets before a start and which survive
// Shutdown. The device record is the operation table followed by them.
//
// The library "dsound.dll" is loaded at Initialize, so a machine without it
// only loses this device. Buffers are IDirectSoundBuffer8 references (the
// engine's reference counts are the COM counts). Voices made in hardware
// are counted (GetHardwareSoundCount); the count is atomic, since the
// decode thread creates and releases buffers beside the game thread. The
// device takes no lock of its own.
//
// Reverberation: the stand-in's property sets support nothing, so the EAX
// level detected is 0 and SetEnvironment and SetSoundEnvironment do
// nothing.
#pragma once

#include "engine/sound/snddevice.h"

struct SndDsDevice {
    SndDevice device;
    int maxEaxLevel = 5;             // SetEaxLevel; read at Initialize
    float minDistanceFactor = 0.15f;  // SetListenerParams
    float maxDistanceFactor = 15.0f;
    float defaultDistance = 600.0f;
    float rolloff = 1.0f;
    int maxHardwareSounds = 256;  // SetMaxHardwareSounds
};

inline SndDsDevice* SndDsDeviceOf(SndDevice* device) {
    return reinterpret_cast<SndDsDevice*>(device);
}

// The module's state, for tests.
struct SndDsState {
    bool loaded;          // dsound.dll is held
    bool haveDevice;      // an IDirectSound8
    bool havePrimary;
    bool haveListener;
    bool haveEaxBuffer;
    unsigned descriptorBytes;  // 36, or 20 after the fallback
    int eaxLevelInUse;
    int forceStereo;
    unsigned listenerFaults;  // faults caught at the commit
};
SndDsState SndDsGetState();
// Back to program start: the module's state and the settings (tests).
void SndDsResetModule();
