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
// What the start learns of the card: its hardware 2-D and 3-D voices (at
// most 256 of each kind), its EAX level (5, 4, 3 or 2 by the property sets a
// hardware 3-D buffer supports, none above the maximum setting) and, once a
// process, the "DirectSound Device Info" report section with the default
// playback device's description, driver module, version and company, which
// also name the device and its vendor.
//
// Reverberation goes through EAX 2.0 or 3.0 property blocks: the room
// (SetEnvironment) to the listener properties of a 16-byte hardware 3-D
// buffer's property set, each sound's occlusion (SetSoundEnvironment) to
// its own hardware 3-D buffer. Levels 4 and 5 are detected and reported but
// driven as 3. The level in use is the smallest of the detected one, the
// maximum setting and 3; a refused listener block turns EAX off until the
// next Initialize. A card without EAX (the stand-in unless a test gives it
// property sets) has level 0, and both operations do nothing.
#pragma once

#include "engine/sound/snddevice.h"

#include "platform/dsound/dsound.h"

struct SndDsDevice {
    SndDevice device;
    int maxEaxLevel = 5;             // SetEaxLevel; read at Initialize
    float minDistanceFactor = 0.15f;  // SetListenerParams
    float maxDistanceFactor = 15.0f;
    float defaultDistance = 600.0f;
    float rolloff = 1.0f;
    int maxHardwareSounds = 256;  // SetMaxHardwareSounds
};

// The property sets of EAX (property 1 of each carries its whole block;
// property 0x10001 of an FX slot the slot's).
inline constexpr win::GUID DSPROPSETID_EAX20_ListenerProperties = {
    0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
inline constexpr win::GUID DSPROPSETID_EAX20_BufferProperties = {
    0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
inline constexpr win::GUID DSPROPSETID_EAX30_ListenerProperties = {
    0xA8FA6882, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}};
inline constexpr win::GUID DSPROPSETID_EAX30_BufferProperties = {
    0xA8FA6881, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}};
inline constexpr win::GUID EAXPROPERTYID_EAX40_Context = {
    0x1D4870AD, 0x0DEF, 0x43C0, {0xA4, 0x0C, 0x52, 0x36, 0x32, 0x29, 0x63, 0x42}};
inline constexpr win::GUID EAXPROPERTYID_EAX40_FXSlot0 = {
    0xC4D79F1E, 0xF1AC, 0x436B, {0xA8, 0x1D, 0xA7, 0x38, 0xE7, 0x04, 0x54, 0x69}};
inline constexpr win::GUID EAXPROPERTYID_EAX40_FXSlot1 = {
    0x08C00E96, 0x74BE, 0x4491, {0x93, 0xAA, 0xE8, 0xAD, 0x35, 0xA4, 0x91, 0x17}};
inline constexpr win::GUID EAXPROPERTYID_EAX40_FXSlot2 = {
    0x1D433B88, 0xF0F6, 0x4637, {0x91, 0x9F, 0x60, 0xE7, 0xE0, 0x6B, 0x5E, 0xDD}};
inline constexpr win::GUID EAXPROPERTYID_EAX40_FXSlot3 = {
    0xEFFF08EA, 0xC7D8, 0x44AB, {0x93, 0xAD, 0x6D, 0xBD, 0x5F, 0x91, 0x00, 0x64}};
inline constexpr win::GUID EAXPROPERTYID_EAX40_Source = {
    0x1B86B823, 0x22DF, 0x4EAE, {0x8B, 0x3C, 0x12, 0x78, 0xCE, 0x54, 0x42, 0x27}};
inline constexpr win::GUID EAXPROPERTYID_EAX50_Context = {
    0x57E13437, 0xB932, 0x4AB2, {0xB8, 0xBD, 0x52, 0x66, 0xC1, 0xA8, 0x87, 0xEE}};
inline constexpr win::GUID EAXPROPERTYID_EAX50_FXSlot0 = {
    0x91F9590F, 0xC388, 0x407A, {0x84, 0xB0, 0x1B, 0xAE, 0x0E, 0xF7, 0x1A, 0xBC}};
inline constexpr win::GUID EAXPROPERTYID_EAX50_FXSlot1 = {
    0x8F5F7ACA, 0x9608, 0x4965, {0x81, 0x37, 0x82, 0x13, 0xC7, 0xB9, 0xD9, 0xDE}};
inline constexpr win::GUID EAXPROPERTYID_EAX50_FXSlot2 = {
    0x3C0F5252, 0x9834, 0x46F0, {0xA1, 0xD8, 0x5B, 0x95, 0xC4, 0xA0, 0x0A, 0x30}};
inline constexpr win::GUID EAXPROPERTYID_EAX50_FXSlot3 = {
    0xE2EB0EAA, 0xE806, 0x45E7, {0x9F, 0x86, 0x06, 0xC1, 0x57, 0x1A, 0x6F, 0xA3}};
inline constexpr win::GUID EAXPROPERTYID_EAX50_Source = {
    0x5EDF82F0, 0x24A7, 0x4F38, {0x8E, 0x64, 0x2F, 0x09, 0xCA, 0x05, 0xDE, 0xE1}};
inline constexpr win::ULONG SND_DS_EAX_ALL_PROPERTIES = 1;
inline constexpr win::ULONG SND_DS_EAX_FXSLOT_ALL_PROPERTIES = 0x10001;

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
    bool haveEaxProperties;   // the EAX buffer's property set
    int deviceCount;          // devices the report's enumeration saw
    bool reportWritten;
    bool win9x;  // the ANSI file and version functions; never on this system
};
SndDsState SndDsGetState();
// Back to program start: the module's state and the settings (tests).
void SndDsResetModule();
// The report reads the driver's version by the ANSI functions, as on the
// Windows 9x family (tests; SndDsResetModule clears it).
void SndDsTestSetWin9x(bool on);
