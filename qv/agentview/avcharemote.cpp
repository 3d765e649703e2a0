// The character's emotes (action codes 5 to 8): the emote with its props and
// dancer ghost, the profession emote and the sequence-ghost actions.
//
// Emote words come from the server: professions index the tables only in
// their range, and the ghost amounts go through the clamps below. The
// dancer, prop and emote-ghost files are archive data still to come (0
// here): the emotes play their animations without them, and a dancer that
// cannot be made is logged rather than ending the client.
#include <algorithm>
#include <cmath>
#include <bit>

#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharanim.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avseq.h"
#include "qv/char/charcli.h"

namespace avcharemote {

// The one sequence PlayEmote treats specially. When the conditions for the dance are not met, it
// plays SEQ_OTHER instead.
constexpr uint32_t SEQ_DANCE = 0x43394f1d;
constexpr uint32_t SEQ_OTHER = 0x31939cbb;
// Bits of the emote's second word. They combine: a loop with STYLE_KEEP may carry on undisturbed,
// while a loop without it starts afresh.
constexpr uint32_t STYLE_PROFESSION_PROP = 0x1;
constexpr uint32_t STYLE_DANCE = 0x2;
constexpr uint32_t STYLE_EMOTE_PROP = 0x4;
constexpr uint32_t STYLE_KEEP = 0x8;
constexpr uint32_t STYLE_LOOP = 0x10;
// A mask of three bits, any one of which is enough to let the class's own profession stand in.
constexpr uint32_t CLASS_OWN_PROFESSION = 0x2030;
constexpr uint32_t EMOTE_PRIORITY_MAX = 0x20;
constexpr unsigned ANIM_EMOTE = 12, ANIM_EMOTE_LOOP = 13;
constexpr unsigned PROFESSIONS = 11;  // 0 and 1..10

// The profession emote's sequence by profession (0: other) and appearance
// slot 6 (1, else).
constexpr uint32_t PROFESSION_EMOTES[PROFESSIONS][2] = {
    {0x3730e023, 0x3730e023}, {0x3730e013, 0x3730e023}, {0x3730e013, 0x3730e013},
    {0x4ef90442, 0x51a96ba6}, {0x352ab742, 0x3730e013}, {0x4fa342d5, 0x352ab742},
    {0x51a96bb6, 0x3730e013}, {0x3730e015, 0x352ab742}, {0x3730e015, 0x3730e015},
    {0xd18c4b39, 0xd18c4b3a}, {0xd559e6f2, 0xd559e6f2},
};

// Archive files of our choosing, none yet: the dancers by profession 7 or
// 8 and body variant, the emote props of professions 9 and 10, the
// profession props (1..10, 0 the default), the emote ghosts (entries 1 and
// 2) and the sequence-ghost tables.
constexpr uint32_t DANCER_FILES[2][2] = {};
constexpr uint32_t EMOTE_PROP_FILES[2] = {};
constexpr uint32_t PROFESSION_PROP_FILES[PROFESSIONS] = {};
constexpr uint32_t EMOTE_GHOST_FILES[3] = {};
// Five entries for the results 0 to 4 of AvCharSequenceGhostEntry; the table below has thirteen
// because its results run from 1 to 12 and leave entry 0 unused.
constexpr uint32_t SEQUENCE_GHOST_A_FILES[5] = {};
constexpr uint32_t SEQUENCE_GHOST_B_FILES[13] = {};

struct Dancer {
    uint32_t agent;
    AvGhost* ghost;
};
// Shared by all views and responsible for destroying the ghosts. An agent has at most one entry,
// because PlayEmote spawns a dancer only while the view's dancer flag is clear.
CArray<Dancer> s_dancers;  // sorted by agent

bool Between(uint32_t value, uint32_t low, uint32_t high) {
    return value >= low && value <= high;
}

}  // namespace avcharemote

// A profession outside the table takes row 0, so 11 gives the same sequence as 0. The body variant
// picks the first column.
unsigned AvCharEmoteProfessionSequence(uint32_t profession, bool bodyVariant) {
    using namespace avcharemote;
    const uint32_t p = profession < PROFESSIONS ? profession : 0;
    return PROFESSION_EMOTES[p][bodyVariant ? 0 : 1];
}

unsigned AvCharSequenceGhostEntry(bool second, uint32_t amount) {
    if (!second) {
        // Worked in 64 bits so that a small amount goes negative instead of wrapping round.
        // Amounts 0 to 5 give entry 0, 6 gives 1, 12 gives 3, and 15 or more gives 4.
        const int entry = (int64_t(amount) - 3) / 3 < 1 ? 0 : int((int64_t(amount) - 3) / 3);
        return entry > 3 ? 4 : unsigned(entry);
    }
    return std::clamp<uint32_t>(amount, 1, 12);
}

// Works by agent id, so the ghost can go even when that agent has no view. The later entries move
// down one place, which keeps the list sorted.
void CAvChar::RemoveDancer(uint32_t agent) {
    using namespace avcharemote;
    for (unsigned i = 0; i < s_dancers.Count(); ++i) {
        if (s_dancers[i].agent != agent)
            continue;
        AvGhostDestroy(s_dancers[i].ghost);
        for (unsigned k = i + 1; k < s_dancers.Count(); ++k)
            s_dancers[k - 1] = s_dancers[k];
        s_dancers.SetCount(s_dancers.Count() - 1);
        break;
    }
    if (CAvChar* view = AvCharFind(agent))
        view->m_charFlags &= ~uint32_t(AV_CHAR_FLAG_DANCER);
}

// Destroys every ghost before emptying the list, which holds the pointers to them; the dancer
// flags on the views are left as they are.
void AvCharDancersClear() {
    for (const avcharemote::Dancer& d : avcharemote::s_dancers)
        AvGhostDestroy(d.ghost);
    avcharemote::s_dancers.Free();
}

// The caller must have checked that the class's profession is 7 or 8, since any value but 8 picks
// the first row. On failure the flag stays clear, so a later dance tries again.
bool CAvChar::SpawnDancer() {
    using namespace avcharemote;
    const CharClassData& cls = CharCliCharClassGetData(m_classId);
    const bool variant = CharCliAppearanceGetSlot(6, cls.appearance) == 1;
    const uint32_t file = DANCER_FILES[cls.profession == 8][variant];
    AvGhost* ghost = nullptr;
    if (file) {
        char16_t path[16];
        FileMakeArchivePathId(file, path);
        ghost = AvGhostCreate(path, SEQ_DANCE, INFINITY, m_position, 0);
    }
    if (!ghost) {
        LogMsg(2, "(AgentId=%u) dancer %u cannot be made; the dance plays alone", m_agent, file);
        return false;
    }
    AvGhostSetFacing(ghost, GetFacing());
    // Finds the place that keeps the list sorted: adding agent 7 to 3 and 9 gives place 1, and 9
    // moves to place 2.
    unsigned at = 0;
    while (at < s_dancers.Count() && s_dancers[at].agent < m_agent)
        ++at;
    s_dancers.SetCount(s_dancers.Count() + 1);
    // Runs from the end downwards so that no entry is overwritten before it has been copied.
    for (unsigned k = s_dancers.Count() - 1; k > at; --k)
        s_dancers[k] = s_dancers[k - 1];
    s_dancers[at] = {m_agent, ghost};
    m_charFlags |= AV_CHAR_FLAG_DANCER;
    return true;
}

// Settles which sequence to play and which extras go with it, then starts the animation. The words
// are copied out first because the action is removed before they are used.
void CAvChar::PlayEmote(IAgentView::ActionChar* action) {
    using namespace avcharemote;
    const uint32_t seqId = action->p[0], style = action->p[1], variant = action->p[2];
    RemoveAction(action);
    // The action is already off the queue here, so an emote that meets a more important animation
    // is dropped and not tried again.
    if (AvCharAnimPriority(m_animation) > EMOTE_PRIORITY_MAX)
        return;
    const unsigned animation = (style & STYLE_LOOP) ? ANIM_EMOTE_LOOP : ANIM_EMOTE;
    // A kept loop that is already playing this sequence goes on without a restart.
    if ((style & STYLE_LOOP) && (style & STYLE_KEEP) && seqId == m_seqId)
        return;
    if ((style & STYLE_LOOP) && !(style & STYLE_KEEP))
        m_charFlags |= AV_CHAR_FLAG_RESTART_SEQUENCE;
    // Done before the dance is decided, so a dancer from an earlier emote survives only when the
    // style says to keep it.
    if (!(style & STYLE_KEEP))
        RemoveDancer(m_agent);

    const CharClassData& cls = CharCliCharClassGetData(m_classId);
    uint32_t profession = m_dataVisible.primary;
    // The profession shown comes first; the class's own is used only when none is shown.
    if (!profession && (cls.flags & CLASS_OWN_PROFESSION))
        profession = cls.profession;
    const bool transformed = m_transformComposite != nullptr;
    uint32_t play = seqId;
    if (seqId == SEQ_DANCE) {
        if (Between(profession, 7, 8) && (style & STYLE_DANCE) && !transformed) {
            if (!(m_charFlags & AV_CHAR_FLAG_DANCER)) {
                // The profession shown may differ from the class's, and the dancer table goes by
                // the class, so a class outside 7 and 8 gets the ordinary sequence. A dancer that
                // cannot be made still leaves the dance playing.
                if (Between(cls.profession, 7, 8))
                    SpawnDancer();
                else
                    play = SEQ_OTHER;
            }
        } else if (Between(profession, 9, 10) && (style & STYLE_EMOTE_PROP)) {
            // Assumes the ordinary sequence and goes back to the dance only if the prop is
            // attached by this very call.
            play = SEQ_OTHER;
            if (!transformed && !(m_charFlags & AV_CHAR_FLAG_PROFESSION_PROP) && Between(cls.profession, 9, 10)) {
                AttachModel(AV_CHAR_LINK_AURA, 0, EMOTE_PROP_FILES[cls.profession - 9], 1,
                            AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED | AV_CHAR_ATTACH_EMOTE_PROP);
                m_charFlags |= AV_CHAR_FLAG_PROFESSION_PROP;
                play = seqId;
            }
        } else {
            play = SEQ_OTHER;
        }
    }
    // Skipped when the dance plays or a prop is already flagged, so an emote never adds both
    // props.
    if ((style & STYLE_PROFESSION_PROP) && play != SEQ_DANCE && !transformed &&
        !(m_charFlags & AV_CHAR_FLAG_PROFESSION_PROP)) {
        // Profession 3 and those outside the table use the default entry 0.
        const uint32_t p = cls.profession < PROFESSIONS && cls.profession != 3 ? cls.profession : 0;
        AttachModel(AV_CHAR_LINK_PROFESSION_PROP, 0, PROFESSION_PROP_FILES[p], 1,
                    AV_CHAR_ATTACH_ONCE | AV_CHAR_ATTACH_UNLOADED);
        m_charFlags |= AV_CHAR_FLAG_PROFESSION_PROP;
    }
    const int index = m_model ? AvSeqPick(m_model, play, variant) : -1;
    // Without a model or a matching sequence the character returns to idling or moving.
    if (index < 0)
        PlayAnimationByNumber(ChooseIdleOrMove());
    else
        PlayAnimation(animation, play, index, INFINITY);
}

// Goes by the class's profession, not the one shown. The ghost does not depend on the animation:
// it is asked for even when no sequence was found.
void CAvChar::PlayProfessionEmote(IAgentView::ActionChar* action) {
    using namespace avcharemote;
    const uint32_t ghost = action->p[2];  // the queue keeps the ghost choice after the value
    RemoveAction(action);
    const CharClassData& cls = CharCliCharClassGetData(m_classId);
    const uint32_t seqId =
        AvCharEmoteProfessionSequence(cls.profession, CharCliAppearanceGetSlot(6, cls.appearance) == 1);
    const int index = m_model ? AvSeqPick(m_model, seqId, 0) : -1;
    if (index >= 0)
        PlayAnimation(ANIM_EMOTE, seqId, index, INFINITY);
    if (ghost)
        SpawnEmoteGhost(EMOTE_GHOST_FILES[ghost <= 1 ? 1 : 2]);
}

void CAvChar::PlaySequenceGhost(IAgentView::ActionChar* action) {
    using namespace avcharemote;
    const bool second = action->code == AV_ACTION_SEQUENCE_GHOST_B;
    const uint32_t seqId = action->p[0], amount = action->p[1];
    RemoveAction(action);
    const int index = m_model ? AvSeqPick(m_model, seqId, 0) : -1;
    if (index >= 0)
        PlayAnimation(ANIM_EMOTE, seqId, index, INFINITY);
    // The clamp would turn 0 into entry 1, so for the second kind an amount of 0 has to be caught
    // here; for the first kind it is a valid amount and gives entry 0.
    if (second && !amount)
        return;
    const unsigned entry = AvCharSequenceGhostEntry(second, amount);
    SpawnEmoteGhost(second ? SEQUENCE_GHOST_B_FILES[entry] : SEQUENCE_GHOST_A_FILES[entry]);
}

void CAvChar::SpawnEmoteGhost(uint32_t fileId) {
    if (fileId)
        SpawnEffectFile(fileId, 0);
}

// ---------------------------------------------------------------- timed pose

namespace avcharemote {

constexpr unsigned ANIM_POSE_IN = 56, ANIM_POSE_HOLD = 57, ANIM_POSE_OUT = 58;
constexpr uint32_t POSE_PRIORITY_MAX = 0x201;
constexpr uint32_t ANIM_FLAG_TIMED_POSE = 0x10;

}  // namespace avcharemote

// Fits a lead-in, a hold and a lead-out into the given time. The trigger fires when the lead-out
// must start, and OnPoseEnd plays it.
void CAvChar::PlayTimedPose(float seconds) {
    using namespace avcharemote;
    // Written as a negated comparison so that NaN is refused along with zero and negative times.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        LogMsg(2, "(AgentId=%u) timed pose of %g s ignored", m_agent, double(seconds));
        return;
    }
    if (AvCharAnimPriority(m_animation) > POSE_PRIORITY_MAX)
        return;
    CAvCharAnim* anim = GetAnimData();
    uint32_t inId = 0, outId = 0;
    int inIndex = -1, outIndex = -1;
    const bool resolved = anim && m_model && anim->ResolveSlot(m_weaponClass, ANIM_POSE_IN, &inId, &inIndex) &&
                          anim->ResolveSlot(m_weaponClass, ANIM_POSE_OUT, &outId, &outIndex);
    // Unless both ends resolve, the lead-out animation alone fills the whole time and no trigger
    // is set.
    if (!resolved) {
        PlayAnimationTimed(ANIM_POSE_OUT, seconds);
        return;
    }
    float a = AvSeqDuration(m_model, inIndex), b = AvSeqDuration(m_model, outIndex);
    if (a + b > seconds) {
        // Shortens both ends in proportion. With 0.5 and 0.3 in 0.4 seconds the scale is 0.5,
        // giving 0.25 and 0.15, and the trigger fires at 0.25 with no hold left.
        const float scale = seconds / (a + b);
        a *= scale;
        b *= scale;
    }
    // A pose already under way is not started again; only its end is replaced, so the new time
    // counts from now.
    if ((m_animation == ANIM_POSE_IN || m_animation == ANIM_POSE_HOLD) && (m_animFlags & ANIM_FLAG_TIMED_POSE))
        CancelTrigger(AV_CHAR_TRIGGER_POSE_END);
    else
        PlayAnimation(ANIM_POSE_IN, inId, inIndex, a);
    // The trigger carries an integer, so the lead-out's length travels as its bit pattern and
    // OnPoseEnd turns it back into a float.
    AddTrigger(seconds - b, AV_CHAR_TRIGGER_POSE_END, std::bit_cast<uint32_t>(b), 0);
}

void CAvChar::OnPoseEnd(uintptr_t value) {
    using namespace avcharemote;
    // Another animation may have taken over since the trigger was set, in which case the pose has
    // nothing left to end.
    if (!(m_animFlags & ANIM_FLAG_TIMED_POSE) || AvCharAnimPriority(m_animation) > POSE_PRIORITY_MAX)
        return;
    uint32_t outId = 0;
    int outIndex = -1;
    CAvCharAnim* anim = GetAnimData();
    // Resolved again because the weapon class may have changed during the hold; if no lead-out is
    // found, the character goes straight to idle.
    if (anim && anim->ResolveSlot(m_weaponClass, ANIM_POSE_OUT, &outId, &outIndex))
        PlayAnimation(ANIM_POSE_OUT, outId, outIndex, std::bit_cast<float>(uint32_t(value)));
    else
        PlayAnimationByNumber(ChooseIdle());
}
