// Two developer windows for tuning, opened from the in-game view's debug
// aids.
//
// The sound window: sliders for the 3-D distance model (fall-off, minimum
// and maximum distance as percentages of a default distance, the default
// distance itself), applied to the sound system at once and kept for the
// program's run, and one slider per sound category (-4000..0, back to 0
// whenever the window opens). Only one sound window exists at a time.
//
// The text window: a scrolling list with a sample of each interface text
// style and a description of its font, effects, colour and height, then a
// sample of each named markup colour.
//
// Game thread only.
#pragma once

#include <cstdint>
#include <string>

struct FrameMsgHdr;
struct ConstTextStyle;

enum : uint32_t {
    DLG_DEV_SOUND_CHILD_FALLOFF = 1,  // each slider's label is its code - 1, its value text its code + 1
    DLG_DEV_SOUND_CHILD_MIN_DIST = 4,
    DLG_DEV_SOUND_CHILD_MAX_DIST = 7,
    DLG_DEV_SOUND_CHILD_DEF_DIST = 10,
    DLG_DEV_SOUND_CHILD_DEF_MIN = 12,
    DLG_DEV_SOUND_CHILD_DEF_MAX = 13,
    DLG_DEV_SOUND_CHILD_CATEGORY = 15,  // category k's slider: 15 + 3k
};
inline constexpr unsigned DLG_DEV_SOUND_CATEGORIES = 23;
inline constexpr unsigned DLG_DEV_SOUND_CONTROLS = 14 + 3 * DLG_DEV_SOUND_CATEGORIES;  // 83
inline constexpr const char16_t* DLG_DEV_SOUND_FORM = u"GmView-DlgDevSound";

// The distance settings as the sliders hold them.
struct DlgDevSoundSettings {
    int32_t falloff;      // hundredths
    int32_t minPercent;   // of the default distance
    int32_t maxPercent;
    int32_t defDistance;
};
const DlgDevSoundSettings& DlgDevSoundGetSettings();
// A category's value; its name.
int32_t DlgDevSoundGetCategory(unsigned index);
const char16_t* DlgDevSoundGetCategoryName(unsigned index);

// The literal text a value text of this code shows for value (codes 2, 5,
// 8, 11 and the categories' 16 + 3k).
std::u16string DlgDevSoundFormatValue(uint32_t code, int32_t value);

int DlgDevSoundProc(const FrameMsgHdr* hdr, void* msg, void* out);

inline constexpr uint32_t DLG_DEV_TEXT_SAMPLE = 41;
inline constexpr uint32_t DLG_DEV_TEXT_INFO_COLOR = 0xFFC7F0FE;
inline constexpr unsigned DLG_DEV_TEXT_MARKUP_COLORS = 15;
inline constexpr int32_t DLG_DEV_TEXT_MARKUP_STYLE = 9;
// The description of a text style (index, its record and font height).
std::u16string DlgDevTextDescribe(unsigned index, const ConstTextStyle& style, float height);
// The description of text style index from the constant tables.
std::u16string DlgDevTextStyleInfo(unsigned index);

int DlgDevTextProc(const FrameMsgHdr* hdr, void* msg, void* out);
