#include "qv/ui/char/uicharsel.h"

#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr uint32_t PLAY_STYLES = 0x224000;  // framed, Enter, wide
constexpr uint32_t NAME_STYLES = 0x200000;  // framed
constexpr uint32_t TEXT_LITERAL = 8;
constexpr float ROW_HEIGHT = 32, ROW_WIDTH = 240, TOP = 120, LEFT = 40;

uint32_t s_selected = 0xFFFFFFFF;

unsigned Count(uint32_t frameId) {
    unsigned n = 0;
    while (n < UI_CHAR_SELECT_MAX && FrameGetChild(frameId, UI_CHAR_SELECT_CHILD_FIRST + n))
        ++n;
    return n;
}

void Build(uint32_t frameId) {
    GcCharSummary summary;
    unsigned shown = 0;
    for (unsigned i = 0; shown < UI_CHAR_SELECT_MAX && GcGetCharacterSummaryAt(i, &summary); ++i) {
        char16_t name[GC_NAME_CHARS + 1];
        StrCopy(name, summary.name, GC_NAME_CHARS + 1);
        if (!name[0])
            continue;
        const uint32_t button =
            FrameCreate(frameId, NAME_STYLES, UI_CHAR_SELECT_CHILD_FIRST + shown, UiCtlBtnProc,
                        const_cast<char16_t*>(TextBuildCoded(TEXT_LITERAL, {{TEXT_PARAM_STR1, name}})));
        FrameSetPosition(button, {LEFT, TOP + shown * ROW_HEIGHT}, {ROW_WIDTH, ROW_HEIGHT - 4});
        ++shown;
    }
    s_selected = shown ? 0 : 0xFFFFFFFF;
    const uint32_t play = FrameCreate(frameId, PLAY_STYLES, UI_CHAR_SELECT_CHILD_PLAY, UiCtlBtnProc,
                                      const_cast<char16_t*>(TextBuildCodedId(UI_CHAR_SELECT_TEXT_PLAY)),
                                      u"BtnPlay");
    FrameEnable(play, shown ? 1 : 0);
    FrameApplyForm(frameId, u"UiCharSelect");
}

void Play(uint32_t frameId) {
    GcCharSummary summary;
    // The selected button's slot is the summary's place among the named ones.
    for (unsigned i = 0, named = 0; GcGetCharacterSummaryAt(i, &summary); ++i) {
        if (!summary.name[0])
            continue;
        if (named++ == s_selected) {
            char16_t name[GC_NAME_CHARS + 1];
            StrCopy(name, summary.name, GC_NAME_CHARS + 1);
            FrameNotifyParent(frameId, UI_CHAR_SELECT_NOTIFY_PLAY, name, nullptr);
            return;
        }
    }
}

}  // namespace

unsigned UiCharSelectCount(uint32_t frameId) {
    return Count(frameId);
}

int UiCharSelectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        Build(hdr->frameId);
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->notifyId != CTLBTN_NOTIFY_CLICKED)
            break;
        if (notify->childCode == UI_CHAR_SELECT_CHILD_PLAY) {
            Play(hdr->frameId);
            return 0;
        }
        if (notify->childCode >= UI_CHAR_SELECT_CHILD_FIRST &&
            notify->childCode < UI_CHAR_SELECT_CHILD_FIRST + UI_CHAR_SELECT_MAX) {
            s_selected = notify->childCode - UI_CHAR_SELECT_CHILD_FIRST;
            return 0;
        }
        break;
    }
    case UI_CHAR_SELECT_MSG_GET_SLOT:
        if (out)
            *static_cast<uint32_t*>(out) = s_selected;
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiCharCreateProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return FrameDefProc(hdr, msg, out);
}
