// The render cache: the frame tree turned into an ordered list of drawing
// commands, replayed on every render. The draw list (which frames, in which
// order) and the command list (viewports, batched draw calls, scene
// callbacks) are rebuilt only when invalid; content changes invalidate the
// command list, visibility and membership changes the draw list. A content
// change rebuilds only the stretch of the command list around the changed
// frames and keeps the rest, with the same commands a full build gives.
#include <algorithm>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"

namespace framecache {

std::vector<CacheCommand> s_commands;
std::vector<HGrModel> s_models;  // referred to by draw commands, marked cached
std::vector<CFrame*> s_frameTable;

}  // namespace framecache

namespace {

using framecache::CacheCommand;
using framecache::OP_DRAW;
using framecache::OP_SCENE;
using framecache::OP_VIEWPORT_CLIENT;
using framecache::OP_VIEWPORT_FRAME;
using framecache::s_commands;
using framecache::s_frameTable;
using framecache::s_models;

struct Pass {
    unsigned first, last;  // layers
    bool client;
};
constexpr Pass PASSES[3] = {{0, 3, false}, {4, 8, true}, {9, 9, false}};

// The builder's state between two draw-list entries.
struct BuildState {
    bool haveNumber = false, haveViewport = false, visible = false;
    uint32_t number = 0;
    FrameRectF current{};
};

bool SameRect(const FrameRectF& a, const FrameRectF& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

bool SameState(const BuildState& a, const BuildState& b) {
    return a.haveNumber == b.haveNumber && a.haveViewport == b.haveViewport &&
           a.visible == b.visible && a.number == b.number && SameRect(a.current, b.current);
}

// Where the lists stood when the build reached a draw-list entry, after the
// flushes the entry makes before listing anything (one more for the end). A clean mark has no models waiting in the batch slots, so
// everything listed between two clean marks came from the entries between
// them: that stretch can be built again on its own and spliced in.
struct FrameMark {
    uint32_t commands, models, frames;  // list lengths
    BuildState state;
    bool clean;
    bool unmarked;  // clean marks: the stretch's models are no longer marked cached
};

// What the build read of an entry besides its content models; a change
// that no content change reported (a move, a shade appearing) shows here.
struct FrameInputs {
    FrameRectF frame, client;  // clipped to the screen
    unsigned layerCount;
    HGrModel shade;
    bool scene;
};

bool SameInputs(const FrameInputs& a, const FrameInputs& b) {
    return SameRect(a.frame, b.frame) && SameRect(a.client, b.client) &&
           a.layerCount == b.layerCount && a.shade == b.shade && a.scene == b.scene;
}

// More changed entries than this before a render rebuild the whole list.
constexpr size_t DIRTY_LIMIT = 64;

unsigned s_cacheCount;             // live frame records
std::vector<CFrame*> s_drawList;
bool s_drawListValid;
bool s_commandsValid;
std::vector<CArray<HGrModel>> s_slots;
int s_showCount;                   // the interface is shown while >= 0
unsigned s_generation;             // bumped whenever listed commands go stale
// The lists are built for the current draw list and may be patched: the
// marks and inputs of every entry, and the entries whose content changed.
bool s_haveLists;
std::vector<FrameMark> s_marks;
std::vector<FrameInputs> s_inputs;
std::vector<size_t> s_dirty;
// The draw list's entries by frame, sorted by frame; built on first need.
std::vector<std::pair<const CFrame*, size_t>> s_entryOf;

// Next clean mark after j (the end mark is clean).
size_t NextClean(size_t j) {
    do
        ++j;
    while (!s_marks[j].clean);
    return j;
}

// Lets go of the marks on the models listed from entry a (clean) to entry
// e (clean), stretch by stretch, skipping stretches already let go.
void UnmarkStretches(size_t a, size_t e) {
    for (size_t j = a; j < e; j = NextClean(j)) {
        FrameMark& mark = s_marks[j];
        if (mark.unmarked)
            continue;
        const uint32_t end = s_marks[NextClean(j)].models;
        if (end > mark.models)
            GrModelCacheRelease(end - mark.models, s_models.data() + mark.models);
        mark.unmarked = true;
    }
}

void DropCommands() {
    if (s_haveLists && !s_marks.empty())
        UnmarkStretches(0, s_marks.size() - 1);
    else if (!s_models.empty())
        GrModelCacheRelease(unsigned(s_models.size()), s_models.data());
    s_models.clear();
    s_frameTable.clear();
    s_commands.clear();
    s_marks.clear();
    s_inputs.clear();
    s_dirty.clear();
    s_haveLists = false;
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
    s_entryOf.clear();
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

// The draw-list entry of a frame; false when it is not drawn.
bool EntryOf(const CFrame* frame, size_t* entry) {
    if (s_entryOf.size() != s_drawList.size()) {
        s_entryOf.clear();
        for (size_t k = 0; k < s_drawList.size(); ++k)
            s_entryOf.emplace_back(s_drawList[k], k);
        std::sort(s_entryOf.begin(), s_entryOf.end());
    }
    auto it = std::lower_bound(s_entryOf.begin(), s_entryOf.end(),
                               std::pair<const CFrame*, size_t>(frame, 0));
    if (it == s_entryOf.end() || it->first != frame)
        return false;
    *entry = it->second;
    return true;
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

FrameInputs InputsOf(const CFrame* frame) {
    const FrameContent& content = frame->content;
    return {ClipToScreen(frame->rect.frame), ClipToScreen(frame->rect.client),
            std::max(content.layerCount, content.shade ? 1u : 0u),
            content.shade ? content.shade->model : nullptr,
            (frame->styles & FRAME_STYLE_SCENE) != 0};
}

// Builds commands for a run of draw-list entries into lists of its own,
// numbered as they will stand once spliced at the given list positions.
class CCommandBuilder {
public:
    CCommandBuilder(const BuildState& state, uint32_t commandBase, uint32_t modelBase,
                    uint32_t frameBase)
        : m_state(state), m_commandBase(commandBase), m_modelBase(modelBase),
          m_frameBase(frameBase) {}

    FrameMark Mark() const {
        return {m_commandBase + uint32_t(commands.size()), m_modelBase + uint32_t(models.size()),
                m_frameBase + uint32_t(frames.size()), m_state, m_pending == 0, false};
    }

    // The start of an entry: the flushes it makes before it lists anything
    // (a new draw number, or a new visible viewport for its first pass)
    // come first, so the mark after them is clean more often.
    void Begin(CFrame* frame) {
        const BuildState& st = m_state;
        m_inputs = InputsOf(frame);
        const FrameRectF& rect = m_inputs.frame;
        const bool viewportFlush = (!st.haveViewport || !SameRect(rect, st.current)) &&
                                   rect.x0 < rect.x1 && rect.y0 < rect.y1;
        if (!st.haveNumber || frame->cache != st.number || viewportFlush)
            Flush();
    }

    // The rest of the entry begun last.
    void Entry(CFrame* frame, FrameInputs* inputs) {
        BuildState& st = m_state;
        if (!st.haveNumber || frame->cache != st.number)
            Flush();
        st.haveNumber = true;
        st.number = frame->cache;
        *inputs = m_inputs;
        unsigned slot = 0;
        const bool scene = inputs->scene;
        const unsigned layerCount = inputs->layerCount;
        bool layersDone = false;
        for (unsigned p = 0; p < 3; ++p) {
            const Pass& pass = PASSES[p];
            if (layersDone && !(scene && pass.client))
                continue;
            const FrameRectF& rect = pass.client ? inputs->client : inputs->frame;
            if (!st.haveViewport || !SameRect(rect, st.current)) {
                st.haveViewport = true;
                st.current = rect;
                st.visible = rect.x0 < rect.x1 && rect.y0 < rect.y1;
                if (st.visible) {
                    Flush();
                    commands.push_back({pass.client ? OP_VIEWPORT_CLIENT : OP_VIEWPORT_FRAME,
                                        m_frameBase + uint32_t(frames.size()), 0});
                    frames.push_back(frame);
                }
            }
            if (!st.visible)
                continue;
            if (pass.client && scene) {
                commands.push_back({OP_SCENE, m_frameBase + uint32_t(frames.size()), 0});
                frames.push_back(frame);
            }
            for (unsigned layer = pass.first; layer <= pass.last && !layersDone; ++layer) {
                if (layer >= layerCount) {
                    layersDone = true;
                    break;
                }
                CArray<HGrModel>& batch = Slot(slot);
                unsigned before = batch.Count();
                FrameContentCollect(frame, layer, &batch);
                if (batch.Count() != before) {
                    m_pending += batch.Count() - before;
                    ++slot;
                }
            }
        }
    }

    // Each batch slot with models becomes one draw command.
    void Flush() {
        if (!m_pending)
            return;
        for (CArray<HGrModel>& slot : s_slots) {
            if (!slot.Count())
                continue;
            commands.push_back({OP_DRAW, m_modelBase + uint32_t(models.size()), slot.Count()});
            models.insert(models.end(), slot.begin(), slot.end());
            GrModelCacheAddRef(slot.Count(), slot.Ptr());
            slot.Clear();
        }
        m_pending = 0;
    }

    std::vector<CacheCommand> commands;
    std::vector<HGrModel> models;
    std::vector<CFrame*> frames;

private:
    BuildState m_state;
    FrameInputs m_inputs{};  // of the entry begun last
    uint32_t m_commandBase, m_modelBase, m_frameBase;
    size_t m_pending = 0;  // models waiting in the slots
};

void BuildCommands() {
    DropCommands();
    const size_t n = s_drawList.size();
    CCommandBuilder builder({}, 0, 0, 0);
    s_marks.reserve(n + 1);
    s_inputs.resize(n);
    for (size_t k = 0; k < n; ++k) {
        builder.Begin(s_drawList[k]);
        s_marks.push_back(builder.Mark());
        builder.Entry(s_drawList[k], &s_inputs[k]);
    }
    builder.Flush();
    s_marks.push_back(builder.Mark());
    s_commands.swap(builder.commands);
    s_models.swap(builder.models);
    s_frameTable.swap(builder.frames);
    s_haveLists = true;
    s_commandsValid = true;
}

// Builds entries again from the clean mark a, through entry k at least,
// until the build meets the old one in a clean mark with the same state;
// splices the new stretch over the old. Returns the entry where it met
// (the entry count when it ran to the end).
size_t RebuildFrom(size_t a, size_t k) {
    const size_t n = s_drawList.size();
    const FrameMark start = s_marks[a];
    CCommandBuilder builder(start.state, start.commands, start.models, start.frames);
    std::vector<FrameMark> marks;
    size_t e = a;
    for (; e < n; ++e) {
        builder.Begin(s_drawList[e]);  // nothing to flush at a: it is clean
        const FrameMark mark = builder.Mark();
        if (e > k && mark.clean && s_marks[e].clean && SameState(mark.state, s_marks[e].state))
            break;
        marks.push_back(mark);
        builder.Entry(s_drawList[e], &s_inputs[e]);
    }
    if (e == n) {
        builder.Flush();
        marks.push_back(builder.Mark());
    }
    const FrameMark oldEnd = s_marks[e];
    const FrameMark newEnd = builder.Mark();
    UnmarkStretches(a, e);

    s_commands.erase(s_commands.begin() + start.commands, s_commands.begin() + oldEnd.commands);
    s_commands.insert(s_commands.begin() + start.commands, builder.commands.begin(),
                      builder.commands.end());
    s_models.erase(s_models.begin() + start.models, s_models.begin() + oldEnd.models);
    s_models.insert(s_models.begin() + start.models, builder.models.begin(),
                    builder.models.end());
    s_frameTable.erase(s_frameTable.begin() + start.frames, s_frameTable.begin() + oldEnd.frames);
    s_frameTable.insert(s_frameTable.begin() + start.frames, builder.frames.begin(),
                        builder.frames.end());

    // What follows keeps its commands; their indices move with the lists.
    const uint32_t commandShift = newEnd.commands - oldEnd.commands;
    const uint32_t modelShift = newEnd.models - oldEnd.models;
    const uint32_t frameShift = newEnd.frames - oldEnd.frames;
    for (size_t i = newEnd.commands; i < s_commands.size(); ++i)
        s_commands[i].index += s_commands[i].op == OP_DRAW ? modelShift : frameShift;
    for (size_t j = e; j < s_marks.size(); ++j) {
        s_marks[j].commands += commandShift;
        s_marks[j].models += modelShift;
        s_marks[j].frames += frameShift;
    }
    std::copy(marks.begin(), marks.end(), s_marks.begin() + a);
    return e;
}

// Patches the lists for the entries that changed; false when it is better
// to build them afresh.
bool UpdateCommands() {
    for (size_t k = 0; k < s_drawList.size(); ++k) {
        if (!SameInputs(InputsOf(s_drawList[k]), s_inputs[k]))
            s_dirty.push_back(k);
    }
    if (s_dirty.size() > DIRTY_LIMIT)
        return false;
    std::sort(s_dirty.begin(), s_dirty.end());
    size_t covered = 0;
    for (size_t k : s_dirty) {
        if (k < covered)
            continue;
        // Whether the mark at k is clean came from k's own inputs (the
        // flushes its start made), which may have changed: the stretch
        // begins at a clean mark before it.
        size_t a = k ? k - 1 : 0;
        while (!s_marks[a].clean)
            --a;
        covered = RebuildFrom(a, k);
    }
    s_dirty.clear();
    s_commandsValid = true;
    return true;
}

// UI pixels (y up) seen through the viewport: an orthographic projection
// of the viewport's rectangle, with the interface's depth 0 inside the
// depth range, so that the models captured now are culled and drawn there.
void SetUiTransforms(const float v[4]) {
    FrameCacheSetUiTransforms(v);
}

}  // namespace

void FrameCacheSetUiTransforms(const float v[4]) {
    FrameSize screen = FrameGetScreenSize();
    const float rect[4] = {v[0] * screen.w, v[1] * screen.h, v[2] * screen.w, v[3] * screen.h};
    if (!(rect[0] < rect[2] && rect[1] < rect[3]))
        return;  // nothing is drawn into an empty viewport
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, 1});
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, rect, 2);
}

namespace {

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
    if (s_commandsValid || s_haveLists || !s_models.empty() || !s_frameTable.empty())
        DropCommands();
}

void FrameCacheInvalidateContent(CFrame* frame) {
    if (!s_haveLists) {
        FrameCacheInvalidateCommands();
        return;
    }
    // The replay in progress, if any, stops: its commands are stale.
    s_commandsValid = false;
    ++s_generation;
    size_t k;
    if (!EntryOf(frame, &k))
        return;  // not drawn: none of its models are listed
    // A rebuild reports each layer it lets go and each model it adds.
    if (!s_dirty.empty() && s_dirty.back() == k)
        return;
    if (s_dirty.size() >= DIRTY_LIMIT) {
        DropCommands();
        return;
    }
    s_dirty.push_back(k);
    // The frame's models may go right after this: the stretch that lists
    // them lets go of its marks now.
    size_t a = k;
    while (!s_marks[a].clean)
        --a;
    UnmarkStretches(a, a + 1);
}

void FrameCacheRectChanged(CFrame*) {
    // The next render compares every entry's rectangles with what the list
    // was built from and patches the stretches that moved. (A move reports
    // no content change, and the frames beside it may no longer share its
    // viewport, or may now.)
    if (s_haveLists)
        s_commandsValid = false;
}

void FrameCacheInvalidateDrawList() {
    s_drawList.clear();
    s_entryOf.clear();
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
    } else if (!s_commandsValid && (!s_haveLists || !UpdateCommands())) {
        BuildCommands();
    }
    unsigned generation = s_generation;
    float viewport[4] = {0, 0, 1, 1};
    SetUiTransforms(viewport);
    for (size_t i = 0; i < s_commands.size(); ++i) {
        const CacheCommand command = s_commands[i];
        if (command.op == OP_DRAW) {
            const HGrModel* models = s_models.data() + command.index;
            GrModelCaptureTransformsList(command.count, models);
            GrDeviceDrawModels(device, command.count, models, 1);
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
            SetUiTransforms(viewport);  // the scene set its own
            continue;
        }
        if (SetViewport(device, frame, command.op == OP_VIEWPORT_CLIENT, viewport))
            SetUiTransforms(viewport);
    }
    const float full[4] = {0, 0, 1, 1};
    GrDeviceSetViewport(device, full);
    SetUiTransforms(full);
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
    // The draws go to the back end now, so the frames' models may change
    // or close before the next render.
    GrDeviceFlush(FrameGetDevice());
}
