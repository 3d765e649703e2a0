// The cinematic script: parsing, the track index, tokens and points, the
// keyframes and timed actions of a played track, and the script's life
// (cinescript.h is the map; the actions themselves are cineaction.cpp).
//
// The reader takes each statement through its definition (cinestmt.h). A
// statement code without a definition, or one of CINE_STATEMENTS or more,
// and a statement cut by the end of the bytes (a string without its
// terminator included) end the script there: what was read before stays.
//
// Limits, because the bytes and the messages come from the server: tokens
// up to CINE_TOKEN_MAX live in one flat table, points in a table of 256;
// names are cut to their room; the string pool is filled by the parse alone,
// so the texts handed out point into memory that never moves; and the
// schedule budget (CINE_SCHEDULE_MAX) bounds what repeats can queue.
#include "qv/cinematic/cinescript.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/str.h"
#include "engine/map/map.h"
#include "engine/services/postproc/postproc.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/cinematic/cinescriptint.h"
#include "qv/cinematic/cinestmt.h"

namespace cinescript {

constexpr uint32_t FIELD_STATEMENT = 0;
constexpr uint32_t FIELD_TRACK = 1;
constexpr uint32_t FIELD_TIME = 2;
constexpr uint32_t FIELD_GROUP = 23;
constexpr unsigned MAX_OPERANDS = 4;
constexpr uint32_t TYPE_RAMP_MS = 250;

struct Statement {
    uint32_t statement, group, track, timeMs;
    uint32_t ops[MAX_OPERANDS];
    unsigned opCount;
};

void LogInvalid() {
    LogMsg(2, "Invalid cinematic script received");
}

// A zero-terminated UTF-16 string into the pool; false when the bytes end
// before its terminator (the pool is then left as it was).
bool ReadString(CByteReader& r, CArray<char16_t>& pool, uint32_t* offset) {
    const unsigned start = pool.Count();
    for (;;) {
        const char16_t unit = char16_t(r.U16());
        if (r.Error()) {
            pool.SetCount(start);
            return false;
        }
        pool.Add(unit);
        if (!unit)
            break;
    }
    *offset = start;
    return true;
}

// One statement after its code byte, in the order of its definition.
bool ReadStatement(CByteReader& r, const CineStatementDef& def, bool grouped, CArray<char16_t>& pool,
                   Statement* st) {
    for (const CineStatementEntry* e = def.entries; e->targetField != CINE_FIELD_END; ++e) {
        if (e->targetField == FIELD_STATEMENT)
            continue;  // the code byte, read already
        if (e->targetField == FIELD_GROUP && !grouped) {
            st->group = 0;
            continue;
        }
        uint32_t value = 0;
        switch (e->kind) {
        case 0:
            value = r.U8();
            break;
        case 1:
            value = r.U16();
            break;
        case 2:
        case 4:
            value = r.U32();
            break;
        case 3:
            if (!ReadString(r, pool, &value))
                return false;
            break;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable \"kind\"");
        }
        if (r.Error())
            return false;
        switch (e->targetField) {
        case FIELD_GROUP:
            st->group = value;
            break;
        case FIELD_TRACK:
            st->track = value;
            break;
        case FIELD_TIME:
            st->timeMs = value;
            break;
        default:
            ASSERT_TEXT(st->opCount < MAX_OPERANDS, "st->opCount < MAX_OPERANDS");
            st->ops[st->opCount++] = value;
        }
    }
    return true;
}

void DefinePoint(CineScript* s, const Statement& st) {
    CinePointSlot& slot = s->points[st.ops[0] & 0xFF];
    slot.defined = true;
    slot.point.x = float(int32_t(st.ops[1]));
    slot.point.y = float(int32_t(st.ops[2]));
    if (st.statement == 8) {
        slot.point.z = float(int32_t(st.ops[3]));
        return;
    }
    float z = 0;
    if (!MapQueryTerrainAltitude(MapPoint{slot.point.x, slot.point.y, 0}, 0, &z))
        LogMsg(2, "Cinematic point %u (%g, %g) has no terrain under it", st.ops[0], double(slot.point.x),
               double(slot.point.y));
    slot.point.z = z;
}

void Parse(CineScript* s, uint32_t byteCount, const uint8_t* bytes) {
    if (!byteCount || !bytes) {
        LogInvalid();
        return;
    }
    CByteReader r(bytes, byteCount);
    const bool grouped = r.U8() != 0;
    while (!r.AtEnd()) {
        Statement st{};
        st.statement = r.U8();
        // The code is checked before the table is asked: the look-up
        // asserts its range, and a server's byte is no invariant of ours.
        const CineStatementDef* def =
            st.statement < CINE_STATEMENTS ? CineGetStatementDef(st.statement) : nullptr;
        if (!def || !ReadStatement(r, *def, grouped, s->pool, &st)) {
            LogInvalid();
            break;
        }
        if (st.statement == 8 || st.statement == 9) {
            DefinePoint(s, st);
            continue;
        }
        CineEvent e{st.statement, st.group, st.track, float(st.timeMs) / 1000.0f, 0, 0, 0, 0};
        uint32_t* ops[MAX_OPERANDS] = {&e.a, &e.b, &e.c, &e.d};
        for (unsigned i = 0; i < st.opCount; ++i)
            *ops[i] = st.ops[i];
        s->events.Add(e);
    }
    // The track index: events of a track are expected in one run; a track
    // whose events come in several runs keeps its last.
    uint32_t highest = 0;
    for (const CineEvent& e : s->events)
        highest = e.track > highest ? e.track : highest;
    if (s->events.Count())
        s->tracks.SetCount(highest + 1);
    for (CineTrack& t : s->tracks)
        t = CineTrack{0, 0};
    uint32_t current = UINT32_MAX;
    for (unsigned i = 0; i < s->events.Count(); ++i) {
        const uint32_t track = s->events[i].track;
        if (track != current) {
            s->tracks[track] = CineTrack{i, 0};
            current = track;
        }
        ++s->tracks[track].count;
    }
}

template <class K>
void AddKey(CineScript* s, CArray<K>& list, const K& key) {
    if (list.Count() >= CINE_SCHEDULE_MAX) {
        if (!s->scheduleLogged)
            LogMsg(2, "Cinematic script schedules more than %u entries; the rest are dropped", CINE_SCHEDULE_MAX);
        s->scheduleLogged = true;
        return;
    }
    list.Add(key);
}

bool IsTimedAction(uint32_t statement) {
    switch (statement) {
    case 1:
    case 27:
    case 28:
    case 34:
    case 37:
    case 40:
    case 41:
    case 44:
    case 76:
    case 89:
    case 90:
        return true;
    default:
        return (statement >= 10 && statement <= 22) || (statement >= 50 && statement <= 58) ||
               (statement >= 82 && statement <= 86);
    }
}

void ScheduleEvent(CineScript* s, const CineEvent& e, float t) {
    switch (e.statement) {
    case 23:
        AddKey(s, s->angleKeys,
               CineAngleKey{t, 23, CineAngleKeyFlags(e.d),
                            CineAngle{float(e.a), CineAngleFromDegrees(float(int16_t(e.b))),
                                      CineAngleFromDegrees(float(int8_t(e.c))), e.d}});
        return;
    case 24:
        AddKey(s, s->angleKeys, CineAngleKey{t, 24, CineAngleKeyFlags(e.a), CineAngle{0, 0, 0, e.a}});
        return;
    case 25:
        AddKey(s, s->fovKeys, CineFovKey{t, 25, CineInterpFlags(e.b), CineAngleFromDegrees(float(int8_t(e.a))), e.b});
        return;
    case 26:
        AddKey(s, s->fovKeys, CineFovKey{t, 26, CineInterpFlags(e.a), 0, e.a});
        return;
    case 29:
        AddKey(s, s->lookAtKeys, CineLookAtKey{t, 29, CineInterpFlags(e.b) | CINE_KEY_CHARACTER, e.a, e.b, 0, {}});
        return;
    case 30:
        AddKey(s, s->lookAtKeys, CineLookAtKey{t, 30, CineInterpFlags(e.b), e.a, e.b, 0, {}});
        return;
    case 31:
        AddKey(s, s->lookAtKeys, CineLookAtKey{t, 31, CineInterpFlags(e.b), e.a, e.b, e.c, {}});
        return;
    case 32:
        AddKey(s, s->lookAtKeys, CineLookAtKey{t, 32, CineInterpFlags(e.a), e.a, 0, 0, {}});
        return;
    case 33:
        AddKey(s, s->lookAtKeys, CineLookAtKey{t, 33, CINE_KEY_CHARACTER | CINE_KEY_FOLLOW, e.a, 0, 0, {}});
        return;
    default:
        if (IsTimedAction(e.statement))
            CineScriptSchedule(s, CineAction{t, e.statement, e.group, e.a, e.b, e.c, 0});
    }
}

// The game camera becomes the start and the present camera; a camera that
// cannot be read skips the cinematic, which then ends at its next update.
void CaptureStart(CineScript* s) {
    CineAngle angle;
    float fov;
    CVector3 lookAt;
    if (!CineCameraCapture(&angle, &fov, &lookAt)) {
        CineScriptSkip(s);
        return;
    }
    s->angle = s->startAngle = angle;
    s->fov = s->startFov = CINE_DEFAULT_FOV;
    s->lookAt = s->startLookAt = lookAt;
    CVector3 position, at;
    uint32_t flags = 0;
    CineScriptGetCamera(s, &position, &at, &fov, &flags);  // the position kept for a camera without distance
}

}  // namespace cinescript

float CineAngleFromDegrees(float degrees) {
    constexpr float PI = 3.14159265358979323846f;
    constexpr float TWO_PI = 2 * PI;
    float radians = std::fmod(degrees * PI / 180.0f, TWO_PI);
    if (radians > PI)
        radians -= TWO_PI;
    else if (radians < -PI)
        radians += TWO_PI;
    return radians;
}

uint32_t CineInterpFlags(uint32_t mode) {
    if (!mode)
        return 0;
    if (!(mode & 0x18))
        return CINE_KEY_INTERPOLATE;
    if (((mode >> 3) & 3) == 1)
        return CINE_KEY_INTERPOLATE | CINE_KEY_EASE_IN;
    return CINE_KEY_INTERPOLATE | CINE_KEY_EASE_OUT;
}

uint32_t CineAngleKeyFlags(uint32_t mode) {
    if (!mode)
        return 0;
    uint32_t flags = CINE_KEY_INTERPOLATE;
    if ((mode & 6) == 2)
        flags |= CINE_KEY_YAW_DOWN;
    else if ((mode & 6) == 4 || (mode & 6) == 6)
        flags |= CINE_KEY_YAW_UP;
    if ((mode & 0x18) == 8)
        flags |= CINE_KEY_EASE_IN;
    else if ((mode & 0x18) == 0x10 || (mode & 0x18) == 0x18)
        flags |= CINE_KEY_EASE_OUT;
    return flags;
}

bool CineScriptSchedule(CineScript* s, const CineAction& action) {
    if (s->scheduled >= CINE_SCHEDULE_MAX) {
        if (!s->scheduleLogged)
            LogMsg(2, "Cinematic script schedules more than %u entries; the rest are dropped", CINE_SCHEDULE_MAX);
        s->scheduleLogged = true;
        return false;
    }
    CineAction scheduled = action;
    scheduled.order = s->scheduled++;
    s->actions.Add(scheduled);
    std::push_heap(s->actions.begin(), s->actions.end(), CineActionLater);
    return true;
}

const CVector3* CineScriptGetPoint(const CineScript* s, uint32_t point) {
    if (point >= CINE_POINTS || !s->points[point].defined)
        return nullptr;
    return &s->points[point].point;
}

const char16_t* CineScriptGetTokenName(const CineScript* s, uint32_t token) {
    if (token > CINE_TOKEN_MAX || !s->tokens[token].bound)
        return nullptr;
    return s->names[s->tokens[token].name].text;
}

uint32_t CineScriptGetTokenAgent(const CineScript* s, uint32_t token) {
    if (token > CINE_TOKEN_MAX || !s->tokens[token].bound)
        return 0;
    return s->tokens[token].agent;
}

CineScript* CineScriptCreate(uint32_t byteCount, const uint8_t* bytes) {
    CineScript* s = new CineScript();
    s->tokens = new CineTokenSlot[CINE_TOKEN_MAX + 1]{};
    s->fov = s->startFov = CINE_DEFAULT_FOV;
    cinescript::Parse(s, byteCount, bytes);
    SndAddCallback(CineScriptSoundCallback, CINE_SOUND_CALLBACK_ID, reinterpret_cast<uintptr_t>(s));
    SndSetParam(CINE_SOUND_PARAM, 1);
    return s;
}

void CineScriptBegin(CineScript* s) {
    s->flags |= CINE_FLAG_STARTED;
    for (unsigned type = 0; type < SND_TYPES; ++type) {
        s->savedVolumes[type] = SndGetTypeVolume(type);
        SndSetTypeScale(type, 1, 0);
    }
    cinescript::CaptureStart(s);
}

void CineScriptAddToken(CineScript* s, uint32_t token, uint32_t agent, const char16_t* name) {
    if (token > CINE_TOKEN_MAX) {
        LogMsg(2, "Cinematic token %u out of range (agent %u)", token, agent);
        return;
    }
    CineTokenSlot& slot = s->tokens[token];
    if (!slot.bound) {
        s->tokensInOrder.Add(token);
        slot.name = s->names.Count();
        s->names.Push();
    }
    slot.bound = true;
    slot.agent = agent;
    StrCopy(s->names[slot.name].text, name ? name : u"", CINE_NAME_CHARS);
}

void CineScriptPlayTrack(CineScript* s, uint32_t track) {
    if (track >= s->tracks.Count())
        return;
    if (track == 1) {
        s->time = 0;
        cinescript::CaptureStart(s);
        if (s->flags & CINE_FLAG_ENDING)
            return;
        s->flags |= CINE_FLAG_CAMERA_CAPTURED;
    }
    if (track != 0) {
        // The track's keyframes start from the present view.
        cinescript::AddKey(s, s->angleKeys, CineAngleKey{s->time, 23, 0, s->angle});
        cinescript::AddKey(s, s->fovKeys, CineFovKey{s->time, 25, 0, s->fov, 0});
        cinescript::AddKey(s, s->lookAtKeys, CineLookAtKey{s->time, 30, CINE_KEY_PREPARED, 0, 0, 0, s->lookAt});
    }
    const CineTrack t = s->tracks[track];
    for (uint32_t i = t.first; i < t.first + t.count; ++i)
        cinescript::ScheduleEvent(s, s->events[i], s->time + s->events[i].time);
}

void CineScriptAdvance(CineScript* s, float seconds) {
    s->time += seconds;
    CineScriptApplyCamera(s);
    // An action may schedule others that are due at once (a repeat): they
    // run in this call too, within the schedule budget.
    while (s->actions.Count() && s->actions[0].time <= s->time) {
        std::pop_heap(s->actions.begin(), s->actions.end(), CineActionLater);
        const CineAction action = s->actions.Top();
        s->actions.SetCount(s->actions.Count() - 1);
        CineScriptExecute(s, action);
    }
}

void CineScriptSkip(CineScript* s) {
    s->flags |= CINE_FLAG_ENDING;
    s->angleKeys.Clear();
    s->fovKeys.Clear();
    s->lookAtKeys.Clear();
    s->actions.Clear();
    s->angle = s->startAngle;
    s->fov = s->startFov;
    s->lookAt = s->startLookAt;
}

void CineScriptRestoreVolumes(CineScript* s) {
    if (!(s->flags & CINE_FLAG_VOLUMES_CHANGED))
        return;
    for (unsigned type = 0; type < SND_TYPES; ++type) {
        SndSetTypeVolume(type, s->savedVolumes[type]);
        SndSetTypeScale(type, 1, 0);
    }
}

void CineScriptDestroy(CineScript* s) {
    if (!s)
        return;
    for (uint32_t agent : s->lipSyncAgents)
        AvCharStopLipSync(agent);
    for (HSound sound : s->sounds)
        SndStop(sound, 500);
    SndSetParam(CINE_SOUND_PARAM, 0);
    SndRemoveCallback(CINE_SOUND_CALLBACK_ID);
    // Every character the script was given shows fully again.
    for (uint32_t token : s->tokensInOrder)
        AvCharSetFade(s->tokens[token].agent, 1, 0);
    PostProcFadeOut(0);
    for (unsigned type = 0; type < SND_TYPES; ++type)
        SndSetTypeScale(type, 1, cinescript::TYPE_RAMP_MS);
    for (char16_t* text : s->texts)
        MemFree(text);
    delete[] s->tokens;
    delete s;
}
