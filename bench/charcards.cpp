// The character cards' frame with eight portraits against the same frame
// without them, in one run: the select screen's cards (eight characters,
// all on the carousel's path) drawn through the frame system, the graphics
// core, the Direct3D 9 back end and the software device at 1024 x 768; one
// selector draws its portraits into the eight render targets every frame,
// the other was made on a device that reports no render-target textures and
// keeps the empty card's frame. One benchmark alternates the two frames;
// "portraits/plain" is the ratio of the medians. The portraits here show
// the region picture alone (no figure is loaded), so they measure the
// targets' own cost: the switches, clears and flushes. The aim: the
// portraits cost at most the stage's own frame, a ratio of at most 2.
//
// Measured with seven other builds and benchmarks loading the machine (load
// average 19-20 on 8 cores), three runs of 3 s: the plain frame 195-197 ms,
// the frame with portraits 203-204 ms, ratios 1.03-1.05; the frame's time is the
// software device's drawing of the whole 1024 x 768 frame, to which the
// eight 128 x 128 targets add little.
//
//   build/bench/bench/bench_charcards --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/rtl/file.h"
#include "base/rtl/prop.h"
#include "bench/benchengine.h"
#include "bench/benchframes.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/dx9/dx9.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/char/uicharselector.h"

namespace {

constexpr unsigned W = 1024, H = 768, CARDS = 8;
constexpr float FRAME = 1.0f / 60;

// A 32-bit TGA of side x side texels of one colour.
std::string SolidTga(unsigned side, uint32_t argb) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = char(side & 0xFF), out[13] = char(side >> 8);
    out[14] = char(side & 0xFF), out[15] = char(side >> 8);
    out[16] = 32;
    out[17] = 0x28;
    for (unsigned i = 0; i < side * side; ++i) {
        out.push_back(char(argb & 0xFF));
        out.push_back(char(argb >> 8 & 0xFF));
        out.push_back(char(argb >> 16 & 0xFF));
        out.push_back(char(argb >> 24));
    }
    return out;
}

// The picture as file fileId of the default archive.
void PutPicture(uint32_t fileId, const std::string& bytes) {
    char16_t name[4];
    FileMakeArchivePath(fileId, 0, name);
    uint32_t error = 0;
    if (HFile file = FileOpen(name, FILE_OPEN_WRITE, &error)) {
        FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
        HandleClose(file);
    }
}

uint32_t MakeSelector(uint32_t code) {
    const uint32_t frame = FrameCreate(0, FRAME_STYLE_FILL_PARENT, code, UiCharSelectorProc, nullptr);
    for (unsigned i = 0; i < CARDS; ++i) {
        GcCharSummary summary{};
        summary.name[0] = char16_t(u'A' + i);
        UiCharSelectorAdd add{&summary, nullptr};
        FrameSendMsg(frame, UI_CHAR_SELECTOR_MSG_ADD, &add, nullptr);
    }
    return frame;
}

void DrawFrame(HGrDevice device) {
    FrameMsgRender render{FRAME};
    FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    GrDeviceClear(device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
    FrameRender(FRAME);
    GrDeviceEndFrame(device);
}

void BM_CharCards(benchmark::State& state) {
    BenchEngineStartOnce();
    // The pictures in an archive of the run's own.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/charcards.XXXXXX";
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string path = dir + "/a.dat";
    uint32_t error = 0;
    HArchive archive = ArchiveOpen(std::u16string(path.begin(), path.end()).c_str(),
                                   FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
    if (!archive) {
        state.SkipWithError("no archive");
        return;
    }
    FileSetDefaultArchive(archive);
    PutPicture(UI_CHAR_SELECTOR_FRAME_FILE_ID, SolidTga(128, 0xFF2020D0));
    PutPicture(164404, SolidTga(128, 0xFFD02020));
    PutPicture(UI_CHAR_SELECTOR_STRIP_FILE_ID, SolidTga(512, 0xFF808080));
    Dx9Startup();
    PropContext* context = PropContextCreate(PROP_CONTEXT_NO_RECORDS | PROP_CONTEXT_INTERACTIVE);
    PropContextSet(context);
    PropSet(PROP_SLOT_TEXT, TextContextCreate());
    HGrDevice device = BenchMakeWindowedDevice(state, W, H);
    if (!device)
        return;
    if (!(GrDeviceGetMetric(device, GR_METRIC_CAPS) & 0x80000)) {
        state.SkipWithError("the device draws into no textures");
        return;
    }
    FrameInitialize(device);
    FrameSetWindowSize(W, H);
    const uint32_t portraits = MakeSelector(1);
    const uint32_t caps = GrDeviceGetMetric(device, GR_METRIC_CAPS);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps & ~0x80000u);
    const uint32_t plain = MakeSelector(2);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps);
    // The cards swing up and the pictures load.
    for (int i = 0; i < 60; ++i)
        DrawFrame(device);

    BenchAlternateFrames(state, {"portraits", portraits}, {"plain", plain}, [&] { DrawFrame(device); });

    FrameTestReset();
    HandleClose(device);
    PropContextSet(nullptr);
    PropContextDestroy(context);
    HandleClose(archive);
    unlink(path.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_CharCards)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
