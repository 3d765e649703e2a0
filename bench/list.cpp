// The multi-column list with 10,000 rows of three columns: one scroll step
// (a step of the scroll bar, then the render that follows) and a redraw of
// an unchanged view. Only the visible rows are drawn; the counter "top" is
// the scroll position reached.
//
//   build/bench/bench/bench_list --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/startup.h"
#include "bench/benchengine.h"
#include "engine/controls/ctllist.h"
#include "engine/controls/ctlscroll.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/startup.h"
#include "engine/text/text.h"

namespace {

constexpr unsigned ROWS = 10000;
constexpr unsigned COLUMNS = 3;

struct System {
    System() {
        BenchEngineStartOnce();
        GrFakeInstall();  // the recording driver stands in for the back end
        device = GrDeviceCreate();
        FrameInitialize(device);
        FrameSetWindowSize(1024, 768);
        const float widths[] = {0.5f, 0.25f};
        CtlListCreateRecord create{COLUMNS, widths, nullptr};
        list = FrameCreate(0, 0, 1, CtlListProc, &create);
        FrameSetPosition(list, {0, 0}, {400, 600});
        for (unsigned r = 0; r < ROWS; ++r) {
            std::u16string name = u"Row ";
            name.push_back(char16_t(u'A' + r % 26));
            CtlListItem items[COLUMNS] = {};
            for (CtlListItem& item : items) {
                item.fieldMask = CtlListItem::FIELD_TEXT;
                item.text = name.data();
            }
            CtlListAddRow(list, items);
        }
        TextUpdate(0);
        FrameLayoutPass();
        FrameRender(0);
    }
    ~System() {
        FrameTestReset();
        HandleClose(device);
    }
    HGrDevice device;
    uint32_t list = 0;
};

void BM_ListScrollStep(benchmark::State& state) {
    System system;
    uint32_t bar = FrameGetChild(system.list, 0);
    unsigned steps = 0;
    for (auto _ : state) {
        // Down to near the end and back, one row at a time.
        uint32_t notify = (steps++ / 5000) % 2 ? CTL_SCROLL_NOTIFY_STEP_BACK
                                                : CTL_SCROLL_NOTIFY_STEP_FORWARD;
        FrameNotifyParent(bar, notify, nullptr, nullptr);
        FrameLayoutPass();
        FrameRender(0);
    }
    state.counters["top"] = double(CtlQueryValue79(system.list));
}
BENCHMARK(BM_ListScrollStep)->Unit(benchmark::kMicrosecond);

void BM_ListRedrawUnchanged(benchmark::State& state) {
    System system;
    for (auto _ : state) {
        FrameInvalidate(system.list);
        FrameRender(0);
    }
}
BENCHMARK(BM_ListRedrawUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
