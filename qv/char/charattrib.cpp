// The agents' attributes: per agent the CHAR_ATTRIBS records (bought level,
// level with bonuses, the refund of a lowering and the cost of the next
// level), the points still available and the points total, the list of
// attributes the agent shows, and the player's raises and lowerings that
// the server has not acknowledged yet.
//
// Prediction. A raise or lowering is a modifier {sequence, attribute, base
// delta, points delta}: it is applied to the records at once, kept in the
// order it was made and sent with its sequence (15 raise, 14 lowering).
// The server acknowledges the sequences in that order (55); by then its own
// values carry the change, so the first modifier is withdrawn (its deltas
// taken back) and its sequence is reused, last freed first. Until then
// every server value is shown with the pending modifiers re-applied: a
// single set (60) adds their base deltas to the attribute's levels, a
// points update (57) their points deltas to the points. A full set (59)
// starts over: every modifier is withdrawn and dropped.
//
// Invariants: a record's bought level and the points available are never
// negative (a delta that would make them so is clamped, and the clamped
// delta stored back so its withdrawal matches); the list is ascending.
//
// The list follows the professions (charpet.cpp): an attribute stays while
// it belongs to the primary or secondary profession (a secondary
// profession's own primary attribute does not) or still has levels; the
// primary profession's attributes and the secondary one's others join it.
// A state is made by message 56 and dropped with the agent (249) or the
// records' reset; every change is broadcast (UI messages 45 to 48) for the
// attribute windows and the skill lists.
//
// Outside input: the agent id is bounded by the agent limit, the attribute
// id by CHAR_ATTRIBS, the bought level by the cost table, the count of a
// full set by the message (at most 16 records); a message for an agent
// without a state, a second state, a full set naming an attribute it
// cannot hold and an acknowledgement of anything but the first pending
// modifier are logged and dropped whole.
#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charpet.h"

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

// The state the program's own calls name: it must exist.
CharAttribState& CharAttribOf(uint32_t agent) {
    CharAttribState* state = CharAttribFind(agent);
    ASSERT_TEXT(state, "attribState");
    return *state;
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

void CharAttribBroadcastRecord(const CharAttribState& s, uint32_t attribute) {
    CharUiAttribRecordMsg msg{s.agent, &s.attrib[attribute]};
    FrameBroadcastMsg(UI_MSG_CHAR_ATTRIB, &msg, nullptr);
}

// Whether the attribute belongs to an agent of these professions: its own
// profession is one of them, and a profession other than the primary one
// does not lend its primary attribute.
bool CharAttribBelongs(uint32_t attribute, uint32_t primary, uint32_t secondary) {
    const uint32_t profession = ConstAttribGetProfession(attribute);
    if (!profession || (profession != primary && profession != secondary))
        return false;
    return profession == primary || !ConstAttribIsPrimary(attribute);
}

bool CharAttribBelongsToAgent(uint32_t agent, uint32_t attribute) {
    return CharAttribBelongs(attribute, CharCliAgentGetPrimaryProfession(agent),
                             CharCliAgentGetSecondaryProfession(agent));
}

// A base delta that would take the bought level below 0 stops at 0.
void CharAttribClampBase(const CharCliAttrib& r, CharAttribMod* mod) {
    if (mod->baseDelta < 0 && int64_t(r.baseValue) + mod->baseDelta < 0)
        mod->baseDelta = -int32_t(r.baseValue);
}

// v + delta, 0 when that would be negative.
uint32_t CharAttribAddClamped(uint32_t v, int32_t delta) {
    const int64_t sum = int64_t(v) + delta;
    return sum < 0 ? 0 : uint32_t(sum);
}

void CharAttribRecompute(const CharAttribState& s, CharCliAttrib* r, uint32_t attribute) {
    // Pending raises re-applied on the server's top level can show a level
    // past the cost table: it refunds the top step and goes no higher.
    const uint32_t level = std::min(r->baseValue, CHAR_ATTRIB_LEVEL_MAX);
    r->pointsAtLevel = CharDataAttribPointsAtLevel(level);
    r->pointsToNext = r->baseValue < CHAR_ATTRIB_LEVEL_MAX ? int32_t(CharDataAttribPointsNextLevel(level)) : -1;
    if (!CharAttribBelongsToAgent(s.agent, attribute))
        r->pointsToNext = -1;
}

void CharAttribApply(CharAttribState* s, CharAttribMod* mod) {
    CharCliAttrib& r = s->attrib[mod->attribute];
    CharAttribClampBase(r, mod);
    if (mod->pointsDelta < 0 && int64_t(s->pointsAvail) + mod->pointsDelta < 0)
        mod->pointsDelta = -int32_t(s->pointsAvail);
    r.baseValue = CharAttribAddClamped(r.baseValue, mod->baseDelta);
    r.value = CharAttribAddClamped(r.value, mod->baseDelta);
    s->pointsAvail = CharAttribAddClamped(s->pointsAvail, mod->pointsDelta);
    ASSERT_TEXT(int32_t(r.baseValue) >= 0, "(int)attribState->attrib[attrib].baseValue >= 0");
    ASSERT_TEXT(int32_t(s->pointsAvail) >= 0, "(int)attribState->attribPointsAvail >= 0");
    CharAttribBroadcastPoints(*s);
}

// Takes back what the modifier added: the server's values now carry it.
void CharAttribWithdraw(CharAttribState* s, const CharAttribMod& mod) {
    CharCliAttrib& r = s->attrib[mod.attribute];
    r.baseValue = CharAttribAddClamped(r.baseValue, -mod.baseDelta);
    r.value = CharAttribAddClamped(r.value, -mod.baseDelta);
    s->pointsAvail = CharAttribAddClamped(s->pointsAvail, -mod.pointsDelta);
    CharAttribBroadcastPoints(*s);
}

uint32_t CharAttribTakeSequence(CharAttribState* s) {
    if (const unsigned n = s->freeSequences.Count()) {
        const uint32_t sequence = s->freeSequences[n - 1];
        s->freeSequences.SetCount(n - 1);
        return sequence;
    }
    return s->nextSequence++;
}

// Makes, applies and shows one modifier; its sequence for the message.
uint32_t CharAttribModify(CharAttribState* s, uint32_t attribute, int32_t baseDelta, int32_t pointsDelta) {
    CharAttribMod mod{CharAttribTakeSequence(s), attribute, baseDelta, pointsDelta};
    CharAttribApply(s, &mod);
    s->mods.Add(mod);
    CharAttribRecompute(*s, &s->attrib[attribute], attribute);
    CharAttribBroadcastRecord(*s, attribute);
    return mod.sequence;
}

bool CharAttribListHas(const CharAttribState& s, uint32_t attribute, unsigned* at) {
    const uint32_t* first = std::lower_bound(s.list.begin(), s.list.end(), attribute);
    *at = unsigned(first - s.list.begin());
    return first != s.list.end() && *first == attribute;
}

// Puts the attribute in the list at its place; false when it was there.
bool CharAttribListAdd(CharAttribState* s, uint32_t attribute) {
    unsigned at = 0;
    if (CharAttribListHas(*s, attribute, &at))
        return false;
    s->list.Insert(at, attribute);
    // The windows find the attribute through its record, which may not
    // have been set by the server yet.
    s->attrib[attribute].attribute = attribute;
    return true;
}

// A record from the server's values, the pending modifiers re-applied.
void CharAttribSet(CharAttribState* s, uint32_t attribute, uint32_t base, uint32_t value) {
    CharCliAttrib& r = s->attrib[attribute];
    r.attribute = attribute;
    r.baseValue = base;
    r.value = value;
    for (CharAttribMod& mod : s->mods) {
        if (mod.attribute != attribute)
            continue;
        CharAttribClampBase(r, &mod);
        r.baseValue = CharAttribAddClamped(r.baseValue, mod.baseDelta);
        r.value = CharAttribAddClamped(r.value, mod.baseDelta);
    }
    CharAttribRecompute(*s, &r, attribute);
}

// False (logged) for an attribute or level the records cannot hold.
bool CharAttribCheck(uint32_t msgId, uint32_t attribute, uint32_t base) {
    if (attribute >= CHAR_ATTRIBS) {
        CharCliRefuse(msgId, "attribute beyond the attributes", attribute);
        return false;
    }
    if (base > CHAR_ATTRIB_LEVEL_MAX) {
        CharCliRefuse(msgId, "attribute level beyond the cost table", base);
        return false;
    }
    return true;
}

void CharAttribRefresh(CharAttribState* s) {
    const uint32_t primary = CharCliAgentGetPrimaryProfession(s->agent);
    const uint32_t secondary = CharCliAgentGetSecondaryProfession(s->agent);
    for (unsigned i = s->list.Count(); i-- > 0;) {
        const uint32_t attribute = s->list[i];
        const CharCliAttrib& r = s->attrib[attribute];
        // Levels bought in a former profession stay shown until they go.
        if (CharAttribBelongs(attribute, primary, secondary) || r.baseValue || r.value)
            continue;
        s->list.RemoveAt(i);
        CharUiAttribMsg msg{s->agent, attribute};
        FrameBroadcastMsg(UI_MSG_CHAR_ATTRIB_LEFT, &msg, nullptr);
    }
    const auto addOf = [s](uint32_t profession, bool withPrimary) {
        if (!profession)
            return;
        uint32_t cursor = 0;
        for (uint32_t a = ConstAttribGetNextOfProfession(profession, &cursor); a < CHAR_ATTRIBS;
             a = ConstAttribGetNextOfProfession(profession, &cursor)) {
            if ((withPrimary || !ConstAttribIsPrimary(a)) && CharAttribListAdd(s, a))
                CharAttribBroadcastRecord(*s, a);
        }
    };
    addOf(primary, true);
    addOf(secondary, false);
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
    return CharAttribOf(agent).attrib[attribute];
}

const CharCliAttrib* CharCliAttribEnum(uint32_t agent, uint32_t* cursor) {
    ASSERT(cursor);
    const CharAttribState& s = CharAttribOf(agent);
    if (*cursor >= s.list.Count())
        return nullptr;
    return &s.attrib[s.list[(*cursor)++]];
}

uint32_t CharCliAttribGetPointsAvail(uint32_t agent) {
    return CharAttribOf(agent).pointsAvail;
}

uint32_t CharCliAttribGetPointsTotal(uint32_t agent) {
    return CharAttribOf(agent).pointsTotal;
}

bool CharCliAttribExists(uint32_t agent) {
    return CharAttribFind(agent) != nullptr;
}

void CharCliAttribRaise(uint32_t agent, uint32_t attribute) {
    CharAttribState& s = CharAttribOf(agent);
    ASSERT_TEXT(attribute < CHAR_ATTRIBS, "attrib < arrsize(attribState->attrib)");
    const int32_t cost = s.attrib[attribute].pointsToNext;
    if (cost == 0 || cost == -1 || s.pointsAvail < uint32_t(cost))
        return;
    CharMsgSend15(agent, CharAttribModify(&s, attribute, 1, -cost), attribute);
}

void CharCliAttribLower(uint32_t agent, uint32_t attribute) {
    CharAttribState& s = CharAttribOf(agent);
    ASSERT_TEXT(attribute < CHAR_ATTRIBS, "attrib < arrsize(attribState->attrib)");
    const CharCliAttrib& r = s.attrib[attribute];
    if (!r.baseValue)
        return;
    CharMsgSend14(agent, CharAttribModify(&s, attribute, -1, int32_t(r.pointsAtLevel)), attribute);
}

void CharCliAttribSendAll(uint32_t agent, uint32_t count, const uint32_t* attributes, const uint32_t* values) {
    ASSERT_TEXT(count <= CHAR_ATTRIB_SEND_MAX, "count <= arrsize(message.attribs)");
    CharAttribOf(agent);
    CharMsgSend16(agent, count, attributes, values);
}

void CharCliAttribRemove(uint32_t agent) {
    unsigned at = 0;
    if (CharAttribFind(agent, &at))
        CharCliCtx()->attribStates.RemoveAt(at);
}

void CharCliAttribRefreshList(uint32_t agent) {
    if (CharAttribState* s = CharAttribFind(agent))
        CharAttribRefresh(s);
}

void CharCliOnMsg55(uint32_t agent, uint32_t sequence) {
    if (!CharCliCheckAgent(55, agent))
        return;
    CharAttribState* s = CharAttribFind(agent);
    if (!s)
        return;
    if (!s->mods.Count()) {
        CharCliRefuse(55, "acknowledgement without a pending change; sequence", sequence);
        return;
    }
    // The server answers in the order it was asked.
    const CharAttribMod mod = s->mods[0];
    if (mod.sequence != sequence) {
        CharCliRefuse(55, "acknowledgement of a change not asked first; sequence", sequence);
        return;
    }
    CharAttribWithdraw(s, mod);
    s->mods.RemoveAt(0);
    s->freeSequences.Add(sequence);
}

void CharCliOnMsg56(uint32_t agent, uint32_t pointsAvail, uint32_t pointsTotal) {
    if (!CharCliCheckAgent(56, agent))
        return;
    unsigned at = 0;
    if (CharAttribFind(agent, &at)) {
        CharCliRefuse(56, "attributes made twice for agent", agent);
        return;
    }
    CharAttribState* s = CharCliCtx()->attribStates.Insert(at, CharAttribState{});
    s->agent = agent;
    s->pointsAvail = pointsAvail;
    s->pointsTotal = pointsTotal;
}

void CharCliOnMsg57(uint32_t agent, uint32_t pointsAvail) {
    CharAttribState* s = CharAttribForMsg(57, agent);
    if (!s)
        return;
    s->pointsAvail = pointsAvail;
    for (CharAttribMod& mod : s->mods) {
        if (mod.pointsDelta < 0 && int64_t(s->pointsAvail) + mod.pointsDelta < 0)
            mod.pointsDelta = -int32_t(s->pointsAvail);
        s->pointsAvail = CharAttribAddClamped(s->pointsAvail, mod.pointsDelta);
    }
    ASSERT_TEXT(int32_t(s->pointsAvail) >= 0, "(int)attribState->attribPointsAvail >= 0");
    CharAttribBroadcastPoints(*s);
}

void CharCliOnMsg58(uint32_t agent, uint32_t pointsTotal) {
    if (CharAttribState* s = CharAttribForMsg(58, agent)) {
        s->pointsTotal = pointsTotal;
        uint32_t payload[2] = {agent, pointsTotal};
        FrameBroadcastMsg(UI_MSG_CHAR_ATTRIB_TOTAL, payload, nullptr);
    }
}

// The whole set: the pending modifiers are done with, and every record not
// named goes back to zero.
void CharCliOnMsg59(uint32_t agent, uint32_t count, const uint32_t* attributes, const uint32_t* bases,
                    const uint32_t* values) {
    CharAttribState* s = CharAttribForMsg(59, agent);
    if (!s)
        return;
    for (uint32_t i = 0; i < count; ++i)
        if (!CharAttribCheck(59, attributes[i], bases[i]))
            return;
    for (const CharAttribMod& mod : s->mods) {
        s->freeSequences.Add(mod.sequence);
        CharAttribWithdraw(s, mod);
    }
    s->mods.Clear();
    for (CharCliAttrib& r : s->attrib)
        r = {};
    s->list.Clear();
    for (uint32_t i = 0; i < count; ++i) {
        // A server that names an attribute twice gets it listed once.
        CharAttribListAdd(s, attributes[i]);
        CharAttribSet(s, attributes[i], bases[i], values[i]);
        CharAttribBroadcastRecord(*s, attributes[i]);
    }
    CharAttribRefresh(s);
}

void CharCliOnMsg60(uint32_t agent, uint32_t attribute, uint32_t base, uint32_t value) {
    CharAttribState* s = CharAttribForMsg(60, agent);
    if (!s || !CharAttribCheck(60, attribute, base))
        return;
    CharAttribListAdd(s, attribute);
    CharAttribSet(s, attribute, base, value);
    CharAttribBroadcastRecord(*s, attribute);
    CharAttribRefresh(s);
}
