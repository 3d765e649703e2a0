// The sound device the DirectSound 8 output talks to: our own, shaped like
// DirectSound, playing through the software mixer (platform/audio).
//
// Concepts.
// - The module "dsound.dll" (platform/module) exports DirectSoundCreate8,
//   DirectSoundEnumerateA and GetDeviceID. There is one playback device,
//   "Primary Sound Driver", whose identifier DsDeviceId() gives; its driver
//   file "qvmix.sys" lies in the system folder's "drivers" with a version
//   resource (platform/module).
// - A device object (IDirectSound8) owns one mixer system. Buffers are the
//   primary buffer (format and play state only: the mixer renders 44.1 kHz
//   stereo whatever it is told) and secondary buffers, each a mixer sound
//   played on a mixer channel of its own. A duplicate shares its source's
//   sound (the data) and has its own channel, volume, pan and frequency.
// - "Hardware" buffers (DSBCAPS_LOCHARDWARE) exist only up to a count a
//   test sets (dsoundtest.h; 0 by default: every voice is mixed in
//   software, and a hardware request answers DSERR_INVALIDCALL).
// - 3-D: a buffer with DSBCAPS_CTRL3D gives IDirectSound3DBuffer, a primary
//   buffer with it gives IDirectSound3DListener. A setting made with
//   DS3D_DEFERRED waits for the listener's CommitDeferredSettings; with
//   DS3D_IMMEDIATE it applies at once.
// - Objects are reference counted as COM counts: a creator gives one
//   reference, QueryInterface adds one, Release of the last destroys the
//   object (the interfaces of one object share its count). A buffer keeps
//   its device's mixer alive.
// - Every call is traced with its arguments and result and can be made to
//   fail, or to raise a fault (a thrown DsFault, as a structured exception
//   of the driver), by a test (dsoundtest.h).
//
// Declarations are ours, with DirectSound's names; only the methods the
// program calls exist.
#pragma once

#include <cstdint>

#include "platform/winsys/winsys.h"

namespace win {

using HRESULT = int32_t;
using ULONG = uint32_t;

inline constexpr HRESULT DsResult(uint32_t v) { return HRESULT(v); }
inline constexpr HRESULT DS_OK = 0;
inline constexpr HRESULT DSERR_GENERIC = DsResult(0x80004005);
inline constexpr HRESULT DSERR_NOINTERFACE = DsResult(0x80004002);
inline constexpr HRESULT DSERR_INVALIDPARAM = DsResult(0x80070057);
inline constexpr HRESULT DSERR_OUTOFMEMORY = DsResult(0x8007000E);
inline constexpr HRESULT DSERR_UNSUPPORTED = DsResult(0x80004001);
inline constexpr HRESULT DSERR_INVALIDCALL = DsResult(0x88780032);
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = DsResult(0x88780046);
inline constexpr HRESULT DSERR_BUFFERLOST = DsResult(0x88780096);
inline constexpr HRESULT DSERR_NODRIVER = DsResult(0x88780078);
inline constexpr HRESULT DSERR_ALLOCATED = DsResult(0x8878000A);

// Cooperative levels.
inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;

// Speaker configurations (the low byte).
inline constexpr DWORD DSSPEAKER_HEADPHONE = 1;
inline constexpr DWORD DSSPEAKER_MONO = 2;
inline constexpr DWORD DSSPEAKER_QUAD = 3;
inline constexpr DWORD DSSPEAKER_STEREO = 4;
inline constexpr DWORD DSSPEAKER_SURROUND = 5;
inline constexpr DWORD DSSPEAKER_5POINT1 = 6;
inline constexpr DWORD DSSPEAKER_7POINT1 = 7;

// Buffer capabilities.
inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr DWORD DSBCAPS_LOCHARDWARE = 0x4;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
inline constexpr DWORD DSBCAPS_CTRL3D = 0x10;
inline constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
inline constexpr DWORD DSBCAPS_MUTE3DATMAXDISTANCE = 0x20000;

inline constexpr DWORD DSBPLAY_LOOPING = 0x1;
inline constexpr DWORD DSBSTATUS_PLAYING = 0x1;
inline constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x4;

inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;
inline constexpr LONG DSBPAN_LEFT = -10000;
inline constexpr LONG DSBPAN_RIGHT = 10000;
inline constexpr DWORD DSBFREQUENCY_MIN = 100;
inline constexpr DWORD DSBFREQUENCY_MAX = 200000;

inline constexpr DWORD DS3D_IMMEDIATE = 0;
inline constexpr DWORD DS3D_DEFERRED = 1;

inline constexpr WORD WAVE_FORMAT_PCM = 1;

// 18 bytes as the program keeps it; in memory the compiler's layout.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

// The descriptor's dwSize is 36 (the DirectSound 8 form, with the 3-D
// algorithm) or 20 (the older form, without it); any other is refused.
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    const WAVEFORMATEX* lpwfxFormat;  // null for the primary buffer
    GUID guid3DAlgorithm;
};
inline constexpr DWORD DSBUFFERDESC_BYTES = 36;
inline constexpr DWORD DSBUFFERDESC1_BYTES = 20;

struct DSBCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
};

// Interface identifiers (ours).
inline constexpr GUID IID_IDirectSoundBuffer = {
    0x51ad0001, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x01}};
inline constexpr GUID IID_IDirectSoundBuffer8 = {
    0x51ad0001, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x08}};
inline constexpr GUID IID_IDirectSound3DBuffer = {
    0x51ad0001, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x3b}};
inline constexpr GUID IID_IDirectSound3DListener = {
    0x51ad0001, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x3c}};
inline constexpr GUID IID_IKsPropertySet = {
    0x51ad0001, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x4b}};
// The 3-D algorithms (ours): all zero is DirectSound's default.
inline constexpr GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID DS3DALG_NO_VIRTUALIZATION = {
    0x51ad0003, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x01}};
// Device identifiers (ours): asked of GetDeviceID, they name the device
// that plays by default.
inline constexpr GUID DSDEVID_DefaultPlayback = {
    0x51ad0002, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x01}};

inline bool GuidEqual(const GUID& a, const GUID& b) {
    return __builtin_memcmp(&a, &b, sizeof a) == 0;
}

class IDsUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IDsUnknown() = default;
};

class IDirectSoundBuffer : public IDsUnknown {
public:
    virtual HRESULT GetCaps(DSBCAPS* caps) = 0;
    // Both cursors are the play cursor.
    virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
    // Up to bytes of the format; written gets what was copied.
    virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD bytes, DWORD* written) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    // A region that wraps past the end comes in two parts (the second null
    // otherwise); one lock at a time.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2,
                         DWORD* bytes2, DWORD flags) = 0;
    // A playing buffer only takes the new looping flag.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    // Primary buffer only, with the priority level.
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT SetPan(LONG pan) = 0;
    virtual HRESULT SetFrequency(DWORD hz) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) = 0;
    virtual HRESULT Restore() = 0;
};
class IDirectSoundBuffer8 : public IDirectSoundBuffer {};

class IDirectSound3DBuffer : public IDsUnknown {
public:
    virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
    virtual HRESULT SetMinDistance(float distance, DWORD apply) = 0;
    virtual HRESULT SetMaxDistance(float distance, DWORD apply) = 0;
};

class IDirectSound3DListener : public IDsUnknown {
public:
    virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
    virtual HRESULT SetOrientation(float frontX, float frontY, float frontZ, float topX,
                                   float topY, float topZ, DWORD apply) = 0;
    virtual HRESULT SetDistanceFactor(float metresPerUnit, DWORD apply) = 0;
    virtual HRESULT SetRolloffFactor(float rolloff, DWORD apply) = 0;
    virtual HRESULT CommitDeferredSettings() = 0;
};

// Property sets: a hardware buffer supports those a test chose
// (dsoundtest.h), none by default; QuerySupport answers DSERR_UNSUPPORTED
// for any other. The stand-in keeps no setting (no reverberation).
inline constexpr ULONG KSPROPERTY_SUPPORT_GET = 1;
inline constexpr ULONG KSPROPERTY_SUPPORT_SET = 2;
class IKsPropertySet : public IDsUnknown {
public:
    virtual HRESULT Get(const GUID& set, ULONG id, void* instance, ULONG instanceBytes,
                        void* data, ULONG dataBytes, ULONG* returned) = 0;
    virtual HRESULT Set(const GUID& set, ULONG id, void* instance, ULONG instanceBytes,
                        void* data, ULONG dataBytes) = 0;
    virtual HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support) = 0;
};

class IDirectSound8 : public IDsUnknown {
public:
    // outer must be null (no aggregation).
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                      IDsUnknown* outer) = 0;
    virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                         IDirectSoundBuffer** duplicate) = 0;
    virtual HRESULT GetSpeakerConfig(DWORD* config) = 0;
    virtual HRESULT SetSpeakerConfig(DWORD config) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};

// The exports of "dsound.dll". device null: the default playback device.
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** object, IDsUnknown* outer);
using DirectSoundCreate8Proc = HRESULT (*)(const GUID*, IDirectSound8**, IDsUnknown*);
// Calls back once per playback device (identifier, description, module)
// while the callback answers true.
using DSENUMCALLBACKA = BOOL (*)(GUID* device, const char* description, const char* module,
                                 void* context);
HRESULT DirectSoundEnumerateA(DSENUMCALLBACKA callback, void* context);
using DirectSoundEnumerateAProc = HRESULT (*)(DSENUMCALLBACKA, void*);
// The device an identifier names (DSDEVID_DefaultPlayback: the default).
HRESULT GetDeviceID(const GUID* source, GUID* device);
using GetDeviceIDProc = HRESULT (*)(const GUID*, GUID*);
const GUID& DsDeviceId();

// What a fault raises in place of a call's work, as the driver's own
// structured exception would.
struct DsFault {
    const char* method;
};

}  // namespace win
