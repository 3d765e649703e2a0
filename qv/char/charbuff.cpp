// Buffs: one buff state an agent, in an array sorted by agent, each with
// its source and target buffs sorted by buff id. A state is made by the
// first add for its agent and stays, possibly empty, until the agent's
// records go (249) or the context is reset.
//
// Outside input: agent ids are bounded by the agent limit, durations must
// be finite and not negative, and an agent keeps at most CHAR_BUFFS_MAX
// buffs a side. What the states cannot take (an id added twice, a removal
// or extension of nothing, an extension of an untimed buff) is logged at
// severity 2 and leaves them as they were.
#include "qv/char/charbuff.h"

#include <algorithm>
#include <cmath>

#include "base/rtl/calllog.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"

namespace {

CharBuffState* CharBuffStateFind(uint32_t agent, unsigned* at = nullptr) {
    return CharCliCtx()->buffs.FindSorted(agent, at);
}

CharBuffState* CharBuffStateMake(uint32_t agent) {
    unsigned at = 0;
    if (CharBuffState* state = CharBuffStateFind(agent, &at))
        return state;
    CharBuffState* state = CharCliCtx()->buffs.Insert(at, CharBuffState{});
    state->agent = agent;
    return state;
}

// The buff with the id, or null with *at where it would go.
template <class T>
T* CharBuffFind(CArray<T>& buffs, uint32_t buffId, unsigned* at) {
    T* it = std::lower_bound(buffs.begin(), buffs.end(), buffId,
                             [](const T& buff, uint32_t id) { return buff.buffId < id; });
    *at = unsigned(it - buffs.begin());
    return it != buffs.end() && it->buffId == buffId ? it : nullptr;
}

template <class T>
const T* CharBuffEnum(CArray<T> CharBuffState::*side, uint32_t agent, uint32_t* cursor) {
    CharBuffState* state = CharBuffStateFind(agent);
    if (!state || *cursor >= (state->*side).Count())
        return nullptr;
    return &(state->*side)[(*cursor)++];
}

bool CharBuffRoom(uint32_t msgId, unsigned count, uint32_t buffId) {
    if (count < CHAR_BUFFS_MAX)
        return true;
    CharCliRefuse(msgId, "more buffs on the agent than it keeps; buff id", buffId);
    return false;
}

bool CharBuffDuration(uint32_t msgId, float duration) {
    if (std::isfinite(duration) && duration >= 0.0f)
        return true;
    CharCliRefuse(msgId, "duration not finite or negative; bits", CallLogBits(duration));
    return false;
}

// BuffTargetAdd and BuffTargetAddTimed: the record as made.
void CharBuffTargetAdd(uint32_t msgId, uint32_t agent, const CharCliBuffTarget& buff) {
    CharBuffState* state = CharBuffStateMake(agent);
    unsigned at = 0;
    if (CharBuffFind(state->targets, buff.buffId, &at)) {
        LogMsg(2, "BuffTargetAdd (agent %d, skill %d, buffId %d): BuffId exists on agent already", int(agent),
               int(buff.skill), int(buff.buffId));
        return;
    }
    if (!CharBuffRoom(msgId, state->targets.Count(), buff.buffId))
        return;
    CharUiBuffTarget payload = {agent, state->targets.Insert(at, buff)};
    FrameBroadcastMsg(UI_MSG_CHAR_BUFF_TARGET_ADDED, &payload, nullptr);
}

}  // namespace

const CharCliBuffSource* CharCliBuffSourceEnum(uint32_t agent, uint32_t* cursor) {
    return CharBuffEnum(&CharBuffState::sources, agent, cursor);
}

const CharCliBuffTarget* CharCliBuffTargetEnum(uint32_t agent, uint32_t* cursor) {
    return CharBuffEnum(&CharBuffState::targets, agent, cursor);
}

void CharCliBuffAgentRemove(uint32_t agent) {
    unsigned at = 0;
    if (CharBuffStateFind(agent, &at))
        CharCliCtx()->buffs.RemoveAt(at);
}

// BuffSourceAdd.
void CharCliOnMsg63(uint32_t targetAgent, uint32_t agent, uint32_t skill, uint32_t value, uint32_t buffId) {
    if (!CharCliCheckAgent(63, agent))
        return;
    CharBuffState* state = CharBuffStateMake(agent);
    unsigned at = 0;
    if (CharBuffFind(state->sources, buffId, &at)) {
        LogMsg(2, "BuffSourceAdd (agent %d, skill %d): BuffId exists on agent already", int(agent), int(skill));
        return;
    }
    if (!CharBuffRoom(63, state->sources.Count(), buffId))
        return;
    CharUiBuffSource payload = {agent, state->sources.Insert(at, {skill, value, buffId, targetAgent})};
    FrameBroadcastMsg(UI_MSG_CHAR_BUFF_SOURCE_ADDED, &payload, nullptr);
}

// BuffSourceRemove.
void CharCliOnMsg64(uint32_t agent, uint32_t buffId) {
    if (!CharCliCheckAgent(64, agent))
        return;
    CharBuffState* state = CharBuffStateFind(agent);
    if (!state) {
        LogMsg(2, "BuffSourceRemove (agent %d, buffId %d): No BuffState exists for agent", int(agent), int(buffId));
        return;
    }
    unsigned at = 0;
    if (!CharBuffFind(state->sources, buffId, &at)) {
        LogMsg(2, "BuffSourceRemove (agent %d, buffId %d): BuffId is not on agent", int(agent), int(buffId));
        return;
    }
    state->sources.RemoveAt(at);
    uint32_t payload[2] = {agent, buffId};
    FrameBroadcastMsg(UI_MSG_CHAR_BUFF_SOURCE_REMOVED, payload, nullptr);
}

// BuffTargetAdd.
void CharCliOnMsg65(uint32_t agent, uint32_t sourceAgent, uint32_t skill, uint32_t value, uint32_t buffId) {
    if (!CharCliCheckAgent(65, agent))
        return;
    CharBuffTargetAdd(65, agent, {skill, value, buffId, sourceAgent, 0.0f, 0});
}

// BuffTargetAddTimed.
void CharCliOnMsg66(uint32_t agent, uint32_t skill, uint32_t value, uint32_t buffId, float duration) {
    if (!CharCliCheckAgent(66, agent) || !CharBuffDuration(66, duration))
        return;
    CharBuffTargetAdd(66, agent, {skill, value, buffId, 0, duration, TimeGetMs()});
}

// BuffTargetExtendTimed: a new run from now; the stored value stays.
void CharCliOnMsg67(uint32_t agent, uint32_t value, uint32_t buffId, float duration) {
    if (!CharCliCheckAgent(67, agent) || !CharBuffDuration(67, duration))
        return;
    CharBuffState* state = CharBuffStateFind(agent);
    if (!state) {
        LogMsg(2, "BuffTargetExtendTimed (agent %d, buffId %d): No BuffState exists for agent", int(agent),
               int(buffId));
        return;
    }
    unsigned at = 0;
    CharCliBuffTarget* buff = CharBuffFind(state->targets, buffId, &at);
    if (!buff) {
        LogMsg(2, "BuffTargetExtendTimed (agent %d, buffId %d): BuffId not found for agent", int(agent),
               int(buffId));
        return;
    }
    // A buff that another agent maintains has no timer to extend.
    if (buff->sourceAgent) {
        LogMsg(2, "BuffTargetExtendTimed (agent %d, buffId %d): Buff is kept up by agent %d and has no timer",
               int(agent), int(buffId), int(buff->sourceAgent));
        return;
    }
    buff->duration = duration;
    buff->startTime = TimeGetMs();
    CharUiBuffExtend payload = {buffId, value, duration};
    FrameBroadcastMsg(UI_MSG_CHAR_BUFF_TARGET_EXTENDED, &payload, nullptr);
}

// BuffTargetRemove.
void CharCliOnMsg68(uint32_t agent, uint32_t buffId) {
    if (!CharCliCheckAgent(68, agent))
        return;
    CharBuffState* state = CharBuffStateFind(agent);
    if (!state) {
        LogMsg(2, "BuffTargetRemove (agent %d, buffId %d): No BuffState exists for agent", int(agent), int(buffId));
        return;
    }
    unsigned at = 0;
    if (!CharBuffFind(state->targets, buffId, &at)) {
        LogMsg(2, "BuffTargetRemove (agent %d, buffId %d): BuffId is not on agent", int(agent), int(buffId));
        return;
    }
    state->targets.RemoveAt(at);
    FrameBroadcastMsg(UI_MSG_CHAR_BUFF_TARGET_REMOVED, reinterpret_cast<void*>(uintptr_t(buffId)), nullptr);
}
