// What a sound object asks of the sound script it runs.
#pragma once

#include <cstdint>

class CSndScriptContext {
public:
    virtual ~CSndScriptContext() = default;
    // Runs the script once; the ms until its next run, 0 when it ended.
    virtual uint32_t Run() = 0;
    // Whether the script signalled since the last call.
    virtual bool TakeSignal() = 0;
    // Stops the script's own sounds and music, fading over fadeMs.
    virtual void Stop(uint32_t fadeMs) = 0;
    // Back to the start (the sounds it played stop).
    virtual void Reset() = 0;
    virtual void SetPosition(const float position[3]) = 0;
    virtual void SetVolume(float volume) = 0;
    virtual void SetValue(uint32_t key, float value) = 0;
    // The first nonzero amplitude among the script's sounds.
    virtual float GetAmplitude() = 0;
};
