// The game view's key commands: what the player's bound keys do in the
// world. The frame system maps the OS keys to command ids and sends the
// view a press (FRAME_MSG_KEY_DOWN) and a release (FRAME_MSG_KEY_UP) of
// each command the view registered for; the view opens and closes its
// windows, selects targets, uses skills, commands heroes and moves the
// camera by them.
//
// A press goes, in this order: to the game master's debug keys; to the
// free camera while it is on; nowhere during a cinematic; nowhere when the
// start-menu items bound to the command are none of them available here;
// command 140 toggles the world map; nowhere else while the world map is
// open at full size; to the movement input (not for an observer or under
// the free camera), which closes the NPC dialogs when it takes the
// command; then to the command table. Held commands (137, 144, 148, 176,
// 208, 304) set their state on the press and undo it on the release.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgKey;
struct PartyMember;

// Command ids (the bindable key commands run from 128 to 306).
enum : uint32_t {
    GMVIEW_KEY_FIRST = 128,
    GMVIEW_KEY_TERM = 307,
    GMVIEW_KEY_ACTION_CANCEL = 175,
    GMVIEW_KEY_COMMAND_HENCHMEN = 214,
    GMVIEW_KEY_COMMAND_HERO1 = 215,
    GMVIEW_KEY_COMMAND_HERO3 = 217,
    GMVIEW_KEY_COMMAND_PARTY_CANCEL = 219,
    GMVIEW_KEY_COMMAND_HERO4 = 258,
    GMVIEW_KEY_COMMAND_HERO7 = 261,
};
// Modifier bits of a key message: 0x4 reverses a direction.
enum : uint32_t {
    GMVIEW_KEY_MOD_2 = 0x2,
    GMVIEW_KEY_MOD_REVERSE = 0x4,
};

// A press (FRAME_MSG_KEY_DOWN) and a release (FRAME_MSG_KEY_UP); 1 when
// the view took the command.
int GmViewOnKeyCommand(uint32_t viewId, const FrameMsgKey& key);
int GmViewOnKeyRelease(uint32_t viewId, const FrameMsgKey& key);

// The compass's hero flags: 219 cancels every flag (compass message 75
// with 0), 214-217 and 258-261 place flag 0-7 (message 74), the cancel
// command (175) flag 8. Nothing without the compass.
void GmViewCommandHeroFlag(uint32_t viewId, uint32_t command);
// Skill slot (0-7) of the hero whose commander has the order (0-6).
void GmViewUseHeroSkill(uint32_t order, uint32_t slot);
// The own party's member at the position (0-11) becomes the target.
void GmViewSelectPartyMember(uint32_t position);
// The target steps to the next (or previous) party member, from the
// current target's place, over members whose agents are gone.
void GmViewCyclePartyTarget(bool forward);

// What the key commands read of the world and do in it: the agent views'
// selection, the character client's requests, the camera. The tests
// replace them.
enum : unsigned {
    GMVIEW_SELECT_NEAREST,
    GMVIEW_SELECT_NEXT,
    GMVIEW_SELECT_PREVIOUS,
    GMVIEW_SELECT_STEP_FORWARD,
    GMVIEW_SELECT_STEP_BACKWARD,
};
struct GmViewKeyOps {
    // The controlled character (the controlled view's agent when the
    // character client names none), the targets, an agent's state.
    uint32_t (*controlled)();
    uint32_t (*target)();
    uint32_t (*manualTarget)();
    uint32_t (*autoTarget)();
    bool (*isValid)(uint32_t agent);
    bool (*passes)(uint32_t agent, uint32_t mask);
    uint32_t (*charFlags)(uint32_t agent);
    uint32_t (*playerOf)(uint32_t agent);  // 0: no player's character
    const char16_t* (*playerName)(uint32_t player);
    uint32_t (*playerAgent)(uint32_t player);
    // The own party's member at the position, null past the last.
    const PartyMember* (*partyMember)(uint32_t position);
    uint32_t (*heroAgent)(uint32_t hero);   // 0: not activated
    uint32_t (*petOf)(uint32_t owner);      // 0: none
    uint32_t (*hotKeySkill)(uint32_t agent, uint32_t slot);
    // Selection: one of GMVIEW_SELECT_... over the mask.
    uint32_t (*select)(unsigned how, uint32_t mask);
    void (*selectAgent)(uint32_t agent);
    void (*clearSelection)();
    // Requests.
    void (*interact)(uint32_t agent, uint32_t doubleClick);
    void (*useHotkey)(uint32_t agent, uint32_t slot);
    void (*useSkillNow)(uint32_t agent, uint32_t slot);
    void (*useSkillOn)(uint32_t agent, uint32_t slot, uint32_t target);
    void (*cancelAction)();
    void (*cancelPending)();
    void (*walkSuspend)();
    void (*dropBundle)();
    // The camera.
    void (*lookAt)(uint32_t agent);
    void (*lookBehind)(uint32_t on);
    void (*freeLook)(uint32_t on);
    void (*zoom)(int steps);
};
const GmViewKeyOps& GmViewDefaultKeyOps();
// Null puts the defaults back.
void GmViewSetKeyOps(const GmViewKeyOps* ops);
