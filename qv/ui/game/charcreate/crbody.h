// The wizard's body scale page ("BodyScale"): a slider from -8 to 7 that
// stands beside the character on the pregame stage, spanning the figure's
// height, with a marker and a label. The page follows the figure: it asks
// the scene (CrContextGetSceneFrame) for the figure's vertical span on
// every render, fades the slider out while there is no figure on screen,
// and moves it again when the figure's projected height changes by more
// than a tenth. The value is appearance kind 5 of the creation record,
// stored in 4 bits and read back sign-extended.
//
// The page keeps the full right half of the screen whatever the form
// says. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    CR_BODY_CHILD_LABEL = 0,
    CR_BODY_CHILD_SLIDER = 1,
    CR_BODY_CHILD_MARKER = 2,
};
// The slider hands the page its track model (msg: the handle, a reference
// of the page's own).
inline constexpr uint32_t CR_BODY_MSG_TRACK = 71;
inline constexpr int32_t CR_BODY_SCALE_MIN = -8, CR_BODY_SCALE_MAX = 7;
inline constexpr uint32_t CR_BODY_KIND = 5;
inline constexpr uint32_t CR_BODY_LABEL_TEXT = 418;
inline constexpr char16_t CR_BODY_FORM[] = u"CharCreate-AppearanceBodyScale";
// Art and sound (ours in the data set, the sound one of its interface
// blips): the track, the marker and the gradient band.
inline constexpr uint32_t CR_BODY_TRACK_FILE_ID = 0x4000342;   // 128 x 32
inline constexpr uint32_t CR_BODY_MARKER_FILE_ID = 0x4000343;  // 32 x 32, nine-slice
inline constexpr uint32_t CR_BODY_GRADIENT_FILE_ID = 0x4000344;  // 256 x 256, a 16-wide band used
inline constexpr uint32_t CR_BODY_SOUND_FILE_ID = 175324;
inline constexpr float CR_BODY_TRACK_END = 87, CR_BODY_TRACK_CAP = 16, CR_BODY_GRADIENT_WIDTH = 16;
inline constexpr float CR_BODY_WOBBLE_RATE = 5.737337f, CR_BODY_WOBBLE_SPAN = 0.011021f;

// The body scale of a word's 4-bit field, sign-extended.
int32_t CrBodyScaleFromField(uint32_t field);
// Whether the figure's span (a, b) in the scene's -1..1 is off the screen
// (0, 0 is no figure).
bool CrBodySpanOffScreen(float a, float b);
// Whether a span on screen moves the slider: its top moved by more than a
// tenth of the stored top, or the slider is nearly invisible.
bool CrBodySpanMoves(float b, float storedB, float sliderOpacity);

int CrBodyScaleProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrBodyScaleSliderProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrBodyScaleMarkerProc(const FrameMsgHdr* hdr, void* msg, void* out);
