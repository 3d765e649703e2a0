// The timed actions of a cinematic script: what each statement does when
// its time comes (cinescript.h is the map). Characters are reached through
// their tokens; an unbound token makes its action do nothing, and a token
// whose agent has gone reaches no view (the forwards skip it). Values the
// sound system asserts on (a category, a volume) are checked here first.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/services/postproc/postproc.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/cinematic/cinescriptint.h"

namespace cineaction {

constexpr uint32_t SPEECH_TEXT_ID = 754;
// Both lines of a speech get this same time. The message field is in milliseconds, as statement 34
// shows by multiplying its own value by 1000.
constexpr uint32_t SPEECH_MS = 10000;
// Opaque black, sent by statement 11, which has no index, and by statement 12 when its index is
// past the table. With the mode below it equals row 0 of COLOURS.
constexpr uint32_t NO_COLOUR_INDEX_ARGB = 0xFF000000;
constexpr uint32_t NO_COLOUR_INDEX_MODE = 7;
// Height at which the offset is zero: a character 100 high gives an offset of 20. The camera
// subtracts the offset from z, and since smaller z is higher here, a tall character raises the
// camera.
constexpr float CAMERA_HEIGHT_BASE = 80;

// Screen colours of statements 12 and 86.
struct Colour {
    uint8_t r, g, b, a;
    // Goes out with the fade of statement 12 only; statement 86 takes just the red, green and blue
    // of a row.
    uint32_t mode;
};
// A script names a row by its position, so new colours belong at the end; a row put in between
// would recolour existing scripts.
constexpr Colour COLOURS[] = {
    {0, 0, 0, 255, 7},    {0, 24, 3, 140, 7},  {0, 0, 0, 85, 7},     {40, 140, 255, 35, 4},
    {0, 5, 30, 70, 7},    {255, 85, 0, 20, 4}, {240, 0, 80, 90, 4},  {94, 38, 18, 255, 7},
    {255, 255, 255, 240, 4}, {255, 255, 255, 255, 4},
};
constexpr uint32_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];

uint32_t Argb(const Colour& c) {
    // Each part is widened before its shift, because 255 << 24 does not fit a signed int. Row 1,
    // {0, 24, 3, 140}, becomes 0x8C001803.
    return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Categories of statement 13 to sound types.
constexpr unsigned CATEGORY_TYPES[CINE_SOUND_CATEGORIES] = {0, 1, 3, 4};

void Broadcast(uint32_t msgId, void* payload) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}

// A text built for the script, kept until the script goes.
const char16_t* Keep(CineScript* s, const char16_t* text) {
    char16_t* copy = StrDupW(text);
    s->texts.Add(copy);
    return copy;
}

// The speech text of a token's line: text 754 with the name and the line;
// null when either is no coded string.
const char16_t* Speech(CineScript* s, const char16_t* name, uint32_t lineOffset) {
    const char16_t* line = &s->pool[lineOffset];
    // Both strings are checked before the build because they are put into another coded text as
    // its parameters.
    if (!TextValidateCoded(name) || !TextValidateCoded(line)) {
        LogMsg(2, "Invalid coded string received from server");
        return nullptr;
    }
    return Keep(s, TextBuildCoded(SPEECH_TEXT_ID, {{TEXT_PARAM_CODED1, name}, {TEXT_PARAM_CODED1 + 1, line}}));
}

// Statements 40 and 41: a is the speaker's token, b the pool offset of the line. Statement 41 also
// has a second line at c, which is built now but held in the script until CineScriptSoundCallback
// shows it.
void SpeechLine(CineScript* s, const CineAction& a) {
    const char16_t* name = CineScriptGetTokenName(s, a.a);
    if (!name)
        return;
    const char16_t* text = Speech(s, name, a.b);
    if (!text)
        return;
    // Stored before the first line goes out. If the second line is no coded string this becomes
    // null, which the callback takes as nothing to show, while the first line still appears.
    if (a.statement == 41)
        s->secondLine = Speech(s, name, a.c);
    UiMsgCineText msg{text, SPEECH_MS};
    Broadcast(UI_MSG_CINE_TEXT, &msg);
}

void TypeVolume(CineScript* s, const CineAction& a) {
    // The first test also bounds the index into CATEGORY_TYPES. Volumes are whole percentages,
    // with 0 and 100 both accepted.
    if (a.a >= CINE_SOUND_CATEGORIES || a.b > 100) {
        LogMsg(2, "Cinematic sound category %u at %u%% refused", a.a, a.b);
        return;
    }
    // Category 2 at 50 sets sound type 3 to 0.5.
    SndSetTypeScale(CATEGORY_TYPES[a.a], float(a.b) / 100.0f, a.c);
    // Set only after an accepted change, so a refused statement leaves no trace in the flags.
    s->flags |= CINE_FLAG_VOLUMES_CHANGED;
}

void HeightOffset(CineScript* s, uint32_t token) {
    const uint32_t agent = CineScriptGetTokenAgent(s, token);
    if (!agent)
        return;
    // A token can still be bound to an agent that has gone, so the height is read only after this
    // check. On either early return the earlier offset stays in force.
    if (!AvAgentIsValid(agent)) {
        LogMsg(2, "Character token %d invalid agent", int(token));
        return;
    }
    s->heightOffset = AvGetHeight(agent) - CAMERA_HEIGHT_BASE;
}

void Animate(CineScript* s, const CineAction& a) {
    const uint32_t agent = CineScriptGetTokenAgent(s, a.a);
    if (!agent)
        return;
    switch (a.statement) {
    case 50:
    case 51:
        AvCharPlaySequence(agent, a.b, a.statement == 51);
        break;
    // The third value decides only whether the warning is logged; the view gets the same arguments
    // as for 50 and 51.
    case 52:
    case 53:
        // The view picks the animation's variant itself.
        if (!a.c)
            LogMsg(2, a.statement == 52 ? "CharacterAnimateOffset will choose a random animation if offset is 0!"
                                        : "CharacterAnimateLoopBeginOffset will choose a random animation if offset is 0!");
        AvCharPlaySequence(agent, a.b, a.statement == 53);
        break;
    case 54:
        AvCharStopSequence(agent);
        break;
    case 55:
    case 58:
        AvCharApplyDeformers(agent, a.b, a.statement == 58 ? 1 : 0);
        break;
    case 56:
        AvCharRemoveDeformers(agent, a.b);
        break;
    case 57:
        AvCharSetDeformerWeight(agent, a.b, float(a.c) / 100.0f);
        break;
    case 37:
        AvCharSetFade(agent, float(a.b) / 100.0f, a.c);
        break;
    case 44:
        AvCharRefreshEquipment(agent, a.b != 0);
        break;
    default:
        // CineScriptExecute passes on exactly the statements handled above, so a new character
        // statement needs a case in both switches.
        ASSERT_TEXT(false, "No valid case for switch variable \"a.statement\"");
    }
}

// Says which statements Repeat schedules again. One that is missing here, such as sound statement
// 14, runs in the first pass only; statement 90 is missing because Repeat handles it separately,
// with a new count.
bool IsRepeated(uint32_t statement) {
    switch (statement) {
    case 1:
    case 10:
    case 11:
    case 12:
    case 34:
    case 40:
    case 41:
    case 50:
    case 51:
    case 54:
    case 55:
    case 56:
    case 57:
    case 58:
    case 76:
    case 89:
        return true;
    default:
        return false;
    }
}

// Statement 90: the group's events once more from this action's time; its
// own repeats go again with one count less.
void Repeat(CineScript* s, const CineAction& a) {
    // A count of zero ends the chain, and it also keeps the subtraction below from wrapping round
    // to a huge count.
    if (!a.a)
        return;
    // Event times are added to the time of this action. With a count of 2 at time 10, an event at
    // 3 runs again at 13, and a repeat at 5 runs at 15 with count 1, then at 20 with count 0,
    // where it stops. The count comes from the running action, since the stored event keeps its
    // original one.
    for (const CineEvent& e : s->events) {
        if (e.group != a.group)
            continue;
        if (IsRepeated(e.statement))
            CineScriptSchedule(s, CineAction{a.time + e.time, e.statement, e.group, e.a, e.b, e.c, 0});
        else if (e.statement == 90)
            CineScriptSchedule(s, CineAction{a.time + e.time, 90, e.group, a.a - 1, e.b, e.c, 0});
    }
}

}  // namespace cineaction

// Plays a file at a token's character, at a point, or without a position, and returns 0 when
// nothing plays. A token takes precedence over a point. If the place cannot be found the sound is
// still played, only without a position.
HSound CineScriptPlaySound(CineScript* s, uint32_t flags, uint32_t fileId, uint32_t volume, uint32_t token,
                           uint32_t point) {
    if (!fileId)
        return 0;
    if (fileId > FILE_ID_PATH_MAX) {  // no archive path names it
        LogMsg(2, "Cinematic sound file %#x refused", fileId);
        return 0;
    }
    CVector3 at{};
    bool positioned = false;
    if (token != CINE_SOUND_NONE) {
        const uint32_t agent = CineScriptGetTokenAgent(s, token);
        if (agent && AvAgentIsValid(agent)) {
            AvGetPosition(&at, agent);
            positioned = true;
        }
        // Applies to a token sound with neither of the low two bits: statement 19 passes 4 and
        // gets the extra flag, statement 15 passes 1 and does not. It does not depend on the
        // character being found.
        if (!(flags & 3))
            flags |= 0x10000;
    } else if (const CVector3* p = point != CINE_SOUND_NONE ? CineScriptGetPoint(s, point) : nullptr) {
        at = *p;
        positioned = true;
    }
    flags |= 0x2000;
    char16_t path[4];
    FileMakeArchivePathId(fileId, path);
    const float position[3] = {at.x, at.y, at.z};
    const HSound sound = positioned ? SndPlay3d(path, flags, position, 0) : SndPlay(path, flags);
    if (!sound)
        return 0;
    // From 100 upward the volume is left as the sound started, so a script cannot amplify a file.
    if (volume < 100)
        SndSetVolume(sound, float(volume) / 100.0f);
    s->sounds.Add(sound);
    return sound;
}

// The value is the script's address, so the script must still exist when this is called. The
// second line is not cleared, so another call shows it again.
void CineScriptSoundCallback(uintptr_t value) {
    auto* s = reinterpret_cast<CineScript*>(value);
    if (!s || !s->secondLine)
        return;
    UiMsgCineText msg{s->secondLine, cineaction::SPEECH_MS};
    cineaction::Broadcast(UI_MSG_CINE_TEXT, &msg);
}

// Carries out one due action. The meaning of a, b and c depends on the statement; times mostly
// come in milliseconds and go out in seconds, and percentages go out as fractions.
void CineScriptExecute(CineScript* s, const CineAction& a) {
    using namespace cineaction;
    switch (a.statement) {
    case 1:
        break;  // a wait marker: it only keeps the cinematic alive
    case 10: {
        UiMsgCineFadeIn msg{float(a.a) / 1000.0f};
        Broadcast(UI_MSG_CINE_FADE_IN, &msg);
        break;
    }
    case 11:
    case 12: {
        UiMsgCineFadeOut msg{float(a.a) / 1000.0f, NO_COLOUR_INDEX_ARGB, NO_COLOUR_INDEX_MODE};
        // An index of 10 or more keeps the black set above instead of reading past the table.
        if (a.statement == 12 && a.b < COLOUR_COUNT) {
            msg.color = Argb(COLOURS[a.b]);
            msg.mode = COLOURS[a.b].mode;
        }
        Broadcast(UI_MSG_CINE_FADE_OUT, &msg);
        break;
    }
    case 13:
        TypeVolume(s, a);
        break;
    case 14:
    case 16:
    case 18:
        CineScriptPlaySound(s, a.statement == 14 ? 1 : a.statement == 16 ? 3 : 4, a.a, a.b, CINE_SOUND_NONE,
                            CINE_SOUND_NONE);
        break;
    case 15:
        // CineScriptPlaySound would play without a position for an unbound token, so the token is
        // tested here to keep the statement silent.
        if (CineScriptGetTokenAgent(s, a.a))
            CineScriptPlaySound(s, 1, a.b, a.c, a.a, CINE_SOUND_NONE);
        break;
    case 17:
        CineScriptPlaySound(s, 1, a.b, a.c, CINE_SOUND_NONE, a.a);
        break;
    case 19: {
        const uint32_t agent = CineScriptGetTokenAgent(s, a.a);
        if (!agent)
            break;
        const HSound sound = CineScriptPlaySound(s, 4, a.b, a.c, a.a, CINE_SOUND_NONE);
        if (!sound)
            break;
        // Lip sync needs the handle of a playing sound, so a refused or failed sound leaves the
        // character's mouth alone.
        AvCharStartLipSync(agent, sound);
        bool known = false;
        // An agent is listed once, however many lines it speaks.
        for (uint32_t other : s->lipSyncAgents)
            known |= other == agent;
        if (!known)
            s->lipSyncAgents.Add(agent);
        break;
    }
    case 20:
        if (MapIsLoaded())
            MapEnvFade(a.a, a.b, float(a.c) / 1000.0f);
        break;
    case 21: {
        UiMsgCineJitter msg{float(a.a) * 0.32f, float(a.b) / 1000.0f};
        Broadcast(UI_MSG_CINE_JITTER, &msg);
        break;
    }
    case 22: {
        UiMsgCineShake msg{float(a.a), float(a.b) / 100.0f, float(a.c) / 1000.0f};
        Broadcast(UI_MSG_CINE_SHAKE, &msg);
        break;
    }
    case 27:
        HeightOffset(s, a.a);
        break;
    case 28:
        s->heightOffset = 0;
        break;
    case 34: {
        // The text is sent straight from the pool without a copy, and the script's seconds become
        // milliseconds.
        UiMsgCineText msg{&s->pool[a.a], a.b * 1000};
        Broadcast(UI_MSG_CINE_TEXT, &msg);
        break;
    }
    case 37:
    case 44:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
    case 55:
    case 56:
    case 57:
    case 58:
        Animate(s, a);
        break;
    case 40:
    case 41:
        SpeechLine(s, a);
        break;
    case 76: {
        UiMsgCineCaption msg{&s->pool[a.a], &s->pool[a.b], a.c};
        Broadcast(UI_MSG_CINE_CAPTION, &msg);
        break;
    }
    case 82:
        PostProcFadeIn(float(a.a) / 1000.0f);
        break;
    case 83:
        PostProcSetEffect1Target(float(a.a) / 100.0f);
        break;
    case 84:
        PostProcSetEffect4Target(float(a.a) / 100.0f, float(a.b) / 100.0f);
        break;
    case 85:
        PostProcFadeOut(float(a.a) / 1000.0f);
        break;
    case 86: {
        // Alpha is masked off because the strength is passed separately. Row 3 gives 0x288CFF; an
        // index past the table gives black.
        const uint32_t rgb = a.c < COLOUR_COUNT ? Argb(COLOURS[a.c]) & 0xFFFFFF : 0;
        PostProcSetEffect8Target(float(a.a) / 100.0f, rgb, float(a.b) / 100.0f);
        break;
    }
    case 89:
        if (MapIsLoaded())
            MapSetTerrainUpdates(a.a != 0);
        break;
    case 90:
        Repeat(s, a);
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable \"a.statement\"");
    }
}
