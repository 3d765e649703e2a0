// The attribute tip: a tool tip that describes one attribute of an agent
// and what raising or lowering it costs, for the attribute windows. The
// create value is {agent, attribute}; the frame's style picks the content:
// the value line, the lowering line or the raising line, else the
// attribute's name and description. The text follows the agent's points
// and the attribute's record as the character client reports them. Game
// thread only.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

struct CharCliAttrib;

enum : uint32_t {
    GM_TIP_ATTRIB_STYLE_VALUE = 0x1000,
    GM_TIP_ATTRIB_STYLE_DECREASE = 0x2000,
    GM_TIP_ATTRIB_STYLE_INCREASE = 0x4000,
};
inline constexpr float GM_TIP_ATTRIB_WIDTH = 400;

struct GmTipCharAttribParam {
    uint32_t agent;
    uint32_t attribute;  // below CHAR_ATTRIBS (asserted)
};

int GmTipCharAttribProc(const CtlMsgHdr* hdr, void* msg, void* out);

// What the tip shows: its sections apart by two line breaks, in the text
// buffer. mapKind and stateBit0 as the mission client gives them.
struct GmTipCharAttribFacts {
    uint32_t styles;
    uint32_t attribute;
    const CharCliAttrib* record;
    uint32_t pointsAvail;
    uint32_t mapKind;
    bool stateBit0;
};
const char16_t* GmTipCharAttribCompose(const GmTipCharAttribFacts& facts);
