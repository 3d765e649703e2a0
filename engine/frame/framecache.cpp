// The render cache: the frame tree turned into an ordered list of drawing
// commands, replayed on every render. The draw list (which frames, in which
// order) and the command list (viewports, batched draw calls, scene
// callbacks) are rebuilt only when invalid; content changes invalidate the
// command list, visibility and membership changes the draw list.
#include <algorithm>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"

namespace {

enum : uint32_t {
    OP_DRAW = 0,
    OP_SCENE = 1,
    OP_VIEWPORT_CLIENT = 2,
    OP_VIEWPORT_FRAME = 3,
};

struct CacheCommand {
    uint32_t op, index, count;
};

struct Pass {
    unsigned first, last;  // layers
    bool client;
};
constexpr Pass PASSES[3] = {{0, 3, false}, {4, 8, true}, {9, 9, false}};

unsigned s_cacheCount;             // live frame records
std::vector<CFrame*> s_drawList;
bool s_drawListValid;
std::vector<CacheCommand> s_commands;
bool s_commandsValid;
std::vector<HGrModel> s_models;    // referred to by draw commands, marked cached
std::vector<CFrame*> s_frameTable;
std::vector<CArray<HGrModel>> s_slots;
int s_showCount;                   // the interface is shown while >= 0
unsigned s_generation;             // bumped whenever the commands are dropped

void DropCommands() {
    if (!s_models.empty())
        GrModelUnmarkCached(unsigned(s_models.size()), s_models.data());
    s_models.clear();
    s_frameTable.clear();
    s_commands.clear();
    s_commandsValid = false;
    ++s_generation;
}

// Collects frame and its subtree with number n; returns the highest number
// used.
uint32_t Collect(CFrame* frame, uint32_t n) {
    if (frame->Test(FRAME_STATE_NOT_SHOWN))
        return n;
    if (s_showCount >= 0 || !frame->Test(FRAME_STATE_HIDE_WITH_INTERFACE)) {
        s_drawList.push_back(frame);
        frame->cache = n;
    }
    uint32_t highest = n, group = n + 1;
    bool first = true;
    int32_t previousLayer = 0;
    for (CFrame* child = FrameRelative(frame, FRAME_REL_FIRST_DEPTH, nullptr); child;
         child = FrameRelative(frame, FRAME_REL_NEXT_DEPTH, child)) {
        if (child->styles & (FRAME_STYLE_POPUP | FRAME_STYLE_OVERLAY))
            continue;
        if (!first && child->relation.depth != previousLayer)
            group = highest + 1;
        first = false;
        previousLayer = child->relation.depth;
        highest = std::max(highest, Collect(child, group));
    }
    return highest;
}

void BuildDrawList() {
    s_drawList.clear();
    CFrame* root = FrameGetRoot();
    uint32_t highest = Collect(root, 0);
    std::vector<uint32_t> ids(FrameGetPopups(nullptr, 0));
    FrameGetPopups(ids.data(), unsigned(ids.size()));
    for (uint32_t id : ids) {
        CFrame* popup = FrameFromId(id);
        if (FrameShownInTree(popup))
            highest = std::max(highest, Collect(popup, highest + 1));
    }
    ids.resize(FrameGetOverlays(nullptr, 0));
    FrameGetOverlays(ids.data(), unsigned(ids.size()));
    std::vector<CFrame*> overlays;
    for (uint32_t id : ids)
        overlays.push_back(FrameFromId(id));
    std::stable_sort(overlays.begin(), overlays.end(), [](const CFrame* a, const CFrame* b) {
        return a->relation.depth < b->relation.depth;
    });
    for (CFrame* overlay : overlays)
        if (FrameShownInTree(overlay))
            highest = std::max(highest, Collect(overlay, highest + 1));
    std::stable_sort(s_drawList.begin(), s_drawList.end(),
                     [](const CFrame* a, const CFrame* b) { return a->cache < b->cache; });
    s_drawListValid = true;
}

void Flush() {
    for (CArray<HGrModel>& slot : s_slots) {
        if (!slot.Count())
            continue;
        s_commands.push_back({OP_DRAW, uint32_t(s_models.size()), slot.Count()});
        s_models.insert(s_models.end(), slot.begin(), slot.end());
        GrModelMarkCached(slot.Count(), slot.Ptr());
        slot.Clear();
    }
}

CArray<HGrModel>& Slot(unsigned index) {
    while (s_slots.size() <= index)
        s_slots.emplace_back(64);
    return s_slots[index];
}

FrameRectF ClipToScreen(const FrameRectF& r) {
    FrameSize screen = FrameGetScreenSize();
    return {std::clamp(r.x0, 0.0f, screen.w), std::clamp(r.y0, 0.0f, screen.h),
            std::clamp(r.x1, 0.0f, screen.w), std::clamp(r.y1, 0.0f, screen.h)};
}

bool SameRect(const FrameRectF& a, const FrameRectF& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

void BuildCommands() {
    DropCommands();
    bool haveNumber = false, haveViewport = false, visible = false;
    uint32_t number = 0;
    FrameRectF current{};
    for (CFrame* frame : s_drawList) {
        if (!haveNumber || frame->cache != number)
            Flush();
        haveNumber = true;
        number = frame->cache;
        unsigned slot = 0;
        bool scene = frame->styles & FRAME_STYLE_SCENE;
        FrameContent& content = frame->content;
        unsigned layerCount = std::max(content.layerCount, content.shade ? 1u : 0u);
        bool layersDone = false;
        for (unsigned p = 0; p < 3; ++p) {
            const Pass& pass = PASSES[p];
            if (layersDone && !(scene && pass.client))
                continue;
            FrameRectF rect = ClipToScreen(pass.client ? frame->rect.client : frame->rect.frame);
            if (!haveViewport || !SameRect(rect, current)) {
                haveViewport = true;
                current = rect;
                visible = rect.x0 < rect.x1 && rect.y0 < rect.y1;
                if (visible) {
                    Flush();
                    s_commands.push_back({pass.client ? OP_VIEWPORT_CLIENT : OP_VIEWPORT_FRAME,
                                          uint32_t(s_frameTable.size()), 0});
                    s_frameTable.push_back(frame);
                }
            }
            if (!visible)
                continue;
            if (pass.client && scene) {
                s_commands.push_back({OP_SCENE, uint32_t(s_frameTable.size()), 0});
                s_frameTable.push_back(frame);
            }
            for (unsigned layer = pass.first; layer <= pass.last && !layersDone; ++layer) {
                if (layer >= layerCount) {
                    layersDone = true;
                    break;
                }
                CArray<HGrModel>& batch = Slot(slot);
                unsigned before = batch.Count();
                FrameContentCollect(frame, layer, &batch);
                if (batch.Count() != before)
                    ++slot;
            }
        }
    }
    Flush();
    s_commandsValid = true;
}

// Sets the viewport of the frame's rectangle; false when it is invalid.
bool SetViewport(HGrDevice device, const CFrame* frame, bool client, float v[4]) {
    const FrameRectF& r = client ? frame->rect.client : frame->rect.frame;
    FrameSize screen = FrameGetScreenSize();
    const float next[4] = {
        std::clamp(r.x0 / screen.w, 0.0f, 1.0f), std::clamp(r.y0 / screen.h, 0.0f, 1.0f),
        std::clamp(r.x1 / screen.w, 0.0f, 1.0f), std::clamp(r.y1 / screen.h, 0.0f, 1.0f)};
    if (next[2] < next[0] || next[3] < next[1]) {
        LogMsg(1,
               client ? "FrCache: ignored invalid client viewport rect (%0.6f,%0.6f,%0.6f,%0.6f)"
                      : "FrCache: ignored invalid frame viewport rect (%0.6f,%0.6f,%0.6f,%0.6f)",
               double(next[0]), double(next[1]), double(next[2]), double(next[3]));
        return false;
    }
    std::copy(next, next + 4, v);
    GrDeviceSetViewport(device, v);
    return true;
}

}  // namespace

void FrameCacheInit(CFrame*) {
    ++s_cacheCount;
    FrameCacheInvalidateDrawList();
}

void FrameCacheDestroy(CFrame* frame) {
    ASSERT_TEXT(s_cacheCount, "s_cacheCount");
    --s_cacheCount;
    FrameCacheInvalidateDrawList();
    (void)frame;
    if (!s_cacheCount) {
        s_drawList = {};
        s_slots = {};
    }
}

void FrameCacheInvalidateCommands() {
    if (s_commandsValid || !s_models.empty() || !s_frameTable.empty())
        DropCommands();
}

void FrameCacheInvalidateDrawList() {
    s_drawList.clear();
    s_drawListValid = false;
    FrameCacheInvalidateCommands();
    FrameMouseInvalidate();
}

void FrameCacheStateChanged(CFrame*, uint32_t, uint32_t changed) {
    if (changed & (FRAME_STATE_NOT_SHOWN | FRAME_STATE_HIDE_WITH_INTERFACE))
        FrameCacheInvalidateDrawList();
}

void FrameCacheDraw(HGrDevice device, float renderElapsed) {
    if (!s_drawListValid) {
        BuildDrawList();
        BuildCommands();
    } else if (!s_commandsValid) {
        BuildCommands();
    }
    unsigned generation = s_generation;
    float viewport[4] = {0, 0, 1, 1};
    // UI pixels to fractions of the render target.
    FrameSize screen = FrameGetScreenSize();
    const float scale[3] = {1 / screen.w, 1 / screen.h, 1}, origin[3] = {0, 0, 0};
    GrTransformScaleTranslate(GR_TRANSFORM_PROJECTION, scale, origin);
    for (size_t i = 0; i < s_commands.size(); ++i) {
        const CacheCommand command = s_commands[i];
        if (command.op == OP_DRAW) {
            GrDeviceDrawModels(device, command.count, s_models.data() + command.index, 1);
            continue;
        }
        CFrame* frame = s_frameTable[command.index];
        ASSERT_TEXT(frame, "frame");
        if (command.op == OP_SCENE) {
            if (frame->Test(FRAME_STATE_NO_DRAW_MSG))
                continue;
            FrameMsgCache msg{renderElapsed, viewport[0], viewport[1], viewport[2], viewport[3]};
            FrameSendInternal(frame, FRAME_MSG_CACHE, &msg, nullptr);
            // A scene frame may change the tree: what is left of this list
            // is stale, and the next render builds a new one.
            if (generation != s_generation)
                break;
            continue;
        }
        SetViewport(device, frame, command.op == OP_VIEWPORT_CLIENT, viewport);
    }
    const float full[4] = {0, 0, 1, 1};
    GrDeviceSetViewport(device, full);
}

const CFrame* const* FrameCacheGetDrawList(unsigned* count) {
    ASSERT_TEXT(count, "count");
    if (!s_drawListValid)
        BuildDrawList();
    *count = unsigned(s_drawList.size());
    return s_drawList.data();
}

uint32_t FrameCacheGetDrawNumber(CFrame* frame) {
    if (!s_drawListValid)
        BuildDrawList();
    return frame->cache;
}

void FrameCacheReset() {
    DropCommands();
    s_drawList = {};
    s_drawListValid = false;
    s_slots = {};
    s_showCount = 0;
    s_cacheCount = 0;
}

void FrameShowInterface(int show) {
    bool shown = s_showCount >= 0;
    s_showCount += show ? 1 : -1;
    if (shown != (s_showCount >= 0))
        FrameCacheInvalidateDrawList();
}

bool FrameIsInterfaceShown() {
    return s_showCount >= 0;
}

void FrameRender(float renderElapsed) {
    FrameLayoutPass();
    FrameContentUpdate(renderElapsed);
    FrameCacheDraw(FrameGetDevice(), renderElapsed);
}
