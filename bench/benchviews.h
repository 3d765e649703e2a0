// Agent views for the benchmarks that draw a crowd: each view draws one
// model, a triangle of our generator (tools/dataset/mdlgen.py; run from the
// source folder) playing a looped sequence, put in the open test archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/agent/agentint.h"
#include "engine/agent/agent.h"
#include "engine/map/map.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avmanager.h"

class BenchModelView : public CAvAgent {
public:
    using CAvAgent::CAvAgent;
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override {
        if (!m_model || culled)
            return false;
        ModelRender(m_model, elapsed, list, 0);
        return true;
    }
};

inline void BenchAgentNotify(const AgentNotify*) {}
// Definition 1's factory: the agents need no notifications of their own.
inline void BenchAgentFactory(uint32_t, uint32_t, void*, AgentNotifyFunc* func, void**, float*, uint32_t*) {
    *func = &BenchAgentNotify;
}

// The default map loaded, the agent world over its rectangle with definition
// 1 made by BenchAgentFactory, and the agent views started: what a crowd
// stands on. False, the benchmark told, without a default map.
inline bool BenchStartCrowdWorld(benchmark::State& state) {
    if (!MapLoad(u"(null)", nullptr, nullptr)) {
        state.SkipWithError("no default map");
        return false;
    }
    MapRect rect;
    MapGetRect(&rect);
    AgentTestReset();
    AgentRegisterDef(1, &BenchAgentFactory);
    AgentSetWorldBounds(rect.x0, rect.y0, rect.x1, rect.y1);
    AvInit();
    return true;
}

// `count` agents of definition 1 on a grid 20 wide, 30 apart, from
// (-300, y0), each with a view drawing the model stored as `fileId`; the
// models, for the caller to close.
inline std::vector<HModel> BenchMakeModelViews(uint32_t fileId, unsigned count, float y0) {
    const std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(R"({"skeleton": {
        "sequences": [{"id": 1, "end": 100000}], "scale": 0.0}, "geometry": {"classFlags": 576,
        "layered": [{"layers": [{"op": 1}]}], "geosets": [{"material": 0, "indices": [[0, 1, 2]],
        "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [40.0, 0.0, 0.0]}, {"p": [0.0, 40.0, -80.0]}]}]},
        "texturePaths": ["bark.tex"]})"));
    std::vector<HModel> models;
    for (uint32_t id = 1; id <= count; ++id) {
        AgentCreateParams p = {};
        p.agent = id;
        p.def = 1;
        p.position = {float(id % 20) * 30 - 300, float(id / 20) * 30 + y0, 0, 0};
        p.direction = {1, 0};
        p.boundingRadius = 20;
        p.targetPoint = p.segmentPoint = AGENT_INVALID_POINT;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        HModel model = ModelCreate(name.c_str(), {p.position.x, p.position.y, 0}, 0, nullptr);
        auto* view = new BenchModelView(id, AV_TYPE_CHAR);
        view->SetModel(model);
        ManagerAddAgent(view);
        models.push_back(model);
    }
    AgentNotifyDispatch();
    return models;
}
