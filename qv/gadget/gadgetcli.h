// What the agent views read of the gadget client: the gadget kinds (model,
// flags, scale) and a gadget's name.
//
// The gadget client's records are not built from the game server yet: this
// is their least form, a store its owner fills, answering an unknown kind
// with a zeroed record and an unknown gadget with no name. Game thread only.
#pragma once

#include <cstdint>

struct GadgetKind {
    uint32_t modelFileId;
    uint32_t flags;
    uint32_t scalePercent;
};

const GadgetKind& GadgetCliGetKind(uint32_t kind);
const char16_t* GadgetCliGetName(uint32_t agent);  // null: none

void GadgetCliSetKind(uint32_t kind, const GadgetKind& record);
void GadgetCliSetName(uint32_t agent, const char16_t* name);
void GadgetCliResetRecords();
