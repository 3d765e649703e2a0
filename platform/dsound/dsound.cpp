// The DirectSound stand-in's objects over the software mixer (dsound.h).
//
// A device state (the mixer system, the live 3-D buffers, the listener) is
// shared by the device object and every buffer made from it, so it lives
// while any of them does. A buffer's data is a mixer sound shared with its
// duplicates; the sound goes with the last of them.
//
// Locking: each device state has one lock over its buffers' fields and the
// 3-D settings; the mixer has its own, the trace another (dsoundpriv.h).
// The engine makes and locks buffers on its decode thread while the game
// thread plays them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/audio.h"
#include "platform/dsound/dsoundpriv.h"
#include "platform/module/providers.h"

namespace win {
namespace dsnd {

// Call reads this flag before it takes any lock, so while it is false a call is neither recorded
// nor matched against the queued faults. A fault can therefore fire only while the flag is set.
std::atomic<bool> g_dsTraceActive{false};
// Counts hardware voices across all devices. ReserveHardware adds one; the buffer's destructor, or
// CreateSoundBuffer when the sound cannot be made, takes it back. The mark of ownership is
// DSBCAPS_LOCHARDWARE in the buffer's flags.
std::atomic<unsigned> g_dsHardwareInUse{0};
// Counts device states, not DirectSound objects: a buffer that outlives its device object keeps
// the state, and so this count, up.
std::atomic<unsigned> g_dsDevicesAlive{0};

// The function-local static is built on the first call, whichever thread makes it, and the
// language guarantees that this happens once. Its fields are read and written under its own lock.
Globals& Dsg() {
    static Globals s_globals;
    return s_globals;
}

using Guard = std::lock_guard<std::mutex>;

// One traced call: recorded at construction, its result at Finish. A
// matching fault either gives its result (Faulted) or raises.
class Call {
public:
    Call(const char* method, std::initializer_list<uint64_t> args) {
        if (!g_dsTraceActive.load(std::memory_order_acquire))
            return;
        Globals& g = Dsg();
        bool raise = false;
        {
            Guard l(g.lock);
            std::vector<uint64_t> a(args);
            // Faults are tried in list order and the first match decides, even when it is still
            // counting down. With after = 2 and times = 1, the first two matching calls pass, the
            // third gets the fault, and the entry is then removed. An entry whose times starts at
            // 0 is never removed here.
            for (auto it = g.faults.begin(); it != g.faults.end(); ++it) {
                if (it->method != method)
                    continue;
                // Each condition pairs an argument's index with the value it must have. No
                // conditions match every call of the method, and an index the call does not have
                // is no match.
                const bool match =
                    std::all_of(it->where.begin(), it->where.end(), [&](const auto& w) {
                        return w.first < a.size() && a[w.first] == w.second;
                    });
                if (!match)
                    continue;
                if (it->after > 0) {
                    --it->after;
                    break;
                }
                // Everything needed from the entry is copied out before the erase below, which
                // invalidates the iterator; the loop has to end there for the same reason.
                m_faulted = true;
                m_fault = it->result;
                raise = it->raise;
                if (it->times > 0 && --it->times == 0)
                    g.faults.erase(it);
                break;
            }
            if (g.traceOn) {
                // The entry goes in when the call begins, so the list shows the order in which
                // calls started. It already carries the fault's result, or DS_OK, which is why a
                // faulted call may return or raise without reaching Finish.
                m_index = g.calls.size();
                g.calls.push_back(DsCall{method, std::move(a), m_fault});
            }
        }
        if (raise)
            throw DsFault{method};
    }
    bool Faulted() const { return m_faulted; }
    HRESULT Fault() const { return m_fault; }
    // Stores the result in this call's entry and hands it back, so a method can record and return
    // in one statement. Every ordinary return should go through it, or the trace keeps the DS_OK
    // set at the start.
    HRESULT Finish(HRESULT result) {
        if (m_index != SIZE_MAX) {
            Globals& g = Dsg();
            Guard l(g.lock);
            // The list may have been shortened while the call ran; an index beyond its end means
            // the result is dropped.
            if (m_index < g.calls.size())
                g.calls[m_index].result = result;
        }
        return result;
    }

private:
    size_t m_index = SIZE_MAX;
    bool m_faulted = false;
    HRESULT m_fault = DS_OK;
};

// Expands to several statements: it declares the local named call and may return from the
// enclosing method. It therefore has to stand at the top level of a body, before any side effect,
// and not under an unbraced if. Methods that must do their work even when faulted, such as AddRef,
// Release and the property Set, construct a Call directly.
#define DS_CALL(method, ...)            \
    Call call(method, {__VA_ARGS__});   \
    if (call.Faulted())                 \
    return call.Fault()

uint64_t FloatArg(float f) {
    return DsFloatArg(f);
}

// Turns hundredths of a decibel into a linear gain: 0 gives 1, -600 gives 10 to the power -0.3,
// about 0.5, and -2000 gives 0.1. The minimum is cut to true silence instead of the tiny gain the
// formula would leave.
float GainOf(LONG volume) {
    return volume <= DSBVOLUME_MIN ? 0.0f : std::pow(10.0f, float(volume) / 2000.0f);
}

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// The 3-D settings of a buffer or listener: what applies and what waits
// for the commit.
struct Buffer3d {
    Vec3 position;
    float minDistance = 1.0f, maxDistance = 1e9f;
};
struct Listener3d {
    Vec3 position;
    Vec3 front{0, 0, 1}, top{0, 1, 0};
    float distanceFactor = 1.0f, rolloff = 1.0f;
};

class SoundBuffer;

struct DeviceState {
    AudSystem* system = nullptr;
    std::mutex lock;                    // guards the fields below and the buffers'
    // Raw pointers: a buffer enters itself in its constructor and leaves in its destructor, both
    // under the lock, so a commit walking the list cannot meet a dead one. Primary buffers are not
    // entered.
    std::vector<SoundBuffer*> buffers;  // secondary buffers alive
    // The pending copy means something only while listenerChanged is set; the first change after a
    // commit refills it from the listener in force.
    Listener3d listener, listenerPending;
    bool listenerChanged = false;
    // Set by SetCooperativeLevel; the primary buffer's SetFormat refuses to work without it.
    bool priority = false;
    DWORD speakerConfig = DSSPEAKER_STEREO;
    ~DeviceState() {
        AudSystemRelease(system);
        g_dsDevicesAlive.fetch_sub(1);
    }
};

// A null device gives a null mixer. The returned pointer holds no reference, so the caller must
// keep the device state alive while using it.
AudSystem* DeviceMixer(const std::shared_ptr<DeviceState>& device) {
    return device ? device->system : nullptr;
}

// A mixer sound shared by a buffer and its duplicates.
struct SoundData {
    AudSound* sound = nullptr;
    std::shared_ptr<DeviceState> device;  // outlives the sound
    // The body runs before the members are destroyed, so the device reference still holds the
    // mixer while the sound is released.
    ~SoundData() { AudSoundRelease(sound); }
};

// One class serves two kinds of buffer. A secondary buffer has m_data and plays it on a mixer
// channel; the primary has none and offers the listener, a format and a playing flag. The 3-D,
// listener and property interfaces are member objects that share this object's reference count, so
// a pointer to any of them keeps the whole buffer alive.
class SoundBuffer final : public IDirectSoundBuffer8 {
public:
    SoundBuffer(std::shared_ptr<DeviceState> device, DWORD flags, DWORD bytes,
                const WAVEFORMATEX& format, std::shared_ptr<SoundData> data)
        : m_device(std::move(device)), m_flags(flags), m_bytes(bytes), m_format(format),
          m_data(std::move(data)), m_frequency(format.nSamplesPerSec), m_3d(this),
          m_listener(this), m_props(this) {
        // A hardware buffer comes with the voice its maker reserved.
        if (m_data) {
            // Entering the list needs the device lock because another thread may be committing
            // deferred settings over it. Creators must not hold that lock, as it is not recursive.
            Guard l(m_device->lock);
            m_device->buffers.push_back(this);
        }
    }

    // What is offered depends on the kind: 3-D settings from a secondary buffer with
    // DSBCAPS_CTRL3D, the listener from a primary with that flag, the property set from any
    // secondary buffer, software ones included. The reference is added to the counter directly, so
    // the trace shows no AddRef for it.
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        DS_CALL("QueryInterface", iid.data4[7]);
        if (!object)
            return call.Finish(DSERR_INVALIDPARAM);
        *object = nullptr;
        if (GuidEqual(iid, IID_IDirectSoundBuffer) || GuidEqual(iid, IID_IDirectSoundBuffer8))
            *object = static_cast<IDirectSoundBuffer8*>(this);
        else if (GuidEqual(iid, IID_IDirectSound3DBuffer) && m_data && (m_flags & DSBCAPS_CTRL3D))
            *object = static_cast<IDirectSound3DBuffer*>(&m_3d);
        else if (GuidEqual(iid, IID_IDirectSound3DListener) && !m_data &&
                 (m_flags & DSBCAPS_CTRL3D))
            *object = static_cast<IDirectSound3DListener*>(&m_listener);
        else if (GuidEqual(iid, IID_IKsPropertySet) && m_data)
            *object = static_cast<IKsPropertySet*>(&m_props);
        if (!*object)
            return call.Finish(DSERR_NOINTERFACE);
        m_refs.fetch_add(1);
        return call.Finish(DS_OK);
    }
    ULONG AddRef() override { return AddRefAs(Kind()); }
    ULONG Release() override { return ReleaseAs(Kind()); }
    // The kind tells the trace which interface the caller went through; the count is the same for
    // all. A fault's result is ignored here, because the count must change regardless.
    ULONG AddRefAs(uint64_t kind) {
        Call call("AddRef", {kind});
        return ULONG(call.Finish(HRESULT(m_refs.fetch_add(1) + 1)));
    }
    ULONG ReleaseAs(uint64_t kind) {
        Call call("Release", {kind});
        const ULONG left = m_refs.fetch_sub(1) - 1;
        // The result is recorded before the delete, and the count is kept in a local, since no
        // member may be touched once the object is gone.
        call.Finish(HRESULT(left));
        if (left == 0)
            delete this;
        return left;
    }
    uint64_t Kind() const { return m_data ? DS_OBJECT_BUFFER : DS_OBJECT_PRIMARY; }

    HRESULT GetCaps(DSBCAPS* caps) override {
        DS_CALL("GetCaps");
        if (!caps)
            return call.Finish(DSERR_INVALIDPARAM);
        *caps = DSBCAPS{sizeof(DSBCAPS), m_flags, m_bytes, 0, 0};
        return call.Finish(DS_OK);
    }
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        DS_CALL("GetCurrentPosition");
        uint32_t position = 0;
        {
            Guard l(m_device->lock);
            // The mixer's position is remembered each time it can be read. When there is no
            // channel, or the mixer no longer answers for it, the caller gets the last known
            // value, 0 for a buffer that was never played. Both cursors report the same place.
            if (m_channel != AUD_NO_CHANNEL &&
                AudChannelGetPosition(m_device->system, m_channel, &position))
                m_position = position;
            position = m_position;
        }
        if (play)
            *play = position;
        if (write)
            *write = position;
        return call.Finish(DS_OK);
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD bytes, DWORD* written) override {
        DS_CALL("GetFormat", bytes);
        // The fields lie in the structure's first 18 bytes, without gaps.
        const DWORD n = std::min<DWORD>(bytes, 18);
        if (format)
            std::memcpy(format, &m_format, n);
        if (written)
            *written = format ? n : 18;
        return call.Finish(DS_OK);
    }
    HRESULT GetStatus(DWORD* status) override {
        DS_CALL("GetStatus");
        if (!status)
            return call.Finish(DSERR_INVALIDPARAM);
        Guard l(m_device->lock);
        // The primary has no channel, so its state is the flag that Play and Stop keep. For a
        // secondary buffer the mixer is asked, which notices a sound that ended by itself. Looping
        // is reported only along with playing.
        const bool playing = m_data ? m_channel != AUD_NO_CHANNEL &&
                                          AudChannelIsPlaying(m_device->system, m_channel)
                                    : m_primaryPlaying;
        *status = playing ? DSBSTATUS_PLAYING | (m_looping ? DSBSTATUS_LOOPING : 0) : 0;
        return call.Finish(DS_OK);
    }
    HRESULT Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2,
                 DWORD* bytes2, DWORD flags) override {
        DS_CALL("Lock", offset, bytes, flags);
        // Offset and length are checked one by one, not their sum, so a range may run past the
        // end: with 100 bytes, offset 80 and length 40 passes. The second pointer and length exist
        // for such a range. Duplicates share the sound, so what is written here is heard from them
        // too.
        if (!m_data || !ptr1 || !bytes1 || !bytes || bytes > m_bytes || offset >= m_bytes)
            return call.Finish(DSERR_INVALIDPARAM);
        uint32_t n1 = 0, n2 = 0;
        // The second part goes through locals because the caller may pass null for either of its
        // outputs.
        void* p2 = nullptr;
        if (!AudSoundLock(m_data->sound, offset, bytes, ptr1, &p2, &n1, &n2))
            return call.Finish(DSERR_INVALIDCALL);
        *bytes1 = n1;
        if (ptr2)
            *ptr2 = p2;
        if (bytes2)
            *bytes2 = n2;
        return call.Finish(DS_OK);
    }
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
        DS_CALL("Play", reserved, priority, flags);
        Guard l(m_device->lock);
        m_looping = (flags & DSBPLAY_LOOPING) != 0;
        if (!m_data) {
            m_primaryPlaying = true;
            return call.Finish(DS_OK);
        }
        AudSystem* sys = m_device->system;
        if (m_channel != AUD_NO_CHANNEL && AudChannelIsPlaying(sys, m_channel)) {
            AudChannelSetLoopCount(sys, m_channel, m_looping ? -1 : 0);
            return call.Finish(DS_OK);
        }
        // The channel starts paused so that volume, pan, frequency, 3-D placement and looping are
        // all set before anything is heard. The setters only store their values while there is no
        // channel, and this is where those values take effect.
        m_channel = AudPlaySound(sys, m_data->sound, true);
        if (m_channel == AUD_NO_CHANNEL)
            return call.Finish(DSERR_ALLOCATED);
        AudChannelSetVolume(sys, m_channel, GainOf(m_volume));
        // Scales the pan to the mixer's range: hard left becomes -1, the centre 0, hard right 1,
        // and 5000 becomes 0.5.
        AudChannelSetPan(sys, m_channel, float(m_pan) / DSBPAN_RIGHT);
        AudChannelSetFrequency(sys, m_channel, float(m_frequency));
        Apply3dLocked();
        AudChannelSetLoopCount(sys, m_channel, m_looping ? -1 : 0);
        AudChannelSetPaused(sys, m_channel, false);
        return call.Finish(DS_OK);
    }
    HRESULT SetFormat(const WAVEFORMATEX* format) override {
        // The zeros are unsigned on purpose: with a plain 0 some of these expressions would be
        // int, and a braced list of uint64_t refuses that narrowing. The nulls are handled here
        // because the arguments are evaluated before the check below.
        DS_CALL("SetFormat", format ? format->nChannels : 0u, format ? format->nSamplesPerSec : 0u,
                format ? format->nAvgBytesPerSec : 0u, format ? format->nBlockAlign : 0u,
                format ? format->wBitsPerSample : 0u);
        // Only the primary's format can change. A secondary buffer's format is fixed at creation,
        // since its sound was made with that channel count and rate.
        if (m_data || !format)
            return call.Finish(DSERR_INVALIDCALL);
        Guard l(m_device->lock);
        if (!m_device->priority)
            return call.Finish(DSERR_PRIOLEVELNEEDED);
        m_format = *format;
        return call.Finish(DS_OK);
    }
    HRESULT SetVolume(LONG volume) override {
        // The volume is widened with its sign before it becomes unsigned, so -1 is traced as 64
        // set bits. A fault meant to match a negative volume or pan needs the value in that form.
        DS_CALL("SetVolume", uint64_t(int64_t(volume)));
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return call.Finish(DSERR_INVALIDPARAM);
        Guard l(m_device->lock);
        m_volume = volume;
        if (m_channel != AUD_NO_CHANNEL)
            AudChannelSetVolume(m_device->system, m_channel, GainOf(volume));
        return call.Finish(DS_OK);
    }
    HRESULT SetPan(LONG pan) override {
        DS_CALL("SetPan", uint64_t(int64_t(pan)));
        if (!(m_flags & DSBCAPS_CTRLPAN))
            return call.Finish(DSERR_INVALIDCALL);
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
            return call.Finish(DSERR_INVALIDPARAM);
        Guard l(m_device->lock);
        m_pan = pan;
        if (m_channel != AUD_NO_CHANNEL)
            AudChannelSetPan(m_device->system, m_channel, float(pan) / DSBPAN_RIGHT);
        return call.Finish(DS_OK);
    }
    HRESULT SetFrequency(DWORD hz) override {
        DS_CALL("SetFrequency", hz);
        if (!(m_flags & DSBCAPS_CTRLFREQUENCY))
            return call.Finish(DSERR_INVALIDCALL);
        if (hz != 0 && (hz < DSBFREQUENCY_MIN || hz > DSBFREQUENCY_MAX))
            return call.Finish(DSERR_INVALIDPARAM);
        Guard l(m_device->lock);
        m_frequency = hz ? hz : m_format.nSamplesPerSec;  // 0: the format's own
        if (m_channel != AUD_NO_CHANNEL)
            AudChannelSetFrequency(m_device->system, m_channel, float(m_frequency));
        return call.Finish(DS_OK);
    }
    HRESULT Stop() override {
        DS_CALL("Stop");
        Guard l(m_device->lock);
        m_primaryPlaying = false;
        if (m_channel != AUD_NO_CHANNEL)
            AudChannelSetPaused(m_device->system, m_channel, true);
        return call.Finish(DS_OK);
    }
    HRESULT Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) override {
        DS_CALL("Unlock", bytes1, bytes2);
        (void)ptr1, (void)ptr2;
        if (!m_data)
            return call.Finish(DSERR_INVALIDCALL);
        AudSoundUnlock(m_data->sound);
        return call.Finish(DS_OK);
    }
    // Buffer memory is never reported lost by GetStatus, so there is nothing to bring back and the
    // call succeeds.
    HRESULT Restore() override {
        DS_CALL("Restore");
        return call.Finish(DS_OK);
    }

    // The commit: pending 3-D settings apply (device lock held).
    void CommitLocked() {
        // The listener's commit visits all secondary buffers; this test keeps those without a
        // change from being overwritten with an old pending copy.
        if (!m_3dChanged)
            return;
        m_3dNow = m_3dPending;
        m_3dChanged = false;
        Apply3dLocked();
    }

private:
    ~SoundBuffer() override {
        // Gives back the voice its creator reserved. This relies on the flag being present only
        // when a reservation was made, which is why CreateSoundBuffer strips it from primary
        // buffers.
        if (m_flags & DSBCAPS_LOCHARDWARE)
            g_dsHardwareInUse.fetch_sub(1);
        // The guard ends with this body, before the members are destroyed. That order matters:
        // dropping the last reference to the device state destroys the very mutex held here.
        Guard l(m_device->lock);
        if (m_channel != AUD_NO_CHANNEL)
            AudChannelStop(m_device->system, m_channel);
        std::erase(m_device->buffers, this);
    }

    void Apply3dLocked() {
        // Without a channel the settings simply stay in m_3dNow, and the next Play applies them
        // through this same method.
        if (!(m_flags & DSBCAPS_CTRL3D) || m_channel == AUD_NO_CHANNEL)
            return;
        const float p[3] = {m_3dNow.position.x, m_3dNow.position.y, m_3dNow.position.z};
        AudChannelSet3dAttributes(m_device->system, m_channel, p);
        AudChannelSet3dMinMaxDistance(m_device->system, m_channel, m_3dNow.minDistance,
                                      m_3dNow.maxDistance);
    }

    // A 3-D setting: now, or at the commit.
    template <class Fn>
    HRESULT Set3d(Call& call, DWORD apply, Fn change) {
        if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED)
            return call.Finish(DSERR_INVALIDPARAM);
        Guard l(m_device->lock);
        // A commit copies the whole structure, so the first change after one must start from the
        // values in force. Later deferred changes add to the same copy: a position followed by a
        // minimum distance leaves both waiting, with the maximum distance unchanged.
        if (!m_3dChanged)
            m_3dPending = m_3dNow;
        change(m_3dPending);
        m_3dChanged = true;
        // An immediate change commits the entire pending copy, so changes deferred earlier on this
        // buffer take effect with it.
        if (apply == DS3D_IMMEDIATE)
            CommitLocked();
        return call.Finish(DS_OK);
    }

    // A view of its owner with no life of its own: references are counted on the buffer, which
    // holds this object as a member. The destructor is private so that only the buffer can end it.
    class Buffer3dInterface final : public IDirectSound3DBuffer {
    public:
        explicit Buffer3dInterface(SoundBuffer* owner) : m_owner(owner) {}
        HRESULT QueryInterface(const GUID& iid, void** object) override {
            return m_owner->QueryInterface(iid, object);
        }
        ULONG AddRef() override { return m_owner->AddRefAs(DS_OBJECT_3D_BUFFER); }
        ULONG Release() override { return m_owner->ReleaseAs(DS_OBJECT_3D_BUFFER); }
        HRESULT SetPosition(float x, float y, float z, DWORD apply) override {
            DS_CALL("SetPosition", FloatArg(x), FloatArg(y), FloatArg(z), apply);
            return m_owner->Set3d(call, apply, [&](Buffer3d& b) { b.position = {x, y, z}; });
        }
        HRESULT SetMinDistance(float distance, DWORD apply) override {
            DS_CALL("SetMinDistance", FloatArg(distance), apply);
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // distances; distance <= 0 would let NaN through to the mixer.
            if (!(distance > 0))
                return call.Finish(DSERR_INVALIDPARAM);
            return m_owner->Set3d(call, apply, [&](Buffer3d& b) { b.minDistance = distance; });
        }
        HRESULT SetMaxDistance(float distance, DWORD apply) override {
            DS_CALL("SetMaxDistance", FloatArg(distance), apply);
            if (!(distance > 0))
                return call.Finish(DSERR_INVALIDPARAM);
            return m_owner->Set3d(call, apply, [&](Buffer3d& b) { b.maxDistance = distance; });
        }

    private:
        ~Buffer3dInterface() override = default;
        friend class SoundBuffer;
        SoundBuffer* m_owner;
    };

    // The listener's settings live in the device state, not here, so every primary buffer of a
    // device edits the same listener.
    class ListenerInterface final : public IDirectSound3DListener {
    public:
        explicit ListenerInterface(SoundBuffer* owner) : m_owner(owner) {}
        HRESULT QueryInterface(const GUID& iid, void** object) override {
            return m_owner->QueryInterface(iid, object);
        }
        ULONG AddRef() override { return m_owner->AddRefAs(DS_OBJECT_LISTENER); }
        ULONG Release() override { return m_owner->ReleaseAs(DS_OBJECT_LISTENER); }
        HRESULT SetPosition(float x, float y, float z, DWORD apply) override {
            DS_CALL("SetPosition", FloatArg(x), FloatArg(y), FloatArg(z), apply);
            return Set(call, apply, [&](Listener3d& s) { s.position = {x, y, z}; });
        }
        HRESULT SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz,
                               DWORD apply) override {
            DS_CALL("SetOrientation", FloatArg(fx), FloatArg(fy), FloatArg(fz), FloatArg(tx),
                    FloatArg(ty), FloatArg(tz), apply);
            return Set(call, apply, [&](Listener3d& s) {
                s.front = {fx, fy, fz};
                s.top = {tx, ty, tz};
            });
        }
        HRESULT SetDistanceFactor(float metresPerUnit, DWORD apply) override {
            DS_CALL("SetDistanceFactor", FloatArg(metresPerUnit), apply);
            if (!(metresPerUnit > 0))
                return call.Finish(DSERR_INVALIDPARAM);
            return Set(call, apply, [&](Listener3d& s) { s.distanceFactor = metresPerUnit; });
        }
        HRESULT SetRolloffFactor(float rolloff, DWORD apply) override {
            DS_CALL("SetRolloffFactor", FloatArg(rolloff), apply);
            // Both ends are allowed, 0 and 10. NaN fails the comparison and is refused.
            if (!(rolloff >= 0 && rolloff <= 10))
                return call.Finish(DSERR_INVALIDPARAM);
            return Set(call, apply, [&](Listener3d& s) { s.rolloff = rolloff; });
        }
        HRESULT CommitDeferredSettings() override {
            DS_CALL("CommitDeferredSettings");
            DeviceState& d = *m_owner->m_device;
            Guard l(d.lock);
            // Listener and buffers are committed under a single hold of the device lock, so no
            // other thread can change or play a buffer with only part of the new settings applied.
            CommitLocked(d);
            for (SoundBuffer* b : d.buffers)
                b->CommitLocked();
            return call.Finish(DS_OK);
        }

    private:
        ~ListenerInterface() override = default;
        friend class SoundBuffer;
        template <class Fn>
        HRESULT Set(Call& call, DWORD apply, Fn change) {
            if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED)
                return call.Finish(DSERR_INVALIDPARAM);
            DeviceState& d = *m_owner->m_device;
            Guard l(d.lock);
            if (!d.listenerChanged)
                d.listenerPending = d.listener;
            change(d.listenerPending);
            d.listenerChanged = true;
            if (apply == DS3D_IMMEDIATE)
                CommitLocked(d);
            return call.Finish(DS_OK);
        }
        // The device lock must be held. Both mixer calls receive the complete settings, even when
        // a single field changed, because the pending copy was filled from the current one.
        static void CommitLocked(DeviceState& d) {
            if (!d.listenerChanged)
                return;
            d.listener = d.listenerPending;
            d.listenerChanged = false;
            const Listener3d& s = d.listener;
            const float p[3] = {s.position.x, s.position.y, s.position.z};
            const float v[3] = {0, 0, 0};
            const float f[3] = {s.front.x, s.front.y, s.front.z};
            const float t[3] = {s.top.x, s.top.y, s.top.z};
            AudSystemSetListener(d.system, p, v, f, t);
            AudSystemSet3dSettings(d.system, 1.0f, s.distanceFactor, s.rolloff);
        }
        SoundBuffer* m_owner;
    };

    // The property sets a test chose, on hardware buffers only: their
    // settings are kept nowhere (the mixer has no reverberation), but every
    // Set is recorded with its bytes.
    class PropertySetInterface final : public IKsPropertySet {
    public:
        explicit PropertySetInterface(SoundBuffer* owner) : m_owner(owner) {}
        HRESULT QueryInterface(const GUID& iid, void** object) override {
            return m_owner->QueryInterface(iid, object);
        }
        ULONG AddRef() override { return m_owner->AddRefAs(DS_OBJECT_PROPERTY_SET); }
        ULONG Release() override { return m_owner->ReleaseAs(DS_OBJECT_PROPERTY_SET); }
        HRESULT Get(const GUID& set, ULONG id, void*, ULONG, void*, ULONG,
                    ULONG* returned) override {
            DS_CALL("Get", set.data1, id);
            if (returned)
                *returned = 0;
            return call.Finish(DSERR_UNSUPPORTED);
        }
        HRESULT Set(const GUID& set, ULONG id, void*, ULONG, void* data, ULONG bytes) override {
            // Uses Call directly so that a faulted Set is still added to the list of writes, with
            // the fault as its result. The writes are kept whether or not tracing is on; a null
            // pointer is stored as an empty byte list.
            Call call("Set", {set.data1, id, bytes});
            HRESULT result = call.Fault();
            if (!call.Faulted())
                result = !data || !bytes ? DSERR_INVALIDPARAM
                         : Supports(set)  ? DS_OK
                                          : DSERR_UNSUPPORTED;
            const auto* p = static_cast<const uint8_t*>(data);
            DsPropertyWrite write{set, id, p ? std::vector<uint8_t>(p, p + bytes)
                                             : std::vector<uint8_t>(), result};
            {
                Globals& g = Dsg();
                Guard l(g.lock);
                g.writes.push_back(std::move(write));
            }
            return call.Finish(result);
        }
        HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support) override {
            DS_CALL("QuerySupport", set.data1, id);
            if (!support)
                return call.Finish(DSERR_INVALIDPARAM);
            *support = Supports(set) ? KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET : 0;
            return call.Finish(*support ? DS_OK : DSERR_UNSUPPORTED);
        }

    private:
        ~PropertySetInterface() override = default;
        friend class SoundBuffer;
        bool Supports(const GUID& set) const {
            // A software buffer still hands out this interface but supports no set, so a caller
            // learns about support from QuerySupport and not from QueryInterface.
            if (!(m_owner->m_flags & DSBCAPS_LOCHARDWARE))
                return false;
            Globals& g = Dsg();
            Guard l(g.lock);
            return std::any_of(g.propertySets.begin(), g.propertySets.end(),
                               [&](const GUID& s) { return GuidEqual(s, set); });
        }
        SoundBuffer* m_owner;
    };

    friend class DirectSound;
    // Starts at one: the creator passes the new object straight to its caller, who owns that
    // reference.
    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<DeviceState> m_device;
    const DWORD m_flags;
    const DWORD m_bytes;
    WAVEFORMATEX m_format;
    std::shared_ptr<SoundData> m_data;  // null: the primary buffer
    // Guarded by the device's lock:
    AudChannel m_channel = AUD_NO_CHANNEL;
    uint32_t m_position = 0;
    LONG m_volume = DSBVOLUME_MAX;
    LONG m_pan = 0;
    DWORD m_frequency;
    bool m_looping = false;
    bool m_primaryPlaying = false;
    // m_3dNow is what the channel gets; m_3dPending counts only while m_3dChanged is set.
    Buffer3d m_3dNow, m_3dPending;
    bool m_3dChanged = false;
    Buffer3dInterface m_3d;
    ListenerInterface m_listener;
    PropertySetInterface m_props;
};

// Accepts 16-bit PCM, mono or stereo, and a null pointer is simply unusable. The block size must
// agree with the channels, 2 or 4 bytes, so code that divides by it after this check cannot meet
// zero.
bool FormatUsable(const WAVEFORMATEX* f) {
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
           f->wBitsPerSample == 16 && f->nBlockAlign == f->nChannels * 2 &&
           f->nSamplesPerSec >= DSBFREQUENCY_MIN && f->nSamplesPerSec <= DSBFREQUENCY_MAX;
}

// The factory for buffers. It holds one reference to the shared device state and registers itself
// in the global list for as long as it lives; releasing it leaves existing buffers working.
class DirectSound final : public IDirectSound8 {
public:
    explicit DirectSound(std::shared_ptr<DeviceState> device) : m_device(std::move(device)) {
        Globals& g = Dsg();
        Guard l(g.lock);
        g.devices.push_back(this);
    }

    HRESULT QueryInterface(const GUID& iid, void** object) override {
        DS_CALL("QueryInterface", iid.data4[7]);
        if (object)
            *object = nullptr;
        return call.Finish(DSERR_NOINTERFACE);
    }
    ULONG AddRef() override {
        Call call("AddRef", {DS_OBJECT_DEVICE});
        return ULONG(call.Finish(HRESULT(m_refs.fetch_add(1) + 1)));
    }
    ULONG Release() override {
        Call call("Release", {DS_OBJECT_DEVICE});
        const ULONG left = m_refs.fetch_sub(1) - 1;
        call.Finish(HRESULT(left));
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                              IDsUnknown* outer) override {
        // The shorter description ends before the 3-D algorithm, so that field may be read only
        // when the size says it is there. This comes ahead of the other checks because the trace
        // wants the value.
        const bool full = desc && desc->dwSize == DSBUFFERDESC_BYTES;
        const auto algorithm = DsGuidWords(full ? desc->guid3DAlgorithm : DS3DALG_DEFAULT);
        const WAVEFORMATEX* f = desc ? desc->lpwfxFormat : nullptr;
        DS_CALL("CreateSoundBuffer", desc ? desc->dwSize : 0u, desc ? desc->dwFlags : 0u,
                desc ? desc->dwBufferBytes : 0u, f ? f->nSamplesPerSec : 0u,
                f ? f->nChannels : 0u, algorithm.first, algorithm.second);
        if (!desc || !buffer || outer)
            return call.Finish(DSERR_INVALIDPARAM);
        *buffer = nullptr;
        if (desc->dwSize != DSBUFFERDESC_BYTES && desc->dwSize != DSBUFFERDESC1_BYTES)
            return call.Finish(DSERR_INVALIDPARAM);
        const DWORD flags = desc->dwFlags;
        if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE))
            return call.Finish(DSERR_INVALIDPARAM);
        if (flags & DSBCAPS_PRIMARYBUFFER) {
            if (desc->dwBufferBytes || f)
                return call.Finish(DSERR_INVALIDPARAM);
            const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
            // A primary buffer reserves no voice, so the location flags are removed; otherwise its
            // destructor would lower the hardware count for a voice never taken.
            const DWORD primary = flags & ~(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE);
            *buffer = new SoundBuffer(m_device, primary, 0, pcm, nullptr);
            return call.Finish(DS_OK);
        }
        // The order matters: FormatUsable rules out a null format and a zero block size before the
        // remainder is computed. The data must be whole frames, so for 16-bit stereo 1000 bytes
        // pass and 1002 do not.
        if (!FormatUsable(f) || desc->dwBufferBytes < 4 ||
            desc->dwBufferBytes > AUD_MAX_SOUND_BYTES || desc->dwBufferBytes % f->nBlockAlign)
            return call.Finish(DSERR_INVALIDPARAM);
        // These flags record where the buffer really ended up, which GetCaps reports and the
        // destructor relies on. A request that does not ask for hardware becomes a software
        // buffer.
        DWORD made = flags;
        if (flags & DSBCAPS_LOCHARDWARE) {
            if (!ReserveHardware())
                return call.Finish(DSERR_INVALIDCALL);
        } else {
            made |= DSBCAPS_LOCSOFTWARE;
        }
        auto data = std::make_shared<SoundData>();
        data->device = m_device;
        data->sound = AudSoundCreate(m_device->system, made & DSBCAPS_CTRL3D ? AUD_SOUND_3D : 0,
                                     f->nChannels, f->nSamplesPerSec, desc->dwBufferBytes, nullptr);
        if (!data->sound) {
            // No buffer object exists yet whose destructor could return the voice, so it is
            // returned here.
            if (made & DSBCAPS_LOCHARDWARE)
                g_dsHardwareInUse.fetch_sub(1);
            return call.Finish(DSERR_OUTOFMEMORY);
        }
        *buffer = new SoundBuffer(m_device, made, desc->dwBufferBytes, *f, std::move(data));
        return call.Finish(DS_OK);
    }

    HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                 IDirectSoundBuffer** duplicate) override {
        DS_CALL("DuplicateSoundBuffer", original != nullptr);
        if (!original || !duplicate)
            return call.Finish(DSERR_INVALIDPARAM);
        *duplicate = nullptr;
        // The cast is unchecked: the original must be a buffer made by this class, and from this
        // device, since the duplicate plays the shared sound on this device's mixer.
        auto* source = static_cast<SoundBuffer*>(original);
        if (!source->m_data)
            return call.Finish(DSERR_INVALIDCALL);
        // The sample data is shared but a voice is not, so each duplicate of a hardware buffer
        // needs a reservation of its own, returned by its own destructor.
        if ((source->m_flags & DSBCAPS_LOCHARDWARE)) {
            if (!ReserveHardware())
                return call.Finish(DSERR_ALLOCATED);
        }
        *duplicate = new SoundBuffer(m_device, source->m_flags, source->m_bytes,
                                     source->m_format, source->m_data);
        return call.Finish(DS_OK);
    }

    HRESULT GetSpeakerConfig(DWORD* config) override {
        DS_CALL("GetSpeakerConfig");
        if (!config)
            return call.Finish(DSERR_INVALIDPARAM);
        Guard l(m_device->lock);
        *config = m_device->speakerConfig;
        return call.Finish(DS_OK);
    }
    HRESULT SetSpeakerConfig(DWORD config) override {
        DS_CALL("SetSpeakerConfig", config);
        {
            Guard l(m_device->lock);
            m_device->speakerConfig = config;
        }
        {
            // The two locks are taken one after the other, not nested. The global copy is what
            // devices created later start from; devices already made keep their own value.
            Globals& g = Dsg();
            Guard l(g.lock);
            g.speakerConfig = config;  // the machine's setting, as the control panel's
        }
        return call.Finish(DS_OK);
    }
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        DS_CALL("SetCooperativeLevel", window != nullptr, level);
        if (!window || (level != DSSCL_NORMAL && level != DSSCL_PRIORITY))
            return call.Finish(DSERR_INVALIDPARAM);
        Guard l(m_device->lock);
        m_device->priority = level == DSSCL_PRIORITY;
        return call.Finish(DS_OK);
    }

private:
    // The guard is released at the end of the body, before the reference to the device state is
    // dropped, so a mixer shutting down with it does so outside the global lock.
    ~DirectSound() override {
        Globals& g = Dsg();
        Guard l(g.lock);
        std::erase(g.devices, this);
    }

    // One hardware voice, when the machine has one free.
    static bool ReserveHardware() {
        unsigned limit;
        {
            Globals& g = Dsg();
            Guard l(g.lock);
            limit = g.hardwareBuffers;
        }
        unsigned used = g_dsHardwareInUse.load();
        // A failed exchange reloads used with the current count, so the limit is tested again
        // before each attempt and two threads cannot both take the last voice. With a limit of 2
        // and 1 in use, one caller raises it to 2 and the next gets false.
        while (used < limit)
            if (g_dsHardwareInUse.compare_exchange_weak(used, used + 1))
                return true;
        return false;
    }

    std::atomic<ULONG> m_refs{1};
    std::shared_ptr<DeviceState> m_device;
};

const char* const kDeviceDescription = "Primary Sound Driver";
const char* const kDeviceModule = "qvmix.sys";
// The driver's file: the module under the system folder's "drivers".
const char* const kDriverFile = "drivers\\qvmix.sys";
constexpr GUID kDeviceId = {
    0x51ad0004, 0x7a3e, 0x4c1b, {0x9d, 0x20, 0x05, 0x1e, 0x00, 0x00, 0x00, 0x01}};

const ModuleExport kDsoundExports[] = {
    {"DirectSoundCreate8", ModuleProc(&DirectSoundCreate8)},
    {"DirectSoundEnumerateA", ModuleProc(&DirectSoundEnumerateA)},
    {"GetDeviceID", ModuleProc(&GetDeviceID)},
};

}  // namespace dsnd

// Packs the 16 bytes into two integers for the trace, the lowest address ending up as the lowest
// byte. Bytes 01 02 followed by zeros give a first word of 0x0201. Building them by shifts keeps
// the result independent of the machine's byte order.
std::pair<uint64_t, uint64_t> DsGuidWords(const GUID& guid) {
    uint8_t b[16];
    std::memcpy(b, &guid, 16);
    uint64_t lo = 0, hi = 0;
    for (int i = 7; i >= 0; --i) {
        lo = lo << 8 | b[i];
        hi = hi << 8 | b[8 + i];
    }
    return {lo, hi};
}

const GUID& DsDeviceId() {
    return dsnd::kDeviceId;
}

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** object, IDsUnknown* outer) {
    using namespace dsnd;
    DS_CALL("DirectSoundCreate8", device != nullptr);
    if (!object || outer)
        return call.Finish(DSERR_INVALIDPARAM);
    *object = nullptr;
    if (device && !GuidEqual(*device, kDeviceId) && !GuidEqual(*device, DSDEVID_DefaultPlayback))
        return call.Finish(DSERR_NODRIVER);
    auto state = std::make_shared<DeviceState>();
    // Counted before anything can fail, because the state's destructor always subtracts one, also
    // on the error return below.
    g_dsDevicesAlive.fetch_add(1);
    state->system = AudSystemCreate();
    if (!state->system || !AudSystemInit(state->system, 256, AudOutputFileFromEnvironment()))
        return call.Finish(DSERR_NODRIVER);
    bool virtualClock;
    {
        Globals& g = Dsg();
        Guard l(g.lock);
        // The new device takes over the machine's speaker setting, so one set through an earlier
        // device carries on. The clock choice is copied out too, so that the mixer's output starts
        // after the global lock is released.
        state->speakerConfig = g.speakerConfig;
        virtualClock = g.virtualClock;
        g.lastDevice = state;
    }
    if (!virtualClock)
        AudSystemStartOutput(state->system);
    *object = new DirectSound(std::move(state));
    return call.Finish(DS_OK);
}

// Reports a single device, so the callback's answer about going on is not needed. The identifier
// is a local copy: its pointer is good only during the callback, though its value can later be
// given to DirectSoundCreate8.
HRESULT DirectSoundEnumerateA(DSENUMCALLBACKA callback, void* context) {
    using namespace dsnd;
    DS_CALL("DirectSoundEnumerateA", callback != nullptr);
    if (!callback)
        return call.Finish(DSERR_INVALIDPARAM);
    GUID id = kDeviceId;
    callback(&id, kDeviceDescription, kDeviceModule, context);
    return call.Finish(DS_OK);
}

// Resolves the default playback identifier to the concrete device; the device's own identifier
// comes back unchanged, and anything else has no driver.
HRESULT GetDeviceID(const GUID* source, GUID* device) {
    using namespace dsnd;
    DS_CALL("GetDeviceID", source ? source->data1 : 0u);
    if (!source || !device)
        return call.Finish(DSERR_INVALIDPARAM);
    if (!GuidEqual(*source, DSDEVID_DefaultPlayback) && !GuidEqual(*source, kDeviceId))
        return call.Finish(DSERR_NODRIVER);
    *device = kDeviceId;
    return call.Finish(DS_OK);
}

#undef DS_CALL

// Describes the driver as a module without exports. Its path ends in the same file name that
// enumeration reports as the device's module, so the two constants have to change together.
ModuleDesc DsoundDriverModuleDesc() {
    ModuleDesc desc{dsnd::kDriverFile, nullptr, 0, true, 0x00010002, 0x00030004};
    desc.language = 1033;
    desc.codePage = 1200;
    desc.companyName = "Quorvane Audio";
    return desc;
}

// Publishes the entry points by name. A new exported function must be added to the table; the
// count follows from its size.
ModuleDesc DsoundModuleDesc() {
    using dsnd::kDsoundExports;
    return ModuleDesc{"dsound.dll", kDsoundExports, std::size(kDsoundExports), false, 0, 0};
}

}  // namespace win
