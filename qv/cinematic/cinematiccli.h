// The cinematic client: in-game cutscenes that the game server scripts and
// the client plays with the game's own characters, camera and sounds.
//
// The server sends a script in pieces (message 262, an empty piece ends
// the transfer and builds the script), binds its character tokens to
// agents (260), starts it (261; 259 starts an empty one) and tells it which
// tracks to play (258); 263 asks it to end once its pending actions have
// run and 256 skips it. While a script exists the game camera calls
// CinematicCliUpdate every camera update and takes its camera from it; the
// user's skip request goes back as message 105.
//
// Starting pauses the map's updates, puts the agent views in cinematic
// mode, tells the interface (UI message 117) and suspends downloads; ending
// undoes each and tells the interface (121), except on a reset.
//
// Outside data: messages that need a script (258 to 263) without one are
// logged and dropped, 261 for a script already started likewise; the
// pieces of one script are at most CINEMATIC_SCRIPT_MAX_BYTES together
// (more is logged and the transfer dropped). The context is property slot
// 12. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

inline constexpr uint32_t CINEMATIC_SCRIPT_MAX_BYTES = 1u << 20;
inline constexpr uint32_t CINEMATIC_BYTES_CHUNK = 256;

// UI messages of the client.
enum : uint32_t {
    UI_MSG_CINE_NOTIFY = 0x10000074,   // {u32, u32}: message 257's bytes
    UI_MSG_CINE_START = 0x10000075,    // payload word: 1 a script, 0 an empty one
    UI_MSG_CINE_END = 0x10000079,      // no payload
    UI_MSG_CINE_FLAGGED = 0x1000007A,  // no payload: message 259 with a flag
};

// Flags of CinematicCliUpdate.
enum : uint32_t {
    CINEMATIC_UPDATE_ENDED = 0x1,
    CINEMATIC_UPDATE_LOOKAT_MOVING = 0x2,
};

struct CineScript;

// Registers the slot-12 procedures; part of the start-up list.
void CinematicCliContextRegister();
// The factory of agent definition 5 (each context made registers it).
void CinematicCliRegisterAgentDef();
// The slot-12 record's procedures (the destroy ends a running script
// quietly).
void* CinematicCliContextCreate();
void CinematicCliContextDestroy(void* context);

// Whether a script exists (loaded or playing).
bool CinematicCliIsRunning();
// The running script, null when none (the camera and tests read it).
CineScript* CinematicCliGetScript();
// The game camera's call while a cinematic runs: advances the script by
// the elapsed seconds and gives its camera. A script must exist.
void CinematicCliUpdate(float elapsed, CVector3* position, CVector3* lookAt, float* fov, uint32_t* flags);
// Leaving the game server: a running script ends without telling the
// interface, and the bytes received are dropped.
void CinematicCliReset();
// The user asks to skip: message 105 when a script exists. 0.
int CinematicCliRequestSkip();

// The handlers of the channel's messages (cinematicmsggen.h declares them
// under their message numbers).
void CinematicCliOnSkip();
void CinematicCliOnNotify(uint32_t a, uint32_t b);
void CinematicCliOnPlayTrack(uint32_t track);
void CinematicCliOnBegin(uint32_t flag);
void CinematicCliOnToken(uint32_t token, uint32_t agent, const char16_t* name);
void CinematicCliOnStart();
void CinematicCliOnScriptData(uint32_t count, const uint8_t* bytes);
void CinematicCliOnEnd();
