// Sound categories and the category profile (sndcategory.h).
//
// State (game thread): the categories by id, with their creation order for
// the walks; whether the profile is missing (categories made then get
// 4/8/12 sounds); whether some category is solo.
#include "engine/sound/sndcategory.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "engine/sound/sndpriv.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/profile.h"

namespace {

std::unordered_map<uint32_t, CSndCategory*> s_sndCategories;  // by id
std::vector<CSndCategory*> s_sndCategoryList;                  // in creation order
bool s_sndProfileMissing = true;  // no profile loaded: new categories get 4/8/12
bool s_sndSomeSolo = false;       // a solo category exists

// Letter codes a..z; v, k and z share codes with q, j and x.
constexpr uint8_t kSndLetterCode[26] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 15, 20, 21, 22, 21};

CSndCategory* SndCategoryCreate(uint32_t id) {
    auto* c = new CSndCategory;
    c->m_id = id;
    if (s_sndProfileMissing) {
        c->m_minSounds = 4;
        c->m_quota = 8;
        c->m_maxSounds = 12;
    }
    s_sndCategories[id] = c;
    s_sndCategoryList.push_back(c);
    return c;
}

void SndCategoryUpdateQuota(CSndCategory* c, float headroom) {
    if ((s_sndSomeSolo && !c->m_solo) || c->m_mute) {
        c->m_quota = 0;
        return;
    }
    const long q = std::lround(float(c->m_minSounds) +
                               float(c->m_maxSounds - c->m_minSounds) * headroom);
    if (std::labs(q - long(c->m_quota)) > 1)
        c->m_quota = int32_t(q);
}

// A value of the profile within [lo, hi]. One outside is logged and held to
// the range, or read as def where a near value would mean something else
// (a type, a 3-D mode).
int32_t SndProfileInt(HProfile profile, const char16_t* section, const char16_t* key, int def,
                      int lo, int hi, bool clampIt = true) {
    const int v = ProfileGetInt(profile, section, key, def, 0);
    if (v >= lo && v <= hi)
        return v;
    LogMsg(2, "Sound: Category '%S' key %S value %d is outside %d..%d", section, key, v, lo, hi);
    return clampIt ? std::clamp(v, lo, hi) : def;
}

}  // namespace

uint32_t SndNameId(const char* name) {
    ASSERT(name);
    unsigned len = 0;
    while (len < 7 && name[len])
        ++len;
    uint32_t id = 0;
    for (unsigned i = len; i-- > 0;) {
        const char c = name[i];
        if (c >= 'a' && c <= 'z')
            id = kSndLetterCode[c - 'a'] + 23u * id;
    }
    return 0x30000000u + id;
}

void CSndCategory::Destroy() {
    delete this;
}

void CSndCategory::DecPlaying() {
    ASSERT_TEXT(m_playing > 0, "m_category->GetNumPlaying()");
    --m_playing;
}

void SndLoadCategoryProfile(const char16_t* path) {
    s_sndProfileMissing = false;
    g_snd.categoryProfile = path ? ExtractArchiveFileId(path, nullptr) : 0;
    if (!path || !path[0]) {
        s_sndProfileMissing = true;
        return;
    }
    HProfile profile = ProfileCreate();
    // An archive's file needs the archive: a program without one (a tool, a
    // test) cannot load it.
    const bool loadable = !g_snd.categoryProfile || FileHasDefaultArchive();
    if (!loadable || !ProfileLoad(profile, path)) {
        if (g_snd.categoryProfile)
            LogMsg(2, "Sound: Failed to load category init file %#08x", g_snd.categoryProfile);
        else
            LogMsgW(2, u"Sound: Failed to load category init file %s", path);
        s_sndProfileMissing = true;
        HandleClose(profile);
        return;
    }
    HProfSectionEnum sections = ProfSectionEnumCreate(profile);
    unsigned read = 0;
    while (const char16_t* section = ProfSectionEnumNext(sections)) {
        unsigned len = 0;
        while (section[len] && len < SND_CATEGORY_NAME_CHARS)
            ++len;
        if (len >= SND_CATEGORY_NAME_CHARS) {
            LogMsg(2, "Sound: Category name '%S' is longer than seven characters", section);
            continue;
        }
        if (read == SND_CATEGORY_MAX) {
            LogMsg(2, "Sound: Category profile holds more than %u categories; the rest are ignored",
                   SND_CATEGORY_MAX);
            break;
        }
        ++read;
        char name[SND_CATEGORY_NAME_CHARS] = {};
        for (unsigned i = 0; i < len; ++i)
            name[i] = section[i] < 0x80 ? char(section[i]) : '?';
        CSndCategory* c = SndCategoryGet(SndNameId(name));
        c->m_volume = SndProfileInt(profile, section, u"Volume", 0, SND_VOLUME_SILENT, 0);
        c->m_effects = SndProfileInt(profile, section, u"Effects", SND_VOLUME_SILENT,
                                     SND_VOLUME_SILENT, 0);
        c->m_minSounds = SndProfileInt(profile, section, u"MinSounds", 4, 0,
                                       SND_CATEGORY_MAX_SOUNDS);
        c->m_maxSounds = SndProfileInt(profile, section, u"MaxSounds", 8, 0,
                                       SND_CATEGORY_MAX_SOUNDS);
        c->m_quota = c->m_maxSounds;
        c->m_soundType = SndProfileInt(profile, section, u"SoundType", 0, 0,
                                       int(SND_NUM_TYPES) - 1, false);
        c->m_3dMode = SndProfileInt(profile, section, u"3DMode", 0, 0, 2, false);
        c->m_solo = ProfileGetInt(profile, section, u"Solo", 0, 0) != 0;
        c->m_mute = ProfileGetInt(profile, section, u"Mute", 0, 0) != 0;
        if (c->m_solo)
            s_sndSomeSolo = true;
        std::copy(name, name + SND_CATEGORY_NAME_CHARS, c->m_name);
        SndCategoryUpdateQuota(c, g_snd.headroom);
    }
    HandleClose(sections);
    HandleClose(profile);
}

CSndCategory* SndCategoryGet(uint32_t id) {
    const auto it = s_sndCategories.find(id);
    return it != s_sndCategories.end() ? it->second : SndCategoryCreate(id);
}

CSndCategory* SndCategoryFind(uint32_t id) {
    const auto it = s_sndCategories.find(id);
    return it != s_sndCategories.end() ? it->second : SndCategoryGet(SND_CATEGORY_DEFAULT_ID);
}

uint32_t SndCategoryGetDefaultId() {
    return SND_CATEGORY_DEFAULT_ID;
}
uint32_t SndCategoryGetMusicId() {
    return SND_CATEGORY_MUSIC_ID;
}

void SndCategoryUpdateQuotas() {
    for (CSndCategory* c : s_sndCategoryList)
        SndCategoryUpdateQuota(c, g_snd.headroom);
}

void SndCategoryDestroyAll() {
    for (CSndCategory* c : s_sndCategoryList)
        c->Destroy();
    s_sndCategoryList.clear();
    s_sndCategories.clear();
    // The solo category went with the others.
    s_sndSomeSolo = false;
}

void SndCategoryResetModule() {
    SndCategoryDestroyAll();
    s_sndProfileMissing = true;
}
