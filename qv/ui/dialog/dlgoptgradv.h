// The advanced panel of the graphics options page (its child 0,
// "Advanced"): terrain, reflection, texture, shadow and shader quality, the
// frame-rate cap, full-screen gamma, five switches and auto-detect. Every
// change reaches the live map, agent views and device and its preference at
// once; the panel then notifies its page (DLG_OPT_GR_ADV_NOTIFY_APPLIED).
// Control message DLG_OPT_GR_ADV_MSG_REFRESH makes it show the current
// settings again (after the page's quality preset). Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    DLG_OPT_GR_ADV_CHILD_HEADER = 0,
    DLG_OPT_GR_ADV_CHILD_TERRAIN_LABEL = 1,  // labels 1-7, one before each list and the slider
    DLG_OPT_GR_ADV_CHILD_GAMMA_LABEL = 7,
    DLG_OPT_GR_ADV_CHILD_FILTERING = 8,
    DLG_OPT_GR_ADV_CHILD_POST_PROCESS = 9,
    DLG_OPT_GR_ADV_CHILD_VSYNC = 10,
    DLG_OPT_GR_ADV_CHILD_PLAYER_RESOLUTION = 11,
    DLG_OPT_GR_ADV_CHILD_NO_LOD = 12,
    DLG_OPT_GR_ADV_CHILD_INTERFACE = 13,
    DLG_OPT_GR_ADV_CHILD_AUTO_DETECT = 14,
    DLG_OPT_GR_ADV_CHILD_TERRAIN = 15,
    DLG_OPT_GR_ADV_CHILD_REFLECTIONS = 16,
    DLG_OPT_GR_ADV_CHILD_TEXTURE = 17,
    DLG_OPT_GR_ADV_CHILD_SHADOW = 18,
    DLG_OPT_GR_ADV_CHILD_SHADER = 19,
    DLG_OPT_GR_ADV_CHILD_FPS = 20,
    DLG_OPT_GR_ADV_CHILD_GAMMA = 21,
};
inline constexpr uint32_t DLG_OPT_GR_ADV_MSG_REFRESH = 70;
inline constexpr uint32_t DLG_OPT_GR_ADV_NOTIFY_APPLIED = 6;
inline constexpr uint32_t DLG_OPT_GR_ADV_GAMMA_POSITIONS = 1001;  // slider 0-1000

int DlgOptGrAdvProc(const FrameMsgHdr* hdr, void* msg, void* out);

// Full-screen gamma (16.16 fixed point, 0 meaning 1.0) and the gamma
// slider's position. A position stores the smallest gamma that shows it
// again, and the neutral position (gamma 1.0) stores 0.
uint32_t DlgOptGrAdvGammaFromPosition(uint32_t position);
uint32_t DlgOptGrAdvPositionFromGamma(uint32_t gamma);
