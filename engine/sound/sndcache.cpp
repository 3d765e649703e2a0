// The sound cache (sndcache.h).
//
// State (game thread): the entry table by name and mode, the pending list
// (entries waiting for their file, a decode or a stream, or with sounds
// still to start), the idle list (entries no sound uses, oldest first), the
// bytes all entries hold and the budget.
//
// An entry's life: made by the first play of its file and mode, it opens
// the file through the file layer (an archive member may still be
// arriving). Once the data is there, a chunk container of type 8 is a
// sound script; audio is decoded whole on the decode thread or, when large,
// streamed by each sound from the locked data. An entry whose file is
// missing, whose decode failed or was refused stays unusable and refuses
// plays of the file until it is evicted.
//
// This file is compiled on its own (QV_UNITY_ALONE): the tests' links
// watch its calls into the sound objects and the decode thread
// (SndSoundCreate, SndDecodePoll) at link time, which reaches only the
// calls that leave another object file.
#include "engine/sound/sndcache.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sound/sndcategory.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndfilter.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndpriv.h"
#include "engine/sound/sndscript.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/list.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"

namespace {

constexpr uint32_t SND_MIN_DECODE_VOLUME_PERCENT = 1;  // type volumes below 0.01 decode nothing

class CSndCacheImp;
std::unordered_map<std::u16string, CSndCacheImp*> s_table;  // mode, then the lower-case name
uint32_t s_cacheBytes;
uint32_t s_budget = 0x1000000;

SndDevice* SndCacheDevice() {
    return SndGetDevice();
}

class CSndCacheImp final : public CSndCache {
public:
    CSndCacheImp(std::u16string key, const char16_t* name, uint32_t flags)
        : m_flags(flags), m_key(std::move(key)) {
        unsigned i = 0;
        for (; i + 1 < SND_CACHE_NAME_CHARS && name[i]; ++i)
            m_name[i] = name[i];
        m_name[i] = 0;
    }

    void Destroy() override;
    void AddSound(CSoundImp* sound) override {
        m_sounds.InsertTail(sound);
        m_lruLink.Unlink();
    }
    void RemoveSound(CSoundImp* sound) override;
    void ReleaseStreamBytes() override {
        ASSERT_TEXT(s_cacheBytes >= m_bufferSize, "s_cacheBytes >= m_bufferSize");
        ASSERT_TEXT(m_cacheBytes >= m_bufferSize, "m_cacheBytes >= m_bufferSize");
        s_cacheBytes -= m_bufferSize;
        m_cacheBytes -= m_bufferSize;
    }
    const SndWaveFormat& GetFormat() const override { return m_format; }
    const char16_t* GetName() const override { return m_name; }
    uint32_t GetFlags() const override { return m_flags; }
    SndBuffer CreateBuffer() override;
    SndDecodeTask* CreateStreamTask(CSoundImp* sound) override {
        ASSERT(m_fileData);
        return SndDecodeTaskCreate(m_file, m_fileData, m_fileSize,
                                   sound->Info().flags | SND_FLAG_STREAMING, m_filters);
    }
    bool PollTask(SndDecodeTask** task, SndBuffer* buffer) override {
        SndWaveFormat format{};
        uint32_t bytes = 0;
        if (!*task || !SndDecodePoll(task, buffer, &bytes, &format))
            return *task == nullptr;
        if (*buffer) {
            m_format = format;
            m_bufferSize = bytes;
        }
        return true;
    }
    void MarkUnusable() override { m_usable = 0; }
    void AddStreamBytes() override {
        m_cacheBytes += m_bufferSize;
        s_cacheBytes += m_bufferSize;
    }
    void AdvanceAmplitude(uint32_t ms) override {
        if (!m_filters)
            return;
        SndFilterSetStep(m_filters, ms);
        m_amplitude = SndFilterGet(m_filters);
    }
    float GetAmplitude() const override { return m_amplitude; }
    bool HasScript() const override { return m_script; }
    CSndScriptContext* CreateScriptContext(const CSoundImp* sound) override {
        if (!m_code)
            return nullptr;
        const SndInfo& info = sound->Info();
        return SndScriptContextWrap(
            SndScriptContextCreate(m_code, info.position, info.distance, info.flags));
    }
    void CloseTask(SndDecodeTask** task) override { SndDecodeClose(task); }

    void Feed();
    bool HoldsSound(const CSoundImp* sound) const {
        for (CSoundImp* s : m_sounds)
            if (s == sound)
                return true;
        return false;
    }
    // Drops the file and its locked data.
    void ReleaseFile();
    bool Streamed() const { return (m_flags & SND_FLAG_STREAMING) != 0; }

    CListLink m_pendingLink, m_lruLink;
    CListDecl<CSoundImp, &CSoundImp::m_entryLink> m_sounds;
    HFile m_file = nullptr;
    int32_t m_usable = 1;
    SndWaveFormat m_format{};
    uint32_t m_flags;
    SndBuffer m_master = nullptr;
    uint32_t m_cacheBytes = 0;
    bool m_script = false;
    const void* m_fileData = nullptr;
    uint32_t m_fileSize = 0;
    uint32_t m_bufferSize = 0;
    SndDecodeTask* m_task = nullptr;
    HSndScriptCode m_code = nullptr;
    CSndFilter* m_filters = nullptr;
    float m_amplitude = 0;
    std::u16string m_key;
    char16_t m_name[SND_CACHE_NAME_CHARS];
};

using SndEntryList = CListDecl<CSndCacheImp, &CSndCacheImp::m_pendingLink>;
using SndLruList = CListDecl<CSndCacheImp, &CSndCacheImp::m_lruLink>;
SndEntryList s_pending;
SndLruList s_lru;

void CSndCacheImp::RemoveSound(CSoundImp* sound) {
    m_sounds.Unlink(sound);
    if (!m_sounds.Head())
        s_lru.InsertTail(this);
}

void CSndCacheImp::ReleaseFile() {
    if (m_fileData) {
        ASSERT_TEXT(m_file, "m_file");
        FileUnlock(m_file, m_fileData);
        m_fileData = nullptr;
        m_fileSize = 0;
    }
    if (m_file)
        HandleClose(m_file);
    m_file = nullptr;
}

void CSndCacheImp::Destroy() {
    ASSERT_TEXT(!m_sounds.Head(), "!m_sounds.Head()");
    if (m_master)
        SndCacheDevice()->ops->ReleaseSound(SndCacheDevice(), m_master);
    m_master = nullptr;
    ASSERT_TEXT(s_cacheBytes >= m_cacheBytes, "s_cacheBytes >= m_cacheBytes");
    s_cacheBytes -= m_cacheBytes;
    ReleaseFile();
    SndDecodeClose(&m_task);
    HandleCloseSafe(m_code);
    if (m_filters)
        SndFilterRelease(m_filters);
    m_pendingLink.Unlink();
    m_lruLink.Unlink();
    s_table.erase(m_key);
    delete this;
}

SndBuffer CSndCacheImp::CreateBuffer() {
    ASSERT_TEXT(!(m_flags & SND_FLAG_STREAMING), "!(m_flags & SND_FLAG_STREAMING)");
    if (!m_usable || !m_master)
        return nullptr;
    if (SndBuffer copy = SndCacheDevice()->ops->DuplicateSound(SndCacheDevice(), m_master))
        return copy;
    // The device is out of buffers: the next play decodes the file again.
    SndCacheDevice()->ops->ReleaseSound(SndCacheDevice(), m_master);
    m_master = nullptr;
    ASSERT_TEXT(s_cacheBytes >= m_cacheBytes, "s_cacheBytes >= m_cacheBytes");
    s_cacheBytes -= m_cacheBytes;
    m_cacheBytes = 0;
    return nullptr;
}

// Whether a file of these flags may be decoded now: always for music and
// loops; a one-shot of a lower class only when its type can be heard and
// the decodes under way leave room.
bool SndCacheMayDecode(uint32_t flags) {
    if (CSoundImp::PriorityClass(flags) >= 4)
        return true;
    const float volume = SndGetTypeVolume(flags & SND_FLAG_TYPE_MASK);
    return volume >= float(SND_MIN_DECODE_VOLUME_PERCENT) / 100.0f &&
           SndDecodeGetPending() < g_snd.live.decodeLimit;
}

void CSndCacheImp::Feed() {
    if (!m_master && !m_script && !Streamed() && m_usable) {
        if (!m_task) {
            if (!m_file) {
                m_usable = 0;
                return;
            }
            if (!FileIsReady(m_file))
                return;
            uint32_t size = 0;
            const void* data = FileLock(m_file, &size);
            m_fileData = data;
            m_fileSize = size;
            if (data && RiffGetType(size, data) == SND_SCRIPT_FILE_TYPE) {
                m_script = true;
                if (HRiff riff = RiffOpen(0, size, data)) {
                    m_code = SndScriptCodeLoad(m_name, riff);
                    HandleClose(riff);
                }
                m_cacheBytes += size;
                s_cacheBytes += size;
                ReleaseFile();
            } else if (!data || !size || !SndCacheMayDecode(m_flags)) {
                ReleaseFile();  // the next feed finds the entry unusable
            } else {
                if (m_flags & SND_FLAG_AMPLITUDE)
                    m_filters = SndFilterCreate(0);
                if (SndDecodeShouldStream(data, size, m_flags))
                    m_flags |= SND_FLAG_STREAMING;
                else
                    m_task = SndDecodeTaskCreate(m_file, data, size, m_flags, m_filters);
            }
        }
        if (m_task) {
            SndBuffer buffer = nullptr;
            uint32_t bytes = 0;
            SndWaveFormat format{};
            if (!SndDecodePoll(&m_task, &buffer, &bytes, &format))
                return;
            m_master = buffer;
            m_bufferSize = bytes;
            m_format = format;
            m_usable = buffer != nullptr;
            m_cacheBytes += bytes;
            s_cacheBytes += bytes;
            ReleaseFile();
        }
    }

    // A start may make room in the play queue by destroying another sound,
    // which can be one of this entry's: each is looked for again first.
    std::vector<CSoundImp*> sounds;
    for (CSoundImp* sound : m_sounds)
        sounds.push_back(sound);
    bool waiting = false;
    for (CSoundImp* sound : sounds) {
        if (!HoldsSound(sound))
            continue;
        if (sound->GetBuffer() || sound->GetScriptContext() || sound->IsCulled())
            continue;
        if (!m_usable) {
            sound->Destroy();
            continue;
        }
        if (m_script) {
            if (!sound->StartScript())
                sound->Destroy();
            continue;
        }
        if (Streamed() && !sound->StartStream()) {
            // A stream that failed leaves the entry unusable: its sounds go
            // at the next feed.
            waiting = true;
            continue;
        }
        if (!sound->Start())
            sound->Destroy();
    }
    if (!waiting)
        m_pendingLink.Unlink();
    else if (!m_pendingLink.IsLinked())
        s_pending.InsertTail(this);
    if (m_filters)
        SndFilterReset(m_filters);
}

// The entry of a name and mode, made (and its file opened) when new.
CSndCacheImp* SndCacheFind(const char16_t* name, uint32_t flags, bool* made) {
    std::u16string key(1, char16_t(flags & (SND_FLAG_PAN | SND_FLAG_PITCH | SND_FLAG_3D)));
    for (unsigned i = 0; i + 1 < SND_CACHE_NAME_CHARS && name[i]; ++i)
        key += name[i] >= u'A' && name[i] <= u'Z' ? char16_t(name[i] + 32) : name[i];
    CSndCacheImp*& slot = s_table[key];
    *made = !slot;
    if (slot)
        return slot;
    auto* entry = new CSndCacheImp(key, name, flags);
    slot = entry;
    entry->m_file = FileOpen(entry->m_name, FILE_OPEN_READ, nullptr);
    if (!entry->m_file) {
        if (const uint32_t id = ExtractArchiveFileId(entry->m_name, nullptr))
            LogMsg(2, "Sound '%#08x' not found", id);
        else
            LogMsg(2, "Sound '%S' not found", entry->m_name);
        entry->m_usable = 0;
    }
    s_pending.InsertTail(entry);
    return entry;
}

}  // namespace

void SndCachePlay(const char16_t* name, CSoundHandle* handle, uint32_t flags, const SndInfo* info) {
    ASSERT(name);
    bool made;
    CSndCacheImp* entry = SndCacheFind(name, flags, &made);
    if (!made && (flags & SND_FLAG_SINGLE) && entry->m_sounds.Head())
        return;  // the file sounds already
    SndSoundCreate(entry, handle, *info, flags);
    entry->Feed();
}

void SndCacheFeedPending() {
    for (CSndCacheImp* entry : s_pending)
        entry->Feed();
}

void SndCacheTrim() {
    unsigned idle = 0;
    for (CSndCacheImp* e = s_lru.Head(); e; e = s_lru.Next(e))
        ++idle;
    while (CSndCacheImp* oldest = s_lru.Head()) {
        if (s_cacheBytes < s_budget && idle <= SND_CACHE_MAX_IDLE)
            break;
        oldest->Destroy();
        --idle;
    }
}

void SndCacheSetBudget() {
    MemStatus status{};
    MemGetStatus(&status);
    s_budget = status.totalPhys < 272 ? 0x1000000u : status.totalPhys < 400 ? 0x2000000u : 0x4000000u;
}

uint32_t SndCacheGetBudget() {
    return s_budget;
}

uint32_t SndCacheGetBytes() {
    return s_cacheBytes;
}

void SndCacheReapplyType(unsigned type) {
    for (const auto& [key, entry] : s_table)
        for (CSoundImp* sound : entry->m_sounds)
            sound->RefreshTypeVolume(type);
}

void SndCacheDestroyUnscripted() {
    std::vector<CSndCacheImp*> doomed;
    for (const auto& [key, entry] : s_table)
        if (!entry->m_script)
            doomed.push_back(entry);
    for (CSndCacheImp* entry : doomed)
        entry->Destroy();
}

void SndCacheDestroyAll() {
    while (!s_table.empty())
        s_table.begin()->second->Destroy();
    ASSERT_TEXT(!s_pending.Head(), "!s_pending.Head()");
    ASSERT_TEXT(!s_lru.Head(), "!s_lru.Head()");
}
