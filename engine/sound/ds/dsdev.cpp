// The DirectSound 8 output device (dsdev.h).
//
// Initialize loads "dsound.dll", makes the default playback device, the
// primary buffer (3-D when it can, with the listener), sets the mixing
// format at the priority level and counts the hardware voices. Sounds are
// secondary buffers: streams in hardware when the hardware class allows
// it, cached masters in software, copied into hardware or duplicated in
// software for each play.
//
// Faults: the driver's exceptions during Initialize end the start (the
// objects it made are dropped, not released: they may be what failed);
// at the listener's commit the first one is forgiven and the second marks
// the device lost. DSERR_NODRIVER marks it lost wherever it comes; the
// engine then turns sound off.
#include "engine/sound/ds/dsdev.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/sound/snd.h"
#include "engine/sound/sndenv.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/errdump/report.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/log.h"
#include "platform/dsound/dsound.h"
#include "platform/module/module.h"

namespace dsdev {

using win::DWORD;
using win::HRESULT;
using win::IDirectSound3DBuffer;
using win::IDirectSound3DListener;
using win::IDirectSoundBuffer;
using win::IDirectSoundBuffer8;
using win::IKsPropertySet;

// The 3-D algorithm the device asks for hardware streams and for the two
// highest quality presets: all zero but the twelfth byte.
constexpr win::GUID kHardwareAlgorithm = {0, 0, 0, {0, 0, 0, 0xC0, 0, 0, 0, 0}};

// The single-precision metres per unit of the world.
constexpr float kDistanceFactor = 0.025400052f;

// The one state block of the device, shared by every operation below. The caller's options
// (distances, EAX maximum, hardware cap) live in the SndDsDevice instead, except forceStereo,
// which is kept here. A null pointer means "not made", and the operations test listener, eaxProps
// and eaxInUse to skip what this start could not provide.
struct Module {
    win::HMODULE library = nullptr;
    win::IDirectSound8* dsound = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;
    IDirectSoundBuffer8* eaxBuffer = nullptr;
    IKsPropertySet* eaxProps = nullptr;
    // The level DetectEax found, 0 or 2 to 5. eaxInUse is the level whose property blocks are
    // really sent, at most 3, and it drops to 0 when the card refuses a listener block.
    int eaxDetected = 0;
    int eaxInUse = 0;
    // The descriptor size that worked for the primary buffer. Later buffers start from it, so
    // CreateBuffer8 needs no retry of its own.
    DWORD descriptorBytes = win::DSBUFFERDESC_BYTES;
    // Set by a missing driver or by repeated listener faults. Initialize does not clear it;
    // ClearDeviceLost does.
    std::atomic<int> lost{0};
    std::atomic<int> hardwareSounds{0};  // changed by the game and decode threads
    int channels2d = 0, channels3d = 0;
    int speakerMode = 0;
    int forceStereo = 0;
    int deviceCount = 0;
    char deviceName[48] = "Unknown Device";
    char vendorName[48] = "Unknown Vendor";
    unsigned listenerFaults = 0;  // never reset
    bool reportWritten = false;   // once a process
    // The Windows 9x family takes the ANSI forms of the file and version
    // functions; this system never reports itself as one.
    bool win9x = false;
};
Module s_ds;

// The options beside the generic device. They are stored by the setters below, even before
// Initialize, and read when a start or a play needs them.
SndDsDevice* Settings(SndDevice* d) {
    return SndDsDeviceOf(d);
}

// The engine's SndBuffer is the interface pointer itself under another type. There is no table
// behind it, so a handle is valid just as long as a reference to the buffer is held.
IDirectSoundBuffer8* Dsb(SndBuffer b) {
    return reinterpret_cast<IDirectSoundBuffer8*>(b);
}
SndBuffer Handle(IDirectSoundBuffer8* b) {
    return reinterpret_cast<SndBuffer>(b);
}

// Raises the flag and leaves it alone for any other result, so a later success does not hide an
// earlier loss.
void CheckNoDriver(HRESULT hr) {
    if (hr == win::DSERR_NODRIVER)
        s_ds.lost = 1;
}

// The result is returned by value. A buffer descriptor holds the address of a format, so callers
// keep it in a local that outlives the creation call.
win::WAVEFORMATEX WaveFormat(const SndWaveFormat& f) {
    return win::WAVEFORMATEX{f.formatTag,  f.channels,      f.samplesPerSec, f.avgBytesPerSec,
                             f.blockAlign, f.bitsPerSample, f.extraSize};
}

// CreateSoundBuffer; a refused 36-byte descriptor is tried once more at 20
// bytes, and when that goes every later descriptor is 20 bytes long.
HRESULT CreateBuffer(win::DSBUFFERDESC* desc, IDirectSoundBuffer** out) {
    HRESULT hr = s_ds.dsound->CreateSoundBuffer(desc, out, nullptr);
    if (hr >= 0)
        return hr;
    // 36 bytes less the 16 of the trailing GUID is 20, so the short form leaves out
    // guid3DAlgorithm and any algorithm a caller chose is not passed on.
    desc->dwSize = win::DSBUFFERDESC1_BYTES;
    hr = s_ds.dsound->CreateSoundBuffer(desc, out, nullptr);
    // Remembered only on success. When both sizes are refused the fault lies elsewhere, for
    // example in the flags, and the next attempt still starts at the size in force.
    if (hr >= 0)
        s_ds.descriptorBytes = win::DSBUFFERDESC1_BYTES;
    return hr;
}

// As IDirectSoundBuffer8, the first interface released.
HRESULT CreateBuffer8(win::DSBUFFERDESC* desc, IDirectSoundBuffer8** out) {
    *out = nullptr;
    IDirectSoundBuffer* first = nullptr;
    // No second try at 20 bytes here: the caller fills in dwSize, normally from descriptorBytes,
    // which the primary buffer has settled by then.
    HRESULT hr = s_ds.dsound->CreateSoundBuffer(desc, &first, nullptr);
    if (hr < 0)
        return hr;
    hr = first->QueryInterface(win::IID_IDirectSoundBuffer8, reinterpret_cast<void**>(out));
    // The query took its own reference, so dropping the first leaves exactly one, owned by the
    // caller. When the query failed, this release destroys the buffer.
    first->Release();
    return hr;
}

// Mono 16-bit PCM: 2 bytes a frame, so 44100 * 2 = 88200 bytes a second. The probe buffers are 16
// bytes long, which is 8 frames.
const win::WAVEFORMATEX kProbeFormat{win::WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};

// How many hardware buffers of each asked kind can be made (at most 256).
int CountHardwareBuffers(bool check3D, bool check2D) {
    // With neither kind asked the loop would not run and the count would be 0, which reads like a
    // card without hardware voices.
    ASSERT_TEXT(check3D || check2D, "check3D || check2D");
    constexpr unsigned kMax = 256;
    constexpr DWORD kCommon = win::DSBCAPS_GETCURRENTPOSITION2 | win::DSBCAPS_CTRLVOLUME |
                              win::DSBCAPS_CTRLFREQUENCY | win::DSBCAPS_LOCHARDWARE;
    win::DSBUFFERDESC desc3d{s_ds.descriptorBytes, kCommon | win::DSBCAPS_CTRL3D, 16, 0,
                             &kProbeFormat, {}};
    // The two descriptors differ in their flags alone: 3-D control in one, pan control in the
    // other, since DirectSound does not allow both on one buffer.
    win::DSBUFFERDESC desc2d = desc3d;
    desc2d.dwFlags = kCommon | win::DSBCAPS_CTRLPAN;
    // Room for 256 of each kind, the most the loop can make when both are asked.
    IDirectSoundBuffer8* made[2 * kMax];
    unsigned count = 0, count3d = 0, count2d = 0;
    bool more3d = check3D, more2d = check2D;
    // One buffer of each wanted kind per round, so that with both asked they share the card's
    // voices evenly. A kind stops at its first refusal or at 256, and the other goes on.
    while (more3d || more2d) {
        if (more3d) {
            IDirectSoundBuffer8* b = nullptr;
            if (CreateBuffer8(&desc3d, &b) >= 0 && b) {
                made[count++] = b;
                more3d = ++count3d < kMax;
            } else {
                more3d = false;
            }
        }
        if (more2d) {
            IDirectSoundBuffer8* b = nullptr;
            if (CreateBuffer8(&desc2d, &b) >= 0 && b) {
                made[count++] = b;
                more2d = ++count2d < kMax;
            } else {
                more2d = false;
            }
        }
    }
    // Every probe is kept until here, because a buffer released early would free its voice and be
    // counted again. Afterwards the voices are free for the next count, so the 2-D and 3-D figures
    // may describe the same voices and should not be added up.
    for (unsigned i = 0; i < count; ++i)
        made[i]->Release();
    return int(count);
}

// Makes a small hardware 3-D buffer that is not played: EAX listener properties are reached
// through the property set of a secondary buffer, so one has to exist for as long as EAX is used.
// On return eaxBuffer and eaxProps are either both set or both null.
HRESULT CreateEaxBuffer() {
    win::DSBUFFERDESC desc{win::DSBUFFERDESC_BYTES,
                           win::DSBCAPS_LOCHARDWARE | win::DSBCAPS_CTRL3D,
                           16,
                           0,
                           &kProbeFormat,
                           {}};
    HRESULT hr = CreateBuffer8(&desc, &s_ds.eaxBuffer);
    if (hr < 0 || !s_ds.eaxBuffer) {
        s_ds.eaxBuffer = nullptr;
        return hr;
    }
    hr = s_ds.eaxBuffer->QueryInterface(win::IID_IKsPropertySet,
                                        reinterpret_cast<void**>(&s_ds.eaxProps));
    if (hr < 0 || !s_ds.eaxProps) {
        // A buffer without the property set is of no use and would hold on to a hardware voice.
        s_ds.eaxBuffer->Release();
        s_ds.eaxBuffer = nullptr;
        s_ds.eaxProps = nullptr;
    }
    return hr;
}

// Whether the card both gets and sets a property of a set.
bool EaxSupported(IKsPropertySet* props, const win::GUID& set, win::ULONG property) {
    win::ULONG support = 0;
    // Both bits must be present. A card that reports get without set, or the reverse, counts as
    // not supporting the property.
    constexpr win::ULONG kBoth = win::KSPROPERTY_SUPPORT_GET | win::KSPROPERTY_SUPPORT_SET;
    return props->QuerySupport(set, property, &support) >= 0 && (support & kBoth) == kBoth;
}

// EAX 4 and 5: the context, the four FX slots and the source.
bool EaxContextSupported(IKsPropertySet* props, const win::GUID& context,
                         const win::GUID (&slots)[4], const win::GUID& source) {
    // All six queries must pass, and the first refusal ends the check.
    if (!EaxSupported(props, context, SND_DS_EAX_ALL_PROPERTIES))
        return false;
    for (const win::GUID& slot : slots) {
        if (!EaxSupported(props, slot, SND_DS_EAX_FXSLOT_ALL_PROPERTIES))
            return false;
    }
    return EaxSupported(props, source, SND_DS_EAX_ALL_PROPERTIES);
}

// The highest level the card supports and the maximum allows; a level the
// maximum forbids falls through to the next lower one.
void DetectEax(int maxLevel) {
    // Cleared first, so that a start without the EAX buffer reports 0 and not the level of an
    // earlier start.
    s_ds.eaxDetected = 0;
    IKsPropertySet* props = s_ds.eaxProps;
    if (!s_ds.dsound || !props)
        return;
    const win::GUID slots50[4] = {EAXPROPERTYID_EAX50_FXSlot0, EAXPROPERTYID_EAX50_FXSlot1,
                                  EAXPROPERTYID_EAX50_FXSlot2, EAXPROPERTYID_EAX50_FXSlot3};
    const win::GUID slots40[4] = {EAXPROPERTYID_EAX40_FXSlot0, EAXPROPERTYID_EAX40_FXSlot1,
                                  EAXPROPERTYID_EAX40_FXSlot2, EAXPROPERTYID_EAX40_FXSlot3};
    auto pair = [&](const win::GUID& listener, const win::GUID& buffer) {
        return EaxSupported(props, listener, SND_DS_EAX_ALL_PROPERTIES) &&
               EaxSupported(props, buffer, SND_DS_EAX_ALL_PROPERTIES);
    };
    // Tried from the highest level down. With a card that supports everything and a maximum of 3,
    // the level 5 test fails on 3 > 4, level 4 on 3 > 3, and level 3 passes on 3 > 2. Level 1 is
    // not probed, so a maximum of 1 gives 0.
    if (EaxContextSupported(props, EAXPROPERTYID_EAX50_Context, slots50,
                            EAXPROPERTYID_EAX50_Source) &&
        maxLevel > 4)
        s_ds.eaxDetected = 5;
    else if (EaxContextSupported(props, EAXPROPERTYID_EAX40_Context, slots40,
                                 EAXPROPERTYID_EAX40_Source) &&
             maxLevel > 3)
        s_ds.eaxDetected = 4;
    else if (pair(DSPROPSETID_EAX30_ListenerProperties, DSPROPSETID_EAX30_BufferProperties) &&
             maxLevel > 2)
        s_ds.eaxDetected = 3;
    else if (pair(DSPROPSETID_EAX20_ListenerProperties, DSPROPSETID_EAX20_BufferProperties) &&
             maxLevel > 1)
        s_ds.eaxDetected = 2;
}

// Works on whatever exists and nulls it, so both Shutdown and a refused property may call it, in
// either order.
void ReleaseEax() {
    if (s_ds.eaxBuffer) {
        s_ds.eaxBuffer->Release();
        s_ds.eaxBuffer = nullptr;
    }
    if (s_ds.eaxProps) {
        s_ds.eaxProps->Release();
        s_ds.eaxProps = nullptr;
    }
}

// A listener block to the EAX buffer's property set. A refusal turns EAX
// off until the next Initialize.
void SetEaxProperty(const win::GUID& set, win::ULONG property, void* data, win::ULONG bytes) {
    // The caller has checked eaxProps. After a refusal it is null, so the pointer must not be used
    // again without a new check.
    const HRESULT hr = s_ds.eaxProps->Set(set, property, nullptr, 0, data, bytes);
    if (hr >= 0)
        return;
    LogMsg(2, "DsDev::SetEaxProperty() failed %#x; EAX is off", unsigned(hr));
    ReleaseEax();
    // With 0 here SetEnvironment and SetSoundEnvironment return early, and sounds play on without
    // EAX.
    s_ds.eaxInUse = 0;
}

// ---- EAX property blocks -------------------------------------------------------

constexpr uint32_t kEaxListenerFlags = 0x20;
constexpr uint32_t kEaxBufferFlags = 7;
constexpr float kEaxEnvironmentSize = 7.5f;

// The card reads these blocks as raw memory, so the order and the width of the fields are the
// interface. Fourteen fields of 4 bytes make the 56 checked below; reordering two fields of one
// size would pass that check and still send wrong values.
struct EaxListener20 {
    int32_t room, roomHf;
    float roomRolloff, decayTime, decayHfRatio;
    int32_t reflections;
    float reflectionsDelay;
    int32_t reverb;
    float reverbDelay;
    uint32_t environment;
    float environmentSize, environmentDiffusion, airAbsorptionHf;
    uint32_t flags;
};
static_assert(sizeof(EaxListener20) == 56);

// The level 3 block is not the level 2 block extended: the environment fields lead and roomRolloff
// moves to the end, so neither can be sent in place of the other. 28 values of 4 bytes make 112.
struct EaxListener30 {
    uint32_t environment;
    float environmentSize, environmentDiffusion;
    int32_t room, roomHf, roomLf;
    float decayTime, decayHfRatio, decayLfRatio;
    int32_t reflections;
    float reflectionsDelay, reflectionsPan[3];
    int32_t reverb;
    float reverbDelay, reverbPan[3];
    float echoTime, echoDepth, modulationTime, modulationDepth;
    float airAbsorptionHf, hfReference, lfReference, roomRolloff;
    uint32_t flags;
};
static_assert(sizeof(EaxListener30) == 112);

// The block for one sound at level 2, 13 values of 4 bytes. It goes to the property set of the
// sound's own buffer, where the listener blocks go to the shared EAX buffer.
struct EaxBuffer20 {
    int32_t direct, directHf, room, roomHf;
    float roomRolloff;
    int32_t obstruction;
    float obstructionLfRatio;
    int32_t occlusion;
    float occlusionLfRatio, occlusionRoomRatio;
    int32_t outsideVolumeHf;
    float airAbsorption;
    uint32_t flags;
};
static_assert(sizeof(EaxBuffer20) == 52);

// The level 3 form for one sound, 18 values of 4 bytes. Exclusion, the direct occlusion ratio,
// doppler and rolloff are new against level 2, and they shift the fields that follow.
struct EaxBuffer30 {
    int32_t direct, directHf, room, roomHf;
    int32_t obstruction;
    float obstructionLfRatio;
    int32_t occlusion;
    float occlusionLfRatio, occlusionRoomRatio, occlusionDirectRatio;
    int32_t exclusion;
    float exclusionLfRatio;
    int32_t outsideVolumeHf;
    float doppler, rolloff, roomRolloff, airAbsorption;
    uint32_t flags;
};
static_assert(sizeof(EaxBuffer30) == 72);

// Designated in the blocks' order, which the compiler holds them to.
EaxListener20 Listener20(const SndEnvironment& e) {
    // Level 2 has no place for the low-frequency values, the pans, the echo and the modulation of
    // the environment, so these are dropped.
    return EaxListener20{.room = e.room,
                         .roomHf = e.roomHf,
                         .roomRolloff = e.roomRolloff,
                         .decayTime = e.decayTime,
                         .decayHfRatio = e.decayHfRatio,
                         .reflections = e.reflections,
                         .reflectionsDelay = e.reflectionsDelay,
                         .reverb = e.reverb,
                         .reverbDelay = e.reverbDelay,
                         .environment = 0,
                         .environmentSize = kEaxEnvironmentSize,
                         .environmentDiffusion = e.diffusion,
                         .airAbsorptionHf = e.airAbsorptionHf,
                         .flags = kEaxListenerFlags};
}

// Carries the whole set that level 2 has to drop. The environment number, the size, the two
// reference frequencies and the flags are fixed here, so a caller cannot change them through
// SndEnvironment.
EaxListener30 Listener30(const SndEnvironment& e) {
    return EaxListener30{
        .environment = 0,
        .environmentSize = kEaxEnvironmentSize,
        .environmentDiffusion = e.diffusion,
        .room = e.room,
        .roomHf = e.roomHf,
        .roomLf = e.roomLf,
        .decayTime = e.decayTime,
        .decayHfRatio = e.decayHfRatio,
        .decayLfRatio = e.decayLfRatio,
        .reflections = e.reflections,
        .reflectionsDelay = e.reflectionsDelay,
        .reflectionsPan = {e.reflectionsPan[0], e.reflectionsPan[1], e.reflectionsPan[2]},
        .reverb = e.reverb,
        .reverbDelay = e.reverbDelay,
        .reverbPan = {e.reverbPan[0], e.reverbPan[1], e.reverbPan[2]},
        .echoTime = e.echoTime,
        .echoDepth = e.echoDepth,
        .modulationTime = e.modulationTime,
        .modulationDepth = e.modulationDepth,
        .airAbsorptionHf = e.airAbsorptionHf,
        .hfReference = 5000.0f,
        .lfReference = 250.0f,
        .roomRolloff = e.roomRolloff,
        .flags = kEaxListenerFlags};
}

// The sound's exclusion has no field at level 2 and is left out. The room ratio, the outside
// volume and the air absorption are constants.
EaxBuffer20 Buffer20(const SndSoundEnvironment& e) {
    return EaxBuffer20{.direct = e.direct,
                       .directHf = e.directHf,
                       .room = e.room,
                       .roomHf = e.roomHf,
                       .roomRolloff = e.roomRolloff,
                       .obstruction = e.obstruction,
                       .obstructionLfRatio = e.obstructionLfRatio,
                       .occlusion = e.occlusion,
                       .occlusionLfRatio = e.occlusionLfRatio,
                       .occlusionRoomRatio = 0.5f,
                       .outsideVolumeHf = 0,
                       .airAbsorption = 0.0f,
                       .flags = kEaxBufferFlags};
}

// Takes exclusion as well, but sends 0 for roomRolloff where Buffer20 sends the sound's value. The
// fixed room ratio and air absorption also differ from those of level 2, so the two functions
// cannot share their constants.
EaxBuffer30 Buffer30(const SndSoundEnvironment& e) {
    return EaxBuffer30{.direct = e.direct,
                       .directHf = e.directHf,
                       .room = e.room,
                       .roomHf = e.roomHf,
                       .obstruction = e.obstruction,
                       .obstructionLfRatio = e.obstructionLfRatio,
                       .occlusion = e.occlusion,
                       .occlusionLfRatio = e.occlusionLfRatio,
                       .occlusionRoomRatio = 1.5f,
                       .occlusionDirectRatio = 1.0f,
                       .exclusion = e.exclusion,
                       .exclusionLfRatio = e.exclusionLfRatio,
                       .outsideVolumeHf = 0,
                       .doppler = 0.0f,
                       .rolloff = 0.0f,
                       .roomRolloff = 0.0f,
                       .airAbsorption = 1.0f,
                       .flags = kEaxBufferFlags};
}

// ---- The device report ---------------------------------------------------------

void Append(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[1024];
    // One call adds at most 1023 characters; anything longer is cut off, not overrun. The report
    // is therefore built from several short calls.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *text += line;
}

// The array size comes from the argument, so a long name is cut to fit and always ends in a zero:
// the 48-byte names hold 47 characters.
template <size_t N>
void CopyName(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src);
}

// What the report reads of the driver's version resource.
struct DriverVersion {
    // Two 16-bit parts in each: 0x0005000A in ms stands for version 5.10.
    win::DWORD ms = 0, ls = 0;
    bool haveCompany = false;  // for language 1033 with code page 1200
    std::string company;
};

constexpr win::DWORD kMaxVersionBytes = 8192;

// The translation table is a run of 16-bit pairs, language then code page. bytes / 2 gives the
// words: 8 bytes are 4 words, read as pairs at 0 and 2, while a trailing half pair is not read.
// 1033 is 0x0409 and 1200 is 0x04B0, which together form the "040904b0" of the string path used
// below.
bool ListsEnglish(const void* value, win::UINT bytes) {
    const auto* pairs = static_cast<const uint16_t*>(value);
    for (win::UINT i = 0; i + 1 < bytes / 2; i += 2) {
        if (pairs[i] == 1033 && pairs[i + 1] == 1200)
            return true;
    }
    return false;
}

// The version of <system folder>\drivers\<module>, by the wide functions or,
// on the Windows 9x family, the ANSI ones; false when the file has none, or
// one beyond 8192 bytes, or it cannot be read.
bool ReadDriverVersion(const char* module, DriverVersion* out) {
    std::vector<uint8_t> block;
    void* value = nullptr;
    win::UINT bytes = 0;
    win::DWORD handle = 0;
    if (s_ds.win9x) {
        char dir[MAX_PATH];
        const win::UINT n = win::GetSystemDirectoryA(dir, MAX_PATH);
        // A result of MAX_PATH or more is the size the call would have needed, not a length
        // written, so the buffer must not be used then.
        if (n == 0 || n >= MAX_PATH)
            return false;
        const std::string path = std::string(dir) + "\\drivers\\" + module;
        const win::DWORD size = win::GetFileVersionInfoSizeA(path.c_str(), &handle);
        if (size == 0 || size > kMaxVersionBytes)
            return false;
        block.resize(size);
        if (!win::GetFileVersionInfoA(path.c_str(), handle, size, block.data()) ||
            !win::VerQueryValueA(block.data(), "\\", &value, &bytes) ||
            bytes < sizeof(win::VS_FIXEDFILEINFO))
            return false;
    } else {
        char16_t dir[MAX_PATH];
        const win::UINT n = win::GetSystemDirectoryW(dir, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return false;
        std::u16string wideModule(OsStrWideLength(module), u'\0');
        OsStrToWide(wideModule.data(), module, unsigned(wideModule.size() + 1));
        const std::u16string path = std::u16string(dir) + u"\\drivers\\" + wideModule;
        const win::DWORD size = win::GetFileVersionInfoSizeW(path.c_str(), &handle);
        if (size == 0 || size > kMaxVersionBytes)
            return false;
        block.resize(size);
        if (!win::GetFileVersionInfoW(path.c_str(), handle, size, block.data()) ||
            !win::VerQueryValueW(block.data(), u"\\", &value, &bytes) ||
            bytes < sizeof(win::VS_FIXEDFILEINFO))
            return false;
    }
    // The value points into block, which is why block lives to the end of the function and the
    // company name is copied out of it.
    const auto* fixed = static_cast<const win::VS_FIXEDFILEINFO*>(value);
    out->ms = fixed->dwFileVersionMS;
    out->ls = fixed->dwFileVersionLS;
    if (s_ds.win9x) {
        // The version is already stored, so a missing translation or company name still returns
        // true. The caller tells the cases apart by haveCompany.
        if (!win::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &bytes) ||
            !ListsEnglish(value, bytes))
            return true;
        if (win::VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value,
                                &bytes)) {
            const auto* narrow = static_cast<const char*>(value);
            // Stops at the first zero or at the reported length, whichever comes first, so a
            // string without a terminator is not read past its end.
            out->company.assign(narrow, std::find(narrow, narrow + bytes, '\0'));
            out->haveCompany = true;
        }
    } else {
        if (!win::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &bytes) ||
            !ListsEnglish(value, bytes))
            return true;
        if (win::VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName",
                                &value, &bytes)) {
            const auto* wide = static_cast<const char16_t*>(value);
            const std::u16string company(wide, std::find(wide, wide + bytes, u'\0'));
            // The report and vendorName hold narrow text, so the wide name is converted here, into
            // at most 256 bytes.
            char narrow[256];
            OsStrToAnsi(narrow, company.c_str(), sizeof narrow);
            out->company = narrow;
            out->haveCompany = true;
        }
    }
    return true;
}

// One enumerated device; only the default playback device is described.
// Always asks for the next.
win::BOOL EnumCallback(win::GUID* device, const char* description, const char* module,
                       void* context) {
    auto* text = static_cast<std::string*>(context);
    // The enumeration's entry for the primary driver comes with a null GUID. It is an alias for
    // one of the real devices, so it is passed over and not counted.
    if (!device || !description || !module || !text)
        return 1;
    // Counted before the test for the default device, so the figure covers each real device
    // listed.
    ++s_ds.deviceCount;
    auto getDeviceId = reinterpret_cast<win::GetDeviceIDProc>(
        win::GetProcAddress(s_ds.library, "GetDeviceID"));
    win::GUID playback{};
    // DSDEVID_DefaultPlayback is a placeholder GUID. GetDeviceID turns it into that of the actual
    // device, which is the form the enumeration reports, so the placeholder itself would match
    // nothing.
    if (!getDeviceId || getDeviceId(&win::DSDEVID_DefaultPlayback, &playback) < 0 ||
        !win::GuidEqual(playback, *device))
        return 1;
    DriverVersion version;
    // Without a readable driver version neither the text nor the device name is set, and the
    // "Unknown" names stay.
    if (!ReadDriverVersion(module, &version))
        return 1;
    Append(text,
           "Description  = %s\r\nModule       = %s\r\nVersion (MS) = 0x%08x\r\n"
           "Version (LS) = 0x%08x\r\n",
           description, module, unsigned(version.ms), unsigned(version.ls));
    CopyName(s_ds.deviceName, description);
    if (!version.haveCompany)
        return 1;
    Append(text, "Company      = %s\r\n", version.company.c_str());
    CopyName(s_ds.vendorName, version.company.c_str());
    return 1;
}

// Once a process: the default playback device, the counts and the EAX
// level as the report's "DirectSound Device Info" section.
void ReportDeviceInfo() {
    if (s_ds.reportWritten)
        return;
    // Set before anything can fail, so a report that could not be made is not tried again at the
    // next start.
    s_ds.reportWritten = true;
    auto enumerate = reinterpret_cast<win::DirectSoundEnumerateAProc>(
        win::GetProcAddress(s_ds.library, "DirectSoundEnumerateA"));
    if (!enumerate)
        return;
    CopyName(s_ds.deviceName, "Unknown Device");
    CopyName(s_ds.vendorName, "Unknown Vendor");
    std::string text;
    // The callback writes its lines into text during this call, so they stand ahead of the counts
    // added below.
    if (enumerate(EnumCallback, &text) < 0)
        return;
    static const char* const kEax[] = {"None", "EAX 1", "EAX 2", "EAX 3", "EAX 4", "EAX 5"};
    // The clamp keeps the index within the six names. Since deviceCount is filled by the
    // enumeration, it can be printed only after it.
    Append(&text,
           "3D channels  = %i\r\n2D channels  = %i\r\nEAX support  = %s\r\n"
           "Device count = %i\r\n",
           s_ds.channels3d, s_ds.channels2d, kEax[std::clamp(s_ds.eaxDetected, 0, 5)],
           s_ds.deviceCount);
    // The section is built from the channel counts and the EAX level too, so this function has to
    // run after CountHardwareBuffers and DetectEax.
    ErrReportSection("DirectSound Device Info", text.c_str());
}

// ---- Operations ---------------------------------------------------------------

void AddRefSound(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->AddRef();
}

// Makes a buffer of the given size and, when data is passed, fills it; a stream can pass null and
// write through LockRegion later. Returns null on failure. The caller owns one reference and gives
// it back with ReleaseSound, which also keeps the hardware count right.
SndBuffer CreateSound(SndDevice*, uint32_t flags, const SndWaveFormat* format, uint32_t bytes,
                      const void* data) {
    ASSERT(format);
    const win::WAVEFORMATEX wfx = WaveFormat(*format);
    win::DSBUFFERDESC desc{s_ds.descriptorBytes,
                           win::DSBCAPS_CTRLVOLUME | win::DSBCAPS_GLOBALFOCUS,
                           bytes,
                           0,
                           &wfx,
                           {}};
    bool hardware = false;
    if (flags & SND_FLAG_STREAMING) {
        // Streams are filled while they play, so they need the more accurate play position that
        // this flag asks for.
        desc.dwFlags |= win::DSBCAPS_GETCURRENTPOSITION2;
        if (SndGetHardwareClass() == 0) {
            desc.dwFlags |= win::DSBCAPS_LOCHARDWARE;
            desc.guid3DAlgorithm = kHardwareAlgorithm;
            hardware = true;
        } else {
            desc.dwFlags |= win::DSBCAPS_LOCSOFTWARE;
        }
    } else {
        desc.dwFlags |= win::DSBCAPS_LOCSOFTWARE;
    }
    if (flags & SND_FLAG_PITCH)
        desc.dwFlags |= win::DSBCAPS_CTRLFREQUENCY;
    // Without a listener a 3-D sound falls to the next branch and may get pan control instead.
    // DirectSound refuses 3-D and pan control on the same buffer, hence one or the other.
    if ((flags & SND_FLAG_3D) && s_ds.listener) {
        desc.dwFlags |= win::DSBCAPS_CTRL3D | win::DSBCAPS_MUTE3DATMAXDISTANCE;
        if (!hardware)
            desc.guid3DAlgorithm =
                SndGetPreset() <= 2 ? win::DS3DALG_NO_VIRTUALIZATION : kHardwareAlgorithm;
    } else if (flags & SND_FLAG_PAN) {
        desc.dwFlags |= win::DSBCAPS_CTRLPAN;
    }

    IDirectSoundBuffer8* dsb = nullptr;
    HRESULT hr = CreateBuffer8(&desc, &dsb);
    if (hr < 0 || !dsb) {
        // Checked at each failure, because a vanished driver often shows first when a sound is
        // created.
        CheckNoDriver(hr);
        LogMsg(2, "DsDevice::CreateSound() failed %#x", unsigned(hr));
        return nullptr;
    }
    if (data) {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        // A lock of the whole buffer from offset 0 does not wrap, so all of it comes back as the
        // first region and the second stays empty.
        hr = dsb->Lock(0, bytes, &p1, &n1, &p2, &n2, 0);
        if (hr < 0) {
            LogMsg(2, "DsDev::CreateSound() lock failed %#x", unsigned(hr));
            // Not counted as a hardware sound yet, so a plain release is enough here.
            dsb->Release();
            return nullptr;
        }
        std::memcpy(p1, data, n1);
        hr = dsb->Unlock(p1, n1, p2, n2);
        // The data has been written by now, so a failed unlock is logged and the buffer is still
        // returned.
        if (hr < 0)
            LogMsg(0, "DsDev::CreateSound() unlock failed %#x", unsigned(hr));
    }
    if (hardware)
        s_ds.hardwareSounds.fetch_add(1);
    return Handle(dsb);
}

// Runs after a full start or one that stopped half way: each pointer is tested and then nulled, so
// a second call does nothing. The library goes last because the code behind every interface lives
// in it; freeing it earlier would make the releases jump into unloaded memory.
void Shutdown(SndDevice*) {
    ReleaseEax();
    if (s_ds.listener) {
        s_ds.listener->Release();
        s_ds.listener = nullptr;
    }
    if (s_ds.primary) {
        s_ds.primary->Release();
        s_ds.primary = nullptr;
    }
    if (s_ds.dsound) {
        s_ds.dsound->Release();
        s_ds.dsound = nullptr;
    }
    if (s_ds.library) {
        win::FreeLibrary(s_ds.library);
        s_ds.library = nullptr;
    }
}

// A hardware copy of a buffer: the same data in a new hardware buffer, or
// null when any step fails (each logged, nothing kept).
IDirectSoundBuffer8* HardwareCopy(IDirectSoundBuffer8* source, const win::DSBCAPS& caps) {
    win::WAVEFORMATEX wfx{};
    // 18 bytes is the plain format structure: 2 + 2 + 4 + 4 + 2 + 2 + 2.
    source->GetFormat(&wfx, 18, nullptr);
    // Starts from the source's own flags, so volume, pitch, pan and 3-D control carry over; only
    // the location changes. Leaving the software bit in would ask for both places at once.
    win::DSBUFFERDESC desc{s_ds.descriptorBytes,
                           (caps.dwFlags & ~win::DSBCAPS_LOCSOFTWARE) | win::DSBCAPS_LOCHARDWARE,
                           caps.dwBufferBytes,
                           0,
                           &wfx,
                           {}};
    IDirectSoundBuffer8* copy = nullptr;
    if (CreateBuffer8(&desc, &copy) < 0 || !copy) {
        if (copy)
            copy->Release();
        return nullptr;
    }
    void *to1 = nullptr, *to2 = nullptr, *from1 = nullptr, *from2 = nullptr;
    DWORD toN1 = 0, toN2 = 0, fromN1 = 0, fromN2 = 0;
    HRESULT hr = copy->Lock(0, caps.dwBufferBytes, &to1, &toN1, &to2, &toN2, 0);
    if (hr < 0) {
        LogMsg(0, "DsDev::DsLock() failed %#x", unsigned(hr));
        copy->Release();
        return nullptr;
    }
    hr = source->Lock(0, caps.dwBufferBytes, &from1, &fromN1, &from2, &fromN2, 0);
    if (hr < 0) {
        LogMsg(0, "DsDev::DsLock() failed %#x", unsigned(hr));
        // The copy was unlocked by nobody yet, but releasing its last reference drops it whole,
        // and the source was never locked.
        copy->Release();
        return nullptr;
    }
    // The smaller of the two lengths, so a driver that rounds one of the buffers up causes no
    // overrun on either side.
    std::memcpy(to1, from1, std::min(toN1, fromN1));
    hr = copy->Unlock(to1, toN1, to2, toN2);
    if (hr < 0)
        LogMsg(0, "DsUnlock failed %#x", unsigned(hr));
    hr = source->Unlock(from1, fromN1, from2, fromN2);
    if (hr < 0)
        LogMsg(0, "DsUnlock failed %#x", unsigned(hr));
    return copy;
}

// Gives a separate play of a cached sound. Hardware is tried first where the class and the cap
// allow, then a DirectSound duplicate, which shares the source's sample memory. Null means that
// this play is not possible now; the source is unaffected.
SndBuffer DuplicateSound(SndDevice* d, SndBuffer b) {
    ASSERT_TEXT(b, "old_dsb");
    IDirectSoundBuffer8* source = Dsb(b);
    win::DSBCAPS caps{sizeof(win::DSBCAPS), 0, 0, 0, 0};
    source->GetCaps(&caps);
    const int hardwareClass = SndGetHardwareClass();
    // Class 2 keeps to software, class 1 allows hardware for 3-D buffers alone, and class 0 allows
    // it for all. The count includes hardware streams: with a cap of 32 and 32 in use, streams
    // among them, no copy is tried.
    const bool tryHardware =
        hardwareClass != 2 && !(hardwareClass == 1 && !(caps.dwFlags & win::DSBCAPS_CTRL3D)) &&
        s_ds.hardwareSounds.load() < Settings(d)->maxHardwareSounds;
    if (tryHardware) {
        if (IDirectSoundBuffer8* copy = HardwareCopy(source, caps)) {
            s_ds.hardwareSounds.fetch_add(1);
            return Handle(copy);
        }
    }
    // Class 0 has no software fallback, so when the cap is reached or the copy fails the sound is
    // simply not played.
    if (hardwareClass == 0)
        return nullptr;
    IDirectSoundBuffer* dup = nullptr;
    HRESULT hr = s_ds.dsound->DuplicateSoundBuffer(source, &dup);
    if (hr < 0 || !dup) {
        CheckNoDriver(hr);
        return nullptr;
    }
    IDirectSoundBuffer8* dup8 = nullptr;
    hr = dup->QueryInterface(win::IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&dup8));
    // As in CreateBuffer8: the queried interface holds its own reference, and if the query failed
    // this ends the duplicate.
    dup->Release();
    if (hr < 0 || !dup8) {
        CheckNoDriver(hr);
        return nullptr;
    }
    return Handle(dup8);
}

int IsDeviceLost(SndDevice*) {
    return s_ds.lost.load();
}
int GetHardwareSoundCount(SndDevice*) {
    return s_ds.hardwareSounds.load();
}
const char* GetDeviceName(SndDevice*) {
    return s_ds.deviceName;
}
// The detected level, which may be 4 or 5 although at most level 3 is used for the blocks.
int GetEaxLevel(SndDevice*) {
    return s_ds.eaxDetected;
}
int Get2dChannels(SndDevice*) {
    return s_ds.channels2d;
}
int Get3dChannels(SndDevice*) {
    return s_ds.channels3d;
}

// Returns 1 on success. On failure the position is still written, as whatever the call left in a
// variable that began at 0, so the result must be checked and not the position.
int GetPlayPosition(SndDevice*, SndBuffer b, uint32_t* position) {
    ASSERT_TEXT(b, "dsb");
    DWORD play = 0;
    const HRESULT hr = Dsb(b)->GetCurrentPosition(&play, nullptr);
    if (position)
        *position = play;
    return hr >= 0;
}

int GetSpeakerMode(SndDevice*) {
    return s_ds.speakerMode;
}
const char* GetVendorName(SndDevice*) {
    return s_ds.vendorName;
}

// The low byte holds the layout and the higher bits the speaker geometry, so these are masked off:
// 0x00140003 gives 3, which is quad, and mode 1. Layouts without a case, stereo among them, give
// 0.
int SpeakerModeOf(DWORD config) {
    switch (config & 0xFF) {
        case win::DSSPEAKER_QUAD:
            return 1;
        case win::DSSPEAKER_SURROUND:
            return 2;
        case win::DSSPEAKER_5POINT1:
            return 3;
        case win::DSSPEAKER_7POINT1:
            return 4;
        default:
            return 0;
    }
}

// Steps 3 to 11 of the start; 0 leaves what was made for Shutdown.
int InitializeSteps(SndDevice* d, win::HWND window) {
    // Loaded at run time, so a machine without the library gets a failed start instead of a
    // program that does not load. Shutdown frees it again.
    s_ds.library = win::LoadLibraryA("dsound.dll");
    if (!s_ds.library)
        return 0;
    auto create = reinterpret_cast<win::DirectSoundCreate8Proc>(
        win::GetProcAddress(s_ds.library, "DirectSoundCreate8"));
    if (!create || create(nullptr, &s_ds.dsound, nullptr) < 0 || !s_ds.dsound)
        return 0;
    // Back to the full size for each start, since an earlier one may have shortened it.
    s_ds.descriptorBytes = win::DSBUFFERDESC_BYTES;

    DWORD config = 0;
    // Read before stereo is forced, so the mode reflects the configuration found and not the
    // override made two lines on.
    s_ds.dsound->GetSpeakerConfig(&config);
    s_ds.speakerMode = SpeakerModeOf(config);
    if (s_ds.forceStereo)
        s_ds.dsound->SetSpeakerConfig(win::DSSPEAKER_STEREO);

    // Setting the primary buffer's format needs the priority level. The normal level is accepted
    // as a fallback, and the format is then left as it is.
    bool priority = s_ds.dsound->SetCooperativeLevel(window, win::DSSCL_PRIORITY) >= 0;
    if (!priority)
        s_ds.dsound->SetCooperativeLevel(window, win::DSSCL_NORMAL);

    win::DSBUFFERDESC desc{s_ds.descriptorBytes,
                           win::DSBCAPS_PRIMARYBUFFER | win::DSBCAPS_CTRL3D,
                           0,
                           0,
                           nullptr,
                           {}};
    // CreateBuffer, not CreateBuffer8: the primary buffer does not offer the version 8 interface.
    // This first creation also settles descriptorBytes for the buffers that follow.
    if (CreateBuffer(&desc, &s_ds.primary) < 0 || !s_ds.primary) {
        s_ds.primary = nullptr;
        desc = win::DSBUFFERDESC{s_ds.descriptorBytes, win::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr,
                                 {}};
        // Without 3-D control there is no listener. The start still succeeds, and 3-D sounds are
        // then made and played as plain ones.
        if (CreateBuffer(&desc, &s_ds.primary) < 0 || !s_ds.primary) {
            s_ds.primary = nullptr;
            return 0;
        }
    } else if (s_ds.primary->QueryInterface(win::IID_IDirectSound3DListener,
                                            reinterpret_cast<void**>(&s_ds.listener)) < 0) {
        s_ds.listener = nullptr;
    }
    if (s_ds.listener) {
        // Deferred, so these settings wait for the first commit in UpdateListener.
        s_ds.listener->SetDistanceFactor(kDistanceFactor, win::DS3D_DEFERRED);
        s_ds.listener->SetRolloffFactor(Settings(d)->rolloff, win::DS3D_DEFERRED);
    }
    if (priority) {
        // Stereo 16-bit: 4 bytes a frame, and 44100 * 4 = 176400 bytes a second.
        const win::WAVEFORMATEX mix{win::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        s_ds.primary->SetFormat(&mix);
    }
    // The primary buffer must be played looping. Kept running, it saves the mixer from stopping
    // and starting again between sounds.
    s_ds.primary->Play(0, 0, win::DSBPLAY_LOOPING);

    // Counted before the EAX buffer exists, because that buffer takes a hardware voice and would
    // lower the result.
    s_ds.channels3d = CountHardwareBuffers(true, false);
    s_ds.channels2d = CountHardwareBuffers(false, true);
    CreateEaxBuffer();
    DetectEax(Settings(d)->maxEaxLevel);
    ReportDeviceInfo();
    // There are blocks for levels 2 and 3 alone, so a card at 5 with a maximum of 5 is driven at
    // 3, and one detected at 2 stays at 2.
    s_ds.eaxInUse = std::min({s_ds.eaxDetected, Settings(d)->maxEaxLevel, 3});
    return 1;
}

// Returns 1 when the device is ready. A plain failure leaves the parts made so far for Shutdown,
// while a driver fault clears the pointers here, so Shutdown then finds nothing to release.
int Initialize(SndDevice* d) {
    try {
        s_ds.hardwareSounds = 0;
        s_ds.deviceCount = 0;
        // Needed for the cooperative level. Checked first, so that without a window nothing has
        // been made.
        win::HWND window = static_cast<win::HWND>(SndGetWindow());
        if (!window)
            return 0;
        return InitializeSteps(d, window);
    } catch (const win::DsFault&) {
        LogMsg(2, "DirectSound initialization exception caught");
        // What failed may be any of them: dropped, not released.
        s_ds.dsound = nullptr;
        s_ds.library = nullptr;
        s_ds.primary = nullptr;
        s_ds.listener = nullptr;
        s_ds.eaxBuffer = nullptr;
        s_ds.eaxProps = nullptr;
        return 0;
    }
}

// Returns 1 when the region is locked. A region that runs past the end of the buffer wraps, and
// the part at the start comes back in ptr2 and bytes2. Each success must be matched by UnlockSound
// with the same pointers.
int LockRegion(SndDevice*, SndBuffer b, uint32_t offset, uint32_t bytes, void** ptr1,
               uint32_t* bytes1, void** ptr2, uint32_t* bytes2) {
    ASSERT_TEXT(b, "dsb");
    IDirectSoundBuffer8* dsb = Dsb(b);
    HRESULT hr = dsb->Lock(offset, bytes, ptr1, bytes1, ptr2, bytes2, 0);
    // Buffer memory can be lost to another program. Restore brings the memory back but not the
    // samples, so the caller must write the whole region it asked for. One retry is made, and a
    // second loss is a failure.
    if (hr == win::DSERR_BUFFERLOST) {
        dsb->Restore();
        hr = dsb->Lock(offset, bytes, ptr1, bytes1, ptr2, bytes2, 0);
    }
    return hr >= 0;
}

// Declared ahead because PlaySound sets the volume first and the definition follows further down.
void SetVolume(SndDevice*, SndBuffer b, int volume);

void PlaySound(SndDevice* d, const SndInfo* info, const SndWaveFormat* format, SndBuffer b) {
    ASSERT(info && format);
    // All settings come before Play, so the first samples heard already have the right volume, pan
    // and pitch.
    SetVolume(d, b, info->finalVolume);
    ASSERT_TEXT(b, "dsb");
    IDirectSoundBuffer8* dsb = Dsb(b);
    // pan * 20000 * 0.5 is pan * 10000, the same scale as SetPan below: 0.5 gives 5000 and -1
    // gives -10000, full left.
    if (info->flags & SND_FLAG_PAN)
        dsb->SetPan(win::LONG(info->pan * 20000.0f * 0.5f));
    // Pitch is a factor on the format's own rate: 22050 samples a second at 1.5 plays at 33075.
    if (info->flags & SND_FLAG_PITCH)
        dsb->SetFrequency(DWORD(float(format->samplesPerSec) * info->pitch));
    if (!s_ds.lost && (info->flags & SND_FLAG_3D) && s_ds.listener) {
        IDirectSound3DBuffer* b3d = nullptr;
        if (dsb->QueryInterface(win::IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)) >=
                0 &&
            b3d) {
            const SndDsDevice* st = Settings(d);
            // Both radii scale from one distance, the sound's own if it has one. With a distance
            // of 1000, a minimum factor of 0.25 and a maximum factor of 2 it is at full level up
            // to 250 and stops falling at 2000.
            const float dist =
                (info->flags & SND_FLAG_DISTANCE) ? info->distance : st->defaultDistance;
            b3d->SetMinDistance(dist * st->minDistanceFactor, win::DS3D_DEFERRED);
            b3d->SetMaxDistance(dist * st->maxDistanceFactor, win::DS3D_DEFERRED);
            // Deferred like the distances, so they take effect at the next UpdateListener and not
            // with the Play below.
            b3d->SetPosition(info->position[0], info->position[1], info->position[2],
                             win::DS3D_DEFERRED);
            b3d->Release();
        }
    }
    const HRESULT hr = dsb->Play(0, 0, SndFlagsLoop(info->flags) ? win::DSBPLAY_LOOPING : 0);
    CheckNoDriver(hr);
}

int IsSoundPlaying(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    DWORD status = 0;
    const HRESULT hr = Dsb(b)->GetStatus(&status);
    // The loss is recorded here as well, so a caller that merely polls its sounds will notice that
    // the driver has gone.
    if (hr == win::DSERR_NODRIVER) {
        s_ds.lost = 1;
        return 0;
    }
    return hr >= 0 && (status & win::DSBSTATUS_PLAYING);
}

void ReleaseSound(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    IDirectSoundBuffer8* dsb = Dsb(b);
    // Read before the release, because after the last reference has gone the buffer can no longer
    // be asked where it was.
    win::DSBCAPS caps{sizeof(win::DSBCAPS), 0, 0, 0, 0};
    dsb->GetCaps(&caps);
    // The count drops with the last reference, not with each call, so references added by
    // AddRefSound do not make it fall too early. It pairs with the increments in CreateSound and
    // DuplicateSound.
    if (dsb->Release() == 0 && (caps.dwFlags & win::DSBCAPS_LOCHARDWARE))
        s_ds.hardwareSounds.fetch_sub(1);
}

// Only stored: detection reads it during Initialize, so a change takes effect at the next start.
void SetEaxLevel(SndDevice* d, int level) {
    Settings(d)->maxEaxLevel = level;
}
// Read at each DuplicateSound. Lowering it stops new hardware copies but ends none that play.
void SetMaxHardwareSounds(SndDevice* d, int count) {
    Settings(d)->maxHardwareSounds = count;
}
// Takes effect at the next Initialize, which hands the stereo layout to DirectSound.
void SetForceStereo(SndDevice*, int on) {
    s_ds.forceStereo = on;
}

// The rolloff reaches a live listener at once and is kept for the next start. The distance values
// are read in PlaySound, so sounds already playing keep the distances they began with.
void SetListenerParams(SndDevice* d, float rolloff, float minFactor, float maxFactor,
                       float defaultDistance) {
    SndDsDevice* st = Settings(d);
    st->rolloff = rolloff;
    st->minDistanceFactor = minFactor;
    st->maxDistanceFactor = maxFactor;
    st->defaultDistance = defaultDistance;
    if (s_ds.listener)
        s_ds.listener->SetRolloffFactor(rolloff, win::DS3D_IMMEDIATE);
}

void ClearDeviceLost(SndDevice*) {
    s_ds.lost = 0;
}

// Playing a buffer that already plays replaces its flags and leaves its position alone, so it runs
// on to its end and stops there. On a buffer that is stopped, the same call would start it.
void EndLoop(SndDevice*, SndBuffer b) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->Play(0, 0, 0);
}

// Nothing to do each frame on this device, but the slot in the operations table needs a function.
void Update(SndDevice*) {}

void SetFrequency(SndDevice*, SndBuffer b, uint32_t rate) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->SetFrequency(rate);
}

// The commit applies every deferred 3-D setting together, including those of PlaySound and
// SetSoundPosition. Calling it after the frame's sounds are placed moves them and the listener in
// one step.
void UpdateListener(SndDevice*, const float position[3], const float facing[3]) {
    if (!s_ds.listener)
        return;
    s_ds.listener->SetPosition(position[0], position[1], position[2], win::DS3D_DEFERRED);
    s_ds.listener->SetOrientation(facing[0], facing[1], facing[2], 0, 0, -1, win::DS3D_DEFERRED);
    try {
        s_ds.listener->CommitDeferredSettings();
    } catch (const win::DsFault&) {
        // Not a count of faults in a row: commits that succeed in between do not lower it, and
        // neither does a new Initialize.
        if (++s_ds.listenerFaults >= 2) {
            s_ds.lost = 1;
            LogMsg(2, "DsDevice::UpdateListener(): Unhandled exception in "
                      "CommitDeferredSettings().");
        }
    }
}

void SetEnvironment(SndDevice*, const SndEnvironment* environment) {
    ASSERT(environment);
    // Each may be missing alone: no 3-D primary buffer, no EAX buffer, or EAX limited to 0.
    // SetEaxProperty relies on this test for eaxProps.
    if (!s_ds.listener || !s_ds.eaxProps || !s_ds.eaxInUse)
        return;
    if (s_ds.eaxInUse == 2) {
        EaxListener20 block = Listener20(*environment);
        SetEaxProperty(DSPROPSETID_EAX20_ListenerProperties, SND_DS_EAX_ALL_PROPERTIES, &block,
                       sizeof block);
    } else {
        // Level 3 is the one other value Initialize stores besides 0 and 2, so no further test is
        // needed.
        EaxListener30 block = Listener30(*environment);
        SetEaxProperty(DSPROPSETID_EAX30_ListenerProperties, SND_DS_EAX_ALL_PROPERTIES, &block,
                       sizeof block);
    }
}

void SetPan(SndDevice*, SndBuffer b, float pan) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->SetPan(win::LONG(pan * 10000.0f));
}

// Waits for the commit in UpdateListener. A buffer made without 3-D control has no such interface,
// and the call then leaves it as it is.
void SetSoundPosition(SndDevice*, SndBuffer b, const float position[3]) {
    ASSERT_TEXT(b, "dsb");
    if (!s_ds.listener)
        return;
    IDirectSound3DBuffer* b3d = nullptr;
    if (Dsb(b)->QueryInterface(win::IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)) < 0 ||
        !b3d)
        return;
    b3d->SetPosition(position[0], position[1], position[2], win::DS3D_DEFERRED);
    b3d->Release();
}

// A hardware 3-D buffer's occlusion; whether the card takes it is not
// asked.
void SetSoundEnvironment(SndDevice*, SndBuffer b, const SndSoundEnvironment* environment) {
    ASSERT(environment);
    // A null buffer is accepted here, where most other operations assert on it.
    if (!b || !s_ds.eaxInUse)
        return;
    IDirectSoundBuffer8* dsb = Dsb(b);
    win::DSBCAPS caps{sizeof(win::DSBCAPS), 0, 0, 0, 0};
    constexpr DWORD kHardware3d = win::DSBCAPS_CTRL3D | win::DSBCAPS_LOCHARDWARE;
    // Both bits are required. Software buffers and 2-D hardware ones are skipped without an error.
    if (dsb->GetCaps(&caps) < 0 || (caps.dwFlags & kHardware3d) != kHardware3d)
        return;
    IKsPropertySet* props = nullptr;
    if (dsb->QueryInterface(win::IID_IKsPropertySet, reinterpret_cast<void**>(&props)) < 0 ||
        !props)
        return;
    if (s_ds.eaxInUse == 2) {
        EaxBuffer20 block = Buffer20(*environment);
        // The result is not looked at, so a refusal for one sound leaves EAX on for the rest,
        // unlike a refused listener block.
        props->Set(DSPROPSETID_EAX20_BufferProperties, SND_DS_EAX_ALL_PROPERTIES, nullptr, 0,
                   &block, sizeof block);
    } else {
        EaxBuffer30 block = Buffer30(*environment);
        props->Set(DSPROPSETID_EAX30_BufferProperties, SND_DS_EAX_ALL_PROPERTIES, nullptr, 0,
                   &block, sizeof block);
    }
    props->Release();
}

// Volumes are hundredths of a decibel, 0 at the loudest and -10000 as silence. Lower values are
// raised to -10000, since DirectSound rejects them; values above 0 are a caller's error and
// assert.
void SetVolume(SndDevice*, SndBuffer b, int volume) {
    ASSERT_TEXT(volume <= win::DSBVOLUME_MAX, "volume <= DSBVOLUME_MAX");
    if (volume < win::DSBVOLUME_MIN)
        volume = win::DSBVOLUME_MIN;
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->SetVolume(volume);
}

void UnlockSound(SndDevice*, SndBuffer b, void* ptr1, uint32_t bytes1, void* ptr2,
                 uint32_t bytes2) {
    ASSERT_TEXT(b, "dsb");
    Dsb(b)->Unlock(ptr1, bytes1, ptr2, bytes2);
}

// Filled by position, so the order must follow SndDeviceOps. Many entries have the same signature,
// such as GetEaxLevel, Get2dChannels and Get3dChannels, and swapping two of those still compiles.
constexpr SndDeviceOps kOps = {
    AddRefSound,   CreateSound,       Shutdown,         DuplicateSound,
    IsDeviceLost,  GetHardwareSoundCount, GetDeviceName, GetEaxLevel,
    Get2dChannels, Get3dChannels,     GetPlayPosition,  GetSpeakerMode,
    GetVendorName, Initialize,        LockRegion,       PlaySound,
    IsSoundPlaying, ReleaseSound,     SetEaxLevel,      SetMaxHardwareSounds,
    SetForceStereo, SetListenerParams, ClearDeviceLost, EndLoop,
    Update,        SetFrequency,      UpdateListener,   SetEnvironment,
    SetPan,        SetSoundPosition,  SetSoundEnvironment, SetVolume,
    UnlockSound,
};

SndDsDevice s_device{{&kOps}};

}  // namespace dsdev

// Always the same object. SndDsResetModule assigns to it in place, so a pointer taken earlier
// stays valid.
SndDevice* SndGetDsDevice() {
    return &dsdev::s_device.device;
}

// Rebuilt in place because a structure with atomic members cannot be assigned. Nothing is released
// on the way, so Shutdown has to run first or the live interfaces and the library are lost. The
// device's options go back to their defaults as well.
void SndDsResetModule() {
    dsdev::Module& m = dsdev::s_ds;
    m.~Module();
    new (&m) dsdev::Module;
    dsdev::s_device = SndDsDevice{{&dsdev::kOps}};
}

// Selects the ANSI branch of ReadDriverVersion. The report is made once, so set this before the
// first Initialize, and after SndDsResetModule, which clears it.
void SndDsTestSetWin9x(bool on) {
    dsdev::s_ds.win9x = on;
}

// A snapshot filled by position, so its order must match SndDsState. Pointers are reduced to
// whether they are set, which lets a caller check a start or a Shutdown without touching the
// interfaces.
SndDsState SndDsGetState() {
    const dsdev::Module& m = dsdev::s_ds;
    return SndDsState{m.library != nullptr,  m.dsound != nullptr,   m.primary != nullptr,
                      m.listener != nullptr, m.eaxBuffer != nullptr, m.descriptorBytes,
                      m.eaxInUse,            m.forceStereo,         m.listenerFaults,
                      m.eaxProps != nullptr, m.deviceCount,         m.reportWritten,
                      m.win9x};
}
