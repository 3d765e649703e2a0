// Draw batches through the back end beside the same draw calls made straight
// on the software device, in one run: 1,000 draws of 10 materials over 3
// vertex formats (cached geosets of zero-area triangles, so the renderer
// costs next to nothing and the back end's own work shows). The goal: the
// batch within 3 times the bare calls. "calls_per_draw" is the number of
// device calls the batch makes for each draw (counted once, on the trace).
//
//   build/bench/bench/bench_dx9draw --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/gr/dx9/dx9.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/grddi.h"
#include "platform/d3d9/d3d9test.h"

namespace {

using namespace win;

// Times the back end turning one prepared command batch into device calls, against a bare loop of
// as many indexed draws on the same software device. A shared setup, built on first use, starts
// the back end with stub callbacks that answer from static arrays, then creates the device by
// executing commands. Commands are plain structs appended to a byte vector, and the batch is
// encoded once, outside the timed loops. The bare run takes its buffers and shader from the call
// trace of a one-draw batch, so it depends on the trace being kept.
constexpr uint32_t kDraws = 1000, kMaterials = 10, kFormats = 3;
const uint32_t kFvf[kFormats] = {GR_FVF_POSITION, GR_FVF_POSITION | GR_FVF_NORMAL,
                                 GR_FVF_POSITION | GR_FVF_TEXCOORDS(1)};

// The least of a core: a windowed 64 x 64 mode, geosets of one degenerate
// triangle, one-pass vertex-colour materials and an identity camera.
struct Geoset {
    uint32_t fvf;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices{0, 1, 2};
};
// Indexed by material * kFormats + format. The callbacks hand out pointers into these vectors, so
// fill them before any draw and leave their size alone afterwards.
Geoset s_geosets[kMaterials * kFormats];
float s_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float s_group[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
// materialGetPass reports two stages, so its count and the length of this array must stay in step.
DdiStageDef s_stages[2] = {{0x30, 0, 0, 0, -1, -1, -1, {-1, -1}},
                           {0, 0, 0, 0, -1, -1, -1, {-1, -1}}};

// Bytes per vertex; the three formats come to 12, 24 and 20. Other FVF bits are not counted, so a
// format in kFvf that uses them needs a new term here.
uint32_t Size(uint32_t fvf) {
    return 12 + ((fvf & GR_FVF_NORMAL) ? 12 : 0) + 8 * GR_FVF_TEXCOORD_COUNT(fvf);
}

void DebugMessage(const char*, uint32_t, const char*, ...) {}

DdiCallbacks MakeCore() {
    DdiCallbacks c{};
    c.textureSetGetTextures = [](uint32_t, uint32_t* n, const uint32_t** ids) {
        *n = 0;
        *ids = nullptr;
    };
    c.debugMessage = DebugMessage;
    c.deviceGetConstants = [](uint32_t, uint32_t* n, const DdiConstant** v) {
        *n = 0;
        *v = nullptr;
    };
    c.deviceGetModeMetric = [](uint32_t, uint32_t metric, uint32_t* value) {
        if (metric == GR_METRIC_WIDTH || metric == GR_METRIC_HEIGHT) {
            *value = 64;
            return 1;
        }
        if (metric == GR_METRIC_WINDOW_X || metric == GR_METRIC_WINDOW_Y) {
            *value = 0;
            return 1;
        }
        return 0;
    };
    c.deviceGetMode = [](uint32_t, uint32_t* mode) {
        *mode = GR_MODE_WINDOWED;
        return 1;
    };
    c.deviceGetParentWindow = [](uint32_t) -> void* { return nullptr; };
    c.deviceGetTitle = [](uint32_t) { return "bench"; };
    c.deviceSetModeMetric = [](uint32_t, uint32_t, uint32_t, uint32_t, int) {};
    c.deviceSetMode = [](uint32_t, uint32_t, int) {};
    c.deviceReportReset = [](uint32_t) {};
    c.vertexPlaneDistances = [](float*, const void*, uint32_t, uint32_t, const float*) {};
    // Every vertex is the origin: whatever the layout asked for, zeros.
    c.vertexConvert = [](void* dest, uint32_t destFvf, const void*, uint32_t, uint32_t count,
                         const float*) {
        std::memset(dest, 0, size_t(count) * Dx9FvfVertexSize(destFvf));
    };
    // The id is the geometryId of a draw and indexes s_geosets unchecked, so a batch may only name
    // 0 to 29.
    c.geosetGetIndices = [](uint32_t id, uint32_t* n, const uint16_t** indices, uint32_t* used) {
        *n = 3;
        *indices = s_geosets[id].indices.data();
        *used = 3;
    };
    c.geosetGetVertices = [](uint32_t id, uint32_t* n, const void** vertices, uint32_t* fvf) {
        *n = 3;
        *vertices = s_geosets[id].vertices.data();
        *fvf = s_geosets[id].fvf;
    };
    c.idMark = [](uint32_t, uint32_t, uint32_t) -> const uint32_t* { return nullptr; };
    c.perfCounterAdd = [](uint32_t, uint32_t) {};
    c.materialGetPass = [](uint32_t, uint32_t pass, uint32_t* counts, const void** stages,
                           uint32_t* flags, uint32_t* last) {
        if (pass)
            return 0;
        counts[0] = 2;
        *stages = s_stages;
        *flags = 0;
        *last = 1;
        return 1;
    };
    c.materialConstantRegister = [](const char*, uint32_t) { return 0u; };
    c.materialIsBinary = [](uint32_t) { return 0; };
    c.frustumGetMatrices = [](uint32_t, const float** view, const float** proj,
                              const float** eye) {
        *view = *proj = s_identity;
        *eye = s_identity;
    };
    return c;
}
const DdiCallbacks s_core = MakeCore();

void Group(uint32_t, uint32_t, uint32_t* count, const float** matrices) {
    *count = 1;
    *matrices = s_group;
}

// Appends one command as raw bytes. T must be trivially copyable with size and type members, which
// are filled in here on the by-value copy, so callers set just the payload.
template <class T>
void Put(std::vector<uint8_t>& bytes, uint32_t type, T cmd) {
    cmd.size = sizeof(T);
    cmd.type = type;
    auto* p = reinterpret_cast<const uint8_t*>(&cmd);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Command 21 of the 1,000 draws: the materials in turn, each over all
// three formats.
std::vector<uint8_t> MakeBatch() {
    std::vector<uint8_t> b;
    Put(b, DDI_CMD_DRAW_BATCH, DdiCmdDrawBatch{});
    for (uint32_t d = 0; d < kDraws; ++d) {
        // Each material covers 100 draws in a row while the format changes with each draw: draw
        // 205 gets material 2, format 1 and so geoset 7. kDraws must stay a multiple of
        // kMaterials; with 1,005 draws the last five would get material 10 and index past
        // s_geosets.
        uint32_t material = d / (kDraws / kMaterials), format = d % kFormats;
        if (d % (kDraws / kMaterials) == 0) {
            DdiCmdBatchMaterial m{};
            m.materialDataId = material + 1;
            Put(b, DDI_CMD_BATCH_MATERIAL, m);
            DdiCmdBatchTextureSet t{};
            t.textureSetId = material;
            Put(b, DDI_CMD_BATCH_TEXTURE_SET, t);
        }
        DdiCmdDraw draw{};
        draw.modelId = 1;
        draw.geometryId = material * kFormats + format;
        draw.frustumId = 1;
        draw.color = 0xFFFFFFFF;
        draw.sequence = material;
        Put(b, DDI_CMD_DRAW_GEOSET, draw);
    }
    uint32_t total = uint32_t(b.size());
    // The batch command carries, at offset 12, the byte length of itself plus all that follows. It
    // is known only now, so it is patched in last.
    std::memcpy(b.data() + 12, &total, 4);
    return b;
}

struct Setup {
    Setup() {
        for (uint32_t i = 0; i < kMaterials * kFormats; ++i) {
            s_geosets[i].fvf = kFvf[i % kFormats];
            s_geosets[i].vertices.assign(3 * size_t(Size(s_geosets[i].fvf)), 0);
        }
        // The adapter with shaders; the trace is kept (both runs pay for it).
        D3dTestReset();
        D3dTestSetAdapters({*D3dProfileFind("sm2")});
        Dx9Startup();
        Dx9TestSetGroupMatrices(Group);
        std::vector<uint8_t> b;
        DdiCmdCreateDevice create{};
        create.callbacks = &s_core;
        Put(b, DDI_CMD_CREATE_DEVICE, create);
        DdiCmdSettings settings{};
        settings.dirty = DDI_DIRTY_ALL;
        Put(b, DDI_CMD_SETTINGS, settings);
        Dx9DdiExecute(0, uint32_t(b.size()), b.data());
        context = Dx9ContextGet(0);
        batch = MakeBatch();
    }
    Dx9Context* context = nullptr;
    std::vector<uint8_t> batch;
};
// Built by the first benchmark that runs, ahead of its timed loop; later callers, including
// repeated runs of the same benchmark, get the same device and batch.
Setup& Get() {
    static Setup s;
    return s;
}

void Present() {
    std::vector<uint8_t> b;
    Put(b, DDI_CMD_PRESENT, DdiCmdPresent{});
    Dx9DdiExecute(0, uint32_t(b.size()), b.data());
}

void BM_BatchThroughTheBackEnd(benchmark::State& state) {
    Setup& s = Get();
    // One frame on the trace: device calls per draw.
    D3dTraceClear();
    Dx9DdiExecute(0, uint32_t(s.batch.size()), s.batch.data());
    // Read before Present, so that the present's own calls stay out of the count. For example,
    // 3,500 recorded calls would give 3.5 per draw.
    double calls = double(D3dTrace().size()) / kDraws;
    unsigned draws = D3dTraceCount("DrawIndexedPrimitive");
    Present();
    for (auto _ : state) {
        Dx9DdiExecute(0, uint32_t(s.batch.size()), s.batch.data());
        state.PauseTiming();
        Present();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
    state.counters["calls_per_draw"] = calls;
    state.counters["draws"] = draws;
}
BENCHMARK(BM_BatchThroughTheBackEnd)->Unit(benchmark::kMicrosecond);

void BM_SameDrawsStraightOnTheDevice(benchmark::State& state) {
    Setup& s = Get();
    // The batch's last draws left nothing bound: bind one geoset's
    // buffers and shader through a batch of one draw, then call the device.
    IDirect3DDevice9* device = s.context->device;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    UINT offset = 0, stride = 0;
    IDirect3DVertexShader9* vs = nullptr;
    {
        // The batch header, first material, first texture set and first draw, 100 bytes in all.
        // The sum must follow the struct sizes and the order in MakeBatch. The copied header still
        // holds the full batch's length, so offset 12 is rewritten to 100.
        std::vector<uint8_t> one(s.batch.begin(), s.batch.begin() + 16 + 16 + 16 + 52);
        uint32_t total = uint32_t(one.size());
        std::memcpy(one.data() + 12, &total, 4);
        D3dTraceClear();
        Dx9DdiExecute(0, total, one.data());
        for (const D3dCall& c : D3dTrace()) {
            // Null arguments are unbinds and are skipped; of several bindings the last one wins.
            // The pointers are taken from the trace without adding a reference, so nothing may
            // make the back end free these objects before the loop ends.
            if (c.method == "SetStreamSource" && c.args[1]) {
                vb = reinterpret_cast<IDirect3DVertexBuffer9*>(c.args[1]);
                offset = UINT(c.args[2]);
                stride = UINT(c.args[3]);
            }
            if (c.method == "SetIndices" && c.args[0])
                ib = reinterpret_cast<IDirect3DIndexBuffer9*>(c.args[0]);
            if (c.method == "SetVertexShader" && c.args[0])
                vs = reinterpret_cast<IDirect3DVertexShader9*>(c.args[0]);
        }
    }
    device->BeginScene();
    for (auto _ : state) {
        // Three binds per 1,000 draws, so the loop's time is nearly all DrawIndexedPrimitive;
        // every draw repeats the same triangle with no state change between.
        device->SetStreamSource(0, vb, offset, stride);
        device->SetIndices(ib);
        device->SetVertexShader(vs);
        for (uint32_t d = 0; d < kDraws; ++d)
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
    }
    device->EndScene();
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
}
BENCHMARK(BM_SameDrawsStraightOnTheDevice)->Unit(benchmark::kMicrosecond);

}  // namespace
