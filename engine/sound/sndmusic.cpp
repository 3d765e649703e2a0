// Music tracks and their queue (sndmusic.h).
//
// A track steps through its states once per update while it is current:
// open (the library's stream, else the file by name), loading (the file's
// data into a stream task; the task's buffer), playing (the volume
// envelope every 50 ms; the end when the buffer stops), stopping (a fade
// is under way and the stream task still runs) and done. Stopping hands a
// playing buffer to a fade-out task and lets the stream task end; its
// completion moves the track to done.
#include "engine/sound/sndmusic.h"

#include <algorithm>
#include <cstring>

#include "engine/sound/sndcategory.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndmusiclib.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndpriv.h"
#include "engine/sound/sndscript.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"

// Plays one music track at a time from a queue whose front is the current track. SndMusicPlay
// appends a track, and SndMusicTick steps the front until its step returns 0, then destroys it and
// keeps only the newest of those waiting. The queue owns the tracks; a handle and its track point
// at each other, and whichever goes first clears the other's pointer. Stopping is separate from
// destroying, so a fade and the stream task can finish in between.
SndMusicState g_sndMusic;

class CSndMusicHandle final : public CHandleObject {
public:
    ~CSndMusicHandle() override;
    SndTrack* m_track = nullptr;
};

namespace sndmusic {

constexpr uint32_t kMusicKey = HANDLE_KEY('k', 'm', 'u', 's');

SndDevice* Device() {
    return SndGetDevice();
}

CSndCategory* Category() {
    return SndCategoryFind(SND_CATEGORY_MUSIC_ID);
}

bool IsCurrent(const SndTrack* track) {
    return !g_sndMusic.queue.empty() && g_sndMusic.queue.front() == track;
}

// Without a buffer only the stored volume changes; StepLoading computes it again before playback
// starts.
void ApplyVolume(SndTrack* t) {
    t->info.finalVolume = SndComputeFinalVolume(t->info, Category());
    if (t->buffer)
        Device()->ops->SetVolume(Device(), t->buffer, t->info.finalVolume);
}

// The queue check comes first, so the track is read only if it is still at the front. Marking it
// done lets the next tick destroy it.
void OnTaskGone(void* arg) {
    auto* t = static_cast<SndTrack*>(arg);
    if (IsCurrent(t) && t->state == SND_MUSIC_STOPPING)
        t->state = SND_MUSIC_DONE;
}

// Safe to repeat: a track already stopping or done is left as it is. The track stays in the queue,
// and a waiting one, which has no task yet, goes straight to done.
void Stop(SndTrack* t) {
    if (t->state == SND_MUSIC_STOPPING || t->state == SND_MUSIC_DONE)
        return;
    if (t->buffer) {
        // The fade starts while the track still holds the buffer, and from the volume last
        // applied.
        if (Device()->ops->IsSoundPlaying(Device(), t->buffer))
            SndDecodeFadeOut(t->buffer, t->fadeMs, t->info.finalVolume);
        Device()->ops->ReleaseSound(Device(), t->buffer);
        t->buffer = nullptr;
    }
    if (t->task) {
        // The state is set before the callback is registered, because OnTaskGone ignores a track
        // that isn't stopping.
        t->state = SND_MUSIC_STOPPING;
        SndDecodeSetCallback(t->task, OnTaskGone, t);
    } else {
        t->state = SND_MUSIC_DONE;
    }
}

// Cuts the handle's link first, so a handle closed later finds no track. Removing the track from
// the queue is what lets callers loop on front() or back().
void Destroy(SndTrack* t) {
    if (t->handle)
        t->handle->m_track = nullptr;
    t->handle = nullptr;
    if (t->data)
        FileUnlock(t->file, t->data);
    t->data = nullptr;
    if (t->task) {
        // Clearing the callback keeps a completion from reaching a track about to be deleted.
        SndDecodeSetCallback(t->task, nullptr, nullptr);
        SndDecodeClose(&t->task);
    }
    if (t->file)
        HandleClose(t->file);
    t->file = nullptr;
    if (t->buffer)
        Device()->ops->ReleaseSound(Device(), t->buffer);
    t->buffer = nullptr;
    SndInfoFreeEnvelopes(&t->info);
    std::erase(g_sndMusic.queue, t);
    delete t;
}

// Tries the library unless the track asks for a file, and falls back to the file when no instance
// starts. A library track enters loading with its task already made, so StepLoading skips the file
// part.
int StepOpen(SndTrack* t) {
    if (!(t->info.flags & SND_FLAG_MUSIC_FILE)) {
        if (const uint32_t instance = MusicDllStart(g_sndMusic.block)) {
            t->task = SndDecodeMusicStreamCreate(instance);
            t->info.envelopeVolume = MusicDllGetVolume(instance);
            t->state = SND_MUSIC_LOADING;
            return 1;
        }
    }
    uint32_t error = 0;
    t->file = FileOpen(t->name, FILE_OPEN_READ, &error);
    if (!t->file) {
        if (const uint32_t id = ExtractArchiveFileId(t->name, nullptr)) {
            LogMsg(2, "Music '%#08x' failed to open (%d)", id, int(error));
        } else {
            LogMsg(2, "Music '%S' failed to open (%d)", t->name, int(error));
        }
        return 0;
    }
    t->state = SND_MUSIC_LOADING;
    return 1;
}

// A file takes two stages over several updates: wait until it is ready and create the task, then
// poll that task for a buffer. Returning 1 means wait; 0 makes the tick drop the track.
int StepLoading(SndTrack* t) {
    if (t->task) {
        SndBuffer buffer = nullptr;
        uint32_t bytes = 0;
        SndWaveFormat format{};
        if (!SndDecodePoll(&t->task, &buffer, &bytes, &format))
            return 1;
        // The task finished without giving a buffer, so there is nothing to play.
        if (!buffer)
            return 0;
        t->buffer = buffer;
        t->format = format;
        // Computed afresh because the track's or category's volume may have changed during
        // loading; PlaySound receives it through info.
        t->info.finalVolume = SndComputeFinalVolume(t->info, Category());
        Device()->ops->PlaySound(Device(), &t->info, &t->format, t->buffer);
        t->lastStep = SndGetNowMs();
        t->state = SND_MUSIC_PLAYING;
        return 1;
    }
    if (!FileIsReady(t->file))
        return 1;
    uint32_t size = 0;
    t->data = FileLock(t->file, &size);
    t->size = size;
    // Empty files and sound scripts are refused as music; Destroy then unlocks the data and closes
    // the file.
    if (!t->data || !size || RiffGetType(size, t->data) == SND_SCRIPT_FILE_TYPE)
        return 0;
    t->task = SndDecodeTaskCreate(t->file, t->data, size, t->info.flags | SND_FLAG_STREAMING,
                                  nullptr);
    ASSERT_TEXT(t->task, "m_decodeTask");
    return 1;
}

int StepPlaying(SndTrack* t) {
    if (!t->buffer)
        return 1;
    const uint32_t now = SndGetNowMs();
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x30 is 64 ms. The
    // envelope advances by the time really elapsed, not by a fixed step.
    if (now - t->lastStep > SND_MUSIC_STEP_MS - 1) {
        if (t->info.flags & SND_FLAG_ENV_VOLUME) {
            bool ended = false;
            const int32_t v =
                SndEnvelopeAdvance(&t->info.volumeEnvelope, now - t->lastStep, false, &ended).value.i;
            if (v != t->info.envelopeVolume) {
                t->info.envelopeVolume = v;
                ApplyVolume(t);
            }
            // With the flag gone the envelope's last value stays in force.
            if (ended)
                t->info.flags &= ~SND_FLAG_ENV_VOLUME;
        }
        t->lastStep = now;
        if (!Device()->ops->IsSoundPlaying(Device(), t->buffer))
            Stop(t);
    }
    return 1;
}

int Step(SndTrack* t) {
    switch (t->state) {
        case SND_MUSIC_OPEN:
            return StepOpen(t);
        case SND_MUSIC_LOADING:
            return StepLoading(t);
        case SND_MUSIC_PLAYING:
            return StepPlaying(t);
        case SND_MUSIC_STOPPING:
            return 1;
        case SND_MUSIC_DONE:
            return 0;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'm_state'");
            return 0;
    }
}

// Waiting tracks go from the back, leaving the front in place; it is only stopped, so that it can
// fade.
void StopCurrent() {
    while (g_sndMusic.queue.size() > 1)
        Destroy(g_sndMusic.queue.back());
    if (!g_sndMusic.queue.empty())
        Stop(g_sndMusic.queue.front());
}

}  // namespace sndmusic

CSndMusicHandle::~CSndMusicHandle() {
    // Both links are cut before stopping; the track stays queued for the tick to free.
    if (SndTrack* t = m_track) {
        m_track = nullptr;
        t->handle = nullptr;
        sndmusic::Stop(t);
    }
}

HMusic SndMusicPlay(const char16_t* name, const SndInfo* info) {
    ASSERT(name);
    ASSERT(info);
    ASSERT_TEXT(!(info->flags & SND_FLAG_NO_HANDLE), "!(info.flags & SND_FLAG_NO_HANDLE)");
    auto* handle = new CSndMusicHandle;
    const HMusic music = HandleCreate(handle, "HMusic", sndmusic::kMusicKey);
    // On the null device the caller still gets a handle, but without a track, so SndMusicIsAlive
    // reports 0.
    if (SndIsNullDevice())
        return music;
    auto* t = new SndTrack;
    t->info = *info;
    // The track needs envelopes of its own, since Destroy frees them.
    SndEnvelopeCopy(&t->info.volumeEnvelope, info->volumeEnvelope);
    SndEnvelopeCopy(&t->info.pitchEnvelope, info->pitchEnvelope);
    SndEnvelopeCopy(&t->info.panEnvelope, info->panEnvelope);
    t->handle = handle;
    handle->m_track = t;
    unsigned i = 0;
    for (; i + 1 < SND_MUSIC_NAME_CHARS && name[i]; ++i)
        t->name[i] = name[i];
    t->name[i] = 0;
    t->info.category = SND_CATEGORY_MUSIC_ID;
    t->info.flags |= SND_FLAG_STREAMING | SND_FLAG_CATEGORY;
    // Only the front can be playing. If it has the keep-playing flag, the new track waits for its
    // natural end.
    if (!g_sndMusic.queue.empty() &&
        !(g_sndMusic.queue.front()->info.flags & SND_FLAG_KEEP_PLAYING))
        sndmusic::Stop(g_sndMusic.queue.front());
    g_sndMusic.queue.push_back(t);
    return music;
}

int SndMusicIsAlive(HMusic music) {
    // A track fading out still counts as alive until Destroy clears the link.
    const auto* h =
        static_cast<const CSndMusicHandle*>(HandleGetObject(music, sndmusic::kMusicKey));
    return h && h->m_track;
}

void SndMusicSetVolume(HMusic music, float volume) {
    auto* h = static_cast<CSndMusicHandle*>(HandleGetObject(music, sndmusic::kMusicKey));
    if (!h || !h->m_track)
        return;
    h->m_track->info.volume = SndVolumeToDevice(volume);
    sndmusic::ApplyVolume(h->m_track);
}

void SndMusicSetValues(int32_t value1, int32_t value2, int32_t value3) {
    g_sndMusic.block[3] = value1;
    g_sndMusic.block[4] = value2;
    g_sndMusic.block[5] = value3;
}

void SndMusicMirrorParam(uint32_t key, int32_t value) {
    if (key == SND_PARAM_MUSIC_MODE)
        g_sndMusic.block[1] = value;
    else if (key == SND_PARAM_MUSIC_PARAM)
        g_sndMusic.block[2] = value;
}

// With A current and B and C waiting, A's end destroys B unplayed, and C is first stepped on the
// next tick.
void SndMusicTick() {
    std::vector<SndTrack*>& queue = g_sndMusic.queue;
    if (queue.empty() || sndmusic::Step(queue.front()))
        return;
    sndmusic::Destroy(queue.front());
    while (queue.size() > 1)
        sndmusic::Destroy(queue.front());
}

void SndMusicStopAll() {
    sndmusic::StopCurrent();
}

void SndMusicStopFade(uint32_t ms) {
    // Set before stopping, because Stop passes fadeMs to the fade.
    if (!g_sndMusic.queue.empty())
        g_sndMusic.queue.front()->fadeMs = std::min(ms, SND_MUSIC_MAX_FADE_MS);
    sndmusic::StopCurrent();
}

void SndMusicDestroyAll() {
    while (!g_sndMusic.queue.empty())
        sndmusic::Destroy(g_sndMusic.queue.front());
}

// Waiting tracks need no update, as each computes its volume when its buffer arrives.
void SndMusicReapplyType(unsigned type) {
    if (type != 3 && type != SND_NUM_TYPES)
        return;
    if (!g_sndMusic.queue.empty())
        sndmusic::ApplyVolume(g_sndMusic.queue.front());
}
