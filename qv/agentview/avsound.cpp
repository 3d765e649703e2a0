/*
 * Picks and plays the 3-D sounds of agents, from archive file ids in the tables below or from
 * names a model lists under a key. Each play ends in PlayId or PlayName, which add the loud flag
 * and call SndPlay3d. AvSoundInit must run first, since it builds the hash of impact files;
 * without it, impacts of classes 1 to 7 find no file. The impact hash, the rate window and the
 * scratch list of model files live in one static State, so the calls share them and are not
 * reentrant.
 */
#include "qv/agentview/avsound.h"

#include <cmath>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/random.h"
#include "engine/model/model.h"
#include "qv/agentview/avtrigger.h"

namespace avsound {

// Impact files by sound class 1..7 (rows) and target bit 1..512 (columns).
constexpr uint32_t IMPACT_FILES[7][10] = {
    {79815, 87269, 79822, 79828, 175198, 89729, 79839, 79840, 175204, 79839},
    {78310, 111855, 78332, 78343, 175210, 111855, 78354, 78522, 175214, 78354},
    {78959, 78970, 78981, 78986, 175220, 111856, 79008, 79019, 175221, 79008},
    {175238, 175249, 175260, 175271, 175272, 175283, 175294, 175300, 175311, 175294},
    {205556, 205567, 205578, 205589, 205590, 205601, 205612, 205623, 205634, 205612},
    {205645, 205656, 205667, 205678, 205679, 205690, 205701, 205712, 205723, 205701},
    {80405, 79041, 79050, 79504, 175316, 111857, 79085, 79096, 175320, 79085},
};
// Classes not written out here are 0 and never add a crowd sound: 0, 1, 6 and 8 to 14.
constexpr uint32_t CROWD_FILES[AV_SOUND_CLASSES] = {0, 0, 78952, 78953, 175227, 205545, 0, 35027};
// Used when the impact table has no file for the class and bit. Classes 1 to 7 hold 0 here, so a
// target bit above 512 leaves them silent.
constexpr uint32_t DEFAULT_FILES[AV_SOUND_CLASSES] = {0,      0,      0,      0,      0,
                                                      0,      0,      0,      111858, 107746,
                                                      111859, 107738, 111861, 107742, 111860};
// Class 0 asks the attacker's model: two keys per target bit, then one for
// any bit.
constexpr uint32_t CLASS0_KEYS[10][2] = {
    {0x301369CE, 0x314AC299}, {0x34BCBF43, 0x33D97C67}, {0x3002959E, 0x314AC299}, {0x32F8E42D, 0x4C0EC2AB},
    {0x3732DB6D, 0x32F8E42D}, {0x33D97C67, 0x34BCBF43}, {0x4C0EC2AB, 0x32F8E42D}, {0x314AC299, 0x301369CE},
    {0x300F55E9, 0x314AC299}, {0x4C0EC2AB, 0x32F8E42D},
};
constexpr uint32_t CLASS0_FALLBACK_KEY = 0x371374D6;
constexpr unsigned CLASS0_TABLE_CLASS = 3;
constexpr uint32_t EVENT_KEYS[AV_SOUND_EVENTS] = {0x300F0AA8, 0xC0933155, 0x9D240AA8, 0x4FA575C2,
                                                  0x7F99CF5D, 0x3282286F, 0x301369CE, 0x314AC299};
// Footstep keys: a block of 20 per surface (professions 1..10 by foot).
// Only the first keys of surface 1 are known; the others are placeholders
// (0: no sound) until the models' lists name them.
constexpr unsigned FOOTSTEP_SURFACES = 12;
constexpr unsigned FOOTSTEP_BLOCK = 20;
constexpr unsigned FOOTSTEP_KEYS = FOOTSTEP_SURFACES * FOOTSTEP_BLOCK;
constexpr uint32_t FOOTSTEP_KEYS_KNOWN[] = {0xD5197425, 0xD51974AF, 0xD5197636, 0xD51976C0};
constexpr unsigned FOOTSTEP_SURFACE_AS_TWO = 12;

constexpr uint32_t EQUIPMENT_FILES[2][4] = {
    {230139, 230040, 230106, 230073},
    {230128, 230029, 230095, 230062},
};
constexpr unsigned PRESET_QUIET = 2;  // the lowest preset that rattles others' equipment

constexpr uint32_t APPROACH_FILE = 301114;
constexpr float APPROACH_AT = 0.9f;
constexpr uint32_t APPROACH_VAR = 0xF604410C;
constexpr uint32_t DAMAGE_TONE_FILE = 276806;
constexpr uint32_t DAMAGE_TONE_VAR_1 = 0x590BA63D, DAMAGE_TONE_VAR_2 = 0x590BC47E, DAMAGE_TONE_VAR_BIT = 0x590BC668;
constexpr uint32_t EFFECT_FILES[SOUND_EFFECTS] = {230194};
constexpr uint32_t IMPACT_VAR_STRONG = 0xD2064289, IMPACT_VAR_KILLED = 0xD204D98E;

// The rate window: four slots of 1.5 s.
constexpr unsigned WINDOW_SLOTS = 4;
constexpr float WINDOW_SLOT = 1.5f;
// Slots per second, the inverse of WINDOW_SLOT; the two must change together or impacts land in
// the wrong slot.
constexpr float WINDOW_RATE = 0.6666667f;
constexpr float WINDOW_RESET = WINDOW_SLOT * WINDOW_SLOTS * 2;
constexpr unsigned CROWD_TOTAL = 15;
constexpr unsigned CROWD_CHANCE = 6;

// Hash entry keyed by ImpactKey. The nodes sit in State::impactNodes and are chained through link,
// so the table needs no allocation per entry.
struct ImpactNode : THashKeyVal<uint32_t> {
    CHashLink link;
    uint32_t file;
};

// A ring of impact counts. head is the oldest slot and start is the time that slot begins; total
// must equal the sum of count, because CountImpact adjusts it step by step and does not recount.
struct Window {
    unsigned count[WINDOW_SLOTS];
    unsigned head;
    double start;
    unsigned total;
};

struct State {
    CHashTable<ImpactNode> impacts;
    ImpactNode impactNodes[std::size(IMPACT_FILES) * std::size(IMPACT_FILES[0])];
    // Scratch list for AvSoundPickModelFile, kept to reuse its storage. It must be empty between
    // calls.
    CArray<const char16_t*> reusableFiles;
    Window window;
    bool refusedLogged;
};
State s_sound;

// The class goes above the low 16 bits and the bit stays within them, so class 3 with bit 4 gives
// 0x30004. Init and lookup must both build keys here.
uint32_t ImpactKey(unsigned soundClass, uint32_t bit) {
    return soundClass << 16 | bit;
}

uint32_t ImpactFile(unsigned soundClass, uint32_t bit) {
    if (!s_sound.impacts.SlotCount())
        return 0;  // before AvSoundInit or after AvSoundDestroy: no table
    const ImpactNode* node = s_sound.impacts.Find(THashKeyVal<uint32_t>(ImpactKey(soundClass, bit)));
    return node ? node->file : 0;
}

uint32_t Flags(uint32_t flags, bool loud) {
    return loud ? flags | AV_SOUND_FLAG_LOUD : flags;
}

HSound PlayId(uint32_t fileId, uint32_t flags, const CVector3& position, float value, bool loud) {
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    const float at[3] = {position.x, position.y, position.z};
    return SndPlay3d(path, Flags(flags, loud), at, value);
}

// Names must come from AvSoundPickModelFile, which turns away those that are not archive files;
// nothing is checked here.
HSound PlayName(const char16_t* name, uint32_t flags, const CVector3& position, float value, bool loud) {
    const float at[3] = {position.x, position.y, position.z};
    return SndPlay3d(name, Flags(flags, loud), at, value);
}

// The window counts this impact; whether the crowd may join in.
bool CountImpact() {
    Window& w = s_sound.window;
    const double now = AvTriggerGetClock();
    unsigned slot;
    // The slots reach only 6 s past start, so after 12 s whatever was counted is out of date.
    // Clearing it at once also keeps the sliding loop below to a few steps.
    if (now - w.start >= WINDOW_RESET) {
        w = {};
        w.start = now;
        slot = w.head;
    } else {
        const unsigned g = unsigned(std::floor(float(now - w.start) * WINDOW_RATE));
        if (g < WINDOW_SLOTS) {
            slot = (w.head + g) % WINDOW_SLOTS;
        } else {
            // Drops the oldest slots until now falls in the newest one. At 7 s past start g is 4,
            // so one slot goes, start moves on 1.5 s and the impact counts in the fourth slot.
            for (unsigned i = 0; i < g - (WINDOW_SLOTS - 1); ++i) {
                w.start += WINDOW_SLOT;
                // The slot's count must leave total before it is zeroed, or total would keep
                // impacts that are gone.
                w.total -= w.count[w.head];
                w.count[w.head] = 0;
                w.head = (w.head + 1) % WINDOW_SLOTS;
            }
            slot = (w.head + WINDOW_SLOTS - 1) % WINDOW_SLOTS;
        }
    }
    ++w.count[slot];
    // True from the 16th impact in the window on, the current one included.
    return ++w.total > CROWD_TOTAL;
}

// One of the set bits at random.
uint32_t ChooseBit(uint32_t bits) {
    const unsigned n = MathBitCount(bits);
    // Clears the lowest set bit r times and keeps the next. For 0x0A, r = 0 gives 2 and r = 1
    // gives 8. A single bit takes no random draw, so it does not advance the random sequence.
    if (n > 1) {
        for (unsigned r = RandomUnsigned() % n; r; --r)
            bits &= bits - 1;
    }
    return MathLowBitValue(bits);
}

}  // namespace avsound

using namespace avsound;

void AvSoundInit() {
    // The old table goes first, because the loop below rewrites the keys of nodes that may still
    // be linked in it.
    s_sound.impacts.Destroy();
    s_sound.impacts.Init(MemberOffset(&ImpactNode::link), std::size(s_sound.impactNodes));
    unsigned n = 0;
    for (unsigned c = 0; c < std::size(IMPACT_FILES); ++c)
        for (unsigned b = 0; b < std::size(IMPACT_FILES[0]); ++b) {
            ImpactNode& node = s_sound.impactNodes[n++];
            // Rows start at class 1 and columns are bit values, so row 2, column 2 becomes class
            // 3, bit 4.
            node.SetValue(ImpactKey(c + 1, 1u << b));
            node.file = IMPACT_FILES[c][b];
            s_sound.impacts.Add(&node);
        }
    s_sound.window = {};  // empty, its first slot starting at time 0
    s_sound.refusedLogged = false;
}

void AvSoundDestroy() {
    s_sound.impacts.Destroy();
    s_sound.reusableFiles.Free();
    s_sound.window = {};
}

const char16_t* AvSoundPickModelFile(HModel model, uint32_t key) {
    // A list left over from an earlier call would mix another key's files into the draw.
    ASSERT_TEXT(!s_sound.reusableFiles.Count(), "!s_reusableFileArray.Count()");
    if (!model || !key)
        return nullptr;
    ModelGetKeyedSounds(model, key, &s_sound.reusableFiles);
    const unsigned n = s_sound.reusableFiles.Count();
    const char16_t* file = n == 0 ? nullptr : n == 1 ? s_sound.reusableFiles[0] : s_sound.reusableFiles[RandomUnsigned() % n];
    // Only the list of pointers is emptied; the chosen pointer is already copied out. Class 0
    // impacts may call this three times in a row, each needing an empty list.
    s_sound.reusableFiles.Clear();
    // A model file comes from outside: its names may be played only as the
    // archive's files, never as a path on this machine.
    if (file && !ExtractArchiveFileId(file, nullptr)) {
        if (!s_sound.refusedLogged)
            LogMsg(2, "Agent sounds: a model lists a sound that is not an archive file; such sounds are skipped");
        s_sound.refusedLogged = true;
        // A refused name counts as no sound, so an impact goes on to its next key.
        return nullptr;
    }
    return file;
}

uint32_t AvSoundFootstepKey(unsigned surface, unsigned profession, unsigned foot) {
    if (surface == FOOTSTEP_SURFACE_AS_TWO)
        surface = 2;
    // Surface 1, profession 2, foot 1 gives 0 + 2 + 1 = 3, the last known key. The values are
    // unsigned, so surface 0 with professions 1 to 10 wraps to a huge index and returns 0.
    const unsigned index = (surface - 1) * FOOTSTEP_BLOCK + (profession - 1) * 2 + foot;
    if (index >= FOOTSTEP_KEYS)
        return 0;
    return index < std::size(FOOTSTEP_KEYS_KNOWN) ? FOOTSTEP_KEYS_KNOWN[index] : 0;
}

void AvSoundPlayFootstep(HModel model, unsigned foot, unsigned profession, unsigned surface,
                         const CVector3& position, bool loud) {
    ASSERT_TEXT(surface, "tileType");
    if (profession == 0)
        profession = 2;
    // The index is taken before surface 12 borrows surface 2's keys, so
    // surfaces past the table stay silent.
    if ((surface - 1) * FOOTSTEP_BLOCK + (profession - 1) * 2 + foot >= FOOTSTEP_KEYS)
        return;
    if (const char16_t* file = AvSoundPickModelFile(model, AvSoundFootstepKey(surface, profession, foot)))
        PlayName(file, AV_SOUND_FLAGS_ONE_SHOT, position, 0, loud);
}

// Preset 0 silences every rattle, and preset 1 leaves only loud ones. One file plays at most:
// flags 0x22 match 0x20 first and never reach 0x2.
void AvSoundPlayEquipment(unsigned group, uint32_t equipmentFlags, const CVector3& position, bool loud) {
    const unsigned preset = SndGetPreset();
    if (preset == 0 || (!loud && preset < PRESET_QUIET))
        return;
    for (unsigned i = 0; i < std::size(AV_SOUND_EQUIPMENT_FLAGS); ++i)
        if (equipmentFlags & AV_SOUND_EQUIPMENT_FLAGS[i]) {
            PlayId(EQUIPMENT_FILES[group ? 1 : 0][i], AV_SOUND_FLAGS_ONE_SHOT, position, 0, loud);
            return;
        }
}

void AvSoundPlayImpact(HModel attacker, unsigned soundClass, uint32_t targetBits, const CVector3& position,
                       float value, bool strong, bool killed, bool loud) {
    if (soundClass >= AV_SOUND_CLASSES) {
        LogMsg(2, "Agent sounds: sound class %u is past the table; no impact sound", soundClass);
        return;
    }
    // CountImpact stands first so that impacts of classes without a crowd file still fill the
    // window. The random draw comes last and is made only when a crowd sound is possible.
    if (CountImpact() && CROWD_FILES[soundClass] && RandomUnsigned() % CROWD_CHANCE == 0)
        PlayId(CROWD_FILES[soundClass], AV_SOUND_FLAGS_ONE_SHOT, position, value, loud);
    ASSERT_TEXT(targetBits, "targets");
    const uint32_t bit = ChooseBit(targetBits);
    HSound sound = 0;
    if (soundClass != 0) {
        uint32_t file = ImpactFile(soundClass, bit);
        if (!file)
            file = DEFAULT_FILES[soundClass];
        if (file)
            sound = PlayId(file, AV_SOUND_FLAGS_SCRIPTED, position, value, loud);
    } else {
        // The bit's position is the row in CLASS0_KEYS: bit 0x8 reads row 3. Bits past the last
        // row go straight to the fallback key.
        const unsigned index = MathLowBitPos(bit);
        const char16_t* name = nullptr;
        if (index < std::size(CLASS0_KEYS)) {
            name = AvSoundPickModelFile(attacker, CLASS0_KEYS[index][0]);
            if (!name)
                name = AvSoundPickModelFile(attacker, CLASS0_KEYS[index][1]);
        }
        if (!name)
            name = AvSoundPickModelFile(attacker, CLASS0_FALLBACK_KEY);
        if (name) {
            // The model had no usable file, so class 3's row answers: bit 0x8 plays 78986.
            sound = PlayName(name, AV_SOUND_FLAGS_SCRIPTED, position, value, loud);
        } else if (const uint32_t file = ImpactFile(CLASS0_TABLE_CLASS, bit)) {
            sound = PlayId(file, AV_SOUND_FLAGS_SCRIPTED, position, value, loud);
        }
    }
    // Without a handle there is nothing to set values on or detach.
    if (!sound)
        return;
    if (strong)
        SndSetScriptVar(sound, IMPACT_VAR_STRONG, 1);
    if (killed)
        SndSetScriptVar(sound, IMPACT_VAR_KILLED, 1);
    // Detaching comes last, since the script values need the handle.
    SndDetach(sound);
}

// The listed types map to classes 8 to 14, which have no impact rows, so their sound is the
// default file whatever the target bit. Other types share class 3, which does vary by bit.
unsigned AvSoundClassOfType(uint32_t damageType) {
    switch (damageType) {
        case 3: return 9;
        case 4: return 12;
        case 5: return 13;
        case 6: return 8;
        case 7:
        case 13: return 10;
        case 8: return 14;
        case 11: return 11;
        default: return 3;
    }
}

// The one-shot flags give the tests a 0 handle even when the file plays, so 0 does not prove
// silence.
HSound AvSoundPlayModelEvent(HModel model, unsigned event, const CVector3& position, bool loud) {
    ASSERT_TEXT(event < AV_SOUND_EVENTS, "event < AV_SOUND_EVENTS");
    const char16_t* file = AvSoundPickModelFile(model, EVENT_KEYS[event]);
    return file ? PlayName(file, AV_SOUND_FLAGS_ONE_SHOT, position, 0, loud) : 0;
}

void AvSoundPlayApproach(float travelSeconds, const CVector3& from, const CVector3& to, bool loud) {
    // Nine tenths of the way along the path: from x = 0 to x = 100 the sound sits at 90.
    const CVector3 at = {from.x + APPROACH_AT * (to.x - from.x), from.y + APPROACH_AT * (to.y - from.y),
                         from.z + APPROACH_AT * (to.z - from.z)};
    const HSound sound = PlayId(APPROACH_FILE, AV_SOUND_FLAGS_SCRIPTED, at, 0, loud);
    if (!sound)
        return;
    const float ms = (travelSeconds - 0.22f) * 1000;
    // Whole milliseconds, at least 100: a travel of 0.72 s gives 500, while 0.25 s gives about 30
    // and is raised to 100.
    SndSetScriptVar(sound, APPROACH_VAR, ms > 100 ? float(int(ms)) : 100.0f);
    SndDetach(sound);
}

void AvSoundPlayDamageTone(float value1, uint32_t flags, float value2, const CVector3& position, bool loud) {
    const HSound sound = PlayId(DAMAGE_TONE_FILE, AV_SOUND_FLAGS_SCRIPTED, position, 0, loud);
    if (!sound)
        return;
    SndSetScriptVar(sound, DAMAGE_TONE_VAR_1, value1);
    SndSetScriptVar(sound, DAMAGE_TONE_VAR_2, value2);
    // Passes the position of the highest set flag, not the flags themselves: 0x90 gives 7.
    SndSetScriptVar(sound, DAMAGE_TONE_VAR_BIT, float(MathHighBitPos(flags)));
    SndDetach(sound);
}

void AvSoundPlayEffect(unsigned effect, const CVector3& position, bool loud) {
    // effect indexes EFFECT_FILES directly, so a new effect needs both a larger SOUND_EFFECTS and
    // a file there.
    ASSERT_TEXT(effect < SOUND_EFFECTS, "effect < SOUND_EFFECTS");
    PlayId(EFFECT_FILES[effect], AV_SOUND_FLAGS_ONE_SHOT, position, 0, loud);
}

HSound AvSoundPlayFile(uint32_t fileId, const CVector3& position, bool loud) {
    return PlayId(fileId, AV_SOUND_FLAGS_ONE_SHOT, position, 0, loud);
}
