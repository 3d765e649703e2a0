// The sound cache's play entry (sndcache.h), in the form that serves while
// files are neither read nor decoded here: each file and play mode (the
// pan, pitch and 3-D flags) has one entry, and the sounds played on it wait
// for its data. They hold their handles (SndIsPlaying is true) and their
// place in the play queue until they are stopped, and never take a voice.
// The entry goes when its last sound goes.
//
// This file is compiled on its own (QV_UNITY_ALONE): the engine's tests put
// a cache of their own in place of SndCachePlay at link time, which reaches
// only the calls that leave another object file.
#include "engine/sound/sndcache.h"

#include <string>
#include <unordered_map>

#include "engine/sound/sndobject.h"

namespace {

class CSndWaitingEntry;
std::unordered_map<std::u16string, CSndWaitingEntry*> s_sndWaiting;  // by name and mode

class CSndWaitingEntry final : public CSndCache {
public:
    explicit CSndWaitingEntry(std::u16string key, uint32_t flags)
        : m_key(std::move(key)), m_flags(flags) {}
    void Destroy() override {
        s_sndWaiting.erase(m_key);
        delete this;
    }
    void AddSound(CSoundImp*) override { ++m_sounds; }
    void RemoveSound(CSoundImp*) override {
        if (!--m_sounds)
            Destroy();
    }
    void ReleaseStreamBytes() override {}
    const SndWaveFormat& GetFormat() const override { return m_format; }
    const char16_t* GetName() const override { return m_key.c_str() + 1; }
    uint32_t GetFlags() const override { return m_flags; }
    SndBuffer CreateBuffer() override { return nullptr; }
    SndDecodeTask* CreateStreamTask(CSoundImp*) override { return nullptr; }
    bool PollTask(SndDecodeTask*, SndBuffer*) override { return false; }
    void MarkUnusable() override {}
    void AddStreamBytes() override {}
    void AdvanceAmplitude(uint32_t) override {}
    float GetAmplitude() const override { return 0.0f; }
    bool HasScript() const override { return false; }
    CSndScriptContext* CreateScriptContext(const CSoundImp*) override { return nullptr; }
    void CloseTask(SndDecodeTask*) override {}

private:
    std::u16string m_key;  // the mode, then the name in lower case
    uint32_t m_flags;
    unsigned m_sounds = 0;
    SndWaveFormat m_format{};
};

}  // namespace

void SndCachePlay(const char16_t* name, CSoundHandle* handle, uint32_t flags, const SndInfo* info) {
    std::u16string key(1, char16_t(flags & 0x700));
    for (const char16_t* c = name; *c; ++c)
        key += *c >= u'A' && *c <= u'Z' ? char16_t(*c + 32) : *c;
    CSndWaitingEntry*& entry = s_sndWaiting[key];
    if (!entry)
        entry = new CSndWaitingEntry(key, flags);
    else if (flags & SND_FLAG_SINGLE)
        return;  // the file sounds already
    SndSoundCreate(entry, handle, *info, flags);
}

void SndCacheFeedPending() {}

void SndCacheDestroyAll() {
    // Every sound went first, and with its last sound each entry.
}
