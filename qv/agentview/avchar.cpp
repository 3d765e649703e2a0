/*
 * Gives characters their visible form, from creation to removal. A view is built from its class
 * and the character's stored record; m_data points to that record and m_dataVisible is the copy
 * the view shows, which some setters here write together with it. Update then moves the fade,
 * sounds, water effects, lip sync and stats on from the current position, and Render commits the
 * sequence, draws the shadow, the model and the marker. The destructor gives back whatever the
 * view still holds, including its share of the alert count. Free functions create and remove views
 * through the manager and then tell the interface, while a set of checks logs and refuses bad
 * arguments.
 */
#include "qv/agentview/avchar.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/sound/snd.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avmusic.h"
#include "qv/agentview/avselect.h"
#include "qv/agentview/avseq.h"
#include "qv/agentview/avshadow.h"
#include "qv/char/charcli.h"
#include "qv/const/constskill.h"
#include "qv/mission/missioncli.h"

namespace avchar {

CAvChar* s_worldView;            // agent 0, from AvCharInit to AvCharShutdown
float s_castTimeOverride = INFINITY;  // +infinity: none
// The item's view is released when its owner's view is destroyed while dead.
struct BoundItem {
    uint32_t item;
    uint32_t owner;
};
CArray<BoundItem> s_boundItems;  // item views bound to their characters

}  // namespace avchar

void AvCharInit() {
    using namespace avchar;
    AvCharSetLastAction(0, 0);
    AvCharMarkersInit();
    // A second init without a shutdown would lose the first world view.
    ASSERT_TEXT(!s_worldView, "!s_worldView");
    // Agent id 0 makes the constructor stop early, so this view gets no model and no stored
    // record.
    s_worldView = new CAvChar(0, AV_TYPE_CHAR, 0, 1, 0);
    s_castTimeOverride = INFINITY;
}

void AvCharShutdown() {
    using namespace avchar;
    AvCharDancersClear();
    AvCharMarkersShutdown();
    // The view's destructor still withdraws its own ghost requests, so it runs before the whole
    // ghost list is cleared.
    delete s_worldView;
    s_worldView = nullptr;
    // The play-order list and the action and effect records go with their
    // pools once the other modules' views are gone (AvCharPoolsDestroy).
    AvCharDataShutdown();
    s_boundItems.Free();
    AvCharGhostsClear();
}

CAvChar* AvCharGetWorldView() {
    return avchar::s_worldView;
}

float AvCharGetCastTimeOverride() {
    return avchar::s_castTimeOverride;
}

void AvCharSetCastTimeOverride(float seconds) {
    avchar::s_castTimeOverride = seconds;
}

// The list is not searched for an earlier pair, so each call adds one to the owner's count.
void AvCharBindItem(uint32_t item, uint32_t owner) {
    avchar::s_boundItems.Add({item, owner});
}

unsigned AvCharCountBoundItems(uint32_t owner) {
    unsigned count = 0;
    for (const avchar::BoundItem& b : avchar::s_boundItems)
        count += b.owner == owner;
    return count;
}

CAvChar::CAvChar(uint32_t agent, uint32_t type, uint32_t classId, uint8_t allegiance, uint32_t playerId)
    : CAvAgent(agent, type), m_classId(classId), m_playerId(playerId), m_allegiance(allegiance) {
    // The marker bar and the pointer over the shared art are made when the
    // view is first drawn, in the marker colour of that moment.
    if (!agent)
        return;
    // AvCreateChar passes player id 0, so 0 is ruled out first; otherwise two zeros would mark
    // such a character as the player's own.
    if (m_playerId && m_playerId == MissionCliGetPlayerId())
        m_charFlags |= AV_CHAR_FLAG_OWN;
    BuildModel();
    const CharClassData& cls = CharCliCharClassGetData(m_classId);
    if (CharCliAppearanceGetSlot(6, cls.appearance) == 1)
        m_charFlags |= AV_CHAR_FLAG_IDLE_VARIANTS;
    m_data = AvCharDataGet(agent);
    // The class's level is server data: one a byte cannot hold stays
    // unreported.
    if (m_data->level == 255 && cls.defaultLevel < 255)
        m_data->level = uint8_t(cls.defaultLevel);
    // The copy is taken after the class's level has been filled in, so the view shows that level
    // from the start.
    m_dataVisible = *m_data;
    SetHeldItems(0, 0);
    ScheduleFidget();
    m_skillId = 0;
    m_streakClass = 0;
    // The record can hold a status from before this view existed. What it asks for, such as the
    // effect, the death, the pose or the prop, is put in place here.
    const uint32_t status = m_dataVisible.status;
    if ((status & AV_CHAR_STATUS_EFFECT) && m_model)
        ModelEffectAdd(m_model, AV_CHAR_EFFECT_STATUS);
    if (status & CHAR_STATUS_DEAD) {
        m_charFlags |= AV_CHAR_FLAG_DEAD;
        SetGroundAlign(true);
    }
    if (status & AV_CHAR_STATUS_POSE)
        StartPose();
    else
        PlayAnimationByNumber(ChooseIdle());
    if (status & AV_CHAR_STATUS_PROP)
        AttachModel(AV_CHAR_LINK_STATUS_PROP, 0, AvCharFiles().statusProp, 1,
                    AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
    ComputePartyMember();
}

CAvChar::~CAvChar() {
    for (HSound sound : m_soundList)
        SndStop(sound, AV_CHAR_SOUND_FADE_MS);
    m_soundList.Free();
    // The handles are given up; the sounds play to their ends.
    if (m_lipSyncSound)
        SndDetach(m_lipSyncSound);
    // PlayVoice hands its own sound to the lip sync, so both fields can hold the same handle; the
    // comparison keeps it from being detached twice.
    if (m_voiceSound && m_voiceSound != m_lipSyncSound)
        SndDetach(m_voiceSound);
    m_lipSyncSound = m_voiceSound = 0;
    // A party member keeps its record for the next view; any other
    // character's goes back to neutral, pose kept.
    if (m_agent && !(m_charFlags & AV_CHAR_FLAG_PARTY))
        AvCharDataReset(m_agent);
    // Its effects and actions go without playing; its waiting ghost
    // requests and an instrument player's music go with it.
    DropEffects();
    DropActions();
    FreeMarker();
    AvCharGhostsForget(this);
    if (m_playerId && (m_animFlags & AV_CHAR_ANIM_FLAG_INSTRUMENT))
        AvMusicForgetAgent(m_agent);
    if (m_charFlags & AV_CHAR_FLAG_COMBAT) {
        m_charFlags &= ~AV_CHAR_FLAG_COMBAT;
        CancelTrigger(AV_CHAR_TRIGGER_COMBAT_END);
        // A party member in combat holds one reference on the alert count. It is returned here, or
        // the alert would stay active after the view is gone.
        if (m_charFlags & AV_CHAR_FLAG_PARTY)
            ManagerAlertRelease();
        if (m_animation == AV_CHAR_ANIM_READY || m_animation == AV_CHAR_ANIM_READY_FIDGET)
            PlayAnimationByNumber(AV_CHAR_ANIM_IDLE);
    }
    // Its dancer goes with it.
    if (m_charFlags & AV_CHAR_FLAG_DANCER)
        RemoveDancer(m_agent);
    if (m_charFlags & AV_CHAR_FLAG_DEAD)
        ReleaseBoundItems();
    RemoveLinks(true, AV_CHAR_LINK_KEEP_NONE);
    SetAnimData(nullptr);
    if (m_animDataOverride)
        AvCharAnimRelease(m_animDataOverride);
    m_animDataOverride = nullptr;
    // These handles may be null, which is why the safe form of the close is used.
    HandleCloseSafe(m_composite);
    HandleCloseSafe(m_transformComposite);
    m_composite = m_transformComposite = nullptr;
    HandleCloseSafe(m_shadow);
    m_shadow = nullptr;
    while (IAgentView::CTrigger* trigger = m_triggerList.Head()) {
        // Unlinking takes the trigger off the list, so Head moves on to the next one and the loop
        // ends once the list is empty.
        trigger->ownerLink.Unlink();
        AvTriggerCancel(trigger);
    }
}

// A matching pair is replaced by the last one and the list shortened, so the index stays put to
// test the pair moved in. With owners 4, 9, 4 and agent 4, slot 0 takes the last pair, which
// matches again, then takes 9, and one pair remains.
void CAvChar::ReleaseBoundItems() {
    CArray<avchar::BoundItem>& bound = avchar::s_boundItems;
    for (unsigned i = 0; i < bound.Count();) {
        if (bound[i].owner != m_agent) {
            ++i;
            continue;
        }
        // The item id is read first because the next line overwrites the slot.
        const uint32_t item = bound[i].item;
        bound[i] = bound[bound.Count() - 1];
        bound.SetCount(bound.Count() - 1);
        // The item's view may be gone already; then dropping the pair is all there is to do.
        if (CAvItem* view = AvItemFind(item))
            view->Release(true);
    }
}

// While the flag is set, Update makes the view's position the manager's focus point and entering
// water makes a splash.
void CAvChar::SetControlled(bool on) {
    if (on)
        m_charFlags |= AV_CHAR_FLAG_CONTROLLED;
    else
        m_charFlags &= ~AV_CHAR_FLAG_CONTROLLED;
}

// The flag has the opposite sense of the argument: it is set while the mask is off. The colours
// are refreshed only on a real change, so repeated calls cost nothing.
void CAvChar::SetNearNameMask(bool on) {
    const bool limited = !on;
    if (limited == ((m_charFlags & AV_CHAR_FLAG_TEAM_LIMITED) != 0))
        return;
    m_charFlags ^= AV_CHAR_FLAG_TEAM_LIMITED;
    RefreshColours();
}

void CAvChar::Update(float elapsed) {
    // The base update comes first; the focus point, the water test and the sounds below all read
    // m_position.
    CAvAgent::Update(elapsed);
    if (m_charFlags & AV_CHAR_FLAG_CONTROLLED)
        ManagerSetFocusPoint(m_position);
    UpdateWater();
    PlayUnboundEffects();
    PumpActions();
    UpdateSounds();
    UpdateLocomotion();
    UpdateLipSync();
    if (m_fadeCurrent != m_fadeTarget) {
        m_fadeCurrent += m_fadeRate * elapsed;
        // The direction of the rate decides which side counts as overshoot. Fading to 0 from 0.02
        // at -2 per second, a frame of 0.016 s gives -0.012, which is set to exactly 0, so the
        // fade ends.
        if (m_fadeRate >= 0 ? m_fadeCurrent > m_fadeTarget : m_fadeCurrent < m_fadeTarget)
            m_fadeCurrent = m_fadeTarget;
        ApplyFade();
    }
    // Profession props and the dancer go with their emote.
    if ((m_charFlags & (AV_CHAR_FLAG_PROFESSION_PROP | AV_CHAR_FLAG_DANCER)) &&
        m_animation != AV_CHAR_ANIM_IDLE_VARIANT && m_animation != AV_CHAR_ANIM_IDLE_VARIANT + 1) {
        RemoveLinksOfType(AV_CHAR_LINK_PROFESSION_PROP);
        RemoveEmoteProp();  // not the auras, though they share its link type
        RemoveDancer(m_agent);
        m_charFlags &= ~(AV_CHAR_FLAG_PROFESSION_PROP | AV_CHAR_FLAG_DANCER);
    }
    // For a dead character the stats stop advancing and the marker bar keeps its last fraction;
    // everything above still runs.
    if (IsDead())
        return;
    for (CAvCharStat& stat : m_dataVisible.stats)
        stat.Advance(elapsed);
    UpdateMarkerBar();
}

void CAvChar::UpdateWater() {
    const float water = MapGetWaterLevel();
    const float z = m_position.z;  // grows downwards
    // Deeper means a larger z, so being submerged takes AV_CHAR_SUBMERGED_DEPTH more than being in
    // the water.
    if (z > water + AV_CHAR_SUBMERGED_DEPTH)
        m_charFlags |= AV_CHAR_FLAG_SUBMERGED;
    else
        m_charFlags &= ~AV_CHAR_FLAG_SUBMERGED;
    // The flag from the last frame turns the level test into an edge: the splash and the ripple
    // start once on entry, not in every frame spent in the water.
    const bool inWater = m_charFlags & AV_CHAR_FLAG_IN_WATER;
    if (z > water && !inWater) {
        m_charFlags |= AV_CHAR_FLAG_IN_WATER;
        const uint32_t type = MapGetWaterType();
        // Every character gets the flag, but the effects are for the controlled one, and only for
        // a water type that the splash table covers.
        if ((m_charFlags & AV_CHAR_FLAG_CONTROLLED) && type < AV_CHAR_WATER_TYPES) {
            SpawnEffectFile(ConstCharGetSplashFile(0, type), m_agent);
            // File 0 means that this water type has no ripple.
            if (const uint32_t ripple = ConstCharGetSplashFile(1, type)) {
                char16_t path[16];
                FileMakeArchivePathId(ripple, path);
                const uint32_t seq = (m_animFlags & AV_CHAR_ANIM_FLAG_LOCOMOTION) ? AV_CHAR_WATER_SEQ_MOVING
                                                                                  : AV_CHAR_WATER_SEQ_STANDING;
                PendingGhost* ghost = AvCharGhostRequest(this, path, seq, INFINITY, 0);
                // The mark and the bound agent are what AvGhostFindWaterEffect looks for when the
                // character leaves the water, so the ripple can be ended then.
                ghost->ghostFlags = GHOST_FLAG_WATER_EFFECT;
                ghost->modelFlags = AV_CHAR_WATER_MODEL_FLAGS;
                ghost->boundAgent = m_agent;
                AvCharGhostLaunch(ghost);
            }
        }
    } else if (!(z > water) && inWater) {
        // A z exactly at the water level counts as out of the water, because entry needs a greater
        // one.
        m_charFlags &= ~AV_CHAR_FLAG_IN_WATER;
        if (AvGhost* ghost = AvGhostFindWaterEffect(m_agent))
            AvGhostEndAfter(ghost, 0);
    }
}

void CAvChar::UpdateSounds() {
    const float at[3] = {m_position.x, m_position.y, m_position.z};
    // Removing an entry puts another one at the same index, so the index moves on only past sounds
    // that are kept.
    for (unsigned i = 0; i < m_soundList.Count();) {
        if (SndIsPlaying(m_soundList[i])) {
            SndSetPosition(m_soundList[i], at);
            ++i;
        } else {
            m_soundList.RemoveAt(i);
        }
    }
    if (m_voiceSound) {
        if (SndIsPlaying(m_voiceSound))
            SndSetPosition(m_voiceSound, at);
        else
            m_voiceSound = 0;
    }
}

void CAvChar::UpdateLipSync() {
    if (!m_lipSyncSound)
        return;
    // Once the sound has ended, StopLipSync clears the handle and sets the deformer weight back to
    // 0.
    if (!SndIsPlaying(m_lipSyncSound)) {
        StopLipSync();
        return;
    }
    const float level = SndGetAmplitude(m_lipSyncSound);
    // A loud passage may exceed 1; the weight is capped there.
    if (m_model)
        AvCharModelDeformerWeight(m_model, AV_CHAR_LIP_SYNC_SEQUENCE, level < 1.0f ? level : 1.0f);
}

void CAvChar::UpdateMarkerBar() {
    const CAvCharStat& health = m_dataVisible.stats[AV_CHAR_STAT_HEALTH];
    // The bar shows the smaller of the health value and its cap.
    const float shown = health.cap < health.value ? health.cap : health.value;
    const bool marked = m_state & (AV_STATE_HIGHLIGHTED | AV_STATE_SELECTED | AV_STATE_SECONDARY);
    if (!marked && !(shown < 1)) {
        // A fraction of -1 means no bar. That is the case for a character at full health that is
        // neither highlighted nor selected in any way; a marked one keeps its bar even when full.
        m_barFraction = -1;
        return;
    }
    // After this clamp, changes smaller than AV_CHAR_BAR_STEP are not stored, so the bar is not
    // rebuilt for every small change. Reaching 0 is the exception: an empty bar is stored as
    // exactly 0.
    const float fraction = shown < 0 ? 0 : shown > 1 ? 1 : shown;
    // The bar's geometry follows the stored fraction when it is next drawn.
    if (std::fabs(fraction - m_barFraction) >= AV_CHAR_BAR_STEP || (fraction == 0 && m_barFraction != 0))
        m_barFraction = fraction;
}

// A new fade starts from the current value, so interrupting one causes no jump. With 0
// milliseconds the target applies at once, which also avoids a division by zero.
void CAvChar::SetFade(float target, uint32_t milliseconds) {
    m_fadeTarget = target;
    if (!milliseconds) {
        m_fadeCurrent = target;
        m_fadeRate = 0;
    } else {
        // The rate is in units per second: from 1 to 0 in 500 ms gives -1 / 0.5 = -2.
        m_fadeRate = (target - m_fadeCurrent) / (float(milliseconds) / 1000);
    }
    ApplyFade();
}

void CAvChar::ApplyFade() {
    const float clamped = m_fadeCurrent < 0 ? 0 : m_fadeCurrent > 1 ? 1 : m_fadeCurrent;
    // The cast cuts off the fraction: 0.5 * 255 = 127.5 becomes 127.
    const uint8_t limit = uint8_t(int(clamped * 255));
    SetOpacityLimit(limit);
    // Keep-alpha is on for any limit below 255, since a cinematic would otherwise draw the view
    // from full opacity and undo this fade.
    SetKeepAlpha(limit != 255);
}

void CAvChar::SetGlow(uint32_t index) {
    if (index >= CONST_GLOWS) {
        LogMsg(2, "(AgentId=%u) glow %u refused", m_agent, index);
        return;
    }
    // The flags are set even when there is no model to colour yet.
    m_charFlags |= AV_CHAR_FLAG_EFFECT_10 | AV_CHAR_FLAG_GLOW;
    if (!m_model)
        return;
    const uint32_t rgb = ConstGlowGet(index)->color;
    // The bytes of the packed colour become fractions: 0xFF8000 gives red 1, green 128 / 255 =
    // 0.502 and blue 0, with a fixed fourth value of 1.
    const float colour[4] = {float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255,
                             float(rgb & 0xFF) / 255, 1.0f};
    uint32_t words[4];
    // The parameter is passed as 32-bit words, so the floats' bits are copied as they are, not
    // converted to integers.
    std::memcpy(words, colour, sizeof words);
    ModelEffectAdd(m_model, AV_CHAR_EFFECT_COLOUR);
    ModelSetParam(m_model, 0, words);
}

void CAvChar::LogWithName(int severity, const char16_t* format, ...) const {
    char16_t text[256];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, std::size(text), format, args);
    va_end(args);
    // Agent 0 is not looked up, and an agent may have no name; both are logged by id instead.
    if (const char16_t* name = m_agent ? CharCliAgentGetName(m_agent) : nullptr)
        AvLogCoded(severity, name, u"%s", text);
    else
        AvLog(severity, u"(AgentId=%u) %s", m_agent, text);
}

// ---------------------------------------------------------------- voice

void CAvChar::PlayVoice(const char16_t* fileName, uint32_t flags) {
    // A voice that is still playing is not interrupted: the new request is dropped.
    if (m_voiceSound && SndIsPlaying(m_voiceSound))
        return;
    m_voiceSound = 0;
    // AV_CHAR_VOICE_CLEAR is not passed on to the sound engine.
    uint32_t play = flags & ~AV_CHAR_VOICE_CLEAR;
    if (m_playerId)
        play |= AV_CHAR_VOICE_PLAYER;
    const float at[3] = {m_position.x, m_position.y, m_position.z};
    m_voiceSound = SndPlay3d(fileName, play, at, 0);
    if ((flags & AV_CHAR_VOICE_LIP_SYNC) && m_voiceSound)
        StartLipSync(m_voiceSound);
}

void CAvChar::StartLipSync(HSound sound) {
    // There is room for one handle, so an earlier lip sync ends first, and its sound with it.
    if (m_lipSyncSound)
        StopLipSync();
    ASSERT_TEXT(!m_lipSyncSound, "!m_lipSyncSound");
    if (!sound)
        return;
    m_lipSyncSound = sound;
    // Full weight holds until the next UpdateLipSync replaces it with the sound's amplitude.
    if (m_model)
        AvCharModelDeformerWeight(m_model, AV_CHAR_LIP_SYNC_SEQUENCE, 1.0f);
}

void CAvChar::StopLipSync() {
    if (!m_lipSyncSound)
        return;
    // This stops the sound itself, not just the mouth. If m_voiceSound holds the same handle,
    // UpdateSounds clears it once it sees that nothing plays.
    if (SndIsPlaying(m_lipSyncSound))
        SndStop(m_lipSyncSound, 0);
    m_lipSyncSound = 0;
    if (m_model)
        AvCharModelDeformerWeight(m_model, AV_CHAR_LIP_SYNC_SEQUENCE, 0);
}

void AvCharViewPlayVoice(CAvChar* view, const char* path, uint32_t flags) {
    // Archive paths are plain characters: widened as they stand, bounded.
    char16_t wide[260];
    size_t n = 0;
    // One place is kept for the terminator, so at most 259 characters are copied. The unsigned
    // cast stops a byte such as 0xE9 from being extended to 0xFFE9 where char is signed.
    for (; path[n] && n + 1 < std::size(wide); ++n)
        wide[n] = char16_t(static_cast<unsigned char>(path[n]));
    wide[n] = 0;
    view->PlayVoice(wide, flags);
}

// ---------------------------------------------------------------- reports shown at once

void CAvChar::SetGuild(uint16_t guild) {
    // An unchanged guild is skipped here; SetGuildRefresh is the way to force the colours to be
    // worked out again.
    if (m_data->guild == guild)
        return;
    SetGuildRefresh(guild);
}

void CAvChar::SetGuildRefresh(uint16_t guild) {
    m_data->guild = guild;
    RefreshColours();
}

void CAvChar::SetTeamColour(uint8_t index) {
    // The comparison must come before the next line, which overwrites the old index.
    const bool changed = m_data->teamColour != index;
    m_data->teamColour = m_dataVisible.teamColour = index;
    if (changed)
        RefreshColours();
}

void CAvChar::SetStatValue(unsigned stat, float value) {
    ASSERT(stat < AV_CHAR_STATS);
    // Writing the stored record and the visible copy together shows the value at once and keeps it
    // for later readers.
    m_data->stats[stat].value = m_dataVisible.stats[stat].value = value;
}

void AvCharViewSetProfessions(CAvChar* view, uint8_t primary, uint8_t secondary) {
    view->m_dataVisible.primary = primary;
    view->m_dataVisible.secondary = secondary;
    // This stores the pair and also broadcasts it, so the interface hears of the change after the
    // view has it.
    AvCharStoreProfessions(view->GetAgentId(), primary, secondary);
}

void AvCharViewSetLevel(CAvChar* view, uint8_t level) {
    view->m_dataVisible.level = level;
    AvCharDataSetLevel(view->GetAgentId(), level);
}

void AvCharViewSetPose(CAvChar* view, uint8_t pose) {
    view->m_dataVisible.pose = pose;
    AvCharDataSetPose(view->GetAgentId(), pose);
}

bool CAvChar::Render(bool culled, float elapsed, CArray<HGrModel>* list) {
    UpdateFade();
    // A scale of 0 stands for normal speed, not for a halt.
    const float speed = m_animScale == 0 ? 1 : m_animScale;
    float advance = elapsed * speed;
    // A speed from a bad duration would run the model's clock away: the
    // frame draws without advancing.
    if (!(advance >= 0 && advance < 10000)) {
        // The condition is written so that NaN fails it as well as a negative or huge value.
        LogMsg(2, "scale=%g elapsed=%g", double(speed), double(elapsed));
        advance = 0;
    }
    CommitSequence();
    if (!m_model)
        return false;
    if (culled) {
        // A culled view gives up its shadow; DrawShadow makes a new one when it is wanted again.
        HandleCloseSafe(m_shadow);
        m_shadow = nullptr;
    } else if (DrawShadow(elapsed, speed)) {
        // The shadow's render advanced the model already.
        advance = 0;
    }
    const unsigned before = culled ? 0 : list->Count();
    // A culled model is still rendered, with no list to draw into, so its animation clock keeps
    // running while it is out of sight.
    ModelRender(m_model, advance, culled ? nullptr : list, 0);
    if (culled)
        return false;
    // DrawShadow reads this in the next drawn frame, so the shadow follows one frame behind the
    // model's first entries.
    m_hadDrawEntries = list->Count() > before;
    DrawMarker(list);
    // The appearance colours wait for the first draw (RefreshColours does
    // nothing before it): what was asked for until now shows.
    if (!(m_state & AV_STATE_DRAWN)) {
        // The bit is set first because RefreshColours has no effect without it.
        SetState(AV_STATE_DRAWN, true);
        RefreshColours();
    }
    return true;
}

// The shadow goes while the model file casts none, nothing was drawn, the
// camera is too far or the status pose is held; else it is made on the
// first wanted frame and drawn. True when its render advanced the model.
bool CAvChar::DrawShadow(float elapsed, float speed) {
    const float distance = AvGetCameraDistance(m_position);
    const float limit = AvShadowGetDistance();
    const bool wanted = !(ModelGetFileFlags(m_model) & AV_CHAR_FILE_NO_SHADOW) && m_hadDrawEntries &&
                        distance < limit && !(m_dataVisible.status & AV_CHAR_STATUS_POSE);
    if (!wanted) {
        HandleCloseSafe(m_shadow);
        m_shadow = nullptr;
        return false;
    }
    // Whether the character is controlled is told to the shadow when it is made, so a change of
    // control reaches it only with the next shadow.
    if (!m_shadow)
        m_shadow = AvShadowCreate(m_model, m_position, (m_charFlags & AV_CHAR_FLAG_CONTROLLED) != 0);
    ASSERT_TEXT(distance < limit, "distance < SHADOW_DISTANCE_MAX");
    return AvShadowDraw(m_shadow, m_model, m_position, m_plane, elapsed, speed, distance);
}

CAvChar* AvCharFind(uint32_t agent) {
    // The cast gives null both for an agent without a character view and for one of the character
    // type that is not a CAvChar.
    return dynamic_cast<CAvChar*>(AvFindChar(agent));
}

// ---------------------------------------------------------------- create and remove

namespace {

void AvCharCreateView(uint32_t agent, uint32_t classId, uint32_t playerId) {
    if (!AvFwdAgentOk("AvCreateChar", agent))
        return;
    // The table takes one view per id and asserts on a second, so any view already there, of
    // whatever type, is removed first.
    if (CAvAgent* old = ManagerFindAgent(agent)) {
        LogMsg(2, "Agentview type %u replaced by character", old->GetType());
        ManagerRemoveAgent(old);
    }
    uint32_t allegiance = CharCliAgentGetAllegiance(agent);
    ManagerAddAgent(new CAvChar(agent, AV_TYPE_CHAR, classId, uint8_t(allegiance), playerId));
    AvSelectOnCreate(agent);
    // The broadcast comes last, so a listener that looks up the agent finds the finished view.
    FrameBroadcastMsg(UI_MSG_CHAR_VIEW_CREATED, &agent, nullptr);
}

}  // namespace

void AvCreateChar(uint32_t agent, uint32_t classId) {
    AvCharCreateView(agent, classId, 0);
}
void AvCreatePlayerChar(uint32_t agent, uint32_t classId, uint32_t playerId) {
    AvCharCreateView(agent, classId, playerId);
}

void AvRemoveChar(uint32_t agent) {
    // A view of another type under this id is left alone. The broadcast goes out either way.
    if (CAvAgent* view = AvFindChar(agent))
        ManagerRemoveAgent(view);
    FrameBroadcastMsg(UI_MSG_CHAR_VIEW_REMOVED, &agent, nullptr);
}

// ---------------------------------------------------------------- forward checks

bool AvFwdAgentOk(const char* operation, uint32_t agent) {
    // The view table grows to the highest id filed, so an id is checked here before it can set the
    // table's size.
    if (agent < AGENT_ID_LIMIT)
        return true;
    LogMsg(2, "%s: agent id %u refused", operation, agent);
    return false;
}

bool AvFwdStatOk(const char* operation, unsigned stat) {
    // Refusing the index here keeps it away from the assert in SetStatValue and from the stats
    // array.
    if (stat < AV_CHAR_STATS)
        return true;
    LogMsg(2, "%s: stat %u refused", operation, stat);
    return false;
}

// Infinities are refused as well as NaN. An empty list passes.
bool AvFwdFinite(const char* operation, std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) {
            LogMsg(2, "%s: a value that is not a number refused", operation);
            return false;
        }
    }
    return true;
}

void AvFwdDrop(const char* operation, uint32_t agent, const char* missing) {
    LogMsg(2, "%s: agent %u fails the check %s; dropped", operation, agent, missing);
}

// ---------------------------------------------------------------- record helpers

uint32_t AvCharReadStat(uint32_t agent, unsigned stat, AvCharStatInfo* out) {
    ASSERT_TEXT(out, "stat");
    // This reads the stored record and so needs no view; AvCharViewReadStat below reads the copy
    // that a view shows, and the two can differ.
    return AvCharDataGetStat(agent, stat, out);
}

uint32_t AvCharViewReadStat(const CAvChar* view, unsigned stat, AvCharStatInfo* out) {
    ASSERT_TEXT(out, "stat");
    AvCharStatRead(view->m_dataVisible.stats[stat], view->m_dataVisible.status, out);
    return view->m_dataVisible.status;
}

void AvCharStoreProfessions(uint32_t agent, uint8_t primary, uint8_t secondary) {
    // The record is written before the broadcast, so a listener that reads the professions back
    // gets the new pair.
    AvCharDataSetProfessions(agent, primary, secondary);
    AvMsgCharProfessions msg = {agent, primary, secondary};
    FrameBroadcastMsg(UI_MSG_CHAR_PROFESSIONS, &msg, nullptr);
}

void AvCharReadProfessions(uint32_t agent, uint8_t* primary, uint8_t* secondary) {
    *primary = AvCharDataProfession(agent, 0);
    *secondary = AvCharDataProfession(agent, 1);
}
