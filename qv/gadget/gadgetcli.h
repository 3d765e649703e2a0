// What the gadget client keeps: the gadget kinds (model, flags, scale,
// name) the server describes (message 266), and one object per gadget
// agent (agent definition 2) whose view it makes and removes with the
// agent. Agents of definition 3 belong to gadgets and get no object.
//
// Least form: the kinds and objects are plain stores; an unknown kind reads
// as a zeroed record and an unknown gadget has no name. Kind ids come from
// the server: an agent made of a kind the server never described gets no
// view (logged). The other gadget messages are not acted on yet. Game
// thread only.
#pragma once

#include <cstdint>

#include "engine/agent/agent.h"

struct GadgetKind {
    uint32_t modelFileId;
    uint32_t flags;  // bit 0: the gadget is shown by no view
    uint32_t scalePercent;
};
inline constexpr uint32_t GADGET_KIND_FLAG_NO_VIEW = 0x1;
inline constexpr unsigned GADGET_NAME_CHARS = 32;

const GadgetKind& GadgetCliGetKind(uint32_t kind);
// The gadget's own name, else its kind's; null: none.
const char16_t* GadgetCliGetName(uint32_t agent);

void GadgetCliSetKind(uint32_t kind, const GadgetKind& record);
void GadgetCliSetName(uint32_t agent, const char16_t* name);
void GadgetCliResetRecords();

// Message 266: a kind's model, flags and scale (block), and its name when
// the text is not empty.
void GadgetCliOnMsg266(uint32_t kind, const uint32_t* block, const char16_t* name);

// The factories of agent definitions 2 and 3 (registered with the
// client's context).
void GadgetCliCreate(uint32_t agent, uint32_t kind, void* serverData, AgentNotifyFunc* notifyFunc, void** object,
                     float radius[3], uint32_t mask[3]);
void GadgetCliCreateSilent(uint32_t agent, uint32_t defValue, void* serverData, AgentNotifyFunc* notifyFunc,
                           void** object, float radius[3], uint32_t mask[3]);
unsigned GadgetCliCountObjects();
