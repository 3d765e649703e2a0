// The game camera's follow update beside the map queries it makes: the
// default map carries the meadow's heights round its cliff (the map's
// middle is the meadow's (5184, 12288), the cliff's foot), an agent stands
// there and the follow camera turns round it, a degree a frame, over the
// ground that rises and falls behind it. One batch is 360 frames of
// GmCamUpdate; the other asks the map what those frames asked, with the
// same points: the terrain profiles behind and before the look point, the
// line of sight to the eye, and the terrain vertices round the eye. The
// two alternate in one run; "camera/queries" is the ratio of the medians
// and "own" the camera's own part, (camera - queries) / queries (aim: at
// most 0.5).
//
// Measured with other builds and benchmarks loading the machine (load
// average 16-18 on 8 cores), three runs of 3 s: the camera 9.5-12.9 us a
// frame beside its queries 8.0-10.8 us, own 0.19-0.20; about 17 profile
// points a frame over the two profiles.
//
//   build/bench/bench/bench_gmcam   (from the source folder)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchengine.h"
#include "bench/ratio.h"
#include "engine/agent/agentint.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trngrid.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trnupdate.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamstate.h"
#include "qv/ui/game/gmcamterrain.h"

namespace {

constexpr unsigned FRAMES = 360;
constexpr float FRAME = 1.0f / 60;
constexpr uint32_t AGENT = 1;

class BenchCamView : public CAvAgent {
public:
    using CAvAgent::CAvAgent;
    bool Render(bool, float, CArray<HGrModel>*) override { return false; }
};

void BenchCamNotify(const AgentNotify*) {}
void BenchCamFactory(uint32_t, uint32_t, void*, AgentNotifyFunc* func, void**, float*, uint32_t*) {
    *func = &BenchCamNotify;
}

// The meadow's heights at the default map's 65 x 65 vertices, from the
// data set's generator (run from the source folder).
bool MeadowHeights(std::vector<float>* heights) {
    const char* command =
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, 'tools/dataset'); import terrain; "
        "z, _ = terrain.meadow_heights(); print(' '.join(str(v) for v in z[96:161, 22:87].ravel()))\"";
    FILE* pipe = popen(command, "r");
    if (!pipe)
        return false;
    float v;
    while (fscanf(pipe, "%f", &v) == 1)
        heights->push_back(v);
    pclose(pipe);
    return heights->size() == 65 * 65;
}

// What one camera frame asked of the map.
struct FrameQueries {
    CVector3 look, eye;
    CVector2 dir;
    float distance;
};

void BM_GmCamFollowBesideItsMapQueries(benchmark::State& state) {
    BenchEngineStartOnce();
    GrFakeInstall();
    HGrDevice device = GrDeviceCreate();
    std::vector<float> meadow;
    if (!MeadowHeights(&meadow)) {
        state.SkipWithError("no meadow heights: run from the source folder");
        return;
    }
    if (!MapLoad(u"(null)", nullptr, nullptr)) {
        state.SkipWithError("no default map");
        return;
    }
    CTerrain* terrain = MapCurrentGet()->terrain;
    if (terrain->dims.x != 64 || terrain->dims.y != 64) {
        state.SkipWithError("the default map is not 64 cells a side");
        return;
    }
    for (uint32_t j = 0; j <= 64; ++j)
        for (uint32_t i = 0; i <= 64; ++i)
            terrain->mapMgr.m_heights.At(i, j) = meadow[j * 65 + i];
    TrnMapComputeAllHeightRanges(&terrain->mapMgr);
    terrain->update.m_budgetLevel = 40;
    for (int frame = 0; frame < 400 && (frame == 0 || terrain->tasks.m_count); ++frame)
        TrnUpdate(terrain, CVector3{0, 0, -300}, CVector3{}, 1);

    MapRect rect;
    MapGetRect(&rect);
    AgentTestReset();
    AgentRegisterDef(1, &BenchCamFactory);
    AgentSetWorldBounds(rect.x0, rect.y0, rect.x1, rect.y1);
    AvInit();
    AgentCreateParams p = {};
    p.agent = AGENT;
    p.def = 1;
    p.position = {0, 0, 0, 0};
    p.direction = {1, 0};
    p.boundingRadius = 20;
    p.targetPoint = p.segmentPoint = AGENT_INVALID_POINT;
    CAgent::Create(WORLD_SYNC, p);
    CAgent::Create(WORLD_ASYNC, p);
    ManagerAddAgent(new BenchCamView(AGENT, AV_TYPE_GADGET));
    AgentNotifyDispatch();
    GmCamReset();
    GmCamSetAgent(AGENT);

    const CGmCamState& cam = GmCamGetState();
    std::vector<FrameQueries> asked(FRAMES);
    float eye[3], target[3], fov;
    // A degree a frame: 0.0174533 / (0.0013962634 x 1) units of drag.
    const CVector2 turn{12.5f, 0};
    for (unsigned i = 0; i < FRAMES; ++i)
        GmCamUpdate(FRAME, eye, target, &fov);  // settled before the timing
    BenchRatio ratio;
    CArray<CVector3> lines;
    CArray<CVector3> vertices;
    unsigned hits = 0;
    size_t profilePoints = 0;
    for (auto _ : state) {
        ratio.Time("camera", 1, [&] {
            for (FrameQueries& q : asked) {
                GmCamRotate(GMCAM_INPUT_RIGHT, turn);
                GmCamUpdate(FRAME, eye, target, &fov);
                q = {cam.look.goal, cam.eye.goal, {std::cos(cam.yaw), std::sin(cam.yaw)}, cam.distance};
            }
        });
        ratio.Time("queries", 1, [&] {
            TrnSampleRect vertexRect, cells;
            MapGetTerrainVertexRect(&vertexRect);
            for (const FrameQueries& q : asked) {
                const CVector2 l{q.look.x, q.look.y};
                lines.Clear();
                MapQueryTerrainLine(l, {l.x - q.distance * q.dir.x, l.y - q.distance * q.dir.y}, &lines);
                profilePoints += lines.Count();
                lines.Clear();
                MapQueryTerrainLine(l, {l.x + q.distance * q.dir.x, l.y + q.distance * q.dir.y}, &lines);
                profilePoints += lines.Count();
                float f = 0;
                hits += MapTestLineOfSight(q.look, q.eye, 4, &f, 0) ? 1 : 0;
                if (GmCamTerrainCells(q.eye, 50, rect, vertexRect, &cells)) {
                    const TrnSampleRect corners{cells.x0, cells.y0, cells.x1 + 1, cells.y1 + 1};
                    vertices.Clear();
                    MapQueryTerrainVertices(&corners, &vertices);
                }
            }
        });
    }
    benchmark::DoNotOptimize(hits);
    // The camera really stood over the ground and asked real profiles.
    if (!std::isfinite(eye[2]) || !profilePoints || state.iterations() == 0)
        state.SkipWithError("no view or no terrain profile");
    state.counters["profile_points_per_frame"] =
        double(profilePoints) / double(std::max<int64_t>(state.iterations(), 1)) / FRAMES;
    ratio.Report(state, "camera", "queries");
    const double camera = ratio.Median("camera"), queries = ratio.Median("queries");
    state.counters["camera_us_per_frame"] = camera * 1e6 / FRAMES;
    state.counters["queries_us_per_frame"] = queries * 1e6 / FRAMES;
    state.counters["own"] = queries > 0 ? (camera - queries) / queries : 0;

    GmCamReset();
    AvDestroyAll();
    MapUnload();
    AgentTestReset();
    HandleClose(device);
    GrFakeUninstall();
}
BENCHMARK(BM_GmCamFollowBesideItsMapQueries)->Unit(benchmark::kMillisecond);

}  // namespace
