// The game view's answers to the world's messages: the frames over agents,
// the camera and selection, cinematics, the death camera, post-processing
// presets and the flag preferences that apply at once.
#include "qv/ui/game/gm.h"

#include <cmath>
#include <cstddef>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/services/postproc/postproc.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avchardata.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charbuff.h"
#include "qv/char/charcli.h"
#include "qv/char/charnotice.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/cinematic/cinescript.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missioncli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/agenttext/agenttext.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmlabel.h"
#include "qv/ui/game/gmnpcline.h"
#include "qv/ui/game/gmoverlay.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmwalk.h"
#include "qv/ui/uiframequeue.h"
#include "qv/ui/uistart.h"

namespace gmviewmsg {

// The agents' frames.
enum : uint32_t {
    // The text, number and model text clears share one handler: all three kinds of frame live in
    // the same child range, so any of these clears removes every kind over that agent.
    UI_MSG_AGENT_TEXT_CLEAR = 0x1000000e,
    UI_MSG_AGENT_NUMBER_CLEAR = 0x10000010,
    UI_MSG_AGENT_MODEL_TEXT_CLEAR = 0x10000012,
    UI_MSG_AGENT_SPEECH_CLEAR = 0x10000018,
    // Sent on to an agent's mark frame, not answered here: GmViewOnWorldMsg turns
    // UI_MSG_AGENT_NAME_UPDATE into this id on the way.
    UI_MSG_AGENT_MARK_UPDATE = 0x1000001c,
    UI_MSG_HIGHLIGHT_FORCED = 0x10000185,
    UI_MSG_ACTIONS_SUPPRESSED = 0x1000019b,
};
// Given to floating texts, numbers and speech. Marks are created without it and keep the depth
// FrameCreate gives them.
constexpr int32_t AGENT_FRAME_DEPTH = -7;
constexpr uint32_t MARK_STYLES = 256;
// Each kind of agent frame owns a block of this many child codes, and a frame's code is the
// block's start plus the agent id. An id this large would land in the next block, which
// GmViewAgentChildCode asserts against.
constexpr uint32_t AGENT_RANGE = 0x01000000;

// HUD children the messages reach.
constexpr uint32_t CONTROL_ANIM_MONITOR = 0;
constexpr uint32_t CONTROL_TRADE_DIALOG = 71;
constexpr uint32_t CONTROL_NPC_DIALOGUE = 92;
constexpr uint32_t CONTROL_NPC_DIALOGUE_AMBIENT = 93;
constexpr uint32_t CONTROL_TRADE_BUTTON = 112;
// A message id, sent to the trade dialog's frame. It has the same number as the dialog's child
// code above, but the two are not interchangeable.
constexpr uint32_t TRADE_MSG_BUSY = 71;
constexpr uint32_t NPC_LINE_AMBIENT = 4096;
constexpr uint32_t ALLEGIANCE_HOSTILE = 3;

// Chat lines that float over their speaker.
constexpr uint32_t CHAT_CHANNEL_ALL = 1;
constexpr uint32_t CHAT_CHANNEL_TEAM = 3;
constexpr uint32_t CHAT_CHANNEL_NPC = 11;
constexpr uint32_t SPEECH_MS = 3000;

// The camera's jitter fades with distance from the controlled character.
constexpr float JITTER_PER_UNIT = 0.0032f;

// The death camera's fade to grey and back, with its sounds.
constexpr float DEATH_FADE_IN_SECONDS = 4.0f;
constexpr float DEATH_FADE_OUT_SECONDS = 1.0f;
constexpr float DEATH_TINT = 0.4f;
constexpr uint32_t SOUND_DEATH = 265625;
constexpr uint32_t SOUND_REVIVE = 265626;
constexpr uint32_t SOUND_FLAGS = 65;
constexpr float PRESET_FADE_SECONDS = 1.0f;

// The server's post-processing presets.
struct Preset {
    // GmViewPostProcPreset gives these their meaning: e0 and e1 drive the motion effect, e2 to e4
    // the distortion, and e5 is the strength of the tint whose colour is r, g, b.
    float e0, e1, e2, e3, e4, e5;
    uint8_t r, g, b;
};
// The server names a row by its index, so rows must keep their order. The last two repeat the
// third and fourth except for e3, which is lower.
constexpr Preset PRESETS[] = {
    {0.6f, 1.01f, 0.015f, 3.4f, 2.0f, 0.75f, 0, 92, 255},
    {0.8f, 1.02f, 0.04f, 0.75757f, 1.0f, 0.0f, 255, 255, 255},
    {0.6f, 1.01f, 0.01f, 2.5757f, 0.5f, 1.0f, 67, 149, 0},
    {0.6f, 1.01f, 0.01f, 1.7575f, 0.5f, 1.0f, 120, 120, 252},
    {0.8f, 1.02f, 0.04f, 1.2f, 2.0f, 1.0f, 28, 240, 248},
    {0.9f, 1.04f, 0.04f, 0.75757f, 1.0f, 0.0f, 255, 255, 255},
    {0.7f, 1.04f, 0.02f, 1.6f, 1.0f, 0.75f, 18, 95, 237},
    {0.6f, 1.01f, 0.01f, 0.75757f, 0.5f, 1.0f, 67, 149, 0},
    {0.6f, 1.01f, 0.01f, 0.75757f, 0.5f, 1.0f, 120, 120, 252},
};
static_assert(std::size(PRESETS) == GMVIEW_POSTPROC_PRESETS);

// Messages answered here, registered at creation.
constexpr uint32_t WORLD_MESSAGES[] = {
    UI_MSG_CHAR_VIEW_CREATED,       UI_MSG_CHAR_VIEW_REMOVED,    UI_MSG_CHAR_STATUS,
    UI_MSG_CHAR_AGENT_SPEECH,       UI_MSG_AGENT_FLOAT_TEXT,     UI_MSG_AGENT_TEXT_CLEAR,
    UI_MSG_AGENT_FLOAT_NUMBER,      UI_MSG_AGENT_NUMBER_CLEAR,   UI_MSG_AGENT_FLOAT_MODEL_TEXT,
    UI_MSG_AGENT_MODEL_TEXT_CLEAR,  UI_MSG_CHAR_AGENT_TEXT,      UI_MSG_AGENT_SPEECH_CLEAR,
    UI_MSG_AGENT_NAME,              UI_MSG_AGENT_NAME_CLEAR,     UI_MSG_AGENT_NAME_UPDATE,
    UI_MSG_SELECTION_CHANGED,       UI_MSG_CHAR_CONTROLLED,      UI_MSG_AGENT_CONTROLLED,
    UI_MSG_CHAR_VALUE_FRACTION,     UI_MSG_CHAR_PLAYER_GROUP,    UI_MSG_CHAR_BUFF_TARGET_ADDED,
    UI_MSG_CHAR_BUFF_TARGET_REMOVED, UI_MSG_CINE_CAMERA_QUERY,   UI_MSG_MARKER_FOCUS,
    UI_MSG_CINE_JITTER,             UI_MSG_CINE_SHAKE,           UI_MSG_CHAR_TWO_FLOATS_AGENT,
    UI_MSG_CHAR_TWO_FLOATS_POINT,   UI_MSG_CINE_START,           UI_MSG_CINE_END,
    UI_MSG_CHAR_CHAT_SHORT,         UI_MSG_CHAR_CHAT_PLAYER,     UI_MSG_CHAR_DIED,
    UI_MSG_CHAR_RESURRECTED,        UI_MSG_HIGHLIGHT_FORCED,     UI_MSG_ACTIONS_SUPPRESSED,
    PREF_MSG_FLAG,                  UI_MSG_MISSION_GAME_TEXT,    UI_MSG_GUILD_JOINED,
    UI_MSG_GUILD_CLEARED,
};

// The server's game texts come as label requests.
static_assert(sizeof(MissionUiGameText) == sizeof(GmLabelRequest) &&
              offsetof(MissionUiGameText, second) == offsetof(GmLabelRequest, subText) &&
              offsetof(MissionUiGameText, minusOne) == offsetof(GmLabelRequest, seconds) &&
              offsetof(MissionUiGameText, argb) == offsetof(GmLabelRequest, color));
// Matching layouts let a record be read in place as a GmLabelRequest, as UI_MSG_MISSION_GAME_TEXT
// does with its own. A field added or moved on one side stops the build here instead of garbling
// labels.
static_assert(sizeof(CharUiServerTexts) == sizeof(GmLabelRequest) &&
              offsetof(CharUiServerTexts, second) == offsetof(GmLabelRequest, subText) &&
              offsetof(CharUiServerTexts, minusOne) == offsetof(GmLabelRequest, seconds) &&
              offsetof(CharUiServerTexts, word) == offsetof(GmLabelRequest, color));

// Reads the first four bytes of a record, where these messages keep their agent id. A null record
// gives 0, the same as a record that names no agent. Messages that carry the id in the pointer
// itself must not come through here, as the id would be used as an address.
uint32_t Word(const void* msg) {
    return msg ? *static_cast<const uint32_t*>(msg) : 0;
}

// Agent and player ids in these messages come from the server: an id past
// the agents' range is dropped before it becomes a child code.
bool IdOk(uint32_t msgId, uint32_t id) {
    // Zero passes this test, so callers for whom zero means "no agent" have to check that
    // themselves.
    if (id < AGENT_ID_LIMIT)
        return true;
    LogMsg(2, "GmView: UI message 0x%08x names id %u, past the id limit; ignored", msgId, id);
    return false;
}

void SetFlag(uint32_t flag, bool on) {
    GmViewData& view = *GmViewGetData();
    if (on)
        view.flags |= flag;
    else
        view.flags &= ~flag;
}


// A chat line outside the maps that keep their speakers quiet.
bool SpeechAllowed() {
    // Both conditions are needed to silence speech: the same mission flag on another kind of map
    // changes nothing.
    return !(MissionCliGetMap() == MISSION_MAP_GAME && (GmViewMissionFlags() & 0x40000));
}

// Does not look for an earlier frame, so several texts can hang over one agent under the same
// child code. That is why clearing goes through GmViewDestroyChildren, which loops. The record
// must begin with the agent id and is handed to the frame's procedure as its creation data.
void CreateAgentFrame(uint32_t viewId, uint32_t base, uint32_t styles, FrameProc proc, void* record, bool deep) {
    const uint32_t agent = Word(record);
    if (!IdOk(base, agent))
        return;
    const uint32_t frame = FrameCreate(viewId, styles, GmViewAgentChildCode(base, agent), proc, record);
    if (deep)
        FrameSetDepth(frame, AGENT_FRAME_DEPTH);
}

void DestroyAgentFrames(uint32_t viewId, uint32_t base, const void* msg) {
    const uint32_t agent = Word(msg);
    if (IdOk(base, agent))
        GmViewDestroyChildren(viewId, GmViewAgentChildCode(base, agent));
}

// The whole record travels on, while msgId is what the mark will see and may differ from the
// message that arrived. An agent without a mark drops the message silently.
void ForwardToMark(uint32_t viewId, uint32_t msgId, void* record) {
    const uint32_t agent = Word(record);
    if (!IdOk(msgId, agent))
        return;
    if (const uint32_t mark = FrameGetChild(viewId, GmViewAgentChildCode(GMVIEW_CHILD_AGENT_MARK, agent)))
        FrameSendMsg(mark, msgId, record, nullptr);
}

// An NPC's line goes to its dialogue window, or to the chat (and from there
// over the speaker) while that window is hidden by the customization or not
// there at all: observers and a view without its HUD have none.
void NpcSpeech(uint32_t viewId, const CharUiAgentSpeech* speech) {
    if (!speech || !IdOk(UI_MSG_CHAR_AGENT_SPEECH, speech->agent))
        return;
    const uint32_t code = speech->value ? CONTROL_NPC_DIALOGUE : CONTROL_NPC_DIALOGUE_AMBIENT;
    const uint32_t dialogue = FrameGetChild(viewId, code);
    // Only the customization's bit diverts the line. A window hidden for another reason, such as a
    // cinematic, still gets it in its queue.
    if (!dialogue || (GmViewGetData()->hide[code] & (1u << GMVIEW_SHOW_CUSTOM))) {
        // The broadcast comes back to this view as UI_MSG_CHAR_CHAT_SHORT. The NPC channel and the
        // final 0 are what ChatShort requires before it floats the line over the agent.
        CharUiChatShort line{CHAT_CHANNEL_NPC, speech->text, speech->name, speech->agent, 0};
        FrameBroadcastMsg(UI_MSG_CHAR_CHAT_SHORT, &line, nullptr);
        return;
    }
    // The queue receives the procedure and the speech record, and builds the line's frame from
    // them. The first field tells the two windows' lines apart: 0 for dialogue, 4096 for ambient.
    UiPlacementChild entry{speech->value ? 0 : NPC_LINE_AMBIENT, speech->agent, GmNpcLineProc,
                           const_cast<CharUiAgentSpeech*>(speech)};
    FrameSendMsg(dialogue, UI_FRAME_QUEUE_MSG_ADD, &entry, nullptr);
}

void ChatShort(uint32_t viewId, const CharUiChatShort* line) {
    // Team lines are not accepted here, unlike in ChatPlayer. The null test has to stay first
    // because the later tests read the line.
    if (!line || line->zero || (line->channel != CHAT_CHANNEL_ALL && line->channel != CHAT_CHANNEL_NPC) ||
        !SpeechAllowed() || !IdOk(UI_MSG_CHAR_CHAT_SHORT, line->agent))
        return;
    GmViewCreateAgentSpeech(viewId, {line->agent, line->text, SPEECH_MS, 0});
}

void ChatPlayer(uint32_t viewId, const CharUiChatPlayer* line) {
    if (!line || (line->channel != CHAT_CHANNEL_ALL && line->channel != CHAT_CHANNEL_TEAM &&
                  line->channel != CHAT_CHANNEL_NPC) ||
        !SpeechAllowed() || !IdOk(UI_MSG_CHAR_CHAT_PLAYER, line->player))
        return;
    // The line names a player, but speech hangs on an agent. A player without an agent at the
    // moment gives 0 and the line is not floated. The agent id is a different number from the
    // player id, so it gets its own range check.
    const uint32_t agent = CharCliPlayerGetAgent(line->player);
    if (agent && IdOk(UI_MSG_CHAR_CHAT_PLAYER, agent))
        GmViewCreateAgentSpeech(viewId, {agent, line->text, SPEECH_MS, 1});
}

// The trade button shows while another player's character, not hostile,
// is selected and no trade is under way.
void SelectionChanged(uint32_t viewId, const AvMsgSelection* selection) {
    if (!selection)
        return;
    const uint32_t agent = selection->displayed;
    // Without the button the whole trade test is skipped, but the highlight and camera steps below
    // still run.
    if (FrameGetChild(viewId, CONTROL_TRADE_BUTTON)) {
        // Stays 0 when there is no trade dialog to ask, which counts as no trade under way.
        uint32_t busy = 0;
        if (const uint32_t trade = FrameGetChild(viewId, CONTROL_TRADE_DIALOG))
            FrameSendMsg(trade, TRADE_MSG_BUSY, nullptr, &busy);
        // Becomes 0 for an empty selection, for an agent that is not a character and for a
        // character without a player, and any of these hides the button.
        const uint32_t player = agent && AvCharExists(agent) ? AvCharGetPlayerId(agent) : 0;
        const bool offered =
            player && player != MissionCliGetPlayerId() && AvCharGetAllegiance(agent) != ALLEGIANCE_HOSTILE && !busy;
        GmViewSetChildShown(viewId, CONTROL_TRADE_BUTTON, offered, GMVIEW_SHOW_PLAYER);
    }
    // The highlight follows the displayed selection only when that really changed, so a message
    // about the manual selection alone leaves the pointer flag and the highlight as they were.
    if (selection->displayedChanged) {
        SetFlag(GMVIEW_FLAG_POINTER, false);
        AvSetHighlighted(agent);
    }
    if (selection->manualChanged)
        GmCamSetLookAt(0);
}

// Strength falls in a straight line with distance: 1.0 at 100 units leaves 1.0 - 0.32 = 0.68, and
// at 312.5 units nothing is left. The test for more than zero drops spent jitters, and a NaN too,
// since it compares false.
void Jitter(float strength, float seconds, float distance) {
    const float left = strength - distance * JITTER_PER_UNIT;
    if (left > 0)
        GmCamJitter(left, seconds);  // which ignores what is not finite
}

// Folds "no controlled agent" and "an agent that is no longer valid" into 0, so callers have one
// case to test before they ask for a position.
uint32_t ValidControlled() {
    const uint32_t controlled = AvGetControlledAgent();
    return controlled && AvAgentIsValid(controlled) ? controlled : 0;
}

void JitterNearAgent(const CharUiFloatsAgent* record) {
    if (!record || !IdOk(UI_MSG_CHAR_TWO_FLOATS_AGENT, record->agent) || !AvAgentIsValid(record->agent))
        return;
    const uint32_t controlled = ValidControlled();
    if (!controlled)
        return;
    CVector3 a, b;
    AvGetPosition(&a, record->agent);
    AvGetPosition(&b, controlled);
    // Full distance in three dimensions, as both ends are agents with a height. The point version
    // below measures on the ground plane only.
    Jitter(record->a, record->b, std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
}

void JitterNearPoint(const CharUiFloatsPoint* record) {
    const uint32_t controlled = ValidControlled();
    if (!record || !controlled)
        return;
    CVector3 p;
    AvGetPosition(&p, controlled);
    // The height is left out: a character at (3, 4) and a point at (0, 0) are 5 units apart,
    // however high the character stands.
    Jitter(record->a, record->b, std::hypot(p.x - record->x, p.y - record->y));
}

// While a cinematic runs the HUD, the agent views and speech over agents
// step aside and the camera follows the script.
void CinematicStart(uint32_t viewId) {
    GmViewData& view = *GmViewGetData();
    // The HUD_HIDDEN state is lifted first, because the cinematic hides the HUD under its own
    // reason, which CinematicEnd can take back without touching the others.
    if (view.flags & GMVIEW_FLAG_HUD_HIDDEN) {
        view.flags &= ~GMVIEW_FLAG_HUD_HIDDEN;
        FrameRequestLayout(viewId);
    }
    GmCamSetMode(0, 1);
    // While unregistered, agent text messages do not reach this view. CinematicEnd registers the
    // id again, so the two calls must stay paired.
    FrameUnregisterMsg(viewId, UI_MSG_CHAR_AGENT_TEXT);
    GmWalkStopAutoRun();
    GmViewSetHudShown(viewId, GMVIEW_SHOW_CINEMATIC, false);
    // A second start before the end hides them once: one end shows them.
    if (!view.cinematicHidAgents) {
        view.cinematicHidAgents = true;
        AvAgentsHide();
    }
    GmLabelHideAll();
}

// Undoes CinematicStart, except for the HUD_HIDDEN flag and the auto-run, which stay off. Agents
// are shown again only if a start hid them, so an end without a start does not upset the show and
// hide calls.
void CinematicEnd(uint32_t viewId) {
    GmViewData& view = *GmViewGetData();
    GmCamSetMode(0, 0);
    FrameRegisterMsg(viewId, UI_MSG_CHAR_AGENT_TEXT);
    GmViewSetHudShown(viewId, GMVIEW_SHOW_CINEMATIC, true);
    GmViewOfferMatch(viewId);
    if (view.cinematicHidAgents) {
        view.cinematicHidAgents = false;
        AvAgentsShow();
    }
    // The map's name can wait for two things: the end of an opening cinematic and the guild's
    // data. Each handler clears its own flag and shows the name only if the other is already
    // clear, so whichever comes last shows it, and it appears once in either order.
    if (view.flags & GMVIEW_FLAG_ENTERED_HIDDEN) {
        view.flags &= ~GMVIEW_FLAG_ENTERED_HIDDEN;
        if (!(view.flags & GMVIEW_FLAG_LABEL_WAITS))
            GmLabelShowMapName(viewId);
    }
}

// The controlled character died (the slow orbit camera, the world fading
// to grey) or came back.
void Death(bool dead) {
    // Mode 0 belongs to cinematics and mode 1 to death, each switched separately, so the two can
    // overlap without one ending the other.
    GmCamSetMode(1, dead);
    if (!dead)
        GmWalkStopAutoRun();
    // Observers get the camera change above but neither the grey fade nor the sounds.
    if (MissionCliIsObserver())
        return;
    if (dead) {
        // The target comes before the fade, the same order as in GmViewAimPostProc. It replaces
        // the tint target a server preset may have left, but not that preset's other effects.
        PostProcSetEffect8Target(0, 0, DEATH_TINT);
        PostProcFadeIn(DEATH_FADE_IN_SECONDS);
        GmViewPlaySound(SOUND_DEATH);
    } else {
        PostProcFadeOut(DEATH_FADE_OUT_SECONDS);
        GmViewPlaySound(SOUND_REVIVE);
    }
}

void ApplyPreset(const CharUiValueFraction* record) {
    if (!record || !PostProcIsEnabled())
        return;
    const uint32_t k = record->value;
    const float s = record->fifths;
    // Both values come from the server, and k becomes a table index further on. The test precedes
    // the one for zero, so an unknown preset at strength 0 is ignored as well and does not fade
    // anything out.
    if (!std::isfinite(s) || k >= std::size(PRESETS)) {
        LogMsg(2, "GmView: post-processing preset %u at %g ignored", k, double(s));
        return;
    }
    // Strength zero means "off" for whatever preset is active: there is one fade, not one for each
    // preset.
    if (s == 0) {
        PostProcFadeOut(PRESET_FADE_SECONDS);
        return;
    }
    // Every preset but the first has its strength squared, which softens low values: 0.5 becomes
    // 0.25 for preset 3 but stays 0.5 for preset 0.
    GmViewAimPostProc(k, k ? s * s : s);
}

// Handles the preferences that need an immediate effect. Other ids fall through to the default and
// are ignored here.
void PrefChanged(const UiMsgPrefFlag* pref) {
    if (!pref)
        return;
    const uint32_t value = pref->value;
    switch (pref->id) {
        case GMVIEW_PREF_AV_SETTING_17:
            AvSetSetting17(value);
            break;
        case GMVIEW_PREF_SINGLE_CLICK:
            // The flag is the opposite of the preference: a value of 0 sets it. The ground walk
            // flag below is inverted in the same way.
            SetFlag(GMVIEW_FLAG_SINGLE_CLICK_SELECTS, !value);
            break;
        case GMVIEW_PREF_INVERT_Y:
            GmCamSetInvertY(value);
            break;
        case GMVIEW_PREF_GROUND_WALK:
            SetFlag(GMVIEW_FLAG_NO_GROUND_WALK, !value);
            break;
        case GMVIEW_PREF_AV_SETTING_57:
            AvSetSetting57(value);
            break;
        case GMVIEW_PREF_AV_SETTING_58:
            AvSetSetting58(value);
            break;
        case GMVIEW_PREF_NAME_FILTER:
            // The message's value is not passed on: GmViewApplyNameFilter reads the preference
            // again, so it must be stored before this message is sent.
            GmViewApplyNameFilter();
            break;
        case GMVIEW_PREF_WALK_DOUBLE_TAP:
            GmWalkSetDoubleTap(value);
            break;
        case GMVIEW_PREF_NAMES_137:
            // The flag has to be stored before the call below, which rebuilds the whole name mask
            // from the view's flags.
            SetFlag(GMVIEW_FLAG_NAMES_137, value);
            GmViewApplyNameDisplay();
            break;
        case GMVIEW_PREF_NAMES_148:
            SetFlag(GMVIEW_FLAG_NAMES_148, value);
            GmViewApplyNameDisplay();
            break;
        default:
            break;
    }
}

}  // namespace gmviewmsg

uint32_t GmViewAgentChildCode(uint32_t rangeBegin, uint32_t agent) {
    const uint32_t code = rangeBegin + agent;
    // The first half catches wrap-around: a start of 0xFFFFFFF0 plus 0x20 would give 0x10. The
    // second keeps the code inside its block, so that one kind of frame is never mistaken for
    // another.
    ASSERT_TEXT(code >= rangeBegin && code < rangeBegin + gmviewmsg::AGENT_RANGE,
                "code >= rangeBegin && code < rangeBegin + 0x01000000");
    return code;
}

void GmViewDestroyChildren(uint32_t viewId, uint32_t code) {
    // Several frames can share a code, so the lookup repeats until it finds none. This ends only
    // because FrameDestroy takes the child out of the lookup before it returns.
    while (const uint32_t child = FrameGetChild(viewId, code))
        FrameDestroy(child);
}

// An agent has one speech at a time: the previous one is destroyed before the new one is made.
// Agent text messages and both kinds of chat line end up here.
void GmViewCreateAgentSpeech(uint32_t viewId, const AgentSpeechCreate& create) {
    if (!gmviewmsg::IdOk(UI_MSG_CHAR_AGENT_TEXT, create.agent))
        return;
    const uint32_t code = GmViewAgentChildCode(GMVIEW_CHILD_AGENT_SPEECH, create.agent);
    GmViewDestroyChildren(viewId, code);
    // The create record may be a temporary of the caller, as in ChatShort, so the procedure must
    // take what it needs while the frame is being created and keep no pointer to the record.
    const uint32_t frame = FrameCreate(viewId, 0, code, AgentSpeechProc, const_cast<AgentSpeechCreate*>(&create));
    FrameSetDepth(frame, gmviewmsg::AGENT_FRAME_DEPTH);
}

uint32_t GmViewTargetMask() {
    return MissionCliGetMap() == MISSION_MAP_GAME ? 0x2008u : 0x2000001u;
}

// Rebuilds the mask from nothing each time, so a cleared flag also takes its bits away. With both
// flags set outside a game map the result is 0x2000001 | 0x6A0 = 0x20006A1. With neither, or
// before the view has its data, it is 0.
void GmViewApplyNameDisplay() {
    const GmViewData* view = GmViewGetData();
    uint32_t mask = 0;
    if (view && (view->flags & GMVIEW_FLAG_NAMES_148))
        mask |= GmViewTargetMask();
    // The map decides first, and observers matter only on a game map, where their mask lacks the
    // bit 0x2000000.
    if (view && (view->flags & GMVIEW_FLAG_NAMES_137))
        mask |= MissionCliGetMap() != MISSION_MAP_GAME ? 0x6A0u : MissionCliIsObserver() ? 0x8000693u : 0xA000693u;
    AvSetNameMask(mask);
}

void GmViewApplyNameFilter() {
    uint32_t mask = 1028;
    // The wider mask needs all three: a game map, the mission flag that also silences speech, and
    // the preference. Otherwise the default of 1028 stands. Observers again go without 0x2000000.
    if (MissionCliGetMap() == MISSION_MAP_GAME && (GmViewMissionFlags() & 0x40000) &&
        GmViewPref(GMVIEW_PREF_NAME_FILTER))
        mask = MissionCliIsObserver() ? 0x800249Fu : 0xA00249Fu;
    AvSetNearNameMask(mask);
}

// Sets all three effects' targets and then starts one fade towards them. Expects a preset already
// checked, as GmViewPostProcPreset asserts on the index.
void GmViewAimPostProc(uint32_t preset, float weight) {
    const GmViewPostProcTargets t = GmViewPostProcPreset(preset, weight);
    PostProcSetEffect4Target(t.motion[0], t.motion[1]);
    PostProcSetEffect8Target(t.tint[0], t.tintColor, t.tint[1]);
    PostProcSetEffect2Target(t.distortion[0], t.distortion[1], t.distortion[2]);
    PostProcFadeIn(gmviewmsg::PRESET_FADE_SECONDS);
}

GmViewPostProcTargets GmViewPostProcPreset(uint32_t preset, float weight) {
    ASSERT_TEXT(preset < std::size(gmviewmsg::PRESETS), "preset < arrsize(s_presets)");
    const gmviewmsg::Preset& p = gmviewmsg::PRESETS[preset];
    GmViewPostProcTargets t;
    t.motion[0] = p.e0 * weight;
    // A factor whose neutral value is 1, so only its distance from 1 is scaled: 1.04 at weight 0.5
    // gives 1.02, and weight 0 gives exactly 1. Scaling it directly would give 0.52.
    t.motion[1] = 1 + (p.e1 - 1) * weight;
    t.tint[0] = p.e5 * weight;
    t.tint[1] = 1.0f;
    // Packed as 0xRRGGBB with the top byte zero: the first preset's 0, 92, 255 becomes 0x005CFF.
    // The casts widen the bytes before the shifts.
    t.tintColor = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    t.distortion[0] = p.e2 * weight;
    // Only the first distortion value follows the weight. The other two keep the preset's numbers
    // at any strength.
    t.distortion[1] = p.e3;
    t.distortion[2] = p.e4;
    return t;
}

void GmViewRegisterWorldMessages(uint32_t viewId) {
    for (uint32_t id : gmviewmsg::WORLD_MESSAGES)
        FrameRegisterMsg(viewId, id);
}

// Returns true for the messages it knows, even when a record was null or refused, and false for
// the rest, so the caller can try them elsewhere. How msg is read depends on the id: mostly a
// pointer to a record, sometimes the number itself.
bool GmViewOnWorldMsg(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmviewmsg;
    const uint32_t viewId = hdr->frameId;
    switch (hdr->msgId) {
        // Frames over agents.
        case UI_MSG_CHAR_VIEW_CREATED: {
            const uint32_t agent = Word(msg);
            if (IdOk(hdr->msgId, agent) && AvCharExists(agent))
                if (const uint32_t player = AvCharGetPlayerId(agent))
                    GmViewCreatePartyLabel(viewId, player);
            break;
        }
        case UI_MSG_CHAR_PLAYER_GROUP: {
            // The player id is carried in the pointer itself, so it is converted and not
            // dereferenced. UI_MSG_CHAR_CONTROLLED and UI_MSG_CHAR_BUFF_TARGET_REMOVED work the
            // same way.
            const uint32_t player = uint32_t(reinterpret_cast<uintptr_t>(msg));
            if (IdOk(hdr->msgId, player))
                GmViewCreatePartyLabel(viewId, player);
            break;
        }
        case UI_MSG_CHAR_VIEW_REMOVED:
            GmCamOnAgentDestroyed(Word(msg));
            break;
        case UI_MSG_CHAR_STATUS:
            // Tests the top bit of the change mask by reading it as a signed number. Other status
            // changes do not concern the mark and are not forwarded.
            if (msg && int32_t(static_cast<const AvMsgCharStatus*>(msg)->changed) < 0)
                ForwardToMark(viewId, hdr->msgId, msg);
            break;
        case UI_MSG_CHAR_AGENT_SPEECH:
            NpcSpeech(viewId, static_cast<const CharUiAgentSpeech*>(msg));
            break;
        case UI_MSG_AGENT_FLOAT_TEXT:
            CreateAgentFrame(viewId, GMVIEW_CHILD_AGENT_TEXT, 0, AgentTextProc, msg, true);
            break;
        case UI_MSG_AGENT_FLOAT_NUMBER:
            CreateAgentFrame(viewId, GMVIEW_CHILD_AGENT_TEXT, 0, AgentModelNumberProc, msg, true);
            break;
        case UI_MSG_AGENT_FLOAT_MODEL_TEXT:
            CreateAgentFrame(viewId, GMVIEW_CHILD_AGENT_TEXT, 0, AgentModelTextProc, msg, true);
            break;
        case UI_MSG_AGENT_TEXT_CLEAR:
        case UI_MSG_AGENT_NUMBER_CLEAR:
        case UI_MSG_AGENT_MODEL_TEXT_CLEAR:
            DestroyAgentFrames(viewId, GMVIEW_CHILD_AGENT_TEXT, msg);
            break;
        case UI_MSG_ANIM_MONITOR_ROW: {
            // Code 0 is also the code of children that have none of their
            // own: the monitor is found by its name.
            uint32_t monitor = FrameGetChildByName(viewId, u"AnimMonitor");
            if (!monitor) {
                // Created when the first row arrives. The form is applied afterwards, when the new
                // child exists under its name, and later rows reuse the same frame.
                monitor = FrameCreate(viewId, 0, CONTROL_ANIM_MONITOR, GmAnimMonitorProc, nullptr, u"AnimMonitor");
                FrameApplyForm(viewId, u"GmView");
            }
            FrameSendMsg(monitor, hdr->msgId, msg, nullptr);
            break;
        }
        case UI_MSG_CHAR_AGENT_TEXT:
            if (msg)
                GmViewCreateAgentSpeech(viewId, *static_cast<const AgentSpeechCreate*>(msg));
            break;
        case UI_MSG_AGENT_SPEECH_CLEAR:
            DestroyAgentFrames(viewId, GMVIEW_CHILD_AGENT_SPEECH, msg);
            break;
        case UI_MSG_AGENT_NAME:
            CreateAgentFrame(viewId, GMVIEW_CHILD_AGENT_MARK, MARK_STYLES, AgentMarkProc, msg, false);
            break;
        case UI_MSG_AGENT_NAME_CLEAR:
            DestroyAgentFrames(viewId, GMVIEW_CHILD_AGENT_MARK, msg);
            break;
        case UI_MSG_AGENT_NAME_UPDATE:
            ForwardToMark(viewId, UI_MSG_AGENT_MARK_UPDATE, msg);
            break;
        case UI_MSG_CHAR_CHAT_SHORT:
            ChatShort(viewId, static_cast<const CharUiChatShort*>(msg));
            break;
        case UI_MSG_CHAR_CHAT_PLAYER:
            ChatPlayer(viewId, static_cast<const CharUiChatPlayer*>(msg));
            break;

        // Camera, movement and selection.
        case UI_MSG_SELECTION_CHANGED:
            SelectionChanged(viewId, static_cast<const AvMsgSelection*>(msg));
            break;
        case UI_MSG_CHAR_CONTROLLED:
            GmWalkSetPlayer(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            break;
        case UI_MSG_AGENT_CONTROLLED:
            GmCamSetAgent(Word(msg));
            break;
        case UI_MSG_CHAR_BUFF_TARGET_ADDED: {
            const auto* target = static_cast<const CharUiBuffTarget*>(msg);
            // Only buffs on the controlled agent reach the camera. The removal below carries just
            // an id with no agent to compare, so the camera can be told to remove an effect it was
            // never given.
            if (target && target->buff && target->agent && target->agent == AvGetControlledAgent())
                GmCamAddEffect({target->buff->skill, target->buff->value, target->buff->buffId});
            break;
        }
        case UI_MSG_CHAR_BUFF_TARGET_REMOVED:
            GmCamRemoveEffect(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            break;
        case UI_MSG_CINE_CAMERA_QUERY:
            // The query is answered in place: the camera's view goes into the caller's record, not
            // through out.
            if (const auto* query = static_cast<const UiMsgCineCameraQuery*>(msg))
                GmCamGetView(query->position, query->lookAt, query->fov);
            break;
        case UI_MSG_MARKER_FOCUS:
            GmCamSetMarker(Word(msg));
            break;
        case UI_MSG_CINE_JITTER:
            // Goes to the camera at full strength. Only the two messages with an agent or a point
            // fade with distance.
            if (const auto* jitter = static_cast<const UiMsgCineJitter*>(msg))
                GmCamJitter(jitter->strength, jitter->seconds);
            break;
        case UI_MSG_CINE_SHAKE:
            if (const auto* shake = static_cast<const UiMsgCineShake*>(msg))
                GmCamShake(shake->a, shake->b, shake->seconds);
            break;
        case UI_MSG_CHAR_TWO_FLOATS_AGENT:
            JitterNearAgent(static_cast<const CharUiFloatsAgent*>(msg));
            break;
        case UI_MSG_CHAR_TWO_FLOATS_POINT:
            JitterNearPoint(static_cast<const CharUiFloatsPoint*>(msg));
            break;
        case UI_MSG_CINE_START:
            CinematicStart(viewId);
            break;
        case UI_MSG_MISSION_GAME_TEXT:
            if (msg)
                GmLabelShow(viewId, 0, static_cast<const GmLabelRequest*>(msg));
            break;
        case UI_MSG_GUILD_JOINED:
        case UI_MSG_GUILD_CLEARED: {
            // The guild the map's name waited for is known now.
            GmViewData& view = *GmViewGetData();
            if (view.flags & GMVIEW_FLAG_LABEL_WAITS) {
                view.flags &= ~GMVIEW_FLAG_LABEL_WAITS;
                if (!(view.flags & GMVIEW_FLAG_ENTERED_HIDDEN))
                    GmLabelShowMapName(viewId);
            }
            break;
        }
        case UI_MSG_CINE_END:
            CinematicEnd(viewId);
            break;
        case UI_MSG_CHAR_DIED:
            Death(true);
            break;
        case UI_MSG_CHAR_RESURRECTED:
            Death(false);
            break;
        case UI_MSG_HIGHLIGHT_FORCED: {
            const uint32_t agent = Word(msg);
            // Zero ends the forced state but leaves the current highlight alone until something
            // else sets it.
            SetFlag(GMVIEW_FLAG_HIGHLIGHT_FORCED, agent != 0);
            if (agent && IdOk(hdr->msgId, agent))
                AvSetHighlighted(agent);
            break;
        }
        case UI_MSG_ACTIONS_SUPPRESSED:
            // This message is a question, so the sender must supply out. The answer is written as
            // exactly 0 or 1, not as the raw flag bit.
            ASSERT_TEXT(out, "suppressingActions");
            *static_cast<uint32_t*>(out) = GmViewGetData()->flags & GMVIEW_FLAG_ACTIONS_SUPPRESSED ? 1 : 0;
            break;

        // Post-processing and preferences.
        case UI_MSG_CHAR_VALUE_FRACTION:
            ApplyPreset(static_cast<const CharUiValueFraction*>(msg));
            break;
        case PREF_MSG_FLAG:
            PrefChanged(static_cast<const UiMsgPrefFlag*>(msg));
            break;
        default:
            return false;
    }
    return true;
}

void GmViewPlaySound(uint32_t fileId) {
    char16_t path[4];
    // The file id is turned into a short archive path in a local buffer, which lasts only until
    // this function returns.
    FileMakeArchivePathId(fileId, path);
    UiPlaySound(path, gmviewmsg::SOUND_FLAGS);
}
