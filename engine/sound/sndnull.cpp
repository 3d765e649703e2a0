// The two silent devices, and the helpers every device shares (the wave
// format's bytes, a play record's envelopes).
//
// The null device is current from program start, after SndShutdown and
// with the "nosound" choice: it has no state, answers every query with 0
// or "Unknown Device"/"Unknown Vendor", makes no buffer and never
// initialises, so the engine plays nothing at all.
//
// The mute device ("mute") lets the whole engine run with buffers that
// only count their playing time, so that game logic that waits for a sound
// to end behaves as with sound. A buffer keeps its format, flags, size and
// byte position; the data is never kept. Writes (LockRegion) go to one
// shared scratch array that is reserved at 4,410,000 bytes and grows to
// the largest request; the engine never holds two locks at once, which is
// asserted. Buffers advance only in UpdateListener, which the engine calls
// at its 3-D update moments, each time by the ms since the one before.
//
// Locking: the buffer list and the scratch are guarded by s_muteLock, since
// the decode thread creates, locks and releases buffers too.
#include <vector>

#include "engine/sound/snddevice.h"
#include "engine/sound/sndpriv.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/bytes.h"

bool SndWaveFormatRead(const uint8_t* data, unsigned bytes, SndWaveFormat* out) {
    *out = SndWaveFormat{};
    if (!data || bytes < SND_WAVE_FORMAT_BYTES)
        return false;
    out->formatTag = ByteLoadLe16(data);
    out->channels = ByteLoadLe16(data + 2);
    out->samplesPerSec = ByteLoadLe32(data + 4);
    out->avgBytesPerSec = ByteLoadLe32(data + 8);
    out->blockAlign = ByteLoadLe16(data + 12);
    out->bitsPerSample = ByteLoadLe16(data + 14);
    out->extraSize = ByteLoadLe16(data + 16);
    return true;
}

void SndWaveFormatWrite(const SndWaveFormat& format, uint8_t out[SND_WAVE_FORMAT_BYTES]) {
    ByteStoreLe16(out, format.formatTag);
    ByteStoreLe16(out + 2, format.channels);
    ByteStoreLe32(out + 4, format.samplesPerSec);
    ByteStoreLe32(out + 8, format.avgBytesPerSec);
    ByteStoreLe16(out + 12, format.blockAlign);
    ByteStoreLe16(out + 14, format.bitsPerSample);
    ByteStoreLe16(out + 16, format.extraSize);
}

void SndInfoFreeEnvelopes(SndInfo* info) {
    for (SndEnvelope* e : {&info->volumeEnvelope, &info->pitchEnvelope, &info->panEnvelope}) {
        MemFree(e->keys);
        *e = SndEnvelope{nullptr, 0, 0, 32, 0, 0};
    }
}

namespace {

// ---- Null device ----------------------------------------------------------

const char* NullName(SndDevice*) {
    return "Unknown Device";
}
const char* NullVendor(SndDevice*) {
    return "Unknown Vendor";
}
int NullZero(SndDevice*) {
    return 0;
}
void NullNothing(SndDevice*) {}

const SndDeviceOps s_nullOps = {
    [](SndDevice*, SndBuffer) {},
    [](SndDevice*, uint32_t, const SndWaveFormat*, uint32_t, const void*) -> SndBuffer {
        return nullptr;
    },
    NullNothing,
    [](SndDevice*, SndBuffer) -> SndBuffer { return nullptr; },
    NullZero,
    NullZero,
    NullName,
    NullZero,
    NullZero,
    NullZero,
    [](SndDevice*, SndBuffer, uint32_t* position) {
        if (position)
            *position = 0;
        return 0;
    },
    NullZero,
    NullVendor,
    NullZero,
    [](SndDevice*, SndBuffer, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) {
        return 0;
    },
    [](SndDevice*, const SndInfo*, const SndWaveFormat*, SndBuffer) {},
    [](SndDevice*, SndBuffer) { return 0; },
    [](SndDevice*, SndBuffer) {},
    [](SndDevice*, int) {},
    [](SndDevice*, int) {},
    [](SndDevice*, int) {},
    [](SndDevice*, float, float, float, float) {},
    NullNothing,
    [](SndDevice*, SndBuffer) {},
    NullNothing,
    [](SndDevice*, SndBuffer, uint32_t) {},
    [](SndDevice*, const float*, const float*) {},
    [](SndDevice*, const SndEnvironment*) {},
    [](SndDevice*, SndBuffer, float) {},
    [](SndDevice*, SndBuffer, const float*) {},
    [](SndDevice*, SndBuffer, const SndSoundEnvironment*) {},
    [](SndDevice*, SndBuffer, int) {},
    [](SndDevice*, SndBuffer, void*, uint32_t, void*, uint32_t) {},
};

// ---- Mute device ----------------------------------------------------------

constexpr uint32_t MUTE_SCRATCH_RESERVE = 4410000;  // 25 s of 44.1 kHz 16-bit stereo
constexpr uint32_t MUTE_SCRATCH_SLACK = 4096;

}  // namespace

struct SndBufferRec {
    int refCount;
    SndWaveFormat format;
    uint32_t flags;
    int playing;
    int looping;
    uint32_t size;      // bytes
    uint32_t position;  // bytes
};

namespace {

CCritSection s_muteLock;                  // guards the two below and the buffers' fields
std::vector<SndBufferRec*> s_muteBuffers; // every live mute buffer
std::vector<uint8_t> s_muteScratch;       // where writes go; never read
bool s_bufferLocked;                      // a LockRegion is open
uint32_t s_muteAdvanced;                  // engine ms the buffers were advanced to

SndBuffer MuteCreate(SndDevice*, uint32_t flags, const SndWaveFormat* format, uint32_t bytes,
                     const void*) {
    ASSERT(format);
    auto* b = new SndBufferRec{1, *format, flags, 0, SndFlagsLoop(flags) ? 1 : 0, bytes, 0};
    CLockGuard guard(s_muteLock);
    s_muteBuffers.push_back(b);
    return b;
}

void MuteAddRef(SndDevice*, SndBuffer buffer) {
    CLockGuard guard(s_muteLock);
    ++buffer->refCount;
}

// A second voice on the same (never kept) data: its own position and state.
SndBuffer MuteDuplicate(SndDevice*, SndBuffer buffer) {
    CLockGuard guard(s_muteLock);
    auto* b = new SndBufferRec{1, buffer->format, buffer->flags, 0,
                               SndFlagsLoop(buffer->flags) ? 1 : 0, buffer->size, 0};
    s_muteBuffers.push_back(b);
    return b;
}

void MuteRelease(SndDevice*, SndBuffer buffer) {
    CLockGuard guard(s_muteLock);
    ASSERT(buffer->refCount > 0);
    if (--buffer->refCount)
        return;
    std::erase(s_muteBuffers, buffer);
    delete buffer;
}

void MuteShutdown(SndDevice*) {
    CLockGuard guard(s_muteLock);
    std::vector<uint8_t>().swap(s_muteScratch);
}

int MuteInitialize(SndDevice*) {
    CLockGuard guard(s_muteLock);
    s_muteAdvanced = SndGetNowMs();
    s_muteScratch.reserve(MUTE_SCRATCH_RESERVE);
    return 1;
}

int MuteGetPlayPosition(SndDevice*, SndBuffer buffer, uint32_t* position) {
    CLockGuard guard(s_muteLock);
    *position = buffer->position;
    return 1;
}

int MuteLockRegion(SndDevice*, SndBuffer, uint32_t, uint32_t bytes, void** ptr1,
                   uint32_t* bytes1, void** ptr2, uint32_t* bytes2) {
    CLockGuard guard(s_muteLock);
    ASSERT(!s_bufferLocked);
    s_bufferLocked = true;
    if (bytes >= s_muteScratch.size())
        s_muteScratch.resize(size_t(bytes) + MUTE_SCRATCH_SLACK);
    *ptr1 = s_muteScratch.data();
    *bytes1 = bytes;
    if (ptr2)
        *ptr2 = nullptr;
    if (bytes2)
        *bytes2 = 0;
    return 1;
}

void MuteUnlock(SndDevice*, SndBuffer, void*, uint32_t, void*, uint32_t) {
    CLockGuard guard(s_muteLock);
    ASSERT(s_bufferLocked);
    s_bufferLocked = false;
}

void MutePlay(SndDevice*, const SndInfo*, const SndWaveFormat*, SndBuffer buffer) {
    CLockGuard guard(s_muteLock);
    buffer->position = 0;
    buffer->playing = 1;
}

int MuteIsPlaying(SndDevice*, SndBuffer buffer) {
    CLockGuard guard(s_muteLock);
    return buffer->playing;
}

void MuteEndLoop(SndDevice*, SndBuffer buffer) {
    CLockGuard guard(s_muteLock);
    buffer->looping = 0;
}

void MuteUpdateListener(SndDevice*, const float*, const float*) {
    CLockGuard guard(s_muteLock);
    // The time since the last advance, not the update's: 3-D moments come
    // only every few frames, and buffers play all the time between them.
    const uint32_t now = SndGetNowMs();
    const uint64_t elapsed = now - s_muteAdvanced;
    s_muteAdvanced = now;
    for (SndBufferRec* b : s_muteBuffers) {
        if (!b->playing)
            continue;
        // The product first, then the division: a sub-ms share of bytes is
        // not lost at low rates. 64 bits: it cannot wrap.
        const uint64_t pos = b->position + elapsed * b->format.avgBytesPerSec / 1000;
        if (pos < b->size) {
            b->position = uint32_t(pos);
        } else if (b->looping && b->size) {
            b->position = uint32_t(pos % b->size);
        } else {
            b->playing = 0;
            b->position = b->size ? b->size - 1 : 0;
        }
    }
}

const SndDeviceOps s_muteOps = {
    MuteAddRef,
    MuteCreate,
    MuteShutdown,
    MuteDuplicate,
    NullZero,
    NullZero,
    NullName,
    NullZero,
    NullZero,
    NullZero,
    MuteGetPlayPosition,
    NullZero,
    NullVendor,
    MuteInitialize,
    MuteLockRegion,
    MutePlay,
    MuteIsPlaying,
    MuteRelease,
    [](SndDevice*, int) {},
    [](SndDevice*, int) {},
    [](SndDevice*, int) {},
    [](SndDevice*, float, float, float, float) {},
    NullNothing,
    MuteEndLoop,
    NullNothing,
    [](SndDevice*, SndBuffer, uint32_t) {},
    MuteUpdateListener,
    [](SndDevice*, const SndEnvironment*) {},
    [](SndDevice*, SndBuffer, float) {},
    [](SndDevice*, SndBuffer, const float*) {},
    [](SndDevice*, SndBuffer, const SndSoundEnvironment*) {},
    [](SndDevice*, SndBuffer, int) {},
    MuteUnlock,
};

}  // namespace

SndDevice g_sndDeviceNull = {&s_nullOps};
SndDevice g_sndDeviceMute = {&s_muteOps};
