// The creation wizard's appearance page with its face picker open over 16
// live previews against the same page with that picker closed (its
// previews built, then faded out), in one run: two pages over one creation
// record, drawn through the frame system, the graphics core, the
// Direct3D 9 back end and the software device at 1024 x 768, shown in
// turn. The previews wear the data set's composite parts (from its model
// writer, tools/dataset/models.py; run from the source folder), drawn
// plain, without waiting for their pictures. "open/closed" is the ratio
// of the medians, "open_ms" and "closed_ms" the medians of one frame.
// The aim: the open picker costs at most the page's own frame, a ratio of
// at most 2.
//
// Measured only in the sanitizer build so far (Debug, AddressSanitizer;
// load average 10-18 on 8 cores), five runs of 3 s: the closed frame
// 199-201 ms, the open one 199-201 ms, ratios 0.99-1.01; the frame's time
// is the software device's drawing of the whole 1024 x 768 frame, to
// which sixteen 68 x 68 figures add little.
//
//   build/bench/bench/bench_crappearance --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "bench/benchengine.h"
#include "bench/benchframes.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/dx9/dx9.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/composite/compdata.h"
#include "qv/composite/composite.h"
#include "qv/ui/char/uicharpreviewtest.h"
#include "qv/ui/game/charcreate/crappearance.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/uitest.h"

namespace {

constexpr unsigned W = 1024, H = 768, FACES = 16;
constexpr float FRAME = 1.0f / 60;

// The preview files' profession (sex 0, campaign index 0) with sixteen
// faces, each the data set's head.
std::string FacesCatalogue() {
    const auto part = PreviewCataloguePart;
    const struct {
        uint32_t type, geometry;
    } parts[] = {{1, PREVIEW_SKELETON}, {2, PREVIEW_SKELETON}, {3, PREVIEW_BODY}, {4, PREVIEW_LEGS},
                 {5, PREVIEW_HANDS},    {6, PREVIEW_FEET},     {13, PREVIEW_HAIR}};
    std::string items = "{}", lists;
    for (unsigned i = 0; i < std::size(parts); ++i) {
        items += ", " + part(parts[i].type, parts[i].geometry, parts[i].type > 2);
        lists += std::string(lists.empty() ? "" : ", ") + "[0, " + std::to_string(PREVIEW_PROFESSION) + ", " +
                 std::to_string(parts[i].type) + ", [" + std::to_string(i + 1) + "]]";
    }
    std::string faces;
    for (unsigned i = 0; i < FACES; ++i) {
        items += ", " + part(11, PREVIEW_HEAD, true);
        faces += (faces.empty() ? "" : ", ") + std::to_string(std::size(parts) + 1 + i);
    }
    lists += ", [0, " + std::to_string(PREVIEW_PROFESSION) + ", 11, [" + faces + "]]";
    return TestRunReference("tools/dataset/compdatagen.py",
                            "{\"sets\": 1, \"lists\": [" + lists + "], \"items\": [" + items + "]}");
}

void DrawFrame(HGrDevice device) {
    FrameTimerUpdate(FRAME);
    FrameMsgTick tick{FRAME, FRAME};
    FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
    ModelAdvanceTime(FRAME);
    CompositePollPending();
    FrameLayoutPass();
    FrameMsgRender render{FRAME};
    FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    GrDeviceClear(device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
    FrameRender(FRAME);
    GrDeviceEndFrame(device);
}

// A page of the record with only its face picker open.
uint32_t MakePage(CrContext* context, uint32_t code) {
    const uint32_t page = FrameCreate(0, 0, code, CrAppearanceProc, context);
    FrameSetPosition(page, {0, 78}, {float(W), 612});
    for (uint32_t picker = 0; picker < CR_APPEARANCE_PICKERS; ++picker)
        FrameSendMsg(FrameGetChild(page, picker), CR_PICK_MSG_OPEN,
                     reinterpret_cast<void*>(uintptr_t(picker == CR_APPEARANCE_PICKER_FACE)), nullptr);
    return page;
}

void BM_AppearancePicker(benchmark::State& state) {
    BenchEngineStartOnce();
    UiCharPreviewFiles files;
    if (!files.Open(FacesCatalogue())) {
        state.SkipWithError("no preview files");
        return;
    }
    Dx9Startup();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
    PropContextSet(context);
    PropSet(PROP_SLOT_TEXT, TextContextCreate());
    PropSet(PROP_SLOT_RANDOM, RandomRecordDefault());
    HGrDevice device = BenchMakeWindowedDevice(state, W, H);
    if (!device)
        return;
    FrameInitialize(device);
    FrameSetWindowSize(W, H);
    ModelSetPlainRender(1);
    {
        UiTestPrefs prefs;
        CrContext record(0);
        record.m_sex = 0;
        record.m_profession = PREVIEW_PROFESSION;
        const uint32_t open = MakePage(&record, 1), closed = MakePage(&record, 2);
        // Both build their sixteen previews; then one closes and fades out.
        for (int i = 0; i < 60; ++i)
            DrawFrame(device);
        FrameSendMsg(FrameGetChild(closed, CR_APPEARANCE_PICKER_FACE), CR_PICK_MSG_OPEN, nullptr, nullptr);
        for (int i = 0; i < 60; ++i)
            DrawFrame(device);

        BenchAlternateFrames(state, {"open", open}, {"closed", closed}, [&] { DrawFrame(device); });
        FrameDestroy(open);
        FrameDestroy(closed);
    }
    ModelSetPlainRender(0);
    FrameTestReset();
    HandleClose(device);
    PropContextSet(nullptr);
    PropContextDestroy(context);
    files.Close();
}
BENCHMARK(BM_AppearancePicker)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
