/*
 * Shows one character statistic as a child control with a name and a number, plus a tool tip. The
 * statistic arrives as the create value and is kept in the frame's parameter word, from where it
 * decides which later reports matter. A UI_MSG_CHAR_STAT message carries the statistic's number,
 * not its value, so the frame and the tip both compare that number and read the value afresh from
 * the character client.
 */
#include "qv/ui/game/gmcharstat.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/chartitle.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlstat.h"

// The base must stay first: the factory receives a pointer to it and casts that back to the whole
// record.
struct GmCharStatTipParam {
    UiTipFactoryParam base;
    uint32_t stat;
};

namespace {

constexpr uint32_t STAT_CONTROL_STYLES = 0x280;
constexpr uint32_t STAT_TIP_FLAGS = 0;
enum : uint32_t {
    STAT_GAMES = 9,
    STAT_POINTS = 13,
    STAT_POINTS_MAX = 14,
};
enum : uint32_t {
    TEXT_NONE = 3,
    TEXT_GAMES_NAME = 768,
    TEXT_GAMES_TIP = 769,
    TEXT_POINTS_NAME = 772,
    TEXT_POINTS_TIP = 773,
};

class StatTip final : public UiTipContent {
public:
    explicit StatTip(uint32_t stat) : m_stat(stat) {}

    const char16_t* Compose() override {
        switch (m_stat) {
            case STAT_GAMES:
                return TextBuildCodedId(TEXT_GAMES_TIP);
            case STAT_POINTS: {
                // With 30 points of 100 the tip gets 70, the points still missing, and then 100.
                const uint32_t max = CharCliGetStat(STAT_POINTS_MAX);
                return TextBuildCoded(TEXT_POINTS_TIP, {{TEXT_PARAM_NUM1, max - CharCliGetStat(STAT_POINTS)},
                                                        {TEXT_PARAM_NUM1 + 1, max}});
            }
            default:
                return TextBuildCodedId(TEXT_NONE);
        }
    }
    int Handle(const CtlMsgHdr* hdr, void* msg, void* out) override {
        (void)out;
        // Only the points tip contains numbers, so the other tips need no renewal. The points tip
        // depends on two statistics and must react to either.
        if (hdr->msgId != UI_MSG_CHAR_STAT || m_stat != STAT_POINTS)
            return 0;
        // The message's word is the statistic itself.
        const auto stat = uint32_t(reinterpret_cast<uintptr_t>(msg));
        return stat == STAT_POINTS || stat == STAT_POINTS_MAX;
    }
    void ListMsgIds(CArray<uint32_t>* ids) override { ids->Add(UI_MSG_CHAR_STAT); }

private:
    uint32_t m_stat;
};

void SetValue(uint32_t frameId, uint32_t stat) {
    // The value passes through int32_t first, so a statistic with its top bit set reaches the
    // control as a negative number on 64-bit builds too.
    if (const uint32_t control = FrameGetChild(frameId, 0))
        FrameSendMsg(control, UI_CTL_STAT_MSG_SET_VALUE,
                     reinterpret_cast<void*>(intptr_t(int32_t(CharCliGetStat(stat)))), nullptr);
}

}  // namespace

uint32_t GmCharStatGetNameTextId(uint32_t stat) {
    switch (stat) {
        case STAT_GAMES:
            return TEXT_GAMES_NAME;
        case STAT_POINTS:
            return TEXT_POINTS_NAME;
        default:
            LogMsg(2, "GmCharStat has no name for stat %u.", stat);
            return TEXT_NONE;
    }
}

UiTipContent* GmCharStatTipCreate(const UiTipFactoryParam* param) {
    ASSERT_TEXT(param, "param");
    return new StatTip(reinterpret_cast<const GmCharStatTipParam*>(param)->stat);
}

int GmCharStatProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE: {
            const auto stat = uint32_t(reinterpret_cast<uintptr_t>(static_cast<FrameMsgCreate*>(msg)->createParam));
            ASSERT_TEXT(stat < GM_CHAR_STATS, "m_charStat < CHAR_STATS");
            *hdr->param = stat;
            // The control takes child code 0, which SetValue and the measure case look up.
            const uint32_t control = FrameCreate(hdr->frameId, STAT_CONTROL_STYLES, 0, UiCtlStatProc, nullptr);
            FrameSendMsg(control, UI_CTL_STAT_MSG_SET_NAME,
                         const_cast<char16_t*>(TextBuildCodedId(GmCharStatGetNameTextId(stat))), nullptr);
            // The size handed over below covers the whole record, because the factory reads the
            // statistic that lies behind the base.
            GmCharStatTipParam tip{{GmCharStatTipCreate}, stat};
            FrameSetTooltip(hdr->frameId, STAT_TIP_FLAGS, UiTipFactoryProc, &tip, uint32_t(sizeof tip));
            // The first value is set by hand, since the registration below brings only later
            // reports.
            SetValue(hdr->frameId, stat);
            FrameRegisterMsg(hdr->frameId, UI_MSG_CHAR_STAT);
            break;
        }
        case UI_MSG_CHAR_STAT:
            if (uint32_t(reinterpret_cast<uintptr_t>(msg)) == *hdr->param)
                SetValue(hdr->frameId, uint32_t(*hdr->param));
            break;
        case FRAME_MSG_MEASURE: {
            // The default handling runs first so that the child's size, written afterwards, is the
            // one that stays.
            const int result = FrameDefProc(hdr, msg, out);
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            if (const uint32_t control = FrameGetChild(hdr->frameId, 0))
                *measure->size = FrameCalcSize(control, FrameSize{measure->availWidth, measure->availHeight});
            return result;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
