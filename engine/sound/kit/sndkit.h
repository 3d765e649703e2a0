// The sound device that plays through the software mixer
// (platform/audio/audio.h): the automatic choice while the hardware mode is
// off, and the "sndasio" and "sndwinmm" choices.
#pragma once

struct SndDevice;

// The device; one per process. A static object, so the engine's device
// slot holds it from before any constructor runs.
extern SndDevice g_sndKitDevice;
inline SndDevice* SndGetKitDevice() {
    return &g_sndKitDevice;
}
