/*
 * Shows a text with a sub text below it that fades in, stays a while, fades out and destroys its
 * own frame. A caller's request or the current map is turned into a GmLabelRecord, the labels
 * still showing are sent away, and a new frame reads the record while it is created. From then on
 * timers drive the label, with its two durations packed in the frame's param word. The list of
 * live frames is shared: create adds to it, destroy removes from it, and hiding empties it.
 */
#include "qv/ui/game/gmlabel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constmission.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/game/gmcontext.h"

namespace gmlabel {

constexpr uint32_t MISSION_NEVER_LABELLED = 646;
constexpr uint32_t MAP_NAME_CODE = 0;
constexpr float HIDE_SECONDS = 1.0f;
// Counted from the start of the text's fade-in, not from its end.
constexpr float SUB_TEXT_AFTER_SECONDS = 1.0f;
constexpr float TEXT_GAP = 12.0f;
constexpr float REQUEST_SECONDS_DEFAULT = 4.0f;
constexpr float REQUEST_FADE_SECONDS = 2.0f;
constexpr float MAP_NAME_DELAY_SECONDS = 3.0f;
constexpr float MAP_NAME_DISPLAY_SECONDS = 6.0f;
constexpr float MAP_NAME_FADE_SECONDS = 2.0f;
// Centred static texts that tell the label when their size changes.
constexpr uint32_t TEXT_STYLES = uint32_t(FRAME_STYLE_PARENT_LAYOUT) | CTLTEXT_STYLE_HCENTER | CTLTEXT_STYLE_VCENTER;

// Map display types.
constexpr uint32_t TYPE_GUILD_HALL = 4;

// The sub texts of the map-name label by map display type.
constexpr uint32_t TEXT_NONE = 0;
constexpr uint32_t TEXT_GUILD_NAME = 510;     // %str1% the guild's name, %str2% its tag
constexpr uint32_t TEXT_GUILD_HOLDS = 33061;  // %str1% the map's kind, %str2% the guild
struct SubTextRow {
    uint32_t displayType;
    uint32_t textId;
};
constexpr SubTextRow SUB_TEXTS[] = {
    {0, 819},     {1, 23682},  {2, 23681},  {5, 31435},  {6, 31435},  {7, 818},    {8, 1213},   {9, 820},
    {10, 32240},  {11, 31434}, {12, 23682}, {13, 32241}, {14, 23681}, {15, 23682}, {18, 71287}, {19, 77605},
};

// The live labels' frames, ascending.
std::vector<uint32_t> s_live;

// These types get a label on any kind of map; the others get one only on an outpost map.
bool AlwaysLabelled(uint32_t displayType) {
    return displayType == 2 || displayType == 14 || displayType == 18;
}

// Types without a row, such as 3 or 16, give TEXT_NONE and so no sub text. The guild hall's type 4
// has no row either, because GmLabelShowMapName builds its sub text from the guild before it would
// look here.
uint32_t SubTextId(uint32_t displayType) {
    for (const SubTextRow& row : SUB_TEXTS)
        if (row.displayType == displayType)
            return row.textId;
    return TEXT_NONE;
}

// Text 510 with the guild's name and tag; null when the guild has no name.
const char16_t* GuildName(const char16_t* name, const char16_t* tag) {
    if (!name || !*name)
        return nullptr;
    // A guild may lack a tag; the null is replaced so that the second parameter still has a
    // string.
    return TextBuildCoded(TEXT_GUILD_NAME, {{TEXT_PARAM_STR1, name}, {TEXT_PARAM_STR1 + 1, tag ? tag : u""}});
}

// The guild whose hall the player visits: its record may not have come yet,
// and then the label goes without its sub text.
const char16_t* GuildHallSubText() {
    const uint32_t guild = GuildCliGetMarkedGuild();
    const char16_t* text = guild ? GuildName(GuildCliGetGuildName(guild), GuildCliGetGuildTag(guild)) : nullptr;
    if (!text)
        LogMsg(2, "GmLabel: the guild of the hall (index %u) is not known; the map's name shows alone", guild);
    return text;
}

void Fade(uint32_t frameId, float from, float to, float seconds, uint32_t flags) {
    FrameFadeOpacity(frameId, from, to, std::max(seconds, 0.0f), flags);
}

// Reads the upper half of the word that GmLabelPackSeconds builds: 6 s shown with 2 s fades is
// packed as 0x60002, which gives 6 here and 2 in FadeSeconds.
uint32_t DisplaySeconds(uintptr_t packed) {
    return uint32_t(packed >> 16) & GM_LABEL_SECONDS_MAX;
}
uint32_t FadeSeconds(uintptr_t packed) {
    return uint32_t(packed) & GM_LABEL_SECONDS_MAX;
}

// Both lines start at opacity 0 while the label's own opacity is left alone. The timers can then
// fade each line in by itself, and one fade of the label takes both out.
uint32_t MakeText(uint32_t labelId, uint32_t code, const char16_t* text, uint32_t style, uint32_t color) {
    const uint32_t id =
        FrameCreate(labelId, TEXT_STYLES, code, CtlTextProc, const_cast<void*>(static_cast<const void*>(text)));
    FrameSetTextStyle(id, int32_t(style));
    FrameSetOpacity(id, 0);
    FrameSendMsg(id, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    return id;
}

void Create(const FrameMsgHdr* hdr, const GmLabelRecord* record) {
    const uint32_t id = hdr->frameId;
    ASSERT_TEXT(record, "record");
    FrameSetMouseFlags(id, 0, FRAME_MOUSE_ALL);
    // The insert keeps the list ascending, which the binary search on destroy relies on.
    s_live.insert(std::lower_bound(s_live.begin(), s_live.end(), id), id);
    MakeText(id, GM_LABEL_CHILD_TEXT, record->text, GM_LABEL_TEXT_STYLE, record->color);
    // The sub text's frame is made even when the record has no sub text, since Layout asserts that
    // both children exist.
    MakeText(id, GM_LABEL_CHILD_SUB_TEXT, record->subText, record->subTextStyle, record->color);
    *hdr->param = GmLabelPackSeconds(record->displaySeconds, record->fadeSeconds);
    // Only the first timer starts here. It sets the other two when it fires, so the delay shifts
    // the whole sequence.
    FrameSetTimer(id, GM_LABEL_TIMER_TEXT, std::max(record->delaySeconds, 0.0f));
}

// Runs the label's schedule. For a map name (3 s delay, 6 s display, 2 s fades) the text fades in
// from 3 to 5 s, the sub text from 4 to 6 s, and the label fades out from 9 to 11 s. The display
// time therefore includes the fade-in.
void Timer(const FrameMsgHdr* hdr, uint32_t code) {
    const uint32_t id = hdr->frameId;
    const float fade = float(FadeSeconds(*hdr->param));
    switch (code) {
        case GM_LABEL_TIMER_TEXT:
            Fade(FrameGetChild(id, GM_LABEL_CHILD_TEXT), 0, 1, fade, 0);
            FrameSetTimer(id, GM_LABEL_TIMER_SUB_TEXT, SUB_TEXT_AFTER_SECONDS);
            FrameSetTimer(id, GM_LABEL_TIMER_FADE_OUT, float(DisplaySeconds(*hdr->param)));
            break;
        case GM_LABEL_TIMER_SUB_TEXT:
            Fade(FrameGetChild(id, GM_LABEL_CHILD_SUB_TEXT), 0, 1, fade, 0);
            break;
        case GM_LABEL_TIMER_FADE_OUT:
            // The flag ends the label's life with the fade, so no caller has to destroy it.
            Fade(id, 1, 0, fade, FRAME_FADE_DESTROY);
            break;
        default:
            break;
    }
}

FrameSize Measure(uint32_t frameId, FrameSize room) {
    return FrameCalcSize(frameId, room);
}

// The two lines centred on the label: the sub text's lower edge at
// H / 2 - (both heights + the gap) / 2, the text the gap above it.
void Layout(uint32_t labelId, float width, float height) {
    const uint32_t text = FrameGetChild(labelId, GM_LABEL_CHILD_TEXT);
    const uint32_t sub = FrameGetChild(labelId, GM_LABEL_CHILD_SUB_TEXT);
    ASSERT_TEXT(text, "textId");
    ASSERT_TEXT(sub, "subTextId");
    const FrameSize textSize = Measure(text, {width, height});
    const FrameSize subSize = Measure(sub, {width, height});
    // Y grows upwards. With a height of 200, a text of 40 and a sub text of 20, the block is 72
    // high: the sub text starts at 64 and the text at 96, ending at 136, which leaves 64 above and
    // below. The gap counts even when the sub text measures 0.
    const float subBottom = height / 2 - (textSize.h + subSize.h + TEXT_GAP) / 2;
    FrameSetPosition(sub, {(width - subSize.w) / 2, subBottom}, subSize);
    FrameSetPosition(text, {(width - textSize.w) / 2, subBottom + subSize.h + TEXT_GAP}, textSize);
}

}  // namespace gmlabel

uint32_t GmLabelPackSeconds(float displaySeconds, float fadeSeconds) {
    const auto whole = [](float seconds) {
        if (!(seconds > 0))
            return 0u;
        return seconds >= float(GM_LABEL_SECONDS_MAX) ? GM_LABEL_SECONDS_MAX : uint32_t(std::lround(seconds));
    };
    return whole(displaySeconds) << 16 | whole(fadeSeconds);
}

uint32_t GmLabelShow(uint32_t parentId, uint32_t childCode, const GmLabelRequest* request) {
    using namespace gmlabel;
    ASSERT_TEXT(request, "request");
    // The named style needs both the flag and a sub text that isn't empty.
    const bool named = request->subText && *request->subText && request->flag;
    const GmLabelRecord record{request->text,
                               request->subText,
                               named ? GM_LABEL_SUB_STYLE_NAMED : GM_LABEL_SUB_STYLE_PLAIN,
                               request->color,
                               0,
                               request->seconds > 0 ? request->seconds : REQUEST_SECONDS_DEFAULT,
                               REQUEST_FADE_SECONDS};
    // Hiding must come before the create: the new frame enters the live list as it is created and
    // would otherwise be faded out with the old ones.
    GmLabelHideAll();
    return FrameCreate(parentId, 0, childCode, GmLabelProc, const_cast<GmLabelRecord*>(&record));
}

// Returns 0 when the map gets no label, and then leaves the labels already showing as they are.
// Otherwise it picks a sub text by display type, lets a holding guild's name wrap it, and replaces
// the live labels with the new one.
uint32_t GmLabelShowMapName(uint32_t parentId) {
    using namespace gmlabel;
    const uint32_t mission = MissionCliGetMissionId();
    if (mission == MISSIONS || !ConstMissionIsValid(mission) || mission == MISSION_NEVER_LABELLED)
        return 0;
    const uint32_t type = GmMissionGetDisplayType(mission);
    if (!AlwaysLabelled(type) && MissionCliGetMap() != MISSION_MAP_OUTPOST)
        return 0;
    const ConstMissionClientData* data = ConstMissionGetClientData(mission);
    const char16_t* sub = nullptr;
    uint32_t style = GM_LABEL_SUB_STYLE_PLAIN;
    if (type == TYPE_GUILD_HALL) {
        sub = GuildHallSubText();
        style = GM_LABEL_SUB_STYLE_NAMED;
    } else if (const uint32_t id = SubTextId(type); id != TEXT_NONE) {
        sub = TextBuildCodedId(id);
    }
    // A map a guild holds names it after the map's kind.
    if (data->unknown10) {
        if (const GuildTerritory* held = GuildCliGetTerritory(mission)) {
            if (const char16_t* guild = GuildName(held->guildName, held->tag)) {
                // The sub text chosen above is nested as the first parameter; without one a plain
                // string takes that place, so the guild is the second either way. If the territory
                // or the guild's name isn't known, the earlier sub text and style stay.
                const TextParam kind = sub ? TextParam(TEXT_PARAM_CODED1, sub) : TextParam(TEXT_PARAM_STR1, u"");
                sub = TextBuildCoded(TEXT_GUILD_HOLDS, {kind, {TEXT_PARAM_CODED1 + 1, guild}});
                style = GM_LABEL_SUB_STYLE_NAMED;
            }
        }
    }
    const GmLabelRecord record{TextBuildCodedId(data->nameTextId), sub,   style, 0, MAP_NAME_DELAY_SECONDS,
                               MAP_NAME_DISPLAY_SECONDS,           MAP_NAME_FADE_SECONDS};
    GmLabelHideAll();
    return FrameCreate(parentId, 0, MAP_NAME_CODE, GmLabelProc, const_cast<GmLabelRecord*>(&record));
}

void GmLabelHideAll() {
    using namespace gmlabel;
    // The loop runs over its own copy because destroying a label edits the live list. Labels taken
    // out here are also not faded again by the next call.
    const std::vector<uint32_t> labels = std::move(s_live);
    s_live.clear();
    for (uint32_t id : labels) {
        if (!FrameIsValid(id))
            continue;
        // A timer left running could still fade a line in or start the label's own fade-out during
        // this one.
        for (uint32_t timer : {GM_LABEL_TIMER_TEXT, GM_LABEL_TIMER_SUB_TEXT, GM_LABEL_TIMER_FADE_OUT})
            FrameKillTimer(id, timer);
        Fade(id, 1, 0, HIDE_SECONDS, FRAME_FADE_DESTROY);
    }
}

// Copies at most max ids, lowest first, but returns the full count: with three live labels and a
// max of 2 it writes two and returns 3. A result above max means that some were left out.
unsigned GmLabelGetLive(uint32_t* ids, unsigned max) {
    const std::vector<uint32_t>& live = gmlabel::s_live;
    std::copy_n(live.begin(), std::min<size_t>(max, live.size()), ids);
    return unsigned(live.size());
}

int GmLabelProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmlabel;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE:
            *static_cast<FrameMsgGetBase*>(msg)->styles |= FRAME_STYLE_FILL_PARENT;
            return 0;
        case FRAME_MSG_CREATE:
            Create(hdr, static_cast<const GmLabelRecord*>(static_cast<FrameMsgCreate*>(msg)->createParam));
            return 0;
        case FRAME_MSG_TIMER:
            Timer(hdr, static_cast<const FrameMsgTimer*>(msg)->code);
            return 0;
        case FRAME_MSG_RECT_CHANGED: {
            const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
            Layout(hdr->frameId, changed->clientWidth, changed->clientHeight);
            break;
        }
        case FRAME_MSG_DESTROY: {
            const auto it = std::lower_bound(s_live.begin(), s_live.end(), hdr->frameId);
            // A label that GmLabelHideAll sent away is no longer in the list when its fade
            // destroys it, so the search may end at another id or at the end.
            if (it != s_live.end() && *it == hdr->frameId)
                s_live.erase(it);
            break;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
