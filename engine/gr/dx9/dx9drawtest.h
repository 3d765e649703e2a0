// Test support for draw batches: a batch writer in the core's layout, a
// fixture with a live device, a camera, a model and materials, and readers
// of what the device drew.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/gr/dx9/dx9restest.h"
#include "engine/gr/dx9/dx9shader.h"

namespace dx9test {

// A command 21 with its sub-commands, as the core writes one.
class Batch {
public:
    Batch() {
        DdiCmdDrawBatch h{};
        Put(DDI_CMD_DRAW_BATCH, h);
    }
    Batch& Material(uint32_t materialDataId, uint32_t flags) {
        DdiCmdBatchMaterial c{};
        c.materialDataId = materialDataId;
        c.dataFlags = flags;
        return Put(DDI_CMD_BATCH_MATERIAL, c);
    }
    Batch& TextureSet(uint32_t id, float depth = 0) {
        DdiCmdBatchTextureSet c{};
        c.textureSetId = id;
        c.depth = depth;
        return Put(DDI_CMD_BATCH_TEXTURE_SET, c);
    }
    Batch& Draw(uint32_t geometryId, uint32_t sequence = 0, uint32_t flags = 0,
                uint32_t lightMask = 0, uint32_t color = 0xFFFFFFFF,
                const std::vector<Dx9MaterialConstant>* constants = nullptr,
                uint32_t type = DDI_CMD_DRAW_GEOSET, uint32_t frustum = 3) {
        DdiCmdDraw c{};
        c.modelId = 5;
        c.submodel = 0;
        c.geometryId = geometryId;
        c.frustumId = frustum;
        c.materialFlags = flags;
        c.color = color;
        c.sequence = sequence;
        c.lightMask = lightMask;
        if (constants && !constants->empty()) {
            c.constants = constants->data();
            c.constantCount = uint32_t(constants->size());
        }
        return Put(type, c);
    }
    Batch& Ambient(uint32_t color) {
        std::memcpy(m_bytes.data() + 8, &color, 4);
        return *this;
    }
    // The byte count written in, ready for a buffer.
    const std::vector<uint8_t>& Bytes() {
        uint32_t total = uint32_t(m_bytes.size());
        std::memcpy(m_bytes.data() + 12, &total, 4);
        return m_bytes;
    }
    uint32_t Run() {
        const std::vector<uint8_t>& b = Bytes();
        return Dx9DdiExecute(0, uint32_t(b.size()), b.data());
    }

private:
    template <class T>
    Batch& Put(uint32_t type, T cmd) {
        cmd.size = sizeof(T);
        cmd.type = type;
        auto* p = reinterpret_cast<const uint8_t*>(&cmd);
        m_bytes.insert(m_bytes.end(), p, p + sizeof(T));
        return *this;
    }
    std::vector<uint8_t> m_bytes;
};

inline DdiStageDef StageDef(uint32_t args, uint32_t colorOp, uint32_t alphaOp, int32_t texture,
                            int32_t texArray) {
    return DdiStageDef{args, colorOp, alphaOp, 0, texture, texArray, -1, {-1, -1}};
}
// A stage of vertex colour only, the output stage (opaque), and a stage
// that modulates texture 0 (coordinate set 0) by the vertex colour.
inline const DdiStageDef kColorStage = StageDef(0x30, 0, 0, -1, -1);
inline const DdiStageDef kOutputStage = StageDef(0, 0, 0, -1, -1);
inline const DdiStageDef kModulateStage = StageDef(0x1 | 0x2 | 0x30 | 0x400, 13, 0, 0, 0);

struct Vertex {
    float x, y, z;
    float n[3];
    uint32_t diffuse;
    float u, v;
};

// A geoset in a GR_FVF layout from full vertices (the fields the layout
// lacks are dropped).
inline void ScriptGeoset(uint32_t id, uint32_t fvf, const std::vector<Vertex>& in,
                         std::vector<uint16_t> indices) {
    FakeGeoset& g = Geoset(id);
    g.fvf = fvf;
    g.vertexCount = uint32_t(in.size());
    uint32_t stride = FvfSize(fvf);
    g.vertices.assign(in.size() * stride, 0);
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t* v = g.vertices.data() + i * stride;
        std::memcpy(v, &in[i].x, 12);
        if (fvf & GR_FVF_NORMAL)
            std::memcpy(v + FvfOffset(fvf, GR_FVF_NORMAL), in[i].n, 12);
        if (fvf & GR_FVF_DIFFUSE)
            std::memcpy(v + FvfOffset(fvf, GR_FVF_DIFFUSE), &in[i].diffuse, 4);
        if (fvf & GR_FVF_TEXCOORD0)
            std::memcpy(v + FvfOffset(fvf, GR_FVF_TEXCOORD0), &in[i].u, 8);
    }
    g.indices = std::move(indices);
    g.verticesInUse = uint32_t(in.size());
}

// A triangle whose first vertex has x = tag: the draw readers find the
// geoset by it.
inline void TaggedGeoset(uint32_t id, uint32_t fvf, float tag) {
    ScriptGeoset(id, fvf,
                 {{tag, 0, 0.5f, {0, 0, -1}, 0xFFFFFFFF, 0, 0},
                  {tag, 0, 0.5f, {0, 0, -1}, 0xFFFFFFFF, 0, 0},
                  {tag, 0, 0.5f, {0, 0, -1}, 0xFFFFFFFF, 0, 0}},
                 {0, 1, 2});
}

inline void Identity(float* m) {
    std::memset(m, 0, 64);
    m[0] = m[5] = m[10] = m[15] = 1;
}

using namespace win;

// Material 'id' as passes of the same stages.
inline void Pass(uint32_t id, std::vector<DdiStageDef> stages, uint32_t passes = 1,
                 uint32_t flags = 0) {
    std::vector<FakePass>& p = g_passes[id];
    p.clear();
    for (uint32_t i = 0; i < passes; ++i)
        p.push_back(FakePass{stages, flags, i + 1 == passes});
}

// Frustum 3 with the identity camera at the origin; model 5 with one
// group, the identity.
inline void ScriptCameraAndModel() {
    FakeCamera& c = g_core.cameras[3];
    Identity(c.view);
    Identity(c.projection);
    c.eye[0] = c.eye[1] = c.eye[2] = 0;
    g_core.models[5].groups = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
}

class Dx9DrawFixture : public Dx9Res {
protected:
    void SetUp() override {
        Dx9Res::SetUp();
        m_context = Live("sm2", 64, 64);
        ScriptCameraAndModel();
        g_core.textureSets[10] = {};
        g_core.sortPlanes = {0, 0, 1, 0};
        Pass(1, {kColorStage, kOutputStage});
        D3dTraceClear();
    }
    // The tag (first vertex x) of every indexed draw the device accepted.
    std::vector<int> DrawnTags() const {
        std::vector<int> tags;
        for (const D3dDraw& d : D3dTestDraws(m_context->device)) {
            if (d.method != "DrawIndexedPrimitive" || !d.indices)
                continue;
            uint16_t first = 0;
            std::memcpy(&first, d.indices->data() + 2 * size_t(d.startIndex), 2);
            size_t at = d.streamOffset + size_t(d.baseVertex + first) * d.stride;
            float x = 0;
            std::memcpy(&x, d.vertices->data() + at, 4);
            tags.push_back(int(x));
        }
        return tags;
    }
    // The values of every SetRenderState of one state, in order.
    static std::vector<uint64_t> StateValues(uint32_t state) {
        std::vector<uint64_t> out;
        for (const D3dCall& c : D3dTrace())
            if (c.method == "SetRenderState" && c.args.size() >= 2 && c.args[0] == state)
                out.push_back(c.args[1]);
        return out;
    }
    // A shadowed vertex constant of a built-in id, as the last draw left it.
    const float* VsConst(uint32_t id) const {
        int32_t word = m_context->selected.registers[id];
        EXPECT_NE(word, -1) << "constant " << id << " unused";
        return word == -1 ? nullptr
                          : m_context->shaderState->vsConstShadow[uint32_t(word) & 0xFFFF];
    }
    Dx9Context* m_context = nullptr;
};

}  // namespace dx9test
