// Sound categories: named groups of sounds with their own volume, reverb
// send level, default type and 3-D mode, and a quota of voices that shrinks
// as the engine runs short of them.
//
// A category is named by a name id (SndNameId): up to seven characters
// folded into 32 bits. The engine's keyed values use the same ids. The
// categories come from the category profile read at start, one section a
// category; a sound names its category by id (SND_FLAG_CATEGORY and the
// record's category word) or belongs to "default".
//
// Quotas: each SndUpdate recomputes them from the headroom (the smoothed
// share of free voices): round(min + (max - min) x headroom), taken only
// when it moves the quota by more than 1, so the quota does not flutter.
// A muted category, and every category but the solo ones while one is
// solo, has quota 0. A sound starts only while its category plays fewer
// sounds than its quota; looping 3-D sounds get at most the quota of voices
// at each voice allocation.
//
// The profile is outside input: at most SND_CATEGORY_MAX sections are read,
// type and 3-D mode outside their ranges read as 0 and counts are held to
// 0..SND_CATEGORY_MAX_SOUNDS (logged). Ids that no profile section made are
// not created by sounds: SndCategoryFind gives them "default".
#pragma once

#include <cstdint>

inline constexpr unsigned SND_CATEGORY_MAX = 256;
inline constexpr int32_t SND_CATEGORY_MAX_SOUNDS = 1024;
inline constexpr unsigned SND_CATEGORY_NAME_CHARS = 8;  // seven and the zero
inline constexpr uint32_t SND_CATEGORY_DEFAULT_ID = 0xD2FA8D3F;  // "default"
inline constexpr uint32_t SND_CATEGORY_MUSIC_ID = 0x300A2B5B;    // "music"

// The name id of up to seven characters: lower-case letters count with 23
// codes, everything else (upper case, digits) counts as nothing.
uint32_t SndNameId(const char* name);

class CSndCategory {
public:
    void Destroy();
    int32_t GetVolume() const { return m_volume; }
    int32_t GetEffects() const { return m_effects; }
    int32_t GetQuota() const { return m_quota; }
    int32_t GetNumPlaying() const { return m_playing; }
    void IncPlaying() { ++m_playing; }
    void DecPlaying();
    int32_t GetSoundType() const { return m_soundType; }
    int32_t Get3dMode() const { return m_3dMode; }
    int32_t GetSolo() const { return m_solo; }
    int32_t GetMute() const { return m_mute; }
    const char* GetName() const { return m_name; }

    uint32_t m_id = 0;
    int32_t m_volume = 0;     // hundredths of a decibel
    int32_t m_effects = 0;    // reverb send level
    int32_t m_playing = 0;    // counted sounds playing
    int32_t m_maxSounds = 0;  // quota with every voice free
    int32_t m_quota = 0;      // current
    int32_t m_minSounds = 0;  // quota with no voice free
    int32_t m_soundType = 0;  // 0..4, for sounds that name none
    int32_t m_3dMode = 0;     // 0..2, for script sounds
    int32_t m_solo = 0;
    int32_t m_mute = 0;
    char m_name[SND_CATEGORY_NAME_CHARS] = {};
    // The voice allocation's note of the category: its slot in the
    // allocation of that round.
    uint64_t m_voiceRound = 0;
    uint32_t m_voiceSlot = 0;
};

// Reads the profile at path (an archive pseudo path for the game's own);
// a null or empty path, or a file that cannot be loaded, leaves every
// category made later at 4/8/12 sounds.
void SndLoadCategoryProfile(const char16_t* path);
// The category of id, made when absent.
CSndCategory* SndCategoryGet(uint32_t id);
// The category of id; "default" (made when absent) for an id without one.
CSndCategory* SndCategoryFind(uint32_t id);
uint32_t SndCategoryGetDefaultId();
uint32_t SndCategoryGetMusicId();
// Every category's quota from the engine's headroom.
void SndCategoryUpdateQuotas();
void SndCategoryDestroyAll();
