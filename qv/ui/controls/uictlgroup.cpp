// The group header and the separator: two small leaf controls that divide
// windows.
//
// A group header is the row over a collapsible group: the expand button
// ("CheckOpen", child 0), whose checked state is the group's open state,
// and the group's name ("TxtName", child 1, a text button), laid out by the
// form "UiCtlGroupHeader". Opening or closing the group, by the button, by
// a button-0 press on the name or by the owner (UI_CTL_GROUP_MSG_SET_OPEN),
// tells the parent UI_CTL_GROUP_NOTIFY_OPENED with the new state. A fixed
// group shows no button and its name ignores the mouse.
//
// A separator is a rule, or a framed bar, across the frame: horizontal, or
// vertical, in which case the rule's art runs down the frame's height,
// turned a quarter. It is transparent to the mouse and draws only when its
// first layer is rebuilt.
#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/controls/uictlpriv.h"
#include "qv/ui/uiart.h"

namespace {

constexpr uint32_t GROUP_NAME_STYLES = 0xA0000;
constexpr uint32_t GROUP_NAME_COLOR = 0xFFFFEAB8;
constexpr uint32_t GROUP_NAME_HOVER_COLOR = 0xFFFFF5DF;
constexpr uint32_t GROUP_NAME_EFFECTS = 16;
constexpr int32_t GROUP_NAME_TEXT_STYLE = 8;

class CUiCtlGroupHeader : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        const auto* params = static_cast<const UiCtlGroupHeaderParams*>(msg->createParam);
        const uint32_t id = m_frameId;
        const uint32_t check = FrameCreate(id, 0, UI_CTL_GROUP_CHILD_OPEN, UiCtlBtnExpandProc, nullptr, u"CheckOpen");
        const uint32_t name = FrameCreate(id, GROUP_NAME_STYLES, UI_CTL_GROUP_CHILD_NAME, CtlTextBtnProc,
                                          params ? const_cast<char16_t*>(params->codedName) : nullptr, u"TxtName");
        const uint32_t color = GROUP_NAME_COLOR, hover = GROUP_NAME_HOVER_COLOR, effects = GROUP_NAME_EFFECTS;
        FrameSendMsg(name, CTLTEXTBTN_MSG_SET_COLOR, const_cast<uint32_t*>(&color), nullptr);
        FrameSendMsg(name, CTLTEXTBTN_MSG_SET_HOVER_COLOR, const_cast<uint32_t*>(&hover), nullptr);
        FrameSendMsg(name, CTLTEXTBTN_MSG_SET_EFFECTS, const_cast<uint32_t*>(&effects), nullptr);
        FrameSetTextStyle(name, GROUP_NAME_TEXT_STYLE);
        if (FrameTestStyles(id, UI_CTL_GROUP_STYLE_NAME_TRANSPARENT))
            FrameSetMouseFlags(name, 0, 0xFFFFFFFF);
        FrameApplyForm(id, u"UiCtlGroupHeader");
        if (FrameTestStyles(id, UI_CTL_GROUP_STYLE_FIXED)) {
            FrameShow(check, 0);
            FrameEnable(name, 0);
        }
    }

    void OnChildNotify(const FrameMsgNotify* msg) override {
        if (msg->childCode == UI_CTL_GROUP_CHILD_OPEN) {
            if (msg->notifyId == CTLBTN_NOTIFY_CHECKED || msg->notifyId == CTLBTN_NOTIFY_UNCHECKED) {
                const uintptr_t open = msg->notifyId == CTLBTN_NOTIFY_CHECKED;
                FrameNotifyParent(m_frameId, UI_CTL_GROUP_NOTIFY_OPENED, reinterpret_cast<void*>(open), nullptr);
            }
        } else if (msg->childCode == UI_CTL_GROUP_CHILD_NAME) {
            if (msg->notifyId == FRAME_NOTIFY_MOUSE_DOWN && msg->data &&
                *static_cast<const uint32_t*>(msg->data) == 0) {
                FrameSendMsg(Check(), CTLBTN_MSG_CLICK, nullptr, nullptr);
            } else if (msg->notifyId == CTLTEXTBTN_NOTIFY_RESOLVED) {
                FrameNotifyParent(m_frameId, UI_CTL_GROUP_NOTIFY_NAME, msg->data, nullptr);
            }
        }
    }

    uint32_t Check() const { return FrameGetChild(m_frameId, UI_CTL_GROUP_CHILD_OPEN); }
    uint32_t Name() const { return FrameGetChild(m_frameId, UI_CTL_GROUP_CHILD_NAME); }
};

// The owner's messages, answered before the instance sees them.
bool GroupHeaderControlMsg(const FrameMsgHdr* hdr, void* msg, void* out) {
    auto* header = reinterpret_cast<CUiCtlGroupHeader*>(*hdr->param);
    switch (hdr->msgId) {
    case UI_CTL_GROUP_MSG_GET_OPEN: {
        ASSERT_TEXT(out, "isOpen");
        uintptr_t checked = 0;
        FrameSendMsg(header->Check(), CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        *static_cast<uint32_t*>(out) = checked ? 1 : 0;
        return true;
    }
    case UI_CTL_GROUP_MSG_GET_NAME: {
        ASSERT_TEXT(out, "decodedName");
        auto* decoded = static_cast<CArray<char16_t>*>(out);
        uint32_t length = 0;
        FrameSendMsg(header->Name(), CTLTEXTBTN_MSG_GET_LENGTH, &length, nullptr);
        decoded->SetCount(length + 1);
        CtlTextBtnGetText(header->Name(), decoded->Ptr(), length + 1);
        return true;
    }
    case UI_CTL_GROUP_MSG_SET_OPEN: {
        // The button says nothing when it is set, so the header tells its
        // parent of a change itself.
        const uintptr_t open = reinterpret_cast<uintptr_t>(msg) != 0;
        uintptr_t was = 0;
        FrameSendMsg(header->Check(), CTLBTN_MSG_GET_CHECKED, nullptr, &was);
        FrameSendMsg(header->Check(), CTLBTN_MSG_SET_CHECKED, msg, nullptr);
        if ((was != 0) != (open != 0))
            FrameNotifyParent(hdr->frameId, UI_CTL_GROUP_NOTIFY_OPENED, reinterpret_cast<void*>(open), nullptr);
        return true;
    }
    case UI_CTL_GROUP_MSG_SET_NAME:
        ASSERT_TEXT(msg, "codedName");
        CtlTextBtnSetCodedText(header->Name(), static_cast<const char16_t*>(msg));
        return true;
    default:
        return false;
    }
}

// The separator's art: a rule is one 32 x 1 cell of a 32 x 4 picture, the
// framed bar a 32 x 16 picture with borders of 5.
constexpr uint32_t SEPARATOR_ART_RULE = 143760;
constexpr uint32_t SEPARATOR_ART_RULE_2 = 329728;
constexpr uint32_t SEPARATOR_ART_BAR = 294789;
constexpr float SEPARATOR_BAR_LEFT = 7, SEPARATOR_BAR_RIGHT = 8;

// The frame art's texture and layer words (as the frame system's own art).
constexpr unsigned SEPARATOR_TEXTURE_FLAGS = 48;
constexpr unsigned SEPARATOR_LAYER_FLAGS = 0x192;

// A vertical rule: the rule's cell laid out along the frame's height and
// turned a quarter, (x, y) of the laid-out art to (width - y, x). The frame
// system places its content models by their world transform, so the turn
// is in the quad's texture coordinates: u runs down the frame, v across it.
HGrModel SeparatorTurnedRule(uint32_t art, float w, float h) {
    HGrMaterial material = UiArtMaterial(art, SEPARATOR_TEXTURE_FLAGS, SEPARATOR_LAYER_FLAGS);
    if (!material)
        return nullptr;
    constexpr float V = 1.0f / 4;  // the cell's height in the 32 x 4 art
    // u = y / h, v = V (w - x) / w.
    const float vertices[4][5] = {
        {0, 0, 0, 0, V}, {w, 0, 0, 0, 0}, {0, h, 0, 1, V}, {w, h, 0, 1, 0},
    };
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    HGrGeoset quad = GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), vertices, 6, indices, 0);
    HGrModel model = quad ? GrModelCreate(1, &quad, &material, nullptr, nullptr) : nullptr;
    HandleCloseSafe(quad);
    HandleClose(material);
    return model;
}

void SeparatorDraw(uint32_t id, const FrameMsgRebuild* rebuild) {
    FrameRectF rect = rebuild->clientRect;
    ASSERT_TEXT(MathRectIsValid(rect), "MathRectIsValid(rect)");
    const bool vertical = FrameTestStyles(id, UI_CTL_SEPARATOR_STYLE_VERTICAL);
    if (FrameTestStyles(id, UI_CTL_SEPARATOR_STYLE_BAR)) {
        // The bar reaches 7 before its start and 8 beyond its end: along
        // the width, or down the height of a vertical one.
        if (vertical) {
            rect.y0 -= SEPARATOR_BAR_LEFT;
            rect.y1 += SEPARATOR_BAR_RIGHT;
        } else {
            rect.x0 -= SEPARATOR_BAR_LEFT;
            rect.x1 += SEPARATOR_BAR_RIGHT;
        }
        const FrameRectF border = {5, 5, 5, 5};
        FrameContentAddArtFramed(id, &rect, &border, UiCtlArtPath(SEPARATOR_ART_BAR).path, {32, 16}, UI_CTL_ART_VALUE,
                                 0, 0, nullptr);
        return;
    }
    const uint32_t art = FrameTestStyles(id, UI_CTL_SEPARATOR_STYLE_SECOND) ? SEPARATOR_ART_RULE_2 : SEPARATOR_ART_RULE;
    if (!vertical) {
        FrameContentAddArt(id, &rect, UiCtlArtPath(art).path, {32, 4}, {0, 0}, {32, 1}, UI_CTL_ART_VALUE, 0, 0,
                           nullptr);
        return;
    }
    if (HGrModel model = SeparatorTurnedRule(art, rect.x1 - rect.x0, rect.y1 - rect.y0)) {
        FrameContentSetModels(id, 1, &model, 0);
        HandleClose(model);
    }
}

}  // namespace

int UiCtlGroupHeaderProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId >= UI_CTL_GROUP_MSG_GET_OPEN && hdr->msgId <= UI_CTL_GROUP_MSG_SET_NAME && hdr->param &&
        *hdr->param) {
        GroupHeaderControlMsg(hdr, msg, out);
        return 0;
    }
    return UiCtlInstanceProc<CUiCtlGroupHeader>(hdr, msg, out);
}

int UiCtlSeparatorProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    const float s = FrameGetUiScale();
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        FrameSetMouseFlags(id, 0, 0xFFFFFFFF);
        break;
    case FRAME_MSG_GET_CLIENT_INSETS: {
        FrameRectF insets = {0, 3 * s, 0, 4 * s};  // left, bottom, right, top
        if (FrameTestStyles(id, UI_CTL_SEPARATOR_STYLE_BAR))
            insets = {0, 0, 0, 0};
        else if (FrameTestStyles(id, UI_CTL_SEPARATOR_STYLE_VERTICAL))
            insets = {3 * s, 0, 3 * s, 0};
        *static_cast<FrameRectF*>(out) = insets;
        return 0;
    }
    case FRAME_MSG_MEASURE: {
        FrameSize* size = static_cast<FrameMsgMeasure*>(msg)->size;
        const float thickness = FrameTestStyles(id, UI_CTL_SEPARATOR_STYLE_BAR) ? 12 * s : s;
        if (FrameTestStyles(id, UI_CTL_SEPARATOR_STYLE_VERTICAL))
            size->w = thickness;
        else
            size->h = thickness;
        return 0;
    }
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & 1)
            SeparatorDraw(id, rebuild);
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
