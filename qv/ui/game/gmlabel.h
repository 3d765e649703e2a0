// The large label over the game view: a line of text with a smaller sub
// text below it, centred, fading in, standing and fading out. The view shows
// the map's name this way as a map is entered, and other labels (a
// cinematic's title, the server's game texts) on request. At most one
// stands at a time: showing one fades out all the others.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Text styles of the sub text: the larger one for a sub text that names
// something (a guild), the plain one otherwise.
inline constexpr uint32_t GM_LABEL_SUB_STYLE_NAMED = 8;
inline constexpr uint32_t GM_LABEL_SUB_STYLE_PLAIN = 9;
inline constexpr uint32_t GM_LABEL_TEXT_STYLE = 10;
// Children of a label frame.
inline constexpr uint32_t GM_LABEL_CHILD_TEXT = 0;
inline constexpr uint32_t GM_LABEL_CHILD_SUB_TEXT = 1;
// Timers of a label frame: the text fades in, the sub text fades in, the
// label fades out.
inline constexpr uint32_t GM_LABEL_TIMER_TEXT = 0;
inline constexpr uint32_t GM_LABEL_TIMER_SUB_TEXT = 1;
inline constexpr uint32_t GM_LABEL_TIMER_FADE_OUT = 2;
// The longest display or fade a label keeps, in whole seconds.
inline constexpr uint32_t GM_LABEL_SECONDS_MAX = 0xFFFF;

// A label as GmLabelProc makes it (its create parameter). Texts are coded
// and copied at creation; the sub text may be null.
struct GmLabelRecord {
    const char16_t* text;
    const char16_t* subText;
    uint32_t subTextStyle;
    uint32_t color;  // ARGB; alpha 0 takes the text style's colour
    float delaySeconds;
    float displaySeconds;
    float fadeSeconds;
};

// A request to show a label (the record of the server's game texts): the
// sub text takes the named style when the flag is set and it is not empty;
// seconds of 0 or less stand for 4.
struct GmLabelRequest {
    const char16_t* text;
    const char16_t* subText;
    uint32_t flag;
    float seconds;
    uint32_t color;
};

// Fades out every label and shows the request's as the parent's child of
// that code. Returns the new label's frame.
uint32_t GmLabelShow(uint32_t parentId, uint32_t childCode, const GmLabelRequest* request);
// The map-name label for the current mission, child 0 of the parent: maps
// shown as type 2, 14 or 18 always get one, others only on outposts;
// mission 646 and a mission the table does not hold never. The sub text
// tells what kind of map it is, and names the guild whose hall it is or
// that holds it. Returns the frame, 0 when none was made.
uint32_t GmLabelShowMapName(uint32_t parentId);
// Every live label fades out over 1 s and is destroyed at the end; none is
// live afterwards.
void GmLabelHideAll();
// Create parameter: a GmLabelRecord.
int GmLabelProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The live labels' frames in ascending order: fills at most max ids and
// returns their count.
unsigned GmLabelGetLive(uint32_t* ids, unsigned max);
// The display and fade seconds as a label keeps them: each rounded to whole
// seconds, at most GM_LABEL_SECONDS_MAX, display in the upper half.
uint32_t GmLabelPackSeconds(float displaySeconds, float fadeSeconds);
