// Fights as the character views show them: attacks, skill uses and casts
// timed so that their hits land when the attack speed asks, projectiles
// launched at the release, the impact's hit reaction (spark and flinch),
// damage with its numbers and hit flash, stat changes, attack results, the
// combat stance and the alert count of party members.
//
// The skill record's fields the views read travel in its unnamed words:
// effects[0..3] are the four effect models a use preloads, effects[4] the
// activation effect, effects[5] the effect a use spawns (an effect-table
// entry 1..2076), words[0] and words[1] the base ids A and B of the skill's
// own sequences, and the low byte of `word` its streak class.
//
// Server data is checked before it is used: an attack speed not above 0 is
// ignored, an attack before any attack speed is dropped, and a damage
// amount above 0 shows no number (each logged at severity 2). Skill and
// effect ids were checked when their records were queued. Game thread
// only.
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avmanager.h"
#include "qv/agentview/avproj.h"
#include "qv/agentview/avmusic.h"
#include "qv/agentview/avpriv.h"
#include "qv/agentview/avseq.h"
#include "qv/agentview/avsound.h"
#include "qv/agentview/avstreak.h"
#include "qv/char/charcli.h"
#include "qv/composite/composite.h"
#include "qv/const/constskill.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"

using IAgentView::ActionChar;
using IAgentView::CTrigger;
using IAgentView::EffectChar;

namespace avcharcombat {

enum : unsigned {
    ANIM_WAIT = 35,
    ANIM_START_SELF = 36,
    ANIM_START_OTHER = 37,
    ANIM_ATTACK = 41,
    ANIM_ATTACK_SECOND = 42,
    ANIM_ATTACK_VALUE = 43,
    ANIM_ATTACK_READY = 44,
    ANIM_SKILL = 45,
    ANIM_CAST_LONG_SELF = 48,
    ANIM_CAST_LONG_OTHER = 49,
    ANIM_CAST_SELF = 50,
    ANIM_CAST_OTHER = 51,
    ANIM_CAST_SHORT = 52,
    ANIM_FLINCH = 53,
    ANIM_FLINCH_IDLE_0 = 54,
};
// The sequence keys that time an attack: the hit, the trail of a bow and
// the second strike.
inline constexpr uint32_t KEY_HIT = 1;
inline constexpr uint32_t KEY_TRAIL = 19;
inline constexpr uint32_t KEY_SECOND = 21;
inline constexpr float KEY_HIT_NONE = 0.001f;
inline constexpr float HIT_LEAD = 0.1f;     // the hit time before the end
inline constexpr float IMPACT_DELAY = 0.05f;  // the impact after the swing sound
inline constexpr float SECOND_STRIKE_SCALE = 1.25f;
inline constexpr float SECOND_STRIKE_GAP = 0.3f;  // x the interval past the end
inline constexpr float HIT_FLASH_SECONDS = 0.15f;
// A bow's arrow in flight longer than this is heard coming.
inline constexpr unsigned WEAPON_CLASS_BOW = 4;
inline constexpr float APPROACH_MIN_SECONDS = 0.25f;
inline constexpr unsigned MODEL_EFFECT_HIT_FLASH = 8;
inline constexpr float CAST_MIN_SECONDS = 0.1f;
inline constexpr float CAST_SHORT_SECONDS = 0.667f;
inline constexpr float CAST_MEDIUM_SECONDS = 1.5f;
inline constexpr float CAST_START_MARGIN = 0.1f;
// Main-hand item types the attack reads.
enum : uint32_t {
    ITEM_BOW = 5,
    ITEM_SPEAR = 28,
    ITEM_HAMMER = 15,
    ITEM_DAGGERS = 27,
    ITEM_SCYTHE = 35,
    ITEM_STAFF = 36,
};
inline constexpr uint32_t STREAK_MELEE = 1;
inline constexpr uint32_t STREAK_PROJECTILE = 2;
inline constexpr uint32_t STREAK_FORM_STAFF = 10;
inline constexpr uint32_t STREAK_FORM_SCYTHE = 9;
inline constexpr uint32_t STREAK_FORM_HAMMER = 11;
inline constexpr uint32_t FORM_STREAKS = 2;  // status bits 24..30 of the form that streaks
// The launch.
inline constexpr uint32_t KEY_LAUNCH = 0xaff10225;
inline constexpr uint32_t KEY_MAIN_HAND = 0x5f19ea9b;
inline constexpr float GROUND_RADIUS = 5.0f;
inline constexpr float TARGET_DEPTH = 24.0f;  // the end point above the ground
inline constexpr uint32_t EFFECT_STAFF_BOLT = 143;
// Skills.
enum : uint32_t {
    SKILL_TYPE_ATTACK = 14,
    SKILL_TYPE_22 = 22,
    SKILL_TYPE_SIGNET = 27,
    SKILL_FLAG_CAST_ANIMATIONS = 0x100,
};
inline constexpr uint32_t EFFECT_QUICK_ACTIVATION = 1587;
inline constexpr uint32_t EFFECT_SLOW_ACTIVATION = 1588;
inline constexpr uint32_t EFFECT_ATTACK_SKILL = 620;
inline constexpr float QUICK_ACTIVATION_SECONDS = 1.5f;
inline constexpr uint32_t CLASS_HERO = 0x10;
inline constexpr uint32_t CLASS_HENCHMAN = 0x20;
// Damage and health.
inline constexpr uint32_t ALLEGIANCE_FOE = 3;
inline constexpr uint32_t ALLY_HIT_COLOUR = 0xffff8080;
inline constexpr uint32_t RESULT_COLOUR = 0xffffff00;
inline constexpr uint32_t RESULT_TEXTS[] = {471, 473, 475, 476, 478};
inline constexpr uint32_t RESULT_TEXT_OTHER = 480;
inline constexpr uint32_t HIT_STRONG = 0x1;
inline constexpr uint32_t HIT_NO_SOUND = 0x40000;
inline constexpr uint32_t HIT_SOUND_OF_VALUE = 0x80000;
inline constexpr uint32_t STATUS_IDLE_0 = 0x4000;
inline constexpr uint32_t ANIM_FLAG_TIMED_POSE = 0x10;
inline constexpr float SPARK_HEIGHT = 0.45f;
// The files of the spark, heal, damage and energy ghosts are archive data
// of our choosing; none are made yet (0: no ghost).
inline constexpr uint32_t SPARK_FILES[3] = {0, 0, 0};
inline constexpr uint32_t HEAL_GHOST_FILE = 0;
inline constexpr uint32_t DAMAGE_GHOST_FILE = 0;
inline constexpr uint32_t ENERGY_GHOST_FILE = 0;
inline constexpr uint32_t GHOST_FLAG_CONTROLLED = 0x4;

float Float(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool Controlled(const CAvChar* view) {
    return view && (view->m_charFlags & AV_CHAR_FLAG_CONTROLLED);
}

bool Party(const CAvChar* view) {
    return view->m_charFlags & AV_CHAR_FLAG_PARTY;
}

// A key's time in the view's sequence, infinity without one.
float KeyTime(const CAvChar* view, int seqIndex, uint32_t key) {
    HModel model = view->GetModel();
    return model ? AvSeqKeyTime(model, seqIndex, key) : INFINITY;
}

// A trigger's delay: the moments an interval too short for them asks are
// now.
float Delay(float seconds) {
    return seconds > 0 ? seconds : 0;
}

void SendTiming(uint32_t agent, uint32_t skill, float endTime, float duration) {
    AvMsgCharSkillTiming msg = {agent, skill, endTime, duration};
    FrameBroadcastMsg(UI_MSG_CHAR_SKILL_TIMING, &msg, nullptr);
}

// A ghost of an archive file at a point (request flag 0x8).
void GhostAtPoint(CAvChar* view, uint32_t fileId, const CVector3& at, uint32_t ghostFlags) {
    if (!fileId)
        return;
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    PendingGhost* ghost = AvCharGhostRequest(view, path, 0, 0, AV_GHOST_REQUEST_AT_POINT);
    ghost->position = at;
    ghost->ghostFlags = ghostFlags;
    AvCharGhostLaunch(ghost);
}

void PreloadEffect(uint32_t effect) {
    const uint32_t fileId = AvCharEffectFileId(effect);
    if (!fileId)
        return;
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    ModelPreload(path);
}

void PreloadSkill(const ConstSkill* skill) {
    for (unsigned i = 0; i < 5; ++i)
        PreloadEffect(skill->effects[i]);
}

}  // namespace avcharcombat

void AvCharPreloadSkill(uint32_t skillId) {
    // Skill ids come from the server and the skill bars.
    if (skillId >= CONST_SKILLS) {
        LogMsg(2, "skill %u to preload refused", skillId);
        return;
    }
    avcharcombat::PreloadSkill(ConstSkillGet(skillId));
}

namespace avcharcombat {

void SpawnEffect(CAvChar* view, uint32_t effect) {
    view->SpawnEffectFile(AvCharEffectFileId(effect), 0);
}

// The effects every use of the skill spawns (use and cast step 1).
void SpawnSkillEffects(CAvChar* view, const ConstSkill* skill) {
    const uint32_t classFlags = CharCliCharClassGetData(view->m_classId).flags;
    if (skill->type == SKILL_TYPE_SIGNET && (view->m_playerId || (classFlags & (CLASS_HERO | CLASS_HENCHMAN))))
        SpawnEffect(view, skill->activation < QUICK_ACTIVATION_SECONDS ? EFFECT_QUICK_ACTIVATION
                                                                       : EFFECT_SLOW_ACTIVATION);
    const uint32_t index = skill->effects[5];
    if (index >= 1 && index < CONST_EFFECTS)
        SpawnEffect(view, index);
}

// The sequence id of a sequence index of the view's animation data.
uint32_t SequenceIdOf(const CAvChar* view, int seqIndex) {
    const CAvCharAnim* anim = view->GetAnimData();
    if (!anim || seqIndex < 0)
        return 0;
    for (const CAvCharAnim::Group& g : anim->Groups())
        if (uint32_t(seqIndex) >= g.first && uint32_t(seqIndex) < g.first + g.count)
            return g.id;
    return 0;
}

// The animation's sequence for the view's weapon class: (id, index), id 0
// and index -1 when the model has none.
void Resolve(const CAvChar* view, unsigned animation, uint32_t* seqId, int* seqIndex) {
    *seqId = 0;
    *seqIndex = -1;
    CAvCharAnim* anim = view->GetAnimData();
    uint32_t id;
    int index;
    if (anim && view->GetModel() && anim->ResolveSlot(view->m_weaponClass, animation, &id, &index)) {
        *seqId = id;
        *seqIndex = index;
    }
}

// The skill's own sequence (base A, else B) for the view's weapon class.
bool SkillSequence(const CAvChar* view, const ConstSkill* skill, uint32_t* seqId, int* seqIndex) {
    const CAvCharAnim* anim = view->GetAnimData();
    if (!anim || !view->GetModel())
        return false;
    for (uint32_t base : {skill->words[0], skill->words[1]}) {
        int index;
        if (base && anim->FindSkillSequence(view->m_weaponClass, base, &index)) {
            *seqIndex = index;
            *seqId = SequenceIdOf(view, index);
            return true;
        }
    }
    return false;
}

CAvChar* Target(uint32_t agent) {
    return agent ? AvCharFind(agent) : nullptr;
}

}  // namespace avcharcombat

uint32_t AvCharEffectFileId(uint32_t effect) {
    if (!ConstEffectIsValid(effect))
        return 0;
    const ConstEffect* record = ConstEffectGet(effect);
    return MissionCliUseAltContent() && record->fileIdAlt ? record->fileIdAlt : record->fileId;
}

// ---------------------------------------------------------------- stance

void CAvChar::SetAttackSpeed(float interval, float modifier) {
    if (!(interval > 0) || !(modifier > 0)) {
        LogMsg(2, "(AgentId=%u) attack speed %g x %g ignored", m_agent, double(interval), double(modifier));
        return;
    }
    m_attackInterval = interval;
    m_attackModifier = modifier;
}

void CAvChar::EnterCombat() {
    if (!m_agent)
        return;
    if (m_charFlags & AV_CHAR_FLAG_COMBAT) {
        CancelTrigger(AV_CHAR_TRIGGER_COMBAT_END);
    } else {
        if (m_charFlags & AV_CHAR_FLAG_PARTY)
            ManagerAlertAdd();
        if (m_animation == AV_CHAR_ANIM_IDLE || m_animation == AV_CHAR_ANIM_FIDGET)
            PlayAnimationByNumber(AV_CHAR_ANIM_READY);
        m_charFlags |= AV_CHAR_FLAG_COMBAT;
    }
    AddTrigger(AV_CHAR_COMBAT_SECONDS, AV_CHAR_TRIGGER_COMBAT_END, 0, 0);
}

void CAvChar::LeaveCombat(bool forced) {
    if (!(m_charFlags & AV_CHAR_FLAG_COMBAT))
        return;
    m_charFlags &= ~AV_CHAR_FLAG_COMBAT;
    if (forced)
        CancelTrigger(AV_CHAR_TRIGGER_COMBAT_END);
    if (m_charFlags & AV_CHAR_FLAG_PARTY)
        ManagerAlertRelease();
    if (m_animation == AV_CHAR_ANIM_READY || m_animation == AV_CHAR_ANIM_READY_FIDGET)
        PlayAnimationByNumber(AV_CHAR_ANIM_IDLE);
}

void CAvChar::ComputePartyMember() {
    using namespace avcharcombat;
    const bool was = m_charFlags & AV_CHAR_FLAG_PARTY;
    const uint32_t classFlags = CharCliCharClassGetData(m_classId).flags;
    bool member;
    if (AvMapIsGameMap() == 1) {
        if (m_playerId)
            member = PartyCliFindPlayer(0, m_playerId, nullptr);
        else if (classFlags & CLASS_HERO)
            member = PartyCliFindHero(0, m_agent, nullptr);
        else if (classFlags & CLASS_HENCHMAN)
            member = PartyCliFindHenchman(0, m_agent, nullptr);
        else
            member = CharCliIsAlly(m_agent);
    } else {
        member = was || m_playerId || (classFlags & CLASS_HERO);
    }
    if (member == was)
        return;
    m_charFlags ^= AV_CHAR_FLAG_PARTY;
    if (m_charFlags & AV_CHAR_FLAG_COMBAT) {
        if (member)
            ManagerAlertAdd();
        else
            ManagerAlertRelease();
    }
}

void AvCharRefreshAllPartyMembers() {
    CArray<CAvAgent*> chars, others;
    ManagerGetLists(&chars, &others);
    for (CAvAgent* view : chars)
        if (CAvChar* c = dynamic_cast<CAvChar*>(view))
            c->ComputePartyMember();
    chars.Free();
    others.Free();
}

// ---------------------------------------------------------------- attacks

void CAvChar::TimeAttack(unsigned animation, uint32_t seqId, int seqIndex, bool second, float interval,
                         uint32_t meleeStreak, uint32_t projectileStreak, ActionChar* action, float* duration,
                         float* endTime) {
    using namespace avcharcombat;
    float t1 = KeyTime(this, seqIndex, KEY_HIT);
    if (std::isinf(t1))
        t1 = KEY_HIT_NONE;
    float trail = INFINITY;
    const uint32_t mainType = m_heldTypes[0];
    if (mainType == ITEM_BOW || mainType == ITEM_SPEAR) {
        action->p[1] = projectileStreak;
        if (mainType == ITEM_BOW)
            trail = KeyTime(this, seqIndex, KEY_TRAIL);
    }
    const float f = second ? 0.4f : 0.5f;
    const float hit = interval * f - HIT_LEAD;
    const float end = hit + HIT_LEAD;
    float strike = KeyTime(this, seqIndex, KEY_SECOND);
    if (std::isinf(strike) && second)
        strike = end + SECOND_STRIKE_GAP * interval;
    if (t1 + IMPACT_DELAY < end) {
        // The sequence would hit too early: the stance waits, then swings.
        const float wait = end - t1;
        trail += wait;
        strike += wait;
        PlayAnimationByNumber(ANIM_WAIT);
        const bool transformModel = m_animDataOverride != nullptr;
        const uint32_t index = seqIndex >= 0 ? uint32_t(seqIndex) & 0xffff : 0xffff;
        const uintptr_t b = uintptr_t(animation & 0xff) << 24 | uintptr_t(transformModel) << 23 |
                            uintptr_t(meleeStreak & 0x7f) << 16 | index;
        AddTrigger(wait, AV_CHAR_TRIGGER_SWING, seqIndex >= 0 ? seqId : 0, b);
        *duration = interval;
    } else {
        // Too late or just right: the sequence runs faster or slower.
        const float g = end / t1;
        *duration = (seqIndex >= 0 && m_model ? AvSeqDuration(m_model, seqIndex) : 1.0f) * g;
        trail *= g;
        strike *= g;
        PlayAnimation(animation, seqId, seqIndex, *duration);
        if (meleeStreak && (m_state & AV_STATE_DRAWN) && m_model && meleeStreak < CONST_STREAK_CLASSES) {
            HModel main = m_composite ? CompositeGetSlotModel(m_composite, 0) : nullptr;
            AvStreakCreate(meleeStreak, main ? main : m_model, Delay(end), AV_STREAK_FLAG_NO_HANDLE);
            HandleCloseSafe(main);
        }
    }
    AddTrigger(Delay(hit), AV_CHAR_TRIGGER_SWING_SOUND, 0, 0);
    AddTrigger(Delay(hit + IMPACT_DELAY), AV_CHAR_TRIGGER_IMPACT, 0, 0);
    AddTrigger(Delay(end), AV_CHAR_TRIGGER_END, 0, 0);
    if (!std::isinf(trail))
        AddTrigger(Delay(trail), AV_CHAR_TRIGGER_ATTACK_TRAIL, 0, 0);
    if (!std::isinf(strike)) {
        AddTrigger(Delay(strike - IMPACT_DELAY), AV_CHAR_TRIGGER_SWING_SOUND, 0, 0);
        AddTrigger(Delay(strike), AV_CHAR_TRIGGER_SECOND_STRIKE, 0, 0);
    }
    *endTime = end;
}

void CAvChar::PlayAttack(ActionChar* action) {
    using namespace avcharcombat;
    // An attack speed comes from the server before the first attack; an
    // attack without one cannot be timed.
    if (!(m_attackInterval > 0) || !(m_attackModifier > 0)) {
        LogMsg(2, "(AgentId=%u) attack before any attack speed dropped", m_agent);
        RemoveAction(action);
        return;
    }
    const bool second = action->p[3] != 0;
    unsigned animation = second ? ANIM_ATTACK_SECOND
                         : action->p[2] ? ANIM_ATTACK_VALUE
                         : (m_animFlags & AV_CHAR_ANIM_FLAG_READY) ? ANIM_ATTACK_READY
                                                                   : ANIM_ATTACK;
    uint32_t seqId;
    int seqIndex;
    Resolve(this, animation, &seqId, &seqIndex);
    float interval = m_attackModifier * m_attackInterval;
    if (second)
        interval *= SECOND_STRIKE_SCALE;
    uint32_t melee = STREAK_MELEE, projectile = STREAK_PROJECTILE;
    if (((m_dataVisible.status >> 24) & 0x7f) == FORM_STREAKS) {
        switch (m_heldTypes[0]) {
        case ITEM_STAFF:
            melee = projectile = STREAK_FORM_STAFF;
            action->p[1] = STREAK_FORM_STAFF;
            break;
        case ITEM_DAGGERS:
            melee = STREAK_FORM_STAFF;
            break;
        case ITEM_SCYTHE:
            melee = STREAK_FORM_SCYTHE;
            break;
        case ITEM_HAMMER:
            melee = STREAK_FORM_HAMMER;
            break;
        default:
            break;
        }
    }
    float duration, end;
    TimeAttack(animation, seqId, seqIndex, second, interval, melee, projectile, action, &duration, &end);
    m_streakClass = action->p[1] & 0xff;
    if (CAvChar* target = Target(action->p[0]))
        target->EnterCombat();
    RemoveAction(action);
}

void CAvChar::PlaySkill(ActionChar* action) {
    using namespace avcharcombat;
    const uint32_t skillId = action->p[2];  // checked when queued
    m_skillId = skillId;
    const ConstSkill* skill = ConstSkillGet(skillId);
    PreloadSkill(skill);
    SpawnSkillEffects(this, skill);
    float endTime = skill->activation, duration = skill->activation;
    if (skill->type == SKILL_TYPE_ATTACK) {
        SpawnEffect(this, EFFECT_ATTACK_SKILL);
        const bool second = action->p[3] != 0;
        uint32_t seqId;
        int seqIndex;
        if (!SkillSequence(this, skill, &seqId, &seqIndex))
            Resolve(this, second ? ANIM_ATTACK_SECOND : ANIM_ATTACK, &seqId, &seqIndex);
        float interval = (skill->activation > 0 ? skill->activation : m_attackInterval) * m_attackModifier;
        if (second)
            interval *= SECOND_STRIKE_SCALE;
        const uint32_t streak = skill->word & 0xff;
        TimeAttack(ANIM_SKILL, seqId, seqIndex, second, interval, streak, streak ? streak : STREAK_PROJECTILE,
                   action, &duration, &endTime);
        m_streakClass = action->p[1] & 0xff;
        if (CAvChar* target = Target(action->p[0]))
            target->EnterCombat();
    }
    SendTiming(m_agent, skillId, endTime, duration);
    RemoveAction(action);
}

void CAvChar::PlayCast(ActionChar* action) {
    using namespace avcharcombat;
    const uint32_t skillId = action->p[2];  // checked when queued
    const uint32_t target = action->p[0];
    m_skillId = skillId;
    const ConstSkill* skill = ConstSkillGet(skillId);
    PreloadSkill(skill);
    float t = skill->activation;
    if (!std::isinf(AvCharGetCastTimeOverride())) {
        t = AvCharGetCastTimeOverride();
        AvCharSetCastTimeOverride(INFINITY);
    }
    SpawnSkillEffects(this, skill);
    if (skill->type == SKILL_TYPE_ATTACK)
        SpawnEffect(this, EFFECT_ATTACK_SKILL);
    if (!(t >= CAST_MIN_SECONDS)) {
        AddTrigger(Delay(t), AV_CHAR_TRIGGER_END, 0, 0);
        SendTiming(m_agent, skillId, t, t);
        RemoveAction(action);
        return;
    }
    const bool self = !target || target == m_agent;
    unsigned cast, start;
    if (skill->flags & SKILL_FLAG_CAST_ANIMATIONS) {
        const bool t22 = skill->type == SKILL_TYPE_22;
        cast = t22 ? 46 : 47;
        start = t22 ? 38 : 39;
    } else {
        cast = t <= CAST_SHORT_SECONDS    ? ANIM_CAST_SHORT
               : t <= CAST_MEDIUM_SECONDS ? (self ? ANIM_CAST_SELF : ANIM_CAST_OTHER)
                                          : (self ? ANIM_CAST_LONG_SELF : ANIM_CAST_LONG_OTHER);
        start = self ? ANIM_START_SELF : ANIM_START_OTHER;
    }
    uint32_t seqId;
    int seqIndex;
    if (!SkillSequence(this, skill, &seqId, &seqIndex))
        Resolve(this, cast, &seqId, &seqIndex);
    float lead = KeyTime(this, seqIndex, KEY_HIT);
    if (std::isinf(lead))
        lead = 0;
    if (t - lead > CAST_START_MARGIN) {
        PlayAnimationByNumber(start);
        const bool transformModel = m_animDataOverride != nullptr;
        const uint32_t index = seqIndex >= 0 ? uint32_t(seqIndex) & 0xffff : 0xffff;
        const uintptr_t b = uintptr_t(cast & 0xff) << 16 | uintptr_t(transformModel) << 24 | index;
        AddTrigger(t - lead, AV_CHAR_TRIGGER_CAST, seqIndex >= 0 ? seqId : 0, b);
    } else {
        const float length = seqIndex >= 0 && m_model ? AvSeqDuration(m_model, seqIndex) : 1.0f;
        PlayAnimation(cast, seqId, seqIndex, lead > 0 ? length * t / lead : INFINITY);
    }
    AddTrigger(t, AV_CHAR_TRIGGER_END, 0, 0);
    SendTiming(m_agent, skillId, t, t);
    RemoveAction(action);
}

// ---------------------------------------------------------------- launch and impact

void CAvChar::Launch(const ActionChar* action) {
    using namespace avcharcombat;
    CAvCharAnim* anim = GetAnimData();
    CVector3 start;
    GetAttachPoint(anim && anim->HasKey(KEY_LAUNCH) ? KEY_LAUNCH : KEY_MAIN_HAND, &start);
    const float ground = AvQueryGroundZ({start.x, start.y, m_plane, 0}, GROUND_RADIUS);
    if (start.z > ground)
        start.z = ground - 1;
    // The attack trail leaves here with the attachments.
    const uint32_t effect = action->p[2];
    uint32_t fileId = 0;
    if (m_heldTypes[0] == ITEM_STAFF && effect == EFFECT_STAFF_BOLT && m_heldItems[0])
        fileId = ItemCliGetData(m_heldItems[0]).fileId;
    else
        fileId = AvCharEffectFileId(effect);
    const float seconds = Float(action->p[1]);
    const float x = Float(action->p[3]), y = Float(action->p[4]);
    const CVector3 end = {x, y, AvQueryGroundZ({x, y, action->p[5], 0}, GROUND_RADIUS) - TARGET_DEPTH};
    if (fileId) {
        char16_t path[16];
        FileMakeArchivePathId(fileId, path);
        AvProjectile* proj = AvProjCreate(path, start, end, seconds, 0);
        if (proj && m_streakClass)
            AvProjSetStreak(proj, m_streakClass);
    }
    // A bow's arrow is heard coming.
    if (m_weaponClass == WEAPON_CLASS_BOW && seconds > APPROACH_MIN_SECONDS)
        AvSoundPlayApproach(seconds, start, end, Controlled(this));
    AddTrigger(Delay(seconds), AV_CHAR_TRIGGER_ARRIVAL, action->p[0], 0);
}

void CAvChar::OnImpact(CTrigger* trigger) {
    if (!(m_state & AV_STATE_DRAWN))
        return;
    EffectChar* damage = nullptr;
    bool still = false;
    for (ActionChar* a = trigger->actions.Head(); a; a = trigger->actions.Next(a)) {
        for (EffectChar* e = a->effects.Head(); e; e = a->effects.Next(e)) {
            if (e->type == AV_EFFECT_HEALTH)
                damage = e;
            else if (e->type == AV_EFFECT_TIMED_POSE ||
                     (e->type == AV_EFFECT_STATUS_B && (e->p[0] & CHAR_STATUS_DEAD)))
                still = true;
        }
    }
    if (!damage)
        return;
    if (still)
        damage->p[4] |= AV_EFFECT_HEALTH_NO_FLINCH;
    HitReaction(damage->agent, damage->p[4], 0);
    for (CTrigger* t = m_triggerList.Head(); t; t = m_triggerList.Next(t)) {
        if (t->type == AV_CHAR_TRIGGER_SECOND_STRIKE && !t->fired) {
            t->value = damage->agent;
            t->owner = nullptr;
            break;
        }
    }
    damage->p[4] |= AV_EFFECT_HEALTH_REACTED;
}

void CAvChar::HitReaction(uint32_t victimId, uint32_t flags, uint32_t value) {
    using namespace avcharcombat;
    CAvChar* victim = Target(victimId);
    if (!victim)
        return;
    const bool strong = flags & HIT_STRONG;
    if (!(flags & HIT_NO_SOUND)) {
        const unsigned soundClass = (flags & HIT_SOUND_OF_VALUE) ? AvSoundClassOfType(value) : m_soundClass;
        const bool killed = victim->m_dataVisible.stats[AV_CHAR_STAT_HEALTH].value <= 0;
        AvSoundPlayImpact(GetModel(), soundClass, victim->HitSoundFlags(), victim->GetPosition(),
                          ImpactSoundDelay(), strong, killed, Controlled(this) || Controlled(victim));
    }
    victim->HitSpark(m_agent, strong ? 2 : 0);
    if ((flags & AV_EFFECT_HEALTH_NO_FLINCH) || (victim->m_animFlags & ANIM_FLAG_TIMED_POSE) || victim->IsDead())
        return;
    const unsigned flinch = (victim->m_dataVisible.status & STATUS_IDLE_0) ? ANIM_FLINCH_IDLE_0 : ANIM_FLINCH;
    uint32_t seqId;
    int seqIndex;
    Resolve(victim, flinch, &seqId, &seqIndex);
    if (seqIndex < 0)
        return;
    if (strong)
        AvCharModelBlend(victim->GetModel(), unsigned(seqIndex), 0, 0.4f, 0.1f, 0.3f, 0.8f);
    else
        AvCharModelBlend(victim->GetModel(), unsigned(seqIndex), 0, 0.25f, 0.05f, 0.2f, 0.5f);
}

void CAvChar::HitSpark(uint32_t otherId, unsigned kind) {
    using namespace avcharcombat;
    CAvChar* other = Target(otherId);
    if (!other || kind >= std::size(SPARK_FILES))
        return;
    const AvCylinder& body = GetCylinder(1);
    CVector3 at = m_position;
    const float dx = other->m_position.x - at.x, dy = other->m_position.y - at.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0) {
        at.x += dx / length * body.radius * 0.5f;
        at.y += dy / length * body.radius * 0.5f;
    }
    at.z -= body.height * SPARK_HEIGHT;
    const bool controlled = Controlled(this) || Controlled(other);
    GhostAtPoint(this, SPARK_FILES[kind], at, controlled ? GHOST_FLAG_CONTROLLED : 0);
}

// ---------------------------------------------------------------- effects

void CAvChar::HitFlashOn() {
    if (!ManagerAgentsVisible() || (m_charFlags & AV_CHAR_FLAG_HIT_FLASH))
        return;
    m_charFlags |= AV_CHAR_FLAG_HIT_FLASH;
    if (m_model)
        ModelEffectAdd(m_model, avcharcombat::MODEL_EFFECT_HIT_FLASH);
    AddTrigger(avcharcombat::HIT_FLASH_SECONDS, AV_CHAR_TRIGGER_HIT_FLASH, 0, 0);
}

void CAvChar::PlayDamage(const EffectChar* effect) {
    using namespace avcharcombat;
    const uint32_t* p = effect->p;
    const float amount = Float(p[1]), change = Float(p[2]);
    if (!(p[4] & AV_EFFECT_HEALTH_NO_CHANGE)) {
        if (amount > 0) {
            // A damage that heals: the record took it; no number shows.
            LogMsg(2, "(AgentId=%u) damage of %g shows no number", m_agent, double(amount));
            if (!IsDead())
                m_dataVisible.stats[AV_CHAR_STAT_HEALTH].Add(change);
        } else {
            ShowHealthChange(p[0], amount, change, p[3], p[4] & AV_EFFECT_HEALTH_HEAL);
        }
    }
    HitFlashOn();
    EnterCombat();
    // A cry of pain, the likelier the harder the blow.
    if (amount != 0 && RandomFloat() < amount * -2) {
        const unsigned cry = amount > -0.25f ? 2 : amount > -0.5f ? 3 : 4;
        AvSoundPlayModelEvent(m_model, cry, GetPosition(), Controlled(this));
    }
    const ActionChar* action = effect->action;
    CAvChar* attacker = action ? Target(action->agent) : nullptr;
    if (!attacker)
        return;
    attacker->EnterCombat();
    // A fight between the party and another is what starts combat music.
    if (((m_charFlags ^ attacker->m_charFlags) & AV_CHAR_FLAG_PARTY) != 0)
        AvMusicOnDamage();
    uint32_t flags = p[4], value = 0;
    if (action->code == AV_ACTION_AWAIT_RELEASE)
        flags |= HIT_NO_SOUND;
    if (action->code == AV_ACTION_AWAIT_KEY) {
        flags |= HIT_SOUND_OF_VALUE;
        value = action->p[1];
    }
    if (!(flags & AV_EFFECT_HEALTH_REACTED))
        attacker->HitReaction(m_agent, flags, value);
}

void CAvChar::ShowHealthChange(uint32_t source, float amount, float change, uint32_t skill, bool heal) {
    using namespace avcharcombat;
    CAvCharStat& health = m_dataVisible.stats[AV_CHAR_STAT_HEALTH];
    const bool observed = Controlled(this) && ManagerIsObserving();
    const CAvChar* from = Target(source);
    const bool shown = (m_charFlags & AV_CHAR_FLAG_OWN) || observed || (from && (from->m_charFlags & AV_CHAR_FLAG_OWN));
    if (shown) {
        const int32_t points = int32_t(std::lround(amount * float(health.maximum)));
        const bool ally = !heal && (observed || m_allegiance != ALLEGIANCE_FOE);
        if ((observed || ally) && (heal ? points < 0 : points <= 0)) {
            AvMsgCharHealthLoss msg = {-points, skill};
            FrameBroadcastMsg(UI_MSG_CHAR_HEALTH_LOSS, &msg, nullptr);
        }
        if (GetOpacity() != 0) {
            PostNumber(points, source, 0);
            if (skill && ConstSkillIsValid(skill))
                PostSkillText(skill);
        } else if (!observed && ally) {
            AvMsgCharAllyHit msg = {ALLY_HIT_COLOUR, 1};
            FrameBroadcastMsg(UI_MSG_CHAR_ALLY_HIT, &msg, nullptr);
        }
    }
    if (!IsDead())
        health.Add(change);
}

void CAvChar::PlayStatChange(const EffectChar* effect) {
    using namespace avcharcombat;
    const uint32_t* p = effect->p;
    const unsigned stat = p[1];
    const float amount = Float(p[2]), change = Float(p[3]);
    const bool quiet = p[5] & 0x1;
    CAvChar* source = Target(p[0]);
    if (stat == AV_CHAR_STAT_ENERGY) {
        if (!quiet)
            m_dataVisible.stats[AV_CHAR_STAT_ENERGY].Add(change);
        AvCharGhostOnView(this, ENERGY_GHOST_FILE, Controlled(this) ? GHOST_FLAG_CONTROLLED : 0);
        return;
    }
    const uint32_t ghostFlags = Controlled(this) || Controlled(source) ? GHOST_FLAG_CONTROLLED : 0;
    if (amount > 0) {
        AvCharGhostOnView(this, HEAL_GHOST_FILE, ghostFlags);
    } else if (amount < 0) {
        EnterCombat();
        HitFlashOn();
        AvCharGhostOnView(this, DAMAGE_GHOST_FILE, ghostFlags);
    }
    if (!quiet)
        ShowHealthChange(p[0], amount, change, p[4], amount > 0);
}

void CAvChar::PlayAttackResult(const EffectChar* effect) {
    using namespace avcharcombat;
    const uint32_t attacker = effect->p[0], result = effect->p[1];
    EnterCombat();
    if (effect->action)
        if (CAvChar* actor = Target(effect->action->agent))
            actor->EnterCombat();
    if (CAvChar* actor = Target(attacker))
        AvSoundPlayImpact(actor->GetModel(), actor->m_soundClass, HitSoundFlags(), GetPosition(), float(result),
                          false, false, Controlled(this) || Controlled(actor));
    if (result == 0)
        HitSpark(attacker, 1);
    if (attacker && ManagerGetControlledAgent() == attacker) {
        const uint32_t text = result < std::size(RESULT_TEXTS) ? RESULT_TEXTS[result] : RESULT_TEXT_OTHER;
        PostText(TextBuildCodedId(text), RESULT_COLOUR, 0);
    }
}

void CAvChar::SpawnEffectFile(uint32_t fileId, uint32_t boundAgent) {
    if (!fileId)
        return;
    char16_t path[16];
    FileMakeArchivePathId(fileId, path);
    SpawnEffectName(path, boundAgent);
}

void CAvChar::SpawnEffectName(const char16_t* fileName, uint32_t boundAgent) {
    ASSERT(fileName);
    PendingGhost* ghost = AvCharGhostRequest(this, fileName, 0, 0, AV_GHOST_REQUEST_LINK);
    if (m_charFlags & AV_CHAR_FLAG_CONTROLLED)
        ghost->modelFlags = 8;
    ghost->boundAgent = boundAgent;
    AvCharGhostLaunch(ghost);
}
