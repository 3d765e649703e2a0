// What happens to characters, in step with what caused it: the effect queue
// of the character views.
//
// Every report of something that happens to a character (a stat change,
// damage, a level, an aura, a status, an effect model) is written to the
// agent's record at once by its Queue* operation and queued as an
// EffectChar on the view. An effect queued right after an action of some
// character binds to that action (the last action code and agent of the
// play order, avcharaction.h): it waits until the action is released by its
// trigger, so damage shows at the swing's impact. Unbound effects play at
// the start of the view's next update, from the head of the queue while the
// head is unbound.
//
// Playing an effect brings the view's copy of the record (m_dataVisible) up
// to date and shows the result. A bound effect plays after everything its
// own view queued before it, even when the action that releases it belongs
// to another character. Once the queue is empty the stats shown snap to the
// record's, so a character without pending effects always shows the newest
// values.
//
// The point effects of the world (type 10) queue on the world view, which is
// never updated: an unbound one plays on the same call.
//
// Aura and effect ids come from the server: they are checked before the
// constant tables' asserting accessors see them, and a bad one is logged and
// not queued. Game thread only.
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharghost.h"
#include "qv/agentview/avchardata.h"
#include "qv/char/charcli.h"
#include "qv/const/constskill.h"

using IAgentView::ActionChar;
using IAgentView::EffectChar;

namespace avchareffect {

inline constexpr uint32_t TEXT_STAT_GAIN = 1149;
inline constexpr uint32_t TEXT_STAT_GAIN_COLOUR = 1150;
inline constexpr uint32_t GAIN_COLOUR = 0xff00ff00;
inline constexpr uint32_t GAIN_COLOURS[] = {0xff0000ff, 0xffff0000, 0xfffadc46, 0xff7d6e96};
inline constexpr uint32_t GAIN_COLOUR_OTHER = 0xffffffff;
inline constexpr float IMPULSE_STRENGTH = 16.0f;
inline constexpr float IMPULSE_SECONDS = 0.25f;
inline constexpr uint32_t POINT_DURATION_MAX = 255;
inline constexpr float POINT_GROUND_RADIUS = 5.0f;
// The level ghost stands at half the character's height (0x1); the
// controlled character's takes the controlled model mode (0x4).
inline constexpr uint32_t LEVEL_GHOST_FLAGS = 0x1;
inline constexpr uint32_t LEVEL_GHOST_FLAGS_CONTROLLED = 0x5;
inline constexpr float AURA_SCALE_PER_RADIUS = 0.071428575f;  // 1/14
inline constexpr uint32_t FLOATING_NUMBER_STYLE = 1;
inline constexpr uint32_t MAP_KIND_OUTPOST = 0;
inline constexpr unsigned EFFECT_MODEL_STATUS = 3;
// The idle variants' animations as their status bits come and go.
inline constexpr unsigned ANIM_IDLE_1_ON = 10, ANIM_IDLE_1_OFF = 11;
inline constexpr unsigned ANIM_IDLE_0_ON = 8, ANIM_IDLE_0_OFF = 9;

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float Float(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void SendBadge(uint32_t agent, uint8_t badge) {
    AvMsgCharBadge msg = {agent, badge};
    FrameBroadcastMsg(UI_MSG_CHAR_BADGE, &msg, nullptr);
}

void PostGainText(const CAvChar* view, uint32_t textId, uint32_t amount, uint32_t colour) {
    CArray<char16_t> text;
    TextBuildCodedBuf(&text, textId, {{TEXT_PARAM_NUM1, amount}});
    view->PostText(text.Ptr(), colour, 0);
    text.Free();
}

// The view that plays an agent's effects: the world view's for agent 0.
CAvChar* EffectView(uint32_t agent) {
    return agent ? AvCharFind(agent) : AvCharGetWorldView();
}

}  // namespace avchareffect

// ---------------------------------------------------------------- queuing

EffectChar* CAvChar::QueueEffect(uint32_t type) {
    ASSERT(type < AV_EFFECT_TYPES);
    EffectChar* effect = AvEffectCharAlloc();
    effect->type = type;
    effect->agent = m_agent;
    m_effectQueue.InsertTail(effect);
    const uint32_t lastAgent = AvCharLastActionAgent();
    CAvChar* actor = lastAgent ? AvCharFind(lastAgent) : nullptr;
    if (!actor)
        return effect;
    const uint32_t code = AvCharLastActionCode();
    for (ActionChar* action = actor->m_actionQueue.Tail(); action; action = actor->m_actionQueue.Prev(action)) {
        if (action->code == code) {
            effect->action = action;
            action->effects.InsertTail(effect);
            break;
        }
    }
    return effect;
}

void CAvChar::QueueAura(uint32_t aura, bool on) {
    if (aura >= CONST_AURAS) {
        LogMsg(2, "(AgentId=%u) aura %u refused", m_agent, aura);
        return;
    }
    EffectChar* effect = QueueEffect(AV_EFFECT_AURA);
    effect->p[0] = aura;
    effect->p[1] = on;
}

void CAvChar::QueueImpulse() {
    QueueEffect(AV_EFFECT_IMPULSE);
}

void CAvChar::QueueHealthChange(uint32_t source, float amount, uint32_t skill, uint32_t flags) {
    ASSERT(m_data);
    const float change =
        (flags & AV_EFFECT_HEALTH_NO_CHANGE) ? 0 : m_data->stats[AV_CHAR_STAT_HEALTH].Add(amount);
    EffectChar* effect = QueueEffect(AV_EFFECT_HEALTH);
    effect->p[0] = source;
    effect->p[1] = avchareffect::Bits(amount);
    effect->p[2] = avchareffect::Bits(change);
    effect->p[3] = skill;
    effect->p[4] = flags;
}

void CAvChar::QueueBadge(uint8_t badge) {
    // A newer badge replaces one that has not shown yet.
    for (EffectChar* e = m_effectQueue.Tail(); e; e = m_effectQueue.Prev(e)) {
        if (e->type == AV_EFFECT_BADGE) {
            AvEffectCharFree(e);
            break;
        }
    }
    if (!badge) {
        m_badge = 0;
        avchareffect::SendBadge(m_agent, 0);
        return;
    }
    QueueEffect(AV_EFFECT_BADGE)->p[0] = badge;
}

void CAvChar::QueueStatGainText(uint32_t amount) {
    QueueEffect(AV_EFFECT_GAIN_TEXT)->p[0] = amount;
}

void CAvChar::QueueStatGainTextColour(uint32_t colour, uint32_t amount) {
    EffectChar* effect = QueueEffect(AV_EFFECT_GAIN_TEXT_COLOUR);
    effect->p[0] = colour;
    effect->p[1] = amount;
}

void CAvChar::QueueLevel(uint8_t level) {
    ASSERT(m_data);
    m_data->level = level;
    QueueEffect(AV_EFFECT_LEVEL)->p[0] = level;
}

void CAvChar::QueueAttackResult(uint32_t attacker, uint32_t result) {
    EffectChar* effect = QueueEffect(AV_EFFECT_ATTACK_RESULT);
    effect->p[0] = attacker;
    effect->p[1] = result;
}

void CAvChar::QueueAllegiance(uint8_t allegiance) {
    QueueEffect(AV_EFFECT_ALLEGIANCE)->p[0] = allegiance;
}

void CAvChar::QueueEffectGhost(uint32_t source, uint32_t effectId) {
    if (!ConstEffectIsValid(effectId)) {
        LogMsg(2, "(AgentId=%u) effect %u refused", m_agent, effectId);
        return;
    }
    EffectChar* effect = QueueEffect(AV_EFFECT_GHOST);
    effect->p[0] = source;
    effect->p[1] = effectId;
}

void CAvChar::QueueStatChange(uint32_t source, unsigned stat, float amount, uint32_t skill, uint32_t flags) {
    ASSERT(m_data && stat < AV_CHAR_STATS);
    const float change = m_data->stats[stat].Add(amount);
    EffectChar* effect = QueueEffect(AV_EFFECT_STAT_CHANGE);
    effect->p[0] = source;
    effect->p[1] = stat;
    effect->p[2] = avchareffect::Bits(amount);
    effect->p[3] = avchareffect::Bits(change);
    effect->p[4] = skill;
    effect->p[5] = flags;
}

void CAvChar::QueueStatCap(unsigned stat, float cap, float capRate) {
    ASSERT(m_data && stat < AV_CHAR_STATS);
    m_data->stats[stat].cap = cap;
    m_data->stats[stat].capRate = capRate;
    EffectChar* effect = QueueEffect(AV_EFFECT_STAT_CAP);
    effect->p[0] = stat;
    effect->p[1] = avchareffect::Bits(cap);
    effect->p[2] = avchareffect::Bits(capRate);
}

void CAvChar::QueueFloatingNumber(uint32_t value, int32_t number) {
    EffectChar* effect = QueueEffect(AV_EFFECT_FLOATING_NUMBER);
    effect->p[0] = value;
    effect->p[1] = uint32_t(number);
}

void CAvChar::QueueStatMaximum(unsigned stat, uint32_t maximum) {
    ASSERT(m_data && stat < AV_CHAR_STATS);
    CAvCharStat& record = m_data->stats[stat];
    // A dead character's fractions are 0: rescaling them would lose the
    // points the resurrection brings back.
    if (m_data->status & CHAR_STATUS_DEAD)
        record.maximum = maximum;
    else
        record.SetMaximum(maximum);
    if (!m_dataVisible.stats[stat].maximum)
        m_dataVisible.stats[stat].maximum = maximum;
    if (AvMapIsGameMap() == avchareffect::MAP_KIND_OUTPOST)
        record.value = 1.0f;
    EffectChar* effect = QueueEffect(AV_EFFECT_STAT_MAXIMUM);
    effect->p[0] = stat;
    effect->p[1] = maximum;
}

void CAvChar::QueueStatRate(unsigned stat, float rate) {
    ASSERT(m_data && stat < AV_CHAR_STATS);
    m_data->stats[stat].rate = rate;
    EffectChar* effect = QueueEffect(AV_EFFECT_STAT_RATE);
    effect->p[0] = stat;
    effect->p[1] = avchareffect::Bits(rate);
}

void CAvChar::QueueEnergyAdd(unsigned stat, float amount) {
    ASSERT_TEXT(stat == AV_CHAR_STAT_ENERGY, "stat == AV_CHAR_STAT_ENERGY");
    ASSERT(m_data);
    m_data->stats[stat].Add(amount);
    EffectChar* effect = QueueEffect(AV_EFFECT_ENERGY_ADD);
    effect->p[0] = stat;
    effect->p[1] = avchareffect::Bits(amount);
}

void CAvChar::QueueStatusA(uint32_t status) {
    AvCharDataSetStatusA(m_agent, status, false);
    // The dead bit and the ground alignment follow at once, so that what
    // reads them before the effect plays sees the character dead.
    const bool dead = status & CHAR_STATUS_DEAD;
    if (dead)
        m_charFlags |= AV_CHAR_FLAG_DEAD;
    else
        m_charFlags &= ~AV_CHAR_FLAG_DEAD;
    SetGroundAlign(dead);
    QueueEffect(AV_EFFECT_STATUS_A)->p[0] = status;
}

void CAvChar::QueueStatusB(uint32_t status) {
    AvCharDataSetStatusB(m_agent, status, false);
    QueueEffect(AV_EFFECT_STATUS_B)->p[0] = status;
}

void CAvChar::QueueTimedPose(float seconds) {
    QueueEffect(AV_EFFECT_TIMED_POSE)->p[0] = avchareffect::Bits(seconds);
}

void AvCharPointEffect(float x, float y, uint32_t plane, uint32_t value, uint32_t effectId, uint32_t duration,
                       uint32_t extra) {
    CAvChar* world = AvCharGetWorldView();
    if (!world)
        return;
    if (!ConstEffectIsValid(effectId)) {
        LogMsg(2, "point effect %u refused", effectId);
        return;
    }
    EffectChar* effect = world->QueueEffect(AV_EFFECT_POINT);
    effect->p[0] = value;
    effect->p[1] = effectId;
    effect->p[2] = avchareffect::Bits(x);
    effect->p[3] = avchareffect::Bits(y);
    const uint32_t shownFor = duration < avchareffect::POINT_DURATION_MAX ? duration : avchareffect::POINT_DURATION_MAX;
    effect->p[4] = shownFor | (extra & 0xff) << 8;
    effect->p[5] = plane;
    // The world view is never updated: what waits for no action shows now.
    if (!effect->action)
        world->PlayEffect(effect);
}

// ---------------------------------------------------------------- playing

void CAvChar::PlayEffect(EffectChar* effect) {
    using namespace avchareffect;
    const uint32_t* p = effect->p;
    switch (effect->type) {
    case AV_EFFECT_AURA:
        // The id was checked when queued.
        if (p[1])
            AttachModel(AV_CHAR_LINK_AURA, p[0], ConstAuraGet(p[0])->fileId,
                        GetCylinder(1).radius * AURA_SCALE_PER_RADIUS, AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
        else
            RemoveLink(AV_CHAR_LINK_AURA, p[0]);
        break;
    case AV_EFFECT_IMPULSE: {
        AvMsgCharImpulse msg = {IMPULSE_STRENGTH, IMPULSE_SECONDS, m_agent};
        FrameBroadcastMsg(UI_MSG_CHAR_IMPULSE, &msg, nullptr);
        break;
    }
    case AV_EFFECT_HEALTH:
        PlayDamage(effect);
        break;
    case AV_EFFECT_BADGE:
        m_badge = uint8_t(p[0]);
        SendBadge(m_agent, m_badge);
        break;
    case AV_EFFECT_GAIN_TEXT:
        PostGainText(this, TEXT_STAT_GAIN, p[0], GAIN_COLOUR);
        break;
    case AV_EFFECT_GAIN_TEXT_COLOUR:
        PostGainText(this, TEXT_STAT_GAIN_COLOUR, p[1],
                     p[0] < std::size(GAIN_COLOURS) ? GAIN_COLOURS[p[0]] : GAIN_COLOUR_OTHER);
        break;
    case AV_EFFECT_LEVEL: {
        m_dataVisible.level = uint8_t(p[0]);
        AvCharGhostOnView(this, AvCharFiles().levelGhost,
                          (m_charFlags & AV_CHAR_FLAG_CONTROLLED) ? LEVEL_GHOST_FLAGS_CONTROLLED : LEVEL_GHOST_FLAGS);
        AvMsgCharLevel msg = {m_agent, p[0]};
        FrameBroadcastMsg(UI_MSG_CHAR_LEVEL, &msg, nullptr);
        break;
    }
    case AV_EFFECT_ATTACK_RESULT:
        PlayAttackResult(effect);
        break;
    case AV_EFFECT_ALLEGIANCE:
        // The selection's refresh and the markers' colour follow it with
        // targeting and the markers.
        m_allegiance = uint8_t(p[0]);
        break;
    case AV_EFFECT_GHOST:
        // The id was checked when queued; an effect without a file shows
        // nothing.
        if (const uint32_t fileId = AvCharEffectFileId(p[1]))
            SpawnEffectFile(fileId, p[0]);
        break;
    case AV_EFFECT_POINT: {
        // The id was checked when queued; an effect without a file shows
        // nothing.
        const uint32_t fileId = ConstEffectGet(p[1])->fileId;
        if (!fileId)
            break;
        char16_t path[16];
        FileMakeArchivePathId(fileId, path);
        const float x = Float(p[2]), y = Float(p[3]);
        PendingGhost* ghost =
            AvCharGhostRequest(this, path, 0, float(p[4] & 0xff), AV_GHOST_REQUEST_AT_POINT);
        ghost->colour = (p[4] >> 8) & 0xff;
        ghost->position = {x, y, MapGetAltitude({x, y, p[5]}, POINT_GROUND_RADIUS)};
        AvCharGhostLaunch(ghost);
        break;
    }
    case AV_EFFECT_STAT_CHANGE:
        ASSERT(p[1] < AV_CHAR_STATS);
        PlayStatChange(effect);
        break;
    case AV_EFFECT_STAT_CAP: {
        CAvCharStat& stat = m_dataVisible.stats[p[0]];
        stat.cap = Float(p[1]);
        stat.capRate = Float(p[2]);
        break;
    }
    case AV_EFFECT_FLOATING_NUMBER:
        PostNumber(int32_t(p[1]), p[0], FLOATING_NUMBER_STYLE);
        break;
    case AV_EFFECT_STAT_MAXIMUM: {
        CAvCharStat& stat = m_dataVisible.stats[p[0]];
        if (m_dataVisible.status & CHAR_STATUS_DEAD)
            stat.maximum = p[1];
        else
            stat.SetMaximum(p[1]);
        if (AvMapIsGameMap() == MAP_KIND_OUTPOST)
            stat.value = 1.0f;
        break;
    }
    case AV_EFFECT_STAT_RATE:
        m_dataVisible.stats[p[0]].rate = Float(p[1]);
        break;
    case AV_EFFECT_ENERGY_ADD:
        ASSERT_TEXT(p[0] == AV_CHAR_STAT_ENERGY, "stat == AV_CHAR_STAT_ENERGY");
        m_dataVisible.stats[AV_CHAR_STAT_ENERGY].Add(Float(p[1]));
        break;
    case AV_EFFECT_STATUS_A:
    case AV_EFFECT_STATUS_B:
        OnStatusChange(p[0]);
        break;
    case AV_EFFECT_TIMED_POSE:
        PlayTimedPose(Float(p[0]));
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'effect->type'");
        break;
    }
    AvEffectCharFree(effect);
}

void CAvChar::PlayUnboundEffects() {
    while (EffectChar* effect = m_effectQueue.Head()) {
        if (effect->action)
            return;
        PlayEffect(effect);
    }
    for (unsigned i = 0; i < AV_CHAR_STATS; ++i) {
        const CAvCharStat& record = m_data ? m_data->stats[i] : m_dataVisible.stats[i];
        m_dataVisible.stats[i].value = record.cap < record.value ? record.cap : record.value;
    }
}

void CAvChar::MarkNoFlinch(EffectChar* upTo) {
    EffectChar* damage = nullptr;
    bool still = false;
    for (EffectChar* e = m_effectQueue.Head(); e && e != upTo; e = m_effectQueue.Next(e)) {
        if (e->type == AV_EFFECT_HEALTH)
            damage = e;
        else if (e->type == AV_EFFECT_TIMED_POSE || (e->type == AV_EFFECT_STATUS_B && (e->p[0] & CHAR_STATUS_DEAD)))
            still = true;
    }
    if (damage && still)
        damage->p[4] |= AV_EFFECT_HEALTH_NO_FLINCH;
}

void CAvChar::PlayBoundEffects(ActionChar* action) {
    while (EffectChar* effect = action->effects.Head()) {
        CAvChar* view = avchareffect::EffectView(effect->agent);
        if (!view) {
            ASSERT_TEXT(effect->effectLink.IsLinked(), "effect->effectLink.IsLinked()");
            ASSERT_TEXT(effect->queueLink.IsLinked(), "effect->queueLink.IsLinked()");
            AvEffectCharFree(effect);
            continue;
        }
        view->MarkNoFlinch(effect);
        // What the view queued before the effect shows first; playing it
        // takes it off this action's list too.
        for (;;) {
            EffectChar* head = view->m_effectQueue.Head();
            const bool last = head == effect;
            view->PlayEffect(head);
            if (last)
                break;
        }
        view->PlayUnboundEffects();
    }
}

void CAvChar::OnStatusChange(uint32_t status) {
    const uint32_t old = m_dataVisible.status;
    if (status == old)
        return;
    const uint32_t flipped = status ^ old;
    const uint32_t changed = flipped & AV_CHAR_STATUS_UI_MASK;
    if ((flipped & AV_CHAR_STATUS_EFFECT) && m_model) {
        if (status & AV_CHAR_STATUS_EFFECT)
            ModelEffectAdd(m_model, avchareffect::EFFECT_MODEL_STATUS);
        else
            ModelEffectRemove(m_model, avchareffect::EFFECT_MODEL_STATUS);
    }
    if (flipped & CHAR_STATUS_DEAD)
        OnDeathChange(status);
    if (flipped & AV_CHAR_STATUS_POSE)
        OnPoseStatus(status & AV_CHAR_STATUS_POSE);
    if (flipped & AV_CHAR_STATUS_IDLE_1)
        PlayAnimationByNumber((status & AV_CHAR_STATUS_IDLE_1) ? avchareffect::ANIM_IDLE_1_ON
                                                              : avchareffect::ANIM_IDLE_1_OFF);
    if (flipped & AV_CHAR_STATUS_IDLE_0)
        PlayAnimationByNumber((status & AV_CHAR_STATUS_IDLE_0) ? avchareffect::ANIM_IDLE_0_ON
                                                              : avchareffect::ANIM_IDLE_0_OFF);
    m_dataVisible.status = status;
    if (flipped & AV_CHAR_STATUS_FORMS) {
        ApplyWeaponForms();
        ApplyShownWeapons();
    } else if (flipped & AV_CHAR_STATUS_SHOWN_WEAPON) {
        ApplyShownWeapons();
    }
    if ((flipped & AV_CHAR_STATUS_PROP) && (status & AV_CHAR_STATUS_PROP))
        AttachModel(AV_CHAR_LINK_STATUS_PROP, 0, AvCharFiles().statusProp, 1,
                    AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
    else if (flipped & AV_CHAR_STATUS_PROP)
        RemoveLink(AV_CHAR_LINK_STATUS_PROP, 0);
    if (changed) {
        AvMsgCharStatus msg = {m_agent, status & AV_CHAR_STATUS_UI_MASK, changed};
        FrameBroadcastMsg(UI_MSG_CHAR_STATUS, &msg, nullptr);
    }
}

void CAvChar::DropEffects() {
    while (EffectChar* effect = m_effectQueue.Head())
        AvEffectCharFree(effect);
}

void CAvChar::Reset() {
    while (EffectChar* effect = m_effectQueue.Head())
        PlayEffect(effect);
    FlushActions();
}
