// Cinematic scripts: the game server's compact byte code for in-game
// cutscenes, and the player that runs it.
//
// A script is a format byte and a run of statements (cinestmt.h says how
// each is read). Every statement but the two point definitions (8 and 9)
// becomes an event {statement, group, track, time, operands}; events of one
// track are meant to be consecutive, and a track is the last run of events
// that carries its number. Characters are named by token numbers that the
// server binds to agents (CineScriptAddToken), places by point numbers the
// script defines itself.
//
// Playing a track schedules its events from the present script time:
// camera statements become keyframes of three lists (angle, field of view,
// look-at), which the cinematic camera applies; all others become timed
// actions, run by CineScriptAdvance when their time
// comes (screen fades and effects, texts, sounds, character animations,
// environment fades), earliest first and, at one time, in the order they
// were scheduled. Statement 90 repeats its group's events. The actions are
// kept as a heap, so a script that schedules many out of order costs
// little.
//
// Outside data: the bytes are read through CByteReader, so a cut or
// malformed statement ends parsing with the events read so far. Token
// numbers are at most CINE_TOKEN_MAX, point numbers are bytes, and one
// script schedules at most CINE_SCHEDULE_MAX timed actions over its life
// (and holds at most that many keyframes in a list): a script whose
// repeats would double without end is cut there, logged once.
//
// Texts handed out in UI messages stay valid while the script exists.
// Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/sound/snd.h"

inline constexpr uint32_t CINE_TOKEN_MAX = 1024;
inline constexpr uint32_t CINE_POINTS = 256;
inline constexpr uint32_t CINE_TRACKS = 256;
inline constexpr uint32_t CINE_SCHEDULE_MAX = 10000;
inline constexpr uint32_t CINE_NAME_CHARS = 81;  // a token's name with its terminator
inline constexpr uint32_t CINE_SOUND_CATEGORIES = 4;
inline constexpr float CINE_DEFAULT_FOV = 1.308997f;  // 75 degrees

// The sound system's callback that a script's sounds call, and the value
// that tells the sound scripts a cinematic plays.
inline constexpr uint32_t CINE_SOUND_CALLBACK_ID = 0x9F04894D;
inline constexpr uint32_t CINE_SOUND_PARAM = 0x302FD00D;

// Script flags.
enum : uint32_t {
    CINE_FLAG_CAMERA_CAPTURED = 0x1,  // track 1 took the start camera
    CINE_FLAG_LOOKAT_MOVING = 0x2,
    CINE_FLAG_VOLUMES_CHANGED = 0x4,
    CINE_FLAG_STARTED = 0x8,
    CINE_FLAG_ENDING = 0x10,
};

// Keyframe flags.
enum : uint32_t {
    CINE_KEY_EASE_IN = 0x1,
    CINE_KEY_YAW_DOWN = 0x2,
    CINE_KEY_YAW_UP = 0x4,
    CINE_KEY_EASE_OUT = 0x8,
    CINE_KEY_FOLLOW = 0x10,
    CINE_KEY_INTERPOLATE = 0x20,
    CINE_KEY_CHARACTER = 0x40,
    CINE_KEY_PREPARED = 0x80,
};

// The game UI messages of the script's actions and of the camera query.
enum : uint32_t {
    UI_MSG_CINE_CAMERA_QUERY = 0x1000006E,  // UiMsgCineCameraQuery
    UI_MSG_CINE_JITTER = 0x10000070,        // UiMsgCineJitter
    UI_MSG_CINE_SHAKE = 0x10000071,         // UiMsgCineShake
    UI_MSG_CINE_TEXT = 0x10000076,          // UiMsgCineText
    UI_MSG_CINE_CAPTION = 0x10000077,       // UiMsgCineCaption
    UI_MSG_CINE_FADE_IN = 0x1000007B,       // UiMsgCineFadeIn
    UI_MSG_CINE_FADE_OUT = 0x1000007C,      // UiMsgCineFadeOut
};

// The game camera fills the three outs (preset to +infinity).
struct UiMsgCineCameraQuery {
    float* position;  // 3 floats
    float* lookAt;    // 3 floats
    float* fov;
};
struct UiMsgCineJitter {
    float strength, seconds;
};
struct UiMsgCineShake {
    float a, b, seconds;
};
struct UiMsgCineText {
    const char16_t* text;
    uint32_t milliseconds;
};
struct UiMsgCineCaption {
    const char16_t* a;
    const char16_t* b;
    uint32_t value;
};
struct UiMsgCineFadeIn {
    float seconds;
};
struct UiMsgCineFadeOut {
    float seconds;
    uint32_t color;  // ARGB
    uint32_t mode;
};

// The camera seen from the look-at point; angles in radians.
struct CineAngle {
    float distance, yaw, pitch;
    uint32_t mode;
};

struct CineAngleKey {
    float time;
    uint32_t statement;  // 23 or 24
    uint32_t flags;
    CineAngle angle;
};
struct CineFovKey {
    float time;
    uint32_t statement;  // 25 or 26
    uint32_t flags;
    float fov;
    uint32_t mode;
};
struct CineLookAtKey {
    float time;
    uint32_t statement;  // 29 to 33
    uint32_t flags;
    uint32_t a, b, c;  // the statement's operands
    CVector3 point;    // resolved
};

// Operands are kept as read: signed ones sign-extended, strings as their
// offset in the string pool.
struct CineEvent {
    uint32_t statement, group, track;
    float time;  // seconds from the start of its track
    uint32_t a, b, c, d;
};

struct CineAction {
    float time;  // script time
    uint32_t statement, group;
    uint32_t a, b, c;
    uint32_t order;  // of scheduling: actions of one time run in this order
};
// Whether x runs after y.
inline bool CineActionLater(const CineAction& x, const CineAction& y) {
    return x.time > y.time || (x.time == y.time && x.order > y.order);
}

struct CineTrack {
    uint32_t first, count;
};

struct CineTokenSlot {
    bool bound;
    uint32_t agent;
    uint32_t name;  // index in the names
};
struct CineTokenName {
    char16_t text[CINE_NAME_CHARS];
};

struct CinePointSlot {
    bool defined;
    CVector3 point;
};

struct CineScript {
    // Camera state.
    float heightOffset;
    CineAngle angle, startAngle;
    float fov, startFov;
    CVector3 lookAt, startLookAt;

    CArray<CineTrack> tracks;
    CArray<uint32_t> tokensInOrder;  // each bound token once, first binding first
    CArray<CineEvent> events;
    CArray<CineAngleKey> angleKeys;
    CArray<CineFovKey> fovKeys;
    CArray<CineLookAtKey> lookAtKeys;
    CArray<CineAction> actions;  // a heap by CineActionLater: the next to run first
    uint32_t flags;
    CArray<uint32_t> lipSyncAgents;
    CArray<HSound> sounds;
    CArray<char16_t> pool{128};  // the script's strings; fixed once parsed
    CArray<char16_t*> texts;     // texts built by actions, freed with the script
    const char16_t* secondLine;  // statement 41's line for the sound callback
    float time;
    CineTokenSlot* tokens;  // CINE_TOKEN_MAX + 1
    CArray<CineTokenName> names;  // of the bound tokens, in binding order
    CinePointSlot points[CINE_POINTS];
    float savedVolumes[SND_TYPES];
    uint32_t scheduled;    // timed actions scheduled so far
    bool scheduleLogged;   // the limit was logged
    CVector3 lastPosition;  // the camera position last given out
};

// Radians into [-pi, pi].
float CineAngleFromDegrees(float degrees);
// Keyframe flags of a script's interpolation mode.
uint32_t CineInterpFlags(uint32_t mode);
uint32_t CineAngleKeyFlags(uint32_t mode);

// Builds the script from the bytes (none or an empty run logs "Invalid
// cinematic script received" and gives a script without events) and hooks
// it into the sound system.
CineScript* CineScriptCreate(uint32_t byteCount, const uint8_t* bytes);
void CineScriptDestroy(CineScript* script);
// The cinematic starts: the sound types' volumes are saved and the game
// camera taken as the start camera.
void CineScriptBegin(CineScript* script);
// Binds a token to an agent and its display name (at most
// CINE_NAME_CHARS - 1 characters are kept); a token above CINE_TOKEN_MAX is
// logged and ignored.
void CineScriptAddToken(CineScript* script, uint32_t token, uint32_t agent, const char16_t* name);
void CineScriptPlayTrack(CineScript* script, uint32_t track);
void CineScriptAdvance(CineScript* script, float seconds);
void CineScriptSkip(CineScript* script);
void CineScriptRestoreVolumes(CineScript* script);

// The agent bound to a token, 0 when none.
uint32_t CineScriptGetTokenAgent(const CineScript* script, uint32_t token);

// Asks the game camera where it is: false (logged) when it did not answer
// or sits straight above or below its look-at point.
bool CineCameraCapture(CineAngle* angle, float* fov, CVector3* lookAt);
// Makes two angle keyframes ready to interpolate: a return to the start
// angle takes it, both yaws are brought into [-pi, pi], and without a
// direction of its own the next turns the shorter way (its yaw moved by a
// turn when the way crosses pi).
void CineAnglePrepare(const CineScript* script, CineAngleKey* curr, CineAngleKey* next);
// Where a look-at keyframe looks; false (the point is the present look-at)
// when its token, point or agent is missing.
bool CineScriptResolveLookAt(CineScript* script, CineLookAtKey* key);
// The camera of the present script time. A distance of 0 (a keyframe's
// distance comes from the server) keeps the last position given, logged.
// Flag bit 1 is set in *flags while the look-at point moves.
void CineScriptGetCamera(CineScript* script, CVector3* position, CVector3* lookAt, float* fov, uint32_t* flags);

// Field-of-view limits.
inline constexpr float CINE_FOV_MIN = 0.5235988f;      // 30 degrees
inline constexpr float CINE_FOV_OUT_MAX = 2.3561945f;  // 135 degrees
