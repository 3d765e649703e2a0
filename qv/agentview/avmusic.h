// Combat music driven by the agent views: once a second on a game map the
// levels of the characters near the camera are weighed against the party's;
// with the manager's alert count and the time since the last fight this
// switches the music into and out of combat. The module also sets music
// states by index and keeps the music cues of player characters'
// animations. Game thread only.
//
// AvInit starts it (AvMusicInit), AvUpdate runs AvMusicUpdate every frame
// and AvDestroyAll ends it.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"

void AvMusicInit();
void AvMusicDestroy();
void AvMusicUpdate(float elapsed);
// A fight involving the party was seen: combat music may begin.
void AvMusicOnDamage();
// The music state of the table's row (rows 0-22; others do nothing).
void AvMusicSetState(unsigned index);
// The sound update's call: combat ends once its music has faded.
void AvMusicCallback(uintptr_t value);
// A player character's animation with music of its own started (the
// sequence's id) or ended.
void AvMusicNoteCue(uint32_t agent, const CVector3& position, uint32_t seqId);
void AvMusicForgetAgent(uint32_t agent);

// ---- tests
struct AvMusicTestState {
    float intensity;
    bool combat;
    bool glow;
    float fightTimer;
    unsigned cues;  // cues held
};
AvMusicTestState AvMusicTestGet();
