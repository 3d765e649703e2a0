// The DirectSound stand-in as tests drive it: the call trace, faults, the
// machine's speaker configuration and hardware voices, and the mixer the
// device plays through.
//
// The trace (kept from the first DsTestReset on, so the program itself
// keeps none) holds every call made on any of the stand-in's interfaces and
// exports, in order: the method name, its arguments as numbers (a float as
// its bits, a pointer as 0 or 1 for "given") and its result (AddRef and
// Release record the count they return). Structured arguments:
//   CreateSoundBuffer: descriptor size, flags, bytes, the format's rate and
//     channels (0, 0 without one), then the 3-D algorithm as two words
//     (DsGuidWords; 0, 0 for a 20-byte descriptor).
//   Lock: offset, bytes, flags. Play: reserved, priority, flags.
//   SetFormat: channels, rate, average bytes a second, block alignment, bits.
//   SetCooperativeLevel: window given, level.
//
// AddRef and Release have one argument: the kind of object (DS_OBJECT_*)
// whose interface they were called on.
//
// A fault makes a method answer a chosen result instead of doing its work
// for the next `times` matching calls (-1: until cleared), or, with raise,
// throw a DsFault from inside it, as a structured exception of the driver
// would arrive. Every (index, value) pair of `where` must equal the
// recorded argument. The faulted call is in the trace with its result.
//
// DsTestReset: an empty trace kept from now on, no faults, the stereo
// speaker configuration, no hardware voices, no property sets and no
// recorded writes, and a virtual clock: devices
// made afterwards never start real output, and DsTestMix advances them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dsound/dsound.h"

struct AudSystem;

namespace win {

void DsTestReset();

enum : uint64_t {
    DS_OBJECT_DEVICE = 1,
    DS_OBJECT_PRIMARY,
    DS_OBJECT_BUFFER,
    DS_OBJECT_3D_BUFFER,
    DS_OBJECT_LISTENER,
    DS_OBJECT_PROPERTY_SET,
};

struct DsCall {
    std::string method;
    std::vector<uint64_t> args;
    HRESULT result;
};
std::vector<DsCall> DsTrace();
void DsTraceClear();
unsigned DsTraceCount(const char* method);
// The last call of a method (method empty when there was none).
DsCall DsTraceLast(const char* method);
// The methods in order, separated by spaces.
std::string DsTraceMethods();
inline uint64_t DsFloatArg(float f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, sizeof u);
    return u;
}
// A GUID's 16 bytes as two little-endian words, as the trace gives them.
std::pair<uint64_t, uint64_t> DsGuidWords(const GUID& guid);

struct DsFaultSpec {
    std::string method;
    HRESULT result;
    int times;  // -1: until cleared
    std::vector<std::pair<unsigned, uint64_t>> where;
    bool raise = false;  // throw a DsFault instead of answering result
    int after = 0;       // matching calls let through before the first faulted
};
void DsFaultAdd(DsFaultSpec fault);
void DsFaultClear();

// What GetSpeakerConfig answers until a SetSpeakerConfig changes it.
void DsTestSetSpeakerConfig(DWORD config);
// Hardware buffers the device can hold at once.
void DsTestSetHardwareBuffers(unsigned count);
// The property sets a hardware buffer's IKsPropertySet supports (get and
// set, every property of them), as a card's driver would; none by default,
// and a software buffer's supports none.
void DsTestSetPropertySets(std::vector<GUID> sets);
// Every IKsPropertySet::Set since the reset, in order, with its data and
// result (a faulted one too).
struct DsPropertyWrite {
    GUID set;
    ULONG id;
    std::vector<uint8_t> data;
    HRESULT result;
};
std::vector<DsPropertyWrite> DsTestPropertyWrites();
// Hardware buffers alive now.
unsigned DsTestHardwareBuffersInUse();
// The mixer of the most recently made device still alive (null: none).
AudSystem* DsTestMixer();
// Mixes frames on that device's virtual clock (nothing without a device).
void DsTestMix(unsigned frames);
// Device states alive: a device object or any of its buffers holds one,
// with its mixer.
unsigned DsTestDevicesAlive();
// The device objects alive, each with a reference added for the caller
// (one a program dropped without releasing it is still here).
std::vector<IDirectSound8*> DsTestDeviceObjects();

}  // namespace win
