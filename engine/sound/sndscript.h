// Sound scripts: a sound file that is a small program instead of audio.
//
// A script file is a chunk container of type 8: chunk 1 holds the names of
// the files the script plays (UTF-16, each ending with a zero character; a
// last name without its zero ends at the chunk's end), chunk 2 its
// bytecode for a stack machine of 48 instructions (32 stack slots, 32
// variables, a table of keyed values). Playing a script file makes a sound
// object that runs a context of the script (sndobject.h): each run
// executes at most 499 instructions and returns the ms until the next run
// (0 when it has ended and holds no sound or music any more).
//
// Scripts are downloaded code. Every operand is checked: an empty stack
// reads its bottom slot, a full one drops the push, a variable index of 32
// or more is variable 0, a value outside an instruction's range is the
// range's minimum; past the end of the code, an opcode of 48 or more or an
// instruction cut off by the end ends the script. Arithmetic wraps in 32
// bits; random ranges are taken in 64 bits. A context creates at most
// SND_SCRIPT_MAX_VALUES keys of its own (logged once; values set from
// outside always store). A script from the data archive plays only
// archive files: a name of its that is not an archive pseudo path is
// logged and plays nothing, so no downloaded script opens a local file.
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

using HRiff = HHandle;

// What a sound object asks of the sound script it runs.
class CSndScriptContext {
public:
    virtual ~CSndScriptContext() = default;
    // Runs the script once; the ms until its next run, 0 when it ended.
    virtual uint32_t Run() = 0;
    // Whether the script signalled since the last call.
    virtual bool TakeSignal() = 0;
    // The value it signalled last, as it was sent.
    virtual int32_t GetSignal() = 0;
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

inline constexpr unsigned SND_SCRIPT_FILE_TYPE = 8;
inline constexpr uint32_t SND_SCRIPT_CHUNK_NAMES = 1;
inline constexpr uint32_t SND_SCRIPT_CHUNK_CODE = 2;
inline constexpr unsigned SND_SCRIPT_OPCODES = 48;
inline constexpr unsigned SND_SCRIPT_STACK = 32;
inline constexpr unsigned SND_SCRIPT_VARIABLES = 32;
// Instructions a run executes at most.
inline constexpr unsigned SND_SCRIPT_RUN_INSTRUCTIONS = 499;
// Keys instruction 44 may add to a context's values.
inline constexpr unsigned SND_SCRIPT_MAX_VALUES = 256;
// The wait while an ended script still holds sounds or music, and while
// instruction 27 waits for them.
inline constexpr uint32_t SND_SCRIPT_ENDED_WAIT_MS = 100;
inline constexpr uint32_t SND_SCRIPT_HOLD_WAIT_MS = 500;

using HSndScriptCode = HHandle;     // "HSndScriptCode", key 'scod'
using HSndScriptContext = HHandle;  // "HSndScriptContext", key 'sctx'

// The loaded code of a script file read from path (its names are
// combined with path's folder, unless path is an archive pseudo path).
// A container without code still loads: it ends at once.
HSndScriptCode SndScriptCodeLoad(const char16_t* path, HRiff riff);
// A context at its start for a sound of these position, distance and
// flags (the play record's flags & 0x8001A000 are kept, type 1).
HSndScriptContext SndScriptContextCreate(HSndScriptCode code, const float position[3],
                                         float distance, uint32_t flags);
// A context handle of another kind is the assertion "context".
uint32_t SndScriptRun(HSndScriptContext context);
void SndScriptStop(HSndScriptContext context, uint32_t fadeMs);
void SndScriptReset(HSndScriptContext context);
void SndScriptSetPosition(HSndScriptContext context, const float position[3]);
void SndScriptSetVolume(HSndScriptContext context, float volume);
void SndScriptSetValue(HSndScriptContext context, uint32_t key, int32_t value);
int32_t SndScriptTakeSignal(HSndScriptContext context);
int32_t SndScriptGetSignal(HSndScriptContext context);
float SndScriptGetAmplitude(HSndScriptContext context);

// A sound object's view of a context it owns (the handle goes with it).
CSndScriptContext* SndScriptContextWrap(HSndScriptContext context);
