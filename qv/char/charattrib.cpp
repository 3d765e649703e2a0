// The agents' attributes as the server reports them: per agent the
// CHAR_ATTRIBS records (bought level, level with bonuses, the refund of a
// lowering and the cost of the next level), the points still available and
// the points total. A state is made by message 56 and dropped with the
// agent (249) or the records' reset; the sets (59, 60) and points (57, 58)
// fill it, and every change is broadcast (UI messages 46 to 48) for the
// attribute windows and the skill lists.
//
// Not kept yet: the agent's attribute list (it needs the profession
// records), the raises and lowerings the player makes and their
// acknowledgement (message 55, which therefore finds nothing to withdraw).
//
// Outside input: the agent id is bounded by the agent limit, the attribute
// id by CHAR_ATTRIBS, the bought level by the cost table, the count of a
// full set by the message (at most 16 records); a message for an agent
// without a state, or a second state, is logged and dropped.
#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"

namespace {

// Points of the step that reaches each level (level 0 costs nothing).
constexpr uint32_t s_attribPoints[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20};
constexpr uint32_t CHAR_ATTRIB_LEVEL_MAX = std::size(s_attribPoints) - 1;

CharAttribState* CharAttribFind(uint32_t agent, unsigned* at = nullptr) {
    CArray<CharAttribState>& states = CharCliCtx()->attribStates;
    const CharAttribState* first = std::lower_bound(
        states.begin(), states.end(), agent, [](const CharAttribState& s, uint32_t a) { return s.agent < a; });
    if (at)
        *at = unsigned(first - states.begin());
    return first != states.end() && first->agent == agent ? const_cast<CharAttribState*>(first) : nullptr;
}

// The state a message names; none (logged) when the agent has none.
CharAttribState* CharAttribForMsg(uint32_t msgId, uint32_t agent) {
    if (!CharCliCheckAgent(msgId, agent))
        return nullptr;
    CharAttribState* state = CharAttribFind(agent);
    if (!state)
        CharCliRefuse(msgId, "agent without attributes", agent);
    return state;
}

void CharAttribBroadcastPoints(const CharAttribState& s) {
    uint32_t payload[2] = {s.agent, s.pointsAvail};
    FrameBroadcastMsg(UI_MSG_CHAR_ATTRIB_POINTS, payload, nullptr);
}

// One record from the server's values; false (logged) for an attribute or
// level the records cannot hold.
bool CharAttribSet(uint32_t msgId, CharAttribState* s, uint32_t attribute, uint32_t base, uint32_t value) {
    if (attribute >= CHAR_ATTRIBS) {
        CharCliRefuse(msgId, "attribute beyond the attributes", attribute);
        return false;
    }
    if (base > CHAR_ATTRIB_LEVEL_MAX) {
        CharCliRefuse(msgId, "attribute level beyond the cost table", base);
        return false;
    }
    CharCliAttrib& r = s->attrib[attribute];
    r.attribute = attribute;
    r.baseValue = base;
    r.value = value;
    r.pointsAtLevel = CharDataAttribPointsAtLevel(base);
    r.pointsToNext = int32_t(CharDataAttribPointsNextLevel(base));
    CharUiAttribRecordMsg msg{s->agent, &r};
    FrameBroadcastMsg(UI_MSG_CHAR_ATTRIB, &msg, nullptr);
    return true;
}

}  // namespace

uint32_t CharDataAttribPointsAtLevel(uint32_t level) {
    ASSERT_TEXT(level < std::size(s_attribPoints), "level < arrsize(s_attribPoints)");
    return s_attribPoints[level];
}

uint32_t CharDataAttribPointsNextLevel(uint32_t level) {
    ASSERT_TEXT(level < std::size(s_attribPoints), "level < arrsize(s_attribPoints)");
    return level < CHAR_ATTRIB_LEVEL_MAX ? s_attribPoints[level + 1] : 0xFFFFFFFF;
}

const CharCliAttrib& CharCliAttribGet(uint32_t agent, uint32_t attribute) {
    ASSERT_TEXT(attribute < CHAR_ATTRIBS, "attrib < CHAR_ATTRIBS");
    const CharAttribState* state = CharAttribFind(agent);
    ASSERT_TEXT(state, "attribState");
    return state->attrib[attribute];
}

uint32_t CharCliAttribGetPointsAvail(uint32_t agent) {
    const CharAttribState* state = CharAttribFind(agent);
    ASSERT_TEXT(state, "attribState");
    return state->pointsAvail;
}

uint32_t CharCliAttribGetPointsTotal(uint32_t agent) {
    const CharAttribState* state = CharAttribFind(agent);
    ASSERT_TEXT(state, "attribState");
    return state->pointsTotal;
}

bool CharCliAttribExists(uint32_t agent) {
    return CharAttribFind(agent) != nullptr;
}

void CharCliAttribRemove(uint32_t agent) {
    unsigned at = 0;
    if (CharAttribFind(agent, &at))
        CharCliCtx()->attribStates.RemoveAt(at);
}

void CharCliOnMsg55(uint32_t agent, uint32_t sequence) {
    if (!CharCliCheckAgent(55, agent) || !CharAttribFind(agent))
        return;
    // No raise or lowering is kept: there is nothing to acknowledge.
    CharCliRefuse(55, "acknowledgement without a pending change; sequence", sequence);
}

void CharCliOnMsg56(uint32_t agent, uint32_t pointsAvail, uint32_t pointsTotal) {
    if (!CharCliCheckAgent(56, agent))
        return;
    unsigned at = 0;
    if (CharAttribFind(agent, &at)) {
        CharCliRefuse(56, "attributes made twice for agent", agent);
        return;
    }
    CharAttribState state{};
    state.agent = agent;
    state.pointsAvail = pointsAvail;
    state.pointsTotal = pointsTotal;
    CharCliCtx()->attribStates.Insert(at, state);
}

void CharCliOnMsg57(uint32_t agent, uint32_t pointsAvail) {
    if (CharAttribState* s = CharAttribForMsg(57, agent)) {
        s->pointsAvail = pointsAvail;
        CharAttribBroadcastPoints(*s);
    }
}

void CharCliOnMsg58(uint32_t agent, uint32_t pointsTotal) {
    if (CharAttribState* s = CharAttribForMsg(58, agent)) {
        s->pointsTotal = pointsTotal;
        uint32_t payload[2] = {agent, pointsTotal};
        FrameBroadcastMsg(UI_MSG_CHAR_ATTRIB_TOTAL, payload, nullptr);
    }
}

// The whole set: every record not named goes back to zero.
void CharCliOnMsg59(uint32_t agent, uint32_t count, const uint32_t* attributes, const uint32_t* bases,
                    const uint32_t* values) {
    CharAttribState* s = CharAttribForMsg(59, agent);
    if (!s)
        return;
    for (uint32_t a = 0; a < CHAR_ATTRIBS; ++a)
        s->attrib[a] = {};
    for (uint32_t i = 0; i < count; ++i)
        CharAttribSet(59, s, attributes[i], bases[i], values[i]);
}

void CharCliOnMsg60(uint32_t agent, uint32_t attribute, uint32_t base, uint32_t value) {
    if (CharAttribState* s = CharAttribForMsg(60, agent))
        CharAttribSet(60, s, attribute, base, value);
}
