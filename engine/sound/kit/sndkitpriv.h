// The kit device's state as its tests reach it.
#pragma once

struct AudSystem;

// The device at program start: no mixer, the settings' first values, no
// report written yet. Every buffer must be gone.
void SndKitResetModule();
// While set, Initialize leaves the mixer's clock virtual: no output
// starts, and the test mixes with AudSystemMix.
void SndKitSetVirtualOutput(bool on);
// The mixer while the device runs, or null.
AudSystem* SndKitGetSystem();
// The listener settings SetListenerParams keeps.
struct SndKitListener {
    float rolloff, minFactor, maxFactor, defaultDistance;
};
SndKitListener SndKitGetListener();
// The EAX level the driver scan found, before the cap.
int SndKitGetDetectedEax();
