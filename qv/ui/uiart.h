// Interface art shared by several screens. So far the banner bar along the
// top of the load screen.
#pragma once

#include <cstdint>

inline constexpr uint32_t UI_ART_BANNER_FILE_ID = 205455;
inline constexpr float UI_ART_BANNER_HEIGHT = 128.0f;
inline constexpr float UI_ART_BANNER_CAP = 384.0f;

// Builds the banner for a frame of width x height (client units, y up) and
// makes it the only model of the frame's content layer `layer`: a left cap,
// a stretched middle and a right cap mirroring the left, 128 high along the
// top edge. Caps are 384 wide, or half the width each on frames narrower
// than 768, which then show the part of the cap art that fits. Only while
// the frame rebuilds that layer (FRAME_MSG_DRAW_BACKGROUND).
void UiArtSetBannerModel(uint32_t frameId, float width, float height, unsigned layer);
