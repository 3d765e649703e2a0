// The doll: a character's live 3-D figure inside a frame, built from a
// packed appearance word and drawn into the frame's rectangle with a head
// and shoulders framing of its own, lit by the shared figure lights. Used
// as the base class of other windows' frames (the creation wizard's
// appearance previews among them).
//
// The figure is built when a word arrives (message 71; word 0 shows
// nothing) and starts its idle at the phase last given (message 70; a
// figure already built keeps its pace). The
// view settings (messages 73, 77 and 82) are kept as given; this form
// frames every figure alike. Nothing is drawn while the frame is hidden or
// fully transparent. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    GM_DOLL_MSG_PHASE = 70,       // msg: const float*, seconds into the idle
    GM_DOLL_MSG_APPEARANCE = 71,  // msg: the appearance word as the value
    GM_DOLL_MSG_PART_MASK = 73,   // msg: the mask as the value
    GM_DOLL_MSG_VIEW = 77,        // msg: const uint32_t[3] {mouse look, cursor, view}
    GM_DOLL_MSG_CAMERA = 82,      // msg: const uint32_t[2] {view, immediate}
    GM_DOLL_MSG_GET_APPEARANCE = 0x7ffffffe,  // out: uint32_t*, the word shown (0: none)
    GM_DOLL_MSG_GET_SETTINGS = 0x7ffffffd,    // out: GmDollSettings*
    GM_DOLL_MSG_GET_IDLE_TIME = 0x7ffffffc,   // out: float*, seconds into the figure's idle
};

// The settings a doll keeps (GmDollGetSettings).
struct GmDollSettings {
    uint32_t camera = 14, immediate = 0;  // 14: none given
    int32_t partMask = 0;
    uint32_t view[3] = {};
    float phase = 0;
};

int GmDollProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The word a doll shows, 0 for none (or for a frame without a doll).
uint32_t GmDollGetAppearance(uint32_t frameId);
GmDollSettings GmDollGetSettings(uint32_t frameId);
// How far the figure's idle has run (0 without a figure).
float GmDollGetIdleTime(uint32_t frameId);
