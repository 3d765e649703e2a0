// Typing into a multi-line edit that holds 10,000 characters: one key (a
// character in the middle of the text) and the draw that follows it, as
// the game does once per rendered frame. The target is under 1 ms a key.
//
//   build/bench/bench/bench_edit
#include <benchmark/benchmark.h>

#include <string>

#include "engine/controls/ctledit.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"

namespace {

unsigned s_draws;  // draws the edit got, to show every key is drawn
int CountProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE)
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlEditProc;
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND)
        ++s_draws;
    return FrameDefProc(hdr, msg, out);
}

struct System {
    System() {
        GrFakeInstall();  // the recording driver stands in for the back end
        device = GrDeviceCreate();
        FrameInitialize(device);
        FrameSetWindowSize(1024, 768);
    }
    ~System() {
        FrameTestReset();
        HandleClose(device);
    }
    HGrDevice device;
};

// Words of five letters and a space, a line feed every 60 characters.
std::u16string Text(size_t chars) {
    std::u16string text;
    for (size_t i = 0; text.size() < chars; ++i)
        text += (i % 10 == 9) ? u"abcde\n" : u"abcde ";
    text.resize(chars);
    return text;
}

void BM_EditTypeAndDraw(benchmark::State& state) {
    System system;
    uint32_t edit = FrameCreate(0, CTL_EDIT_STYLE_MULTILINE, 0, CountProc, nullptr);
    FrameSetPosition(edit, {10, 10}, {400, 300});
    FrameLayoutPass();
    CtlEditSetText(edit, Text(size_t(state.range(0))).c_str());
    FrameSetKeyFocus(edit);  // selects all: the cursor goes to the middle after it
    uint32_t middle = uint32_t(state.range(0) / 2);
    CtlEditSetSelection(edit, middle, middle);
    FrameRender(0);
    s_draws = 0;
    CFrame* frame = FrameFromId(edit);
    bool type = true;
    for (auto _ : state) {
        // Typing and deleting in turn keeps the text at its length.
        if (type) {
            FrameMsgChar c{u'x', 0, 0};
            FrameSendInternal(frame, FRAME_MSG_CHAR, &c, nullptr);
        } else {
            FrameMsgKey key{18, 0, 0};  // Backspace
            FrameSendInternal(frame, FRAME_MSG_KEY_DOWN, &key, nullptr);
        }
        type = !type;
        FrameRender(0);
    }
    state.counters["chars"] = double(CtlGetValue72(edit));
    state.counters["draws_per_key"] = double(s_draws) / double(state.iterations());
    s_draws = 0;
    state.counters["us_per_key"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
    FrameDestroy(edit);
}

}  // namespace

// 10,000 characters, and 60,000 to show the cost grows with the text.
BENCHMARK(BM_EditTypeAndDraw)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);
