// Frame timers and tool tips.
//
// Timers are one-shot: FRAME_MSG_TIMER reaches the frame once the seconds
// of UI time given have passed, with the elapsed time including the
// overshoot. Every render advances them by the raw elapsed time of the last
// tick. The walk tolerates any change from inside a timer message: frames
// and timers added during it are reached by it (a timer added counts the
// walk's seconds at once), a destroyed frame's remaining timers stop, and
// each timer counts a walk's seconds once however often its frame is seen.
// A timer that a frame sets again for a code that already fired in the
// same walk (a blink re-arming itself from its own message) waits for the
// next walk even when the walk's seconds cover it: after a long frame it
// would otherwise fire and re-arm for ever.
// UI time comes from the tick's elapsed milliseconds, never from absolute
// clock values, so a clock wrap changes nothing here.
//
// Tool tips: a frame may carry tip settings (a procedure and create data
// for the tip frame, its placement). The mouse router reports the frame
// under the mouse on every motion; the tip of that frame is shown at once
// (a popup under the root, child code FRAME_CODE_TOOLTIP, never hit by the
// mouse) next to its owner and pushed back onto the screen, and closed at
// the first motion over a frame outside it and its tip.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/framepriv.h"

struct FrameTip {
    uint32_t flags = 0;  // extra styles of the tip frame
    FrameProc proc = nullptr;
    void* data = nullptr;  // the copy below, or the caller's data
    uint32_t bytes = 0;    // 0: not copied
    uint32_t anchor = FRAME_TIP_ANCHOR_DEFAULT;
    uint32_t align = FRAME_TIP_ALIGN_DEFAULT;
    FramePoint offset{};
    std::vector<uint8_t> copy;
};

namespace {

std::vector<CFrame*> s_timerFrames;  // frames with timers; null: left during a walk
uint32_t s_walk;                     // the current or last timer walk
bool s_walking;
std::vector<std::pair<uint32_t, uint32_t>> s_fired;  // {frame id, code} fired in this walk
FrameTip* s_active;                  // the tip wanted now, or null
CFrame* s_activeOwner;               // the frame whose tip is s_active
uint32_t s_tipFrame;                 // the tip frame's id, 0 when none

void Unlist(CFrame* frame) {
    if (!frame->timers.listed)
        return;
    frame->timers.listed = false;
    auto it = std::find(s_timerFrames.begin(), s_timerFrames.end(), frame);
    ASSERT(it != s_timerFrames.end());
    if (s_walking)
        *it = nullptr;
    else
        s_timerFrames.erase(it);
}

void DestroyTipFrame() {
    uint32_t id = s_tipFrame;
    s_tipFrame = 0;
    if (id && CMsg::Validate(id))
        FrameDestroyInternal(FrameFromId(id));
}

void ShowTip() {
    FrameTip* tip = s_active;
    CFrame* owner = s_activeOwner;
    if (!tip || !tip->proc || !owner)
        return;
    ASSERT_TEXT(CMsg::Validate(owner->Id()), "CMsg::Validate(id)");
    CFrame* frame = FrameCreateInternal(FrameGetRoot(), tip->flags | FRAME_STYLE_POPUP,
                                        FRAME_CODE_TOOLTIP, tip->proc, tip->data, nullptr);
    if (!frame)
        return;  // its own handlers destroyed it
    uint32_t id = frame->Id();
    s_tipFrame = id;
    frame->mouse.flags = 0;
    FrameSize size = FrameCalcSize(id, {0, 0});
    if (!CMsg::Validate(id) || s_active != tip || !CMsg::Validate(owner->Id()))
        return;
    const FrameRectF& r = owner->rect.frame;
    float ax = (tip->anchor & FRAME_TIP_ANCHOR_LEFT)    ? r.x0
               : (tip->anchor & FRAME_TIP_ANCHOR_RIGHT) ? r.x1
                                                        : (r.x0 + r.x1) / 2;
    float ay = (tip->anchor & FRAME_TIP_ANCHOR_BOTTOM) ? r.y0
               : (tip->anchor & FRAME_TIP_ANCHOR_TOP)  ? r.y1
                                                       : (r.y0 + r.y1) / 2;
    float x = (tip->align & FRAME_TIP_ALIGN_LEFT)    ? ax
              : (tip->align & FRAME_TIP_ALIGN_RIGHT) ? ax - size.w
                                                     : ax - size.w / 2;
    float y = (tip->align & FRAME_TIP_ALIGN_BOTTOM) ? ay
              : (tip->align & FRAME_TIP_ALIGN_TOP)  ? ay - size.h
                                                    : ay - size.h / 2;
    FrameMove(id, {x + tip->offset.x, y + tip->offset.y});
}

// A changed tip of the active owner shows again with its new settings.
void Reshow(FrameTip* tip) {
    if (tip != s_active)
        return;
    DestroyTipFrame();
    if (s_active == tip)
        ShowTip();
}

FrameTip* TipOf(CFrame* frame) {
    if (!frame->tip)
        frame->tip = new FrameTip;
    return frame->tip;
}

}  // namespace

void FrameTimerUpdate(float seconds) {
    bool nested = s_walking;
    s_walking = true;
    uint32_t walk = ++s_walk;
    if (!nested)
        s_fired.clear();
    for (size_t i = 0; i < s_timerFrames.size(); ++i) {
        CFrame* frame = s_timerFrames[i];
        if (!frame)
            continue;
        uint32_t id = frame->Id();
        for (;;) {
            std::vector<FrameTimerNode>& nodes = frame->timers.nodes;
            auto node = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const FrameTimerNode& n) { return n.walk != walk; });
            if (node == nodes.end())
                break;
            node->walk = walk;
            node->elapsed += seconds;
            if (node->elapsed < node->duration)
                continue;
            std::pair<uint32_t, uint32_t> key{id, node->code};
            if (node->addedWalk == walk &&
                std::find(s_fired.begin(), s_fired.end(), key) != s_fired.end())
                continue;  // re-armed in this walk: fires in the next
            s_fired.push_back(key);
            FrameMsgTimer msg{node->code, node->elapsed};
            nodes.erase(node);
            FrameSendInternal(frame, FRAME_MSG_TIMER, &msg, nullptr);
            if (!CMsg::Validate(id))
                break;
        }
    }
    if (!nested) {
        s_walking = false;
        s_timerFrames.erase(std::remove(s_timerFrames.begin(), s_timerFrames.end(), nullptr),
                            s_timerFrames.end());
    }
}

void FrameTimerDestroy(CFrame* frame) {
    Unlist(frame);
    frame->timers.nodes.clear();
}

void FrameTipMotion(CFrame* hit, FramePoint point) {
    FrameTip* tip = hit && CMsg::Validate(hit->Id()) ? hit->tip : nullptr;
    if (tip == s_active)
        return;
    if (s_tipFrame && CMsg::Validate(s_tipFrame)) {
        CFrame* tipFrame = FrameFromId(s_tipFrame);
        // The tip frame is never hit itself: over its rectangle the mouse
        // is over the tip.
        const FrameRectF& r = tipFrame->rect.frame;
        bool overTip = point.x >= r.x0 && point.x < r.x1 && point.y >= r.y0 && point.y < r.y1;
        if (overTip || (hit && FrameIsAncestor(tipFrame, hit)))
            return;
    }
    DestroyTipFrame();
    s_active = tip;
    s_activeOwner = tip ? hit : nullptr;
    if (tip)
        ShowTip();
}

void FrameTipDestroy(CFrame* frame) {
    if (frame->Id() == s_tipFrame)
        s_tipFrame = 0;
    FrameTip* tip = frame->tip;
    if (!tip)
        return;
    if (tip == s_active) {
        s_active = nullptr;
        s_activeOwner = nullptr;
        DestroyTipFrame();
    }
    frame->tip = nullptr;
    delete tip;
}

void FrameTimerReset() {
    s_timerFrames.clear();
    s_fired.clear();
    s_walking = false;
    s_active = nullptr;
    s_activeOwner = nullptr;
    s_tipFrame = 0;
}

void FrameSetTimer(uint32_t frameId, uint32_t code, float seconds) {
    ASSERT_TEXT(seconds >= 0, "seconds >= 0");
    ASSERT_TEXT(seconds < float(HUGE_VAL), "seconds < (float)HUGE_VAL");
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    frame->timers.nodes.push_back({code, seconds, 0, 0, s_walking ? s_walk : 0});
    Unlist(frame);
    frame->timers.listed = true;
    s_timerFrames.push_back(frame);
}

void FrameKillTimer(uint32_t frameId, uint32_t code) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    std::vector<FrameTimerNode>& nodes = frame->timers.nodes;
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&](const FrameTimerNode& n) { return n.code == code; }),
                nodes.end());
    if (nodes.empty())
        Unlist(frame);
}

void FrameSetTooltip(uint32_t frameId, uint32_t tipFlags, FrameProc tipProc, void* createParam,
                     uint32_t createBytes) {
    ASSERT_TEXT(tipProc, "frameProc");
    ASSERT_TEXT(!createBytes || createParam, "!createBytes || createParam");
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    FrameTip* tip = TipOf(frame);
    tip->flags = tipFlags;
    tip->proc = tipProc;
    tip->bytes = createBytes;
    if (createBytes) {
        tip->copy.assign(static_cast<const uint8_t*>(createParam),
                         static_cast<const uint8_t*>(createParam) + createBytes);
        tip->data = tip->copy.data();
    } else {
        tip->copy.clear();
        tip->data = createParam;
    }
    Reshow(tip);
}

void FrameSetTooltipPlacement(uint32_t frameId, uint32_t anchorFlags, uint32_t alignFlags,
                              FramePoint offset) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame)
        return;
    FrameTip* tip = TipOf(frame);
    tip->anchor = anchorFlags;
    tip->align = alignFlags;
    tip->offset = offset;
    Reshow(tip);
}

void FrameClearTooltip(uint32_t frameId) {
    CFrame* frame = FrameLookup(frameId);
    if (!frame || !frame->tip)
        return;
    FrameTip* tip = frame->tip;
    tip->flags = 0;
    tip->proc = nullptr;
    tip->data = nullptr;
    tip->bytes = 0;
    tip->copy.clear();
    if (tip == s_active)
        DestroyTipFrame();
}

bool FrameHasTooltip(uint32_t frameId) {
    CFrame* frame = FrameLookup(frameId);
    return frame && frame->tip && frame->tip->proc;
}
