// The gadget client: the interactive objects of a map that are agents
// without being characters (doors, chests, shrines, banners). It keeps the
// gadget kinds the server describes for the map (message 266), gives every
// gadget agent (agent definition 2) a small object whose view it makes and
// removes with the agent, relays the server's gadget commands to the
// gadget's view and to the map's props, and paints team colours or emblems
// onto prop textures. Agents of definition 3 belong to gadgets and get no
// object.
//
// Its record is the context of property slot 14 (GadgetMsgStartup
// registers it). Everything here comes from the server and is checked
// first: kind ids stay below GADGET_KIND_LIMIT, names within their fields,
// sequence indexes within the table, team tokens must name a team; what
// fails is logged at severity 2 and ignored. Game thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/rtl/handle.h"
#include "engine/agent/agent.h"

struct GadgetKind {
    uint32_t modelFileId;
    uint32_t flags;         // bit 0: the gadget is shown by no view
    uint32_t scalePercent;  // 100: as modelled
    std::u16string name;    // empty: none
};
inline constexpr uint32_t GADGET_KIND_FLAG_NO_VIEW = 0x1;
inline constexpr uint32_t GADGET_KIND_LIMIT = 0x10000;
inline constexpr unsigned GADGET_NAME_CHARS = 32;
inline constexpr unsigned GADGET_TEXT_CHARS = 122;

// The gadget's state flags (message 280): bit 0 opened, bit 5 disabled.
inline constexpr uint32_t GADGET_STATE_OPEN = 0x1;
inline constexpr uint32_t GADGET_STATE_DISABLED = 0x20;

// The sequences message 273 plays, by the server's index.
inline constexpr unsigned GADGET_SEQUENCES = 9;
extern const uint32_t GADGET_SEQUENCE_IDS[GADGET_SEQUENCES];

// UI messages: 162 a gadget text (GadgetUiText), 164 the interaction
// dialog of an object (the character client's CharUiDialogSpeech, as an
// object's, for the agent message 271 names, with the text messages 270
// built, null when none came). The payload is the sender's for the
// broadcast.
inline constexpr uint32_t UI_MSG_GADGET_TEXT = 0x10000000 + 162;
inline constexpr uint32_t UI_MSG_GADGET_PENDING_TEXT = 0x10000000 + 164;
struct GadgetUiText {
    uint32_t value;
    const char16_t* text;
};

// The slot's context: the factories of definitions 2 and 3 are registered
// with the agents, the kinds start empty. Destroying it frees the kinds and
// the objects of gadget agents still alive (the agent system frees its
// agents after it without telling their owners).
void* GadgetCliContextCreate();
void GadgetCliContextDestroy(void* context);

// A kind the server never described reads as a zeroed record.
const GadgetKind& GadgetCliGetKind(uint32_t kind);
uint32_t GadgetCliGetKindCount();
// The gadget's own name, else its kind's; null: none, or no gadget agent.
const char16_t* GadgetCliGetName(uint32_t agent);
// A gadget agent's state flags (0 for anything else).
uint32_t GadgetCliGetState(uint32_t agent);

// Empties the kinds and frees the objects (tests).
void GadgetCliResetRecords();

// The factories of agent definitions 2 and 3.
void GadgetCliCreate(uint32_t agent, uint32_t kind, void* serverData, AgentNotifyFunc* notifyFunc, void** object,
                     float radius[3], uint32_t mask[3]);
void GadgetCliCreateSilent(uint32_t agent, uint32_t defValue, void* serverData, AgentNotifyFunc* notifyFunc,
                           void** object, float radius[3], uint32_t mask[3]);
unsigned GadgetCliCountObjects();

// The texture callback message 275 installs on props: the map calls it
// with a prop's team texture, the team token and whether the texture is
// the emblem slot. It tints the texture with the team's colour, or draws
// the team's emblem into the emblem slot.
void GadgetCliTeamTextureCallback(HHandle texture, uint32_t team, int emblemSlot);

// The map operations the commands use; tests put recorders in their place.
struct GadgetMapOps {
    bool (*isLoaded)();
    void (*playSequence)(uint32_t key, uint32_t sequence, uint32_t mode);
    void (*setRecord)(uint32_t key, const float values[5]);
    void (*blitTexture)(uint32_t key, unsigned slot);
    void (*setTextureCallback)(uint32_t key, uint32_t team, void (*callback)(HHandle, uint32_t, int));
    void (*enablePathLayer)(uint32_t key, unsigned layer, bool enable);
    void (*setSightState)(uint32_t key, uint32_t state);
};
// Null puts the map's own back.
void GadgetCliSetMapOps(const GadgetMapOps* ops);
