// Test support for the Direct3D 9 back end: a fake graphics core behind the
// 44 callback slots, command buffers written through grddi.h, and a fixture
// with a fresh window system, software device and back end per test.
//
// The fake core keeps, per device id, the current mode, the 3 x 26 mode
// metrics with their valid bits (setting one of the current mode with the
// dirty option adds its settings bits, as the core does), the dirty mask,
// the title, the parent window and the reset count; the performance
// counters; and every slot call in order (slot, device or object id); the
// material passes of slot 23, the device constants of slot 2 and the
// constant ids of slot 24.
//
// Geometry and textures (g_core): geosets and dynasets in GR_FVF layouts
// (slots 10-13, 16, 17) with a plain conversion (slot 15: fields reordered,
// missing ones zero, positions and normals through the group's 3 x 4
// matrix), plane distances (14), sort planes and group matrices (39, 40,
// 13 floats a group: the 3 x 4 matrix and a word); 2-D and cube textures
// held as image-library images, converted by ImgBlt (slots 30-36). A
// texture id without a script converts g_texturePixels as before; every
// id mark (slot 18) is kept as (kind, id).
//
// Models and frames: texture sets (slot 0), cameras by frustum id (38),
// per model the group matrices of the direct service (recorded as slot
// 100), perturbation and texture matrices (42, 43); precompiled shader
// chunks (26, 29) and performance graphs (21, 22).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/rtl/bytes.h"
#include "engine/gr/dx9/dx9.h"
#include "engine/gr/dx9/dx9priv.h"
#include "engine/gr/grddi.h"
#include "engine/gr/img/img.h"
#include "platform/d3d9/d3d9test.h"
#include "platform/module/module.h"
#include "platform/winsys/testwin.h"

namespace dx9test {

struct FakeDevice {
    uint32_t mode = GR_MODE_WINDOWED;
    uint32_t metrics[GR_MODES][GR_METRICS]{};
    bool valid[GR_MODES][GR_METRICS]{};
    uint32_t dirty = 0;
    std::string title = "Untitled";
    void* parent = nullptr;
    unsigned resets = 0;

    void Set(uint32_t m, uint32_t metric, uint32_t value) {
        metrics[m][metric] = value;
        valid[m][metric] = true;
    }
    bool Valid(uint32_t metric) const { return valid[mode][metric]; }
    uint32_t Get(uint32_t metric) const { return metrics[mode][metric]; }
};

struct SlotCall {
    unsigned slot;
    uint64_t id;  // the device index or object id the call names
};

// A material program's pass as slot 23 answers it: its stage definitions
// (the last the output stage), material flags and whether it is the last.
// Asked for fewer definitions than it has, the pass keeps its first texture
// stages and its output stage.
struct FakePass {
    std::vector<DdiStageDef> stages;
    uint32_t flags = 0;
    bool last = true;
};

inline std::map<uint32_t, FakeDevice> g_devices;
inline std::vector<SlotCall> g_calls;
inline std::map<uint32_t, std::vector<FakePass>> g_passes;  // by material data id
inline std::vector<DdiStageDef> g_passAnswer;               // what slot 23 points at
inline std::vector<DdiConstant> g_constants;                // slot 2's array
inline std::map<std::string, uint32_t> g_constantIds;       // slot 24's ids
inline uint32_t g_counters[GR_COUNTERS];
inline uint32_t g_texturePixels[32 * 32];

struct FakeGeoset {
    uint32_t fvf = 0;  // GR_FVF word
    uint32_t vertexCount = 0;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    uint32_t verticesInUse = 0;
    uint32_t transformed = 0;  // what a dynaset reports through slot 13
};

struct FakeTexture {
    uint32_t type = DDI_TEXTURE_2D;
    uint32_t format = GR_FORMAT_ARGB8888;  // of the images
    uint32_t width = 0, height = 0, levels = 1;
    uint32_t flags = 0;
    std::vector<uint32_t> choices;  // slot 35's formats, n = 0 first
    std::vector<uint32_t> bits;     // bits per pixel of each choice
    std::vector<std::vector<uint8_t>> images;  // face-major, then level
    unsigned transfers = 0;                    // slot 30
};

// A frustum snapshot's camera (slot 38).
struct FakeCamera {
    float view[16];
    float projection[16];
    float eye[3];
};
// A model's matrices by submodel-independent index: group matrices of the
// direct service (12 floats a group), perturbation entries (slot 42, four
// floats a transform) and texture matrices (slot 43, the 16 floats it
// answers for a transform).
struct FakeModel {
    std::vector<float> groups;
    std::vector<float> perturb;
    std::vector<float> tex;
};

// A material program's precompiled shaders (slots 26 and 29): the DX9S
// chunk with its header, the material flags and the transform table.
struct FakeBinary {
    std::vector<uint8_t> chunk;
    uint32_t flags = 0;
    std::vector<uint32_t> transforms;
};

// A performance graph (slots 21, 22): what the core describes, and the
// toggle bits the back end sent back last.
struct FakeGraph {
    std::u16string title = u"Frame";
    std::vector<std::u16string> seriesNames;
    std::vector<uint32_t> colors;
    float range[2] = {0, 100};
    std::vector<std::u16string> toggleNames;
    uint32_t toggleBits = 0;
    std::vector<const char16_t*> seriesPointers, togglePointers;  // what slot 21 hands out
    uint32_t sentBits = 0;
    unsigned sends = 0;
};

struct FakeCore {
    std::map<uint32_t, FakeGraph> graphs;                   // slots 21, 22
    std::map<uint32_t, FakeBinary> binaries;                // slots 26, 29
    std::map<uint32_t, std::vector<uint32_t>> textureSets;  // slot 0: texture ids by layer
    std::map<uint32_t, FakeCamera> cameras;                 // slot 38
    std::map<uint32_t, FakeModel> models;                   // direct, 42, 43
    std::vector<float> scratch;                             // what 42 and 43 point at
    std::map<uint32_t, FakeGeoset> geosets;  // slots 16, 17; and dynasets, slots 10-13
    std::vector<float> groupMatrices;        // slot 40
    std::vector<float> sortPlanes;           // slot 39, four floats a group
    std::map<uint32_t, FakeTexture> textures;
    std::vector<std::pair<uint32_t, uint32_t>> marks;  // slot 18: kind, id
};
inline FakeCore g_core;

inline uint32_t FvfOffset(uint32_t fvf, uint32_t bit) {
    uint32_t offset = 0;
    for (uint32_t b = GR_FVF_POSITION; b < bit; b <<= 1)
        if (fvf & b)
            offset += (b == GR_FVF_GROUP || b == GR_FVF_DIFFUSE) ? 4 : 12;
    return offset;
}
inline uint32_t FvfSize(uint32_t fvf) {
    return FvfOffset(fvf, GR_FVF_TEXCOORD0) + 8 * GR_FVF_TEXCOORD_COUNT(fvf);
}
inline void TransformVector(float* v, const float* m, bool point) {
    float in[3] = {v[0], v[1], v[2]};
    for (int r = 0; r < 3; ++r)
        v[r] = m[4 * r] * in[0] + m[4 * r + 1] * in[1] + m[4 * r + 2] * in[2] +
               (point ? m[4 * r + 3] : 0.0f);
}

// An image of a texture face and level in its own format.
inline std::vector<uint8_t>& TextureImage(FakeTexture& t, uint32_t face, uint32_t level) {
    return t.images[size_t(face) * t.levels + level];
}
// Fills every level of every face with one ARGB colour (through ImgBlt).
inline FakeTexture MakeTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t format,
                               uint32_t color, uint32_t type = DDI_TEXTURE_2D) {
    FakeTexture t;
    t.type = type;
    t.format = format;
    t.width = w;
    t.height = h;
    t.levels = levels;
    t.choices = {format};
    t.bits = {ImgFmtGetBitCount(format)};
    unsigned faces = type == DDI_TEXTURE_CUBE ? 6 : 1;
    for (unsigned face = 0; face < faces; ++face)
        for (uint32_t level = 0; level < levels; ++level) {
            Coord2u dims{std::max(1u, w >> level), std::max(1u, h >> level)};
            std::vector<uint32_t> argb(size_t(dims.x) * dims.y, color);
            std::vector<uint8_t> image(ImgCalcFormatLevelSize(format, Coord2u{w, h}, level));
            uint32_t pitch = 0, sourcePitch = dims.x * 4;
            ImgCalcPitches(format, dims.x, 1, &pitch);
            uint8_t* dest = image.data();
            auto* source = reinterpret_cast<uint8_t*>(argb.data());
            ImgBlt(&dest, nullptr, format, &pitch, &source, nullptr, GR_FORMAT_ARGB8888,
                   &sourcePitch, dims, 1, 0, nullptr);
            t.images.push_back(std::move(image));
        }
    return t;
}
inline FakeTexture* ScriptedTexture(uint32_t id) {
    auto found = g_core.textures.find(id);
    return found == g_core.textures.end() ? nullptr : &found->second;
}
inline void BltLevel(FakeTexture& t, uint32_t face, uint32_t level, uint8_t* dest,
                     uint32_t format, uint32_t pitch) {
    if (level >= t.levels)
        return;
    Coord2u dims{std::max(1u, t.width >> level), std::max(1u, t.height >> level)};
    uint32_t sourcePitch = 0;
    ImgCalcPitches(t.format, dims.x, 1, &sourcePitch);
    auto* source = TextureImage(t, face, level).data();
    ImgBlt(&dest, nullptr, format, &pitch, &source, nullptr, t.format, &sourcePitch, dims, 1, 0,
           nullptr);
}

inline FakeGeoset& Geoset(uint32_t id) {
    return g_core.geosets[id];
}

inline FakeDevice& Device(uint32_t id) {
    return g_devices[id];
}
inline void Record(unsigned slot, uint64_t id) {
    g_calls.push_back(SlotCall{slot, id});
}
inline unsigned SlotCount(unsigned slot) {
    unsigned n = 0;
    for (const SlotCall& c : g_calls)
        n += c.slot == slot;
    return n;
}

// The settings bits a metric of the current mode sets when it changes.
inline uint32_t DirtyOfMetric(uint32_t metric) {
    switch (metric) {
        case 0: return 0x1;
        case 1: return 0x4;
        case 2: return 0x8;
        case 3: return 0x10;
        case 4: return 0x20;
        case 5: return 0x100;
        case 6: case 7: return 0x400;
        case 8: case 15: return 0x800;
        case 9: return 0x1000;
        case 10: case 11: return 0x2000;
        case 12: return 0x4000;
        case 13: return 0x8000;
        case 14: return 0x20000;
        case 16: return 0x82400;
        default: return 0;
    }
}

namespace slots {
inline void S0(uint32_t id, uint32_t* count, const uint32_t** ids) {
    Record(0, id);
    auto found = g_core.textureSets.find(id);
    *count = found == g_core.textureSets.end() ? 0 : uint32_t(found->second.size());
    *ids = *count ? found->second.data() : nullptr;
}
inline void S1(const char*, uint32_t line, const char*, ...) { Record(1, line); }
inline void S2(uint32_t id, uint32_t* count, const DdiConstant** values) {
    Record(2, id);
    *count = uint32_t(g_constants.size());
    *values = g_constants.empty() ? nullptr : g_constants.data();
}
inline int S3(uint32_t id, uint32_t metric, uint32_t* value) {
    Record(3, id);
    FakeDevice& d = Device(id);
    if (d.mode >= GR_MODES || metric >= GR_METRICS || !d.valid[d.mode][metric])
        return 0;
    *value = d.metrics[d.mode][metric];
    return 1;
}
inline int S4(uint32_t id, uint32_t* mode) {
    Record(4, id);
    *mode = Device(id).mode;
    return 1;
}
inline void* S5(uint32_t id) {
    Record(5, id);
    return Device(id).parent;
}
inline const char* S6(uint32_t id) {
    Record(6, id);
    return Device(id).title.c_str();
}
inline void S7(uint32_t id, uint32_t mode, uint32_t metric, uint32_t value, int dirty) {
    Record(7, id);
    EXPECT_LT(mode, GR_MODES) << "mode < GR_MODES";
    EXPECT_LT(metric, GR_METRICS);
    if (mode >= GR_MODES || metric >= GR_METRICS)
        return;
    FakeDevice& d = Device(id);
    d.Set(mode, metric, value);
    if (dirty && mode == d.mode)
        d.dirty |= DirtyOfMetric(metric);
}
inline void S8(uint32_t id, uint32_t mode, int dirty) {
    Record(8, id);
    FakeDevice& d = Device(id);
    if (d.mode != mode) {
        d.mode = mode;
        if (dirty)
            d.dirty |= DDI_DIRTY_ALL;
    }
}
inline void S9(uint32_t id) {
    Record(9, id);
    ++Device(id).resets;
}
inline uint32_t S10(uint32_t id) { Record(10, id); return Geoset(id).fvf; }
inline uint32_t S11(uint32_t id) { Record(11, id); return uint32_t(Geoset(id).indices.size()); }
inline uint32_t S12(uint32_t id) { Record(12, id); return Geoset(id).vertexCount; }
inline void S13(uint32_t vertexCount, void* vertices, uint32_t, uint32_t indexCount,
                uint16_t* indices, uint32_t id, uint32_t, const float*, uint32_t* result,
                uint32_t) {
    Record(13, id);
    FakeGeoset& g = Geoset(id);
    if (vertices && vertexCount)
        std::memcpy(vertices, g.vertices.data(),
                    std::min<size_t>(g.vertices.size(), size_t(vertexCount) * FvfSize(g.fvf)));
    if (indices && indexCount)
        std::memcpy(indices, g.indices.data(),
                    std::min<size_t>(g.indices.size(), indexCount) * 2);
    if (result)
        *result = g.transformed;
}
inline void S14(float* values, const void* vertices, uint32_t fvf, uint32_t count,
                const float* planes) {
    Record(14, count);
    auto* v = static_cast<const uint8_t*>(vertices);
    uint32_t stride = FvfSize(fvf), group = FvfOffset(fvf, GR_FVF_GROUP);
    for (uint32_t i = 0; i < count; ++i, v += stride) {
        float p[3];
        std::memcpy(p, v, sizeof p);
        const float* plane = (fvf & GR_FVF_GROUP) ? planes + 4 * size_t(v[group]) : planes;
        values[i] = plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
    }
}
inline void S15(void* dest, uint32_t destFvf, const void* source, uint32_t sourceFvf,
                uint32_t count, const float* matrices) {
    Record(15, count);
    auto* d = static_cast<uint8_t*>(dest);
    auto* s = static_cast<const uint8_t*>(source);
    uint32_t ds = FvfSize(destFvf), ss = FvfSize(sourceFvf);
    for (uint32_t i = 0; i < count; ++i, d += ds, s += ss) {
        std::memset(d, 0, ds);
        const float* m = nullptr;
        if (matrices && (sourceFvf & GR_FVF_GROUP))
            m = matrices + 13 * size_t(s[FvfOffset(sourceFvf, GR_FVF_GROUP)]);
        for (uint32_t bit = GR_FVF_POSITION; bit <= GR_FVF_TANGENT_FRAME; bit <<= 1) {
            if (!(destFvf & bit) || !(sourceFvf & bit))
                continue;
            uint32_t bytes = (bit == GR_FVF_GROUP || bit == GR_FVF_DIFFUSE) ? 4 : 12;
            uint8_t* out = d + FvfOffset(destFvf, bit);
            std::memcpy(out, s + FvfOffset(sourceFvf, bit), bytes);
            if (m && (bit == GR_FVF_POSITION || bit == GR_FVF_NORMAL)) {
                float v[3];
                std::memcpy(v, out, sizeof v);
                TransformVector(v, m, bit == GR_FVF_POSITION);
                std::memcpy(out, v, sizeof v);
            }
        }
        uint32_t sets = std::min(GR_FVF_TEXCOORD_COUNT(destFvf), GR_FVF_TEXCOORD_COUNT(sourceFvf));
        std::memcpy(d + FvfOffset(destFvf, GR_FVF_TEXCOORD0),
                    s + FvfOffset(sourceFvf, GR_FVF_TEXCOORD0), 8 * size_t(sets));
    }
}
inline void S16(uint32_t id, uint32_t* count, const uint16_t** indices, uint32_t* used) {
    Record(16, id);
    FakeGeoset& g = Geoset(id);
    *count = uint32_t(g.indices.size());
    *indices = g.indices.empty() ? nullptr : g.indices.data();
    *used = g.verticesInUse;
}
inline void S17(uint32_t id, uint32_t* count, const void** vertices, uint32_t* fvf) {
    Record(17, id);
    FakeGeoset& g = Geoset(id);
    *count = g.vertexCount;
    *vertices = g.vertices.empty() ? nullptr : g.vertices.data();
    *fvf = g.fvf;
}
inline const uint32_t* S18(uint32_t device, uint32_t kind, uint32_t id) {
    Record(18, device);
    g_core.marks.emplace_back(kind, id);
    return nullptr;
}
inline uint32_t S19(uint32_t id) { Record(19, id); return 0; }
inline void S20(uint32_t counter, uint32_t value) {
    Record(20, counter);
    if (counter < GR_COUNTERS)
        g_counters[counter] += value;
}
inline void S21(uint32_t id, const char16_t** title, uint32_t* series,
                const char16_t* const** seriesNames, const uint32_t** colors, float* range,
                uint32_t* toggles, const char16_t* const** toggleNames, uint32_t* bits) {
    Record(21, id);
    auto found = g_core.graphs.find(id);
    if (found == g_core.graphs.end()) {
        *series = 0;
        *toggles = 0;
        return;
    }
    FakeGraph& g = found->second;
    g.seriesPointers.clear();
    for (const std::u16string& n : g.seriesNames)
        g.seriesPointers.push_back(n.c_str());
    g.togglePointers.clear();
    for (const std::u16string& n : g.toggleNames)
        g.togglePointers.push_back(n.c_str());
    *title = g.title.c_str();
    *series = uint32_t(g.seriesNames.size());
    *seriesNames = g.seriesPointers.data();
    *colors = g.colors.data();
    range[0] = g.range[0];
    range[1] = g.range[1];
    *toggles = uint32_t(g.toggleNames.size());
    *toggleNames = g.togglePointers.data();
    *bits = g.toggleBits;
}
inline void S22(uint32_t id, uint32_t bits) {
    Record(22, id);
    FakeGraph& g = g_core.graphs[id];
    g.sentBits = bits;
    ++g.sends;
}
inline int S23(uint32_t id, uint32_t pass, uint32_t* counts, const void** stages,
               uint32_t* flags, uint32_t* last) {
    Record(23, id);
    auto found = g_passes.find(id);
    if (found == g_passes.end() || pass >= found->second.size()) {
        // Two definitions of an opaque vertex-colour pass, as the core's.
        DdiStageDef stage{0x10, 0, 0, 0, -1, -1, -1, {-1, -1}};
        DdiStageDef output{0, 0, 0, 0, -1, -1, -1, {-1, -1}};
        g_passAnswer = {stage, output};
        counts[pass] = 2;
        *stages = g_passAnswer.data();
        return 0;
    }
    const FakePass& p = found->second[pass];
    g_passAnswer = p.stages;
    if (g_passAnswer.size() > counts[pass] && counts[pass] >= 1) {
        DdiStageDef output = g_passAnswer.back();
        g_passAnswer.resize(counts[pass] - 1);
        g_passAnswer.push_back(output);
    }
    counts[pass] = uint32_t(g_passAnswer.size());
    *stages = g_passAnswer.data();
    *flags = p.flags;
    *last = p.last;
    return 1;
}
inline uint32_t S24(const char* name, uint32_t count) {
    Record(24, count);
    auto found = g_constantIds.find(name);
    if (found != g_constantIds.end())
        return found->second;
    uint32_t id = uint32_t(g_constantIds.size());
    g_constantIds[name] = id;
    return id;
}
inline const char* S25(uint32_t id) { Record(25, id); return ""; }
inline const void* S26(uint32_t id, uint32_t chunkId, uint32_t* flags, uint32_t* count,
                       const uint32_t** transforms) {
    Record(26, id);
    auto found = g_core.binaries.find(id);
    if (found == g_core.binaries.end())
        return nullptr;
    FakeBinary& b = found->second;
    *flags = b.flags;
    *count = uint32_t(b.transforms.size());
    *transforms = b.transforms.empty() ? nullptr : b.transforms.data();
    uint32_t id4 = 0;
    if (b.chunk.size() >= 4)
        std::memcpy(&id4, b.chunk.data(), 4);
    return chunkId == id4 ? b.chunk.data() : nullptr;
}
inline void S27(uint32_t id, uint32_t* bytes, const void**, uint32_t* constants,
                const char* const**) {
    Record(27, id);
    *bytes = 0;
    *constants = 0;
}
inline void S28(uint32_t id, uint32_t* bytes, const void**, uint32_t* constants,
                const char* const**) {
    Record(28, id);
    *bytes = 0;
    *constants = 0;
}
inline int S29(uint32_t id) {
    Record(29, id);
    return g_core.binaries.count(id) ? 1 : 0;
}
inline void S30(uint32_t id) {
    Record(30, id);
    if (FakeTexture* t = ScriptedTexture(id))
        ++t->transfers;
}
// Slot 31 converts a scripted texture's level; any other id the texture g_texturePixels (32 x 32 ARGB, any id) into
// A8, ARGB8888 or RGB565.
inline void S31(uint32_t id, uint8_t* dest, uint32_t format, uint32_t pitch, uint32_t level) {
    Record(31, id);
    if (FakeTexture* t = ScriptedTexture(id)) {
        EXPECT_EQ(t->type, DDI_TEXTURE_2D) << "data.GetType() == DDI_TEXTURE_2D";
        BltLevel(*t, 0, level, dest, format, pitch);
        return;
    }
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            uint32_t c = g_texturePixels[y * 32 + x];
            uint8_t* p = dest + y * pitch;
            if (format == 12) {  // GR_FORMAT_A8
                p[x] = uint8_t(c >> 24);
            } else if (format == 0) {  // GR_FORMAT_ARGB8888
                std::memcpy(p + x * 4, &c, 4);
            } else if (format == 5) {  // GR_FORMAT_RGB565
                auto v = uint16_t((c >> 19 & 0x1F) << 11 | (c >> 10 & 0x3F) << 5 | (c >> 3 & 0x1F));
                std::memcpy(p + x * 2, &v, 2);
            }
        }
    }
}
inline void S32(uint32_t id, uint8_t* const* destLevels, uint32_t format, const uint32_t* position,
                const uint32_t* dims, const uint32_t* pitches, const uint32_t* rect,
                uint32_t levelCount) {
    Record(32, id);
    FakeTexture* t = ScriptedTexture(id);
    if (!t)
        return;
    levelCount = std::min(levelCount, t->levels);
    std::vector<const uint8_t*> sources;
    std::vector<uint32_t> sourcePitches(levelCount);
    ImgCalcPitches(t->format, t->width, levelCount, sourcePitches.data());
    for (uint32_t level = 0; level < levelCount; ++level)
        sources.push_back(TextureImage(*t, 0, level).data());
    ImgBltRect(destLevels, nullptr, format, Coord2u{position[0], position[1]},
               Coord2u{dims[0], dims[1]}, pitches, sources.data(), nullptr, t->format,
               ImgRect{rect[0], rect[1], rect[2], rect[3]}, Coord2u{t->width, t->height},
               sourcePitches.data(), levelCount, 0, nullptr);
}
inline void S33(uint32_t id, uint32_t face, uint8_t* dest, uint32_t format, uint32_t pitch,
                uint32_t level) {
    Record(33, id);
    if (FakeTexture* t = ScriptedTexture(id)) {
        EXPECT_EQ(t->type, DDI_TEXTURE_CUBE) << "data.GetType() == DDI_TEXTURE_CUBE";
        EXPECT_LT(level, t->levels) << "level < m_levels";
        BltLevel(*t, face, level, dest, format, pitch);
    }
}
inline void S34(uint32_t id, uint32_t dims[2], uint32_t* levels, uint32_t* flags) {
    Record(34, id);
    FakeTexture* t = ScriptedTexture(id);
    dims[0] = t ? t->width : 0;
    dims[1] = t ? t->height : 0;
    *levels = t ? t->levels : 0;
    *flags = t ? t->flags : 0;
}
inline int S35(uint32_t id, uint32_t n, uint32_t* format, uint32_t* bits) {
    Record(35, id);
    FakeTexture* t = ScriptedTexture(id);
    if (!t || n >= t->choices.size()) {
        *format = GR_FORMATS;
        *bits = 0;
        return 0;
    }
    *format = t->choices[n];
    *bits = n < t->bits.size() ? t->bits[n] : ImgFmtGetBitCount(t->choices[n]);
    return 1;
}
inline uint32_t S36(uint32_t id) {
    Record(36, id);
    FakeTexture* t = ScriptedTexture(id);
    return t ? t->type : 0;
}
inline int S37(uint32_t id) { Record(37, id); return 0; }
inline void S38(uint32_t id, const float** view, const float** projection, const float** eye) {
    Record(38, id);
    auto found = g_core.cameras.find(id);
    EXPECT_TRUE(found != g_core.cameras.end()) << "frustum " << id;
    FakeCamera& c = found != g_core.cameras.end() ? found->second : g_core.cameras[id];
    *view = c.view;
    *projection = c.projection;
    *eye = c.eye;
}
inline void S39(uint32_t id, uint32_t, uint32_t, const float** planes) {
    Record(39, id);
    *planes = g_core.sortPlanes.empty() ? nullptr : g_core.sortPlanes.data();
}
inline void S40(uint32_t id, uint32_t, const float** matrices) {
    Record(40, id);
    *matrices = g_core.groupMatrices.empty() ? nullptr : g_core.groupMatrices.data();
}
inline void S41(uint32_t id, uint32_t, uint32_t* count, const float** matrices) {
    Record(41, id);
    *count = 0;
    *matrices = nullptr;
}
// Slots 42 and 43 copy the scripted entry of each word's low byte; the
// entries of -1 words stay all ones, as the core leaves them unwritten.
inline void ModelEntries(const std::vector<float>& table, unsigned floats, uint32_t count,
                         const uint32_t* words, const float** out) {
    g_core.scratch.assign(size_t(count) * floats, 0);
    std::memset(g_core.scratch.data(), 0xFF, g_core.scratch.size() * 4);
    for (uint32_t i = 0; i < count; ++i) {
        if (words[i] == 0xFFFFFFFF)
            continue;
        size_t k = words[i] & 0xFF;
        EXPECT_LE((k + 1) * floats, table.size()) << "index < transformCount";
        if ((k + 1) * floats <= table.size())
            std::memcpy(&g_core.scratch[size_t(i) * floats], &table[k * floats], floats * 4);
    }
    *out = g_core.scratch.data();
}
inline void S42(uint32_t id, uint32_t count, const uint32_t* words, const float** matrices) {
    Record(42, id);
    ModelEntries(g_core.models[id].perturb, 4, count, words, matrices);
}
inline uint32_t g_lastFlags3d;
inline void S43(uint32_t id, uint32_t count, const uint32_t* words, uint32_t flags3d,
                const float** matrices) {
    Record(43, id);
    g_lastFlags3d = flags3d;
    ModelEntries(g_core.models[id].tex, 16, count, words, matrices);
}
// The direct group-matrix service. As in the core, a submodel has at least
// one group: a model scripted without groups answers one, the identity.
inline void GroupMatrices(uint32_t id, uint32_t, uint32_t* count, const float** matrices) {
    Record(100, id);
    static const float kOneGroup[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    FakeModel& m = g_core.models[id];
    *count = m.groups.empty() ? 1u : uint32_t(m.groups.size() / 12);
    *matrices = m.groups.empty() ? kOneGroup : m.groups.data();
}
}  // namespace slots

inline const DdiCallbacks* Callbacks() {
    using namespace slots;
    static const DdiCallbacks s_table = {
        S0,  S1,  S2,  S3,  S4,  S5,  S6,  S7,  S8,  S9,  S10, S11, S12, S13, S14,
        S15, S16, S17, S18, S19, S20, S21, S22, S23, S24, S25, S26, S27, S28, S29,
        S30, S31, S32, S33, S34, S35, S36, S37, S38, S39, S40, S41, S42, S43,
    };
    return &s_table;
}

// A command buffer as the core writes one.
class Buffer {
public:
    template <class T>
    Buffer& Add(uint32_t type, T cmd) {
        cmd.size = sizeof(T);
        cmd.type = type;
        auto* p = reinterpret_cast<const uint8_t*>(&cmd);
        m_bytes.insert(m_bytes.end(), p, p + sizeof(T));
        return *this;
    }
    Buffer& Type(uint32_t type) { return Add(type, DdiCmdHdr{}); }
    Buffer& Create(uint32_t adapter = 0) {
        DdiCmdCreateDevice c{};
        c.adapter = adapter;
        c.callbacks = Callbacks();
        return Add(DDI_CMD_CREATE_DEVICE, c);
    }
    Buffer& Destroy() { return Type(DDI_CMD_DESTROY_DEVICE); }
    // Clears colour and depth, the colour to color.
    Buffer& Clear(uint32_t color) {
        DdiCmdClear c{};
        c.flags = GR_CLEAR_COLOR | GR_CLEAR_DEPTH;
        c.color = color;
        return Add(DDI_CMD_CLEAR, c);
    }
    // Commands written elsewhere (a draw batch).
    Buffer& Append(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Reads the frame back as ARGB words through convert.
    Buffer& ReadFrame(DdiReadFrameConvertProc convert) {
        DdiCmdReadFrame c{};
        c.convert = convert;
        c.format = GR_FORMAT_ARGB8888;
        return Add(DDI_CMD_READ_FRAME, c);
    }
    Buffer& Probe(uint32_t adapter, uint32_t* caps = nullptr, uint32_t* memory = nullptr,
                  char16_t* description = nullptr, uint32_t chars = 0) {
        DdiCmdEnumAdapter c{};
        c.adapter = adapter;
        c.descriptionChars = chars;
        c.description = description;
        c.flags = caps;
        c.videoMemory = memory;
        return Add(DDI_CMD_ENUM_ADAPTER, c);
    }
    uint32_t Run(uint32_t device = 0) const {
        return Dx9DdiExecute(device, uint32_t(m_bytes.size()), m_bytes.data());
    }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class Dx9Fixture : public wintest::WinFixture {
protected:
    void SetUp() override {
        WinFixture::SetUp();
        win::ModuleReset();
        win::D3dTestReset();
        Dx9TestReset();
        Dx9TestUnbindAll();
        Dx9TestForgetVideoMemory();
        Dx9TestResetWindows();
        OsInputReset();
        g_devices.clear();
        g_calls.clear();
        g_passes.clear();
        g_constants.clear();
        g_constantIds.clear();
        std::memset(g_counters, 0, sizeof g_counters);
        g_core = FakeCore{};
        Dx9TestSetGroupMatrices(slots::GroupMatrices);
        Dx9TestSetFileTime(nullptr);
    }
    void TearDown() override {
        Dx9TestSetGroupMatrices(nullptr);
        Dx9TestSetFileTime(nullptr);
        Dx9TestReset();
        Dx9TestUnbindAll();
        Dx9TestResetWindows();
        OsInputReset();
        win::D3dTestReset();
        win::ModuleReset();
        WinFixture::TearDown();
    }
    static void UseProfiles(std::vector<win::D3dProfile> profiles) {
        win::D3dTestSetAdapters(std::move(profiles));
    }
    static win::D3dProfile Profile(const char* name) {
        const win::D3dProfile* p = win::D3dProfileFind(name);
        EXPECT_TRUE(p) << name;
        return p ? *p : win::D3dProfile{};
    }
};

}  // namespace dx9test

// The token streams of a DX9S chunk (its header first), as its shader
// records point to them (self-relative offsets).
inline std::vector<std::vector<uint32_t>> Dx9TestChunkShaders(const uint8_t* chunk) {
    auto word = [chunk](size_t at) { return ByteLoadLe32(chunk + at); };
    auto follow = [&](size_t at) { return at + int32_t(word(at)); };
    std::vector<std::vector<uint32_t>> out;
    const size_t table = follow(20);
    for (uint32_t i = 0; i < word(16); ++i) {
        const size_t record = follow(table + 4 * i);
        const size_t tokens = follow(record + 12);
        std::vector<uint32_t> t;
        for (uint32_t k = 0; k < word(record + 8); ++k)
            t.push_back(word(tokens + 4 * k));
        out.push_back(t);
    }
    return out;
}
