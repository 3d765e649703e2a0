// The decode thread, its tasks, the trim header and the stream decision
// (snddecode.h).
//
// Sharing: the pending and finished lists, and the moves between them, are
// under s_decodeLock. A task's result (buffer, size, format) is written by
// the thread before the task moves to the finished list or, for a stream,
// before its finished flag is set; the game thread reads them after seeing
// the flag. What the game thread changes while a task may run (the owner
// dropping its handle, a callback being set) are atomic flags; tasks are
// made and destroyed on the game thread only, never while the thread steps
// them. The thread reads the engine's clock and decode chunk count from
// copies the game thread stores each update.
#include "engine/sound/snddecode.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/sound/mp3/mp3api.h"
#include "engine/sound/sndfilter.h"
#include "engine/sound/sndmusiclib.h"
#include "engine/sound/sndpriv.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/thread.h"
#include "base/rtl/bytes.h"
#include "base/rtl/handle.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"

// ---- The trim header and the stream decision -----------------------------------

unsigned SndDecodeReadTrim(const void* data, uint32_t size, SndTrim* trim) {
    *trim = SndTrim{0, 0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size < SND_TRIM_HEADER_BYTES || p[0] != 'A' || p[1] != 'M' || p[2] != 'P')
        return 0;
    trim->skip = ByteLoadLe32(p + 3);
    trim->cut = ByteLoadLe32(p + 7);
    return SND_TRIM_HEADER_BYTES;
}

int SndDecodeShouldStream(const void* data, uint32_t size, uint32_t flags) {
    if (size <= SND_DECODE_WHOLE_BYTES)
        return 0;
    if (flags & (SND_FLAG_LOOPING | SND_FLAG_TIMED)) {
        SndTrim trim;
        if (SndDecodeReadTrim(data, size, &trim) && (trim.skip || trim.cut))
            return 0;
    }
    return 1;
}

uint32_t SndDecodeTrim(uint8_t* pcm, uint32_t bytes, const SndTrim& trim, unsigned bitsPerSample) {
    const uint64_t b = bitsPerSample / 8;
    const uint64_t skip = std::min<uint64_t>(trim.skip * b, bytes);
    const uint64_t cut = std::min<uint64_t>(trim.cut * b, bytes - skip);
    if (!skip && !cut)
        return bytes;
    const uint32_t left = uint32_t(bytes - skip - cut);
    if (skip && left)
        std::memmove(pcm, pcm + skip, left);
    return left;
}

// ---- Tasks -----------------------------------------------------------------------

namespace {

SndDevice* SndDecodeDevice() {
    return SndGetDevice();
}

SndWaveFormat FromMp3(const Mp3WaveFormat& f) {
    return SndWaveFormat{f.formatTag,  f.channels,      f.samplesPerSec, f.avgBytesPerSec,
                         f.blockAlign, f.bitsPerSample, f.extraSize};
}

std::atomic<uint32_t> s_decodeChunks{8};  // chunks a whole-file decode takes a step
std::atomic<bool> s_decodeRun{false};
uint32_t s_pendingDecodes;  // game thread

class CSndTask {
public:
    virtual ~CSndTask() = default;
    // Nonzero while the task wants to run again.
    virtual int Step() = 0;
    // ms until it wants to run again.
    virtual uint32_t WaitHint() const { return OS_WAIT_INFINITE; }
    virtual bool IsStream() const { return false; }
    virtual bool IsWholeFile() const { return false; }

    CListLink m_link;
    SndDecodeTask* m_handle = nullptr;  // game thread
    std::atomic<bool> m_owned{false};   // the owner holds the handle
    std::atomic<bool> m_hasCallback{false};
    uint32_t m_flags = 0;
    SndBuffer m_buffer = nullptr;
    std::atomic<int32_t> m_finished{0};
    uint32_t m_bufferSize = 0;
    SndWaveFormat m_format{};
    CSndFilter* m_filters = nullptr;
    SndDecodeCallback m_callback = nullptr;
    void* m_callbackArg = nullptr;
};

}  // namespace

struct SndDecodeTask {
    CSndTask* task;
};

namespace {

// The file data a task decodes: its own lock on the owner's file, or the
// caller's bytes when there is no file.
class CSndTaskData {
public:
    void Take(HFile file, const void* data, uint32_t size) {
        m_data = static_cast<const uint8_t*>(data);
        m_size = size;
        if (!file)
            return;
        m_file = HandleDuplicate(file);
        uint32_t bytes = 0;
        const void* own = FileLock(m_file, &bytes);
        m_locked = own;
        // The same content, locked for this task; it is never larger than
        // what the owner saw.
        if (own) {
            m_data = static_cast<const uint8_t*>(own);
            m_size = std::min(size, bytes);
        }
    }
    ~CSndTaskData() {
        if (m_file) {
            if (m_locked)
                FileUnlock(m_file, m_locked);
            HandleClose(m_file);
        }
    }
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;

private:
    HFile m_file = nullptr;
    const void* m_locked = nullptr;
};

// The MP3 data after the trim header.
void SndTaskSkipHeader(CSndTaskData* d, SndTrim* trim) {
    const unsigned header = SndDecodeReadTrim(d->m_data, d->m_size, trim);
    d->m_data += header;
    d->m_size -= header;
}

// Room for a file's PCM at its first frame's bit rate, and a frame more,
// within the limit.
size_t SndDecodeEstimatePcm(const Mp3Stream* mp, uint32_t size) {
    if (mp->bitRate <= 0)
        return 0;
    const uint64_t seconds1000 = uint64_t(size) * 8000 / uint64_t(mp->bitRate);
    const uint64_t bytes = seconds1000 * uint64_t(mp->sampleRate) * uint64_t(mp->channels) * 2 / 1000;
    return size_t(std::min<uint64_t>(bytes + SND_DECODE_CHUNK_BYTES, SND_DECODE_MAX_PCM));
}

Mp3Stream* SndTaskNewStream() {
    return static_cast<Mp3Stream*>(MEMALLOC(sizeof(Mp3Stream), 0));
}

class CSndWholeTask final : public CSndTask {
public:
    CSndWholeTask(HFile file, const void* data, uint32_t size, uint32_t flags,
                  CSndFilter* filters) {
        ++s_pendingDecodes;
        m_flags = flags;
        m_filters = filters;
        m_data.Take(file, data, size);
        SndTaskSkipHeader(&m_data, &m_trim);
        m_mp = SndTaskNewStream();
        Mp3WaveFormat format{};
        m_open = Mp3Open(m_mp, m_data.m_data, int32_t(m_data.m_size), &format) != 0;
        m_format = FromMp3(format);
        if (m_open)
            m_out.reserve(SndDecodeEstimatePcm(m_mp, m_data.m_size));
        if (m_filters && m_open)
            SndFilterInit(m_filters, &m_format, m_data.m_size);
    }
    ~CSndWholeTask() override {
        MemFree(m_mp);
        ASSERT(s_pendingDecodes);
        --s_pendingDecodes;
    }
    bool IsWholeFile() const override { return true; }
    // The next chunks at once: the thread only looks at its list between.
    uint32_t WaitHint() const override { return 0; }

    int Step() override {
        const uint32_t chunks = s_decodeChunks.load(std::memory_order_relaxed);
        if (!chunks)
            return 1;
        for (uint32_t i = 0; i < chunks; ++i)
            if (!m_open || !DecodeChunk())
                return Finish();
        return 1;
    }

private:
    // One frame into the output; 0 at the end of the data.
    int DecodeChunk() {
        if (m_out.size() + SND_DECODE_CHUNK_BYTES > SND_DECODE_MAX_PCM) {
            LogMsg(2, "Sound decode stopped at %u bytes of PCM", unsigned(m_out.size()));
            return End();
        }
        const size_t at = m_out.size();
        m_out.resize(at + SND_DECODE_CHUNK_BYTES);
        uint8_t* dst = m_out.data() + at;
        int32_t room = int32_t(SND_DECODE_CHUNK_BYTES);
        const int result = Mp3Decode(m_mp, &dst, &room);
        m_out.resize(at + (SND_DECODE_CHUNK_BYTES - uint32_t(room)));
        // A frame without bytes (its main data lay before the stream's
        // start) is not the end.
        if (result == 1 || !Mp3IsFinished(m_mp))
            return 1;
        return End();
    }
    int End() {
        const uint32_t left = SndDecodeTrim(m_out.data(), uint32_t(m_out.size()), m_trim,
                                            m_format.bitsPerSample);
        m_out.resize(left);
        return 0;
    }
    int Finish() {
        if (m_open && !m_out.empty()) {
            m_buffer = SndDecodeDevice()->ops->CreateSound(SndDecodeDevice(), m_flags, &m_format,
                                                  uint32_t(m_out.size()), m_out.data());
            if (m_buffer) {
                m_bufferSize = uint32_t(m_out.size());
                if (m_filters)
                    SndFilterProcess(m_filters, m_out.data(), m_bufferSize);
            }
        }
        std::vector<uint8_t>().swap(m_out);
        m_finished.store(1, std::memory_order_release);
        return 0;
    }

    CSndTaskData m_data;
    SndTrim m_trim{};
    Mp3Stream* m_mp = nullptr;
    bool m_open = false;
    std::vector<uint8_t> m_out;
};

// A looping buffer refilled behind the play cursor. The kinds differ in
// how they open (the wave format and the refill unit) and where their PCM
// comes from.
class CSndStreamBase : public CSndTask {
public:
    bool IsStream() const override { return true; }
    uint32_t WaitHint() const override { return SND_STREAM_WAIT_MS; }

    int Step() override {
        int result;
        if (!m_buffer) {
            result = Open();
            m_finished.store(1, std::memory_order_release);
        } else {
            result = Refill();
        }
        return result && m_owned.load() && !m_hasCallback.load();
    }

protected:
    struct ReadResult {
        int more;
        uint32_t written;
    };
    virtual int Open() = 0;
    virtual ReadResult Read(uint8_t* dst, uint32_t bytes) = 0;

    // The buffer of size bytes, filled from the start; false when it could
    // not be made or locked.
    int CreateBuffer(uint32_t size) {
        SndDevice* d = SndDecodeDevice();
        SndBuffer buffer = d->ops->CreateSound(d, m_flags, &m_format, size, nullptr);
        if (!buffer)
            return 0;
        if (m_filters)
            SndFilterInit(m_filters, &m_format, size);
        void* p = nullptr;
        uint32_t n = 0;
        if (!d->ops->LockRegion(d, buffer, 0, size, &p, &n, nullptr, nullptr)) {
            d->ops->ReleaseSound(d, buffer);
            return 0;
        }
        const uint32_t written = std::min(Read(static_cast<uint8_t*>(p), n).written, n);
        if (m_filters)
            SndFilterProcess(m_filters, p, written);
        if (written < n)
            std::memset(static_cast<uint8_t*>(p) + written, 0, n - written);
        d->ops->UnlockSound(d, buffer, p, n, nullptr, 0);
        m_writePos = written % size;
        m_bufferSize = size;
        m_buffer = buffer;
        return 1;
    }

    int Refill() {
        SndDevice* d = SndDecodeDevice();
        uint32_t play = 0;
        if (!d->ops->GetPlayPosition(d, m_buffer, &play))
            return 1;
        const uint32_t size = m_bufferSize;
        play %= size;
        const uint32_t dist = (play + size - m_writePos) % size;
        if (dist <= m_unit + SND_STREAM_CURSOR_GAP)
            return 1;
        const uint32_t n = (dist - SND_STREAM_CURSOR_GAP) / m_unit * m_unit;
        if (!n || n > size)
            return 1;
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        if (!d->ops->LockRegion(d, m_buffer, m_writePos, n, &p1, &n1, &p2, &n2))
            return 0;
        ReadResult r = Read(static_cast<uint8_t*>(p1), n1);
        if (m_filters)
            SndFilterProcess(m_filters, p1, r.written);
        uint32_t written = r.written;
        if (r.more && p2 && n2) {
            r = Read(static_cast<uint8_t*>(p2), n2);
            if (m_filters)
                SndFilterProcess(m_filters, p2, r.written);
            written += r.written;
        }
        d->ops->UnlockSound(d, m_buffer, p1, n1, p2, n2);
        if (r.more || m_writePos + n < size) {
            m_writePos = uint32_t((uint64_t(m_writePos) + written) % size);
            return 1;
        }
        d->ops->EndLoop(d, m_buffer);
        return 0;
    }

    uint32_t m_writePos = 0;
    uint32_t m_unit = 0;
};

class CSndStreamTask final : public CSndStreamBase {
public:
    CSndStreamTask(HFile file, const void* data, uint32_t size, uint32_t flags,
                   CSndFilter* filters) {
        m_flags = flags;
        m_filters = filters;
        m_data.Take(file, data, size);
        SndTrim trim;
        SndTaskSkipHeader(&m_data, &trim);
        m_mp = SndTaskNewStream();
    }
    ~CSndStreamTask() override { MemFree(m_mp); }

private:
    int Open() override {
        Mp3WaveFormat format{};
        if (!Mp3Open(m_mp, m_data.m_data, int32_t(m_data.m_size), &format))
            return 0;
        m_format = FromMp3(format);
        m_flags |= SND_FLAG_STREAMING;
        m_unit = uint32_t(Mp3GetFrameBytes(int32_t(m_format.samplesPerSec), m_format.channels, 2));
        if (!m_unit)
            return 0;
        return CreateBuffer(SND_STREAM_FRAMES * m_unit);
    }

    // Fills dst with PCM; at the end of the data a loop starts over, a
    // one-shot's rest is silence (more 0).
    ReadResult Read(uint8_t* dst, uint32_t bytes) override {
        uint8_t* p = dst;
        uint8_t* reopenedAt = nullptr;  // where the last start-over of this read was
        int32_t room = int32_t(bytes);
        while (room > 0) {
            const int r = Mp3Decode(m_mp, &p, &room);
            if (r == 1 || (r == 0 && !Mp3IsFinished(m_mp)))
                continue;
            if (r == -2)
                break;  // a frame larger than the room: silence to the end
            // A loop starts over, unless the last start-over gave nothing.
            if ((m_flags & (SND_FLAG_LOOPING | SND_FLAG_TIMED)) && p != reopenedAt) {
                reopenedAt = p;
                if (Mp3Open(m_mp, m_data.m_data, int32_t(m_data.m_size), nullptr))
                    continue;
            }
            std::memset(p, 0, size_t(room));
            return {0, bytes};
        }
        if (room > 0)
            std::memset(p, 0, size_t(room));
        return {1, bytes};
    }

    CSndTaskData m_data;
    Mp3Stream* m_mp = nullptr;
};

// The optional music library's stream: four seconds of buffer, refilled a
// hundredth at a time.
class CSndMusicLibTask final : public CSndStreamBase {
public:
    explicit CSndMusicLibTask(uint32_t instance) : m_instance(instance) {
        m_flags = SND_FLAG_STREAMING;
    }
    // The game thread destroys the task: the library's stream stops first.
    ~CSndMusicLibTask() override { MusicDllStop(m_instance); }

private:
    int Open() override {
        SndWaveFormat f{};
        if (!MusicDllGetFormat(m_instance, &f))
            return 0;
        // The library is another party's code: only the PCM the engine's
        // buffers hold is taken.
        if (f.formatTag != 1 || f.bitsPerSample != 16 || f.channels < 1 || f.channels > 2 ||
            f.blockAlign != f.channels * 2 || f.samplesPerSec < 8000 || f.samplesPerSec > 192000 ||
            f.avgBytesPerSec != f.samplesPerSec * f.blockAlign)
            return 0;
        m_format = f;
        const uint32_t size = f.avgBytesPerSec * 4 / f.blockAlign * f.blockAlign;
        m_unit = size / 100;
        return CreateBuffer(size);
    }

    ReadResult Read(uint8_t* dst, uint32_t bytes) override {
        const uint32_t n = MusicDllGetData(m_instance, dst, bytes);
        if (n < bytes)
            std::memset(dst + n, 0, bytes - n);
        return {n ? 1 : 0, n};
    }

    uint32_t m_instance;
};

class CSndFadeTask final : public CSndTask {
public:
    CSndFadeTask(SndBuffer buffer, uint32_t fadeMs, int32_t base)
        : m_fadeMs(fadeMs), m_start(g_sndClock()), m_base(base) {
        SndDecodeDevice()->ops->AddRefSound(SndDecodeDevice(), buffer);
        m_buffer = buffer;
    }
    uint32_t WaitHint() const override { return SND_FADE_WAIT_MS; }
    int Step() override {
        // The clock itself, not the game's last frame: a fade goes on while
        // the game thread is held (a map loading after the stop of every
        // sound).
        const uint32_t elapsed = g_sndClock() - m_start;
        float f = m_fadeMs ? 1.0f - float(elapsed) / float(m_fadeMs) : 0.0f;
        f = std::clamp(f, 0.0f, 1.0f);
        const int32_t v = std::max(SndVolumeToDevice(f) + m_base, SND_VOLUME_SILENT);
        SndDecodeDevice()->ops->SetVolume(SndDecodeDevice(), m_buffer, v);
        return f != 0.0f;
    }

private:
    uint32_t m_fadeMs, m_start;
    int32_t m_base;
};

// ---- The thread and the lists -----------------------------------------------------

using SndTaskList = CListDecl<CSndTask, &CSndTask::m_link>;

CCritSection s_decodeLock;
SndTaskList s_pending, s_finished;  // under s_decodeLock
CEvent s_decodeWake(false);
OsThread* s_decodeThread;
uint32_t s_lastCollect;  // game thread
bool s_collected;        // a collection ran since the start

// Steps every task pending when it begins; the smallest wait hint of those
// that go on.
uint32_t SndDecodeRunTasks() {
    uint32_t timeout = OS_WAIT_INFINITE;
    CLockGuard guard(s_decodeLock);
    CSndTask* last = s_pending.Tail();
    for (CSndTask* task = s_pending.Head(); task;) {
        const bool isLast = task == last;
        s_decodeLock.Leave();
        const int again = task->Step();
        s_decodeLock.Enter();
        CSndTask* next = isLast ? nullptr : s_pending.Next(task);
        if (again)
            timeout = std::min(timeout, task->WaitHint());
        else
            s_finished.InsertTail(task);
        task = next;
    }
    return timeout;
}

uint32_t SndDecodeThreadProc(void*) {
    // Above normal where the system lets us; otherwise as it is.
    setpriority(PRIO_PROCESS, uint32_t(gettid()), -1);
    uint32_t timeout = OS_WAIT_INFINITE;
    for (;;) {
        s_decodeWake.Wait(timeout);
        if (!s_decodeRun.load())
            break;
        timeout = SndDecodeRunTasks();
        SndDevice* d = SndDecodeDevice();
        if (!s_decodeRun.load() || d->ops->IsDeviceLost(d))
            break;
    }
    return 0;
}

void SndDecodeSubmit(CSndTask* task, bool owned) {
    task->m_owned.store(owned);
    {
        CLockGuard guard(s_decodeLock);
        s_pending.InsertTail(task);
    }
    s_decodeWake.Set();
}

HDecodeTask SndDecodeOwn(CSndTask* task) {
    auto* handle = new SndDecodeTask{task};
    task->m_handle = handle;
    SndDecodeSubmit(task, true);
    return handle;
}

void SndDecodeDestroy(CSndTask* task) {
    if (task->m_filters)
        SndFilterRelease(task->m_filters);
    if (task->m_buffer)
        SndDecodeDevice()->ops->ReleaseSound(SndDecodeDevice(), task->m_buffer);
    if (task->m_handle)
        task->m_handle->task = nullptr;
    if (s_decodeRun.load() && task->m_callback)
        task->m_callback(task->m_callbackArg);
    task->m_link.Unlink();
    delete task;
}

void SndDecodeCopySettings() {
    s_decodeChunks.store(g_snd.live.decodeChunks);
}

}  // namespace

int SndDecodeThreadStart() {
    ASSERT_TEXT(!s_decodeThread, "!s_decodeThread");
    Mp3Startup();
    MusicDllLoad();
    SndDecodeCopySettings();
    s_decodeRun.store(true);
    s_collected = false;
    s_decodeThread = ThreadCreate(SndDecodeThreadProc, nullptr, u"DsDecodeThread");
    return 1;
}

void SndDecodeThreadStop() {
    if (s_decodeThread) {
        s_decodeRun.store(false);
        s_decodeWake.Set();
        OsWaitAndClose(s_decodeThread);
        s_decodeThread = nullptr;
        // A wake meant for the old thread must not reach the next one early.
        s_decodeWake.Reset();
    }
    // Tasks handed over while no thread ran (a fade-out of a sound stopped
    // on the mute device) go too.
    SndTaskList tasks;
    {
        CLockGuard guard(s_decodeLock);
        tasks.Splice(&s_pending, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);
        tasks.Splice(&s_finished, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);
    }
    while (CSndTask* task = tasks.Head())
        SndDecodeDestroy(task);
    MusicDllUnload();
}

HDecodeTask SndDecodeTaskCreate(HFile file, const void* data, uint32_t size, uint32_t flags,
                                CSndFilter* filters) {
    ASSERT_TEXT(data, "fileDataPtr");
    SndDecodeCopySettings();
    if (filters)
        SndFilterAddRef(filters);
    CSndTask* task;
    if (flags & SND_FLAG_STREAMING)
        task = new CSndStreamTask(file, data, size, flags, filters);
    else
        task = new CSndWholeTask(file, data, size, flags, filters);
    return SndDecodeOwn(task);
}

HDecodeTask SndDecodeMusicStreamCreate(uint32_t instance) {
    ASSERT_TEXT(instance, "m_context");
    SndDecodeCopySettings();
    return SndDecodeOwn(new CSndMusicLibTask(instance));
}

void SndDecodeFadeOut(SndBuffer buffer, uint32_t fadeMs, int32_t baseVolume) {
    ASSERT_TEXT(buffer, "buffer");
    SndDecodeCopySettings();
    SndDecodeSubmit(new CSndFadeTask(buffer, fadeMs, baseVolume), false);
}

int SndDecodePoll(HDecodeTask* handle, SndBuffer* buffer, uint32_t* bytes, SndWaveFormat* format) {
    *buffer = nullptr;
    ASSERT(*handle);
    CSndTask* task = (*handle)->task;
    if (!task) {
        SndDecodeClose(handle);
        return 1;
    }
    if (!task->m_finished.load(std::memory_order_acquire))
        return 0;
    if (task->m_buffer) {
        SndDecodeDevice()->ops->AddRefSound(SndDecodeDevice(), task->m_buffer);
        *buffer = task->m_buffer;
        if (bytes)
            *bytes = task->m_bufferSize;
        if (format)
            *format = task->m_format;
    }
    if (!(task->IsStream() && task->m_buffer))
        SndDecodeClose(handle);
    return 1;
}

void SndDecodeSetCallback(HDecodeTask handle, SndDecodeCallback function, void* arg) {
    CSndTask* task = handle ? handle->task : nullptr;
    if (!task) {
        if (function)
            function(arg);
        return;
    }
    task->m_callback = function;
    task->m_callbackArg = arg;
    task->m_hasCallback.store(function != nullptr);
}

void SndDecodeClose(HDecodeTask* handle) {
    if (!*handle)
        return;
    if (CSndTask* task = (*handle)->task) {
        task->m_handle = nullptr;
        task->m_owned.store(false);
    }
    delete *handle;
    *handle = nullptr;
}

void SndDecodeCollect() {
    SndDecodeCopySettings();
    const uint32_t now = SndGetNowMs();
    if (s_collected && now - s_lastCollect < SND_COLLECT_MS)
        return;
    s_collected = true;
    s_lastCollect = now;
    SndTaskList taken;
    {
        CLockGuard guard(s_decodeLock);
        while (CSndTask* task = s_finished.Head()) {
            if (task->m_owned.load() && !task->m_hasCallback.load()) {
                s_finished.InsertTail(task);
                break;
            }
            taken.InsertTail(task);
        }
    }
    while (CSndTask* task = taken.Head())
        SndDecodeDestroy(task);
}

uint32_t SndDecodeGetPending() {
    return s_pendingDecodes;
}
