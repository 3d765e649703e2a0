/*
 * Shows a table of agents and their animations, one row per agent, and passes the messages of five
 * other windows to a shared procedure. A row message finds or makes the agent's row in the view,
 * fills its texts, shows the monitor and lays out the rows; a remove message destroys the row and
 * hides the monitor once none is left. The monitor places headings, separator, view and rows,
 * while each row places its own column texts. Row heights are shared state keyed by row frame id.
 */
#include "qv/ui/game/gmoverlay.h"

#include <algorithm>
#include <map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmwindow.h"

namespace gmoverlay {

enum : uint32_t {
    // The headings take codes 0 to 3, their column index, so the other children start at 4. A
    // fifth column would collide with the separator unless these move too.
    CHILD_SEPARATOR = 4,
    CHILD_VIEW = 5,
    COLUMNS = 4,
};
constexpr uint32_t CLASS_FLAGS = 25;
constexpr uint32_t HEADING_STYLES = 0x80300;
constexpr uint32_t HEADING_COLOR = 0xFF80FFFF;
constexpr uint32_t VIEW_STYLES = 0x20300;
constexpr uint32_t ROW_TEXT_STYLES = 0x300;
constexpr uint32_t ROW_TEXT_COLOR = 0xFFFFFFFF;
constexpr uintptr_t ROW_TEXT_EFFECTS = 8;
constexpr uint32_t TEXT_LITERAL = 8;
constexpr uint32_t TEXT_AGENT = 4;  // %num1%
constexpr float SEPARATOR_HEIGHT = 4.0f;
const char16_t* const HEADINGS[COLUMNS] = {u"Agent", u"Name", u"Sequence", u"Animation"};
// Fractions of the width, used with the widths below. At a width of 1000 the name runs from 100 to
// 435 and the sequence starts at 450, which leaves a gap of 15.
constexpr float COLUMN_X[COLUMNS] = {0, 0.1f, 0.45f, 0.625f};
constexpr float ROW_WIDTH[COLUMNS] = {0.085f, 0.335f, 0.16f, 0.39f};
constexpr uint32_t ROW_NAME = 1;  // a markup text; the others are static

// The rows' heights: the tallest text each has had.
std::map<uint32_t, float> s_rowHeights;

const char16_t* Literal(const char16_t* text) {
    return TextBuildCoded(TEXT_LITERAL, {{TEXT_PARAM_STR1, text}});
}

void SetColor(uint32_t frame, uint32_t color) {
    FrameSendMsg(frame, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
}

uint32_t View(uint32_t monitor) {
    return FrameGetChild(monitor, CHILD_VIEW);
}

void CreateMonitor(uint32_t frameId) {
    FrameSetTitle(frameId, Literal(u"Animation Monitor"));
    for (uint32_t i = 0; i < COLUMNS; ++i) {
        const uint32_t heading =
            FrameCreate(frameId, HEADING_STYLES, i, CtlTextProc, const_cast<char16_t*>(Literal(HEADINGS[i])));
        SetColor(heading, HEADING_COLOR);
    }
    FrameCreate(frameId, 0, CHILD_SEPARATOR, UiCtlSeparatorProc, nullptr);
    FrameCreate(frameId, VIEW_STYLES, CHILD_VIEW, FrameDefProc, nullptr);
    FrameSubclass(frameId, UiCtlDlgProc, CLASS_FLAGS);
    FrameRegisterMsg(frameId, UI_MSG_ANIM_MONITOR_ROW);
    FrameRegisterMsg(frameId, UI_MSG_ANIM_MONITOR_REMOVE);
    // Starts hidden, since there are no rows yet; SetRow shows it.
    FrameShow(frameId, 0);
}

// The rows one under another, across the view.
void LayoutRows(uint32_t monitor) {
    const uint32_t view = View(monitor);
    if (!view)
        return;
    const FrameRectF client = FrameGetClientRect(view);
    const float width = client.x1 - client.x0;
    float y = 0;
    for (uint32_t row = FrameGetRelative(view, FRAME_REL_FIRST_CHILD, 0); row;
         row = FrameGetRelative(view, FRAME_REL_NEXT_CHILD, row)) {
        // A new row's entry starts at 0. The height only grows: texts measuring 12, then 30, then
        // 12 leave the row at 30, so a shorter text doesn't shift the rows after it.
        float& height = s_rowHeights[row];
        for (uint32_t i = 0; i < COLUMNS; ++i)
            if (const uint32_t text = FrameGetChild(row, i))
                height = std::max(height, FrameCalcSize(text, {width * ROW_WIDTH[i], 10000.0f}).h);
        FrameSetPosition(row, {0, y}, {width, height});
        y += height;
    }
}

// Stacks the parts by offset from the tallest heading. With a client height of 200 and a tallest
// heading of 20, the separator goes to 20 and the view to 24 with the remaining 176. A client too
// short for headings and separator gives the view height 0, not a negative one.
void LayoutMonitor(uint32_t monitor, const FrameMsgRectChanged* rect) {
    const float width = rect->clientWidth, height = rect->clientHeight;
    float top = 0;
    for (uint32_t i = 0; i < COLUMNS; ++i)
        if (const uint32_t heading = FrameGetChild(monitor, i)) {
            const FrameSize size = FrameCalcSize(heading, {width, height});
            FrameSetPosition(heading, {width * COLUMN_X[i], 0}, size);
            top = std::max(top, size.h);
        }
    if (const uint32_t separator = FrameGetChild(monitor, CHILD_SEPARATOR))
        FrameSetPosition(separator, {0, top}, {width, SEPARATOR_HEIGHT});
    if (const uint32_t view = View(monitor))
        FrameSetPosition(view, {0, top + SEPARATOR_HEIGHT}, {width, std::max(0.0f, height - top - SEPARATOR_HEIGHT)});
    // Comes last because the rows take their width from the view's client rectangle, which the
    // step above may have changed.
    LayoutRows(monitor);
}

void SetRow(uint32_t monitor, const GmAnimMonitorRow& record) {
    const uint32_t view = View(monitor);
    if (!view)
        return;
    // The agent id is the row's child code, so a repeated message for an agent updates its row and
    // adds no second one.
    uint32_t row = FrameGetChild(view, record.agent);
    if (!row)
        row = FrameCreate(view, 0, record.agent, GmAnimMonitorRowProc, nullptr);
    // This also brings the monitor back after it was closed, as soon as the next row message
    // arrives.
    FrameShow(monitor, 1);
    CtlTextSetCodedText(FrameGetChild(row, 0), TextBuildCoded(TEXT_AGENT, {{TEXT_PARAM_NUM1, record.agent}}));
    const char16_t* const texts[COLUMNS] = {nullptr, record.name, record.sequence, record.animation};
    for (uint32_t i = 1; i < COLUMNS; ++i) {
        const char16_t* text = texts[i];
        // The three texts come from the agent views' records: an empty or
        // malformed one leaves its column as it was.
        if (!text || !text[0] || !TextValidateCoded(text))
            continue;
        if (i == ROW_NAME)
            CtlTextMlSetCodedText(FrameGetChild(row, i), text);
        else
            CtlTextSetCodedText(FrameGetChild(row, i), text);
    }
    LayoutRows(monitor);
}

void RemoveRow(uint32_t monitor, uint32_t agent) {
    const uint32_t view = View(monitor);
    if (!view)
        return;
    if (const uint32_t row = FrameGetChild(view, agent))
        FrameDestroy(row);
    // Checked after the destroy, so the row just removed doesn't count. For an agent without a row
    // nothing is destroyed, but an empty view still hides the monitor.
    if (!FrameGetRelative(view, FRAME_REL_FIRST_CHILD, 0))
        FrameShow(monitor, 0);
    LayoutRows(monitor);
}

}  // namespace gmoverlay

int GmAnimMonitorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmoverlay;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            CreateMonitor(hdr->frameId);
            break;
        case FRAME_MSG_RECT_CHANGED:
            if (msg)
                LayoutMonitor(hdr->frameId, static_cast<const FrameMsgRectChanged*>(msg));
            break;
        case FRAME_MSG_CLOSE_QUERY:
            // Closing only hides it: the agents' rows stay.
            FrameShow(hdr->frameId, 0);
            // Returns before FrameDefProc, so the default handling of the query doesn't run.
            return 0;
        case UI_MSG_ANIM_MONITOR_ROW:
            if (const auto* row = static_cast<const GmAnimMonitorRow*>(msg))
                SetRow(hdr->frameId, *row);
            return 0;
        case UI_MSG_ANIM_MONITOR_REMOVE:
            if (const auto* agent = static_cast<const uint32_t*>(msg))
                RemoveRow(hdr->frameId, *agent);
            return 0;
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Builds its four texts at the create message, with the column index as child code; SetRow relies
// on that when it looks up the columns right after creating a row.
int GmAnimMonitorRowProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmoverlay;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE:
            for (uint32_t i = 0; i < COLUMNS; ++i) {
                if (i == ROW_NAME) {
                    FrameCreate(hdr->frameId, 0, i, CtlTextMlProc, nullptr);
                    continue;
                }
                const uint32_t text = FrameCreate(hdr->frameId, ROW_TEXT_STYLES, i, CtlTextProc, nullptr);
                SetColor(text, ROW_TEXT_COLOR);
                // The effects value itself travels in the message pointer, unlike the colour,
                // which is passed by address.
                FrameSendMsg(text, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(ROW_TEXT_EFFECTS), nullptr);
            }
            break;
        case FRAME_MSG_DESTROY:
            // Drops the remembered height with the row, so the map doesn't grow with each agent
            // that comes and goes.
            s_rowHeights.erase(hdr->frameId);
            break;
        case FRAME_MSG_RECT_CHANGED: {
            const auto* rect = static_cast<const FrameMsgRectChanged*>(msg);
            if (!rect)
                break;
            const float width = rect->clientWidth;
            // Uses the same width fractions as LayoutRows does when measuring; if the two
            // differed, the row height would no longer match the wrapped text.
            for (uint32_t i = 0; i < COLUMNS; ++i) {
                const float w = width * ROW_WIDTH[i];
                ASSERT_TEXT(w >= 0, "agentSize.x >= 0");
                if (const uint32_t text = FrameGetChild(hdr->frameId, i))
                    FrameSetPosition(text, {width * COLUMN_X[i], 0}, {w, rect->clientHeight});
            }
            break;
        }
        default:
            break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Reads the agent ids back from the rows' child codes, in the view's child order, so no separate
// list has to be kept in step. A frame without a view gives an empty result.
std::vector<uint32_t> GmAnimMonitorGetAgents(uint32_t frameId) {
    std::vector<uint32_t> agents;
    const uint32_t view = FrameGetChild(frameId, gmoverlay::CHILD_VIEW);
    if (!view)
        return agents;
    for (uint32_t row = FrameGetRelative(view, FRAME_REL_FIRST_CHILD, 0); row;
         row = FrameGetRelative(view, FRAME_REL_NEXT_CHILD, row))
        agents.push_back(FrameGetCode(row));
    return agents;
}

// This and the four procedures below hold no state here. Each passes its own address along, which
// lets the shared function tell them apart, so a copied procedure must name itself.
int GmQuestCompleteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmQuestCompleteProc, hdr, msg, out);
}

int GmBookProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmBookProc, hdr, msg, out);
}

int GmRedirectProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmRedirectProc, hdr, msg, out);
}

int GmScoreSummaryProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmScoreSummaryProc, hdr, msg, out);
}

int GmSkillListProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmSkillListProc, hdr, msg, out);
}
