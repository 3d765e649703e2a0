/*
 * Decides frame by frame whether combat music should play, and keeps a small table of animation
 * cues. AvMusicUpdate ages two timers, lets Census refresh the threat ratio, derives the combat
 * flag from that ratio, the alert and the fight timer, then passes mode and parameters to the
 * sound module. AvMusicOnDamage restarts the fight timer, and AvMusicCallback can end combat
 * between updates. They share s_music, which AvMusicInit resets before it registers the callback.
 */
#include "qv/agentview/avmusic.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "engine/sound/snd.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avpriv.h"
#include "qv/agentview/avtrigger.h"
#include "qv/const/constsound.h"

namespace avmusic {

constexpr uint32_t CALLBACK_ID = 0x4F262824;
constexpr uint32_t PARAM_GLOW = 0xCCBDD8BD;
constexpr uint32_t PARAM_HIGH = 0x44F40CE5;
constexpr uint32_t PARAM_COMBAT = 0x8F249BB0;
constexpr uint32_t MASK_PARTY = 0x1F981;
constexpr uint32_t MASK_OTHERS = 0x1F808;
constexpr uint32_t MODE_QUIET = 0, MODE_COMBAT = 2;
constexpr uint32_t MODE_CUES_A = 1, MODE_CUES_B = 3;

constexpr float CENSUS_SECONDS = 1;
constexpr float FIGHT_CALM = 5;
constexpr float INTENSITY_CALM = 0.1f;
constexpr float INTENSITY_START = 0.5f;
constexpr float INTENSITY_HIGH = 1.5f;
constexpr float INTENSITY_FADED = 0.2f;
constexpr float THREAT_RANGE = 2400;
constexpr float THREAT_NEAR = 1200;
constexpr unsigned GLOW_WEIGHT = 4;
constexpr unsigned FAR_DIVISOR = 3;
constexpr unsigned ID_RESERVE = 64;

// The cue registry.
constexpr uint32_t CUE_SEQUENCES[][2] = {{0x363540B9, 0}, {0x303BDCAA, 1}, {0x31939CBB, 2}, {0x43394F1D, 2},
                                         {0x36B83630, 3}, {0x31D95054, 4}, {0xBD7C136B, 5}, {0x9D210D0E, 6}};
constexpr float CUE_RANGE = 1800;
constexpr double CUE_SECONDS = 12;

State s_music;

CAvChar* CharOf(uint32_t agent) {
    CAvAgent* view = AvFindChar(agent);
    ASSERT_TEXT(view && view->GetType() == AV_TYPE_CHAR, "charAgent");
    return static_cast<CAvChar*>(view);
}

unsigned Level(const CAvChar* view) {
    // An unreported level weighs nothing.
    return view->m_dataVisible.level == 255 ? 0 : view->m_dataVisible.level;
}

void Census() {
    State& s = s_music;
    ManagerCollectAgents(MASK_PARTY, &s.ids);
    unsigned party = 0;
    for (uint32_t id : s.ids) {
        const CAvChar* view = CharOf(id);
        if (view->m_charFlags & AV_CHAR_FLAG_PARTY)
            party += Level(view);
    }
    // Sums of 0 and 1 both become 1, so the ratio at the end never divides by zero.
    if (party < 2)
        party = 1;
    s.ids.Clear();
    ManagerCollectAgents(MASK_OTHERS, &s.ids);
    unsigned threat = 0;
    for (uint32_t id : s.ids) {
        const CAvChar* view = CharOf(id);
        const float d = AvGetCameraDistance(view->GetPosition());
        // The negated comparison also skips a distance that is not a number.
        if (!(d < THREAT_RANGE))
            continue;
        unsigned e = Level(view);
        if (view->m_charFlags & AV_CHAR_FLAG_GLOW) {
            e *= GLOW_WEIGHT;
            s.glow = true;
        }
        // Whole-number division, after the glow weight: level 10 at 1800 adds 10 / 3 = 3, or 40 /
        // 3 = 13 when glowing, and level 2 adds nothing.
        threat += d > THREAT_NEAR ? e / FAR_DIVISOR : e;
    }
    s.ids.Clear();
    s.intensity = float(threat) / float(party);
}

void ClearCues() {
    for (Cue& cue : s_music.cues)
        cue = {};
}

void ExpireCues() {
    const double now = AvTriggerGetClock();
    for (Cue& cue : s_music.cues)
        if (cue.agent && cue.expires <= now)
            cue = {};
}

}  // namespace avmusic

using namespace avmusic;

void AvMusicInit() {
    s_music.censusTimer = 0;
    s_music.intensity = 0;
    s_music.combat = false;
    s_music.glow = false;
    // Starting at the limit keeps combat from beginning until AvMusicOnDamage resets the timer.
    s_music.fightTimer = FIGHT_FORGOTTEN;
    s_music.ids.Clear();
    s_music.ids.Reserve(ID_RESERVE);
    ClearCues();
    SndAddCallback(&AvMusicCallback, CALLBACK_ID, 0);
}

void AvMusicDestroy() {
    SndRemoveCallback(CALLBACK_ID);
    s_music.ids.Free();
    ClearCues();
}

void AvMusicUpdate(float elapsed) {
    State& s = s_music;
    // Census can only raise this flag, so it has to be lowered before each pass.
    s.glow = false;
    s.censusTimer += elapsed;
    if (AvMapIsGameMap() == 1) {
        if (s.censusTimer >= CENSUS_SECONDS) {
            s.censusTimer = 0;
            Census();
        }
    } else {
        s.intensity = 0;
    }
    s.fightTimer += elapsed;
    const bool alert = ManagerAlertActive();
    if (s.combat) {
        // Combat starts at 0.5 but ends on low intensity only at 0.1, so a ratio wavering between
        // the two does not toggle the music. Without an alert it still ends 30 s after the last
        // damage, whatever the intensity.
        if ((!alert && s.fightTimer >= FIGHT_FORGOTTEN) ||
            (s.intensity <= INTENSITY_CALM && s.fightTimer >= FIGHT_CALM))
            s.combat = false;
    } else if (alert && s.fightTimer < FIGHT_FORGOTTEN && s.intensity >= INTENSITY_START) {
        s.combat = true;
    }
    const uint32_t mode = SndGetMusicMode();
    // Only the quiet and combat modes are exchanged. Under any other mode the flag keeps changing
    // but the mode is left alone; the switch follows once one of these two is back.
    if (s.combat && mode == MODE_QUIET) {
        SndSetParam(PARAM_GLOW, 0);
        SndSetParam(PARAM_HIGH, 0);
        SndSetMusicState(MODE_COMBAT, 0);
    } else if (!s.combat && mode == MODE_COMBAT) {
        SndSetParam(PARAM_GLOW, s.glow);
        SndSetParam(PARAM_HIGH, s.intensity >= INTENSITY_HIGH);
        SndSetMusicState(MODE_QUIET, 0);
    }
    SndSetParam(PARAM_COMBAT, s.combat);
    // This is the mode from before any switch above. A switch runs just between quiet and combat,
    // and neither keeps cues, so the stale value gives the same result.
    if (mode == MODE_CUES_A || mode == MODE_CUES_B)
        ExpireCues();
    else
        ClearCues();
}

void AvMusicOnDamage() {
    s_music.fightTimer = 0;
}

void AvMusicSetState(unsigned index) {
    if (index >= CONST_AGENT_SOUND_KINDS)
        return;
    uint32_t mode, id;
    ConstAgentSoundGet3d(index, &mode, &id);
    SndSetMusicState(mode, id);
}

void AvMusicCallback(uintptr_t) {
    // Skips the five-second calm wait of AvMusicUpdate. At 0.2 or less the ratio is under the
    // starting 0.5, so the next update cannot restart combat without a new census.
    if (s_music.combat && SndGetMusicMode() == MODE_COMBAT && s_music.intensity <= INTENSITY_FADED) {
        s_music.combat = false;
        SndSetMusicState(MODE_QUIET, 0);
    }
}

void AvMusicNoteCue(uint32_t agent, const CVector3& position, uint32_t seqId) {
    unsigned category = CUE_CATEGORIES;
    for (const auto& entry : CUE_SEQUENCES)
        if (entry[0] == seqId)
            category = entry[1];
    const uint32_t mode = SndGetMusicMode();
    if (category == CUE_CATEGORIES || (mode != MODE_CUES_A && mode != MODE_CUES_B) ||
        !(AvGetCameraDistance(position) <= CUE_RANGE))
        return;
    // An agent holds one cue at most; dropping the old one first also frees its record for the
    // search below.
    AvMusicForgetAgent(agent);
    Cue* slot = nullptr;
    Cue* oldest = nullptr;
    unsigned held = 0;
    for (Cue& cue : s_music.cues) {
        if (!cue.agent) {
            if (!slot)
                slot = &cue;
        } else if (cue.category == category) {
            ++held;
            if (!oldest || cue.order < oldest->order)
                oldest = &cue;
        }
    }
    // A full category gives up its own oldest cue, even when other records are free: a fifth agent
    // in category 2 replaces the first.
    if (held >= CUES_PER_CATEGORY)
        slot = oldest;
    // Below the limit a free record must exist: the other six categories hold at most 24 and this
    // one at most 3, which is 27 of 28.
    ASSERT(slot);  // 28 records hold 4 of each of the 7 categories
    *slot = {agent, category, AvTriggerGetClock() + CUE_SECONDS, ++s_music.cueOrder};
}

void AvMusicForgetAgent(uint32_t agent) {
    for (Cue& cue : s_music.cues)
        if (cue.agent == agent)
            cue = {};
}
