/*
 * Composes the text of an attribute tip and keeps it current while the tip's frame lives. The
 * frame procedure stores agent and attribute at creation, puts a text child under code 0 and fills
 * it through Compose, which gathers the client's data for GmTipCharAttribCompose. Later reports
 * about the same agent's points or this attribute run the same path through Rebuild. The styles
 * are not stored but taken from the message header each time.
 */
#include "qv/ui/game/gmtipattrib.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charcli.h"
#include "qv/const/constchar.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"

namespace {

enum : uint32_t {
    TEXT_LINE_BREAK = 2,
    TEXT_VALUE_AT_BASE = 707,
    TEXT_VALUE_CHANGED = 708,
    TEXT_DECREASE = 709,
    TEXT_DECREASE_OUTPOST_ONLY = 710,
    TEXT_INCREASE = 711,
    TEXT_INCREASE_SHORT = 712,
};
constexpr uint32_t TIP_TEXT_STYLES = FRAME_STYLE_FILL_PARENT | FRAME_STYLE_PARENT_SIZE;

// Allocated in FRAME_MSG_CREATE, held through the frame's param slot and deleted in
// FRAME_MSG_DESTROY.
struct TipAttrib {
    uint32_t frameId;
    uint32_t agent;
    uint32_t attribute;
};

// Two line breaks before every section but the first.
void NewSection(CArray<char16_t>* buf) {
    // A count of 0 or 1 is taken as no text yet, so the first section gets no breaks whichever
    // style it belongs to.
    if (buf->Count() > 1) {
        TextAppendCodedBufId(buf, TEXT_LINE_BREAK);
        TextAppendCodedBufId(buf, TEXT_LINE_BREAK);
    }
}

const char16_t* Compose(const TipAttrib& tip, uint32_t styles) {
    // CharCliAttribGet returns a reference, so existence is asked first; an agent without
    // attributes yields a null record and 0 points.
    const CharCliAttrib* record = CharCliAttribExists(tip.agent) ? &CharCliAttribGet(tip.agent, tip.attribute) : nullptr;
    return GmTipCharAttribCompose({styles, tip.attribute, record,
                                   record ? CharCliAttribGetPointsAvail(tip.agent) : 0, MissionCliGetMap(),
                                   MissionCliGetStateBit0()});
}

void Rebuild(const TipAttrib& tip, uint32_t styles) {
    if (uint32_t child = FrameGetChild(tip.frameId, 0))
        CtlTextMlSetCodedText(child, Compose(tip, styles));
}

}  // namespace

// The result points into the buffer from TextContextGetBuffer and is no copy: use or copy it
// before that buffer is filled again.
const char16_t* GmTipCharAttribCompose(const GmTipCharAttribFacts& facts) {
    CArray<char16_t>* buf = TextContextGetBuffer();
    buf->Clear();
    const uint32_t nameId = ConstAttribGetTextId(facts.attribute);
    const char16_t* name = TextBuildCodedId(nameId);
    const bool lines = facts.styles & (GM_TIP_ATTRIB_STYLE_VALUE | GM_TIP_ATTRIB_STYLE_DECREASE | GM_TIP_ATTRIB_STYLE_INCREASE);
    // A missing record falls back to name and description even when a line style is set, as the
    // lines below all read the record.
    if (!lines || !facts.record) {
        TextAppendCodedBufId(buf, nameId);
        TextAppendCodedBufId(buf, TEXT_LINE_BREAK);
        TextAppendCodedBufId(buf, ConstAttribGetDescTextId(facts.attribute));
        return buf->Ptr();
    }
    const CharCliAttrib& r = *facts.record;
    if (facts.styles & GM_TIP_ATTRIB_STYLE_VALUE) {
        // The value is stored unsigned but may stand for a negative level: -2 is shown as 0. The
        // text is still chosen by the raw value, so base 1 with value -2 reads as changed, with
        // the numbers 1 and 0.
        const uint32_t current = int32_t(r.value) < 0 ? 0 : r.value;
        TextAppendCodedBuf(buf, r.value == r.baseValue ? TEXT_VALUE_AT_BASE : TEXT_VALUE_CHANGED,
                           {{TEXT_PARAM_NUM1, r.baseValue}, {TEXT_PARAM_NUM1 + 1, current}, {TEXT_PARAM_CODED1, name}});
    }
    if (facts.styles & GM_TIP_ATTRIB_STYLE_DECREASE) {
        NewSection(buf);
        // A level below 0 is never shown.
        const uint32_t lower = r.baseValue ? r.baseValue - 1 : 0;
        // The numbers are refund, present level, level after: base 3 with a refund of 2 gives 2,
        // 3, 2.
        TextAppendCodedBuf(buf, TEXT_DECREASE,
                           {{TEXT_PARAM_NUM1, r.pointsAtLevel}, {TEXT_PARAM_NUM1 + 1, r.baseValue},
                            {TEXT_PARAM_NUM1 + 2, lower}, {TEXT_PARAM_CODED1, name}});
        if (facts.mapKind != 0 && !facts.stateBit0)
            TextAppendCodedBufId(buf, TEXT_DECREASE_OUTPOST_ONLY);
    }
    if (facts.styles & GM_TIP_ATTRIB_STYLE_INCREASE) {
        NewSection(buf);
        TextAppendCodedBuf(buf, TEXT_INCREASE,
                           {{TEXT_PARAM_NUM1, uint32_t(r.pointsToNext)}, {TEXT_PARAM_NUM1 + 1, r.baseValue},
                            {TEXT_PARAM_NUM1 + 2, r.baseValue + 1}, {TEXT_PARAM_CODED1, name}});
        // Compared as signed 64-bit so that a cost of -1 is never short: 0 < -1 is false, whereas
        // an unsigned comparison would see 4294967295 and add the line. With cost 4 and 1 point
        // the line reports 3.
        if (int64_t(facts.pointsAvail) < int64_t(r.pointsToNext))
            TextAppendCodedBuf(buf, TEXT_INCREASE_SHORT,
                               {{TEXT_PARAM_NUM1, uint32_t(r.pointsToNext) - facts.pointsAvail}, {TEXT_PARAM_CODED1, name}});
    }
    return buf->Ptr();
}

int GmTipCharAttribProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    // Null until FRAME_MSG_CREATE has stored the object, hence the tests of tip in the update
    // cases.
    auto* tip = hdr->param ? reinterpret_cast<TipAttrib*>(*hdr->param) : nullptr;
    switch (hdr->msgId) {
        case FRAME_MSG_GET_BASE:
            *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiCtlTipProc;
            break;
        case FRAME_MSG_CREATE: {
            ASSERT_TEXT(!tip, "!obj");
            const auto* param = static_cast<const GmTipCharAttribParam*>(static_cast<FrameMsgCreate*>(msg)->createParam);
            ASSERT_TEXT(param, "msg.createParam");
            ASSERT_TEXT(param->attribute < (unsigned)CHAR_ATTRIBS, "m_attrib < (unsigned)CHAR_ATTRIBS");
            // Both fields are copied, so the caller's parameter need only last through the create
            // call.
            tip = new TipAttrib{hdr->frameId, param->agent, param->attribute};
            *hdr->param = reinterpret_cast<uintptr_t>(tip);
            const uint32_t child = FrameCreate(hdr->frameId, TIP_TEXT_STYLES, 0, CtlTextMlProc,
                                               const_cast<char16_t*>(Compose(*tip, hdr->styles)));
            FrameSetMouseFlags(child, 0, 0xFFFFFFFF);
            // Without these two registrations the text would stay as it was first composed.
            FrameRegisterMsg(hdr->frameId, UI_MSG_CHAR_ATTRIB_POINTS);
            FrameRegisterMsg(hdr->frameId, UI_MSG_CHAR_ATTRIB);
            break;
        }
        case FRAME_MSG_DESTROY:
            // Control goes on to FrameDefProc below, so the slot is cleared along with the object.
            delete tip;
            *hdr->param = 0;
            break;
        case FRAME_MSG_MEASURE: {
            // The default runs first so that the child's size overwrites its result; returning
            // here keeps it from running a second time.
            const int result = FrameDefProc(hdr, msg, out);
            auto* measure = static_cast<FrameMsgMeasure*>(msg);
            // An available width of 250 gives 250, 600 gives 400, and 0 or less counts as no limit
            // given and also gives 400.
            const float width = measure->availWidth > 0 ? std::min(measure->availWidth, GM_TIP_ATTRIB_WIDTH)
                                                        : GM_TIP_ATTRIB_WIDTH;
            if (uint32_t child = FrameGetChild(hdr->frameId, 0))
                *measure->size = FrameCalcSize(child, FrameSize{width, measure->availHeight});
            return result;
        }
        case UI_MSG_CHAR_ATTRIB_POINTS:
            // The payload's first number is the agent; other agents' points leave the text alone.
            if (tip && msg && static_cast<const uint32_t*>(msg)[0] == tip->agent)
                Rebuild(*tip, hdr->styles);
            break;
        case UI_MSG_CHAR_ATTRIB:
            // Agent and attribute must both match, and a report without a record is ignored.
            if (const auto* m = static_cast<const CharUiAttribRecordMsg*>(msg);
                tip && m && m->agent == tip->agent && m->record && m->record->attribute == tip->attribute)
                Rebuild(*tip, hdr->styles);
            break;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}
