// What the dialog, tip and button looks share: archive art in content
// layers, the close box's image by its state, the colour word. Game thread
// only.
#pragma once

#include <cstdint>

#include "base/rtl/file.h"
#include "engine/frame/frame.h"

inline constexpr unsigned UI_CTL_ART_VALUE = 7;  // the art's texture operation
// The close box of dialogs and tips: normal, hot, pressed; 16 x 16 in 64 x 16.
inline constexpr uint32_t UI_CTL_ART_CLOSE_LIST = 134733;

// The archive path of an art file (the frame system's art names).
struct UiCtlArtPath {
    explicit UiCtlArtPath(uint32_t fileId) { FileMakeArchivePath(fileId, 0, path); }
    char16_t path[4];
};

inline void UiCtlAddNineSlice(uint32_t frameId, const FrameRectF& rect, uint32_t fileId, FramePoint dims,
                              unsigned layer, HGrModel* model = nullptr, unsigned value = UI_CTL_ART_VALUE) {
    FrameContentAddArtNineSlice(frameId, &rect, UiCtlArtPath(fileId).path, dims, value, 0, layer, model);
}

// The light laid over a framed control under the mouse.
inline constexpr uint32_t UI_CTL_ART_HIGHLIGHT = 134700;
inline void UiCtlAddHighlight(uint32_t frameId, const FrameRectF& rect, unsigned layer) {
    FrameContentAddArt(frameId, &rect, UiCtlArtPath(UI_CTL_ART_HIGHLIGHT).path, {32, 32}, {0, 0}, {32, 32}, 14,
                       0x100000, layer, nullptr);
}

// The close box's image: 0 normally, 1 while the mouse is over it, 2 while
// it is also held down there.
inline unsigned UiCtlCloseImage(uint32_t frameId) {
    int click = 0, track = 0;
    FrameGetNonClientElements(frameId, &click, &track);
    return track != FRAME_ELEMENT_CLOSE ? 0 : click == FRAME_ELEMENT_CLOSE ? 2 : 1;
}

// A colour message (msg: const uint32_t*) for the class's colour word: a new
// colour redraws the frame, the same one does not.
inline void UiCtlSetColorWord(const FrameMsgHdr* hdr, const void* msg) {
    const uint32_t color = *static_cast<const uint32_t*>(msg);
    if (color != *hdr->param) {
        *hdr->param = color;
        FrameInvalidate(hdr->frameId);
    }
}
